/*
 * Checks the system helpers against fakes, temporary files and real child processes. Power and
 * boot device tests pass in a fake that records calls in order, then compare the whole sequence.
 * The mount and link tests build their input in a TempDir, and the exec tests run small shell
 * commands. What the helpers report is read through a LogCapture, created before the call under
 * test. Most tests loop over a table of cases and name the current one in the failure output.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_gpio.h"
#include "kv8log.h"
#include "utils/sysutils.h"

namespace fs = std::filesystem;

namespace {

// Records what would have reached sync(2) and reboot(2).
class FakePower : public kv8::PowerControl {
public:
    void Sync() override { calls.push_back("sync"); }
    int Reboot(int cmd) override {
        // Recorded before the failure check, so a refused reboot still shows up in calls.
        calls.push_back(cmd == RB_POWER_OFF ? "power-off" : cmd == RB_AUTOBOOT ? "restart" : "other");
        if (failWith) {
            errno = failWith;
            return -1;
        }
        return 0;
    }
    std::vector<std::string> calls;
    // An errno value for Reboot to fail with; 0 makes it succeed.
    int failWith = 0;
};

class TempDir {
public:
    TempDir() {
        // Must be a writable array, as mkdtemp replaces the XXXXXX in place.
        char tmpl[] = "/tmp/kv8-sysutils-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path + "/" + name;
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the path is returned.
        std::ofstream(p) << content;
        return p;
    }
    std::string path;
};

// ---- power -------------------------------------------------------------

TEST(SysUtilsPower, ShutdownAndRestartFlushThenCallReboot) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*op)(kv8::PowerControl&);
        const char* warning;
        const char* call;
        const char* failure;
    };
    const Case cases[] = {
        {"shutdown", [](kv8::PowerControl& p) { SysUtils::Shutdown(p); }, "System shutting down!", "power-off",
         "Power off failed: Operation not permitted"},
        {"restart", [](kv8::PowerControl& p) { SysUtils::Restart(p); }, "System restart!", "restart",
         "Restart failed: Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            FakePower power;
            kv8::LogCapture cap;
            c.op(power);
            // Order matters here: a reboot ahead of the sync could lose data still in the page
            // cache.
            EXPECT_EQ(power.calls, (std::vector<std::string>{"sync", c.call}));
            EXPECT_EQ(cap.texts(), std::vector<std::string>{c.warning});
        }
        {
            FakePower power;
            // EPERM is what gives the "Operation not permitted" ending of the expected error.
            power.failWith = EPERM;
            kv8::LogCapture cap;
            c.op(power);
            EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{c.failure});
        }
    }
}

// ---- boot device -------------------------------------------------------

TEST(SysUtilsBootDevice, DataLineIsSetThenLatchedByARisingClockEdge) {
    struct Case {
        SysUtils::BootDevice device;
        const char* data;
    };
    // The second field is the journal entry expected for the data line: 0 selects eMMC, 1 selects
    // SD.
    for (const Case& c : {Case{SysUtils::BOOT_DEVICE_EMMC, "ff_boot_sel_d=0"},
                          Case{SysUtils::BOOT_DEVICE_SD, "ff_boot_sel_d=1"}}) {
        SCOPED_TRACE(c.data);
        kv8test::FakeGpio chips;
        chips.addLine("ff_boot_sel_clk");
        chips.addLine("ff_boot_sel_d");
        EXPECT_TRUE(SysUtils::SetBootDevice(c.device, chips));
        // The data level has to be in place before the clock goes 0, 1, 0, since the rise takes it
        // over. For eMMC the data line shows 0 twice, once from the request and once from the
        // explicit write. The lines are released in reverse order of their request.
        EXPECT_EQ(chips.journal, (std::vector<std::string>{
                                     "request ff_boot_sel_clk=0",
                                     "request ff_boot_sel_d=0",
                                     c.data,
                                     "ff_boot_sel_clk=0",
                                     "ff_boot_sel_clk=1",
                                     "ff_boot_sel_clk=0",
                                     "release ff_boot_sel_d",
                                     "release ff_boot_sel_clk",
                                 }));
    }
}

TEST(SysUtilsBootDevice, FailureIsReportedAndNeverLatches) {
    struct Case {
        const char* name;
        // Breaks one thing in an otherwise complete pair of lines, so each case fails at a
        // different step.
        void (*prepare)(kv8test::FakeGpio&);
        const char* log;
    };
    const Case cases[] = {
        {"clock line missing", [](kv8test::FakeGpio& g) { g.lines.erase("ff_boot_sel_clk"); },
         "Error setting boot device: GPIO line ff_boot_sel_clk not found"},
        {"data line missing", [](kv8test::FakeGpio& g) { g.lines.erase("ff_boot_sel_d"); },
         "Error setting boot device: GPIO line ff_boot_sel_d not found"},
        {"data line in use", [](kv8test::FakeGpio& g) { g.lines["ff_boot_sel_d"].used = true; },
         "Error setting boot device: GPIO line ff_boot_sel_d is already in use"},
        {"data line cannot be set", [](kv8test::FakeGpio& g) { g.lines["ff_boot_sel_d"].failSet = true; },
         "Error setting boot device: set line value: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv8test::FakeGpio chips;
        chips.addLine("ff_boot_sel_clk");
        chips.addLine("ff_boot_sel_d");
        c.prepare(chips);
        kv8::LogCapture cap;
        EXPECT_FALSE(SysUtils::SetBootDevice(SysUtils::BOOT_DEVICE_SD, chips));
        EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{c.log});
        // A rising clock would latch whatever the data line happens to hold, so no failure may get
        // that far.
        for (const auto& entry : chips.journal)
            EXPECT_NE(entry, "ff_boot_sel_clk=1") << "latched despite the failure";
        // Looked up with count first, because operator[] would add the erased clock line again as
        // an unused one.
        if (chips.lines.count("ff_boot_sel_clk")) {
            EXPECT_FALSE(chips.lines["ff_boot_sel_clk"].used) << "clock line left requested";
        }
    }
}

// ---- mounts ------------------------------------------------------------

TEST(SysUtilsIsMounted, MatchesTheWholeDeviceField) {
    TempDir dir;
    // A mount whose option list is longer than any fixed line buffer; a piece
    // cut from it must not pass for an entry of its own.
    std::string longLine = "overlay /merged overlay rw,lowerdir=";
    // The text so far has 36 characters, so 983 letters bring it to 1019 and /dev/sdb starts at
    // offset 1019. A reader that cut the line into pieces of 1019 characters would find it at the
    // start of the second piece, looking like a device field.
    longLine += std::string(1019 - longLine.size(), 'a');
    longLine += "/dev/sdb /x vfat rw 0 0";
    longLine += ",upperdir=/u" + std::string(3000, 'b') + " 0 0";
    // The long entry sits in the middle, so the lines after it also show that reading resumes at
    // the right place.
    const std::string mounts = dir.file("mounts",
                                        "/dev/sda1 /tmp/media/usb0 vfat rw,relatime 0 0\n" + longLine +
                                            "\n/dev/mmcblk2p3 /mnt/config ext4 rw 0 0\n"
                                            "tmpfs /tmp tmpfs rw 0 0");
    struct Case {
        const char* device;
        bool mounted;
    };
    const Case cases[] = {
        {"/dev/sda1", true},
        {"/dev/sda", false},             // prefix of a device
        {"/dev/sda12", false},
        {"/tmp/media/usb0", false},      // mount point only
        {"/dev/mmcblk2p3", true},        // behind the long entry
        {"/dev/sdb", false},             // text inside the long entry
        {"tmpfs", true},                 // last line without a line feed
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SysUtils::IsMounted(c.device, mounts), c.mounted) << c.device;
}

TEST(SysUtilsIsMounted, UnreadableMountTableIsLoggedAndFalse) {
    TempDir dir;
    kv8::LogCapture cap;
    // The file is never created, so opening it fails with ENOENT.
    EXPECT_FALSE(SysUtils::IsMounted("/dev/sda1", dir.path + "/none"));
    EXPECT_EQ(cap.texts(LOG_ERR),
              std::vector<std::string>{"Unable to read " + dir.path + "/none: No such file or directory"});
}

// ---- executable directory ---------------------------------------------

TEST(SysUtilsExecutableDirectory, DirectoryOfTheLinkTarget) {
    TempDir dir;
    // Neither target needs to exist: the expected directories come from the text of the link, not
    // from following it.
    fs::create_symlink("/opt/app/bin/updater", dir.path + "/exe");
    fs::create_symlink("/updater", dir.path + "/root");
    EXPECT_EQ(SysUtils::ExecutableDirectory(dir.path + "/exe"), "/opt/app/bin");
    // The parent of a file directly under the root must stay "/" and not be cut down to nothing.
    EXPECT_EQ(SysUtils::ExecutableDirectory(dir.path + "/root"), "/");
    EXPECT_EQ(SysUtils::ExecutableDirectory(dir.path + "/missing"), "");
    // Without an argument the answer is the directory of the running test binary.
    EXPECT_EQ(SysUtils::ExecutableDirectory(), fs::canonical("/proc/self/exe").parent_path().string());
}

// ---- running programs --------------------------------------------------

struct ExecCase {
    const char* name;
    std::vector<std::string> args;
    bool logOutput;
    // The child's exit code, -1 when a signal killed it, or 255 when the program could not be
    // started.
    int result;
    std::vector<std::string> info;      // output lines as logged
    std::vector<std::string> problems;  // warning and error lines
};

TEST(SysUtilsExecAndWait, ResultsAndLoggedOutput) {
    // Output lines are split at 4095 characters, so these 5000 are logged as one piece of 4095 and
    // one of 905. A line of exactly 4095 must not leave an empty piece behind.
    const std::string line5000(5000, 'x');
    // Expected command texts end in a space before the closing quote because each argument is
    // logged with a space after it. Expected output lines start with the program name, as in "sh:
    // one".
    const ExecCase cases[] = {
        {"silent success", {"true"}, true, 0, {}, {}},
        {"last line without line feed", {"sh", "-c", "printf 'one\\ntwo'"}, true, 0, {"sh: one", "sh: two"}, {}},
        {"empty line", {"sh", "-c", "echo; echo end"}, true, 0, {"sh: ", "sh: end"}, {}},
        {"standard error too", {"sh", "-c", "echo oops >&2"}, true, 0, {"sh: oops"}, {}},
        {"exit code", {"sh", "-c", "exit 3"}, true, 3, {}, {"Cmd 'sh -c exit 3 ' returned code 3"}},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, true, -1, {}, {"Cmd 'sh -c kill -9 $$ ' returned code -1"}},
        {"missing program",
         {"kv8-no-such-program", "arg"},
         true,
         255,
         {},
         {"Error executing 'kv8-no-such-program arg ': No such file or directory",
          "Cmd 'kv8-no-such-program arg ' returned code 255"}},
        {"long line is split, nothing lost",
         {"sh", "-c", "head -c 5000 /dev/zero | tr '\\0' x; echo; echo next"},
         true,
         0,
         {"sh: " + line5000.substr(0, 4095), "sh: " + line5000.substr(4095), "sh: next"},
         {}},
        {"a line of exactly the limit stays one line",
         {"sh", "-c", "head -c 4095 /dev/zero | tr '\\0' y; echo"},
         true,
         0,
         {"sh: " + std::string(4095, 'y')},
         {}},
        {"output dropped when not logged", {"sh", "-c", "echo hidden; exit 4"}, false, 4, {},
         {"Cmd 'sh -c echo hidden; exit 4 ' returned code 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv8::LogCapture cap;
        EXPECT_EQ(SysUtils::ExecAndWait(c.args, c.logOutput), c.result);
        EXPECT_EQ(cap.texts(LOG_INFO), c.info);
        // Warnings and errors go into one list, so their order relative to each other is checked
        // too, as for the missing program, which yields two messages.
        std::vector<std::string> problems;
        for (const auto& l : cap.lines())
            if (l.priority == LOG_WARNING || l.priority == LOG_ERR)
                problems.push_back(l.text);
        EXPECT_EQ(problems, c.problems);
    }
}

TEST(SysUtilsExecAndWait, CommandLineIsLoggedAtDebugLevel) {
    kv8::LogCapture cap;
    EXPECT_EQ(SysUtils::ExecAndWait({"true", "a b", "c"}, false), 0);
    // Arguments are joined without quoting, so "a b" looks the same in the log as two separate
    // arguments.
    EXPECT_EQ(cap.texts(LOG_DEBUG), std::vector<std::string>{"Exec cmd: true a b c "});
}

// More than any pipe holds; the child must never block on its output.
TEST(SysUtilsExecAndWait, TalkativeChildFinishes) {
    // Both modes must drain the pipe: if the parent only waited, head would block in write after
    // filling it and neither process would finish. The 1 MiB of zero bytes also holds no line
    // feed, so logging cannot rely on one arriving.
    for (bool logOutput : {false, true}) {
        kv8::LogCapture cap;
        EXPECT_EQ(SysUtils::ExecAndWait({"head", "-c", "1048576", "/dev/zero"}, logOutput), 0);
    }
}

TEST(SysUtilsExecAndWait, EmptyCommandIsRejected) {
    // With no program to run there is no result to return, so this is an exception and not a code.
    EXPECT_THROW(SysUtils::ExecAndWait({}, true), kv8::GenericException);
}

// Signals arriving while the parent reads or waits must not cost the result.
TEST(SysUtilsExecAndWait, SignalsDuringTheWaitAreRidden) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: read and waitpid see EINTR
    struct sigaction old {};
    // The handler must be in place before the thread starts, since SIGUSR1 by default ends the
    // process. Asserting here also means an early return cannot destroy a thread that is still
    // joinable.
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    std::atomic<bool> done{false};
    const pthread_t self = pthread_self();
    std::thread pester([&] {
        while (!done) {
            // Aimed at this one thread, as a signal to the whole process could be taken by another
            // thread and interrupt nothing.
            pthread_kill(self, SIGUSR1);
            // At 5 ms apart, about 40 signals fall into the first sleep of 0.2 s and about 60 into
            // the second of 0.3 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    kv8::LogCapture cap;
    // First the parent sits in read, then (output closed) in waitpid.
    const int result =
        SysUtils::ExecAndWait({"sh", "-c", "sleep 0.2; echo done; exec >/dev/null 2>&1; sleep 0.3; exit 7"}, true);
    // The sender is stopped and joined before the old action returns; a late SIGUSR1 could
    // otherwise meet the default action and kill the test.
    done = true;
    pester.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(result, 7);
    EXPECT_EQ(cap.texts(LOG_INFO), std::vector<std::string>{"sh: done"});
}

// A daemon may run with its standard descriptors closed; the pipe then gets
// low descriptor numbers and must still become the child's output.
void runWithStandardDescriptorsClosed() {
    // Runs only in the death test's child process, since closing these descriptors would cripple
    // the test program itself.
    kv8::LogCapture cap;
    ::close(0);
    ::close(1);
    ::close(2);
    const int rc = SysUtils::ExecAndWait({"sh", "-c", "echo out; echo err >&2"}, true);
    // Standard error is gone by now, so the checks are folded into one flag and reported through
    // the exit code.
    const bool ok = rc == 0 && cap.texts(LOG_INFO) == std::vector<std::string>{"sh: out", "sh: err"};
    // Leaves at once, without running exit handlers or flushing streams whose descriptors were
    // closed.
    std::_Exit(ok ? 0 : 1);
}

TEST(SysUtilsExecAndWaitDeathTest, WorksWithStandardDescriptorsClosed) {
    // This style starts the test binary afresh for the child instead of only forking, so threads
    // of the parent cannot affect it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithStandardDescriptorsClosed(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
