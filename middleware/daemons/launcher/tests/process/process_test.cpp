// Starting, collecting and stopping real child processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_clock.h"
#include "launcher/process.h"

using namespace launcher;
using namespace std::chrono_literals;

namespace {

struct Lines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  Logger logger() const {
    auto l = lines;
    return Logger([l](int, const std::string& t) { l->push_back(t); });
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : *lines) n += l.find(text) != std::string::npos;
    return n;
  }
};

ProcessSpec spec(const std::string& path, const std::string& args) {
  ProcessSpec s;
  s.cfgName = "t";
  s.path = path;
  s.name = path.substr(path.rfind('/') + 1);
  s.args = args;
  return s;
}

// A scratch folder, gone with the test.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/launcher-process-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether the process ignores the signal (a shell's trap '' is set).
bool ignores(pid_t pid, int sig) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

bool waitIgnores(pid_t pid, int sig, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ignores(pid, sig)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Polls check_is_running until the child was collected.
bool waitStopped(Process& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (p.check_is_running()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until nothing is left of a stopped process's group.
bool waitGroupGone(Process& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (p.groupLeft()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// Kills whatever a test left behind.
struct GroupReaper {
  pid_t pgid = -1;
  ~GroupReaper() {
    if (pgid > 0) {
      kill(-pgid, SIGKILL);
      kill(pgid, SIGKILL);
      while (waitpid(-pgid, nullptr, WNOHANG) > 0) {
      }
    }
  }
};

// A wrapper shell that starts `command` in the background, in its own
// process group, and waits for it; `child` is the command's pid.
struct Wrapper {
  explicit Wrapper(const std::string& command)
      : pids(tmp.path + "/pids"),
        process(spec("sh", "-c " + command + "&echo\t$!>" + pids + ".tmp;mv\t" + pids + ".tmp\t" + pids + ";wait"),
                nullptr, log.logger(), clock.clock()) {}
  // Started, and the command's pid known.
  bool start() {
    if (!process.start()) return false;
    reaper.pgid = process.pid();
    if (!waitFile(pids, 60s)) return false;
    child = std::stoi(readFile(pids));
    return true;
  }
  TempDir tmp;
  std::string pids;
  Lines log;
  FakeClock clock;
  Process process;
  GroupReaper reaper;
  pid_t child = -1;
};

}  // namespace

TEST(LauncherProcess, ExitAndSignalAreCollectedAndLogged) {
  struct Case {
    const char* args;
    int signal;
    const char* line;
  } cases[] = {
      {"-c exit\t3", 0, "sh (pid %d) exited normally with code 3\n"},
      {"-c sleep\t30", SIGUSR1, "sh (pid %d) killed by signal 10\n"},
  };
  for (const auto& c : cases) {
    Lines log;
    // The launcher splits arguments at spaces: the scripts use tabs.
    Process p(spec("/bin/sh", c.args), nullptr, log.logger());
    ASSERT_TRUE(p.start());
    GroupReaper r{p.pid()};
    EXPECT_EQ(p.state(), PROCSTATE_RUNNING);
    if (c.signal) {
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(p.check_is_running());
      kill(p.pid(), c.signal);
    }
    ASSERT_TRUE(waitStopped(p, 10s));
    EXPECT_EQ(p.state(), PROCSTATE_STOPPED);
    char want[128];
    snprintf(want, sizeof want, c.line, static_cast<int>(p.pid()));
    EXPECT_EQ(log.count(want), 1u) << c.args;
    // The shell's sleep outlives it when the shell alone is killed: it goes
    // first (see GroupIsStoppedAfterItsLeaderEnded).
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (p.groupLeft() && std::chrono::steady_clock::now() < end) {
      p.stop();
      std::this_thread::sleep_for(20ms);
    }
    // Started again from stopped.
    EXPECT_TRUE(p.start());
    r.pgid = p.pid();
    kill(p.pid(), SIGKILL);
    ASSERT_TRUE(waitStopped(p, 10s));
  }
}

TEST(LauncherProcess, ExecFailureIsLoggedAndStartCanBeRetried) {
  Lines log;
  Process p(spec("/nonexistent/prog", "-a  b"), nullptr, log.logger());
  EXPECT_FALSE(p.start());
  EXPECT_EQ(p.state(), PROCSTATE_STOPPED);
  EXPECT_EQ(log.count("Error executing /nonexistent/prog: No such file or directory (2)\n"
                      "  Full cmd: /nonexistent/prog -a  b\n"),
            1u);
  EXPECT_FALSE(p.start());
  EXPECT_EQ(log.count("Error executing"), 2u);
  EXPECT_EQ(log.count("Starting prog"), 2u);
}

// The child runs in its own process group, with /dev/null on 0-2, no blocked
// signals and default dispositions, whatever the launcher has set for itself.
TEST(LauncherProcess, ChildEnvironment) {
  const TempDir tmp;
  const std::string& dir = tmp.path;
  const std::string out = dir + "/env";
  // No spaces in the script: the launcher splits arguments at every space.
  // The masks are read by the shell's own builtins before it starts any
  // command: a shell that waits for a child blocks signals for moments of
  // its own, which a busy machine lets a reader see.
  const std::string probe =
      "while\tread\tl;do\tcase\t$l\tin\tSigBlk*|SigIgn*)echo\t\"$l\";;esac;done</proc/$$/status>" + out +
      ".tmp;"
      "fds=$(readlink\t/proc/$$/fd/0\t/proc/$$/fd/1\t/proc/$$/fd/2);echo\t\"$fds\">>" + out + ".tmp;"
      "awk\t'{print$5}'\t/proc/$$/stat>>" + out + ".tmp;"
      "mv\t" + out + ".tmp\t" + out;

  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {}, oldAct{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &oldAct);

  Lines log;
  Process p(spec("sh", "-c " + probe), nullptr, log.logger());
  const bool started = p.start();

  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGUSR2, &oldAct, nullptr);
  ASSERT_TRUE(started);
  GroupReaper r{p.pid()};
  ASSERT_TRUE(waitFile(out, 10s));
  std::istringstream got(readFile(out));
  std::string blk, ign, rest;
  std::getline(got, blk);
  std::getline(got, ign);
  std::getline(got, rest, '\0');
  EXPECT_EQ(blk, "SigBlk:\t0000000000000000");
  // glibc keeps its two internal signals ignored in spawned programs; the
  // ordinary ones must all be at their defaults.
  ASSERT_EQ(ign.rfind("SigIgn:\t", 0), 0u) << ign;
  EXPECT_EQ(std::stoull(ign.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << ign;
  EXPECT_EQ(rest, "/dev/null\n/dev/null\n/dev/null\n" + std::to_string(p.pid()) + "\n");
  ASSERT_TRUE(waitStopped(p, 10s));
}

// A program that ignores SIGTERM gets one SIGTERM a second, whatever the
// number of calls, then SIGKILL after the seventh.
TEST(LauncherProcess, EscalationFollowsTheClock) {
  Lines log;
  FakeClock clock;
  Process p(spec("sh", "-c trap\t''\tTERM;while\t:;do\tsleep\t1;done"), nullptr,
            log.logger(), clock.clock());
  ASSERT_TRUE(p.start());
  GroupReaper r{p.pid()};
  ASSERT_TRUE(waitIgnores(p.pid(), SIGTERM, 60s)) << "the shell did not set its trap";
  for (int second = 0; second < 7; ++second) {
    // Three calls within one second, as when other children end meanwhile.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(p.stop());
      clock.advance(300ms);
    }
    clock.advance(100ms);
    EXPECT_EQ(log.count("Send SIGTERM to sh"), static_cast<size_t>(second + 1));
  }
  EXPECT_EQ(p.state(), PROCSTATE_TERMINATING);
  EXPECT_TRUE(p.check_is_running());
  EXPECT_EQ(log.count("Send SIGKILL"), 0u);
  EXPECT_TRUE(p.stop());
  EXPECT_EQ(log.count("Send SIGKILL to sh (pid " + std::to_string(p.pid()) + ")"), 1u);
  EXPECT_EQ(log.count("Send SIGTERM"), 7u);
  ASSERT_TRUE(waitStopped(p, 10s));
  EXPECT_EQ(log.count("killed by signal 9"), 1u);
  // The shell's sleep, killed with it, may be collected after it on a busy
  // machine: until then it is the rest of the group, stopped on its own.
  ASSERT_TRUE(waitGroupGone(p, 10s));
  EXPECT_FALSE(p.stop());
}

// Stopping reaches a wrapper's children, and a child that left the group.
TEST(LauncherProcess, StopSignalsTheGroup) {
  // The wrapper starts a grandchild in its group, then waits.
  Wrapper w("sleep\t300");
  ASSERT_TRUE(w.start());
  Process& p = w.process;
  const pid_t grandchild = w.child;
  ASSERT_TRUE(alive(grandchild));
  EXPECT_EQ(getpgid(grandchild), p.pid());
  EXPECT_TRUE(p.stop());
  ASSERT_TRUE(waitStopped(p, 10s));
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The grandchild is not ours: it is gone once its parent was collected and
  // it no longer shows as a process (its zombie goes to init).
  while (alive(grandchild) && std::chrono::steady_clock::now() < end) {
    std::ifstream st("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s;
    std::getline(st, s);
    if (s.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream st("/proc/" + std::to_string(grandchild) + "/stat");
  std::string s;
  std::getline(st, s);
  EXPECT_TRUE(s.empty() || s.find(") Z ") != std::string::npos) << s;
}

TEST(LauncherProcess, LeaderThatLeftItsGroupIsStillSignalled) {
  Lines log;
  FakeClock clock;
  // The program moves into the test's own group, leaving its group empty.
  Process p(spec("python3", "-c import\tos,sys,time;os.setpgid(0,int(sys.argv[1]));time.sleep(300) " +
                                std::to_string(getpgrp())),
            nullptr, log.logger(), clock.clock());
  ASSERT_TRUE(p.start());
  GroupReaper r{p.pid()};
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (getpgid(p.pid()) != getpgrp() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(getpgid(p.pid()), getpgrp());
  EXPECT_TRUE(p.stop());
  EXPECT_EQ(p.state(), PROCSTATE_TERMINATING);
  ASSERT_TRUE(waitStopped(p, 10s));
  EXPECT_EQ(log.count("killed by signal 15"), 1u);
}

namespace {

// Whether the process runs (a zombie no longer does).
bool running(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(st, s)) return false;
  return s.find(") Z ") == std::string::npos && s.find(") X ") == std::string::npos;
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

// A wrapper's children outlive it when it crashes, or when it leaves on
// SIGTERM while they do not: the group is signalled until it is empty, with
// the usual escalation, and the program is not started beside them.
TEST(LauncherProcess, GroupIsStoppedAfterItsLeaderEnded) {
  struct Case {
    const char* what;
    const char* child;  // started in the background by the wrapper
    bool crash;         // the wrapper is killed; else it is stopped with SIGTERM
    size_t terms;       // SIGTERMs to the rest of the group
    bool killed;        // then SIGKILL
  } cases[] = {
      {"crashed wrapper", "sleep\t300", true, 1, false},
      {"wrapper left on SIGTERM, child ignores it", "sh\t-c\t\"trap\t''\tTERM;while\t:;do\tsleep\t1;done\"", false, 6,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Wrapper w(c.child);
    ASSERT_TRUE(w.start());
    Process& p = w.process;
    const Lines& log = w.log;
    FakeClock& clock = w.clock;
    const pid_t child = w.child;
    if (!c.crash) {
      ASSERT_TRUE(waitIgnores(child, SIGTERM, 60s)) << "the child did not set its trap";
    }
    if (c.crash) {
      kill(p.pid(), SIGKILL);
    } else {
      EXPECT_TRUE(p.stop());
      clock.advance(1s);
    }
    ASSERT_TRUE(waitStopped(p, 10s));
    EXPECT_EQ(p.state(), PROCSTATE_STOPPED);
    ASSERT_TRUE(running(child));
    EXPECT_EQ(log.count("sh (pid " + std::to_string(p.pid()) + ") left processes in its group"), 1u);
    EXPECT_TRUE(p.groupLeft());
    EXPECT_FALSE(p.start()) << "started beside the old instance's children";
    const std::string rest = "the rest of the process group of sh (pid " + std::to_string(p.pid()) + ")";
    for (int second = 0; second < 10 && p.groupLeft(); ++second) {
      const size_t kills = log.count("Send SIGKILL to " + rest);
      EXPECT_TRUE(p.stop());
      // The clock moves on once the signal has had its effect, however
      // late a busy machine delivers it: an ignored SIGTERM is dropped as
      // it is sent, any other signal ends the group.
      if (log.count("Send SIGKILL to " + rest) > kills || !ignores(child, SIGTERM)) {
        ASSERT_TRUE(waitGroupGone(p, 10s)) << "the group outlived its signal";
      }
      clock.advance(1s);
    }
    EXPECT_TRUE(waitGone(child, 10s)) << "the wrapper's child still runs";
    EXPECT_FALSE(p.groupLeft());
    EXPECT_EQ(log.count("Send SIGTERM to " + rest), c.terms);
    EXPECT_EQ(log.count("Send SIGKILL to " + rest), c.killed ? 1u : 0u);
    EXPECT_EQ(log.count("The process group of sh (pid " + std::to_string(p.pid()) + ") has ended"), 1u);
    EXPECT_FALSE(p.stop());
    // Then it starts again.
    ASSERT_TRUE(p.start());
    w.reaper.pgid = p.pid();
    kill(-p.pid(), SIGKILL);
    ASSERT_TRUE(waitStopped(p, 10s));
  }
}
