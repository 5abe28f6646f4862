/*
 * Runs a calibration check or a full recalibration against GPS, one at a time, and reports its
 * progress as status events. Begin creates the run, switches the timing unit to raw counting and
 * starts the run. A supervisor thread then polls until the run has ended and removes it; without
 * threads, the caller drives the same cycle through Step. The current run lives in calibration
 * under calibrationMtx, and a non-null pointer there is what makes a second start fail.
 */
#include "calibration/TuGPSCalibration.h"

#include <cstdio>
#include <limits>

#include "kv8log.h"

using kv8::CalibrationDAC;
using kv8::CalibrationGPS;
using namespace std::chrono_literals;

namespace {
// Limits the remaining time to what the event field can hold: -3 becomes 0, and 5000000000 becomes
// 4294967295.
uint32_t Remaining(const CalibrationGPS& run) {
  int64_t r = run.TimeRemaining();
  if (r < 0) return 0;
  if (r > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}
}  // namespace

TuGPSCalibration::TuGPSCalibration(std::shared_ptr<kv8::gps::TuControl> tu,
                                   std::shared_ptr<kv8::gps::GnssPulseGate> g,
                                   std::shared_ptr<kv8::gps::StatusEvents> events, Platform p)
    : tuService(std::move(tu)),
      gate(std::move(g)),
      pbEvents(std::move(events)),
      gpsTimer(std::make_shared<kv8::GPSTimer>()),
      platform(std::move(p)) {}

TuGPSCalibration::~TuGPSCalibration() {
  // Stopping first lets the supervisor see a run that is no longer running, remove it and end, so
  // that the join can return.
  Stop();
  if (supervisorThread.joinable()) supervisorThread.join();
  if (HasRun()) RemoveRun();  // without threads nobody else removes it
}

bool TuGPSCalibration::HasRun() {
  std::lock_guard<std::mutex> lk(calibrationMtx);
  return static_cast<bool>(calibration);
}

void TuGPSCalibration::StartTest() {
  kv8::log(LOG_INFO, "Start calibration test\n");
  Begin(true);
}

void TuGPSCalibration::StartCalibration() {
  kv8::log(LOG_INFO, "Start device re-calibration\n");
  Begin(false);
}

void TuGPSCalibration::Begin(bool test) {
  // Stays outside the try block: if a run already exists this throws, and the cleanup below would
  // otherwise tear down that other run.
  CreateCalibrationInstance();
  try {
    // The unit must deliver raw counts before the run starts to work with them.
    SetupTU();
    std::lock_guard<std::mutex> lk(calibrationMtx);
    if (test) {
      calibration->SetStateChanged([this](CalibrationGPS& r, CalibrationGPS::StateEnum s) { TestStatusChange(r, s); });
      calibration->StartTest(TEST_DURATION_SECS);
    } else {
      calibration->SetStateChanged(
          [this](CalibrationGPS& r, CalibrationGPS::StateEnum s) { CalibrationStatusChange(r, s); });
      calibration->Start();
    }
  } catch (...) {
    std::unique_ptr<CalibrationGPS> run;
    {
      std::lock_guard<std::mutex> lk(calibrationMtx);
      run = std::move(calibration);
    }
    if (run) {
      // The callback is detached before the stop, so a failed start reaches the caller as the
      // exception and not also as an abort event.
      run->SetStateChanged(nullptr);
      run->Stop();
      run.reset();
    }
    ResetTU();
    throw;
  }
  StartSupervisor();
}

void TuGPSCalibration::CreateCalibrationInstance() {
  std::lock_guard<std::mutex> lk(calibrationMtx);
  if (calibration)
    throw kv8::GenericException(this, calibration->InTestMode() ? "A calibration check is already running"
                                                                : "A calibration is already running");
  CalibrationGPS::Platform rp;
  // The clock and gpsTimer are shared between runs, while the request client and status feed are
  // made anew for each one.
  rp.clock = platform.clock;
  rp.navd = platform.navd();
  rp.statusFeed = platform.statusFeed();
  rp.dacPaths = platform.dacPaths;
  rp.handlerThread = platform.threads;
  calibration = std::make_unique<CalibrationGPS>(gpsTimer, std::move(rp));
}

void TuGPSCalibration::SetupTU() {
  // Pulses become raw counts from the moment the raw counter is on.
  gate->enterRawCounter();
  tuService->setPIO(PIO_NIOS_OUT_RAW_COUNTER_ENA);
  gate->acquire(kv8::gps::GnssPulseGate::CALIBRATION);
}

void TuGPSCalibration::ResetTU() {
  // Every step that talks to the service has its own try block, so one failure does not keep the
  // later steps from running. The raw state is left only after the counter is switched off, and
  // its tail covers raw counts still under way.
  try {
    tuService->clearPIO(PIO_NIOS_OUT_RAW_COUNTER_ENA);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "ResetTU: %s\n", e.what());
  }
  gate->leaveRawCounter();
  try {
    gate->release(kv8::gps::GnssPulseGate::CALIBRATION);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "ResetTU: %s\n", e.what());
  }
}

