// Lumora on the simulated device, measured (figures only, nothing asserted;
// start and stop with each daemon absent are tests/system/lumora's
// lumora_bench):
//  - the longest GUI-thread stall (the ping answered on the GUI thread,
//    asked every 10 ms) while each walk of the frozen-daemon test runs with
//    its daemons stopped or slow, beside an empty event loop's and an idle
//    Lumora's;
//  - the start light's step lateness while they are stopped: how long after
//    each start of a second (by the timing unit's count) the step's
//    picture reaches the LED matrix, its fixed phase taken off.
// Re-runs itself in private namespaces (nsrun). Usage: lumora_frozen_bench
#include "frozen_scenarios.h"

#include <cmath>
#include <cstdio>

using namespace frozentest;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

double longest(const std::vector<PingMonitor::Sample>& samples)
{
    double worst = 0;
    for (const auto& s : samples)
        worst = std::max(worst, s.ms);
    return worst;
}

std::vector<double> latencies(const std::vector<PingMonitor::Sample>& samples)
{
    std::vector<double> out;
    for (const auto& s : samples)
        out.push_back(s.ms);
    return out;
}

// The step's lateness at each start of a second (by the timing unit's
// count) in [from, to]: how long until the next picture, less the step's
// phase (the least such wait in the run). A picture drawn between two
// seconds for another reason does not count; a second the step misses
// counts until it draws again. The phase is taken again wherever the count
// was set anew (start-up, a synchronisation): the count then jumps against
// the monotonic clock.
std::vector<double> stepLateness(const std::vector<FrameWatch::Frame>& frames, Clock::time_point from,
                                 Clock::time_point to)
{
    constexpr long long perSecond = 50000;
    std::vector<std::vector<const FrameWatch::Frame*>> segments;
    const FrameWatch::Frame* first = nullptr;
    double lastOffset = 0;
    for (const auto& f : frames) {
        if (f.ticks < 0)
            continue;
        if (!first)
            first = &f;
        const double offset = msBetween(first->at, f.at) - static_cast<double>(f.ticks - first->ticks) * 0.02;
        if (segments.empty() || std::abs(offset - lastOffset) > 20)
            segments.emplace_back();
        segments.back().push_back(&f);
        lastOffset = offset;
    }
    std::vector<double> out;
    for (const auto& segment : segments) {
        struct Wait {
            Clock::time_point second;
            double ms;
        };
        std::vector<Wait> waits;
        size_t next = 0;
        for (long long second = segment.front()->ticks / perSecond + 1;
             second <= segment.back()->ticks / perSecond; ++second) {
            while (segment[next]->ticks < second * perSecond)
                ++next;
            const double ms = static_cast<double>(segment[next]->ticks - second * perSecond) * 0.02;
            waits.push_back({segment[next]->at - std::chrono::microseconds(static_cast<long long>(ms * 1000)), ms});
        }
        double phase = 1e9;
        for (const Wait& w : waits)
            phase = std::min(phase, w.ms);
        for (const Wait& w : waits)
            if (w.second >= from && w.second <= to)
                out.push_back(w.ms - phase);
    }
    return out;
}

void printStall(const char* label, const std::vector<PingMonitor::Sample>& samples, const std::string& more)
{
    if (samples.empty()) {
        std::printf("  %-40s no ping answered\n", label);
        return;
    }
    std::printf("  %-40s %9.1f ms %9.1f ms  %s\n", label, longest(samples), percentile(latencies(samples), 99),
                more.c_str());
}

void stalls(Device& device, const std::string& pingloop)
{
    std::printf("GUI-thread stall: the ping answered on the GUI thread, asked every 10 ms (goal: longest < 50 ms);\n"
                "step lateness: the LED matrix's picture after the start of its second (goal: p99 < 5 ms)\n");
    std::printf("  %-40s %12s %12s  %s\n", "", "longest", "p99", "slowest page; step lateness p99 / max (pictures)");

    // The baseline: an empty event loop on the same display.
    {
        Proc loop;
        Device::onDisplay();
        loop.Start({pingloop}, device.dir, "pingloop");
        if (!Proc::WaitFor(loop.outPath, "answering", 10s))
            std::printf("  the empty event loop did not start: %s\n", loop.Err().c_str());
        std::this_thread::sleep_for(500ms);  // its event loop running
        PingMonitor pings(10ms, 60s);
        pings.start();
        std::this_thread::sleep_for(5s);
        pings.stop();
        loop.Kill();
        printStall("empty event loop", pings.samples(), "");
    }

    Scenario idle{"Lumora, nothing stopped", {}, "", false, true, {stay(8000)}};
    std::vector<Scenario> all{idle};
    all.insert(all.end(), scenarios().begin(), scenarios().end());
    for (const Scenario& s : all) {
        if (usesTablet(s) && !device.hasTablet()) {
            std::printf("  %s: no tablet (python3-dbusmock missing)\n", s.name);
            continue;
        }
        prepareDrive(s);
        StatusLink link;
        const std::string ready = startLumoraFor(device, s, link);
        if (!ready.empty()) {
            std::printf("  %s: %s\n", s.name, ready.c_str());
            device.stopLumora(60s);
            continue;
        }
        PingMonitor pings(10ms, 60s);
        FrameWatch frames(device.matrixDir(), true);
        frames.start();
        pings.start();
        std::this_thread::sleep_for(2s);
        std::vector<Frozen> frozen;
        for (Daemon d : s.frozen)
            frozen.push_back(device.freeze(d));
        std::vector<std::unique_ptr<Slowed>> slowed;
        for (Daemon d : s.slowed)
            slowed.push_back(device.slow(d));
        const auto from = Clock::now();
        double slowest = -1;
        bool missing = false;
        for (const StepResult& r : walk(device, s, 8s)) {
            if (r.step->opens) {
                slowest = std::max(slowest, r.ms);
                missing = missing || r.ms < 0;
            }
        }
        const auto to = Clock::now();
        frozen.clear();
        slowed.clear();
        std::this_thread::sleep_for(1s);
        pings.stop();
        frames.stop();
        device.stopLumora(60s);
        if (usesTablet(s))
            device.toTablet("disconnect");

        char more[160];
        const auto late = stepLateness(frames.frames(), from, to);
        const std::string page = missing ? std::string("> 8000 ms")
                                 : slowest < 0 ? std::string("-")
                                               : std::to_string(static_cast<int>(slowest)) + " ms";
        if (s.stepDraws)
            std::snprintf(more, sizeof more, "%s; %.1f / %.1f ms (%zu)", page.c_str(), percentile(late, 99),
                          percentile(late, 100), late.size());
        else
            std::snprintf(more, sizeof more, "%s; (the step draws nothing under the test menus)", page.c_str());
        printStall(s.name, pings.samples(from, to), more);
    }
}

}  // namespace

int main()
{
    if (!getenv("FROZEN_BENCH_INSIDE")) {
        setenv("FROZEN_BENCH_INSIDE", "1", 1);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return 1;
        execl(KV8_NSRUN_BIN, KV8_NSRUN_BIN, self, nullptr);
        std::perror("nsrun");
        return 1;
    }
    Device device(buildPaths());
    std::string why = device.prepare();
    if (why.empty())
        why = device.start();
    if (!why.empty()) {
        std::fprintf(stderr, "the simulated device did not start: %s\n", why.c_str());
        return 1;
    }
    std::printf("Lumora on the simulated device (Xvfb, software rendering; real chronod and hubd, stand-ins of the\n"
                "timing unit, navd, voltd, BlueZ and connman)\n\n");
    stalls(device, PINGLOOP_BIN);
    return 0;
}
