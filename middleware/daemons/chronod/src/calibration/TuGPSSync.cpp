/*
 * Aligns the timing unit's tick counter, and with it the system clock and RTC, to GPS time. Two
 * streams come in on different threads: hardware pulses with a tick count through RouteGnssPulse,
 * and messages naming the second through the subscriber. HandleGPSTimePulse matches them by
 * arrival time, __Pair computes the expected ticks, and __HandleSync decides by state whether to
 * correct. opMtx serializes mode changes and pair handling, pulseMtx guards the recorded pulses,
 * and mtx guards the status values; the last two are held only briefly.
 */
#include "calibration/TuGPSSync.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "kv8log.h"
#include "gps.pb.h"

using kv8::gps::SteadyTime;

namespace {

// buf is used only for a mode number outside the enum, so it must live as long as the returned
// pointer is used.
const char* ModeName(TuGPSSync::SyncModeEnum m, char* buf, size_t n) {
  switch (m) {
    case TuGPSSync::SM_DISABLED: return "SM_DISABLED";
    case TuGPSSync::SM_SYNC_ONCE: return "SM_SYNC_ONCE";
    case TuGPSSync::SM_SYNC_CONTINUOUS: return "SM_SYNC_CONTINUOUS";
  }
  snprintf(buf, n, "%d", static_cast<int>(m));
  return buf;
}

}  // namespace

const char* TuGPSSync::StateName(SyncStateEnum s) {
  switch (s) {
    case SS_DISABLED: return "SS_DISABLED";
    case SS_WAIT_FIRST_SYNC: return "SS_WAIT_FIRST_SYNC";
    case SS_SYNCED: return "SS_SYNCED";
    case SS_INVALID_TIME: return "SS_INVALID_TIME";
  }
  return "?";
}

TuGPSSync::TuGPSSync(std::shared_ptr<kv8::gps::GnssPulseGate> g, std::shared_ptr<kv8::gps::StatusEvents> ev,
                     std::shared_ptr<kv8::gps::MessageFeed> feed, std::shared_ptr<kv8::gps::Clock> clk)
    : gate(std::move(g)), events(std::move(ev)), gpsSubscriber(std::move(feed)), clock(std::move(clk)) {}

TuGPSSync::~TuGPSSync() {
  try {
    // Gives up the alignment's share of the gate and publishes the change to SS_DISABLED.
    SetMode(SM_DISABLED);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "~TuGPSSync() exception: %s\n", e.what());
  }
  gpsSubscriber->stop();
}

TuGPSSync::SyncStateEnum TuGPSSync::state() const {
  std::lock_guard<std::mutex> lk(mtx);
  return syncState;
}

TuGPSSync::Status TuGPSSync::GetStatus() const {
  std::lock_guard<std::mutex> lk(mtx);
  return Status{syncMode, tz_offset_secs, syncState, syncCount, currTickDiff};
}

void TuGPSSync::SetMode(SyncModeEnum mode) {
  // The subscriber's thread may be waiting for opMtx inside a pulse: wait for
  // it to end before taking the lock.
  gpsSubscriber->stop();
  std::lock_guard<std::mutex> op(opMtx);
  __SetMode(mode);
}

void TuGPSSync::SetTimezoneOffset(int32_t seconds) {
  kv8::log(LOG_DEBUG, "Timezone offset: %i s\n", seconds);
  std::lock_guard<std::mutex> lk(mtx);
  // __Pair reads the offset anew each time, so a change counts from the next pair on.
  tz_offset_secs = seconds;
}

