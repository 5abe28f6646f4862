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

#include "calibration/GpsErrors.h"
#include "calibration/GpsLog.h"
#include "calibration/Seams.h"

namespace kv8::gps {

namespace {
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void setLogSink(LogSink s) { sink() = std::move(s); }

void logf(int priority, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (sink())
    sink()(priority, buf);
  else
    syslog(priority, "%s", buf);
}

SysError::SysError(const std::string& text, int err)
    : Error(text + ": " + std::strerror(err) + " (" + std::to_string(err) + ")"), err_(err) {}

std::chrono::microseconds SystemClock::wallNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

void SystemClock::setWallClock(int64_t secs, int64_t usecs) {
  struct timeval tv {};
  tv.tv_sec = static_cast<time_t>(secs);
  tv.tv_usec = static_cast<suseconds_t>(usecs);
  if (settimeofday(&tv, nullptr) != 0) throw SysError("Error setting system clock", errno);
}

void SystemClock::setRtc(const struct tm& utc) {
  int fd = ::open(rtcPath_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw SysError("Error opening " + rtcPath_, errno);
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
    throw SysError("Error setting RTC time", err);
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
