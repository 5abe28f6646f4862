/*
 * Drives the GPS alignment on a fake clock: a test hands over the latched ticks with
 * RouteGnssPulse(), advances the clock and delivers the time message through the feed. The
 * alignment pairs the two, compares GPS ticks with counter ticks and reports a correction through
 * evt_adjust_ticks, which the fixture passes to the fake timing unit. The tests then compare
 * recorded calls, events, log lines and GetStatus(). An event reads "GPSSync", old state, new
 * state, where 1 waits for the first sync, 2 is synced, 3 is invalid time and 0 follows disabling.
 * Taking calls or events empties the record, so each check sees only what came since.
 */
#include <gtest/gtest.h>

#include <future>

#include "GpsFakes.h"
#include "calibration/TuGPSSync.h"
#include "gps.pb.h"

using namespace kv8::gps;
using namespace kv8::gps::test;
using namespace std::chrono_literals;
using S = TuGPSSync;

namespace {

// A message names the second after its edge, so the pulse belonging to kUnix stands at 1700000000
// * 50000 = 85000000000000 ticks.
constexpr int64_t kUnix = 1700000001;  // pulse edge at 1 700 000 000

std::string Pulse(bool valid, int64_t unixtime) {
  GPSMessages::EventTimePulse p;
  p.set_is_valid(valid);
  p.set_unixtime(unixtime);
  return p.SerializeAsString();
}

class GpsSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wall clock starts 100000000 s behind the pulse edge, so a first sync has a reason to
    // write it. A clock already showing the target second is left alone.
    clock->wall = std::chrono::microseconds(int64_t(1600000000) * 1000000);
    sync.evt_adjust_ticks = [this](const S::EvtAdjustTicks& a) { tu->setTickTime(a.Ticks, a.Absolute); };
  }
  // The timing unit latches `ticks`, navd's message follows `after` later.
  void Pair(int64_t ticks, int64_t unixtime, bool valid = true, std::chrono::milliseconds after = 50ms) {
    // The pulse goes in before the clock moves, since its age at the message's arrival decides the
    // pairing. With the default 50 ms, a test that advances 950 ms more has its next pulse exactly
    // one second after this one.
    sync.RouteGnssPulse(ticks);
    clock->advance(after);
    feed->deliver(Pulse(valid, unixtime));
  }
  // Brings the alignment to SS_SYNCED with the tick counter on GPS time.
  void Synced() {
    // Setting the mode again discards an earlier alignment, so loops can call this helper for each
    // case and start from the same state.
    sync.SetMode(S::SM_SYNC_CONTINUOUS);
    Pair(0, kUnix);
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(S::SS_SYNCED, sync.GetStatus().state);
    // Drops what the first sync recorded, so that a test's expectations begin with its own first
    // pair.
    tu->takeCalls();
    events->take();
    clock->wallSets.clear();
  }
  // Counter value of a pulse whose message says unixtime, when the counter is on GPS time without
  // a timezone offset. Subtracting d from it gives a counter that is d ticks behind, and so an
  // expected correction of +d.
  int64_t TicksOf(int64_t unixtime) { return (unixtime - 1) * S::TICKS_PER_SEC; }

  LogCapture log;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeTu> tu = std::make_shared<FakeTu>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  std::shared_ptr<GnssPulseGate> gate = std::make_shared<GnssPulseGate>(tu, clock);
  // Declared last because it is built from the members above; it is also destroyed before them.
  S sync{gate, events, feed, clock};
};