// The caller holds opMtx: either SetMode, or the pulse handling when a one-time sync has finished.
// Setting the same mode again also restarts the alignment from the beginning.
void TuGPSSync::__SetMode(SyncModeEnum mode) {
  bool wasOn;
  {
    std::lock_guard<std::mutex> lk(mtx);
    wasOn = syncMode != SM_DISABLED;
  }
  if (wasOn) gpsSubscriber->stop();
  char buf[16];
  {
    std::lock_guard<std::mutex> lk(mtx);
    syncMode = mode;
    syncCount = 0;
    currTickDiff = 0;
  }
  kv8::log(LOG_INFO, "TU-GPS mode: %s\n", ModeName(mode, buf, sizeof buf));
  {
    // Pulses from before the change must not pair with messages after it. The sequence numbers go
    // on counting, so pairedSeq stays comparable.
    std::lock_guard<std::mutex> lk(pulseMtx);
    lastTuTimePulse.Ready = false;
    prevTuTimePulse.Ready = false;
  }
  pendingMsg.Present = false;
  suspect = false;
  if (mode == SM_DISABLED) {
    gate->release(kv8::gps::GnssPulseGate::ALIGNMENT);
    __UpdateSyncState(SS_DISABLED);
  } else {
    // The state is set before pulses and messages are let in. A pair that met SS_DISABLED would be
    // ignored.
    __UpdateSyncState(SS_WAIT_FIRST_SYNC);
    gate->acquire(kv8::gps::GnssPulseGate::ALIGNMENT);
    gpsSubscriber->start([this](const std::string& data) { HandleGPSTimePulseMessage(data); });
  }
}

void TuGPSSync::RouteGnssPulse(tu_tick ticks) {
  if (gate->rawCounts()) return;  // a raw oscillator count, not a tick
  TimePulseFromTU(ticks);
}

// Runs on the event reader's thread and takes only pulseMtx, so a correction in progress under
// opMtx does not hold up the reader.
void TuGPSSync::TimePulseFromTU(tu_tick ticks) {
  SteadyTime now = clock->now();
  std::lock_guard<std::mutex> lk(pulseMtx);
  // Two pulses are kept because a waiting message is resolved only when the next message comes,
  // and by then a newer pulse may have replaced the one it belongs to.
  prevTuTimePulse = lastTuTimePulse;
  lastTuTimePulse.Time = now;
  lastTuTimePulse.Ticks = ticks;
  lastTuTimePulse.Ready = true;
  lastTuTimePulse.Seq = ++pulseSeq;
}

void TuGPSSync::HandleGPSTimePulseMessage(const std::string& data) {
  GPSMessages::EventTimePulse msg;
  // Data that does not parse is dropped without a log entry.
  if (!msg.ParseFromString(data)) return;
  try {
    HandleGPSTimePulse(msg.is_valid(), msg.unixtime());
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Exception in GPS time pulse handler: %s\n", e.what());
  }
}

// Pairs a message at once if the newest pulse is less than PAIR_SPLIT old and not yet used.
// Otherwise the message waits, since its pulse may arrive after it, and the next message settles
// the matter.
void TuGPSSync::HandleGPSTimePulse(bool valid, int64_t unixtime) {
  std::lock_guard<std::mutex> op(opMtx);
  const SteadyTime now = clock->now();
  // A message that waited for its pulse: by now that pulse came or never will.
  if (pendingMsg.Present) {
    // A repeat of the waiting second is dropped, so the first message keeps its arrival time and
    // its chance of a pulse.
    if (pendingMsg.Unixtime == unixtime && now - pendingMsg.Time < PAIR_SPLIT) {
      kv8::log(LOG_DEBUG, "GPSTimePulse ignored, same second as the waiting one\n");
      return;
    }
    __ResolvePending();
  }
  TuPulse last;
  uint64_t paired;
  {
    std::lock_guard<std::mutex> lk(pulseMtx);
    last = lastTuTimePulse;
    paired = pairedSeq;
  }
  GpsMessage msg;
  msg.Time = now;
  msg.Valid = valid;
  msg.Unixtime = unixtime;
  msg.Present = true;
  if (last.Ready) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last.Time).count();
    int msAbs = static_cast<int>(std::llabs(ms));
    kv8::log(LOG_DEBUG, "HandleGPSTimePulse: %i ms since last pulse\n", msAbs);
    const bool recent = now - last.Time < PAIR_SPLIT;
    // Sequence numbers above pairedSeq mark unused pulses, so no pulse serves two messages.
    if (recent && last.Seq > paired) {
      __Pair(msg, last);
      return;
    }
    if (recent) {
      kv8::log(LOG_DEBUG, "GPSTimePulse ignored, last TU PPS already paired\n");
      return;
    }
    if (last.Seq > paired) {
      // An unused pulse that is too old for a direct match but under a second old is kept as a
      // fallback. With a gap of 1200 ms it is only logged, and the message waits without one.
      if (msAbs < 1000)
        msg.Before = last;
      else
        kv8::log(LOG_WARNING, "GPSTimePulse ignored, arrived late for last TU PPS (%i ms)\n", msAbs);
    }
  }
  // The pulse of this second may still be on its way.
  pendingMsg = msg;
}

