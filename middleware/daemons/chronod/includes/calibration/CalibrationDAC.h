#pragma once
// The search for the DAC value that trims the timing unit's oscillator to the
// GPS second: warm-up, bisection, fine tuning, a 15-minute stability check,
// then the value is stored.
#include "tu_calibration.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "calibration/Seams.h"

namespace kv8 {

class CalibUtils {
 public:
  // printf-like, logged at info priority.
  static void Prnt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // Local time as "%Y-%m-%d %H:%M:%S".
  static std::string GetDateTimeString();
};

// Where the DAC value goes: the IIO attribute and the stored value.
struct DacPaths {
  std::string dacAttr = "/sys/bus/iio/devices/iio:device0/out_voltage0_raw";
  std::string calibFile = "/mnt/config/tu_dac_calibration";
};

class CalibrationDAC {
 public:
  enum StateEnum {
    CS_DAC_WARMUP = 0,
    CS_DAC_INIT = 1,
    CS_DAC_APPROX = 2,
    CS_DAC_FINETUNING = 3,
    CS_DAC_CHECKSTABLE = 4,
    CS_DAC_DONE = 5,
    CS_DAC_FAILED = 6
  };
  using StateChangedFunc = std::function<void(StateEnum oldState, StateEnum newState)>;

  static constexpr int64_t WARMUP_SECS = 900;
  static constexpr int32_t DAC_MIN = 10486;
  static constexpr int32_t DAC_MAX = 62914;
  static_assert(DAC_MIN == TuDACCalibration::kMin && DAC_MAX == TuDACCalibration::kMax,
                "start-up applies only values this search can produce");
  static constexpr int32_t DAC_START = 36700;
  static constexpr int64_t FINE_LIMIT_NS = 11;
  static constexpr int64_t FINE_TIMEOUT_SECS = 1800;
  static constexpr int64_t STABLE_SECS = 900;
  static constexpr int64_t STABLE_THRESHOLD_NS = 100;

  using Paths = DacPaths;

  explicit CalibrationDAC(std::shared_ptr<gps::Clock> clock = std::make_shared<gps::DeviceClock>(),
                          Paths paths = Paths());

  // One step with the offset measured over the last window (ns per second,
  // positive when the GPS second is longer than the oscillator's).
  void Process(int64_t offset);
  void SetState(StateEnum state);
  StateEnum GetState() const { return calibrationState.load(); }
  void SetStateChanged(StateChangedFunc f) { stateChanged = std::move(f); }
  int64_t TimeRemaining() const;
  void CalcProcessDeltaTime();
  void ClearLastProcessTime();
  void SetLogFile(const std::string& path);
  void WriteLog(int64_t period, int32_t offset);

  int32_t DacMin() const { return dacMin; }
  int32_t DacCurr() const { return dacCurr; }
  int32_t DacMax() const { return dacMax; }
  // The value the DAC holds from this search, -1 before the first write.
  int32_t DacWritten() const { return dacWritten; }
  // For tests: the bisection's state.
  void SetBounds(int32_t min, int32_t curr, int32_t max) { dacMin = min, dacCurr = curr, dacMax = max; }

 private:
  void WriteDac(int32_t value);
  void StoreValue();

  std::atomic<StateEnum> calibrationState{CS_DAC_WARMUP};
  StateChangedFunc stateChanged;
  gps::SteadyTime waitUntil{};
  gps::SteadyTime timeoutTime{};
  gps::SteadyTime lastProcessTime = gps::SteadyTime::min();
  std::chrono::milliseconds processDeltaTime{0};
  int32_t dacMin = DAC_MIN;
  int32_t dacMax = DAC_MAX;
  int32_t dacCurr = DAC_START;
  int32_t dacWritten = -1;
  std::ofstream logfile;
  std::shared_ptr<gps::Clock> clock;
  Paths paths;
};

}  // namespace kv8
