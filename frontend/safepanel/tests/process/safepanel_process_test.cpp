// safepanel as a process inside nsrun's namespaces: a private /dev whose
// tty0 is a plain file, tmpfs over /run, /mnt, /tmp; the voltd stand-in on
// its fixed ports; the real updater, when a case needs it, as PID 1 of a pid
// namespace of its own, so its restart (SIGHUP) or power-off (SIGINT) ends
// only that namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_tmp.h"
#include "voltdsim.h"

namespace {

using namespace std::chrono_literals;

const std::string kPidFile = "/var/run/safepanel.pid";
const std::string kState = "/tmp/systools";
const std::string kDrive = kState + "/parts/mmcblk0p3";

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

bool haveDisplay() { return std::string(XVFB_BIN).find('/') != std::string::npos; }

// The device's file system, private to this namespace.
class DeviceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(::getpid(), 1) << "run inside tests/system/nsrun";
        ASSERT_TRUE(MountPrivateTmp("tmpfs"));
        for (const char* dir : {"/run", "/mnt", "/home", "/var/log"})
            ASSERT_EQ(::mount("tmpfs", dir, "tmpfs", 0, "mode=755"), 0) << dir;
        const std::string dev = "/mnt/.dev";
        ::mkdir(dev.c_str(), 0755);
        ASSERT_EQ(::mount("tmpfs", dev.c_str(), "tmpfs", 0, "mode=755"), 0);
        for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
            writeFile(dev + "/" + node, "");
            ASSERT_EQ(::mount(("/dev/" + std::string(node)).c_str(), (dev + "/" + node).c_str(), nullptr, MS_BIND,
                              nullptr), 0) << node;
        }
        ::mkdir((dev + "/pts").c_str(), 0755);
        ::mkdir((dev + "/shm").c_str(), 01777);
        ASSERT_EQ(::mount("devpts", (dev + "/pts").c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=620"), 0);
        ASSERT_EQ(::symlink("pts/ptmx", (dev + "/ptmx").c_str()), 0);
        // The console: KDGETMODE on a plain file fails harmlessly.
        writeFile(dev + "/tty0", "");
        ASSERT_EQ(::mount(dev.c_str(), "/dev", nullptr, MS_MOVE, nullptr), 0);
        ::mkdir("/mnt/config", 0755);
        if (haveDisplay()) {
            xvfb = std::make_unique<Child>();
            // The server's auto-repeat of a key held through XTest reaches Qt
            // as plain release/press pairs, not flagged as repeats: it starts
            // only after a minute here, past every hold of these tests.
            ASSERT_TRUE(xvfb->start({XVFB_BIN, ":42", "-screen", "0", "240x320x24", "-nolisten", "tcp", "-ardelay",
                                     "60000"}, {},
                                    "/tmp/xvfb"));
            for (int i = 0; i < 200 && !exists("/tmp/.X11-unix/X42"); ++i) std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(exists("/tmp/.X11-unix/X42")) << readFile("/tmp/xvfb.err");
        }
    }
    void TearDown() override { xvfb.reset(); }

    struct Exit {
        bool exited = false;
        int code = -1;
        int signal = 0;
    };

    // A child with its output in files; killed on the way out.
    class Child {
    public:
        ~Child() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                wait(10s);
            }
        }
        bool start(std::vector<std::string> args, std::vector<std::string> env, const std::string& outBase,
                   bool ownPidNamespace = false) {
            out = outBase + ".out";
            err = outBase + ".err";
            std::vector<char*> argv, envp;
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const long flags = (ownPidNamespace ? CLONE_NEWPID : 0) | SIGCHLD;
            pid = static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr));
            if (pid == 0) {
                ::dup2(o, 1);
                ::dup2(e, 2);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            ::close(o);
            ::close(e);
            return pid > 0;
        }
        std::optional<Exit> wait(std::chrono::milliseconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            do {
                int status = 0;
                if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                    pid = -1;
                    Exit x;
                    x.exited = WIFEXITED(status);
                    x.code = x.exited ? WEXITSTATUS(status) : -1;
                    x.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                    return x;
                }
                std::this_thread::sleep_for(20ms);
            } while (std::chrono::steady_clock::now() < deadline);
            return std::nullopt;
        }
        void signal(int sig) {
            if (pid > 0) ::kill(pid, sig);
        }
        std::string log() const { return readFile(err); }
        bool waitForLog(const std::string& part, std::chrono::milliseconds limit = 60s) const {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (std::chrono::steady_clock::now() < deadline) {
                if (log().find(part) != std::string::npos) return true;
                std::this_thread::sleep_for(20ms);
            }
            return false;
        }
        pid_t pid = -1;
        std::string out, err;
    };

    std::unique_ptr<Child> xvfb;
};
auto* const env = static_cast<DeviceEnvironment*>(::testing::AddGlobalTestEnvironment(new DeviceEnvironment));
using Child = DeviceEnvironment::Child;

