// Start groups, passes and shutdown over real children, on a clock and a
// sleep the test controls.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fake_clock.h"
#include "launcher/supervisor.h"

using namespace launcher;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  FakeClock clock;
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::vector<std::chrono::milliseconds> sleeps;
  Logger log() const {
    auto l = lines;
    return Logger([l](int, const std::string& t) { l->push_back(t); });
  }
  // Sleeps for real until one of the watched children that run now has
  // ended (a signal took effect, however busy the machine), or a moment
  // when none runs; then moves the clock by the full time.
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      std::vector<pid_t> running;
      for (pid_t pid : watched)
        if (!ended(pid)) running.push_back(pid);
      if (running.empty()) std::this_thread::sleep_for(50ms);
      const auto end = std::chrono::steady_clock::now() + 60s;
      while (!running.empty() && std::none_of(running.begin(), running.end(), ended) &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
      clock.advance(d);
    };
  }
  // Ended (left for collection) or collected already.
  static bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : *lines) n += l.find(text) != std::string::npos;
    return n;
  }
  size_t index(const std::string& text) const {
    for (size_t i = 0; i < lines->size(); ++i)
      if ((*lines)[i].find(text) != std::string::npos) return i;
    return SIZE_MAX;
  }
  // Returns as soon as one of the watched children has ended (left for
  // collection), moving the clock by a moment; otherwise after the whole time.
  Waiter waiter() {
    return [this](std::chrono::milliseconds d) {
      waits.push_back(d);
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < end) {
        for (pid_t pid : watched) {
          siginfo_t info{};
          if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            clock.advance(10ms);
            return;
          }
        }
        std::this_thread::sleep_for(5ms);
      }
      clock.advance(d);
    };
  }
  std::vector<pid_t> watched;
  Supervisor make(const std::string& conf, bool withWaiter = false) {
    return Supervisor(makeGroups(planProcesses(parseConfig(conf), log()), PingTimes{}, log(), clock.clock()), log(),
                      sleeper(), withWaiter ? waiter() : Waiter{}, clock.clock());
  }
  std::vector<std::chrono::milliseconds> waits;
};

void killAll(const Supervisor& s) {
  for (const auto& [g, procs] : s.groups())
    for (const auto& p : procs)
      if (p->state() != PROCSTATE_STOPPED) {
        kill(-p->pid(), SIGKILL);
        waitpid(p->pid(), nullptr, 0);
      }
}

}  // namespace

// A program that cannot be run is tried once a second, however often passes
// come (each failed start ends a child and wakes the loop).
TEST(LauncherSupervisor, FailingStartIsTriedOnceASecond) {
  Fixture f;
  Supervisor s = f.make("m.path=/nonexistent/prog\n");
  s.startup();
  EXPECT_EQ(f.count("Error executing"), 1u);
  for (int i = 0; i < 5; ++i) {
    s.pass();
    f.clock.advance(100ms);
  }
  EXPECT_EQ(f.count("Error executing"), 1u);
  f.clock.advance(500ms);
  s.pass();
  EXPECT_EQ(f.count("Error executing"), 2u);
  s.pass();
  EXPECT_EQ(f.count("Error executing"), 2u);
}

// The pass that finds a program ended says so; the next one starts it again.
TEST(LauncherSupervisor, EndedProgramIsStartedInTheFollowingPass) {
  Fixture f;
  Supervisor s = f.make("e.path=sh\ne.args=-c exit\n");
  s.startup();
  f.clock.advance(1500ms);
  auto& p = *s.groups().at(0)[0];
  const auto end = std::chrono::steady_clock::now() + 10s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < end) {
    ended = s.pass();
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(p.state(), PROCSTATE_STOPPED);
  EXPECT_EQ(f.count("exited normally with code 0"), 1u);
  EXPECT_FALSE(s.pass());
  EXPECT_EQ(p.state(), PROCSTATE_RUNNING);
  EXPECT_EQ(f.count("Starting sh"), 2u);
  killAll(s);
}

TEST(LauncherSupervisor, GroupsUpInOrderDownInReverse) {
  Fixture f;
  Supervisor s = f.make("c.path=sleep\nc.args=300\nc.group=2\na.path=sleep\na.args=300\nb.path=true\nb.group=-1\n");
  s.logGroups();
  EXPECT_EQ(f.count("Read 3 entries from config file:\n"), 1u);
  EXPECT_LT(f.index("  [Startgroup:-1] true \n"), f.index("  [Startgroup:0] sleep \n"));
  EXPECT_LT(f.index("  [Startgroup:0] sleep \n"), f.index("  [Startgroup:2] sleep \n"));
  s.startup();
  EXPECT_EQ(f.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
  EXPECT_LT(f.index("Starting process group -1"), f.index("Starting true"));
  EXPECT_LT(f.index("Starting true"), f.index("Starting process group 0"));
  EXPECT_LT(f.index("Starting process group 0"), f.index("Starting process group 2"));
  f.sleeps.clear();
  // Only the sleeps: `true` ends by itself, when the machine gets to it, and
  // its end is no sign that a stop signal took effect.
  for (const auto& [g, procs] : s.groups())
    for (const auto& p : procs)
      if (g >= 0 && p->state() == PROCSTATE_RUNNING) f.watched.push_back(p->pid());
  ASSERT_EQ(f.watched.size(), 2u);
  s.shutdown();
  EXPECT_LT(f.index("Process group 2 terminated"), f.index("Process group 0 terminated"));
  EXPECT_LT(f.index("Process group 0 terminated"), f.index("Process group -1 terminated"));
  EXPECT_EQ(f.count("Send SIGTERM to sleep"), 2u);
  EXPECT_EQ(f.count("Starting"), 6u) << "nothing restarted during the shutdown";
  for (const auto& [g, procs] : s.groups())
    for (const auto& p : procs) EXPECT_EQ(p->state(), PROCSTATE_STOPPED) << g;
  for (auto d : f.sleeps) EXPECT_EQ(d, 1000ms);
}

// A group whose programs end at once lets the next lower group be stopped
// right away rather than after the whole pause.
TEST(LauncherSupervisor, ShutdownGoesOnAsSoonAsAGroupHasEnded) {
  Fixture f;
  Supervisor s = f.make("a.path=sleep\na.args=300\nb.path=sleep\nb.args=300\nb.group=1\n", true);
  s.startup();
  for (const auto& [g, procs] : s.groups())
    for (const auto& p : procs) f.watched.push_back(p->pid());
  f.sleeps.clear();
  const auto start = *f.clock.now;
  s.shutdown();
  EXPECT_TRUE(f.sleeps.empty());
  ASSERT_FALSE(f.waits.empty());
  EXPECT_EQ(f.waits[0], 1000ms);
  EXPECT_LT(*f.clock.now - start, 1000ms) << "a pause was waited out";
  EXPECT_EQ(f.count("Send SIGTERM to sleep"), 2u);
  EXPECT_LT(f.index("Process group 1 terminated"), f.index("Process group 0 terminated"));
  for (const auto& [g, procs] : s.groups())
    for (const auto& p : procs) EXPECT_EQ(p->state(), PROCSTATE_STOPPED) << g;
}
