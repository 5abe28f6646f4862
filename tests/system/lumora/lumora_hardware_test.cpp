// Lumora as a process with its hardware: the voltd stand-in, the sound card
// stand-in and a chronod double. At start-up the volume reaches "Master",
// voltd switches the amplifier on, chronod gets the input filter and both
// outputs off, the backlight goes to its maximum and the standby LED off.
// A start impulse taken by the synchronisation page sounds the start tone.
#include "ToneEstimate.h"
#include "fake_chronod.h"
#include "lumora_env.h"
#include "timing_unit.pb.h"
#include "voltdsim.h"
#include "xwdimage.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace lumoratest;

namespace {

class LumoraHardware : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(mountPrivateTree()) << "needs root in private mount namespace (nsrun)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        unsetenv("QUILLO_MQ_ADDRESS");
        setenv("ALSA_CONFIG_PATH", KV8_ALSA_CONF, 1);
        setenv("KV8_MIXER_LOG", "/tmp/mixer.log", 1);
        setenv("KV8_TONES_FILE", "/tmp/tones.raw", 1);
        chronod = new FakeChronod();
        voltd = new voltdsim::VoltdSim();
    }
    static void TearDownTestSuite()
    {
        delete voltd;
        voltd = nullptr;
        delete chronod;
        chronod = nullptr;
    }

    static inline FakeChronod* chronod = nullptr;
    static inline voltdsim::VoltdSim* voltd = nullptr;
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// chronod's output and filter requests as short texts, in order.
std::vector<std::string> outputRequests(const FakeChronod& chronod)
{
    std::vector<std::string> out;
    for (const auto& [name, payload] : chronod.received()) {
        if (name == "SetOutputTriggerTime") {
            TuMessages::SetOutputTriggerTime m;
            m.ParseFromString(payload);
            out.push_back(name + " " + std::to_string(m.trigger_time()));
        } else if (name == "SetPIO" || name == "ClearPIO") {
            TuMessages::ClearPIO m;
            m.ParseFromString(payload);
            out.push_back(name + " " + std::to_string(m.digio_direction()) + " " + std::to_string(m.digio_out()));
        } else if (name == "SetNoiseFilter") {
            TuMessages::SetNoiseFilter m;
            m.ParseFromString(payload);
            out.push_back(name + " mask " + std::to_string(m.mask()) + " start " +
                          std::to_string(m.start_evt_filter_time()) + " lap " +
                          std::to_string(m.lap_evt_filter_time()));
        }
    }
    return out;
}

