/*
 * Lets tests decide what the clock, timing unit, feed and navd do, and read back what the code
 * under test did to them. That code calls the overridden seam methods, possibly from its own
 * threads, while the test moves time, flips failure switches or hands in messages. Records are
 * guarded by a mutex in each recording fake, and the masks and navd flags are atomics. Plain
 * switches such as delay or failWall take no lock when a test sets them, so set them before other
 * threads use the fake.
 */
#pragma once
// Recording fakes of the platform seams, shared by the GPS and calibration
// tests and the benchmark.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "calibration/Seams.h"

namespace kv8::gps::test {

// Device time that only moves when the test moves it.
class FakeClock : public Clock {
 public:
  SteadyTime now() override {
    std::lock_guard<std::mutex> lk(m);
    return steady;
  }
  std::chrono::microseconds wallNow() override {
    std::lock_guard<std::mutex> lk(m);
    return wall;
  }
  void setWallClock(int64_t secs, int64_t usecs) override {
    std::lock_guard<std::mutex> lk(m);
    // A refused set throws before it is recorded, so wallSets lists successful sets alone and the
    // wall time stays as it was.
    if (failWall) throw kv8::SysException("Error setting system clock", EPERM);
    wallSets.emplace_back(secs, usecs);
    // Only wall time jumps here; steady time and uptime do not follow.
    wall = std::chrono::microseconds(secs * 1000000 + usecs);
  }
  void setRtc(const struct tm& utc) override {
    std::lock_guard<std::mutex> lk(m);
    if (failRtc) throw kv8::SysException("Error opening /dev/rtc", ENOENT);
    rtcSets.push_back(utc);
  }
  int64_t uptimeSecs() override {
    std::lock_guard<std::mutex> lk(m);
    return uptime;
  }
  // Sleeping moves device time; a short real pause lets other threads run.
  void sleepFor(std::chrono::milliseconds d) override {
    // advance() takes and releases the lock itself, so the real pause after it does not keep other
    // threads from reading the clock.
    advance(d);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void advance(std::chrono::microseconds d) {
    std::lock_guard<std::mutex> lk(m);
    steady += d;
    wall += d;
    // Uptime follows whole steady seconds: after setUptime(600) at steady 3600 the base is -3000,
    // and 10 s later this gives -3000 + 3610 = 610.
    uptime = baseUptime + std::chrono::duration_cast<std::chrono::seconds>(steady - SteadyTime()).count();
  }
  void setUptime(int64_t s) {
    std::lock_guard<std::mutex> lk(m);
    baseUptime = s - std::chrono::duration_cast<std::chrono::seconds>(steady - SteadyTime()).count();
    uptime = s;
  }

  std::mutex m;
  // Starts at one hour, so without a setUptime() call the first step forward takes uptime from 0
  // to at least 3600.
  SteadyTime steady{std::chrono::hours(1)};
  std::chrono::microseconds wall{0};
  int64_t baseUptime = 0;
  int64_t uptime = 0;
  bool failWall = false;
  bool failRtc = false;
  std::vector<std::pair<int64_t, int64_t>> wallSets;
  std::vector<struct tm> rtcSets;
};

// The timing unit's settings as a list of calls, optionally slow.
class FakeTu : public TuControl {
 public:
  // The call is listed before the mask changes, so a thread that sees the entry may still read the
  // old mask. The second argument goes into the text alone.
  void setFixedEvtMask(uint32_t p, uint32_t n) override { rec("setFixed " + std::to_string(p) + " " + std::to_string(n)), fixed |= p; }
  void clearFixedEvtMask(uint32_t p, uint32_t n) override { rec("clearFixed " + std::to_string(p) + " " + std::to_string(n)), fixed &= ~p; }
  void setPIO(uint32_t o) override { rec("setPIO " + std::to_string(o)), pio |= o; }
  void clearPIO(uint32_t o) override { rec("clearPIO " + std::to_string(o)), pio &= ~o; }
  void setTickTime(int64_t t, bool abs) override {
    rec(std::string("tick ") + std::to_string(t) + (abs ? " abs" : " rel"));
    // Adds up absolute and relative times alike; the recorded text tells them apart.
    ticks += t;
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> lk(m);
    auto c = calls;
    calls.clear();
    return c;
  }

