#pragma once
// Keeps the timing unit's tick counter, the system clock and the RTC on GPS
// time (shifted by the time-zone offset) by pairing the timing unit's GNSS
// pulse with navd's time-pulse message of the same second.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "calibration/GnssPulseGate.h"
#include "calibration/Seams.h"

using tu_tick = int64_t;

class TuGPSSync {
 public:
  enum SyncModeEnum { SM_DISABLED = 0, SM_SYNC_ONCE = 1, SM_SYNC_CONTINUOUS = 2 };
  enum SyncStateEnum { SS_DISABLED = 0, SS_WAIT_FIRST_SYNC = 1, SS_SYNCED = 2, SS_INVALID_TIME = 3 };

  struct EvtAdjustTicks {
    tu_tick Ticks;
    bool Absolute;
  };
  using evt_adjust_ticks_f = std::function<void(const EvtAdjustTicks&)>;

  struct Status {
    SyncModeEnum mode;
    int32_t tzOffset;
    SyncStateEnum state;
    int32_t syncCount;
    int64_t lastTickDiff;
  };

  static constexpr int64_t TICKS_PER_SEC = 50000;
  static constexpr int64_t MIN_CLOCK_SECS = 946684800;  // 2000-01-01 00:00:00
  static constexpr int TIMEOUT_CHECKS = 60;
  static constexpr int64_t DRIFT_LIMIT = 14;
  // A message that arrives less than this after a pulse belongs to it; one
  // that arrives later waits for a pulse that may follow it.
  static constexpr std::chrono::milliseconds PAIR_SPLIT{500};

  // gate may be shared with the calibration; feed is navd's time pulses.
  TuGPSSync(std::shared_ptr<kv8::gps::GnssPulseGate> gate, std::shared_ptr<kv8::gps::StatusEvents> events,
            std::shared_ptr<kv8::gps::MessageFeed> feed, std::shared_ptr<kv8::gps::Clock> clock);
  ~TuGPSSync();
  TuGPSSync(const TuGPSSync&) = delete;
  TuGPSSync& operator=(const TuGPSSync&) = delete;

  void SetMode(SyncModeEnum mode);
  void SetTimezoneOffset(int32_t seconds);
  // A GNSS pulse of the timing unit (event reader thread): cheap, never
  // waits for a correction in progress.
  void TimePulseFromTU(tu_tick ticks);
  // One time-pulse message of navd (its subscriber thread). It is paired
  // with the pulse of its own second whichever of the two arrives first; a
  // message that came before its pulse is paired when the next one arrives.
  void HandleGPSTimePulse(bool valid, int64_t unixtime);
  // A raw data frame from port 8001; unparsable ones are dropped.
  void HandleGPSTimePulseMessage(const std::string& data);
  // Once a second from the main loop; never waits for a correction.
  void TimeoutCheck();
  Status GetStatus() const;

  // Routes one GNSS pulse of the timing unit: raw counts of a calibration
  // run are kept away from the alignment.
  void RouteGnssPulse(tu_tick ticks);

  evt_adjust_ticks_f evt_adjust_ticks;

  static const char* StateName(SyncStateEnum s);
  static SyncModeEnum FromModeNumber(int n) {
    return n == 1 ? SM_SYNC_ONCE : n == 2 ? SM_SYNC_CONTINUOUS : SM_DISABLED;
  }

 private:
  struct TuPulse {
    kv8::gps::SteadyTime Time{};
    tu_tick Ticks = 0;
    bool Ready = false;
    uint64_t Seq = 0;
  };
  struct GpsMessage {
    kv8::gps::SteadyTime Time{};
    bool Valid = false;
    int64_t Unixtime = 0;
    bool Present = false;
    TuPulse Before;  // the pulse it may belong to when none follows it
  };

  void __SetMode(SyncModeEnum mode);
  void __ResolvePending();
  void __Pair(const GpsMessage& msg, const TuPulse& pulse);
  void __HandleSync(tu_tick tuTicks, int64_t gpsTicks, bool valid, kv8::gps::SteadyTime pulseTime);
  void __DriftCheck(int64_t d, int64_t secs, kv8::gps::SteadyTime pulseTime, SyncStateEnum st);
  void __DoAdjustTicks(int64_t d);
  void __DoAdjustSystemClock(int64_t secs, kv8::gps::SteadyTime pulseTime);
  void __SetClocksLogged(int64_t secs, kv8::gps::SteadyTime pulseTime);
  void __UpdateSyncState(SyncStateEnum s);
  SyncStateEnum state() const;

  std::shared_ptr<kv8::gps::GnssPulseGate> gate;
  std::shared_ptr<kv8::gps::StatusEvents> events;
  std::shared_ptr<kv8::gps::MessageFeed> gpsSubscriber;
  std::shared_ptr<kv8::gps::Clock> clock;

  // Serialises pulse handling and mode changes; may be held across slow
  // attribute writes and clock setting, so the event reader never takes it.
  std::mutex opMtx;
  // Guards the fields below; only ever held briefly.
  mutable std::mutex mtx;
  SyncModeEnum syncMode = SM_DISABLED;
  SyncStateEnum syncState = SS_DISABLED;
  int32_t tz_offset_secs = 0;
  int64_t currTickDiff = 0;
  int32_t syncCount = 0;
  int32_t timeoutCnt = 0;

  // Main thread only.
  kv8::gps::SteadyTime nextTimeoutCheck = kv8::gps::SteadyTime::min();
  bool timeoutActive = false;

  // The latest GNSS pulse; the reader thread writes it under its own lock.
  std::mutex pulseMtx;
  TuPulse lastTuTimePulse;
  TuPulse prevTuTimePulse;
  uint64_t pulseSeq = 0;
  uint64_t pairedSeq = 0;  // pulses up to this one are paired; one message each

  // Under opMtx: a message waiting for its pulse, and a difference beyond the
  // drift limit that the next pair has to confirm before it is applied.
  GpsMessage pendingMsg;
  bool suspect = false;
  int64_t suspectDiff = 0;
};
