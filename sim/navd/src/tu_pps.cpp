/*
 * Sends the simulated timing unit a GNSS pulse for an edge, carrying either the raw oscillator
 * count or the tick counter's value at that second. Without a clock no edge thread starts and the
 * caller drives Edge itself.
 */
#include "navdsim/tu_pps.h"

#include <thread>

namespace navdsim {

TimingUnitPps::TimingUnitPps(tusim::TimingUnitSim& sim, std::function<bool()> rawCounter,
                             std::function<int32_t()> dac, NanoClock clock)
    : sim_(sim), raw_(std::move(rawCounter)), osc_(std::move(dac)) {
  if (clock) pps_ = std::make_unique<PpsSource>([this](int64_t s) { Edge(s); }, std::move(clock));
}

void TimingUnitPps::Edge(int64_t edgeSecond) {
  uint32_t raw = osc_.CountAt(edgeSecond);  // the oscillator runs in either mode
  if (lose_ > 0) {
    --lose_;
    return;
  }
  const int64_t value = raw_() ? static_cast<int64_t>(raw) : sim_.Ticks().At(edgeSecond * kNanosPerSecond);
  const int delay = delayMs_.load();
  // The value is already taken here, so the delay makes the pulse late but does not change it.
  // Delays outside 1 to 999 ms are ignored.
  if (delay > 0 && delay < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  sim_.GnssPulse(value);
}

}  // namespace navdsim
