// The timing unit as chronod sees it: the master side of a pseudo-terminal
// whose slave (raw mode, so CR arrives as CR) stands for "/dev/ttyTU0".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tusim/frames.h"
#include "tusim/tick_counter.h"

namespace tusim {

class TimingUnitSim {
 public:
  explicit TimingUnitSim(std::shared_ptr<TickCounter> ticks = std::make_shared<TickCounter>());
  ~TimingUnitSim();
  TimingUnitSim(const TimingUnitSim&) = delete;
  TimingUnitSim& operator=(const TimingUnitSim&) = delete;

  // Path of the slave side, e.g. "/dev/pts/7".
  const std::string& SlavePath() const { return slavePath_; }
  TickCounter& Ticks() { return *ticks_; }
  std::shared_ptr<TickCounter> SharedTicks() const { return ticks_; }

  // Writes bytes whole; blocks while the reader has not made room.
  void Write(std::string_view bytes);
  // Writes bytes in the given pieces with a pause between them.
  void WritePieces(const std::vector<std::string>& pieces, std::chrono::microseconds gap);

  // A timing input now (flags: kFlagStart, kFlagLap, ...); returns its tick.
  int64_t Input(uint32_t flags, bool rising = true);
  void InputAt(int64_t ticks, uint32_t flags, bool rising = true);
  // A GNSS pulse latched at the given tick (or raw) count.
  void GnssPulse(int64_t ticks);
  void Radio(uint8_t radioInput, uint8_t headerCode, const std::vector<uint8_t>& data);
  void BtConnect(const std::array<uint8_t, 4>& address);
  // One ring full of start+lap frames written at once; returns the frame count.
  size_t Burst(size_t maxBytes = kRingCapacity, int64_t step = 1);

  // Closes the master side: readers of the slave see a hang-up.
  void HangUp();

 private:
  std::shared_ptr<TickCounter> ticks_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the raw settings stay while nobody reads
  std::string slavePath_;
  std::mutex writeMutex_;
};

}  // namespace tusim
