// Lumora as a process: pings through start-up and shutdown, SIGTERM
// handling, the settings file across runs, and the rotated window on a
// virtual display.
#include "RepDouble.h"
#include "chronod_double.h"
#include "gps.pb.h"
#include "hubd_double.h"
#include "lumora_env.h"
#include "voltdsim.h"
#include "xwdimage.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace lumoratest;

namespace {

class LumoraProcess : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(mountPrivateTree()) << "needs root in private mount namespace (nsrun)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        unsetenv("QUILLO_MQ_ADDRESS");
        chronod = new kv8test::ChronodDouble();
    }
    static void TearDownTestSuite()
    {
        delete chronod;
        chronod = nullptr;
    }

    static inline kv8test::ChronodDouble* chronod = nullptr;

    // Ends with exit code 0 (not by a signal) within a generous bound.
    static void expectCleanExit(Lumora& lumora, std::chrono::milliseconds limit = 30s)
    {
        int status = 0;
        ASSERT_TRUE(lumora.Wait(status, limit)) << lumora.Out() << lumora.Err();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        // The end of the output: a sanitizer's report comes last.
        const std::string err = lumora.Err();
        EXPECT_EQ(WEXITSTATUS(status), 0) << err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
    }

    const std::string current = std::string("Version=") + kVersion + "\n";
};

// Time the thread has waited for a CPU while it could run.
std::chrono::nanoseconds runDelay(pid_t pid, long tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ran = 0, waited = 0;
    in >> ran >> waited;
    return std::chrono::nanoseconds(waited);
}

// One ping as the launcher sends it, answered within the launcher's 3 s.
// Those seconds are counted on the time the machine let both ends run:
// the pinger's own clock counts a poll held up past its step as the step,
// and the time Lumora's GUI thread waited for a CPU is added, so that a
// miss is the program's, not a busy machine's.
bool launcherPing(zmq::context_t& context, pid_t lumora)
{
    constexpr auto launcherWait = 3000ms, step = 20ms, late = 10ms;
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect("tcp://127.0.0.1:4000");
    if (!socket.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore | zmq::send_flags::dontwait) ||
        !socket.send(zmq::message_t(), zmq::send_flags::dontwait))
        return false;
    const auto guiHeld0 = runDelay(lumora, lumora);
    std::chrono::steady_clock::duration waited{};
    for (auto last = std::chrono::steady_clock::now();;) {
        zmq::pollitem_t item{static_cast<void*>(socket), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, step) > 0) {
            zmq::message_t reply;
            return socket.recv(reply, zmq::recv_flags::dontwait) && reply.to_string() == "Pong";
        }
        const auto now = std::chrono::steady_clock::now();
        waited += std::min<std::chrono::steady_clock::duration>(now - last, step + late);
        last = now;
        if (waited >= launcherWait + (runDelay(lumora, lumora) - guiHeld0))
            return false;
    }
}

TEST_F(LumoraProcess, PingsAnsweredFromStartUntilShutdownAndOneSigtermEndsCleanly)
{
    freshDevice(current);
    Lumora lumora;
    lumora.start();

    // Ping as the launcher does, from the process start on.
    std::atomic<bool> stop{false};
    std::atomic<bool> startedUp{false};
    std::atomic<bool> terminated{false};
    std::atomic<int> settledAfterStartUp{0};
    int answered = 0, failedInARow = 0, worstRun = 0;
    std::thread pinger([&] {
        zmq::context_t context;
        while (!stop) {
            const bool afterStartUp = startedUp;
            if (launcherPing(context, lumora.pid)) {
                ++answered;
                failedInARow = 0;
            } else if (answered > 0 && !terminated) {
                worstRun = std::max(worstRun, ++failedInARow);
            }
            if (afterStartUp)
                ++settledAfterStartUp;
            std::this_thread::sleep_for(20ms);
        }
    });

    EXPECT_TRUE(lumora.waitLog("Start-up completed")) << lumora.Out() << lumora.Err();
    // Two pings sent once started are settled before the shutdown: a
    // program that stops answering when its loop starts misses both.
    startedUp = true;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (settledAfterStartUp < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(settledAfterStartUp, 2);
    terminated = true;
    lumora.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora));
    stop = true;
    pinger.join();

    EXPECT_GT(answered, 0);
    // The launcher gives up after two failures in a row.
    EXPECT_LT(worstRun, 2);
    EXPECT_EQ(lumora.count("Terminating Application"), 1u);
    EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "true");
    EXPECT_EQ(iniValue("Version"), kVersion);
}

