// The start groups: started in ascending order, supervised pass by pass,
// stopped in descending order.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "launcher/config.h"
#include "launcher/log.h"
#include "launcher/pinger.h"
#include "launcher/process.h"

namespace launcher {

using ProcessGroups = std::map<int, std::vector<std::shared_ptr<Process>>>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Waits at most the given time; returns early when a signal (a child's end)
// has arrived.
using Waiter = std::function<void(std::chrono::milliseconds)>;

ProcessGroups makeGroups(const GroupPlan& plan, const PingTimes& times, const Logger& log,
                         const Clock& clock = steadyClock());

class Supervisor {
 public:
  static constexpr std::chrono::milliseconds kGroupGap{2000};
  static constexpr std::chrono::milliseconds kStopPause{1000};

  // Without a waiter, each pause between two rounds of stop signals is slept
  // through; with one, the pause ends as soon as the group has ended.
  Supervisor(ProcessGroups groups, Logger log, Sleeper sleep, Waiter wait = {}, Clock clock = steadyClock());

  void logGroups() const;
  void startup();
  // One pass; true when it found a program that ended, so that the pass that
  // starts it again can follow without waiting.
  bool pass();
  void shutdown();

  const ProcessGroups& groups() const { return groups_; }

 private:
  bool anyRunning(std::vector<std::shared_ptr<Process>>& procs);
  void pauseBeforeNextStop(std::vector<std::shared_ptr<Process>>& procs);

  ProcessGroups groups_;
  Logger log_;
  Sleeper sleep_;
  Waiter wait_;
  Clock clock_;
};

}  // namespace launcher
