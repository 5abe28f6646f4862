#pragma once
// The GNSS pulse is shared by the time alignment and the calibration: both
// need the pulse bit in the timing unit's fixed event mask, and while the
// calibration has the raw counter on, the pulses carry 19.2 MHz counts that
// must never be taken for ticks.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "calibration/Seams.h"

namespace kv8::gps {

class GnssPulseGate {
 public:
  enum Owner : unsigned { ALIGNMENT = 1, CALIBRATION = 2 };
  static constexpr uint32_t GNSS_TPULSE_BIT = 16;
  // Pulses latched shortly before the raw counter was switched off may still
  // be on their way; they are held back this long after the switch.
  static constexpr std::chrono::milliseconds RAW_TAIL{1500};

  GnssPulseGate(std::shared_ptr<TuControl> tu, std::shared_ptr<Clock> clock)
      : tu_(std::move(tu)), clock_(std::move(clock)) {}

  // Sets the pulse bit for this owner. Throws what the timing unit throws.
  void acquire(Owner owner);
  // Clears the bit only when no other owner still needs it.
  void release(Owner owner);
  unsigned owners() const;

  // The raw counter is switched on: from now on pulses are raw counts.
  void enterRawCounter();
  // The raw counter was switched off.
  void leaveRawCounter();
  // True while a pulse arriving now may carry a raw count.
  bool rawCounts();

 private:
  std::shared_ptr<TuControl> tu_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mtx_;
  unsigned owners_ = 0;
  std::atomic<bool> raw_{false};
  std::atomic<int64_t> rawTailEnd_{0};  // steady clock, ns since epoch
};

}  // namespace kv8::gps
