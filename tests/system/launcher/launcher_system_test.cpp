// The real launcher supervising real programs, inside private namespaces.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "launcher_run.h"

using namespace std::chrono_literals;

namespace {

const std::string kLauncher = LAUNCHER_BIN;
const std::string kPong = PONG_BIN;

std::string which(const std::string& prog) {
  for (const char* dir : {"/usr/bin/", "/bin/"})
    if (access((dir + prog).c_str(), X_OK) == 0) return dir + prog;
  return prog;
}

class LauncherSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every process this test leaves behind dies with the namespace; the
    // clean-up below relies on being its first process.
    ASSERT_EQ(getpid(), 1) << "run inside tests/system/nsrun";
    char tmpl[] = "/tmp/launcher-system-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    // Whatever a failed test left running must not hold ports for the next.
    for (const auto& p : processes())
      if (p.pid != getpid()) kill(p.pid, SIGKILL);
    const auto end = Clock::now() + 10s;
    while (processes().size() > 1 && Clock::now() < end) {
      reapOrphans();
      std::this_thread::sleep_for(10ms);
    }
    reapOrphans();
    std::string cmd = "rm -rf " + dir;
    [[maybe_unused]] int rc = system(cmd.c_str());
  }
  // A link named `name` to `target`, so the launcher's log names each program.
  std::string link(const std::string& name, const std::string& target) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
    return path;
  }
  std::string config(const std::string& text) {
    const std::string path = dir + "/launcher.conf";
    std::ofstream(path) << text;
    return path;
  }
  void start(LauncherRun& run, const std::string& conf, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-d", "--config", conf, "--pidfile", dir + "/launcher.pid"};
    args.insert(args.end(), extra.begin(), extra.end());
    run.start(kLauncher, args, dir + "/out");
  }
  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  std::string dir;
};

}  // namespace

TEST_F(LauncherSystem, OptionsAndStartErrors) {
  struct Case {
    const char* title;
    std::vector<std::string> args;  // "CONF" stands for the configuration's path
    const char* conf;               // nullptr: no file
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"version", {"-v"}, nullptr, 0, "1.3.0\n", ""},
      {"help", {"-h"}, nullptr, 0, "Usage: ", ""},
      {"no configuration file", {"--config", "CONF"}, nullptr, 1, "", "Config file CONF not found"},
      {"no .path keys", {"--config", "CONF"}, "a.args=1\nb.group=2\n# c.path=/bin/true\n", 1, "",
       "No valid entries in config file found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string conf = dir + "/" + std::to_string(&c - cases) + ".conf";
    if (c.conf) std::ofstream(conf) << c.conf;
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "CONF" ? conf : a);
    LauncherRun run;
    run.start(kLauncher, args, dir + "/out");
    const int status = run.waitExit(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_NE(run.out().find(c.out), std::string::npos) << run.out();
    std::string err = c.err;
    if (auto i = err.find("CONF"); i != std::string::npos) err.replace(i, 4, conf);
    EXPECT_TRUE(err.empty() ? run.lines().empty() : run.count(err) == 1) << run.dump();
  }
}

