#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "kv8exceptions.h"
#include "calibration/Seams.h"

namespace kv8::gps {

std::chrono::microseconds SystemClock::wallNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

void SystemClock::setWallClock(int64_t secs, int64_t usecs) {
  struct timeval tv {};
  tv.tv_sec = static_cast<time_t>(secs);
  tv.tv_usec = static_cast<suseconds_t>(usecs);
  if (settimeofday(&tv, nullptr) != 0) throw kv8::SysException("Error setting system clock", errno);
}

void SystemClock::setRtc(const struct tm& utc) {
  int fd = ::open(rtcPath_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error opening " + rtcPath_, errno);
  struct rtc_time rt {};
  rt.tm_sec = utc.tm_sec;
  rt.tm_min = utc.tm_min;
  rt.tm_hour = utc.tm_hour;
  rt.tm_mday = utc.tm_mday;
  rt.tm_mon = utc.tm_mon;
  rt.tm_year = utc.tm_year;
  if (::ioctl(fd, RTC_SET_TIME, &rt) != 0) {
    int err = errno;
    ::close(fd);
    throw kv8::SysException("Error setting RTC time", err);
  }
  ::close(fd);
}

int64_t SystemClock::uptimeSecs() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  return si.uptime;
}

void SystemClock::sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace kv8::gps
