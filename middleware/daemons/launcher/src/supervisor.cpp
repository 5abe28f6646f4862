/*
 * Starts, watches and stops processes group by group. makeGroups builds them from the plan,
 * startup() starts the groups in order with a gap between them, pass() makes one round over all
 * processes, and shutdown() empties the groups in reverse order. What happens to a process in a
 * round follows from its own state, so restarts and stop escalation advance through repeated calls
 * of pass().
 */
#include "launcher/supervisor.h"

namespace launcher {

ProcessGroups makeGroups(const GroupPlan& plan, const PingTimes& times, const Logger& log, const Clock& clock) {
  ProcessGroups groups;
  for (const auto& [group, specs] : plan) {
    for (const auto& spec : specs) {
      std::shared_ptr<Pinger> pinger;
      // Without an endpoint the pinger stays null; Process::ping() then reports success, and the
      // process is watched for its exit only.
      if (!spec.endpoint.empty()) pinger = std::make_shared<Pinger>(spec.cfgName, spec.endpoint, times, log, clock);
      groups[group].push_back(std::make_shared<Process>(spec, pinger, log, clock));
    }
  }
  return groups;
}

Supervisor::Supervisor(ProcessGroups groups, Logger log, Sleeper sleep, Waiter wait, Clock clock)
    : groups_(std::move(groups)),
      log_(std::move(log)),
      sleep_(std::move(sleep)),
      wait_(std::move(wait)),
      clock_(std::move(clock)) {}

void Supervisor::logGroups() const {
  log_(LOG_DEBUG, "Read %u entries from config file:\n", static_cast<unsigned>(groups_.size()));
  for (const auto& [group, procs] : groups_) {
    std::string names;
    for (const auto& p : procs) names += p->name() + " ";
    log_(LOG_DEBUG, "  [Startgroup:%i] %s\n", group, names.c_str());
  }
}

void Supervisor::startup() {
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    log_(LOG_DEBUG, "Starting process group %i\n", it->first);
    // A failed start is not acted on here: the process stays stopped, and pass() tries again once
    // startDue() allows it.
    for (auto& p : it->second)
      if (p->state() == PROCSTATE_STOPPED) p->start();
    if (std::next(it) != groups_.end()) sleep_(kGroupGap);
  }
}

// Returns true if at least one process was found ended in this round.
bool Supervisor::pass() {
  bool ended = false;
  for (auto& [group, procs] : groups_) {
    (void)group;
    for (auto& p : procs) {
      switch (p->state()) {
        case PROCSTATE_STOPPED:
          // start() refuses while the old group has live members, so the remainder is stopped
          // first, over as many rounds as that takes.
          if (p->groupLeft())
            p->stop();
          else if (p->startDue())
            p->start();
          break;
        case PROCSTATE_RUNNING:
          if (p->check_is_running()) {
            // This sends the first signal only. Later rounds find the process terminating and go
            // on from there until it is collected and can be started again.
            if (!p->ping()) p->stop();
          } else {
            // check_is_running() is also false when collecting the child failed, so the state
            // decides whether it ended.
            ended = ended || p->state() == PROCSTATE_STOPPED;
          }
          break;
        case PROCSTATE_TERMINATING:
          if (p->check_is_running())
            p->stop();
          else
            ended = ended || p->state() == PROCSTATE_STOPPED;
          break;
      }
    }
  }
  return ended;
}

void Supervisor::shutdown() {
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    for (;;) {
      bool anyRunning = false;
      for (auto& p : it->second) {
        // The order matters: check_is_running() collects the leader and notes what is left of its
        // group, which groupLeft() then reads.
        if (p->check_is_running() || p->groupLeft()) {
          anyRunning = true;
          p->stop();
        }
      }
      if (!anyRunning) break;
      pauseBeforeNextStop(it->second);
    }
    log_(LOG_DEBUG, "Process group %i terminated\n", it->first);
  }
}

bool Supervisor::anyRunning(std::vector<std::shared_ptr<Process>>& procs) {
  bool running = false;
  // `running` comes last so that the checks are made for each process; placed first, it would skip
  // them after the first one found running.
  for (auto& p : procs) running = p->check_is_running() || p->groupLeft() || running;
  return running;
}

// The stop signals stay a pause apart, but a group that has ended does not
// hold the lower groups back for the rest of it.
void Supervisor::pauseBeforeNextStop(std::vector<std::shared_ptr<Process>>& procs) {
  if (!wait_) {
    sleep_(kStopPause);
    return;
  }
  // The end is fixed once, so a wait that returns early does not lengthen the pause; the loop
  // waits for the remainder.
  const auto until = clock_() + kStopPause;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_());
    if (left.count() <= 0) return;
    wait_(left);
    if (!anyRunning(procs)) return;
  }
}

}  // namespace launcher