TEST_F(GpsSync, FirstSyncWithTimezoneMovesCounterAndSetsClocks) {
  sync.SetTimezoneOffset(3600);
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  EXPECT_EQ((std::vector<std::string>{"setFixed 16 0"}), tu->takeCalls());
  EXPECT_TRUE(feed->running());
  Pair(123456, 1700000001, true, 50ms);

  // The timezone offset goes into the counter too: (1700000001 - 1 + 3600) * 50000 =
  // 85000180000000. The correction is relative, so the latched 123456 is subtracted from it.
  int64_t gps = 85000180000000;
  EXPECT_EQ((std::vector<std::string>{"tick " + std::to_string(gps - 123456) + " rel"}), tu->takeCalls());
  // The clock gets the pulse's second plus the 50 ms since the pulse.
  ASSERT_EQ(1u, clock->wallSets.size());
  EXPECT_EQ(1700003600, clock->wallSets[0].first);
  EXPECT_EQ(50000, clock->wallSets[0].second);
  ASSERT_EQ(1u, clock->rtcSets.size());
  // tm_year counts from 1900, so 2023 is stored as 123.
  EXPECT_EQ(2023 - 1900, clock->rtcSets[0].tm_year);
  EXPECT_EQ((std::vector<std::string>{"GPSSync 0 1", "GPSSync 1 2"}), events->take());
  auto st = sync.GetStatus();
  EXPECT_EQ(1, st.syncCount);
  EXPECT_EQ(gps - 123456, st.lastTickDiff);
  EXPECT_EQ(3600, st.tzOffset);
  EXPECT_TRUE(log.has(LOG_INFO, "TU-GPS first sync completed (tick diff: " + std::to_string(gps - 123456) + ")\n"));
}

TEST_F(GpsSync, PairsOnlyWithinASecondOfTheTimingUnitPulse) {
  // The limit is exclusive: a message 999 ms after the pulse still pairs, one at exactly 1000 ms
  // does not.
  struct Case {
    std::chrono::milliseconds after;
    bool paired;
  } cases[] = {{999ms, true}, {1000ms, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.after.count());
    sync.SetMode(S::SM_SYNC_CONTINUOUS);
    events->take();
    Pair(0, kUnix, true, c.after);
    // So late a message may belong to a pulse still on its way: it is
    // settled when the next message comes.
    clock->advance(1s);
    feed->deliver(Pulse(true, kUnix + 1));
    EXPECT_EQ(c.paired ? S::SS_SYNCED : S::SS_WAIT_FIRST_SYNC, sync.GetStatus().state);
    if (!c.paired) {
      EXPECT_TRUE(log.has(LOG_WARNING, "GPSTimePulse ignored, arrived late for last TU PPS (1000 ms)\n"));
    }
  }
}

TEST_F(GpsSync, DriftLimitsWhileSynced) {
  // diff is GPS ticks minus counter ticks. One tick either way is tolerated, 2 to 14 are corrected
  // at once, and from 15 on the pair is only held as a suspicion. The cases sit on both sides of
  // each limit, with both signs.
  struct Case {
    int64_t diff;
    bool corrected;
    bool suspect;  // not applied, nor called synced, until the next pair confirms it
  } cases[] = {{1, false, false}, {-1, false, false}, {2, true, false}, {-2, true, false},
               {14, true, false},  {-14, true, false}, {15, false, true}, {-15, false, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.diff);
    ASSERT_NO_FATAL_FAILURE(Synced());
    clock->advance(950ms);
    Pair(TicksOf(kUnix + 1) - c.diff, kUnix + 1);
    auto calls = tu->takeCalls();
    auto evs = events->take();
    if (c.corrected) {
      EXPECT_EQ((std::vector<std::string>{"tick " + std::to_string(c.diff) + " rel"}), calls);
      // A correction while synced is announced although the state stays the same, hence 2 to 2.
      // Listeners would otherwise not learn that the counter moved.
      EXPECT_EQ((std::vector<std::string>{"GPSSync 2 2"}), evs);
      EXPECT_EQ(2, sync.GetStatus().syncCount);
    } else if (c.suspect) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ((std::vector<std::string>{"GPSSync 2 3"}), evs);
      EXPECT_EQ(S::SS_INVALID_TIME, sync.GetStatus().state);
      EXPECT_EQ(S::SM_SYNC_CONTINUOUS, sync.GetStatus().mode);
      EXPECT_TRUE(feed->running());
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(evs.empty());
      EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
    }
  }
}