std::vector<std::string> panelEnvironment() {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=/home", "XDG_RUNTIME_DIR=/tmp/runtime",
                                  "QT_QUICK_BACKEND=software"};
    // XDG_RUNTIME_DIR must be private to the user.
    ::mkdir("/tmp/runtime", 0700);
    if (haveDisplay()) {
        e.push_back("DISPLAY=:42");
        e.push_back("QT_QPA_PLATFORM=xcb");
    } else {
        e.push_back("QT_QPA_PLATFORM=offscreen");
    }
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = ::getenv(name)) e.push_back(std::string(name) + "=" + v);
    return e;
}

class PanelProcess : public ::testing::Test {
protected:
    void SetUp() override {
        sh("rm -f " + kPidFile + " /mnt/config/Strovan.ini");
        voltd = std::make_unique<voltdsim::VoltdSim>();
        setBattery(80, false);
    }
    void TearDown() override {
        panels.clear();
        updater.reset();
        voltd.reset();
    }

    void setBattery(int percent, bool supply) {
        voltd->setValue("battPerc", percent);
        voltd->setValue("extSupplyValid", supply ? 1 : 0);
        voltd->setValue("shutdownRequired", 0);
    }

    Child& startPanel() {
        panels.push_back(std::make_unique<Child>());
        Child& c = *panels.back();
        EXPECT_TRUE(c.start({SAFEPANEL_BIN}, panelEnvironment(), "/tmp/safepanel-" + std::to_string(panels.size())));
        return c;
    }
    // The pid file holds the child's pid (in this namespace).
    static bool pidFileOf(const Child& c, std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (readFile(kPidFile) == std::to_string(c.pid) + "\n") return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    std::unique_ptr<voltdsim::VoltdSim> voltd;
    std::unique_ptr<Child> updater;
    std::vector<std::unique_ptr<Child>> panels;
};

TEST_F(PanelProcess, OneInstanceByItsPidFile) {
    Child& first = startPanel();
    ASSERT_TRUE(pidFileOf(first)) << first.log();

    // A second start leaves at once and keeps the first one's file.
    Child& second = startPanel();
    const auto x = second.wait(30s);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->code, 252);
    EXPECT_NE(second.log().find("Pid file /var/run/safepanel.pid already exists. Exiting."), std::string::npos)
        << second.log();
    EXPECT_TRUE(pidFileOf(first, 0ms));

    first.signal(SIGTERM);
    const auto end = first.wait(30s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->code, 0);
    EXPECT_FALSE(exists(kPidFile));
    EXPECT_NE(first.log().find("Got SIGINT/SIGTERM. Terminating"), std::string::npos);
    EXPECT_NE(first.log().find("Terminated"), std::string::npos);
}

// A file left by a crash (nobody holds it) is taken over.
TEST_F(PanelProcess, StalePidFileIsTakenOver) {
    writeFile(kPidFile, "4242\n");
    Child& first = startPanel();
    ASSERT_TRUE(pidFileOf(first)) << first.log();
    EXPECT_NE(first.log().find("Stale pid file /var/run/safepanel.pid taken over"), std::string::npos);
    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait(30s));
    ASSERT_TRUE(exists(kPidFile));

    Child& second = startPanel();
    ASSERT_TRUE(pidFileOf(second)) << second.log();
    second.signal(SIGINT);
    const auto end = second.wait(30s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0);
    EXPECT_FALSE(exists(kPidFile));
}

