// Lumora while a daemon is silent: chronod, hubd, navd or voltd stopped
// with SIGSTOP (resumed afterwards) while the user walks to the pages that
// talk to it, a hostile starting list imported from the USB drive, and a
// tablet that pairs and connects over Bluetooth while hubd answers late.
// Each page must show while the daemon is still stopped, before any request
// to it could have timed out (5 s; the time each page took is printed, about
// 1 s on a quiet machine), the launcher's ping must be answered within its
// 3 s time-out throughout, and the start light's step must keep drawing the
// time of day on the LED matrix once a second.
//
// FROZEN_PICTURES=DIR keeps the screen after each step as
// DIR/SCENARIO-N.xwd (tests/system/lumora's xwd2png makes a PNG of it).
#include "frozen_scenarios.h"

#include <gtest/gtest.h>

using namespace frozentest;

namespace {

// The device, started once for all scenarios; Lumora starts afresh in each.
Device* device = nullptr;
std::string started;

class FrozenDaemon : public ::testing::TestWithParam<Scenario>
{
protected:
    static void SetUpTestSuite()
    {
        device = new Device(buildPaths());
        started = device->prepare();
        if (started.empty())
            started = device->start();
    }
    static void TearDownTestSuite()
    {
        delete device;
        device = nullptr;
    }
    void TearDown() override
    {
        frozen.clear();
        slowed.clear();
        if (!device)
            return;
        if (usesTablet(GetParam()))
            device->toTablet("disconnect");
        device->stopLumora();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\n", tail(device->lumoraLog(), 40).c_str());
    }

    std::vector<Frozen> frozen;
    std::vector<std::unique_ptr<Slowed>> slowed;
};

std::string when(Clock::time_point origin, Clock::time_point at)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f s", msBetween(origin, at) / 1000.0);
    return text;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += "  " + line + "\n";
    return out;
}

void keepPicture(const Scenario& s, const StepResult& r)
{
    static int n = 0;
    const char* dir = getenv("FROZEN_PICTURES");
    XwdImage unused;
    if (!dir || !device->shot(unused))
        return;
    ++n;
    run("cp " + device->dir + "/shot.xwd '" + dir + "/" + s.name + "-" + std::to_string(n) + ".xwd'");
    std::printf("[ picture  ] %d after %s\n", n, r.step->what);
}

TEST_P(FrozenDaemon, PagesShowPingsAreAnsweredAndTheStepKeepsItsPeriod)
{
    ASSERT_EQ(started, "") << "the simulated device did not start";
    const Scenario& s = GetParam();
    if (usesTablet(s) && !device->hasTablet())
        GTEST_SKIP() << "no tablet: python3-dbusmock missing";
    ASSERT_TRUE(prepareDrive(s));
    StatusLink link;
    const std::string ready = startLumoraFor(*device, s, link);
    ASSERT_EQ(ready, "");

    PingMonitor pings(100ms);
    FrameWatch frames(device->matrixDir());
    ASSERT_TRUE(frames.start());
    pings.start();
    std::this_thread::sleep_for(1500ms);

    std::string names;
    for (Daemon d : s.frozen) {
        frozen.push_back(device->freeze(d));
        names += std::string(names.empty() ? "" : " and ") + daemonName(d) + " stopped";
    }
    for (Daemon d : s.slowed) {
        slowed.push_back(device->slow(d));
        names += std::string(names.empty() ? "" : " and ") + daemonName(d) + " slow";
    }
    const auto frozenAt = Clock::now();
    // A page that waits for a stopped daemon waits for its request's 5 s
    // time-out: one still missing after 4 s shows the fault, and a busy
    // machine that draws a page in several times its usual time does not.
    const auto results = walk(*device, s, 4s, [&](const StepResult& r) { keepPicture(s, r); });
    const auto thawAt = Clock::now();
    frozen.clear();
    for (const auto& d : slowed)
        EXPECT_GT(d->stalled(), 0) << "hubd announced no link: it was never slow";
    slowed.clear();
    std::this_thread::sleep_for(1s);
    pings.stop();
    frames.stop();

    std::vector<std::string> slow;
    for (const StepResult& r : results) {
        if (!r.step->opens)
            continue;
        const std::string took = r.ms < 0 ? "not within 4 s" : std::to_string(static_cast<int>(r.ms)) + " ms";
        std::printf("[   page   ] %s: %s\n", r.step->what, took.c_str());
        if (r.ms < 0)
            slow.push_back(std::string(r.step->what) + ", tapped at " + when(frozenAt, r.at) + ": " + took);
    }
    EXPECT_TRUE(slow.empty()) << "with " << (names.empty() ? "every daemon running" : names)
                              << ", pages that did not show within 4 s of their tap:\n"
                              << join(slow);

    std::vector<std::string> unanswered;
    for (const auto& p : pings.samples())
        if (!p.answered)
            unanswered.push_back("ping sent at " + when(frozenAt, p.sent));
    EXPECT_FALSE(pings.samples().empty());
    EXPECT_TRUE(unanswered.empty()) << "pings not answered within 3 s ("
                                    << (names.empty() ? std::string("walk") : names)
                                    << " from +0.0 s to " << when(frozenAt, thawAt) << "):\n"
                                    << join(unanswered);

    if (s.stepDraws) {
        const double gap = frames.longestGap(frozenAt, thawAt);
        std::printf("[   step   ] longest time without a picture: %.0f ms\n", gap);
        EXPECT_LT(gap, 1500) << "the start light's step drew no picture for " << static_cast<int>(gap)
                             << " ms (the time of day is due every second)";
    }

    // The link the tablet got meanwhile carries its answers.
    if (s.tabletHears) {
        const auto heard = [&] { return device->tabletReceived().find(s.tabletHears) != std::string::npos; };
        EXPECT_TRUE(waitUntil(heard, 20s))
            << "the tablet did not get " << s.tabletHears << "; it printed:\n"
            << tail(device->tabletLog());
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, FrozenDaemon, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