TEST_F(GpsSync, SyncOnceDisablesAfterFirstAlignment) {
  sync.SetMode(S::SM_SYNC_ONCE);
  Pair(5, kUnix);
  // The single alignment passes through the synced state before the mode switches itself off, so
  // listeners see 1 to 2 and then 2 to 0. Feed and pulse bit must be given up as well.
  EXPECT_EQ((std::vector<std::string>{"GPSSync 0 1", "GPSSync 1 2", "GPSSync 2 0"}), events->take());
  EXPECT_EQ(S::SM_DISABLED, sync.GetStatus().mode);
  EXPECT_FALSE(feed->running());
  EXPECT_EQ(0u, tu->fixed.load());
}

TEST_F(GpsSync, ClockTargetsBefore2000AndTheSameSecondAreNotWritten) {
  // 1999-12-31 23:59:59: the counter is corrected, the clocks are left alone.
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  // 946684800 is the first second of 2000, but the message names the second after the edge, so the
  // clock target is 946684799, one second too early to be written. The tick counter has no such
  // lower limit.
  Pair(0, 946684799 + 1);
  EXPECT_EQ("tick " + std::to_string(int64_t(946684799) * 50000) + " rel", tu->takeCalls().back());
  EXPECT_TRUE(clock->wallSets.empty());
  EXPECT_TRUE(clock->rtcSets.empty());
  EXPECT_TRUE(log.has(LOG_INFO, "Cannot set system clock. Time below min RTC value\n"));

  // The system clock already shows the second.
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  clock->wall = std::chrono::microseconds(int64_t(1700000000) * 1000000);
  // The target is 1700000000 s plus the 10 ms since the pulse, which lies in the second the clock
  // already shows.
  Pair(0, kUnix, true, 10ms);
  EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
  EXPECT_TRUE(clock->wallSets.empty());
  EXPECT_TRUE(clock->rtcSets.empty());
}

TEST_F(GpsSync, InvalidTimeAndRecovery) {
  // Invalid in the wait for the first sync changes nothing.
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  events->take();
  Pair(77, kUnix, false);
  EXPECT_EQ(S::SS_WAIT_FIRST_SYNC, sync.GetStatus().state);
  EXPECT_EQ(0, sync.GetStatus().lastTickDiff);
  EXPECT_TRUE(events->take().empty());

  ASSERT_NO_FATAL_FAILURE(Synced());
  clock->advance(950ms);
  // The ticks agree exactly with GPS time here, so only the is_valid flag can cause the change to
  // invalid time.
  Pair(TicksOf(kUnix + 1), kUnix + 1, false);
  EXPECT_EQ((std::vector<std::string>{"GPSSync 2 3"}), events->take());
  clock->advance(950ms);
  // One tick off is within the tolerance, so the state recovers with a log line and without a
  // correction.
  Pair(TicksOf(kUnix + 2) - 1, kUnix + 2);
  EXPECT_EQ((std::vector<std::string>{"GPSSync 3 2"}), events->take());
  EXPECT_TRUE(log.has(LOG_INFO, "TU-GPS resynched, no correction required\n"));
}

TEST_F(GpsSync, SetModeAgainForcesNewFirstSync) {
  ASSERT_NO_FATAL_FAILURE(Synced());
  clock->advance(950ms);
  Pair(TicksOf(kUnix + 1) - 5, kUnix + 1);
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  auto evs = events->take();
  // The 5 tick correction is recorded first, so only the last event belongs to the mode change.
  // Count and difference start again at 0.
  EXPECT_EQ("GPSSync 2 1", evs.back());
  EXPECT_EQ(0, sync.GetStatus().syncCount);
  EXPECT_EQ(0, sync.GetStatus().lastTickDiff);
  // The pulse before the mode change is no longer paired.
  feed->deliver(Pulse(true, kUnix + 1));
  EXPECT_EQ(S::SS_WAIT_FIRST_SYNC, sync.GetStatus().state);
}

