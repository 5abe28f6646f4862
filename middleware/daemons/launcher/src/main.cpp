// korvex launcher: starts the configured programs in groups and keeps them running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "launcher/config.h"
#include "launcher/options.h"
#include "launcher/supervisor.h"

using namespace launcher;

namespace {

// Set in the handler and read by the main loop, so it has a type that a signal cannot catch half
// written.
volatile sig_atomic_t do_exit = 0;
int select_pipe[2] = {-1, -1};

// SIGCHLD only wakes the main loop; the other signals also ask it to exit. The result of write is
// ignored because a full pipe already holds a wake-up. errno is put back since the interrupted
// code may be about to read it.
void signal_handler(int sig) {
  const int saved = errno;
  if (sig != SIGCHLD) do_exit = 1;
  const char b = 0;
  [[maybe_unused]] ssize_t n = write(select_pipe[1], &b, 1);
  errno = saved;
}

// Sleeps the whole time even when signals arrive.
void nsleep(std::chrono::milliseconds d) {
  timespec left{static_cast<time_t>(d.count() / 1000), static_cast<long>((d.count() % 1000) * 1000000)};
  // An interrupted nanosleep stores the remaining time in left, so the loop resumes the sleep
  // instead of starting it over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Waits up to LIMIT for the self-pipe (a signal, a child's end), then empties it.
void waitPipe(std::chrono::milliseconds limit) {
  // A fixed deadline keeps repeated interruptions from stretching the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{select_pipe[0], POLLIN, 0};
    // The cast above rounds down, so 1 ms is added to avoid waking early: 999.6 ms left counts as
    // 999 and is polled as 1000.
    const int rc = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc > 0) {
      char buf[64];
      // Ends when the non-blocking read finds the pipe empty; on a blocking pipe it would hang
      // here.
      while (read(select_pipe[0], buf, sizeof buf) > 0) {
      }
    }
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CmdArgs args;
  if (parseOptions(std::vector<std::string>(argv, argv + argc), args, std::cout, std::cerr) == OptionResult::Exit)
    return 0;
  std::cout.flush();

  openlog("korvex-launcher", LOG_PID | LOG_PERROR, LOG_DAEMON);
  setlogmask(LOG_UPTO(args.debug ? LOG_DEBUG : LOG_INFO));
  // The text goes through "%s" so that percent signs in it are not taken as a format again.
  Logger log([](int prio, const std::string& text) { syslog(prio, "%s", text.c_str()); });
  log(LOG_INFO, "Started, %s\n", kVersion);

  // Close-on-exec: the programs must not hold the launcher's pipe.
  if (pipe2(select_pipe, O_CLOEXEC) != 0) {
    perror("pipe");
    return 1;
  }
  // Both ends non-blocking: a full pipe must never block the signal handler.
  if (fcntl(select_pipe[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(select_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
    perror("fcntl");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = signal_handler;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Installed after the pipe exists, because the handler writes to it, and before any program is
  // started, so that no child's end goes unnoticed.
  for (int sig : {SIGTERM, SIGINT, SIGCHLD}) sigaction(sig, &sa, nullptr);

  log(LOG_DEBUG, "Reading config %s...\n", args.ConfigFile.c_str());
  std::ifstream in(args.ConfigFile);
  if (!in) {
    log(LOG_ERR, "Config file %s not found\n", args.ConfigFile.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const PingTimes times{args.PingStartupWaitSecs * 1000, args.PingIntervalSecs * 1000, args.PingTimeoutSecs * 1000};
  ProcessGroups groups = makeGroups(planProcesses(parseConfig(text.str()), log), times, log);
  if (groups.empty()) {
    log(LOG_ERR, "No valid entries in config file found\n");
    return 1;
  }
  Supervisor supervisor(std::move(groups), log, nsleep, waitPipe);
  supervisor.logGroups();

  if (FILE* f = std::fopen(args.PidFile.c_str(), "w")) {
    std::fprintf(f, "%d", static_cast<int>(getpid()));
    std::fclose(f);
  } else {
    log(LOG_ERR, "Cannot write pid file %s\n", args.PidFile.c_str());
  }

  supervisor.startup();
  log(LOG_INFO, "Startup completed\n");

  for (;;) {
    // A signal that lands after this check and just before waitPipe leaves its byte in the pipe,
    // so the wait returns at once and the flag is seen.
    if (do_exit) {
      supervisor.shutdown();
      log(LOG_INFO, "korvex-launcher terminated\n");
      unlink(args.PidFile.c_str());
      return 0;
    }
    if (supervisor.pass()) {
      // Old wake-ups are emptied so they don't cut a later wait short. No exit request is lost
      // with them, as do_exit stays set.
      char buf[64];
      while (read(select_pipe[0], buf, sizeof buf) > 0) {
      }
    } else {
      waitPipe(std::chrono::seconds(1));
    }
  }
}
