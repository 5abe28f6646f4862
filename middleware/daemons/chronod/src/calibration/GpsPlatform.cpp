/*
 * Implements the device clock on Linux: it reads wall time and uptime from the system and passes
 * changes of the system clock and the RTC to a replaceable setter.
 */
#include <sys/sysinfo.h>

#include <thread>

#include "calibration/Seams.h"

namespace kv8::gps {

// A null setter selects LinuxClock, so the methods below can use setter_ without a check.
DeviceClock::DeviceClock(std::shared_ptr<::SystemClock> setter)
    : setter_(setter ? std::move(setter) : std::make_shared<LinuxClock>()) {}

std::chrono::microseconds DeviceClock::wallNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
}

void DeviceClock::setWallClock(int64_t secs, int64_t usecs) {
  setter_->SetSystemClock(static_cast<time_t>(secs), static_cast<suseconds_t>(usecs));
}

void DeviceClock::setRtc(const struct tm& utc) { setter_->SetRtc(utc); }

int64_t DeviceClock::uptimeSecs() {
  struct sysinfo si {};
  // A failed call gives 0, which a caller cannot tell from a system that has just booted.
  if (sysinfo(&si) != 0) return 0;
  return si.uptime;
}

// std::this_thread::sleep_for goes on after a signal for the remaining time.
void DeviceClock::sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace kv8::gps
