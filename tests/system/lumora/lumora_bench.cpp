// Lumora's start and stop, measured: process start to the first ping
// answered, to the first frame shown, SIGTERM to exit (p50 over several
// runs) and resident memory after start-up. Headless, in private namespaces
// (re-runs itself under nsrun). Usage: lumora_bench [runs]
#include "chronod_double.h"
#include "lumora_env.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace std::chrono;
using namespace lumoratest;

namespace {

double ms(steady_clock::duration d)
{
    return duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!getenv("LUMORA_BENCH_INSIDE")) {
        setenv("LUMORA_BENCH_INSIDE", "1", 1);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return 1;
        execl(KV8_NSRUN_BIN, KV8_NSRUN_BIN, self, std::to_string(runs).c_str(), nullptr);
        std::perror("nsrun");
        return 1;
    }
    if (!mountPrivateTree()) {
        std::fprintf(stderr, "needs root (private mount namespace)\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);

    kv8test::ChronodDouble chronod;
    std::vector<double> toPing, toFrame, toCompleted, toExit, rss;
    for (int run = 0; run < runs; ++run) {
        freshDevice(std::string("Version=") + kVersion + "\n");
        Lumora lumora;
        const auto start = steady_clock::now();
        lumora.start("bench");
        Pinger ping(100);
        while (!ping.ping() && steady_clock::now() - start < seconds(30)) {
        }
        toPing.push_back(ms(steady_clock::now() - start));
        if (!lumora.waitLog("First frame shown", seconds(30))) {
            std::fprintf(stderr, "run %d: no frame\n%s", run, lumora.Err().c_str());
            return 1;
        }
        toFrame.push_back(ms(steady_clock::now() - start));
        lumora.waitLog("Start-up completed", seconds(30));
        toCompleted.push_back(ms(steady_clock::now() - start));
        std::this_thread::sleep_for(milliseconds(300));
        rss.push_back(residentKiB(lumora.pid) / 1024.0);
        const auto term = steady_clock::now();
        lumora.Signal(SIGTERM);
        int status = 0;
        if (!lumora.Wait(status, seconds(30))) {
            std::fprintf(stderr, "run %d: no exit\n", run);
            return 1;
        }
        toExit.push_back(ms(steady_clock::now() - term));
    }
    std::printf("Lumora start and stop, %d runs (headless, software rendering)\n", runs);
    std::printf("  start -> first ping answered   p50 %8.1f ms\n", median(toPing));
    std::printf("  start -> first frame shown     p50 %8.1f ms   (goal < 1000 ms)\n", median(toFrame));
    std::printf("  start -> start-up completed    p50 %8.1f ms\n", median(toCompleted));
    std::printf("  SIGTERM -> exit                p50 %8.1f ms   (goal < 2000 ms)\n", median(toExit));
    std::printf("  resident memory after start-up p50 %8.1f MiB\n", median(rss));
    return 0;
}