  std::mutex m;
  std::vector<std::string> calls;
  std::atomic<uint32_t> fixed{0}, pio{0};
  std::atomic<int64_t> ticks{0};
  std::chrono::milliseconds delay{0};

 private:
  void rec(const std::string& s) {
    // Sleeps before taking the lock, so a slow call does not hold up takeCalls().
    if (delay.count()) std::this_thread::sleep_for(delay);
    std::lock_guard<std::mutex> lk(m);
    calls.push_back(s);
  }
};

// Turns each status event into one line of text in order of arrival: calibCheckResult(true, -5234)
// becomes "CheckResult 1 -5234". take() empties the list, while all() leaves it for a later look.
class RecordingEvents : public StatusEvents {
 public:
  void gpsSync(int o, int n) override { rec("GPSSync " + std::to_string(o) + " " + std::to_string(n)); }
  void calibCheckStatus(int s, uint32_t r) override { rec("CheckStatus " + std::to_string(s) + " " + std::to_string(r)); }
  void calibCheckResult(bool need, int32_t off) override { rec("CheckResult " + std::to_string(need) + " " + std::to_string(off)); }
  // The parameter hides the mutex of the same name; the lock is taken in rec(), where m is the
  // member again.
  void calibCheckError(const std::string& m) override { rec("CheckError " + m); }
  void calibStatus(int s, uint32_t r) override { rec("CalibStatus " + std::to_string(s) + " " + std::to_string(r)); }
  void calibResult(int32_t off) override { rec("CalibResult " + std::to_string(off)); }
  void calibError(const std::string& m) override { rec("CalibError " + m); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lk(m);
    auto c = events;
    events.clear();
    return c;
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lk(m);
    return events;
  }
  std::mutex m;
  std::vector<std::string> events;

 private:
  void rec(const std::string& s) {
    std::lock_guard<std::mutex> lk(m);
    events.push_back(s);
  }
};

// A feed whose messages the test hands in on its own thread.
class FakeFeed : public MessageFeed {
 public:
  void start(Handler h) override {
    std::lock_guard<std::mutex> lk(m);
    handler = std::move(h);
    ++starts;
  }
  void stop() override {
    std::lock_guard<std::mutex> lk(m);
    // A stop without a handler is not counted, so repeated stops after one start add just one.
    if (handler) ++stops;
    handler = nullptr;
  }
  bool running() {
    std::lock_guard<std::mutex> lk(m);
    return static_cast<bool>(handler);
  }
  void deliver(const std::string& data) {
    Handler h;
    {
      // The handler is copied under the lock and called after its release, because a handler that
      // calls stop() would otherwise lock the same mutex twice. Without a handler the message is
      // dropped.
      std::lock_guard<std::mutex> lk(m);
      h = handler;
    }
    if (h) h(data);
  }
  std::mutex m;
  Handler handler;
  int starts = 0, stops = 0;
};

// The daemon's log capture, matched on whole lines as the code writes them.
class LogCapture {
 public:
  bool has(int prio, std::string text) const {
    // Captured lines are compared without a final newline, so the expected text may carry one, as
    // in the log call.
    strip(text);
    for (auto& l : cap.lines())
      if (l.priority == prio && l.text == text) return true;
    return false;
  }
  int count(std::string text) const {
    strip(text);
    int n = 0;
    for (auto& l : cap.lines()) n += l.text == text;
    return n;
  }
  // Suits messages whose end varies, such as a system error text.
  bool startsWith(const std::string& part) const {
    for (auto& l : cap.lines())
      if (l.text.rfind(part, 0) == 0) return true;
    return false;
  }
  kv8::LogCapture cap;

 private:
  static void strip(std::string& t) {
    if (!t.empty() && t.back() == '\n') t.pop_back();
  }
};

}  // namespace kv8::gps::test

namespace kv8::gps::test {

// navd's request port: up or down, with or without a valid UTC time.
class FakeNavd : public NavdRequests {
 public:
  void enable(bool on, std::chrono::milliseconds) override {
    // Fails at once, whatever the timeout argument, and leaves enabled as it was.
    if (!up) throw std::runtime_error("Timeout receiving reply");
    enabled = on;
  }
  bool statusUtcValid(std::chrono::milliseconds) override {
    if (!up) throw std::runtime_error("Timeout receiving reply");
    return utcValid;
  }
  std::atomic<bool> up{true}, utcValid{true}, enabled{false};
};

}  // namespace kv8::gps::test
