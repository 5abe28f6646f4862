/*
 * Simulates both ends of the timing unit's exchange over one byte array, block_. Show, Store and
 * LedIoctl hold exchangeMtx_ while Exchange logs the request code, waits out the delay and lets
 * Firmware change the block. stateMtx_ is taken inside that lock, and Exchange lets go of it
 * before sleeping, so LED access and the setters need not wait for an acknowledgement. ReadTicks
 * has its own outer lock and does not queue behind an exchange.
 */
#include "tu_config_driver.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <limits>
#include <thread>

#include "kv8/kv8_cfg.h"
#include "kv8/kv8_pos.h"

namespace tusim {

namespace {

// The drivers' own table: the stand-in serves what the kernel serves.
#define TUSIM_STATUS_ATTR(n, m, o, t, c) {"status", #n, m, o, static_cast<int>(t), c},
#define TUSIM_CONFIG_ATTR(n, m, o, t, c) {"config", #n, m, o, static_cast<int>(t), c},
// The reset entry has width -1 and no field of its own: Store sends its request without saving
// anything.
const std::vector<AttrDesc> kAttributes = {
    KV8_CFG_STATUS_ATTRS(TUSIM_STATUS_ATTR) KV8_CFG_CONFIG_ATTRS(TUSIM_CONFIG_ATTR)
    {"config", KV8_CFG_RESET_NAME, KV8_CFG_RESET_MODE, 0, -1, KV8_REQ_RESET},
};

}  // namespace

// On an error value stays untouched. An empty text, a lone sign and a second newline ("5\n\n") all
// give -EINVAL.
int ParseKernelInt(const std::string& text, int64_t& value) {
  std::string s = text;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return -EINVAL;
  uint64_t mag = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return -EINVAL;
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tested before multiplying, since the product could wrap. With mag 1844674407370955161 a next
    // digit 5 just fits the 64 bits, and 6 gives -ERANGE.
    if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) return -ERANGE;
    mag = mag * 10 + d;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (mag > limit) return -ERANGE;
  // Negated while unsigned, because the lowest int64_t has no positive counterpart to negate.
  value = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return 0;
}

TuConfigDriver::TuConfigDriver(std::shared_ptr<TickCounter> ticks) : ticks_(std::move(ticks)) {}

const std::vector<AttrDesc>& TuConfigDriver::Attributes() { return kAttributes; }

// The table is constant, so the returned pointer stays valid and may be kept, as open files do.
const AttrDesc* TuConfigDriver::Find(const std::string& group, const std::string& name) {
  for (const auto& a : kAttributes)
    if (group == a.group && name == a.name) return &a;
  return nullptr;
}

// Little-endian whatever the host: bytes 0x34 0x12 read as 0x1234. There is no bounds check, so
// offset + width must stay within kBlockSize.
uint64_t TuConfigDriver::Load(uint32_t offset, int width) const {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | block_[offset + i];
  return v;
}

// Keeps only the low bytes without an error: 300 saved with width 1 becomes 44.
void TuConfigDriver::Save(uint32_t offset, int width, uint64_t value) {
  for (int i = 0; i < width; ++i) block_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void TuConfigDriver::Firmware(uint32_t code) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  switch (code) {
    case 1: {
      // The version text lands in the word that adj_ticks_absolute shares.
      std::string v = version_.substr(0, 63);
      // Clears bytes 60 to 123, so a shorter version leaves no rest of a longer one. The cut to 63
      // characters keeps a final NUL in front of the word at 124.
      std::memset(&block_[kSharedWord], 0, 64);
      std::memcpy(&block_[kSharedWord], v.data(), v.size());
      Save(124, 4, ready_);
      break;
    }
    case 8: {
      // The word is shared with other answers: after request 1 it holds version text, so it must
      // be written again before a relative adjustment.
      const bool absolute = Load(kSharedWord, 4) != 0;
      const int64_t value = static_cast<int64_t>(Load(68, 8));
      if (absolute)
        ticks_->Set(value);
      else
        ticks_->Add(value);
      break;
    }
    case 16:
      // Spares the shared area from 60, the LED mask (132 to 899) and the tick field at 914.
      std::memset(&block_[0], 0, kSharedWord);
      std::memset(&block_[900], 0, 14);
      break;
    case 0x40:
      Save(kSharedWord, 4, timinpLines_);
      break;
    case 0x400:
    case 0x800:
      Save(kSharedWord, 4, 0);
      if (code == 0x800) Save(64, 4, 0);
      break;
    case kLedLatchCode:
      // A copy, so later mask writes stay invisible in shown_ until the next latch.
      std::memcpy(shown_.data(), &block_[kLedMaskOffset], shown_.size());
      ++latches_;
      // Runs with stateMtx_ held: a callback that calls a method taking that lock, such as
      // LedMask, would deadlock.
      if (latchCallback_) latchCallback_(shown_);
      break;
    default:
      break;  // the firmware takes the written fields over
  }
}