// x in group 1 and y in group 0: y first, x 2 s later; SIGTERM stops group 1
// before group 0, removes the pid file and ends with 0.
TEST_F(LauncherSystem, StartGroupsAndShutdown) {
  link("x", which("sleep"));
  link("y", which("sleep"));
  const auto conf = config("a.path=" + dir + "/x\na.group=1\na.args=300\nb.path=" + dir + "/y\nb.args=300\n");
  LauncherRun run;
  start(run, conf);
  ASSERT_TRUE(run.waitFor("Startup completed", 1, 30s)) << run.dump();
  const auto lines = run.lines();
  auto endsWith = [](const std::string& s, const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
  };
  size_t g0 = 0, g1 = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (endsWith(lines[i].text, "]:   [Startgroup:0] y ")) g0 = i;
    if (endsWith(lines[i].text, "]:   [Startgroup:1] x ")) g1 = i;
  }
  EXPECT_TRUE(g0 && g1 && g0 < g1) << run.dump();
  EXPECT_EQ(run.count("Read 2 entries from config file:"), 1u);
  const auto sy = run.matching("Starting y"), sx = run.matching("Starting x");
  ASSERT_EQ(sy.size(), 1u);
  ASSERT_EQ(sx.size(), 1u);
  const double gap = seconds(sx[0].at - sy[0].at);
  EXPECT_GE(gap, 1.9);
  EXPECT_LT(gap, 10.0);
  EXPECT_EQ(descendants(run.pid, "x").size(), 1u);
  EXPECT_EQ(descendants(run.pid, "y").size(), 1u);
  {
    std::ifstream pidFile(dir + "/launcher.pid");
    std::string text;
    std::getline(pidFile, text, '\0');
    EXPECT_EQ(text, std::to_string(run.pid));
  }

  kill(run.pid, SIGTERM);
  const int status = run.waitExit(60s);
  ASSERT_TRUE(WIFEXITED(status)) << run.dump();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto t1 = run.matching("Process group 1 terminated"), t0 = run.matching("Process group 0 terminated");
  const auto kx = run.matching("Send SIGTERM to x"), ky = run.matching("Send SIGTERM to y");
  ASSERT_EQ(t1.size(), 1u);
  ASSERT_EQ(t0.size(), 1u);
  ASSERT_EQ(kx.size(), 1u);
  ASSERT_EQ(ky.size(), 1u);
  EXPECT_LE(kx[0].at, t1[0].at);
  EXPECT_LE(t1[0].at, ky[0].at);
  EXPECT_LE(ky[0].at, t0[0].at);
  EXPECT_EQ(run.count("korvex-launcher terminated"), 1u);
  EXPECT_EQ(run.count("Starting x"), 1u) << "no restart during the shutdown\n" << run.dump();
  EXPECT_EQ(run.count("Starting y"), 1u) << run.dump();
  EXPECT_NE(access((dir + "/launcher.pid").c_str(), F_OK), 0);
}

// A program that exits, and one killed by a signal, are back within about a second.
TEST_F(LauncherSystem, RestartAfterExitAndSignal) {
  link("k", which("sleep"));
  link("e", which("sh"));
  const auto conf = config("e.path=" + dir + "/e\ne.args=-c sleep\t0.2;exit\t3\nk.path=" + dir + "/k\nk.args=300\n");
  LauncherRun run;
  start(run, conf);
  ASSERT_TRUE(run.waitFor("Startup completed", 1, 30s));
  ASSERT_TRUE(run.waitFor("exited normally with code 3", 3, 30s)) << run.dump();
  const auto exits = run.matching("e (pid"), starts = run.matching("Starting e");
  ASSERT_GE(starts.size(), 3u);
  // Each exit is followed by the next start within the two passes it takes.
  for (size_t i = 0; i + 1 < exits.size() && i + 1 < starts.size(); ++i)
    EXPECT_LT(seconds(starts[i + 1].at - exits[i].at), 2.5) << run.dump();

  const auto k = descendants(run.pid, "k");
  ASSERT_EQ(k.size(), 1u);
  kill(k[0], SIGKILL);
  const std::string died = "k (pid " + std::to_string(k[0]) + ") killed by signal 9";
  ASSERT_TRUE(run.waitFor(died, 1, 30s)) << run.dump();
  ASSERT_TRUE(run.waitFor("Starting k", 2, 30s)) << run.dump();
  EXPECT_LT(seconds(run.matching("Starting k")[1].at - run.matching(died)[0].at), 2.5);
  // The line comes just before the program is started.
  std::vector<pid_t> again;
  const auto end = Clock::now() + 60s;
  while ((again = descendants(run.pid, "k")).empty() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], k[0]);
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.waitExit(60s), 0);
}

