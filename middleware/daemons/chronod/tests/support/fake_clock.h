// A clock seam that records what chronod would do to the host's clocks.
#pragma once

#include <mutex>
#include <vector>

#include "kv8exceptions.h"
#include "tick_clock.h"

class FakeClock : public SystemClock {
 public:
  int64_t ReadTicks() override {
    std::lock_guard<std::mutex> lk(mtx);
    if (ticksError) throw kv8::SysException("Failed reading /dev/ticks", ticksError);
    return ticks;
  }
  void SetSystemClock(time_t s, suseconds_t us) override {
    std::lock_guard<std::mutex> lk(mtx);
    if (clockError) throw kv8::SysException("Error setting system clock", clockError);
    systemClock.push_back({s, us});
  }
  void SetRtc(const std::tm& utc) override {
    std::lock_guard<std::mutex> lk(mtx);
    rtc.push_back(utc);
  }

  // Guards the fields below. A test that reads them while another thread uses the clock has to
  // hold it too.
  std::mutex mtx;
  int64_t ticks = 0;
  // For this and clockError, 0 means success. Another value becomes the code of the exception
  // thrown, and nothing is read or recorded.
  int ticksError = 0;
  int clockError = 0;
  std::vector<timeval> systemClock;
  std::vector<std::tm> rtc;
};
