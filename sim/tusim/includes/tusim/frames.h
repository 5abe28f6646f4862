// Frames of the timing unit as it writes them to its transmit ring: "$",
// four hex digits of total length, four of command id, the hex payload, two
// of checksum (sum of everything before it, modulo 256) and CR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tusim {

constexpr int64_t kTicksPerSecond = 50000;

constexpr uint16_t kCmdTimingInput = 0x0020;
constexpr uint16_t kCmdRadio = 0x0060;
constexpr uint16_t kCmdLongRadio = 0x0061;
constexpr uint16_t kCmdBtConnect = 0xF001;

// Flag bits of a timing-input frame.
constexpr uint32_t kFlagStart = 0x01;
constexpr uint32_t kFlagLap = 0x02;
constexpr uint32_t kFlagGnss = 0x10;

// The transmit ring holds 8192 bytes, one of which always stays free.
constexpr size_t kRingCapacity = 8191;

// `digits` upper-case hex digits of the low bits of v.
std::string Hex(uint64_t v, int digits);

// A complete frame around a payload of hex text, length and checksum filled in.
std::string Frame(uint16_t cmdId, std::string_view payload, char start = '$');

std::string TimingInputFrame(int64_t ticks, bool rising, uint32_t flags);
// 8 data bytes make a radio message (0x0060), 30 a long one (0x0061);
// other sizes make a frame of 0x0060 with the wrong payload length.
std::string RadioFrame(int64_t ticks, uint8_t radioInput, uint8_t headerCode,
                       const std::vector<uint8_t>& data);
std::string BtConnectFrame(int64_t ticks, const std::array<uint8_t, 4>& address);

enum class Corruption {
  Checksum,    // checksum off by one
  Payload,     // one payload character changed, checksum left as it was
  Length,      // length field larger than the frame
  NoTerminator // CR missing: the frame runs into whatever follows
};
std::string Corrupt(std::string frame, Corruption how);

// Cuts bytes into `pieces` chunks at random points (pieces - 1 distinct cuts).
std::vector<std::string> Split(std::string_view bytes, size_t pieces, std::mt19937& rng);

// Whole frames of start and lap (flags 3, rising) that fit into maxBytes,
// stamped firstTick, firstTick + step, ...; `count` receives the frame count.
std::string Burst(size_t maxBytes, int64_t firstTick, int64_t step, size_t* count = nullptr);

}  // namespace tusim
