#include "launcher/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace launcher {

namespace {

// Whether a process of group `pgid` other than `except` still runs. Zombies
// do not count: they are gone as soon as their parent collects them, and
// signals do nothing to them.
bool groupHasLiveMember(pid_t pgid, pid_t except) {
  if (kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  DIR* dir = opendir("/proc");
  if (!dir) return kill(-pgid, 0) == 0;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == except) continue;
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f) continue;
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold anything, even ")".
    const char* rest = std::strrchr(text, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!rest || std::sscanf(rest + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

Process::Process(const ProcessSpec& spec, std::shared_ptr<Pinger> pinger, Logger log, Clock clock)
    : name_(spec.name),
      exec_path_(spec.path),
      exec_args_(spec.args),
      pinger_(std::move(pinger)),
      log_(std::move(log)),
      clock_(std::move(clock)) {
  // Built once here: nothing is allocated between fork and exec.
  argv_.push_back(exec_path_);
  for (auto& a : splitArgs(exec_args_)) argv_.push_back(std::move(a));
}

bool Process::startDue() const { return !tried_ || clock_() - last_try_ >= kSignalSpacing; }

bool Process::start() {
  // Never beside what is left of the previous instance (its ports, its files).
  if (state_ != PROCSTATE_STOPPED || group_left_) return false;
  tried_ = true;
  last_try_ = clock_();
  log_(LOG_INFO, "Starting %s\n", name_.c_str());
  if (pinger_) pinger_->reset_state();

  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, exec_path_.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == EAGAIN || rc == ENOMEM)
      log_(LOG_ERR, "Fork error: %s (%i)\n", std::strerror(rc), rc);
    else
      log_(LOG_ERR, "Error executing %s: %s (%i)\n  Full cmd: %s %s\n", exec_path_.c_str(), std::strerror(rc), rc,
           exec_path_.c_str(), exec_args_.c_str());
    return false;
  }
  pid_ = pid;
  state_ = PROCSTATE_RUNNING;
  stop_attempt_cnt_ = 0;
  signalled_ = false;
  return true;
}

bool Process::signal(int sig) {
  // The whole group, so that a wrapper's children go too; and the pid itself
  // if it left the group it was started in (only while it is not collected:
  // after that the number may belong to another process).
  const int rcGroup = kill(-pid_, sig);
  bool sent = rcGroup == 0;
  if (state_ != PROCSTATE_STOPPED && getpgid(pid_) != pid_) sent = kill(pid_, sig) == 0 || sent;
  return sent;
}

bool Process::stop() {
  const bool leader = state_ == PROCSTATE_RUNNING || state_ == PROCSTATE_TERMINATING;
  if (!leader && !group_left_) return false;
  const auto now = clock_();
  // Passes come early when other children end: the escalation follows the
  // clock, not the number of passes.
  if (signalled_ && now - last_signal_ < kSignalSpacing) return true;
  const char* whose = leader ? "" : "the rest of the process group of ";
  if (stop_attempt_cnt_ >= kTermsBeforeKill) {
    log_(LOG_WARNING, "Send SIGKILL to %s%s (pid %i)\n", whose, name_.c_str(), static_cast<int>(pid_));
    signal(SIGKILL);
    signalled_ = true;
    last_signal_ = now;
    return true;
  }
  log_(LOG_INFO, "Send SIGTERM to %s%s (pid %i)\n", whose, name_.c_str(), static_cast<int>(pid_));
  if (signal(SIGTERM)) {
    if (leader) state_ = PROCSTATE_TERMINATING;
    ++stop_attempt_cnt_;
    signalled_ = true;
    last_signal_ = now;
  }
  return true;
}

bool Process::check_is_running() {
  if (state_ == PROCSTATE_STOPPED) return false;
  // Looked at before it is collected: until then its pid, and with it the
  // group's id, cannot be given to another process.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Not our child any more (collected elsewhere): nothing left to wait for.
    if (errno == ECHILD) state_ = PROCSTATE_STOPPED;
    return false;
  }
  if (info.si_pid == 0) return true;
  const bool rest = groupHasLiveMember(pid_, pid_);
  int status = 0;
  pid_t rc;
  while ((rc = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (rc != pid_) return false;
  state_ = PROCSTATE_STOPPED;
  if (WIFEXITED(status)) {
    log_(LOG_WARNING, "%s (pid %i) exited normally with code %i\n", name_.c_str(), static_cast<int>(pid_),
         WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    log_(LOG_WARNING, "%s (pid %i) killed by signal %d\n", name_.c_str(), static_cast<int>(pid_), WTERMSIG(status));
  }
  if (rest) {
    group_left_ = true;
    log_(LOG_WARNING, "%s (pid %i) left processes in its group; they are stopped before it starts again\n",
         name_.c_str(), static_cast<int>(pid_));
  }
  return false;
}

bool Process::groupLeft() {
  if (!group_left_) return false;
  if (groupHasLiveMember(pid_, -1)) return true;
  group_left_ = false;
  log_(LOG_INFO, "The process group of %s (pid %i) has ended\n", name_.c_str(), static_cast<int>(pid_));
  return false;
}

bool Process::ping() {
  if (!pinger_) return true;
  pinger_->process();
  if (pinger_->failures() >= 2) {
    log_(LOG_ERR, "%s (pid %i) didn't respond to ping after %i attempts\n", name_.c_str(), static_cast<int>(pid_),
         static_cast<int>(pinger_->failures()));
    return false;
  }
  return true;
}

}  // namespace launcher
