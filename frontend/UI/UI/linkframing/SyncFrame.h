// The wireless time-synchronisation frames: "$" (to the device) or "!"
// (from it), a 4-digit length, a 4-digit command code, hexadecimal fields,
// a 2-digit checksum and CR; and what the device does with them.
#pragma once

#include <cstdint>
#include <string>

namespace Vt {
namespace Korvex {
namespace UI {
namespace links {
namespace sync {

// The frame is longer than 11 characters, its length field equals its
// length and its checksum field equals the sum of the characters before it.
bool checkData(const std::string& frame);
// Writes "%04X" of the frame's length plus 3 (checksum and CR still to
// come) over positions 1 to 4.
void setLength(std::string& frame);
// Appends "%02X" of the sum modulo 256 of all characters.
void addChecksum(std::string& frame);

// Fields by character position, big-endian. Characters that are no
// hexadecimal digit are skipped, two digits make a byte (a lone last digit
// is a byte by itself), the bytes fill the number from its most significant
// end; digits missing at the frame's end leave low bytes 0.
std::string getString(const std::string& frame, std::size_t index, std::size_t count);
std::uint8_t getUInt8(const std::string& frame, std::size_t index);
std::uint16_t getUInt16(const std::string& frame, std::size_t index);
std::uint32_t getUInt32(const std::string& frame, std::size_t index);
std::int64_t getInt64(const std::string& frame, std::size_t index);

// The status reply: 84 characters.
std::string statusReply(bool syncMode, std::int64_t recordedTicks, bool differenceApplied);
// The fixed reply to a set frame.
const std::string& setReply();

// What a frame needs of the device. Implementations take their own locks.
class Device
{
public:
    virtual ~Device() = default;
    virtual bool btSyncMode() = 0;
    virtual void setBtSyncMode(bool on) = 0;
    virtual bool differenceApplied() = 0;
    // Sets or clears the flag and tells the screens.
    virtual void setDifferenceApplied(bool applied) = 0;
    // The device list's entry of the link: false when it has none.
    virtual bool recordedTicks(std::uint32_t linkId, std::int64_t& ticks) = 0;
    virtual void markUsedForSync(std::uint32_t linkId) = 0;
    virtual void setGpsSyncNone() = 0;
    virtual std::int64_t nowTicks() = 0;
    // False when the clock was not moved.
    virtual bool shiftClock(std::int64_t difference) = 0;
    // Restarts the start light on the new clock and marks the device
    // synchronised.
    virtual void afterShift() = 0;
    virtual void warning(const std::string& text) = 0;
};

// 50 000 ticks a second since 1970-01-01: the window a shifted clock must
// stay in.
constexpr std::int64_t MIN_CLOCK_TICKS = 946684800LL * 50000;   // 2000-01-01
constexpr std::int64_t MAX_CLOCK_TICKS = 4102444800LL * 50000;  // 2100-01-01

// A set frame whose time flags are set: handling it may move the clock,
// which waits for the timing daemon. Whether it does depends on the mode,
// which an earlier frame may still change.
bool mayShiftClock(const std::string& frame);

// Checks and executes one frame of a link; returns the reply to send on
// that link, empty for none.
std::string handleFrame(Device& device, std::uint32_t linkId, const std::string& frame);

}  // namespace sync
}  // namespace links
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
