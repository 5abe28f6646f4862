// The one pulse timeline of the simulated device: a GNSS edge at every whole
// second of the realtime clock. The navd stand-in sends its time-pulse
// message for each edge; the timing unit latches the same edge, as a tick
// count, or as a raw 19.2 MHz count while calibration has the raw counter on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace navdsim {

using NanoClock = std::function<int64_t()>;
int64_t RealtimeNanos();

constexpr int64_t kNanosPerSecond = 1000000000;
// The first edge strictly after `nanos`.
inline int64_t NextEdge(int64_t nanos) { return (nanos / kNanosPerSecond + 1) * kNanosPerSecond; }

// The timing unit's oscillator: its raw 32-bit counter advances
// 19.2e6 * (1 + (dac - exactDac) * ppbPerStep * 1e-9) counts per GPS second,
// so the DAC that calibration writes moves it.
class OscillatorModel {
 public:
  OscillatorModel(std::function<int32_t()> dac, int32_t exactDac = 41234, double ppbPerStep = 1.0)
      : dac_(std::move(dac)), exactDac_(exactDac), ppbPerStep_(ppbPerStep) {}
  // The raw count latched at the edge of `edgeSecond` (edges in order).
  uint32_t CountAt(int64_t edgeSecond);
  double CountsPerSecond() const;

 private:
  std::function<int32_t()> dac_;
  int32_t exactDac_;
  double ppbPerStep_;
  double phase_ = 0;
  int64_t lastSecond_ = INT64_MIN;
};

// Calls `onEdge(edgeSecond)` on its own thread at every edge.
class PpsSource {
 public:
  explicit PpsSource(std::function<void(int64_t edgeSecond)> onEdge, NanoClock clock = RealtimeNanos);
  ~PpsSource();
  PpsSource(const PpsSource&) = delete;
  PpsSource& operator=(const PpsSource&) = delete;

 private:
  std::function<void(int64_t)> onEdge_;
  NanoClock clock_;
  std::mutex mtx_;
  std::condition_variable cv_;
  bool exit_ = false;
  std::thread thread_;
};

// Reads a decimal DAC value from an attribute file; `fallback` when unreadable.
int32_t ReadDacFile(const std::string& path, int32_t fallback = 36000);

}  // namespace navdsim