// The caller holds exchangeMtx_, so one request is under way at a time. The code is logged even if
// it then times out.
int TuConfigDriver::Exchange(uint32_t code) {
  bool answers;
  std::chrono::milliseconds delay, timeout;
  {
    std::lock_guard<std::mutex> lk(stateMtx_);
    requests_.push_back(code);
    answers = answering_ && !unanswered_.count(code);
    delay = ackDelay_;
    timeout = ackTimeout_;
  }
  // A delay equal to the timeout already counts as no answer: with 100 ms for both, the caller
  // sleeps 100 ms and Firmware never runs.
  if (!answers || delay >= timeout) {
    std::this_thread::sleep_for(timeout);
    return -ETIMEDOUT;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  Firmware(code);
  return 0;
}

int TuConfigDriver::Show(const AttrDesc& attr, std::string& out) {
  // Held until the text is formatted; otherwise another request could overwrite the shared word
  // between the answer and its reading.
  std::lock_guard<std::mutex> lk(exchangeMtx_);
  if (std::string(attr.group) == "status") {
    int rc = Exchange(attr.code);
    if (rc < 0) return rc;
  }
  std::lock_guard<std::mutex> st(stateMtx_);
  char buf[300];
  switch (attr.width) {
    case 0: {
      // Text ends at a NUL, after 255 characters or at the end of the block; an empty one shows as
      // a lone newline.
      size_t n = 0;
      while (attr.offset + n < kBlockSize && n < 255 && block_[attr.offset + n]) ++n;
      out.assign(reinterpret_cast<const char*>(&block_[attr.offset]), n);
      out += '\n';
      return 0;
    }
    case 1:
    case 2:
    case 4:
      // Fields show unsigned: -1 stored in two bytes reads back as 65535.
      std::snprintf(buf, sizeof buf, "%u\n", static_cast<unsigned>(Load(attr.offset, attr.width)));
      break;
    case 8:
      std::snprintf(buf, sizeof buf, "%" PRIu64 "\n", Load(attr.offset, 8));
      break;
    default:
      return -EINVAL;
  }
  out = buf;
  return 0;
}

long TuConfigDriver::Store(const AttrDesc& attr, const std::string& text) {
  int64_t value = 0;
  // Parsed before anything else, so a refused text neither changes the block nor logs a request.
  int rc = ParseKernelInt(text, value);
  if (rc < 0) return rc;
  std::lock_guard<std::mutex> lk(exchangeMtx_);
  if (attr.width == 0) return -EINVAL;
  if (attr.width > 0) {
    std::lock_guard<std::mutex> st(stateMtx_);
    Save(attr.offset, attr.width, static_cast<uint64_t>(value));
  }
  // The field is already saved, and keeps the new value even if this times out.
  rc = Exchange(attr.code);
  return rc < 0 ? rc : static_cast<long>(text.size());
}

int TuConfigDriver::ReadTicks(std::string& out) {
  std::lock_guard<std::mutex> lk(tickMtx_);
  {
    std::lock_guard<std::mutex> st(stateMtx_);
    if (!answering_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return -ETIMEDOUT;
    }
    Save(kTickOffset, 8, static_cast<uint64_t>(ticks_->Now()));
  }
  // Room for the 20 digits of the largest uint64_t and a NUL.
  char buf[21];
  std::snprintf(buf, sizeof buf, "%" PRIu64, Load(kTickOffset, 8));
  out.assign(buf);
  // This NUL is part of the content: a count of 12345 gives six bytes.
  out.push_back('\0');
  return 0;
}

long TuConfigDriver::LedRead(long pos, char* buf, size_t count) {
  if (pos < 0) return -EINVAL;
  if (pos >= kLedMaskSize) return 0;
  // A read across the end is cut short: 20 bytes at position 760 give 8.
  const size_t n = std::min(count, static_cast<size_t>(kLedMaskSize - pos));
  std::lock_guard<std::mutex> st(stateMtx_);
  std::memcpy(buf, &block_[kLedMaskOffset + pos], n);
  return static_cast<long>(n);
}

// Past the end this fails, where LedRead reports end of file with 0. It does not take
// exchangeMtx_, so bytes written during a latch's delay still get into that picture.
long TuConfigDriver::LedWrite(long pos, const char* buf, size_t count) {
  if (pos < 0) return -EINVAL;
  if (pos > kLedMaskSize - 1) return -ENOMEM;
  const size_t n = std::min(count, static_cast<size_t>(kLedMaskSize - pos));
  std::lock_guard<std::mutex> st(stateMtx_);
  std::memcpy(&block_[kLedMaskOffset + pos], buf, n);
  return static_cast<long>(n);
}

long TuConfigDriver::LedSeek(long pos, long offset, int whence) {
  // The driver's own rule (no overflow for any offset).
  return static_cast<long>(kv8_window_seek(pos, offset, whence, kLedMaskSize));
}

int TuConfigDriver::LedIoctl(unsigned cmd) {
  if (cmd != kLedLatchIoctl) return -EINVAL;
  std::lock_guard<std::mutex> lk(exchangeMtx_);
  return Exchange(kLedLatchCode);
}

TuConfigDriver::Matrix TuConfigDriver::ShownMatrix() const {
  std::lock_guard<std::mutex> lk(stateMtx_);
  return shown_;
}

TuConfigDriver::Matrix TuConfigDriver::LedMask() const {
  std::lock_guard<std::mutex> lk(stateMtx_);
  Matrix m{};
  std::memcpy(m.data(), &block_[kLedMaskOffset], m.size());
  return m;
}

unsigned long TuConfigDriver::Latches() const {
  std::lock_guard<std::mutex> lk(stateMtx_);
  return latches_;
}

// Waits for a callback in progress, so once this returns the previous one no longer runs and what
// it refers to may go.
void TuConfigDriver::SetLatchCallback(std::function<void(const Matrix&)> callback) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  latchCallback_ = std::move(callback);
}