TEST_F(LumoraProcess, SecondToFifthSigtermChangeNothing)
{
    freshDevice(current);
    Lumora lumora;
    lumora.start();
    ASSERT_TRUE(lumora.waitLog("Start-up completed")) << lumora.Err();
    for (int i = 0; i < 5; ++i)
        lumora.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora));
    EXPECT_EQ(lumora.count("Terminating Application"), 1u);
    EXPECT_EQ(lumora.count("Backtrace"), 0u);
    EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "true");
}

TEST_F(LumoraProcess, SigtermDuringStartUpStillEndsTheProgram)
{
    freshDevice(current);
    Lumora lumora;
    lumora.start();
    // The early responder answers: start-up is under way, no window yet.
    Pinger ping(200);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!ping.ping() && std::chrono::steady_clock::now() < end) {
    }
    lumora.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora));
    EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "true");
}

// An older settings version offers the factory reset once the window is
// there; the question holds nothing up, and a SIGTERM while it is asked is
// no answer, so the offer stays.
TEST_F(LumoraProcess, FactoryResetOfferSurvivesAnInterruptedQuestion)
{
    for (const char* stored : {"", "Version=1.2.25\n"}) {
        SCOPED_TRACE(stored);
        freshDevice(stored);
        Lumora lumora;
        lumora.start();
        ASSERT_TRUE(lumora.waitLog("First frame shown")) << lumora.Err();
        // Start-up goes on while the question waits for its answer.
        EXPECT_TRUE(lumora.waitLog("Start-up completed")) << lumora.Err();
        lumora.Signal(SIGTERM);
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora));
        EXPECT_EQ(iniValue("Version"), *stored ? std::string("1.2.25") : std::string("<absent>"));
        EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "true");
    }
}

// Across runs: a crash (kill -9) while the timing unit keeps its time keeps
// the stored synchronised flag; a correct close clears it.
TEST_F(LumoraProcess, SynchronisedFlagAcrossCrashAndCleanClose)
{
    freshDevice(current + "ApplicationCorrectlyClosed=false\nIsSynchronized=true\n");

    Lumora crashed;
    crashed.start("crashed");
    ASSERT_TRUE(crashed.waitLog("Start-up completed")) << crashed.Err();
    EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "false");
    crashed.Signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(crashed.Wait(status, 30s));
    EXPECT_EQ(iniValue("IsSynchronized"), "true");

    Lumora restarted;
    restarted.start("restarted");
    ASSERT_TRUE(restarted.waitLog("Start-up completed")) << restarted.Err();
    restarted.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(restarted));
    EXPECT_EQ(iniValue("IsSynchronized"), "true");
    EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "true");

    Lumora afterCleanClose;
    afterCleanClose.start("after-clean-close");
    ASSERT_TRUE(afterCleanClose.waitLog("Start-up completed")) << afterCleanClose.Err();
    afterCleanClose.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(afterCleanClose));
    EXPECT_EQ(iniValue("IsSynchronized"), "false");
}

TEST_F(LumoraProcess, DaemonAddressFromTheEnvironmentAndExistingMediaLink)
{
    // The link exists already: start-up goes on unchanged.
    mkdir("/mnt/data/config", 0755);
    symlink("/mnt/data/config", "/tmp/media/config");
    freshDevice(current);
    Lumora lumora;
    lumora.start();
    ASSERT_TRUE(lumora.waitLog("Start-up completed")) << lumora.Err();
    lumora.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora));
}

