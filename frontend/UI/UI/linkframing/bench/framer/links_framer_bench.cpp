// Framer throughput over a mix of commands, display texts, sync frames and
// junk, against memchr looking for the STX bytes of the same stream (the
// least any framer must do). Prints figures; goal: within 4x of memchr.
#include "LinkFramer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Vt::Korvex::UI::links;
using Clock = std::chrono::steady_clock;

// Builds the stream once, outside the timed parts, then feeds it to a new framer three times for
// each packet size and runs the memchr loop over it three times. The quickest round of each
// counts, because other work on the machine can only make a round slower.
int main()
{
    const std::string command = "\t{\"Data\":[{\"Text\":\"12:00\"}],\"Header\":{\"ID\":\"42\",\"Section\":"
                                "\"DisplayboardOutput\",\"Type\":\"Sema\"}}\x02";
    // The literal is split after \x1b because a hexadecimal escape takes in each hexadecimal digit
    // that follows it, so the 12 would become part of the escape.
    const std::string text = "\t\x1b" "12:34:5\x02";
    const std::string sync = "$0014701100000000" "32\r";
    const std::string junk = "noise between frames\r\n";
    std::string stream;
    while (stream.size() < (64u << 20))
        stream += command + text + sync + junk;
    const double mib = stream.size() / 1048576.0;

    for (std::size_t chunk : {64u, 1024u, 65536u}) {
        double best = 1e9;
        std::size_t frames = 0;
        for (int round = 0; round < 3; ++round) {
            LinkFramer framer;
            FramerOutput out;
            frames = 0;
            const auto t0 = Clock::now();
            for (std::size_t i = 0; i < stream.size(); i += chunk) {
                // The last packet holds what is left of the stream. The time is 0 for each packet,
                // so no pause passes and no frame times out.
                framer.feed(stream.data() + i, std::min(chunk, stream.size() - i), 0, out);
                frames += out.size();
                out.clear();
            }
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        std::printf("framer, %6zu-byte packets: %8.1f MiB/s (%zu frames)\n", chunk, mib / best, frames);
    }

    double best = 1e9;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        found = 0;
        const auto t0 = Clock::now();
        const char* p = stream.data();
        const char* end = p + stream.size();
        // When an STX is the last byte, the next search has length 0; memchr then returns null and
        // the loop ends.
        while ((p = static_cast<const char*>(std::memchr(p, '\x02', end - p))) != nullptr) {
            ++found;
            ++p;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("memchr for STX:             %8.1f MiB/s (%zu found)\n", mib / best, found);
    return 0;
}
