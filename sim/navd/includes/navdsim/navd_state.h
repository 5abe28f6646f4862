// What the navd stand-in tells its clients, and how it misbehaves on request:
// receiver state, pulse-message timing and faults, request delays and errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace navdsim {

struct Script {
  bool enabled = true;
  bool validFix = true;
  bool validUtc = true;
  bool extAntenna = false;
  uint32_t satellites = 8;
  // When not empty: one satellite per value with that CNO (dB-Hz), used
  // when above 0, in place of the `satellites` made-up ones.
  std::vector<int32_t> cno;
  // Time-pulse messages: sent latency ± jitter after the edge.
  std::chrono::milliseconds latency{100};
  std::chrono::milliseconds jitter{0};
  int loseMessages = 0;       // the next N messages are not sent
  int duplicateMessages = 0;  // the next N messages are sent twice
  int64_t timeStep = 0;       // seconds added to the time the messages report
  // Requests: answered after this delay; the named ones ("Enable",
  // "GPS_STATUS", "GPS_SAT_STATUS") are answered with an RPCError.
  std::chrono::milliseconds requestDelay{0};
  std::set<std::string> failing;
};

// The script, shared by the request, publisher and control threads.
class State {
 public:
  Script Get() const {
    std::lock_guard<std::mutex> lk(mtx_);
    return script_;
  }
  template <typename F>
  void Change(F&& f) {
    std::lock_guard<std::mutex> lk(mtx_);
    f(script_);
  }

 private:
  mutable std::mutex mtx_;
  Script script_;
};

}  // namespace navdsim
