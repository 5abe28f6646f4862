// The alignment and the calibration against the navd stand-in over real
// sockets (loopback, ports of the system's choice), on real time.
#include <gtest/gtest.h>

#include "GpsFakes.h"
#include "calibration/GpsAdapters.h"
#include "calibration/TuGPSCalibration.h"
#include "calibration/TuGPSSync.h"
#include "navdsim/navd_server.h"
#include "navdsim/pps.h"
#include "tusim/tick_counter.h"

using namespace kv8::gps;
using namespace kv8::gps::test;
using namespace std::chrono_literals;

namespace {

// Real time, but setting the clocks is only recorded.
class RecordingRealClock : public FakeClock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  std::chrono::microseconds wallNow() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  }
  void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

template <typename F>
bool WaitFor(F cond, std::chrono::seconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool Has(RecordingEvents& ev, const std::string& e) {
  auto all = ev.all();
  return std::find(all.begin(), all.end(), e) != all.end();
}

// Pairs of a pulse and its message the alignment took up.
int Handled(const LogCapture& log) {
  int n = 0;
  for (auto& l : log.cap.lines()) n += l.text.rfind("HandleSync: syncState = ", 0) == 0;
  return n;
}

class WithNavd : public ::testing::Test {
 protected:
  LogCapture log;
  std::shared_ptr<navdsim::State> navd = std::make_shared<navdsim::State>();
  navdsim::NavdServer server{navd, {"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*"}};
};

TEST_F(WithNavd, AlignmentClosesItsLoop) {
  navd->Change([](navdsim::Script& s) { s.latency = 60ms; });
  auto clock = std::make_shared<RecordingRealClock>();
  auto tu = std::make_shared<FakeTu>();
  auto events = std::make_shared<RecordingEvents>();
  auto feed = std::make_shared<ZmqMessageFeed>(server.Bound().pulse, "", true);
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  tusim::TickCounter counter;
  counter.Add(-7777777);  // far from GPS time
  TuGPSSync sync(gate, events, feed, clock);
  sync.evt_adjust_ticks = [&](const TuGPSSync::EvtAdjustTicks& a) { counter.Add(a.Ticks); };
  sync.SetMode(TuGPSSync::SM_SYNC_CONTINUOUS);
  {
    // The timing unit latches the same edges the stand-in reports.
    navdsim::PpsSource pps([&](int64_t s) { sync.RouteGnssPulse(counter.At(s * navdsim::kNanosPerSecond)); });
    ASSERT_TRUE(WaitFor([&] { return Has(*events, "GPSSync 1 2"); }));
    int count = sync.GetStatus().syncCount;
    EXPECT_EQ(1, count);
    // The next pairs find the counter on GPS time: nothing more to correct
    // (a pulse that met the wrong message on a busy machine is no reason
    // either). Pairs are handled one after the other: two handled in full
    // once a third begins.
    const int handled = Handled(log);
    const int onTime = log.count("HandleSync: currTickDiff = 0");
    ASSERT_TRUE(WaitFor([&] { return Handled(log) >= handled + 3; }));
    EXPECT_GT(log.count("HandleSync: currTickDiff = 0"), onTime);
    EXPECT_EQ(count, sync.GetStatus().syncCount);
  }
  // The stand-in's time is this host's: a clock setting, if any, is to now.
  int64_t nowSecs = std::chrono::duration_cast<std::chrono::seconds>(clock->wallNow()).count();
  for (auto& set : clock->wallSets) EXPECT_NEAR(nowSecs, set.first, 5);
}

TEST_F(WithNavd, CalibrationAttachesAndFollowsStatusEvents) {
  auto clock = std::make_shared<FakeClock>();
  clock->setUptime(2000);
  auto tu = std::make_shared<FakeTu>();
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  auto events = std::make_shared<RecordingEvents>();
  TuGPSCalibration::Platform p;
  p.clock = clock;
  std::string rpc = server.Bound().rpc, status = server.Bound().status;
  p.navd = [rpc] { return std::make_shared<ZmqNavdRequests>(rpc); };
  p.statusFeed = [status] { return std::make_shared<ZmqMessageFeed>(status, "EventStatus", false); };
  p.restoreDac = [] {};
  p.threads = false;
  TuGPSCalibration calib(tu, gate, events, p);

  // navd refuses to switch the receiver on.
  navd->Change([](navdsim::Script& s) { s.failing.insert("Enable"); });
  calib.StartTest();
  calib.Step();
  EXPECT_EQ((std::vector<std::string>{"CheckStatus 2 0", "CheckError kv8::CalibrationGPS: Unable to query navd"}),
            events->take());

  // No UTC time yet: the run waits for navd's status event.
  navd->Change([](navdsim::Script& s) {
    s.failing.clear();
    s.validUtc = false;
  });
  calib.StartTest();
  calib.Step();
  calib.Step();
  EXPECT_EQ("CheckStatus 0 960", events->take().at(0));
  std::this_thread::sleep_for(200ms);  // the subscription reaches the publisher
  navd->Change([](navdsim::Script& s) { s.validUtc = true; });
  EXPECT_TRUE(WaitFor([&] {
    calib.Step();
    return log.has(LOG_DEBUG, "GPS is ready\n");
  }));
  calib.Stop();
  calib.Step();
  EXPECT_EQ((std::vector<std::string>{"CheckStatus 2 0", "CheckError Aborted"}), events->take());
}

}  // namespace
