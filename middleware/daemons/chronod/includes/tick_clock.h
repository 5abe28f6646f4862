// The clocks chronod sets from the timing unit's tick counter: the tick
// device, the system clock and the RTC, behind one seam so that no test can
// touch the host's clocks (tests record the calls instead).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <string>

class SystemClock {
 public:
  virtual ~SystemClock() = default;
  // The tick counter as "/dev/ticks" reports it; throws kv8::SysException.
  virtual int64_t ReadTicks() = 0;
  // Throws kv8::SysException "Error setting system clock".
  virtual void SetSystemClock(time_t seconds, suseconds_t micros) = 0;
  // Writes UTC calendar time to the RTC; throws kv8::SysException.
  virtual void SetRtc(const std::tm& utc) = 0;
};

class LinuxClock : public SystemClock {
 public:
  explicit LinuxClock(std::string ticksPath = "/dev/ticks", std::string rtcPath = "/dev/rtc")
      : ticksPath_(std::move(ticksPath)), rtcPath_(std::move(rtcPath)) {}
  int64_t ReadTicks() override;
  void SetSystemClock(time_t seconds, suseconds_t micros) override;
  void SetRtc(const std::tm& utc) override;

 private:
  std::string ticksPath_;
  std::string rtcPath_;
};

// Ticks are 20 us since 1970; the clocks are never set before 2000-01-01.
constexpr int64_t kTicksPerSecond = 50000;
constexpr int64_t kMinClockTicks = 47334240000000;

// Sets the system clock (seconds and microseconds of `ticks`) and the RTC.
// Below 2000-01-01 it logs and sets nothing.
void SetClocksFromTicks(SystemClock& clock, int64_t ticks);