TEST_F(GpsSync, SixtySecondsWithoutPulseFallToInvalidTimeOnce) {
  ASSERT_NO_FATAL_FAILURE(Synced());
  // The 59 steps end 59.05 s after the last pulse, because Synced() had already moved 50 ms past
  // it. The next step crosses the 60 s limit.
  for (int i = 0; i < 59; ++i) {
    clock->advance(1s);
    sync.TimeoutCheck();
  }
  EXPECT_TRUE(events->take().empty());
  clock->advance(1s);
  sync.TimeoutCheck();
  EXPECT_EQ((std::vector<std::string>{"GPSSync 2 3"}), events->take());
  // Two more minutes without a pulse add neither an event nor a log line: the timeout is reported
  // on the change, not on each check.
  for (int i = 0; i < 120; ++i) {
    clock->advance(1s);
    sync.TimeoutCheck();
  }
  EXPECT_TRUE(events->take().empty());
  EXPECT_EQ(1, log.count("No GPS timepulse received for the last 60 seconds\n"));
}

// Regressions of faults the alignment must not have.

TEST_F(GpsSync, RawCalibrationCountsNeverReachTheAlignment) {
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  gate->enterRawCounter();
  Pair(19200000, kUnix);  // a raw count would be a first correction of any size
  EXPECT_EQ(S::SS_WAIT_FIRST_SYNC, sync.GetStatus().state);
  gate->leaveRawCounter();
  // A pulse latched just before the switch may still arrive.
  clock->advance(950ms);
  // This pulse comes 950 ms after leaving the raw counter and is still dropped. The one a second
  // later is accepted and gives the first sync.
  Pair(38400000, kUnix + 1);
  EXPECT_EQ(S::SS_WAIT_FIRST_SYNC, sync.GetStatus().state);
  EXPECT_TRUE(tu->takeCalls().size() == 1);  // only the mask bit
  clock->advance(950ms);
  Pair(100, kUnix + 2);
  EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
}

TEST_F(GpsSync, PulseBitStaysWhileTheOtherOwnerNeedsIt) {
  // The gate keeps the bit, value 16, while at least one owner holds it. The test ends the two
  // uses in both orders, since either one clearing the bit directly would stop the other's pulses.
  gate->acquire(GnssPulseGate::CALIBRATION);
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  sync.SetMode(S::SM_DISABLED);
  EXPECT_EQ(16u, tu->fixed.load());
  gate->release(GnssPulseGate::CALIBRATION);
  EXPECT_EQ(0u, tu->fixed.load());

  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  gate->acquire(GnssPulseGate::CALIBRATION);
  gate->release(GnssPulseGate::CALIBRATION);
  EXPECT_EQ(16u, tu->fixed.load());
}

TEST_F(GpsSync, APulseIsPairedWithOneMessageOnly) {
  ASSERT_NO_FATAL_FAILURE(Synced());
  clock->advance(950ms);
  Pair(TicksOf(kUnix + 1) - 5, kUnix + 1);
  clock->advance(10ms);
  // At 60 ms after the pulse the duplicate is well within the pairing window, so its arrival time
  // cannot rule it out. Pairing it would apply the same 5 ticks a second time.
  feed->deliver(Pulse(true, kUnix + 1));  // duplicated message
  EXPECT_EQ((std::vector<std::string>{"tick 5 rel"}), tu->takeCalls());
  EXPECT_EQ(2, sync.GetStatus().syncCount);
}

TEST_F(GpsSync, LostOrLateTimingUnitPulseIsNotPairedWithTheNextSecond) {
  ASSERT_NO_FATAL_FAILURE(Synced());
  // The timing unit's pulse of the next second is lost: the message must not
  // take the already paired pulse.
  clock->advance(940ms);
  // This message comes 990 ms after the pulse that Synced() already used, close enough to pair by
  // time alone.
  feed->deliver(Pulse(true, kUnix + 1));
  // Its message lost as well, a pulse recorded late meets the message of the
  // following second within a second.
  clock->advance(50ms);
  sync.RouteGnssPulse(TicksOf(kUnix + 2));
  tu->takeCalls();
  clock->advance(990ms);
  // Pulse and message are 990 ms apart, but their seconds differ by one: pairing them would show a
  // difference of 50000 ticks. It must not reach the counter.
  feed->deliver(Pulse(true, kUnix + 3));
  // Arrival times and tick values disagree: nothing is applied, and the time
  // is not called synced until a consistent pair comes.
  clock->advance(20ms);
  sync.RouteGnssPulse(TicksOf(kUnix + 3));
  clock->advance(980ms);
  sync.RouteGnssPulse(TicksOf(kUnix + 4));
  clock->advance(50ms);
  feed->deliver(Pulse(true, kUnix + 4));
  EXPECT_TRUE(tu->takeCalls().empty());
  EXPECT_EQ(S::SM_SYNC_CONTINUOUS, sync.GetStatus().mode);
  EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
  for (const auto& e : events->take()) EXPECT_NE("GPSSync 2 0", e);
}

