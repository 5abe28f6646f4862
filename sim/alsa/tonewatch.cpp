// tonewatch FILE [QUIET_MS]: follows the sound card stand-in's raw file
// (S16_LE, mono, 44100 Hz) and prints one line per tone, e.g.
// "tone 1250 Hz 300 ms". The stand-in writes a tone at once, so a burst
// of samples followed by QUIET_MS (default 150) without growth is a tone.
#include "ToneEstimate.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;

off_t sizeOf(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(stderr, "Usage: tonewatch FILE [QUIET_MS]\n");
        return argc == 2 ? 0 : 2;
    }
    const char* path = argv[1];
    const long quietMs = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 150;
    if (quietMs <= 0 || quietMs > 10000) {
        std::fprintf(stderr, "tonewatch: bad QUIET_MS '%s'\n", argv[2]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("watching %s\n", path);

    using Clock = std::chrono::steady_clock;
    off_t done = sizeOf(path), seen = done;
    Clock::time_point grew = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const off_t size = sizeOf(path);
        if (size < done) {  // the file was emptied or replaced
            done = seen = size;
            continue;
        }
        if (size != seen) {
            seen = size;
            grew = Clock::now();
            continue;
        }
        if (size - done < 2 || Clock::now() - grew < std::chrono::milliseconds(quietMs))
            continue;
        std::vector<int16_t> samples(size_t(size - done) / 2);
        std::ifstream in(path, std::ios::binary);
        in.seekg(done);
        in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
        samples.resize(size_t(in.gcount()) / 2);
        done += off_t(samples.size() * 2);
        if (samples.empty())
            continue;
        const double hz = rt::estimateFrequency(samples, kRate);
        const long ms = std::lround(double(samples.size()) * 1000.0 / kRate);
        std::printf("tone %ld Hz %ld ms\n", std::lround(hz), ms);
    }
}
