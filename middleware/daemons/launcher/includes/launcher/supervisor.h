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

ProcessGroups makeGroups(const GroupPlan& plan, const PingTimes& times, const Logger& log,
                         const Clock& clock = steadyClock());

class Supervisor {
 public:
  static constexpr std::chrono::milliseconds kGroupGap{2000};
  static constexpr std::chrono::milliseconds kStopPause{1000};

  Supervisor(ProcessGroups groups, Logger log, Sleeper sleep);

  void logGroups() const;
  void startup();
  // One pass; true when it found a program that ended, so that the pass that
  // starts it again can follow without waiting.
  bool pass();
  void shutdown();

  const ProcessGroups& groups() const { return groups_; }

 private:
  ProcessGroups groups_;
  Logger log_;
  Sleeper sleep_;
};

}  // namespace launcher
