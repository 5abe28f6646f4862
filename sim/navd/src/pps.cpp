/*
 * Supplies wall-clock time and whole-second edges, and models a 32-bit oscillator counter sampled
 * at such edges. PpsSource waits on its own thread for the next edge and passes that second to its
 * callback. Its destructor wakes the wait and joins the thread.
 */
#include "navdsim/pps.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <string>

namespace navdsim {

int64_t RealtimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

double OscillatorModel::CountsPerSecond() const {
  return 19200000.0 * (1.0 + (dac_() - exactDac_) * ppbPerStep_ * 1e-9);
}

// The fraction stays in phase_, so at 19200019.2 counts a second the steps are 19200019 or
// 19200020. The first call, or a second that does not advance, adds nothing.
uint32_t OscillatorModel::CountAt(int64_t edgeSecond) {
  if (lastSecond_ != INT64_MIN && edgeSecond > lastSecond_)
    phase_ = std::fmod(phase_ + CountsPerSecond() * static_cast<double>(edgeSecond - lastSecond_), 4294967296.0);
  lastSecond_ = edgeSecond;
  return static_cast<uint32_t>(phase_);
}

PpsSource::PpsSource(std::function<void(int64_t)> onEdge, NanoClock clock)
    : onEdge_(std::move(onEdge)), clock_(std::move(clock)) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(mtx_);
    while (!exit_) {
      int64_t now = clock_();
      int64_t edge = NextEdge(now);
      if (cv_.wait_for(lk, std::chrono::nanoseconds(edge - now), [this] { return exit_; })) break;
      if (clock_() < edge) continue;  // woke early
      // The callback runs unlocked, so a slow one does not keep the destructor from setting exit_.
      lk.unlock();
      onEdge_(edge / kNanosPerSecond);
      lk.lock();
    }
  });
}

PpsSource::~PpsSource() {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    exit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

int32_t ReadDacFile(const std::string& path, int32_t fallback) {
  std::ifstream f(path);
  long v;
  if (f >> v) return static_cast<int32_t>(v);
  return fallback;
}

}  // namespace navdsim
