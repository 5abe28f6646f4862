/*
 * Searches for the oscillator DAC value that brings the measured period offset close to zero. Each
 * call of Process takes one offset in nanoseconds and advances a state machine: warm-up, bisection
 * of the DAC range, proportional fine tuning, then a stability check with the DAC left alone. A
 * run that stays stable stores the value last written to the DAC; one measurement beyond the
 * threshold fails it. State changes go to a callback, and TimeRemaining estimates the rest of the
 * run from the same state.
 */
#include "calibration/CalibrationDAC.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "kv8log.h"
#include "utils/errtext.h"
#include "utils/sysfs.h"

namespace kv8 {

// Text beyond 1023 characters is cut off. The result is logged through "%s", so a percent sign in
// it is not taken as a format again.
void CalibUtils::Prnt(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  kv8::log(LOG_INFO, "%s", buf);
}

std::string CalibUtils::GetDateTimeString() {
  time_t t = time(nullptr);
  struct tm lt {};
  localtime_r(&t, &lt);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

CalibrationDAC::CalibrationDAC(std::shared_ptr<gps::Clock> c, Paths p) : clock(std::move(c)), paths(std::move(p)) {}

// The callback runs on the calling thread after the new state is stored, and also when the state
// did not change.
void CalibrationDAC::SetState(StateEnum state) {
  StateEnum old = calibrationState.exchange(state);
  if (stateChanged) stateChanged(old, state);
}

void CalibrationDAC::ClearLastProcessTime() {
  // The minimum time marks "no measurement yet"; CalcProcessDeltaTime then reports 0 instead of
  // subtracting it, which would overflow.
  lastProcessTime = gps::SteadyTime::min();
  processDeltaTime = std::chrono::milliseconds(0);
}

void CalibrationDAC::CalcProcessDeltaTime() {
  gps::SteadyTime now = clock->now();
  if (lastProcessTime == gps::SteadyTime::min())
    processDeltaTime = std::chrono::milliseconds(0);
  else
    processDeltaTime = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProcessTime);
  lastProcessTime = now;
}

void CalibrationDAC::WriteDac(int32_t value) {
  // Updated only after a successful write, so dacWritten is what the DAC holds even where dacCurr
  // has moved on.
  if (sysfs::write(paths.dacAttr, value)) dacWritten = value;
}

void CalibrationDAC::Process(int64_t offset) {
  kv8::log(LOG_DEBUG, "Calibration diff: %lld ns\n", static_cast<long long>(offset));
  CalcProcessDeltaTime();
  switch (calibrationState.load()) {
    case CS_DAC_WARMUP:
      if (clock->uptimeSecs() >= WARMUP_SECS) {
        kv8::log(LOG_INFO, "Calibration: Warmup time complied\n");
        SetState(CS_DAC_INIT);
      }
      break;
    // The offset is ignored here because it was measured before the start value was written.
    case CS_DAC_INIT:
      dacMin = DAC_MIN;
      dacCurr = DAC_START;
      dacMax = DAC_MAX;
      WriteDac(dacCurr);
      SetState(CS_DAC_APPROX);
      break;
    case CS_DAC_APPROX:
      // A negative offset means the DAC must go up, so the current value becomes the lower bound.
      // With bounds 10486 and 62914 and a current value of 36700, an offset of -200 gives 36700 +
      // 26214 / 2 = 49807.
      if (offset < 0)
        dacMin = dacCurr;
      else
        dacMax = dacCurr;
      dacCurr = dacMin + (dacMax - dacMin) / 2;
      kv8::log(LOG_DEBUG, "DAC[Min Curr Max]: %i %i %i\n", dacMin, dacCurr, dacMax);
      if (dacCurr >= DAC_MIN && dacCurr <= DAC_MAX)
        WriteDac(dacCurr);
      else
        kv8::log(LOG_ERR, "DAC value out of range (%i)\n", dacCurr);
      // The midpoint rounds down, so it equals the lower bound once the bounds are at most 1
      // apart, and the search ends.
      if (dacMin == dacCurr) {
        kv8::log(LOG_INFO, "Calibration: Approximation completed. Fine tuning...\n");
        // The deadline is set before the change is reported, so the status
        // event carries the real remaining time.
        timeoutTime = clock->now() + std::chrono::seconds(FINE_TIMEOUT_SECS);
        SetState(CS_DAC_FINETUNING);
      }
      break;
    case CS_DAC_FINETUNING: {
      bool done = false;
      // Running out of time is no failure: the stability check decides whether the value reached
      // is good enough.
      if (clock->now() >= timeoutTime) {
        kv8::log(LOG_WARNING, "Calibration: Timeout adjusting DAC; Proceeding with stability check\n");
        done = true;
      } else if (std::llabs(offset) < FINE_LIMIT_NS) {
        kv8::log(LOG_INFO, "Fine tuning done, checking stability for %i min\n", static_cast<int>(STABLE_SECS / 60));
        done = true;
      } else {
        // Half the offset, rounded, plus 1 so that the step is never zero: +120 ns lowers the DAC
        // by 61, -7 ns raises it by 5.
        int32_t step = static_cast<int32_t>(std::llround(static_cast<double>(std::llabs(offset)) * 0.5)) + 1;
        dacCurr = offset >= 0 ? dacCurr - step : dacCurr + step;
        kv8::log(LOG_DEBUG, "Fine tuning; DAC %i, %lld ns\n", dacCurr, static_cast<long long>(offset));
        if (dacCurr >= DAC_MIN && dacCurr <= DAC_MAX)
          WriteDac(dacCurr);
        else
          kv8::log(LOG_ERR, "DAC value out of range (%i)\n", dacCurr);
      }
      if (done) {
        waitUntil = clock->now() + std::chrono::seconds(STABLE_SECS);
        SetState(CS_DAC_CHECKSTABLE);
      }
      break;
    }
    case CS_DAC_CHECKSTABLE:
      // Tested before the deadline, so a bad last measurement fails the run instead of completing
      // it. An offset equal to the threshold still passes.
      if (std::llabs(offset) > STABLE_THRESHOLD_NS) {
        kv8::log(LOG_ERR, "Calibration: Threshold (%i ns) exceeded , DAC: %i, offset: %lld ns\n",
                 static_cast<int>(STABLE_THRESHOLD_NS), dacCurr, static_cast<long long>(offset));
        SetState(CS_DAC_FAILED);
      } else if (clock->now() >= waitUntil) {
        kv8::log(LOG_INFO, "Calibration: Completed successfully, DAC: %i, Offset: %lld ns\n", dacWritten,
                 static_cast<long long>(offset));
        StoreValue();
        SetState(CS_DAC_DONE);
      }
      break;
    case CS_DAC_DONE:
    case CS_DAC_FAILED:
      break;
  }
}

// Stores the value the DAC actually holds, replacing the file atomically: a
// power loss leaves the old value or the new one, never an empty file.
void CalibrationDAC::StoreValue() {
  const std::string& path = paths.calibFile;
  if (dacWritten < 0) {
    CalibUtils::Prnt("Error writing file %s: %s (%i)\n", path.c_str(), "no DAC value was written", EIO);
    return;
  }
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string tmp = path + ".tmp";
  std::string text = std::to_string(dacWritten);
  int err = 0;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
  } else {
    size_t done = 0;
    // A write may take only part of the text or be interrupted, so it continues from what was
    // accepted; a result of 0 counts as an I/O error and cannot loop forever.
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // The data has to be on disk before the rename, or a power loss could leave the new name on an
    // empty file.
    if (!err && ::fsync(fd) != 0) err = errno;
    // On Linux the descriptor is gone even when close reports EINTR, so that is neither an error
    // nor retried. An earlier error is kept.
    if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) ::unlink(tmp.c_str());
  }
  if (err) {
    CalibUtils::Prnt("Error writing file %s: %s (%i)\n", path.c_str(), kv8::errorText(err).c_str(), err);
    return;
  }
  // The rename itself is made durable with the directory.
  std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Estimated seconds to the end of the run, at least 0.
