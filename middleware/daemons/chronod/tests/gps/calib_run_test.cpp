/*
 * Tests GPS calibration at two levels. The Run tests step a single run with RunOnce() and feed it
 * counter values pulse by pulse. The Controller tests step the whole controller with Step(),
 * closing the loop through a simulated oscillator whose rate depends on the DAC file, and check
 * events, timing unit masks and DAC restoring. The ControllerThreads tests use real threads, so
 * they poll for results. In the stepped tests a pulse, a clock change or a stop shows its effect
 * only after the next pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>

#include "GpsFakes.h"
#include "TempDir.h"
#include "calibration/CalibrationGPS.h"
#include "calibration/TuGPSCalibration.h"
#include "gps.pb.h"

using namespace kv8::gps;
using namespace kv8::gps::test;
using namespace std::chrono_literals;
using G = kv8::CalibrationGPS;
using C = TuGPSCalibration;

namespace {

// Builds the serialized status event that a feed handler receives, so tests can pass it straight
// to deliver().
std::string Status(bool fix, bool utc) {
  GPSMessages::EventStatus ev;
  ev.mutable_status()->set_valid_fix(fix);
  ev.mutable_status()->set_valid_utc_time(utc);
  return ev.SerializeAsString();
}

// One run driven pass by pass, one pulse per pass.
class Run : public ::testing::Test {
 protected:
  // Past the 900 s of uptime that a check demands.
  void SetUp() override { clock->setUptime(2000); }
  // Runs made in one test share the timer, clock, navd and feed, so a setting changed for one run
  // still holds for the next.
  std::unique_ptr<G> Make() {
    G::Platform p{clock, navd, feed, {dir.file("dac"), dir.file("stored")}, false};
    auto r = std::make_unique<G>(timer, p);
    r->SetStateChanged([this](G&, G::StateEnum s) { states.push_back(s); });
    return r;
  }
  void Pulse(int64_t counts) {
    // Two pulses without a pass between them would look like one interval of double length.
    raw += counts;
    timer->lastTick = kv8::GPSTick{raw};
  }
  // Start a check and bring it to the first measured pulse.
  void ToTesting(G& r, int64_t duration) {
    // Relies on navd reporting valid UTC time, which makes the run ready without a status event.
    // The first pulse gives only a reference tick; the second, 19200000 counts later, is the first
    // full second. Call it inside ASSERT_NO_FATAL_FAILURE, since a failed ASSERT here leaves just
    // this helper.
    r.StartTest(duration);
    r.RunOnce();  // attach, wait for the signal
    r.RunOnce();  // ready
    Pulse(1000);
    r.RunOnce();
    Pulse(19200000);
    r.RunOnce();
    ASSERT_EQ(G::CS_GPS_TESTING, r.GetState());
  }
  // Needs a run that ended with an exception: rethrowing a null exception pointer is undefined.
  static std::string Error(const G& r) {
    try {
      std::rethrow_exception(r.lastException);
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // Declared first, so it is destroyed last and captures the log of all other members.
  LogCapture log;
  TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeNavd> navd = std::make_shared<FakeNavd>();
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  std::shared_ptr<kv8::GPSTimer> timer = std::make_shared<kv8::GPSTimer>();
  int64_t raw = 0;
  std::vector<G::StateEnum> states;
};

TEST_F(Run, CheckResults) {
  struct Case {
    int64_t total;  // counts of 60 seconds
    int32_t offset;
    bool required;
  } cases[] = {{1152000000, 0, false}, {1152000780, 677, true}, {1152000748, 649, false}};
  // The nominal total is 60 * 19200000 = 1152000000 counts. An excess of 780 counts is 780 /
  // 1152000000, or 677 ns per second, and asks for calibration; 748 counts give 649 ns and do not.
  for (auto c : cases) {
    SCOPED_TRACE(c.total);
    auto r = Make();
    ASSERT_NO_FATAL_FAILURE(ToTesting(*r, 60));
    int64_t left = c.total;
    for (int i = 0; i < 60; ++i) {
      // The last pulse carries the whole excess, at most 780 counts, which stays within the limit
      // for a single interval.
      int64_t n = i < 59 ? 19200000 : left;
      left -= n;
      Pulse(n);
      r->RunOnce();
    }
    ASSERT_EQ(G::CS_GPS_TEST_COMPLETED, r->GetState());
    EXPECT_EQ(c.offset, r->TestResult().Offset_ns);
    EXPECT_EQ(c.required, r->TestResult().CalibrationRequired);
    EXPECT_EQ(0, r->TimeRemaining());
  }
}

TEST_F(Run, IntervalLimits) {
  struct Case {
    int64_t interval;
    bool accepted;
  } cases[] = {{19201920, true}, {19198080, true}, {19201921, false}, {19198079, false}, {38400000, false}};
  // An interval may differ from 19200000 by 1920 counts, or 100 ppm, inclusive. The last case is
  // two seconds long, as after a missed pulse.
  for (auto c : cases) {
    SCOPED_TRACE(c.interval);
    auto r = Make();
    ASSERT_NO_FATAL_FAILURE(ToTesting(*r, 60));
    // Kept before the pulse, because the error text names both the refused tick and the one before
    // it.
    int64_t last = raw;
    Pulse(c.interval);
    r->RunOnce();
    EXPECT_EQ(c.accepted ? G::CS_GPS_TESTING : G::CS_GPS_ABORTED, r->GetState());
    if (!c.accepted) {
      EXPECT_EQ("kv8::CalibrationGPS: Invalid GPS tick (Tick=" + std::to_string(raw) +
                    ", lastTick=" + std::to_string(last) + ")",
                Error(*r));
    }
  }
}

TEST_F(Run, RawCounterWrapAroundKeepsThePeriod) {
  auto r = Make();
  // After ToTesting() the counter is 76799000 below its maximum, so the fourth measured pulse
  // wraps it.
  raw = 0xFFFFFFFFll - 5 * 19200000ll;  // wraps a few seconds into the check
  ASSERT_NO_FATAL_FAILURE(ToTesting(*r, 10));
  for (int i = 0; i < 10; ++i) {
    raw = (raw + 19200001) & 0xFFFFFFFFll;  // a 32-bit counter
    timer->lastTick = kv8::GPSTick{raw};
    r->RunOnce();
  }
  ASSERT_EQ(G::CS_GPS_TEST_COMPLETED, r->GetState());
  // One extra count per second is 1 / 19200000, or 52 ns; a mishandled wrap would give a far
  // larger offset or abort the run.
  EXPECT_EQ(52, r->TestResult().Offset_ns);
}

TEST_F(Run, WaitingForSignalAndPulses) {
  // Fix without UTC time: waits, then gives up after 900 s.
  {
    // Stays false for the second block too, so there only the delivered event can release the
    // wait.
    navd->utcValid = false;
    auto r = Make();
    r->StartTest(60);
    r->RunOnce();
    feed->deliver(Status(true, false));
    clock->advance(899s);
    r->RunOnce();
    EXPECT_EQ(G::CS_GPS_WAIT_SIGNAL, r->GetState());
    // One second is left of the 900 s wait, plus the 60 s measurement.
    EXPECT_EQ(1 + 60, r->TimeRemaining());
    clock->advance(1s);
    r->RunOnce();
    EXPECT_EQ(G::CS_GPS_ABORTED, r->GetState());
    EXPECT_EQ("kv8::CalibrationGPS: Timeout waiting to acquire a GPS signal", Error(*r));
  }
  // A status event with fix and UTC time releases the wait.
  {
    auto r = Make();
    r->StartTest(60);
    r->RunOnce();
    r->RunOnce();
    EXPECT_EQ(G::CS_GPS_WAIT_SIGNAL, r->GetState());
    feed->deliver(Status(true, true));
    r->RunOnce();
    EXPECT_EQ(G::CS_GPS_READY, r->GetState());
    // No GNSS pulse ever (tick -1): no measurement, and no endless wait.
    for (int i = 0; i < 30; ++i) {
      // Thirty passes cover 9 s without an abort; the further 10 s below go over the limit.
      clock->advance(300ms);
      r->RunOnce();
      EXPECT_NE(G::CS_GPS_TESTING, r->GetState());
    }
    clock->advance(10s);
    r->RunOnce();
    EXPECT_EQ(G::CS_GPS_ABORTED, r->GetState());
    EXPECT_EQ("kv8::CalibrationGPS: Timeout waiting for GNSS pulses", Error(*r));
  }
}

TEST_F(Run, SignalLostDuringMeasurement) {
  auto r = Make();
  ASSERT_NO_FATAL_FAILURE(ToTesting(*r, 60));
  feed->deliver(Status(false, true));
  // The interval itself is valid, so only the lost fix can end the run.
  Pulse(19200000);
  r->RunOnce();
  EXPECT_EQ(G::CS_GPS_ABORTED, r->GetState());
  EXPECT_EQ("kv8::CalibrationGPS: GPS signal lost", Error(*r));
}

TEST_F(Run, StartRules) {
  auto r = Make();
  // The run counts as running from this call on, before any pass is made.
  r->StartTest(60);
  try {
    r->Start();
    FAIL();
  } catch (const kv8::GenericException& e) {
    EXPECT_STREQ("kv8::CalibrationGPS: Already running", e.what());
  }
  EXPECT_THROW(r->TestResult(), kv8::GenericException);
  r->Stop();
  r->RunOnce();
  EXPECT_EQ(G::CS_GPS_ABORTED, r->GetState());
  // A requested stop ends in the aborted state but leaves no exception, unlike a failure.
  EXPECT_FALSE(r->lastException);

  clock->setUptime(600);
  auto r2 = Make();
  try {
    r2->StartTest(60);
    FAIL();
  } catch (const kv8::CalibGPSWarmupException& e) {
    EXPECT_STREQ("Device needs to run at least 15 minutes to start the test", e.what());
  }
  // A refused start must not leave the run marked as running.
  EXPECT_FALSE(r2->IsRunning());
}

// The controller, driven without threads, against a simulated timing unit
// whose raw counter follows an oscillator tuned by the DAC attribute.
class Controller : public ::testing::Test {
 protected:
  static constexpr int32_t kTarget = 41234;  // the DAC value of an exact oscillator
  void SetUp() override {
    clock->setUptime(2000);
    TempDir::write(dir.file("dac"), "36000");
    C::Platform p;
    p.clock = clock;
    // The factories hand out the fixture's own fakes, so a test can change navd while a run is
    // going.
    p.navd = [this] { return navd; };
    p.statusFeed = [this] { return feed; };
    p.dacPaths = {dir.file("dac"), dir.file("stored")};
    // Puts back the starting value and counts the calls, so tests can tell a restored DAC from one
    // never changed.
    p.restoreDac = [this] {
      ++restores;
      TempDir::write(dir.file("dac"), "36000");
    };
    p.threads = false;
    ctrl = std::make_unique<C>(tu, gate, events, p);
  }
  // Device time in 300 ms passes; a pulse on every whole second.
  void Run(std::chrono::seconds d) {
    // Each pass is shorter than a second, so it brings at most one pulse, which is published
    // before Step() so that the same pass sees it. Time moves in whole passes: Run(1s) makes four
    // and advances 1.2 s.
    for (auto t = 0ms; t < d; t += 300ms) {
      auto before = clock->now().time_since_epoch();
      clock->advance(300ms);
      if (std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()) !=
          std::chrono::duration_cast<std::chrono::seconds>(before))
        Pulse();
      ctrl->Step();
    }
  }
  void Pulse() {
    // Read afresh for each pulse, so a value written by the search changes the very next second.
    // The file must hold a number, or stod throws.
    double dac = std::stod(TempDir::read(dir.file("dac")));
    double ppb = (dac - kTarget) * 1.0;  // 1 ns/s per DAC step
    // At 36000 the rate is -5234 ppb, about 100.5 counts short per second. The fraction is kept in
    // phase and only the published tick is rounded down, so no counts are lost over a long run.
    phase += 19200000.0 * (1 + ppb * 1e-9);
    ctrl->Timer()->lastTick = kv8::GPSTick{static_cast<int64_t>(std::floor(phase)) & 0xFFFFFFFFll};
  }
  // Returns the text of a refused start, or an empty string when the run was started.
  std::string Start(bool test) {
    try {
      test ? ctrl->StartTest() : ctrl->StartCalibration();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  LogCapture log;
  TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeTu> tu = std::make_shared<FakeTu>();
  std::shared_ptr<GnssPulseGate> gate = std::make_shared<GnssPulseGate>(tu, clock);
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeNavd> navd = std::make_shared<FakeNavd>();
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  std::unique_ptr<C> ctrl;
  // Sits 100 nominal seconds before the 32-bit wrap.
  double phase = 4294967296.0 - 19200000.0 * 100;  // the counter wraps during the run
  int restores = 0;
};

TEST_F(Controller, AlreadyRunningTexts) {
  struct Case {
    bool first, second;
    const char* text;
  } cases[] = {{true, true, "TuGPSCalibration: A calibration check is already running"},
               {true, false, "TuGPSCalibration: A calibration check is already running"},
               {false, true, "TuGPSCalibration: A calibration is already running"}};
  for (auto c : cases) {
    EXPECT_EQ("", Start(c.first));
    // The text names the kind of run already going, not the one requested.
    EXPECT_EQ(c.text, Start(c.second));
    ctrl->Stop();
    // Stop() needs further passes before the run is removed; only then can the next case start.
    Run(1s);
    EXPECT_FALSE(ctrl->HasRun());
  }
}

TEST_F(Controller, CheckTooEarlyLeavesNoTraceOnTheTimingUnit) {
  clock->setUptime(600);
  EXPECT_EQ("Device needs to run at least 15 minutes to start the test", Start(true));
  EXPECT_TRUE(events->take().empty());
  EXPECT_FALSE(ctrl->HasRun());
  // The refusal has to come before the timing unit is touched, so both masks are still zero.
  EXPECT_EQ(0u, tu->pio.load());
  EXPECT_EQ(0u, tu->fixed.load());
  EXPECT_FALSE(gate->rawCounts() && clock->now() > SteadyTime{} + 1h + 2s);
}

TEST_F(Controller, NavdDownEndsTheRunWithItsError) {
  navd->up = false;
  EXPECT_EQ("", Start(false));  // the main loop does not wait for navd
  Run(1s);
  // The failure shows up as events during the passes, the status first and the error text after
  // it. The DAC is restored although no measurement took place.
  EXPECT_EQ((std::vector<std::string>{"CalibStatus 3 0", "CalibError kv8::CalibrationGPS: Unable to query navd"}),
            events->take());
  EXPECT_EQ(1, restores);
  EXPECT_FALSE(ctrl->HasRun());
  EXPECT_EQ(0u, tu->pio.load());
  EXPECT_EQ(0u, tu->fixed.load());
}

TEST_F(Controller, StopAbortsAndRestoresTheDac) {
  EXPECT_EQ("", Start(false));
  // Both masks are set as soon as the start returns and have to be zero again once the run is
  // gone.
  EXPECT_EQ(2u, tu->pio.load());
  EXPECT_EQ(16u, tu->fixed.load());
  Run(120s);
  ctrl->Stop();
  Run(1s);
  auto evs = events->take();
  ASSERT_GE(evs.size(), 2u);
  // Only the last two events are compared, since how many came before depends on how far the
  // search got.
  EXPECT_EQ("CalibStatus 3 0", evs[evs.size() - 2]);
  EXPECT_EQ("CalibError Aborted", evs.back());
  EXPECT_EQ(1, restores);
  EXPECT_EQ("36000", TempDir::read(dir.file("dac")));
  EXPECT_TRUE(log.has(LOG_INFO, "Calibration aborted. Restoring DAC value\n"));
  EXPECT_FALSE(ctrl->HasRun());
  EXPECT_EQ(0u, tu->pio.load());
  EXPECT_EQ(0u, tu->fixed.load());
  ctrl->Stop();  // without a run: nothing
}

TEST_F(Controller, CheckEventsInOrder) {
  EXPECT_EQ("", Start(true));
  Run(70s);
  auto evs = events->take();
  ASSERT_EQ(4u, evs.size()) << ::testing::PrintToString(evs);
  // Up to 900 s of waiting for the signal plus 60 s of measurement.
  EXPECT_EQ("CheckStatus 0 960", evs[0]);
  EXPECT_EQ("CheckStatus 1 60", evs[1]);
  EXPECT_EQ("CheckStatus 2 0", evs[2]);
  EXPECT_EQ("CheckResult 1 -5234", evs[3]);  // DAC at 36000: 5234 steps slow
  EXPECT_FALSE(ctrl->HasRun());
}

TEST_F(Controller, CalibrationConvergesInClosedLoop) {
  EXPECT_EQ("", Start(false));
  // Three hours of device time take 36000 passes and no real waiting, as the fake clock is
  // advanced directly.
  Run(std::chrono::seconds(3 * 3600));
  EXPECT_FALSE(ctrl->HasRun());
  auto evs = events->all();
  ASSERT_GE(evs.size(), 4u);
  EXPECT_EQ("CalibStatus 0", evs[0].substr(0, 13));
  EXPECT_EQ("CalibStatus 1", evs[1].substr(0, 13));  // warm-up
  EXPECT_EQ("CalibStatus 3 0", evs[evs.size() - 2]);
  ASSERT_EQ("CalibResult", evs.back().substr(0, 11));
  int offset = std::stoi(evs.back().substr(12));
  // The same 100 ns limit as in the stability check.
  EXPECT_LE(std::abs(offset), 100);
  // The result is the measurement that completed the search.
  bool reported = false;
  // The offset is cut out only after the prefix has matched, so other lines without "Offset: "
  // never reach substr(), which would throw on a failed search.
  for (auto& l : log.cap.texts())
    reported |= l.rfind("Calibration: Completed successfully, DAC: ", 0) == 0 &&
                l.substr(l.find("Offset: ")) == "Offset: " + std::to_string(offset) + " ns";
  EXPECT_TRUE(reported);
  int stored = std::stoi(TempDir::read(dir.file("stored")));
  // Fine tuning accepts up to 10 ns and a DAC step is worth 1 ns here, so the stored value lies
  // close to the target; the bound allows one step more.
  EXPECT_LE(std::abs(stored - kTarget), 11);
  EXPECT_EQ(std::to_string(stored), TempDir::read(dir.file("dac")));
  // Every remaining time published is a real estimate.
  for (auto& e : evs) {
    if (e.rfind("CalibStatus", 0) == 0) {
      // Skips the 14 characters of "CalibStatus", the one-digit state and the spaces around it.
      EXPECT_LE(std::stoll(e.substr(14)), 4000) << e;
    }
  }
  // A successful calibration keeps its new DAC value.
  EXPECT_EQ(0, restores);
}

}  // namespace

namespace {

// The same controller with its handler and supervisor threads.
TEST(ControllerThreads, StopEndsTheRunAndTheSupervisorRemovesIt) {
  LogCapture log;
  TempDir dir;
  auto clock = std::make_shared<FakeClock>();
  clock->setUptime(2000);
  auto tu = std::make_shared<FakeTu>();
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  auto events = std::make_shared<RecordingEvents>();
  auto navd = std::make_shared<FakeNavd>();
  // With no valid UTC time and a feed that delivers nothing, the run stays in its wait for a
  // signal and cannot begin to measure.
  navd->utcValid = false;
  C::Platform p;
  p.clock = clock;
  p.navd = [navd] { return navd; };
  p.statusFeed = [] { return std::make_shared<FakeFeed>(); };
  p.dacPaths = {dir.file("dac"), dir.file("stored")};
  p.restoreDac = [] {};
  auto ctrl = std::make_unique<C>(tu, gate, events, p);
  ctrl->StartTest();
  // Polls in real time for up to 10 s, then evaluates the condition once more for the result.
  auto waitFor = [](auto cond) {
    for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
    return cond();
  };
  EXPECT_TRUE(waitFor([&] { return !events->all().empty(); }));
  ctrl->Stop();
  // The run's last events are read only after it has been removed, so they are complete by then.
  EXPECT_TRUE(waitFor([&] { return !ctrl->HasRun(); }));
  auto evs = events->all();
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{"CheckStatus 2 0", "CheckError Aborted"}),
            std::vector<std::string>(evs.end() - 2, evs.end()));
  EXPECT_EQ(0u, tu->pio.load());
  // A run still going when the controller goes is ended on the way.
  ctrl->StartTest();
  // Destroying the controller has to end the run before it returns, so the event is checked
  // without polling. The events object outlives it through the test's own pointer.
  ctrl.reset();
  EXPECT_EQ("CheckError Aborted", events->all().back());
}

}  // namespace

namespace {

// navd that answers only when the test lets it.
class SlowNavd : public FakeNavd {
 public:
  void enable(bool on, std::chrono::milliseconds t) override {
    std::unique_lock<std::mutex> lk(m);
    // The flag makes the order harmless: a release before this call is not missed, and later calls
    // pass straight through.
    cv.wait(lk, [this] { return released; });
    FakeNavd::enable(on, t);
  }
  void release() {
    std::lock_guard<std::mutex> lk(m);
    released = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
};

TEST(ControllerThreads, StartDoesNotWaitForNavd) {
  LogCapture log;
  TempDir dir;
  auto clock = std::make_shared<FakeClock>();
  clock->setUptime(2000);
  auto tu = std::make_shared<FakeTu>();
  auto navd = std::make_shared<SlowNavd>();
  C::Platform p;
  p.clock = clock;
  p.navd = [navd] { return navd; };
  p.statusFeed = [] { return std::make_shared<FakeFeed>(); };
  p.dacPaths = {dir.file("dac"), dir.file("stored")};
  p.restoreDac = [] {};
  C ctrl(tu, std::make_shared<GnssPulseGate>(tu, clock), std::make_shared<RecordingEvents>(), p);
  // Started on another thread, so a start that blocks fails the check below and does not hang the
  // test.
  auto start = std::async(std::launch::async, [&] { ctrl.StartTest(); });
  bool returned = start.wait_for(10s) == std::future_status::ready;
  // Has to come before start.wait() and before the controller is destroyed, as either could
  // otherwise wait forever on the blocked navd call.
  navd->release();
  start.wait();
  EXPECT_TRUE(returned) << "the request waited for navd";
}

}  // namespace