// Pinged programs: a silent one and one that answers with a single frame are
// stopped after two time-outs and started again; a healthy one is left alone.
TEST_F(LauncherSystem, PingSupervision) {
  link("pong_ok", kPong);
  link("pong_silent", kPong);
  link("pong_one", kPong);
  const auto conf = config("ok.path=" + dir + "/pong_ok\nok.args=tcp://127.0.0.1:7001 answer\n"
                           "ok.ping_endpoint=tcp://127.0.0.1:7001\n"
                           "silent.path=" + dir + "/pong_silent\nsilent.args=tcp://127.0.0.1:7002 silent\n"
                           "silent.ping_endpoint=tcp://127.0.0.1:7002\n"
                           "one.path=" + dir + "/pong_one\none.args=tcp://127.0.0.1:7003 oneframe\n"
                           "one.ping_endpoint=tcp://127.0.0.1:7003\n");
  LauncherRun run;
  start(run, conf, {"--ping-init", "1", "--ping-itv", "1", "--ping-tmo", "1"});
  ASSERT_TRUE(run.waitFor("Startup completed", 1, 30s));
  for (const std::string name : {"pong_silent", "pong_one"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(run.waitFor("Starting " + name, 2, 60s)) << run.dump();
    std::vector<LogLine> noAnswer;
    for (const auto& l : run.matching(name + " (pid"))
      if (l.text.find(") didn't respond to ping after 2 attempts") != std::string::npos) noAnswer.push_back(l);
    const auto term = run.matching("Send SIGTERM to " + name + " (pid");
    ASSERT_GE(noAnswer.size(), 1u) << run.dump();
    ASSERT_GE(term.size(), 1u) << run.dump();
    EXPECT_LE(noAnswer[0].at, term[0].at);
    size_t killed = 0;
    for (const auto& l : run.matching(name + " (pid")) killed += l.text.find(") killed by signal 15") != std::string::npos;
    EXPECT_GE(killed, 1u) << run.dump();
    const std::string cfg = name.substr(5);
    const auto timeouts = run.matching("Ping to " + cfg + " (tcp://");
    ASSERT_GE(timeouts.size(), 2u);
    // First ping after the 1 s start-up wait and 1 s interval, two 1 s time-outs.
    const double stopAfter = seconds(term[0].at - run.matching("Starting " + name)[0].at);
    EXPECT_GE(stopAfter, 2.9) << run.dump();
    EXPECT_LT(stopAfter, 15.0) << run.dump();
  }
  ASSERT_TRUE(run.waitFor("ping_received() from ok (tcp://127.0.0.1:7001), topic = Pong", 3, 30s)) << run.dump();
  EXPECT_EQ(run.count("Ping to ok"), 0u) << run.dump();
  EXPECT_EQ(run.count("Send SIGTERM to pong_ok"), 0u);
  EXPECT_EQ(run.count("Starting pong_ok"), 1u);
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.waitExit(60s), 0);
}

// At shutdown a program that ignores SIGTERM gets seven, a second apart,
// then SIGKILL, though a program of its group that ends at once wakes the
// launcher; a wrapper's child goes with the wrapper.
TEST_F(LauncherSystem, StubbornChildAndWrapper) {
  link("tsh", which("sh"));
  link("wsh", which("sh"));
  link("q", which("sleep"));
  const auto conf = config("t.path=" + dir + "/tsh\nt.group=1\nt.args=-c trap\t''\tTERM;while\t:;do\tsleep\t1;done\n"
                           "q.path=" + dir + "/q\nq.group=1\nq.args=300\n"
                           "w.path=" + dir + "/wsh\nw.args=-c sleep\t300&wait\n");
  LauncherRun run;
  start(run, conf);
  ASSERT_TRUE(run.waitFor("Startup completed", 1, 30s));
  std::vector<pid_t> grandchild;
  const auto end = Clock::now() + 60s;
  while ((grandchild = descendants(run.pid, "sleep")).size() < 2 && Clock::now() < end)
    std::this_thread::sleep_for(20ms);
  const auto wsh = descendants(run.pid, "wsh");
  ASSERT_EQ(wsh.size(), 1u);
  pid_t wrapped = -1;
  for (const auto& p : processes())
    if (p.ppid == wsh[0] && p.comm == "sleep") wrapped = p.pid;
  ASSERT_GT(wrapped, 0);
  const auto tsh = descendants(run.pid, "tsh");
  ASSERT_EQ(tsh.size(), 1u);
  const auto trapped = Clock::now() + 60s;
  while (!ignores(tsh[0], SIGTERM) && Clock::now() < trapped) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ignores(tsh[0], SIGTERM)) << "the trap is not set";

  kill(run.pid, SIGTERM);
  const int status = run.waitExit(90s);
  ASSERT_TRUE(WIFEXITED(status)) << run.dump();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto terms = run.matching("Send SIGTERM to tsh");
  ASSERT_EQ(terms.size(), 7u) << run.dump();
  for (size_t i = 1; i < terms.size(); ++i) EXPECT_GE(seconds(terms[i].at - terms[i - 1].at), 0.9) << run.dump();
  const auto kills = run.matching("Send SIGKILL to tsh");
  ASSERT_GE(kills.size(), 1u);
  EXPECT_GE(seconds(kills[0].at - terms.back().at), 0.9);
  EXPECT_EQ(run.count(") killed by signal 9"), 1u) << run.dump();
  EXPECT_EQ(run.count("Send SIGTERM to q"), 1u) << run.dump();
  EXPECT_NE(run.matching(") killed by signal 9")[0].text.find("tsh (pid"), std::string::npos);
  EXPECT_LT(terms.back().at, run.matching("Send SIGTERM to wsh")[0].at);
  const auto gone = Clock::now() + 60s;
  while (aliveNotZombie(wrapped) && Clock::now() < gone) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(aliveNotZombie(wrapped)) << "the wrapper's child outlived it";
}

