/*
 * Reads the tick counter and carries its time over to the system clock and the RTC. LinuxClock
 * does the device access and reports failures as SysException, while SetClocksFromTicks converts
 * ticks to calendar time and works through the SystemClock interface. The system clock is set
 * first, so if that throws, the RTC is left alone.
 */
#include "tick_clock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kv8exceptions.h"
#include "kv8log.h"

int64_t LinuxClock::ReadTicks() {
  const int fd = open(ticksPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error opening " + ticksPath_);
  // Reading at most 21 bytes leaves a closing zero for strtoll; the longest int64_t, sign
  // included, takes 20 characters.
  char buf[22] = {};
  ssize_t n;
  do n = read(fd, buf, 21);
  while (n < 0 && errno == EINTR);
  // Saved because close may overwrite errno.
  const int err = errno;
  close(fd);
  if (n <= 0) throw kv8::SysException("Failed reading " + ticksPath_, n < 0 ? err : 0);
  return std::strtoll(buf, nullptr, 10);
}

void LinuxClock::SetSystemClock(time_t seconds, suseconds_t micros) {
  timeval tv{seconds, micros};
  if (settimeofday(&tv, nullptr) != 0) throw kv8::SysException("Error setting system clock");
}

void LinuxClock::SetRtc(const std::tm& utc) {
  const int fd = open(rtcPath_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error opening " + rtcPath_);
  rtc_time rt{};
  rt.tm_sec = utc.tm_sec;
  rt.tm_min = utc.tm_min;
  rt.tm_hour = utc.tm_hour;
  rt.tm_mday = utc.tm_mday;
  rt.tm_mon = utc.tm_mon;
  rt.tm_year = utc.tm_year;
  rt.tm_wday = utc.tm_wday;
  rt.tm_yday = utc.tm_yday;
  const int rc = ioctl(fd, RTC_SET_TIME, &rt);
  const int err = errno;
  close(fd);
  if (rc != 0) throw kv8::SysException("Error setting RTC time", err);
}

void SetClocksFromTicks(SystemClock& clock, int64_t ticks) {
  if (ticks < kMinClockTicks) {
    kv8::log(LOG_INFO, "Cannot set system clock. Time below min RTC value\n");
    return;
  }
  // Whole seconds go to both clocks; a remainder of 12345 ticks adds 246900 us to the system clock
  // alone.
  const time_t seconds = static_cast<time_t>(ticks / kTicksPerSecond);
  // The fraction of the second counts too: 20 us per tick.
  clock.SetSystemClock(seconds, static_cast<suseconds_t>((ticks % kTicksPerSecond) * 20));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  kv8::log(LOG_INFO, "Update RTC: %02i/%02i/%04i %02i:%02i:%02i\n", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900,
           utc.tm_hour, utc.tm_min, utc.tm_sec);
  clock.SetRtc(utc);
}
