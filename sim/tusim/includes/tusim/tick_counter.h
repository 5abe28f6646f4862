// The timing unit's 50 kHz tick counter: ticks since 1970 read from a
// nanosecond clock plus an offset that adjustments move. One counter is
// shared by everything the stand-in stamps or reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tusim {

// Nanoseconds of some clock; the seam for fake and drifting clocks.
using NanoClock = std::function<int64_t()>;

int64_t RealtimeNanos();

class TickCounter {
 public:
  explicit TickCounter(NanoClock clock = RealtimeNanos);

  int64_t Now() const;
  // The count the counter shows at a given clock reading.
  int64_t At(int64_t nanos) const;
  void Set(int64_t ticks);
  void Add(int64_t delta);

 private:
  NanoClock clock_;
  std::atomic<int64_t> offset_{0};
};

}  // namespace tusim