void TuGPSCalibration::Stop() {
  std::lock_guard<std::mutex> lk(calibrationMtx);
  // The run object stays in place until the supervisor, Step or the destructor removes it. Until
  // then a new start is refused.
  if (calibration) calibration->Stop();
}

void TuGPSCalibration::StartSupervisor() {
  if (!platform.threads) return;
  if (supervisorThread.joinable()) supervisorThread.join();  // the previous one has removed its run
  supervisorThread = std::thread([this] { SupervisorThreadProc(); });
}

void TuGPSCalibration::SupervisorThreadProc() {
  printf("SupervisorThreadProc started\n");
  for (;;) {
    {
      // The lock is held for the check only, so Stop can get in during the sleep. A finished run
      // may therefore block a new start for about half a second.
      std::lock_guard<std::mutex> lk(calibrationMtx);
      if (!calibration || !calibration->IsRunning()) break;
    }
    platform.clock->sleepFor(500ms);
  }
  RemoveRun();
  printf("SupervisorThreadProc terminated\n");
}

void TuGPSCalibration::RemoveRun() {
  // The unit is reset while calibration is still set. If the pointer were cleared first, a new
  // Begin could set up the unit and then have it reset underneath.
  ResetTU();
  // Moved out under the lock but destroyed after it, so calibrationMtx is not held while the
  // handler thread is joined.
  std::unique_ptr<CalibrationGPS> run;
  {
    std::lock_guard<std::mutex> lk(calibrationMtx);
    run = std::move(calibration);
  }
  run.reset();  // joins the handler thread; a callback in progress completes
}

// Meant for use without threads: the run is used after the lock is released, so no supervisor may
// be around to remove it meanwhile.
void TuGPSCalibration::Step() {
  CalibrationGPS* run;
  {
    std::lock_guard<std::mutex> lk(calibrationMtx);
    run = calibration.get();
  }
  if (!run) return;
  run->RunOnce();
  if (!run->IsRunning()) RemoveRun();
}

std::string TuGPSCalibration::ErrorText(const CalibrationGPS& run) {
  // A run that ended without an exception, or with one not derived from std::exception, is
  // reported as "Aborted".
  if (!run.lastException) return "Aborted";
  try {
    std::rethrow_exception(run.lastException);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Aborted";
}

void TuGPSCalibration::TestStatusChange(CalibrationGPS& run, CalibrationGPS::StateEnum state) {
  switch (state) {
    case CalibrationGPS::CS_GPS_WAIT_SIGNAL:
      pbEvents->calibCheckStatus(CCS_WAIT_GPS, Remaining(run));
      break;
    case CalibrationGPS::CS_GPS_TESTING:
      pbEvents->calibCheckStatus(CCS_STARTED, Remaining(run));
      break;
    case CalibrationGPS::CS_GPS_TEST_COMPLETED:
    case CalibrationGPS::CS_GPS_ABORTED:
      // Completion and abort both report CCS_DONE. The event that follows, a result or an error,
      // tells them apart.
      pbEvents->calibCheckStatus(CCS_DONE, Remaining(run));
      break;
    default:
      break;
  }
  if (state == CalibrationGPS::CS_GPS_ABORTED) pbEvents->calibCheckError(ErrorText(run));
  if (state == CalibrationGPS::CS_GPS_TEST_COMPLETED) {
    auto r = run.TestResult();
    pbEvents->calibCheckResult(r.CalibrationRequired, r.Offset_ns);
  }
}

void TuGPSCalibration::CalibrationStatusChange(CalibrationGPS& run, CalibrationGPS::StateEnum state) {
  switch (state) {
    case CalibrationGPS::CS_GPS_WAIT_SIGNAL:
      pbEvents->calibStatus(CS_WAIT_GPS, Remaining(run));
      break;
    case CalibrationGPS::CS_GPS_CALIBRATING:
      // Warm-up is not a run state of its own; it is read from the DAC calibration inside the run.
      pbEvents->calibStatus(run.DacState() == CalibrationDAC::CS_DAC_WARMUP ? CS_WARMUP : CS_CALIBRATING,
                            Remaining(run));
      break;
    case CalibrationGPS::CS_GPS_CALIBRATION_COMPLETED:
    case CalibrationGPS::CS_GPS_ABORTED:
      pbEvents->calibStatus(CS_DONE, Remaining(run));
      break;
    default:
      break;
  }
  if (state == CalibrationGPS::CS_GPS_ABORTED) {
    kv8::log(LOG_INFO, "Calibration aborted. Restoring DAC value\n");
    // The DAC is restored before the error goes out, so a client that sees the error finds the
    // restore already attempted.
    if (platform.restoreDac) platform.restoreDac();
    pbEvents->calibError(ErrorText(run));
  }
  if (state == CalibrationGPS::CS_GPS_CALIBRATION_COMPLETED) pbEvents->calibResult(run.CalibrationResult().Offset_ns);
}
