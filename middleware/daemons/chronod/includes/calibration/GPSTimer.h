#pragma once
#include <atomic>
#include <cstdint>

namespace kv8 {

struct GPSTick {
  int64_t value;
};

// The tick the timing unit latched at the latest GNSS pulse; -1 before the
// first. One atomic word: written by the event reader, read by the runs.
struct GPSTimer {
  std::atomic<GPSTick> lastTick{GPSTick{-1}};
  static_assert(std::atomic<GPSTick>::is_always_lock_free, "GPSTick must be one lock-free word");
};

}  // namespace kv8
