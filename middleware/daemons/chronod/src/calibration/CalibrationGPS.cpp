/*
 * Measures the timing unit's counter against GNSS pulses, either to test its accuracy or to
 * calibrate the oscillator through CalibrationDAC. Start and StartTest only prepare a run and set
 * the state; RunOnce does the work, one step per call, from the handler thread or directly from
 * the caller when there is none. It waits for a valid GPS time, aligns to a fresh pulse, sums the
 * intervals between pulses and turns their average into an offset in nanoseconds. An exception in
 * a step is kept in lastException and aborts the run.
 */
#include "calibration/CalibrationGPS.h"

#include <cmath>
#include <cstdio>

#include "gps.pb.h"
#include "kv8log.h"

namespace kv8 {

using namespace std::chrono_literals;

// The clock and paths are read from p before it is moved into platform. Members initialize in
// declaration order, so calibDAC has to stay declared ahead of platform.
CalibrationGPS::CalibrationGPS(std::shared_ptr<GPSTimer> timer, Platform p)
    : calibDAC(p.clock, p.dacPaths), gpsTimer(std::move(timer)), platform(std::move(p)) {
  calibDAC.SetState(CalibrationDAC::CS_DAC_WARMUP);
  // Passes DAC phase changes on to this object's listener with the GPS state unchanged. It is set
  // after the initial SetState, so construction reports nothing.
  calibDAC.SetStateChanged([this](CalibrationDAC::StateEnum, CalibrationDAC::StateEnum) {
    if (stateChanged) stateChanged(*this, calibGpsState.load());
  });
  // navd is attached by the handler at the start of the run, so a navd that
  // does not answer never holds up the daemon's main loop.
  if (platform.handlerThread) handlerThread = std::thread([this] { HandlerThreadProc(); });
}

CalibrationGPS::~CalibrationGPS() {
  // A running handler thread reports the abort itself as it leaves its loop; without one it is
  // done here. The feed is stopped after the join because the thread may still be starting it.
  stopFlag = true;
  exitThread = true;
  if (handlerThread.joinable()) {
    handlerThread.join();
  } else if (IsRunning()) {
    SetState(CS_GPS_ABORTED);
  }
  if (platform.statusFeed) platform.statusFeed->stop();
}

bool CalibrationGPS::IsRunning() const {
  switch (calibGpsState.load()) {
    case CS_GPS_NOT_RUNNING:
    case CS_GPS_CALIBRATION_COMPLETED:
    case CS_GPS_TEST_COMPLETED:
    case CS_GPS_ABORTED:
      return false;
    // A state not listed above counts as running, so a new final state has to be added there.
    default:
      return true;
  }
}

void CalibrationGPS::SetState(StateEnum state) {
  calibGpsState = state;
  if (stateChanged) stateChanged(*this, state);
}

// The validity is queried before the feed starts; the other way round, the older answer could
// overwrite a newer event.
void CalibrationGPS::navdAttach() {
  try {
    platform.navd->enable(true, 5000ms);
    gpsTimeIsValid = platform.navd->statusUtcValid(3000ms);
  } catch (const std::exception&) {
    throw GenericException(this, "Unable to query navd");
  }
  platform.statusFeed->start([this](const std::string& data) { OnStatusEvent(data); });
}

void CalibrationGPS::OnStatusEvent(const std::string& data) {
  GPSMessages::EventStatus ev;
  // An unreadable message leaves the last known validity in place, while one without a status
  // makes the time invalid.
  if (!ev.ParseFromString(data)) return;
  gpsTimeIsValid = ev.has_status() && ev.status().valid_fix() && ev.status().valid_utc_time();
}

void CalibrationGPS::Start() {
  if (IsRunning()) throw GenericException(this, "Already running");
  CalibUtils::Prnt("Quillo Calibration\nWarmup: %i min\nCheck stability: %i min\nTimeout: %i min\nThreshold: %i ns\n", 15,
                   15, 30, 100);
  kv8::log(LOG_DEBUG, "CalibrationGPS: Starting calibration\n");
  // Mode and result are set before the state, because the handler thread may act as soon as it
  // sees CS_GPS_INIT.
  inTestMode = false;
  calibResult = CalibrationResultData();
  SetState(CS_GPS_INIT);
}

void CalibrationGPS::StartTest(int64_t durationSecs) {
  if (IsRunning()) throw GenericException(this, "Already running");
  // A test never passes through the DAC's warm-up phase, so the uptime is checked here.
  if (platform.clock->uptimeSecs() < WARMUP_SECS)
    throw CalibGPSWarmupException("Device needs to run at least " + std::to_string(WARMUP_SECS / 60) +
                                  " minutes to start the test");
  kv8::log(LOG_DEBUG, "CalibrationGPS: Starting test\n");
  testDuration = durationSecs;
  inTestMode = true;
  testResult = TestResultData();
  SetState(CS_GPS_INIT);
}

// Only a request: the next RunOnce turns it into CS_GPS_ABORTED.
void CalibrationGPS::Stop() { stopFlag = true; }

CalibrationGPS::TestResultData CalibrationGPS::TestResult() const {
  // The result is readable only until the next run starts, since that changes the state.
  if (calibGpsState.load() != CS_GPS_TEST_COMPLETED) throw GenericException("Test not completed");
  return testResult;
}

CalibrationGPS::CalibrationResultData CalibrationGPS::CalibrationResult() const {
  if (calibGpsState.load() != CS_GPS_CALIBRATION_COMPLETED) throw GenericException("Calibration not completed");
  return calibResult;
}

void CalibrationGPS::HandlerThreadProc() {
  while (!exitThread) {
    RunOnce();
    platform.clock->sleepFor(300ms);
  }
  if (IsRunning()) SetState(CS_GPS_ABORTED);
}

// Returns the counts since lastTick, also across a counter wrap: from 4294967290 to 10 is 16. An
// interval outside the tolerance throws, which ends the run instead of distorting the average.
int64_t CalibrationGPS::CheckInterval(int64_t tick) {
  // The raw counter is 32 bits wide: the interval is taken modulo 2^32.
  int32_t d = static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(lastTick));
  if (d < COUNTS_PER_SEC - COUNTS_TOLERANCE || d > COUNTS_PER_SEC + COUNTS_TOLERANCE)
    throw GenericException(this, "Invalid GPS tick (Tick=" + std::to_string(tick) +
                                     ", lastTick=" + std::to_string(lastTick) + ")");
  return d;
}

