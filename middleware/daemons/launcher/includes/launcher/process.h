// One supervised program: started in a process group of its own, collected,
// pinged and stopped with SIGTERM and at last SIGKILL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/config.h"
#include "launcher/log.h"
#include "launcher/pinger.h"

namespace launcher {

enum ProcessState { PROCSTATE_STOPPED = 0, PROCSTATE_RUNNING = 1, PROCSTATE_TERMINATING = 2 };

class Process {
 public:
  // SIGTERMs before the first SIGKILL, and the least time between two signals.
  static constexpr uint32_t kTermsBeforeKill = 7;
  static constexpr std::chrono::milliseconds kSignalSpacing{1000};

  Process(const ProcessSpec& spec, std::shared_ptr<Pinger> pinger, Logger log, Clock clock = steadyClock());

  bool start();
  // Whether a start may be tried now: at most one a second, so that a program
  // that fails at once is not started over and over by the wake-ups its own
  // ending causes.
  bool startDue() const;
  // Also stops what is left of the group after its leader has ended.
  bool stop();
  bool check_is_running();
  bool ping();
  // Whether processes of the group outlived its leader (a wrapper's children
  // after a crash or after the wrapper left on SIGTERM). They are stopped
  // before the program is started again.
  bool groupLeft();

  ProcessState state() const { return state_; }
  pid_t pid() const { return pid_; }
  uint32_t stopAttempts() const { return stop_attempt_cnt_; }
  const std::string& name() const { return name_; }
  const std::vector<std::string>& argv() const { return argv_; }
  Pinger* pinger() const { return pinger_.get(); }

 private:
  bool signal(int sig);

  std::string name_, exec_path_, exec_args_;
  std::vector<std::string> argv_;
  ProcessState state_ = PROCSTATE_STOPPED;
  uint32_t stop_attempt_cnt_ = 0;
  pid_t pid_ = -1;
  bool signalled_ = false;
  bool group_left_ = false;  // the leader is collected, members of its group are not
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_;
  std::chrono::steady_clock::time_point last_signal_;
  std::shared_ptr<Pinger> pinger_;
  Logger log_;
  Clock clock_;
};

}  // namespace launcher