// A wrapper's children outlive it: after it crashed they are stopped before
// it starts again (never two instances side by side); when it leaves on
// SIGTERM at shutdown, a child that ignores SIGTERM is signalled on to
// SIGKILL.
TEST_F(LauncherSystem, ChildrenOfAnEndedLeaderAreStopped) {
  link("wsh", which("sh"));
  link("ssh", which("sh"));
  link("orphan", which("sleep"));
  const auto conf = config("w.path=" + dir + "/wsh\nw.args=-c " + dir + "/orphan\t300&wait\n"
                           "s.path=" + dir + "/ssh\ns.args=-c sh\t-c\t\"trap\t''\tTERM;while\t:;do\tsleep\t1;done\"&wait\n");
  LauncherRun run;
  start(run, conf);
  ASSERT_TRUE(run.waitFor("Startup completed", 1, 30s));
  std::vector<pid_t> wrapper, child;
  auto end = Clock::now() + 60s;
  while (((wrapper = descendants(run.pid, "wsh")).size() != 1 || (child = descendants(run.pid, "orphan")).size() != 1) &&
         Clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(wrapper.size(), 1u);
  ASSERT_EQ(child.size(), 1u);
  kill(wrapper[0], SIGKILL);
  ASSERT_TRUE(run.waitFor("wsh (pid " + std::to_string(wrapper[0]) + ") killed by signal 9", 1, 30s)) << run.dump();
  ASSERT_TRUE(run.waitFor("Starting wsh", 2, 30s)) << run.dump();
  EXPECT_FALSE(aliveNotZombie(child[0])) << "the crashed wrapper's child still runs\n" << run.dump();
  // The new instance runs alone.
  std::vector<pid_t> children;
  end = Clock::now() + 60s;
  while ((children = descendants(run.pid, "orphan")).empty() && Clock::now() < end) std::this_thread::sleep_for(20ms);
  size_t living = 0;
  for (const auto& p : processes()) living += p.comm == "orphan" && p.state != 'Z';
  EXPECT_EQ(living, 1u) << run.dump();
  EXPECT_EQ(run.count("Send SIGTERM to the rest of the process group of wsh"), 1u) << run.dump();

  // The shell that ignores SIGTERM is ssh's child (its own forks are named
  // sh too until they run sleep).
  const auto ssh = descendants(run.pid, "ssh");
  ASSERT_EQ(ssh.size(), 1u) << run.dump();
  std::vector<pid_t> stubborn;
  const auto shells = [&] {
    stubborn.clear();
    for (const auto& p : processes())
      if (p.ppid == ssh[0] && p.comm == "sh" && p.state != 'Z') stubborn.push_back(p.pid);
    return stubborn.size() == 1;
  };
  end = Clock::now() + 60s;
  while (!shells() && Clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(stubborn.size(), 1u) << "the child of ssh";
  kill(run.pid, SIGTERM);
  const int status = run.waitExit(60s);
  ASSERT_TRUE(WIFEXITED(status)) << run.dump();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(aliveNotZombie(stubborn[0])) << "the child that ignores SIGTERM outlived the launcher\n" << run.dump();
  EXPECT_EQ(run.count("Send SIGKILL to the rest of the process group of ssh"), 1u) << run.dump();
}

// A program that cannot be executed is reported and tried again each pass.
TEST_F(LauncherSystem, ExecFailureRetried) {
  const auto conf = config("m.path=/nonexistent/prog\nm.args=-a  b\ns.path=sleep\ns.args=300\n");
  LauncherRun run;
  start(run, conf);
  ASSERT_TRUE(run.waitFor("Error executing /nonexistent/prog: No such file or directory (2)", 3, 30s)) << run.dump();
  // Each try says its command, then its error. Read between two tries: the
  // errors first, so that equal counts mean every command read had its error.
  size_t errors = 0, commands = 0;
  for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    errors = run.count("Error executing");
    commands = run.count("  Full cmd: /nonexistent/prog -a  b");
    if (commands == errors) break;
  }
  EXPECT_EQ(commands, errors) << run.dump();
  EXPECT_EQ(run.count("Starting sleep"), 1u);
  // Each failed start wakes the loop; tries still come about once a second.
  const auto tries = run.matching("Error executing");
  for (size_t i = 1; i < tries.size(); ++i) EXPECT_GE(seconds(tries[i].at - tries[i - 1].at), 0.9) << run.dump();
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.waitExit(60s), 0);
}