// A daemon that takes requests and never answers them (frozen, or busy)
// holds neither the first frame nor the exit: the first frame comes while
// its requests wait, and SIGTERM cuts the program's own waiting requests
// short (they end as aborted, not by time-out). The double holds every
// request until the program has gone, and the requests' time-out is set far
// beyond the test's waits: a frame or an exit that waited for the daemon
// never comes, however slow the machine, and a busy machine's slow start-up
// shows no time-out either.
TEST_F(LumoraProcess, SilentDaemonHoldsNeitherTheFirstFrameNorTheExit)
{
    enum Daemon { Navd, Chronod, Voltd, Hubd };
    struct Row {
        Daemon silent;
        const char* name;
        int port;  // the request port that takes requests and never answers
        // Time-outs of requests the program cuts short at its stop.
        std::vector<std::string> cutShort;
    };
    const Row rows[] = {
        {Navd, "navd", kv8zmq::NAVD_RPC, {"enable(): Timeout", "status(): Timeout", "satStatus(): Timeout"}},
        {Chronod, "chronod", kv8zmq::CHRONOD_RPC,
         {"gpsSetSync(): Timeout", "setTickTime(): Timeout", "registerAgain :",
          "registerEventHandler(): Timeout", "setNoiseFilter(): Timeout"}},
        {Voltd, "voltd", kv8zmq::VOLTD_RPC, {"pwrOnOff(): Timeout", "getBatteryValue(): Timeout"}},
        {Hubd, "hubd", kv8zmq::HUBD_ROUTER_RPC, {"Timeout waiting"}},
    };
    // The answering stand-in of navd.
    auto navdAnswers = [](const rt::RepRequest& r) -> std::pair<std::string, std::string> {
        if (r.name == "Enable")
            return {"RPCSimpleResp", GPSMessages::RPCSimpleResp().SerializeAsString()};
        return {"RespStatus", GPSMessages::RespStatus().SerializeAsString()};
    };
    // Each wait below is far shorter than the requests' time-out.
    const auto frameWait = 120s;
    const auto exitWait = 120s;
    setenv("QUILLO_MQ_TIMEOUT", "400000", 1);
    struct Restore {
        ~Restore()
        {
            unsetenv("QUILLO_MQ_TIMEOUT");
            chronod = new kv8test::ChronodDouble();
        }
    } restore;
    delete chronod;
    chronod = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rt::RepDouble silent([](const rt::RepRequest&) { return std::make_pair(std::string("RPCError"), std::string()); },
                             kv8zmq::localEndpoint(row.port));
        silent.hold();
        // The daemons of the other facades are there and answer.
        std::unique_ptr<kv8test::ChronodDouble> chronodThere;
        std::unique_ptr<rt::RepDouble> navdThere;
        std::unique_ptr<voltdsim::VoltdSim> voltdThere;
        std::unique_ptr<kv8test::HubdDouble> hubdThere;
        if (row.silent != Chronod)
            chronodThere = std::make_unique<kv8test::ChronodDouble>();
        if (row.silent != Navd)
            navdThere = std::make_unique<rt::RepDouble>(navdAnswers, kv8zmq::localEndpoint(kv8zmq::NAVD_RPC));
        if (row.silent != Voltd)
            voltdThere = std::make_unique<voltdsim::VoltdSim>();
        if (row.silent != Hubd)
            hubdThere = std::make_unique<kv8test::HubdDouble>();
        // The settings of a device synchronising continuously.
        freshDevice(current);
        writeFile("/mnt/config/Lumora.ini", "[General]\nGPSSyncMode=2\n");
        Lumora lumora;
        lumora.start(std::string("silent-") + row.name);
        EXPECT_TRUE(lumora.waitLog("First frame shown", frameWait)) << lumora.Err();
        EXPECT_EQ(silent.replies(), 0) << "the first frame came after the daemon's answer";
        // Requests are waiting for the silent daemon when the stop comes.
        const auto asked = std::chrono::steady_clock::now() + frameWait;
        while (silent.waiting() == 0 && std::chrono::steady_clock::now() < asked)
            std::this_thread::sleep_for(20ms);
        EXPECT_GT(silent.waiting(), 0);
        const auto term = std::chrono::steady_clock::now();
        lumora.Signal(SIGTERM);
        // An exit that waits for the silent daemon never comes.
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora, exitWait));
        if (HasFatalFailure())
            return;
        const auto toExit =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - term);
        EXPECT_EQ(silent.replies(), 0) << "the exit came after the daemon's answer";
        silent.release();
        std::printf("%s silent: %lld ms from SIGTERM to the exit\n", row.name, static_cast<long long>(toExit.count()));
        const std::string all = lumora.Out() + lumora.Err();
        const std::string log = all.substr(std::min(all.find("Terminating Application"), all.size()));
        for (const std::string& line : row.cutShort)
            EXPECT_EQ(all.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(log.find("Calls aborted"), std::string::npos) << log;
    }
}