// Called on passes without a new tick; lastPulseSeen restarts with each new one.
void CalibrationGPS::CheckPulseTimeout() {
  if (platform.clock->now() - lastPulseSeen >= std::chrono::seconds(PULSE_TIMEOUT_SECS))
    throw GenericException(this, "Timeout waiting for GNSS pulses");
}

void CalibrationGPS::RunOnce() {
  try {
    if (stopFlag.exchange(false) && IsRunning()) SetState(CS_GPS_ABORTED);
    // Read once, so that every comparison in this pass uses the same tick.
    int64_t tick = gpsTimer->lastTick.load().value;
    switch (calibGpsState.load()) {
      case CS_GPS_INIT:
        // The feed is attached once per object and reused by later runs.
        if (!attached) {
          attached = true;
          navdAttach();
        }
        waitUntil = platform.clock->now() + std::chrono::seconds(WAIT_SIGNAL_SECS);
        secsCount = 0;
        calibDAC.ClearLastProcessTime();
        // Sends the DAC search back to its beginning, so a repeated run does not continue from old
        // bounds.
        calibDAC.SetState(CalibrationDAC::CS_DAC_WARMUP);
        kv8::log(LOG_DEBUG, "Waiting for GPS signal...\n");
        SetState(CS_GPS_WAIT_SIGNAL);
        break;
      case CS_GPS_WAIT_SIGNAL:
        printf("CS_GPS_WAIT_SIGNAL tick = %lld\n", static_cast<long long>(tick));
        if (gpsTimeIsValid) {
          kv8::log(LOG_DEBUG, "GPS is ready\n");
          windowStart = lastTick = -1;
          lastPulseSeen = platform.clock->now();
          SetState(CS_GPS_READY);
        } else if (platform.clock->now() >= waitUntil) {
          throw GenericException(this, "Timeout waiting to acquire a GPS signal");
        }
        break;
      case CS_GPS_READY:
        printf("CS_GPS_READY tick = %lld\n", static_cast<long long>(tick));
        // The first tick seen may be almost a second old, so it serves only for comparison;
        // measuring starts at the next change.
        if (lastTick == -1) {
          lastTick = tick;
          CheckPulseTimeout();
          break;
        }
        if (tick == lastTick) {
          CheckPulseTimeout();
          break;
        }
        lastPulseSeen = platform.clock->now();
        windowStart = lastTick = tick;
        windowSum = 0;
        if (inTestMode) {
          // In a test secsCount counts down from the duration; in a calibration it counts up to
          // the window length.
          secsCount = static_cast<int>(testDuration);
          kv8::log(LOG_INFO, "Starting calibration test. Duration %i seconds\n", static_cast<int>(testDuration));
          SetState(CS_GPS_TESTING);
        } else {
          kv8::log(LOG_INFO, "Starting calibration\n");
          secsCount = 0;
          SetState(CS_GPS_CALIBRATING);
        }
        break;
      case CS_GPS_TESTING: {
        if (!gpsTimeIsValid) throw GenericException(this, "GPS signal lost");
        // Polling is faster than the pulses, so an unchanged tick just means that no new pulse has
        // come.
        if (tick == lastTick) {
          CheckPulseTimeout();
          break;
        }
        lastPulseSeen = platform.clock->now();
        windowSum += CheckInterval(tick);
        lastTick = tick;
        if (--secsCount <= 0) {
          // A duration of 0 still measures one interval, so the sum is divided by 1.
          int64_t dur = testDuration == 0 ? 1 : testDuration;
          double p = static_cast<double>(windowSum) / static_cast<double>(dur) * US_PER_COUNT;
          testResult.Period = p;
          // Deviation from 1000000 us in nanoseconds: a period of 1000000.75 gives 750 and
          // requires calibration, 1000000.5 gives 500 and does not.
          testResult.Offset_ns = static_cast<int32_t>((p - 1000000.0) * 1000.0);
          testResult.CalibrationRequired = std::abs(testResult.Offset_ns) > 650;
          kv8::log(LOG_INFO, "Calibration test result: period %0.3f, offset %i ns\n", p, testResult.Offset_ns);
          if (testResult.CalibrationRequired) kv8::log(LOG_WARNING, "Recalibration required\n");
          SetState(CS_GPS_TEST_COMPLETED);
        }
        break;
      }
      case CS_GPS_CALIBRATING: {
        if (!gpsTimeIsValid) throw GenericException(this, "GPS signal lost");
        if (tick == lastTick) {
          CheckPulseTimeout();
          break;
        }
        lastPulseSeen = platform.clock->now();
        windowSum += CheckInterval(tick);
        auto ds = calibDAC.GetState();
        // Fine tuning and the stability check average 60 intervals instead of 10, which spreads
        // the error of a single count further.
        int n = (ds == CalibrationDAC::CS_DAC_FINETUNING || ds == CalibrationDAC::CS_DAC_CHECKSTABLE) ? 60 : 10;
        // Comparing for equality is enough: the DAC phase, and with it n, changes only when
        // secsCount is back at 0.
        if (secsCount + 1 != n) {
          ++secsCount;
          lastTick = tick;
          break;
        }
        secsCount = 0;
        double p = static_cast<double>(windowSum) / n * US_PER_COUNT;
        // A period of 1000000.25 us becomes 1000000250 ns here and an offset of 250 ns below. A
        // 32-bit value holds periods up to about 2.1 s.
        int32_t periodNs = static_cast<int32_t>(p * 1000.0);
        int32_t diffNs = static_cast<int32_t>((p - 1000000.0) * 1000.0);
        // The completed run reports the measurement that completed it.
        calibResult.Period = p;
        calibResult.Offset_ns = diffNs;
        windowStart = lastTick = tick;
        windowSum = 0;
        calibDAC.WriteLog(periodNs, diffNs);
        // A positive offset means too many counts per second, so the DAC goes down. The state is
        // read again afterwards because this call may have finished or failed the run.
        calibDAC.Process(diffNs);
        if (calibDAC.GetState() == CalibrationDAC::CS_DAC_DONE) {
          kv8::log(LOG_INFO, "Calibration completed\n");
          SetState(CS_GPS_CALIBRATION_COMPLETED);
        } else if (calibDAC.GetState() == CalibrationDAC::CS_DAC_FAILED) {
          throw GenericException(this, "Calibration failed");
        }
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    // Saved before the state change, so a listener told of the abort already finds the cause.
    lastException = std::current_exception();
    SetState(CS_GPS_ABORTED);
    kv8::log(LOG_ERR, "HandlerThreadProc exception: %s\n", e.what());
  }
}

int64_t CalibrationGPS::TimeRemaining() const {
  int64_t r = 0;
  switch (calibGpsState.load()) {
    case CS_GPS_WAIT_SIGNAL: {
      int64_t wait = std::chrono::duration_cast<std::chrono::seconds>(waitUntil - platform.clock->now()).count();
      // An expired wait counts as 0, so it does not shorten the estimate for the run that follows.
      r = std::max<int64_t>(wait, 0) + (inTestMode ? testDuration : calibDAC.TimeRemaining());
      break;
    }
    case CS_GPS_READY:
      r = inTestMode ? testDuration : calibDAC.TimeRemaining();
      break;
    case CS_GPS_TESTING:
      // One pulse per second, so the intervals left are the seconds left.
      r = secsCount;
      break;
    case CS_GPS_CALIBRATING:
      r = calibDAC.TimeRemaining();
      break;
    default:
      break;
  }
  return r < 0 ? 0 : r;
}

}  // namespace kv8
