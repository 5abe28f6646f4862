// Lumora's start and stop, measured: process start to the first ping
// answered, to the first frame shown, SIGTERM to exit (p50 over several
// runs) and resident memory after start-up, first with every daemon there
// (stand-ins of chronod, hubd, voltd and navd on their fixed ports), then
// with each of them absent. Headless, in private namespaces (re-runs itself
// under nsrun). Usage: lumora_bench [runs] [--log]
#include "chronod_double.h"
#include "hubd_double.h"
#include "lumora_env.h"
#include "navdsim/navd_server.h"
#include "voltdsim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace std::chrono;
using namespace lumoratest;

namespace {

// Keeps fractions: a duration of 1500 microseconds gives 1.5, where a cast to whole milliseconds
// would give 1.
double ms(steady_clock::duration d)
{
    return duration<double, std::milli>(d).count();
}

// Takes its own copy because it sorts. With an even count it picks the upper of the two middle
// values: 10, 20, 30, 40 gives index 2, so 30. No values gives -1.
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
    // Scans for the line starting with "VmRSS:" and parses from offset 6, just past that label;
    // strtol skips the padding and stops at the unit. Gives -1 when the process is gone or has no
    // such line.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Used both as index into kDaemonNames and as the "absent" argument, so the two lists must keep
// the same order. DaemonCount as "absent" matches no daemon and so means that all are there.
enum Daemon { Chronod, Hubd, Voltd, Navd, DaemonCount };
const char* const kDaemonNames[DaemonCount] = {"chronod", "hubd", "voltd", "navd"};

// The stand-ins of one scenario, each on its fixed ports, or absent.
struct Daemons {
    std::unique_ptr<kv8test::ChronodDouble> chronod;
    std::unique_ptr<kv8test::HubdDouble> hubd;
    std::unique_ptr<voltdsim::VoltdSim> voltd;
    std::unique_ptr<navdsim::NavdServer> navd;

    explicit Daemons(int absent)
    {
        if (absent != Chronod)
            chronod = std::make_unique<kv8test::ChronodDouble>();
        if (absent != Hubd)
            hubd = std::make_unique<kv8test::HubdDouble>();
        if (absent != Voltd)
            voltd = std::make_unique<voltdsim::VoltdSim>();
        if (absent != Navd)
            navd = std::make_unique<navdsim::NavdServer>(std::make_shared<navdsim::State>(),
                                                         navdsim::Endpoints::Device());
    }
};

// Medians of one scenario: times in milliseconds, rss in MiB. The first three count from process
// start, toExit from SIGTERM.
struct Figures {
    double toPing, toFrame, toCompleted, toExit, rss;
};

bool measure(int absent, int runs, bool log, Figures* out)
{
    Daemons daemons(absent);
    std::vector<double> toPing, toFrame, toCompleted, toExit, rss;
    for (int run = 0; run < runs; ++run) {
        freshDevice(std::string("Version=") + kVersion + "\n");
        Lumora lumora;
        const auto start = steady_clock::now();
        lumora.start("bench");
        Pinger ping(100);
        // Gives up after 30 s without an answer; the wait for the first frame then decides whether
        // the run fails.
        while (!ping.ping() && steady_clock::now() - start < seconds(30)) {
        }
        toPing.push_back(ms(steady_clock::now() - start));
        if (!lumora.waitLog("First frame shown", seconds(30))) {
            std::fprintf(stderr, "run %d: no frame\n%s", run, lumora.Err().c_str());
            return false;
        }
        toFrame.push_back(ms(steady_clock::now() - start));
        lumora.waitLog("Start-up completed", seconds(30));
        toCompleted.push_back(ms(steady_clock::now() - start));
        // Lets memory settle before it is read. The pause falls in no measured interval, since the
        // exit clock starts afterwards.
        std::this_thread::sleep_for(milliseconds(300));
        rss.push_back(residentKiB(lumora.pid) / 1024.0);
        const auto term = steady_clock::now();
        lumora.Signal(SIGTERM);
        int status = 0;
        if (!lumora.Wait(status, seconds(30))) {
            std::fprintf(stderr, "run %d: no exit\n", run);
            return false;
        }
        toExit.push_back(ms(steady_clock::now() - term));
        // Printed after the exit, so the shutdown output is included, and only for the first run
        // of each scenario.
        if (log && run == 0)
            std::fprintf(stderr, "---- %s absent, run 0 ----\n%s%s", absent < DaemonCount ? kDaemonNames[absent] : "none",
                         lumora.Out().c_str(), lumora.Err().c_str());
    }
    *out = {median(toPing), median(toFrame), median(toCompleted), median(toExit), median(rss)};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        // Any other argument is taken as the run count; zero, negative or non-numeric text becomes
        // 1.
        if (std::strcmp(argv[i], "--log") == 0)
            log = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    // The variable marks the re-run process; without it each copy would start nsrun again without
    // end.
    if (!getenv("LUMORA_BENCH_INSIDE")) {
        setenv("LUMORA_BENCH_INSIDE", "1", 1);
        char self[4096] = {};
        // readlink adds no terminator, so one byte of the zeroed buffer is kept free for it.
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return 1;
        std::vector<char*> args{const_cast<char*>(KV8_NSRUN_BIN), self};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(KV8_NSRUN_BIN, args.data());
        // Reached only if execv failed, as a successful call never returns.
        std::perror("nsrun");
        return 1;
    }
    if (!mountPrivateTree()) {
        std::fprintf(stderr, "needs root (private mount namespace)\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);

    std::printf("Lumora start and stop, p50 of %d runs (headless, software rendering);\n"
                "ratios to the run with every daemon there\n",
                runs);
    std::printf("  %-16s %9s %9s %7s %9s %9s %7s %9s\n", "absent", "ping ms", "frame ms", "ratio", "ready ms",
                "exit ms", "ratio", "RSS MiB");
    Figures base{};
    // Counts down from 4 to 0, so after the baseline come navd, voltd, hubd and chronod.
    for (int absent = DaemonCount; absent >= 0; --absent) {
        // DaemonCount first: every daemon there, the baseline.
        Figures f{};
        if (!measure(absent, runs, log, &f))
            return 1;
        // Stored before the row is printed, so the baseline's own ratios come out as 1.00. A later
        // first frame at 900 ms against 600 ms shows 1.50.
        if (absent == DaemonCount)
            base = f;
        std::printf("  %-16s %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f %9.1f\n",
                    absent == DaemonCount ? "(none)" : kDaemonNames[absent], f.toPing, f.toFrame,
                    f.toFrame / base.toFrame, f.toCompleted, f.toExit, f.toExit / base.toExit, f.rss);
        // Shows each row as soon as its scenario ends, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    std::printf("  goals: first frame < 1000 ms and SIGTERM -> exit < 1000 ms, whichever daemon is absent\n");
    return 0;
}