TEST_F(GpsSync, MessagePairsWithThePulseOfItsOwnSecondInEitherOrder) {
  struct Case {
    const char* order;
    // A message may arrive shortly before its own pulse is recorded. In that case it comes 980 ms
    // after the previous pulse and 30 ms before its own, so taking the last pulse seen would be
    // wrong by 50000 ticks.
    bool messageFirst;
  } cases[] = {{"pulse, then message", false}, {"message, then pulse", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    sync.SetMode(S::SM_SYNC_CONTINUOUS);
    tu->takeCalls();
    events->take();
    // The counter is on GPS time; the message of the second before is lost.
    sync.RouteGnssPulse(TicksOf(kUnix - 1));
    if (c.messageFirst) {
      clock->advance(980ms);
      feed->deliver(Pulse(true, kUnix));
      clock->advance(30ms);
      sync.RouteGnssPulse(TicksOf(kUnix));
      clock->advance(970ms);
      feed->deliver(Pulse(true, kUnix + 1));
      clock->advance(30ms);
      sync.RouteGnssPulse(TicksOf(kUnix + 1));
    } else {
      clock->advance(1s);
      sync.RouteGnssPulse(TicksOf(kUnix));
      clock->advance(60ms);
      feed->deliver(Pulse(true, kUnix));
      clock->advance(940ms);
      sync.RouteGnssPulse(TicksOf(kUnix + 1));
      clock->advance(60ms);
      feed->deliver(Pulse(true, kUnix + 1));
    }
    // The first sync sends its correction even when it is 0. A pairing with the neighbouring
    // second would show as 50000 or -50000 here.
    EXPECT_EQ((std::vector<std::string>{"tick 0 rel"}), tu->takeCalls());
    EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
    EXPECT_EQ(0, sync.GetStatus().lastTickDiff);
    EXPECT_TRUE(log.has(LOG_INFO, "TU-GPS first sync completed (tick diff: 0)\n"));
    clock->advance(1s);
  }
}

TEST_F(GpsSync, OffsetThatPersistsIsCorrectedAndNeverReportedSynced) {
  struct Case {
    const char* what;
    int64_t offset;  // GPS ticks minus counter ticks from now on
  } cases[] = {
      {"navd's time steps one second ahead", 50000},
      {"navd's time steps one second back", -50000},
      {"another client moved the counter", 34779},
      {"just past the drift limit", -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Synced());
    clock->advance(950ms);
    Pair(TicksOf(kUnix + 1) - c.offset, kUnix + 1);
    EXPECT_TRUE(tu->takeCalls().empty());
    EXPECT_EQ((std::vector<std::string>{"GPSSync 2 3"}), events->take());
    EXPECT_EQ(S::SS_INVALID_TIME, sync.GetStatus().state);
    clock->advance(950ms);
    // The second pair shows the same offset as the first, which confirms it. Only now is the
    // counter moved, by the whole offset, and the state goes from 3 back to 2.
    Pair(TicksOf(kUnix + 2) - c.offset, kUnix + 2);
    EXPECT_EQ((std::vector<std::string>{"tick " + std::to_string(c.offset) + " rel"}), tu->takeCalls());
    EXPECT_EQ((std::vector<std::string>{"GPSSync 3 2"}), events->take());
    EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
    EXPECT_EQ(S::SM_SYNC_CONTINUOUS, sync.GetStatus().mode);
    // The counter now follows GPS time: nothing more to do.
    clock->advance(950ms);
    Pair(TicksOf(kUnix + 3), kUnix + 3);
    EXPECT_TRUE(tu->takeCalls().empty());
    EXPECT_TRUE(events->take().empty());
  }
}

TEST_F(GpsSync, TimesNoReceiverReportsAreIgnored) {
  // The two extremes would overflow int64_t when multiplied by 50000 ticks per second, so the
  // range has to be checked before the conversion. The value -1 covers plain negative times.
  for (int64_t unixtime : {INT64_MAX, INT64_MIN, int64_t(-1)}) {
    SCOPED_TRACE(unixtime);
    sync.SetMode(S::SM_SYNC_CONTINUOUS);
    Pair(0, unixtime);
    EXPECT_EQ(S::SS_WAIT_FIRST_SYNC, sync.GetStatus().state);
    EXPECT_TRUE(log.has(LOG_WARNING, "GPSTimePulse ignored, time out of range (" + std::to_string(unixtime) + ")\n"));
    clock->advance(1s);
  }
}

TEST_F(GpsSync, OneFarOffPairIsNotApplied) {
  ASSERT_NO_FATAL_FAILURE(Synced());
  clock->advance(950ms);
  Pair(TicksOf(kUnix + 1) - 30000, kUnix + 1);
  clock->advance(950ms);
  // The counter is back within one tick, so the suspicion of 30000 ticks is dropped and the state
  // recovers without a correction.
  Pair(TicksOf(kUnix + 2) - 1, kUnix + 2);
  EXPECT_TRUE(tu->takeCalls().empty());
  EXPECT_EQ((std::vector<std::string>{"GPSSync 2 3", "GPSSync 3 2"}), events->take());
  // Two far-off pairs that disagree with each other are not applied either.
  clock->advance(950ms);
  Pair(TicksOf(kUnix + 3) - 30000, kUnix + 3);
  clock->advance(950ms);
  // The differences are now 30000 and then -20000. A second far-off pair confirms the first only
  // if both agree, so the state stays at invalid time.
  Pair(TicksOf(kUnix + 4) + 20000, kUnix + 4);
  EXPECT_TRUE(tu->takeCalls().empty());
  EXPECT_EQ(S::SS_INVALID_TIME, sync.GetStatus().state);
}

TEST_F(GpsSync, ClockFailureIsLoggedAndTheAlignmentGoesOn) {
  clock->failWall = true;
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  Pair(0, kUnix);
  EXPECT_EQ(S::SS_SYNCED, sync.GetStatus().state);
  EXPECT_TRUE(feed->running());
  EXPECT_TRUE(log.startsWith("Error setting clocks from GPS: Error setting system clock"));
  clock->failWall = false;
  clock->failRtc = true;
  clock->advance(950ms);
  // A difference of 3 ticks is in the range corrected at once, so the count must go from 1 to 2
  // with the RTC set to fail.
  Pair(TicksOf(kUnix + 1) - 3, kUnix + 1);
  EXPECT_EQ(2, sync.GetStatus().syncCount);
}

TEST_F(GpsSync, TimingUnitPulsesAndStatusDoNotWaitForACorrection) {
  std::promise<void> entered, release;
  auto releaseF = release.get_future().share();
  sync.evt_adjust_ticks = [&](const S::EvtAdjustTicks&) {
    // A promise can be set only once, so this handler suits exactly one correction. The test
    // delivers a single message for that reason.
    entered.set_value();
    releaseF.wait();
  };
  sync.SetMode(S::SM_SYNC_CONTINUOUS);
  sync.RouteGnssPulse(0);
  clock->advance(50ms);
  auto handler = std::async(std::launch::async, [&] { feed->deliver(Pulse(true, kUnix)); });
  entered.get_future().wait();
  // While the correction hangs, the reader's and the main loop's calls return.
  auto others = std::async(std::launch::async, [&] {
    sync.RouteGnssPulse(50000);
    sync.GetStatus();
    sync.TimeoutCheck();
  });
  bool done = others.wait_for(10s) == std::future_status::ready;
  // Released before the result is checked, whether or not the calls returned. The futures of
  // std::async wait for their tasks when destroyed, so a hanging correction would block the test
  // instead of failing it.
  release.set_value();
  handler.wait();
  EXPECT_TRUE(done);
}

}  // namespace