TEST_F(LumoraHardware, StartUpSetsVolumeAmplifierFilterOutputsAndBacklight)
{
    freshDevice(std::string("Version=") + kVersion + "\n");
    Lumora lumora;
    lumora.start();
    ASSERT_TRUE(lumora.waitLog("Start-up completed", 60s)) << lumora.Err();

    // Volume 10 % → "Master" 68.
    EXPECT_NE(Proc::Read("/tmp/mixer.log").find("Master 68\n"), std::string::npos) << Proc::Read("/tmp/mixer.log");
    // The amplifier's switch-on goes from the facade's voltd worker, not
    // necessarily before start-up is logged as complete.
    auto pwr = voltd->pwrOnOffRequests();
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         pwr.empty() && std::chrono::steady_clock::now() < until; pwr = voltd->pwrOnOffRequests())
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(pwr.size(), 1u);
    EXPECT_TRUE(pwr[0].on());
    EXPECT_EQ(pwr[0].mask(), 1u);

    const std::string filter = "SetNoiseFilter mask " +
                               std::to_string(TuMessages::NOISE_FILTER_MASK_START | TuMessages::NOISE_FILTER_MASK_LAP) +
                               " start 200 lap 200";
    const std::vector<std::string> expected = {filter, "SetOutputTriggerTime 9223372036854775807", "ClearPIO 0 3",
                                               "SetOutputTriggerTime 0"};
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + 20s;
    do {
        seen = outputRequests(*chronod);
        if (seen.size() >= expected.size())
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);

    EXPECT_EQ(Proc::Read("/sys/class/backlight/backlight/brightness"), "255");
    EXPECT_EQ(Proc::Read("/sys/class/leds/pca963x:led_green/brightness"), "0");

    lumora.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(lumora.Wait(status, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lumora.Err().substr(0, 4000);
}

// voltd asks for a shutdown: Lumora quits, and its power request reaches
// voltd only once the settings and the correctly-closed mark are on disk.
// A voltd that takes the power request and never answers still gets it
// last, after the settings are saved.
TEST_F(LumoraHardware, ShutdownRequestedByVoltdComesAfterTheSettingsAreSaved)
{
    struct Row {
        const char* what;
        bool answered;
    };
    // The silent one last: voltd's stand-in owes its late reply a while.
    const Row rows[] = {{"voltd answers", true}, {"voltd silent on the power request", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshDevice(std::string("Version=") + kVersion + "\n");
        std::mutex m;
        std::vector<std::string> closedAtRequest;
        // The hook and the failure go with this row, also when it fails: the
        // hook holds this row's mutex.
        struct Restore {
            voltdsim::VoltdSim* voltd;
            ~Restore()
            {
                voltd->setPmSystemHook({});
                voltd->setFailure("PmSystem", voltdsim::VoltdModel::Failure::None);
                voltd->setValue("shutdownRequired", 0);
            }
        } restore{voltd};
        voltd->setPmSystemHook([&](PowerMessages::PmSystem::PmSystemMode mode) {
            std::lock_guard<std::mutex> lock(m);
            closedAtRequest.push_back(PowerMessages::PmSystem::PmSystemMode_Name(mode) + " " +
                                      iniValue("ApplicationCorrectlyClosed"));
        });
        if (!row.answered)
            voltd->setFailure("PmSystem", voltdsim::VoltdModel::Failure::Silent);
        Lumora lumora;
        lumora.start();
        ASSERT_TRUE(lumora.waitLog("Start-up completed", 60s)) << lumora.Err();
        EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "false");
        const auto asked = std::chrono::steady_clock::now();
        voltd->setValue("shutdownRequired", 1);
        int status = 0;
        const auto lastLines = [&] {
            const std::string err = lumora.Err();
            return err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
        };
        // voltd publishes its values again and again: a subscription that
        // reached it only after the change still hears of it.
        const auto exitBy = asked + 90s;
        bool exited = false;
        while (!(exited = lumora.Wait(status, 1s)) && std::chrono::steady_clock::now() < exitBy)
            voltd->publishAll();
        ASSERT_TRUE(exited) << lastLines();
        const auto toExit =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lastLines();
        std::printf("%s: %lld ms from voltd's request to the exit\n", row.what, static_cast<long long>(toExit.count()));
        EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "true");
        if (row.answered) {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(closedAtRequest, std::vector<std::string>{"PMSYS_SHUTDOWN true"});
        } else {
            // Asked all the same, and last.
            const auto log = voltd->requestLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), "PmSystem");
        }
    }
}