void TuGPSSync::__ResolvePending() {
  GpsMessage msg = pendingMsg;
  // Cleared first, so a message is resolved once whatever the outcome.
  pendingMsg.Present = false;
  TuPulse pulses[2];
  uint64_t paired;
  {
    std::lock_guard<std::mutex> lk(pulseMtx);
    pulses[0] = prevTuTimePulse;
    pulses[1] = lastTuTimePulse;
    paired = pairedSeq;
  }
  // Goes from the older pulse to the newer one and takes the first that arrived with the message
  // or less than PAIR_SPLIT after it. The earlier pulse noted in Before is used only if neither
  // fits.
  for (const TuPulse& p : pulses) {
    if (p.Ready && p.Seq > paired && p.Time >= msg.Time && p.Time - msg.Time < PAIR_SPLIT) {
      __Pair(msg, p);
      return;
    }
  }
  if (msg.Before.Ready && msg.Before.Seq > paired) {
    __Pair(msg, msg.Before);
    return;
  }
  kv8::log(LOG_WARNING, "GPSTimePulse ignored, no TU PPS for it (unixtime %lld)\n",
           static_cast<long long>(msg.Unixtime));
}

void TuGPSSync::__Pair(const GpsMessage& msg, const TuPulse& pulse) {
  int32_t tz;
  {
    std::lock_guard<std::mutex> lk(pulseMtx);
    // The pulse counts as used even if the message is rejected below.
    pairedSeq = pulse.Seq;
  }
  {
    std::lock_guard<std::mutex> lk(mtx);
    // Any pair resets the timeout, also one whose GPS time is not valid.
    timeoutCnt = 0;
    tz = tz_offset_secs;
  }
  // A time no receiver reports would overflow the tick arithmetic.
  constexpr int64_t kMaxSecs = int64_t(1) << 40;
  if (msg.Unixtime < 0 || msg.Unixtime > kMaxSecs) {
    kv8::log(LOG_WARNING, "GPSTimePulse ignored, time out of range (%lld)\n", static_cast<long long>(msg.Unixtime));
    return;
  }
  // The pulse is taken to mark the second before the one in the message. Unixtime 1000 with an
  // offset of 3600 gives 4599 seconds, times TICKS_PER_SEC.
  int64_t gpsTicks = (msg.Unixtime - 1 + static_cast<int64_t>(tz)) * TICKS_PER_SEC;
  // The pulse's own arrival time goes along, because a pair resolved late may be about a second
  // old when the clock is set.
  __HandleSync(pulse.Ticks, gpsTicks, msg.Valid, pulse.Time);
}

