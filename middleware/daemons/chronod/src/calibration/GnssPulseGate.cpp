/*
 * Shares one event mask bit between several owners: acquire sets it, and release clears it once no
 * owner is left. It also tells pulse readers whether a pulse currently carries a raw oscillator
 * count instead of a tick.
 */
#include "calibration/GnssPulseGate.h"

namespace kv8::gps {

void GnssPulseGate::acquire(Owner owner) {
  std::lock_guard<std::mutex> lk(mtx_);
  tu_->setFixedEvtMask(GNSS_TPULSE_BIT, 0);
  owners_ |= owner;
}

void GnssPulseGate::release(Owner owner) {
  std::lock_guard<std::mutex> lk(mtx_);
  owners_ &= ~static_cast<unsigned>(owner);
  if (owners_ == 0) tu_->clearFixedEvtMask(GNSS_TPULSE_BIT, 0);
}

unsigned GnssPulseGate::owners() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return owners_;
}

void GnssPulseGate::enterRawCounter() { raw_ = true; }

void GnssPulseGate::leaveRawCounter() {
  // The tail end is stored before raw_ drops, so rawCounts finds no gap between the two
  // conditions.
  rawTailEnd_ = (clock_->now() + RAW_TAIL).time_since_epoch().count();
  raw_ = false;
}

bool GnssPulseGate::rawCounts() {
  if (raw_) return true;
  return clock_->now().time_since_epoch().count() < rawTailEnd_.load();
}

}  // namespace kv8::gps