// The last page of the synchronisation screen waits for a start impulse:
// a falling start edge from chronod sounds the start tone, 1250 Hz for
// 300 ms, on the sound card. The screen is reached by taps on a virtual
// display; the double answers the clock request without setting anything.
TEST_F(LumoraHardware, StartImpulseOnTheSynchronisationPageSoundsTheStartTone)
{
    if (access(XVFB_BIN, X_OK) != 0 || std::strchr(XDOTOOL_BIN, '/') == nullptr)
        GTEST_SKIP() << "Xvfb or xdotool missing";
    mkdir("/tmp/.X11-unix", 01777);
    Proc xvfb;
    xvfb.Start({XVFB_BIN, ":43", "-screen", "0", "240x320x24", "-nolisten", "tcp"}, "/tmp", "xvfb");
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (access("/tmp/.X11-unix/X43", F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(access("/tmp/.X11-unix/X43", F_OK), 0) << xvfb.Err();

    freshDevice(std::string("Version=") + kVersion + "\nCurrentLanguage=0\n");
    std::remove("/tmp/tones.raw");
    setenv("DISPLAY", ":43", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Lumora lumora;
    lumora.start("lumora-sync");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    ASSERT_TRUE(lumora.waitLog("Start-up completed", 60s)) << lumora.Err();

    // Taps on the screen as mounted (the layout turned clockwise): SYNCH,
    // Set Synchronization, then twice the next arrow to its third page.
    const std::string xdotool = std::string("DISPLAY=:43 ") + XDOTOOL_BIN;
    std::string window;
    ASSERT_TRUE(waitUntil(
        [&] {
            window = output(xdotool + " search --onlyvisible --pid " + std::to_string(lumora.pid) + " 2>/dev/null");
            window = window.substr(0, window.find('\n'));
            return !window.empty();
        },
        30s));
    // Each tap once the page before it has come to rest, the next once the
    // screen changed and came to rest again.
    const auto shot = [](XwdImage& image) {
        return std::system((std::string(XWD_BIN) + " -root -silent -display :43 -out /tmp/hardware-shot.xwd").c_str()) ==
                   0 &&
               image.load("/tmp/hardware-shot.xwd");
    };
    const auto same = [](const XwdImage& a, const XwdImage& b) {  // left of the tool bar and its clock
        if (a.width != b.width || a.height != b.height)
            return false;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < std::min(a.width, 216); ++x) {
                const Rgb p = a.at(x, y), q = b.at(x, y);
                if (p.r != q.r || p.g != q.g || p.b != q.b)
                    return false;
            }
        return true;
    };
    XwdImage still;  // the last picture that came to rest
    const auto settled = [&](const std::function<bool(const XwdImage&)>& shows) {
        XwdImage now;
        if (!shot(still))
            return false;
        return waitUntil(
            [&] {
                std::this_thread::sleep_for(150ms);
                if (!shot(now))
                    return false;
                const bool done = same(still, now) && shows(now);
                std::swap(still, now);
                return done;
            },
            60s);
    };
    ASSERT_TRUE(settled([](const XwdImage&) { return true; })) << "the main menu did not come to rest";
    for (const char* at : {"100 260", "100 60", "180 282", "180 282"}) {
        // The menus drop a tap that comes within 500 ms of the last one.
        std::this_thread::sleep_for(600ms);
        const XwdImage before = still;
        ASSERT_EQ(std::system((xdotool + " mousemove --window " + window + " " + at + " click 1").c_str()), 0) << at;
        ASSERT_TRUE(settled([&](const XwdImage& now) { return !same(before, now); })) << "no page after the tap at " << at;
    }
    std::remove("/tmp/hardware-shot.xwd");

    // The impulse, again until it is heard: the page's transition may
    // still run.
    const auto samples = [] {
        const std::string raw = Proc::Read("/tmp/tones.raw");
        std::vector<int16_t> s(raw.size() / 2);
        if (!s.empty())
            std::memcpy(s.data(), raw.data(), s.size() * 2);
        return s;
    };
    uint32_t id = 1;
    ASSERT_TRUE(waitUntil(
        [&] {
            TuMessages::EventInput event;
            event.set_eventid(id++);
            event.set_ticks(5000000);
            event.set_type(TuMessages::EVTTYPE_START_LINE);
            event.set_edge(TuMessages::EDGE_FALLING);
            chronod->publish("default_handler.EventInput", event.SerializeAsString());
            std::this_thread::sleep_for(300ms);
            return !samples().empty();
        },
        30s))
        << lumora.Err().substr(0, 4000);
    // The tone is written a period at a time: all of it once it stops growing.
    std::vector<int16_t> tone = samples();
    waitUntil(
        [&] {
            const std::vector<int16_t> before = tone;
            std::this_thread::sleep_for(200ms);
            tone = samples();
            return tone.size() >= 13230u && tone.size() == before.size();
        },
        30s);
    EXPECT_EQ(tone.size(), 13230u);
    EXPECT_NEAR(rt::estimateFrequency(tone, 44100), 1250.0, 1.0);

    lumora.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(lumora.Wait(status, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lumora.Err().substr(0, 4000);
}

}  // namespace