void TuGPSSync::__HandleSync(tu_tick tuTicks, int64_t gpsTicks, bool valid, SteadyTime pulseTime) {
  SyncStateEnum st = state();
  // Positive when the unit is behind GPS. On overflow the result takes the sign of the true
  // difference, and INT64_MIN + 1 is used at the low end because llabs(INT64_MIN) is undefined.
  int64_t d;
  // A damaged tick count must not overflow: it is just far off.
  if (__builtin_sub_overflow(gpsTicks, tuTicks, &d)) d = tuTicks < 0 ? INT64_MAX : INT64_MIN + 1;
  int64_t diff;
  {
    std::lock_guard<std::mutex> lk(mtx);
    // An invalid message leaves the last valid difference in place for GetStatus.
    if (valid) currTickDiff = d;
    diff = currTickDiff;
  }
  kv8::log(LOG_DEBUG, "HandleSync: syncState = %s\n", StateName(st));
  kv8::log(LOG_DEBUG, "HandleSync: tuTicks = %lld\n", static_cast<long long>(tuTicks));
  kv8::log(LOG_DEBUG, "HandleSync: gpsTicks= %lld (valid: %i)\n", static_cast<long long>(gpsTicks), valid ? 1 : 0);
  kv8::log(LOG_DEBUG, "HandleSync: currTickDiff = %lld\n", static_cast<long long>(diff));
  int64_t secs = gpsTicks / TICKS_PER_SEC;

  switch (st) {
    case SS_DISABLED:
      break;
    case SS_WAIT_FIRST_SYNC: {
      if (!valid) break;
      // The first valid pair is applied whatever its size, since the counter has no known relation
      // to GPS before it.
      __DoAdjustTicks(diff);
      __SetClocksLogged(secs, pulseTime);
      kv8::log(LOG_INFO, "TU-GPS first sync completed (tick diff: %lld)\n", static_cast<long long>(diff));
      __UpdateSyncState(SS_SYNCED);
      SyncModeEnum mode;
      {
        std::lock_guard<std::mutex> lk(mtx);
        mode = syncMode;
      }
      if (mode == SM_SYNC_ONCE) {
        kv8::log(LOG_INFO, "Disabling TU-GPS sync due mode setting\n");
        // opMtx is already held here. SetMode would try to lock it a second time.
        __SetMode(SM_DISABLED);
      }
      break;
    }
    case SS_SYNCED:
      if (!valid) {
        kv8::log(LOG_WARNING, "No valid GPS time\n");
        __UpdateSyncState(SS_INVALID_TIME);
        break;
      }
      __DriftCheck(diff, secs, pulseTime, st);
      break;
    case SS_INVALID_TIME:
      if (!valid) break;
      kv8::log(LOG_WARNING, "Regained valid GPS time. Attempting sync\n");
      __DriftCheck(diff, secs, pulseTime, st);
      break;
  }
}

// Sorts a valid difference into three cases: above DRIFT_LIMIT it needs a second pair to confirm
// it, below 2 ticks it is left alone, and anything between is corrected at once.
void TuGPSSync::__DriftCheck(int64_t d, int64_t secs, SteadyTime pulseTime, SyncStateEnum st) {
  int64_t ad = std::llabs(d);
  if (ad > DRIFT_LIMIT) {
    // Oscillator drift never gets this far in a second: either a pulse met
    // the wrong message once, or the counter really is off (moved by someone
    // else, or a whole second wrong). The next pair tells which; meanwhile
    // the time is not claimed to be synced.
    int64_t change = 0;
    // Confirmed when the new offset differs from the suspect one by at most DRIFT_LIMIT. Offsets
    // of 9000000 and 9000001 differ by 1 and agree, while 9000000 and -9000000 do not. A change of
    // INT64_MIN is excluded because llabs cannot represent its result.
    const bool same = suspect && !__builtin_sub_overflow(d, suspectDiff, &change) && change != INT64_MIN &&
                      std::llabs(change) <= DRIFT_LIMIT;
    if (same) {
      suspect = false;
      kv8::log(LOG_WARNING, "TU-GPS offset confirmed, correcting (tick diff: %lld)\n", static_cast<long long>(d));
      __DoAdjustTicks(d);
      __SetClocksLogged(secs, pulseTime);
      __UpdateSyncState(SS_SYNCED);
      return;
    }
    suspect = true;
    suspectDiff = d;
    kv8::log(LOG_WARNING, "TU-GPS ticks drift too high, waiting for the next pulse (tick diff: %lld)\n",
             static_cast<long long>(d));
    // From SS_INVALID_TIME there is nothing to change, and a call would publish a needless event.
    if (st == SS_SYNCED) __UpdateSyncState(SS_INVALID_TIME);
    return;
  }
  // A pair within the limit clears the suspicion, so a later outlier has to be confirmed afresh.
  suspect = false;
  // A difference of -1, 0 or 1 tick is not corrected; 2 ticks are.
  if (ad < 2) {
    if (st == SS_INVALID_TIME) {
      kv8::log(LOG_INFO, "TU-GPS resynched, no correction required\n");
      __UpdateSyncState(SS_SYNCED);
    }
    return;
  }
  __DoAdjustTicks(d);
  __SetClocksLogged(secs, pulseTime);
  kv8::log(LOG_DEBUG, "TU-GPS sync correction (tick diff: %lld)\n", static_cast<long long>(d));
  __UpdateSyncState(SS_SYNCED);
}