// Reaches the block only with the next answered request 1, as does the version.
void TuConfigDriver::SetReady(uint32_t ready) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  ready_ = ready;
}
void TuConfigDriver::SetVersion(const std::string& version) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  version_ = version;
}
void TuConfigDriver::SetTimingInputs(uint32_t lines) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  timinpLines_ = lines;
}
// False also makes ReadTicks fail, which SetUnanswered cannot do.
void TuConfigDriver::SetAnswering(bool answering) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  answering_ = answering;
}
void TuConfigDriver::SetUnanswered(std::set<uint32_t> codes) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  unanswered_ = std::move(codes);
}
// An exchange already waiting keeps the delay it copied at its start.
void TuConfigDriver::SetAckDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  ackDelay_ = delay;
}
void TuConfigDriver::SetAckTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lk(stateMtx_);
  ackTimeout_ = timeout;
}
std::vector<uint32_t> TuConfigDriver::Requests() const {
  std::lock_guard<std::mutex> lk(stateMtx_);
  return requests_;
}
void TuConfigDriver::ClearRequests() {
  std::lock_guard<std::mutex> lk(stateMtx_);
  requests_.clear();
}
// Reads the block as it stands, without an exchange, so a status field may hold an older answer.
uint64_t TuConfigDriver::Field(uint32_t offset, int width) const {
  std::lock_guard<std::mutex> lk(stateMtx_);
  return Load(offset, width);
}

}  // namespace tusim
