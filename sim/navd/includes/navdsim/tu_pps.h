// The timing unit's side of the shared pulse timeline: at every edge it
// latches a GNSS pulse frame carrying the tick count of that edge, or, while
// the raw counter is on, the oscillator's raw count.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "navdsim/pps.h"
#include "tusim/timing_unit_sim.h"

namespace navdsim {

class TimingUnitPps {
 public:
  TimingUnitPps(tusim::TimingUnitSim& sim, std::function<bool()> rawCounter, std::function<int32_t()> dac,
                NanoClock clock = RealtimeNanos);
  // The next n pulses are lost (no frame).
  void LoseNext(int n) { lose_ = n; }
  // Frames leave this long after their edge (below a second), as a slow
  // serial line would deliver them.
  void DelayFrames(std::chrono::milliseconds d) { delayMs_ = static_cast<int>(d.count()); }
  // Called at an edge; public for tests that drive the timeline themselves.
  void Edge(int64_t edgeSecond);

 private:
  tusim::TimingUnitSim& sim_;
  std::function<bool()> raw_;
  OscillatorModel osc_;
  std::atomic<int> lose_{0};
  std::atomic<int> delayMs_{0};
  std::unique_ptr<PpsSource> pps_;  // last: starts once the rest exists
};

}  // namespace navdsim
