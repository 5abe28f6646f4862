#include "launcher/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launcher {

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
  if (state_ != PROCSTATE_STOPPED) return false;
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
  // if it left the group it was started in.
  const int rcGroup = kill(-pid_, sig);
  bool sent = rcGroup == 0;
  if (getpgid(pid_) != pid_) sent = kill(pid_, sig) == 0 || sent;
  return sent;
}

bool Process::stop() {
  if (state_ != PROCSTATE_RUNNING && state_ != PROCSTATE_TERMINATING) return false;
  const auto now = clock_();
  // Passes come early when other children end: the escalation follows the
  // clock, not the number of passes.
  if (signalled_ && now - last_signal_ < kSignalSpacing) return true;
  if (stop_attempt_cnt_ >= kTermsBeforeKill) {
    log_(LOG_WARNING, "Send SIGKILL to %s (pid %i)\n", name_.c_str(), static_cast<int>(pid_));
    signal(SIGKILL);
    signalled_ = true;
    last_signal_ = now;
    return true;
  }
  log_(LOG_INFO, "Send SIGTERM to %s (pid %i)\n", name_.c_str(), static_cast<int>(pid_));
  if (signal(SIGTERM)) {
    state_ = PROCSTATE_TERMINATING;
    ++stop_attempt_cnt_;
    signalled_ = true;
    last_signal_ = now;
  }
  return true;
}

bool Process::check_is_running() {
  if (state_ == PROCSTATE_STOPPED) return false;
  int status = 0;
  const pid_t rc = waitpid(pid_, &status, WNOHANG);
  if (rc == 0) return true;
  if (rc < 0) {
    // Not our child any more (collected elsewhere): nothing left to wait for.
    if (errno == ECHILD) state_ = PROCSTATE_STOPPED;
    return false;
  }
  if (WIFEXITED(status)) {
    log_(LOG_WARNING, "%s (pid %i) exited normally with code %i\n", name_.c_str(), static_cast<int>(pid_),
         WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    log_(LOG_WARNING, "%s (pid %i) killed by signal %d\n", name_.c_str(), static_cast<int>(pid_), WTERMSIG(status));
  } else {
    return true;
  }
  state_ = PROCSTATE_STOPPED;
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