TEST_F(PanelProcess, UnwritablePidFile) {
    ASSERT_EQ(::mount(nullptr, "/run", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Child& panel = startPanel();
    const auto x = panel.wait(60s);
    ASSERT_EQ(::mount(nullptr, "/run", nullptr, MS_REMOUNT, "mode=755"), 0);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->code, 1);
    EXPECT_NE(panel.log().find("Failed writing pid file /var/run/safepanel.pid, Read-only file system"),
              std::string::npos)
        << panel.log();
}

// The panel with the real updater: packages go into "/tmp/update" through
// "SendFile" (updctl), the updater sees the voltd stand-in's battery.
class WithUpdater : public PanelProcess {
protected:
    void SetUp() override {
        PanelProcess::SetUp();
        sh("rm -rf /tmp/update /tmp/updater-unpack /tmp/stage /home/root " + kState);
        // The drive's partition (the updater mounts it itself: no USB gadget
        // here, so the drive is its own).
        sh("mkdir -p /mnt/msc /home/root " + kState + "/parts/mmcblk2p2/opt/app/tu " + kState +
           "/parts/mmcblk2p2/etc " + kState + "/parts/mmcblk2p3 " + kDrive + "/update");
        writeFile(kState + "/parts/mmcblk2p2/opt/app/VERSION", "2.7.1\n");
        writeFile(kState + "/parts/mmcblk2p3/serialno", "1234\n");
        writeFile("/dev/mmcblk2", std::string(65536, '\0'));
    }
    void TearDown() override {
        PanelProcess::TearDown();
        ::umount2("/mnt/msc", MNT_DETACH);
    }

    void startUpdater() {
        updater = std::make_unique<Child>();
        ASSERT_TRUE(updater->start({UPDATER_BIN},
                                   {"PATH=" + std::string(SYSTOOLS_DIR) + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                    "SYSTOOLS_STATE=" + kState, "SYSTOOLS_PRIVATE_MOUNTS=1"},
                                   "/tmp/updater", true));
        for (int i = 0; i < 100; ++i) {
            if (ctl("status") == 0) return;
            std::this_thread::sleep_for(200ms);
        }
        FAIL() << "updater did not come up: " << updater->log();
    }
    // A package on the drive: the updater reports it ready from its start.
    static void drivePackage(const std::string& content) {
        writeFile(kDrive + "/update/diskimg.gz", content);
        ASSERT_EQ(sh("cd " + kDrive + "/update && md5sum diskimg.gz | cut -d' ' -f1 > diskimg.gz.md5"), 0);
    }
    static int ctl(const std::string& args) {
        return sh(std::string(UPDCTL_BIN) + " " + args + " > /tmp/updctl.out 2>&1");
    }
    // A system package whose script reports two steps, each on screen a while.
    static void sendSystemPackage() {
        sh("mkdir -p /tmp/stage");
        writeFile("/tmp/stage/update.sh",
                  "#!/bin/sh\necho '[rootfs:40]'\nsleep 2\necho '[boot:40]'\nsleep 2\n");
        ::chmod("/tmp/stage/update.sh", 0755);
        ASSERT_EQ(sh("tar -cJf /tmp/fwsystem -C /tmp/stage ."), 0);
        ASSERT_EQ(ctl("send /tmp/fwsystem fwsystem"), 0) << readFile("/tmp/updctl.out");
    }

    // The power key held for `seconds` on the X display (false: no display).
    static bool holdPowerKey(const char* seconds) {
        if (!haveDisplay() || std::string(XDOTOOL_BIN).find('/') == std::string::npos)
            return false;
        const std::string xdotool = "DISPLAY=:42 " + std::string(XDOTOOL_BIN);
        EXPECT_EQ(sh(xdotool + " search --sync --name 'Lumora Updater' windowfocus --sync > /tmp/xdotool.out 2>&1"), 0)
            << readFile("/tmp/xdotool.out");
        EXPECT_EQ(sh(xdotool + " keydown 124 sleep " + seconds + " keyup 124"), 0);
        return true;
    }

    // Each text in `parts` appears, in this order, in the panel's log.
    static ::testing::AssertionResult inOrder(const Child& panel, const std::vector<std::string>& parts) {
        for (const auto& part : parts)
            if (!panel.waitForLog(part)) return ::testing::AssertionFailure() << "missing: " << part << "\n" << panel.log();
        const std::string log = panel.log();
        size_t at = 0;
        for (const auto& part : parts) {
            at = log.find(part, at);
            if (at == std::string::npos) return ::testing::AssertionFailure() << "out of order: " << part << "\n" << log;
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(WithUpdater, ReadyPackageStartsAtOnceAndShowsItsResult) {
    drivePackage("IMAGE FROM THE PANEL TEST");
    startUpdater();
    Child& panel = startPanel();
    EXPECT_TRUE(inOrder(panel, {"Updater version: ", "State 1", "State 2", "updateProgressChanged: 100/100",
                                "State 3", "Info text: Update finished!"}));
    // The start text shows until the first progress, unless the updater's
    // first progress overtakes the panel's first evaluation (a disk image
    // reports 0 % at once).
    const std::string log = panel.log();
    const auto starting = log.find("Info text: Update is starting...");
    if (starting != std::string::npos) {
        EXPECT_LT(starting, log.find("State 2"));
    }
    EXPECT_NE(updater->log().find("RPC: Start update requested"), std::string::npos);
    EXPECT_EQ(readFile("/dev/mmcblk2").substr(0, 25), "IMAGE FROM THE PANEL TEST");
    // The disk image keeps the updater up: it answers once the pause after
    // the result is over, when a restart would have been decided.
    EXPECT_EQ(ctl("status"), 0) << readFile("/tmp/updctl.out");
    EXPECT_FALSE(updater->wait(0ms));
    EXPECT_TRUE(pidFileOf(panel));
}

// The updater reports the low battery from its start; the panel asks for
// the power supply and starts nothing.
TEST_F(WithUpdater, LowBatteryAsksForThePowerSupply) {
    setBattery(20, false);
    drivePackage("IMAGE");
    startUpdater();
    Child& panel = startPanel();
    EXPECT_TRUE(inOrder(panel, {"Info text: The battery charge is too low, please connect the power supply!"}));
    ASSERT_TRUE(pidFileOf(panel));
    // The power key's shutdown request leaves on the panel's request socket
    // behind whatever it sent before: the updater powers off having read it.
    if (!holdPowerKey("3.5"))
        GTEST_SKIP() << "Xvfb or xdotool missing: no request of the panel's marks the ones before";
    const auto end = updater->wait(30s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGINT);
    EXPECT_EQ(updater->log().find("RPC: Start update requested"), std::string::npos) << updater->log();
    EXPECT_TRUE(exists(kDrive + "/update/diskimg.gz"));
    EXPECT_EQ(panel.log().find("State 2"), std::string::npos);
}

// A package received through "SendFile" and started by its sender: the
// panel follows the progress and waits for the reboot.
TEST_F(WithUpdater, SystemPackageEndsWaitingForTheReboot) {
    startUpdater();
    Child& panel = startPanel();
    ASSERT_TRUE(inOrder(panel, {"Info text: Please connect the computer to the Lumora"}));
    sendSystemPackage();
    ASSERT_EQ(ctl("start"), 0) << readFile("/tmp/updctl.out");
    EXPECT_TRUE(inOrder(panel, {"State 2", "updateProgressChanged: 30/100",
                                "updateProgressChanged: 85/100", "Info text: Update finished, Lumora reboots...!",
                                "State 4"}));
    const auto end = updater->wait(30s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGHUP);
    // The panel stays, showing the reboot text: a stop signal, handled in
    // its event loop behind all it was doing, finds it there.
    panel.signal(SIGTERM);
    const auto stopped = panel.wait(30s);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->exited);
    EXPECT_EQ(stopped->code, 0);
    const std::string log = panel.log();
    EXPECT_NE(log.find("Got SIGINT/SIGTERM. Terminating"), std::string::npos) << log;
    EXPECT_EQ(log.rfind("Info text: "), log.find("Info text: Update finished, Lumora reboots...!")) << log;
}

// The power key held on the X display: the updater powers off.
TEST_F(WithUpdater, PowerKeyPowersOff) {
    if (!haveDisplay() || std::string(XDOTOOL_BIN).find('/') == std::string::npos)
        GTEST_SKIP() << "Xvfb or xdotool missing";
    startUpdater();
    Child& panel = startPanel();
    ASSERT_TRUE(inOrder(panel, {"Info text: Please connect the computer to the Lumora"}));
    ASSERT_TRUE(pidFileOf(panel));
    // Released after about 1.5 s: the release reaches the screen, whose
    // handler ends the long press (the screen test watches its timer):
    // nothing.
    ASSERT_TRUE(holdPowerKey("1.5"));
    EXPECT_TRUE(panel.waitForLog("Key 124 released")) << panel.log();
    EXPECT_EQ(panel.log().find("Shutdown by power key"), std::string::npos);
    ASSERT_TRUE(holdPowerKey("3.5"));
    EXPECT_TRUE(inOrder(panel, {"Shutdown by power key", "Info text: Powering off...", "State 5"}));
    const auto end = updater->wait(30s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGINT);
    EXPECT_NE(updater->log().find("System shutting down!"), std::string::npos);
}

}  // namespace
