#pragma once
// One calibration run of the timing unit's oscillator against the GPS second:
// a check of its deviation, or a re-calibration through the DAC search. The
// run measures the raw 19.2 MHz counts the timing unit latches at each GNSS
// pulse, handed over through the shared GPSTimer.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "calibration/CalibrationDAC.h"
#include "calibration/GPSTimer.h"
#include "calibration/Seams.h"
#include "kv8exceptions.h"

namespace kv8 {

class CalibGPSWarmupException : public GenericException {
 public:
  using GenericException::GenericException;
};

class CalibrationGPS {
 public:
  enum StateEnum {
    CS_GPS_NOT_RUNNING = 256,
    CS_GPS_INIT = 257,
    CS_GPS_WAIT_SIGNAL = 258,
    CS_GPS_READY = 259,
    CS_GPS_TESTING = 260,
    CS_GPS_CALIBRATING = 261,
    CS_GPS_CALIBRATION_COMPLETED = 262,
    CS_GPS_TEST_COMPLETED = 263,
    CS_GPS_ABORTED = 264
  };
  struct TestResultData {
    bool CalibrationRequired = false;
    double Period = 0;
    int32_t Offset_ns = 0;
  };
  struct CalibrationResultData {
    double Period = 0;
    int32_t Offset_ns = 0;
  };
  using StateChangedFunc = std::function<void(CalibrationGPS& run, StateEnum state)>;

  static constexpr int64_t COUNTS_PER_SEC = 19200000;
  static constexpr int64_t COUNTS_TOLERANCE = 1920;  // 100 ppm
  static constexpr double US_PER_COUNT = 0.052083333333333336;
  static constexpr int64_t WAIT_SIGNAL_SECS = 900;
  static constexpr int64_t WARMUP_SECS = 900;
  // A run that sees no new GNSS pulse for this long ends with an error.
  static constexpr int64_t PULSE_TIMEOUT_SECS = 10;

  // What the run reaches outside itself; the defaults are the device's.
  struct Platform {
    std::shared_ptr<gps::Clock> clock;
    std::shared_ptr<gps::NavdRequests> navd;
    std::shared_ptr<gps::MessageFeed> statusFeed;
    DacPaths dacPaths;
    // false: no handler thread, the owner calls RunOnce (simulation).
    bool handlerThread = true;
  };

  CalibrationGPS(std::shared_ptr<GPSTimer> gpsTimer, Platform platform);
  ~CalibrationGPS();
  CalibrationGPS(const CalibrationGPS&) = delete;
  CalibrationGPS& operator=(const CalibrationGPS&) = delete;

  void Start();
  void StartTest(int64_t durationSecs);
  void Stop();
  bool IsRunning() const;
  bool InTestMode() const { return inTestMode; }
  StateEnum GetState() const { return calibGpsState.load(); }
  void SetState(StateEnum state);
  void SetStateChanged(StateChangedFunc f) { stateChanged = std::move(f); }
  int64_t TimeRemaining() const;
  TestResultData TestResult() const;
  CalibrationResultData CalibrationResult() const;
  CalibrationDAC::StateEnum DacState() const { return calibDAC.GetState(); }
  // One pass of the handler: what the handler thread does every 300 ms.
  void RunOnce();

  std::exception_ptr lastException;

 private:
  void HandlerThreadProc();
  void navdAttach();
  void OnStatusEvent(const std::string& data);
  int64_t CheckInterval(int64_t tick);
  void CheckPulseTimeout();

  int64_t testDuration = 0;
  gps::SteadyTime waitUntil{};
  std::atomic<StateEnum> calibGpsState{CS_GPS_NOT_RUNNING};
  CalibrationDAC calibDAC;
  int secsCount = 0;
  bool inTestMode = false;
  TestResultData testResult;
  CalibrationResultData calibResult;
  StateChangedFunc stateChanged;
  std::atomic<bool> exitThread{false};
  std::thread handlerThread;
  std::atomic<bool> stopFlag{false};
  std::shared_ptr<GPSTimer> gpsTimer;
  std::atomic<bool> gpsTimeIsValid{false};

  Platform platform;
  bool attached = false;
  // Handler-thread locals of the measurement.
  int64_t windowStart = -1;
  int64_t lastTick = -1;
  int64_t windowSum = 0;  // counts since the window start, wrap-safe
  gps::SteadyTime lastPulseSeen{};
};

}  // namespace kv8