int64_t CalibrationDAC::TimeRemaining() const {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  int64_t r = 0;
  switch (calibrationState.load()) {
    case CS_DAC_WARMUP:
      r = WARMUP_SECS - clock->uptimeSecs();
      break;
    case CS_DAC_INIT:
      // 16 bisection steps at the last measured interval plus 45 minutes for the later phases:
      // 10000 ms gives 160 + 2700 = 2860.
      r = 16 * processDeltaTime.count() / 1000 + 2700;
      break;
    case CS_DAC_APPROX: {
      int32_t span = dacMax - dacMin;
      // Each step halves the span, so 26214 needs 15 more steps. A span of 1 or less is handled
      // apart because log2(0) is not finite.
      int64_t steps = span > 1 ? static_cast<int64_t>(std::ceil(std::log2(static_cast<double>(span)))) : 0;
      r = steps * processDeltaTime.count() / 1000 + 2700;
      break;
    }
    case CS_DAC_FINETUNING:
      r = duration_cast<seconds>(timeoutTime - clock->now()).count() + STABLE_SECS;
      break;
    case CS_DAC_CHECKSTABLE:
      r = duration_cast<seconds>(waitUntil - clock->now()).count();
      break;
    case CS_DAC_DONE:
    case CS_DAC_FAILED:
      break;
  }
  return r < 0 ? 0 : r;
}

void CalibrationDAC::SetLogFile(const std::string& path) {
  if (logfile.is_open()) logfile.close();
  logfile.open(path, std::ios::app);
  if (!logfile.is_open()) kv8::log(LOG_ERR, "Error opening file %s: %s\n", path.c_str(), kv8::errorText(errno).c_str());
}

// Does nothing without an open log file. Each line is flushed, so a crash of the daemon does not
// lose it.
void CalibrationDAC::WriteLog(int64_t period, int32_t offset) {
  if (!logfile.is_open()) return;
  logfile << CalibUtils::GetDateTimeString() << ": " << period << "," << offset << "\n";
  logfile.flush();
}

}  // namespace kv8
