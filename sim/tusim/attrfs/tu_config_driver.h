// Stand-in for the timing unit's configuration driver and the firmware side
// of its exchange: the configuration block, the attribute texts as the driver
// formats, parses and refuses them, the request codes the firmware answers
// and the tick counter behind "/dev/ticks". No file system here; the FUSE
// front end (tu_attrfs.h) serves it.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tusim/tick_counter.h"

namespace tusim {

struct AttrDesc {
  const char* group;  // "config" or "status"
  const char* name;
  unsigned mode;      // 0444, 0644 or 0200
  uint32_t offset;
  int width;          // 0 text, 1, 2, 4 or 8 bytes; -1 reset_defaults
  uint32_t code;      // request code sent to the firmware
};

class TuConfigDriver {
 public:
  static constexpr size_t kBlockSize = 922;
  static constexpr uint32_t kSharedWord = 60;
  static constexpr uint32_t kTickOffset = 914;
  // "/dev/ledmem": a window onto the LED matrix mask, latched by request 0x100.
  static constexpr uint32_t kLedMaskOffset = 132;
  static constexpr long kLedMaskSize = 768;
  static constexpr uint32_t kLedLatchCode = 0x100;
  static constexpr unsigned kLedLatchIoctl = 0x7400;
  using Matrix = std::array<uint8_t, kLedMaskSize>;

  explicit TuConfigDriver(std::shared_ptr<TickCounter> ticks);

  static const std::vector<AttrDesc>& Attributes();
  static const AttrDesc* Find(const std::string& group, const std::string& name);

  // Driver side. Results are 0 / a length, or a negative errno.
  int Show(const AttrDesc& attr, std::string& out);
  long Store(const AttrDesc& attr, const std::string& text);
  int ReadTicks(std::string& out);  // decimal digits followed by one NUL
  // The LED mask file at a position: bytes moved or a negative errno.
  long LedRead(long pos, char* buf, size_t count);
  long LedWrite(long pos, const char* buf, size_t count);
  // New position or -EINVAL (whence 0 or 1 only; nothing past 767).
  long LedSeek(long pos, long offset, int whence);
  // The ioctl: 0x7400 runs exchange 0x100, anything else is -EINVAL.
  int LedIoctl(unsigned cmd);

  // Firmware side.
  void SetReady(uint32_t ready);
  void SetVersion(const std::string& version);
  void SetTimingInputs(uint32_t lines);
  void SetAnswering(bool answering);        // false: every exchange times out
  void SetUnanswered(std::set<uint32_t> codes);  // codes never acknowledged
  void SetAckDelay(std::chrono::milliseconds delay);
  void SetAckTimeout(std::chrono::milliseconds timeout);

  // What the matrix shows: the mask as of the last acknowledged latch.
  Matrix ShownMatrix() const;
  Matrix LedMask() const;
  unsigned long Latches() const;
  // Called with each picture the firmware takes over (on the caller's thread).
  void SetLatchCallback(std::function<void(const Matrix&)> callback);

  // What the firmware was asked, in order, and the block's fields.
  std::vector<uint32_t> Requests() const;
  void ClearRequests();
  uint64_t Field(uint32_t offset, int width) const;

  TickCounter& Ticks() { return *ticks_; }

 private:
  int Exchange(uint32_t code);  // with exchangeMtx_ held
  void Firmware(uint32_t code);
  uint64_t Load(uint32_t offset, int width) const;
  void Save(uint32_t offset, int width, uint64_t value);

  std::shared_ptr<TickCounter> ticks_;
  std::array<uint8_t, kBlockSize> block_{};
  std::mutex exchangeMtx_;
  std::mutex tickMtx_;
  mutable std::mutex stateMtx_;  // firmware knobs and the request log
  uint32_t ready_ = 1;
  std::string version_ = "1.0.0";
  uint32_t timinpLines_ = 0;
  bool answering_ = true;
  std::set<uint32_t> unanswered_;
  std::chrono::milliseconds ackDelay_{0};
  std::chrono::milliseconds ackTimeout_{100};
  std::vector<uint32_t> requests_;
  Matrix shown_{};
  unsigned long latches_ = 0;
  std::function<void(const Matrix&)> latchCallback_;
};

// Kernel kstrtoll rules, base 10: optional sign, digits, one optional
// trailing newline. 0 or -EINVAL / -ERANGE.
int ParseKernelInt(const std::string& text, int64_t& value);

}  // namespace tusim
