#include "navdsim/tu_pps.h"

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
  sim_.GnssPulse(raw_() ? static_cast<int64_t>(raw) : sim_.Ticks().At(edgeSecond * kNanosPerSecond));
}

}  // namespace navdsim
