/*
 * Builds the unit's text frames, plus damaged, chopped and repeated variants of them. The message
 * builders join fixed-width hex fields into a payload and hand it to Frame, which computes length
 * and checksum. Corrupt edits finished text by position, so it depends on the field layout that
 * Frame produces. No state is kept between calls; Split draws on the caller's generator.
 */
#include "tusim/frames.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace tusim {

std::string Hex(uint64_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return s;
}

std::string Frame(uint16_t cmdId, std::string_view payload, char start) {
  // Twelve characters surround the payload: start 1, length 4, command id 4, checksum 2, CR 1. A
  // timing input has 16 + 2 + 8 = 26 payload characters, so its length is 38, written 0026.
  const size_t len = payload.size() + 12;
  if (len > 0xFFFF) throw std::length_error("tusim: frame longer than 65535 characters");
  std::string f;
  f.reserve(len);
  f += start;
  f += Hex(len, 4);
  f += Hex(cmdId, 4);
  f += payload;
  unsigned sum = 0;
  for (unsigned char c : f) sum += c;
  f += Hex(sum & 0xFF, 2);
  f += '\r';
  return f;
}

std::string TimingInputFrame(int64_t ticks, bool rising, uint32_t flags) {
  return Frame(kCmdTimingInput, Hex(static_cast<uint64_t>(ticks), 16) + Hex(rising ? 1 : 0, 2) + Hex(flags, 8));
}

std::string RadioFrame(int64_t ticks, uint8_t radioInput, uint8_t headerCode, const std::vector<uint8_t>& data) {
  std::string p = Hex(static_cast<uint64_t>(ticks), 16) + Hex(radioInput, 2) + Hex(headerCode, 2);
  for (uint8_t b : data) p += Hex(b, 2);
  return Frame(data.size() == 30 ? kCmdLongRadio : kCmdRadio, p);
}

std::string BtConnectFrame(int64_t ticks, const std::array<uint8_t, 4>& address) {
  std::string p = Hex(static_cast<uint64_t>(ticks), 16);
  for (uint8_t b : address) p += Hex(b, 2);
  return Frame(kCmdBtConnect, p);
}

std::string Corrupt(std::string frame, Corruption how) {
  if (frame.size() < 12) return frame;
  const size_t len = frame.size();
  switch (how) {
    case Corruption::Checksum: {
      // Re-encode the checksum one higher, keeping the digit count.
      unsigned v = std::stoul(frame.substr(len - 3, 2), nullptr, 16);
      frame.replace(len - 3, 2, Hex((v + 1) & 0xFF, 2));
      break;
    }
    case Corruption::Payload:
      // Index 9 is the first payload character. A frame without payload gets its first command id
      // digit changed instead.
      if (len > 12) {
        char& c = frame[9];
        c = (c == '0') ? '1' : '0';
      } else {
        frame[5] = (frame[5] == '0') ? '1' : '0';
      }
      break;
    case Corruption::Length:
      frame.replace(1, 4, Hex(len + 1, 4));
      break;
    case Corruption::NoTerminator:
      frame.pop_back();
      break;
  }
  return frame;
}

std::vector<std::string> Split(std::string_view bytes, size_t pieces, std::mt19937& rng) {
  std::vector<std::string> out;
  if (pieces <= 1 || bytes.size() < 2) {
    out.emplace_back(bytes);
    return out;
  }
  // There are just size - 1 distinct cut points, so without this limit the loop below could run
  // forever.
  pieces = std::min(pieces, bytes.size());
  std::set<size_t> cuts;
  std::uniform_int_distribution<size_t> pick(1, bytes.size() - 1);
  while (cuts.size() < pieces - 1) cuts.insert(pick(rng));
  size_t from = 0;
  for (size_t c : cuts) {
    out.emplace_back(bytes.substr(from, c - from));
    from = c;
  }
  out.emplace_back(bytes.substr(from));
  return out;
}

std::string Burst(size_t maxBytes, int64_t firstTick, int64_t step, size_t* count) {
  std::string out;
  size_t n = 0;
  for (int64_t t = firstTick;; t += step) {
    std::string f = TimingInputFrame(t, true, kFlagStart | kFlagLap);
    // With 38-character frames a limit of 8191 gives 215 frames (8170 bytes); a limit below 38
    // gives an empty string and count 0.
    if (out.size() + f.size() > maxBytes) break;
    out += f;
    ++n;
  }
  if (count) *count = n;
  return out;
}

}  // namespace tusim
