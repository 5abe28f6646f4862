// Launcher figures: 30 ping responders brought up by the launcher and by a
// shell, restart after SIGKILL, group spacing and the launcher's CPU use.
// Prints figures only; runs itself inside tests/system/nsrun.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <zmq.hpp>

#include "launcher_run.h"

using namespace std::chrono_literals;

namespace {

// Times how soon a set of ZeroMQ responders answers when started by a shell and by the launcher,
// then measures supervision cost, restart delay and group spacing. main() re-executes the program
// through nsrun, and Inside() runs the parts one after another. The responders use fixed ports
// from kBasePort up, so each part ends by killing what it started before the next one binds the
// same ports. firstAnswers() supplies the time points for the start and restart figures, which
// percentile() condenses.
constexpr int kCount = 30;
constexpr int kBasePort = 7100;

std::string endpoint(int i) { return "tcp://127.0.0.1:" + std::to_string(kBasePort + i); }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Pings every endpoint from `from` on until each has answered once; the time
// each first answered, or nothing after `limit`.
std::vector<Clock::time_point> firstAnswers(zmq::context_t& ctx, const std::vector<int>& which,
                                            std::chrono::milliseconds limit) {
  // One REQ socket per endpoint; the three vectors share its index k. The result is all or
  // nothing: one endpoint still silent at the limit makes it empty.
  std::vector<std::unique_ptr<zmq::socket_t>> socks;
  std::vector<Clock::time_point> sent(which.size()), answered(which.size());
  std::vector<bool> done(which.size(), false);
  auto open = [&](size_t k) {
    auto s = std::make_unique<zmq::socket_t>(ctx, zmq::socket_type::req);
    // Without linger 0, a request that was never delivered could hold up the closing of the
    // context.
    s->set(zmq::sockopt::linger, 0);
    // A short retry interval keeps the wait between connection attempts from dominating the
    // measured time, since most attempts start before the responder listens.
    s->set(zmq::sockopt::reconnect_ivl, 5);
    s->connect(endpoint(which[k]));
    s->send(zmq::buffer("Ping", 4), zmq::send_flags::sndmore);
    s->send(zmq::message_t(), zmq::send_flags::none);
    sent[k] = Clock::now();
    return s;
  };
  for (size_t k = 0; k < which.size(); ++k) socks.push_back(open(k));
  const auto end = Clock::now() + limit;
  size_t left = which.size();
  while (left > 0 && Clock::now() < end) {
    std::vector<zmq::pollitem_t> items;
    // Rebuilt on each pass because a socket may have been replaced. Finished sockets stay in the
    // list so that items[k] still belongs to socks[k].
    for (auto& s : socks) items.push_back({static_cast<void*>(*s), 0, ZMQ_POLLIN, 0});
    zmq::poll(items.data(), items.size(), std::chrono::milliseconds(2));
    // Read once per pass, so answers found by the same poll share one time.
    const auto now = Clock::now();
    for (size_t k = 0; k < which.size(); ++k) {
      if (done[k]) continue;
      if (items[k].revents & ZMQ_POLLIN) {
        zmq::message_t m;
        // Takes all frames of the reply, not just the first.
        bool more = true;
        while (more && socks[k]->recv(m, zmq::recv_flags::dontwait)) more = m.more();
        done[k] = true;
        answered[k] = now;
        --left;
      } else if (now - sent[k] > 200ms) {
        // A REQ socket cannot send again before it has a reply, so the retry needs a new socket;
        // open() also restarts its 200 ms.
        socks[k] = open(k);  // a request lost with a peer that went away
      }
    }
  }
  if (left > 0) return {};
  return answered;
}

std::vector<int> all() {
  std::vector<int> v;
  for (int i = 0; i < kCount; ++i) v.push_back(i);
  return v;
}

// The slowest responder decides the figure; -1 means that not all answered within 30 s.
double allUpMs(zmq::context_t& ctx, Clock::time_point t0) {
  const auto answers = firstAnswers(ctx, all(), 30s);
  if (answers.empty()) return -1;
  return ms(*std::max_element(answers.begin(), answers.end()) - t0);
}

// The wait ends once at most one process is listed, which fits the callers here, as they all pass
// -1 to keep none besides the bench. Killed children remain as zombies until reaped, hence the
// reaping inside the loop, which gives up after 10 s.
void killAllBut(pid_t keep) {
  for (const auto& p : processes())
    if (p.pid != getpid() && p.pid != keep) kill(p.pid, SIGKILL);
  const auto end = Clock::now() + 10s;
  while (processes().size() > 1 && Clock::now() < end) {
    reapOrphans();
    std::this_thread::sleep_for(5ms);
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

long cpuTicks(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(st, s);
  // The program name in field 2 may itself hold spaces or parentheses, so parsing starts after the
  // last ')'. The first word read is then field 3, and fields 14 and 15 are user and system time
  // in clock ticks.
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

int Inside() {
  char tmpl[] = "/tmp/launcher-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  zmq::context_t ctx(1);

  std::string conf30;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "pong_%02d", i);
    const std::string link = dir + "/" + name;
    // Every responder runs the same binary, but through a link of its own, so the restart part can
    // find one of them by name.
    if (symlink(PONG_BIN, link.c_str()) != 0) return 1;
    conf30 += std::string(name) + ".path=" + link + "\n" + name + ".args=" + endpoint(i) + "\n" + name +
              ".ping_endpoint=" + endpoint(i) + "\n";
  }
  std::ofstream(dir + "/thirty.conf") << conf30;

  // 1. Start to all answering: a shell, then the launcher.
  std::vector<double> shell, launcher;
  for (int round = 0; round < 5; ++round) {
    std::string script;
    // Each responder goes to the background, and the final wait keeps the shell alive as their
    // parent.
    for (int i = 0; i < kCount; ++i) script += std::string(PONG_BIN) + " " + endpoint(i) + " & ";
    script += "wait";
    // Taken before fork, so the shell's own start counts towards its figure.
    const auto t0 = Clock::now();
    const pid_t sh = fork();
    if (sh == 0) {
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    shell.push_back(allUpMs(ctx, t0));
    // Frees the ports, which the launcher's responders are about to bind.
    killAllBut(-1);

    LauncherRun run;
    run.start(LAUNCHER_BIN, {"--config", dir + "/thirty.conf", "--pidfile", dir + "/pid"}, dir + "/out");
    launcher.push_back(allUpMs(ctx, run.started));
    kill(run.pid, SIGTERM);
    run.waitExit(60s);
    killAllBut(-1);
  }
  const double s50 = median(shell), l50 = median(launcher);
  std::printf("30 responders, start to all answering (median of 5): shell %.1f ms, launcher %.1f ms, ratio %.2f (goal <= 1.2)\n",
              s50, l50, s50 > 0 ? l50 / s50 : -1);

  // 2. Restart after SIGKILL, and 4. the launcher's CPU use while supervising.
  {
    LauncherRun run;
    run.start(LAUNCHER_BIN,
              {"--config", dir + "/thirty.conf", "--pidfile", dir + "/pid", "--ping-init", "1", "--ping-itv", "3",
               "--ping-tmo", "3"},
              dir + "/out");
    if (allUpMs(ctx, run.started) < 0) {
      std::printf("responders did not come up\n");
      return 1;
    }
    // Lets the start-up work settle so that it does not count as supervision.
    std::this_thread::sleep_for(2s);
    const long hz = sysconf(_SC_CLK_TCK);
    const long t0 = cpuTicks(run.pid);
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(30s);
    // Ticks over hz give CPU seconds, divided by the wall time really elapsed. At 100 ticks per
    // second, 15 ticks in 30 s are 0.15 s, or 0.5 %.
    const double cpu = 100.0 * (cpuTicks(run.pid) - t0) / hz / std::chrono::duration<double>(Clock::now() - w0).count();
    std::printf("launcher CPU supervising 30 pinged programs (ping every 3 s), 30 s: %.3f %% (goal < 0.5 %%)\n", cpu);

    std::vector<double> restart;
    for (int round = 0; round < 40; ++round) {
      // Rounds 30 to 39 come back to programs 0 to 9 for a second kill.
      const int i = round % kCount;
      char name[16];
      std::snprintf(name, sizeof name, "pong_%02d", i);
      const auto pids = descendants(run.pid, name);
      // Skips the round unless exactly one process matches, so the printed number of kills can be
      // below 40.
      if (pids.size() != 1) continue;
      // Taken before the kill, so the figure covers noticing the death as well as starting the
      // replacement.
      const auto t = Clock::now();
      kill(pids[0], SIGKILL);
      // Wait until the old one is gone before pinging, so its answer cannot count.
      while (aliveNotZombie(pids[0]) && Clock::now() - t < 5s) std::this_thread::sleep_for(1ms);
      const auto answers = firstAnswers(ctx, {i}, 10s);
      if (!answers.empty()) restart.push_back(ms(answers[0] - t));
      // Pauses run from 0 to 822 ms, so the kills do not fall at one fixed point of the launcher's
      // cycle.
      std::this_thread::sleep_for(std::chrono::milliseconds(137 * (round % 7)));
    }
    std::printf("restart after SIGKILL (%zu kills): p50 %.0f ms, p99 %.0f ms, max %.0f ms (goal p99 <= 1200 ms)\n",
                restart.size(), percentile(restart, 0.5), percentile(restart, 0.99), percentile(restart, 1.0));
    kill(run.pid, SIGTERM);
    run.waitExit(60s);
    killAllBut(-1);
  }

  // 3. Group spacing: three groups of one program each.
  {
    std::string conf;
    for (int g = 0; g < 3; ++g)
      conf += "g" + std::to_string(g) + ".path=sleep\ng" + std::to_string(g) + ".args=300\ng" + std::to_string(g) +
              ".group=" + std::to_string(g) + "\n";
    std::ofstream(dir + "/groups.conf") << conf;
    LauncherRun run;
    run.start(LAUNCHER_BIN, {"-d", "--config", dir + "/groups.conf", "--pidfile", dir + "/pid"}, dir + "/out");
    run.waitFor("Startup completed", 1, 30s);
    const auto g = run.matching("Starting process group");
    // Two gaps need exactly three matching lines; with any other number no spacing is printed.
    if (g.size() == 3)
      std::printf("group spacing: %.1f ms, %.1f ms (goal 2000 ms)\n", ms(g[1].at - g[0].at), ms(g[2].at - g[1].at));
    kill(run.pid, SIGTERM);
    run.waitExit(60s);
    killAllBut(-1);
  }
  std::string cmd = "rm -rf " + dir;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  // The variable marks the second pass, which goes straight to the measurements instead of
  // starting nsrun again. It must be set before execl, which hands on the current environment.
  if (!std::getenv("LAUNCHER_BENCH_INSIDE")) {
    setenv("LAUNCHER_BENCH_INSIDE", "1", 1);
    execl(KV8_NSRUN_BIN, KV8_NSRUN_BIN, argv[0], static_cast<char*>(nullptr));
    // Reached only if execl failed, since on success it does not return.
    std::perror("nsrun");
    return 1;
  }
  return Inside();
}
