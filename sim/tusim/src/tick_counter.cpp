/*
 * Converts clock nanoseconds to 20 us ticks and adds an atomic offset; adjustments change that
 * offset and leave the clock alone.
 */
#include "tusim/tick_counter.h"

#include <ctime>

namespace tusim {

int64_t RealtimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TickCounter::TickCounter(NanoClock clock) : clock_(std::move(clock)) {}

namespace {
// 20 us per tick; floor so negative clock readings stay monotonic too.
int64_t NanosToTicks(int64_t nanos) {
  int64_t q = nanos / 20000;
  // Division truncates toward zero: -1 / 20000 is 0 with remainder -1, so this step makes it tick
  // -1.
  if (nanos % 20000 < 0) --q;
  return q;
}
}  // namespace

int64_t TickCounter::At(int64_t nanos) const { return NanosToTicks(nanos) + offset_.load(); }

int64_t TickCounter::Now() const { return At(clock_()); }

void TickCounter::Set(int64_t ticks) { offset_.store(ticks - NanosToTicks(clock_())); }

void TickCounter::Add(int64_t delta) { offset_.fetch_add(delta); }

}  // namespace tusim
