// What the dispatcher and the main loop need of the GPS time alignment and
// of the calibration supervisor.
#pragma once

#include <memory>

#include "timing_unit.pb.h"

class GpsSyncControl {
 public:
  virtual ~GpsSyncControl() = default;
  // "GPSSetSync": time-zone offset first, then the mode.
  virtual void ApplyGPSSetSync(const TuMessages::GPSSetSync& request) = 0;
  // GPS_SYNC_STATUS.
  virtual TuMessages::RespGPSSyncStatus GetGPSSyncStatus() = 0;
  // Once a second from the main loop.
  virtual void TimeoutCheck() = 0;
};

class CalibrationControl {
 public:
  virtual ~CalibrationControl() = default;
  virtual void StartTest() = 0;         // CHECK_CALIBRATION
  virtual void StartCalibration() = 0;  // EXEC_CALIBRATION
  virtual void Stop() = 0;              // STOP_CALIBRATION
};
