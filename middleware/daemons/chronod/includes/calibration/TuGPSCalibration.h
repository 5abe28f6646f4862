#pragma once
// chronod's controller of oscillator calibration: one run at a time (a check
// or a re-calibration), the timing unit prepared for it and reset after it,
// every state change turned into status, result and error events.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "calibration/CalibrationGPS.h"
#include "calibration/GnssPulseGate.h"
#include "calibration/Seams.h"

class TuGPSCalibration {
 public:
  static constexpr uint32_t PIO_NIOS_OUT_RAW_COUNTER_ENA = 2;
  static constexpr int64_t TEST_DURATION_SECS = 60;

  // Enumerations of the timing schema's calibration events.
  enum CheckStatus { CCS_WAIT_GPS = 0, CCS_STARTED = 1, CCS_DONE = 2 };
  enum CalibStatus { CS_WAIT_GPS = 0, CS_WARMUP = 1, CS_CALIBRATING = 2, CS_DONE = 3 };

  struct Platform {
    std::shared_ptr<kv8::gps::Clock> clock;
    // A fresh request client and status subscription per run.
    std::function<std::shared_ptr<kv8::gps::NavdRequests>()> navd;
    std::function<std::shared_ptr<kv8::gps::MessageFeed>()> statusFeed;
    kv8::DacPaths dacPaths;
    // Applies the stored DAC value again (as at start) after an aborted run.
    std::function<void()> restoreDac;
    // false: no threads; the owner drives runs and supervision with Step().
    bool threads = true;
  };

  TuGPSCalibration(std::shared_ptr<kv8::gps::TuControl> tu, std::shared_ptr<kv8::gps::GnssPulseGate> gate,
                   std::shared_ptr<kv8::gps::StatusEvents> events, Platform platform);
  ~TuGPSCalibration();
  TuGPSCalibration(const TuGPSCalibration&) = delete;
  TuGPSCalibration& operator=(const TuGPSCalibration&) = delete;

  void StartTest();
  void StartCalibration();
  void Stop();

  std::shared_ptr<kv8::GPSTimer> Timer() const { return gpsTimer; }
  bool HasRun();
  // Without threads: one handler pass of the run and one supervisor check.
  void Step();

 private:
  void Begin(bool test);
  void CreateCalibrationInstance();
  void SetupTU();
  void ResetTU();
  void StartSupervisor();
  void SupervisorThreadProc();
  void RemoveRun();
  void TestStatusChange(kv8::CalibrationGPS& run, kv8::CalibrationGPS::StateEnum state);
  void CalibrationStatusChange(kv8::CalibrationGPS& run, kv8::CalibrationGPS::StateEnum state);
  static std::string ErrorText(const kv8::CalibrationGPS& run);

  std::shared_ptr<kv8::gps::TuControl> tuService;
  std::shared_ptr<kv8::gps::GnssPulseGate> gate;
  std::shared_ptr<kv8::gps::StatusEvents> pbEvents;
  std::shared_ptr<kv8::GPSTimer> gpsTimer;
  std::unique_ptr<kv8::CalibrationGPS> calibration;
  std::mutex calibrationMtx;
  // Joined, not detached: the controller outlives its supervisor.
  std::thread supervisorThread;
  Platform platform;
};