void TuGPSSync::__DoAdjustTicks(int64_t d) {
  // The adjustment is relative: d is added to the counter, not set as its value. The callback runs
  // without mtx held.
  if (evt_adjust_ticks) evt_adjust_ticks(EvtAdjustTicks{d, false});
  std::lock_guard<std::mutex> lk(mtx);
  ++syncCount;
}

void TuGPSSync::__SetClocksLogged(int64_t secs, SteadyTime pulseTime) {
  // A clock that cannot be set must not stop the alignment: the tick counter
  // is what the timing depends on.
  try {
    __DoAdjustSystemClock(secs, pulseTime);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Error setting clocks from GPS: %s\n", e.what());
  }
}

void TuGPSSync::__DoAdjustSystemClock(int64_t secs, SteadyTime pulseTime) {
  // The clock is set to the pulse's second plus the time since the pulse.
  int64_t elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(clock->now() - pulseTime).count();
  // Keeps a pulse time later than now from moving the target back before the pulse's second.
  if (elapsedUs < 0) elapsedUs = 0;
  // With secs 1700000000 and a pulse 1250000 us ago, the clock is set to 1700000001 s and 250000
  // us.
  int64_t targetUs = secs * 1000000 + elapsedUs;
  int64_t tsec = targetUs / 1000000;
  int64_t tusec = targetUs % 1000000;
  // If the wall clock already shows the right second, neither it nor the RTC is touched, so
  // differences within a second stay.
  if (tsec == clock->wallNow().count() / 1000000) return;
  if (secs < MIN_CLOCK_SECS) {
    kv8::log(LOG_INFO, "Cannot set system clock. Time below min RTC value\n");
    return;
  }
  clock->setWallClock(tsec, tusec);
  time_t t = static_cast<time_t>(tsec);
  struct tm utc {};
  gmtime_r(&t, &utc);
  kv8::log(LOG_INFO, "Update RTC: %02i/%02i/%04i %02i:%02i:%02i\n", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900,
       utc.tm_hour, utc.tm_min, utc.tm_sec);
  clock->setRtc(utc);
}

void TuGPSSync::__UpdateSyncState(SyncStateEnum s) {
  SyncStateEnum old;
  {
    std::lock_guard<std::mutex> lk(mtx);
    old = syncState;
    syncState = s;
  }
  // Published after mtx is released, also when old and new state are equal, as after a small
  // correction while synced.
  events->gpsSync(old, s);
}

void TuGPSSync::TimeoutCheck() {
  SteadyTime now = clock->now();
  if (now < nextTimeoutCheck) return;
  // A pulse being handled holds opMtx; it will reset the count anyway, and
  // the main loop must not wait behind a correction.
  std::unique_lock<std::mutex> op(opMtx, std::try_to_lock);
  if (!op.owns_lock()) return;
  bool expired;
  {
    std::lock_guard<std::mutex> lk(mtx);
    // Counts only while synced. __Pair resets the count, so it takes a stretch without pairs to
    // reach TIMEOUT_CHECKS.
    if (syncState != SS_SYNCED) return;
    ++timeoutCnt;
    expired = timeoutCnt >= TIMEOUT_CHECKS;
  }
  // Acts only when the timeout begins or ends, so the warning is not repeated on each call.
  if (expired == timeoutActive) return;
  if (expired) {
    kv8::log(LOG_WARNING, "No GPS timepulse received for the last %i seconds\n", TIMEOUT_CHECKS);
    // From SS_INVALID_TIME the next valid pair goes through __DriftCheck, which can bring the
    // state back to SS_SYNCED.
    if (state() == SS_SYNCED) __UpdateSyncState(SS_INVALID_TIME);
  }
  timeoutActive = expired;
  nextTimeoutCheck = now + std::chrono::seconds(1);
}
