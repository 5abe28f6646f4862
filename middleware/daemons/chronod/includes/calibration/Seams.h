#pragma once
// What the GPS alignment and the calibration need of the platform, as small
// interfaces: the real ones talk to the kernel, tests inject recording fakes.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "tick_clock.h"

namespace kv8::gps {

using SteadyTime = std::chrono::steady_clock::time_point;

// Clocks of the device: the steady clock, the wall clock and the RTC, the
// uptime and sleeping. Every deadline of the alignment and calibration is
// taken from here, so tests run hours of device time in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() = 0;
  virtual std::chrono::microseconds wallNow() = 0;  // since 1970
  // Both throw kv8::SysException with the texts of the daemon on failure.
  virtual void setWallClock(int64_t secs, int64_t usecs) = 0;
  virtual void setRtc(const struct tm& utc) = 0;
  virtual int64_t uptimeSecs() = 0;
  virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

// The device's clocks: the steady clock, sysinfo's uptime, and the daemon's
// clock setter (settimeofday and the RTC device).
class DeviceClock : public Clock {
 public:
  explicit DeviceClock(std::shared_ptr<::SystemClock> setter = nullptr);
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  std::chrono::microseconds wallNow() override;
  void setWallClock(int64_t secs, int64_t usecs) override;
  void setRtc(const struct tm& utc) override;
  int64_t uptimeSecs() override;
  void sleepFor(std::chrono::milliseconds d) override;

 private:
  std::shared_ptr<::SystemClock> setter_;
};

// The timing unit's settings that alignment and calibration touch.
class TuControl {
 public:
  virtual ~TuControl() = default;
  virtual void setFixedEvtMask(uint32_t maskPos, uint32_t maskNeg) = 0;
  virtual void clearFixedEvtMask(uint32_t maskPos, uint32_t maskNeg) = 0;
  virtual void setPIO(uint32_t niosOutputs) = 0;
  virtual void clearPIO(uint32_t niosOutputs) = 0;
  virtual void setTickTime(int64_t ticks, bool absolute) = 0;
};

// The status events that alignment and calibration publish under their bare
// message names. Numbers are those of the timing schema's enumerations.
class StatusEvents {
 public:
  virtual ~StatusEvents() = default;
  virtual void gpsSync(int oldStatus, int newStatus) = 0;
  virtual void calibCheckStatus(int status, uint32_t timeRemaining) = 0;
  virtual void calibCheckResult(bool needsRecalibration, int32_t offsetNs) = 0;
  virtual void calibCheckError(const std::string& msg) = 0;
  virtual void calibStatus(int status, uint32_t timeRemaining) = 0;
  virtual void calibResult(int32_t offsetNs) = 0;
  virtual void calibError(const std::string& msg) = 0;
};

// A subscription to one of navd's publishers: start delivers every data
// frame to the handler on a reader thread; stop ends it and waits, unless it
// is called from that reader thread, where it only asks it to end.
class MessageFeed {
 public:
  using Handler = std::function<void(const std::string& data)>;
  virtual ~MessageFeed() = default;
  virtual void start(Handler handler) = 0;
  virtual void stop() = 0;
};

// navd's request port.
class NavdRequests {
 public:
  virtual ~NavdRequests() = default;
  // Enable{en_gps} -> RPCSimpleResp; throws on no answer or a wrong reply.
  virtual void enable(bool on, std::chrono::milliseconds timeout) = 0;
  // RPCSimpleReq{GPS_STATUS} -> RespStatus; returns valid_utc_time.
  virtual bool statusUtcValid(std::chrono::milliseconds timeout) = 0;
};

}  // namespace kv8::gps