// The window on a virtual display: the 320x240 layout turned clockwise onto
// the 240x320 screen, content point (x, y) at screen point (240 - y, x).
TEST_F(LumoraProcess, ScreenshotShowsTheRotatedLayout)
{
    if (access(XVFB_BIN, X_OK) != 0 || access(XWD_BIN, X_OK) != 0)
        GTEST_SKIP() << "Xvfb or xwd missing";
    mkdir("/tmp/.X11-unix", 01777);
    Proc xvfb;
    xvfb.Start({XVFB_BIN, ":42", "-screen", "0", "240x320x24", "-nolisten", "tcp"}, "/tmp", "xvfb");
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (access("/tmp/.X11-unix/X42", F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(access("/tmp/.X11-unix/X42", F_OK), 0) << xvfb.Err();

    freshDevice(current);
    setenv("DISPLAY", ":42", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Lumora lumora;
    lumora.start("lumora-x11");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(lumora.waitLog("Start-up completed")) << lumora.Err();
    XwdImage image;
    // The tool bar (content y 0-21) is the right edge; its red clock text
    // starts near content x 15, that is near the top of the screen.
    auto redIn = [&](int y0, int y1) {
        int red = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 219; x < 240; ++x)
                if (image.at(x, y).r > 0xa0 && image.at(x, y).g < 0x80)
                    ++red;
        return red;
    };
    // Pictures until the window is mapped and the clock shows its first
    // text (a busy machine takes its time).
    const auto shown = std::chrono::steady_clock::now() + 60s;
    do {
        Proc shot;
        shot.Start({XWD_BIN, "-root", "-silent", "-display", ":42", "-out", "/tmp/shot.xwd"}, "/tmp", "xwd");
        int status = 0;
        ASSERT_TRUE(shot.Wait(status, 30s));
        ASSERT_EQ(status, 0) << shot.Err();
        ASSERT_TRUE(image.load("/tmp/shot.xwd")) << image.error;
        ASSERT_EQ(image.width, 240);
        ASSERT_EQ(image.height, 320);
    } while (redIn(10, 170) <= 20 && std::chrono::steady_clock::now() < shown);
    EXPECT_GT(redIn(10, 170), 20);
    EXPECT_EQ(redIn(250, 320), 0);
    // Nothing of the layout at the left edge, where a turn the other way
    // would put the tool bar.
    EXPECT_EQ(image.count(0, 0, 20, 320, [](const Rgb& p) { return p.r > 0xa0 && p.g < 0x80; }), 0);

    lumora.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(lumora));
    unsetenv("DISPLAY");
}

}  // namespace
