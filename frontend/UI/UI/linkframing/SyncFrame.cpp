/*
 * Reads, checks and answers "$" synchronisation frames, whose fields are hex digits at fixed
 * positions. handleFrame rejects a frame that fails checkData, then picks the action by the
 * four-character code at index 5 and works on the Device it is given; the module itself keeps no
 * changing state. Replies are built in a fixed order: body, setLength, addChecksum, then the CR,
 * because the checksum also covers the length digits.
 */
#include "SyncFrame.h"

#include <cstdio>

namespace Vt {
namespace Korvex {
namespace UI {
namespace links {
namespace sync {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads up to 2 * bytes characters, most significant first. Characters that are not hex are
// skipped but still use up the window, a lone last digit becomes a byte of its own, and missing
// bytes count as zero on the right. For two bytes, "1G23" gives 0x1203 and a frame ending after
// "12" gives 0x1200.
std::uint64_t readField(const std::string& frame, std::size_t index, unsigned bytes)
{
    std::uint64_t value = 0;
    unsigned filled = 0;
    int high = -1;
    const std::size_t end = index + 2 * bytes;
    for (std::size_t i = index; i < end && i < frame.size() && filled < bytes; ++i) {
        const int digit = hexValue(frame[i]);
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
            continue;
        }
        value = (value << 8) | static_cast<std::uint64_t>(high * 16 + digit);
        high = -1;
        ++filled;
    }
    if (high >= 0 && filled < bytes) {
        value = (value << 8) | static_cast<std::uint64_t>(high);
        ++filled;
    }
    for (; filled < bytes; ++filled)
        value <<= 8;
    return value;
}

unsigned sum(const std::string& text, std::size_t count)
{
    unsigned s = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed.
    for (std::size_t i = 0; i < count && i < text.size(); ++i)
        s += static_cast<unsigned char>(text[i]);
    return s % 256;
}

std::string hex(std::uint64_t value, int digits)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace

// The length field must equal the whole size, CR included, and the two digits before the last
// character must match the sum of all that precedes them. The first and last characters themselves
// are not compared with "$" or CR.
bool checkData(const std::string& frame)
{
    if (frame.size() <= 11)
        return false;
    if (getUInt16(frame, 1) != frame.size())
        return false;
    return getUInt8(frame, frame.size() - 3) == sum(frame, frame.size() - 3);
}

void setLength(std::string& frame)
{
    if (frame.size() < 5)
        frame.resize(5, '0');
    // The 3 stands for the two checksum digits and the CR still to come: a 9-character body gets
    // 000C. Four digits hold at most FFFF, so the finished frame must not be longer than 65535.
    frame.replace(1, 4, hex(frame.size() + 3, 4));
}

void addChecksum(std::string& frame)
{
    frame += hex(sum(frame, frame.size()), 2);
}

std::string getString(const std::string& frame, std::size_t index, std::size_t count)
{
    // substr throws when the index lies past the end, hence the test; a count that runs over the
    // end just gives a shorter string.
    return index >= frame.size() ? std::string() : frame.substr(index, count);
}

std::uint8_t getUInt8(const std::string& frame, std::size_t index)
{
    return static_cast<std::uint8_t>(readField(frame, index, 1));
}

std::uint16_t getUInt16(const std::string& frame, std::size_t index)
{
    return static_cast<std::uint16_t>(readField(frame, index, 2));
}

std::uint32_t getUInt32(const std::string& frame, std::size_t index)
{
    return static_cast<std::uint32_t>(readField(frame, index, 4));
}

std::int64_t getInt64(const std::string& frame, std::size_t index)
{
    // The top bit becomes the sign, so sixteen F digits read as -1 and a difference can set the
    // clock back.
    return static_cast<std::int64_t>(readField(frame, index, 8));
}

// The body is 81 characters, so the length field becomes 0054. Mode and ticks sit at indexes 17
// and 19, where handleFrame reads the mode and difference of a 7011 frame.
std::string statusReply(bool syncMode, std::int64_t recordedTicks, bool differenceApplied)
{
    std::string frame = "!0000" "7010" "FFC00000";
    frame += syncMode ? "01" : "00";
    frame += hex(static_cast<std::uint64_t>(recordedTicks), 16);
    frame += differenceApplied ? "01" : "00";
    frame.append(44, '0');
    setLength(frame);
    addChecksum(frame);
    frame += '\r';
    return frame;
}

const std::string& setReply()
{
    // Length and checksum are precomputed: the characters before BD add up to 445, and 445 - 256
    // is 189, or BD.
    static const std::string reply = "!000C7011BD\r";
    return reply;
}

namespace {
const std::uint32_t MODE_FLAG = 0x80000000u;
const std::uint32_t TIME_FLAGS = 0x7F800000u;  // bits 23 to 30
}  // namespace

// Looks at the frame alone; handleFrame may still refuse the shift because of the mode, the link
// or the resulting time.
bool mayShiftClock(const std::string& frame)
{
    return checkData(frame) && getString(frame, 5, 4) == "7011" && (getUInt32(frame, 9) & TIME_FLAGS) == TIME_FLAGS;
}

// An empty result means there is no reply: a bad frame, an unknown code, or a 7010 request on a
// link without a recorded time.
std::string handleFrame(Device& device, std::uint32_t linkId, const std::string& frame)
{
    if (!checkData(frame))
        return std::string();
    const std::string code = getString(frame, 5, 4);
    if (code == "7010") {
        std::int64_t ticks = 0;
        if (!device.recordedTicks(linkId, ticks) || ticks == 0)
            return std::string();
        return statusReply(device.btSyncMode(), ticks, device.differenceApplied());
    }
    if (code != "7011")
        return std::string();

    const std::uint32_t flags = getUInt32(frame, 9);
    // Taken before the mode changes, so a frame that switches the mode on cannot shift the clock
    // as well; that needs the mode on both before and after.
    const bool wasOn = device.btSyncMode();
    bool on = wasOn;
    if (flags & MODE_FLAG) {
        on = getUInt8(frame, 17) != 0;
        device.setBtSyncMode(on);
        if (on)
            device.setGpsSyncNone();
        else
            device.setDifferenceApplied(false);
    }
    // All eight time bits must be set; some of them are not enough.
    if (wasOn && on && (flags & TIME_FLAGS) == TIME_FLAGS) {
        const std::int64_t difference = getInt64(frame, 19);
        std::int64_t ticks = 0;
        std::int64_t shifted = 0;
        // Only the peer the device recorded a time for can know the
        // difference; and a shift must leave a plausible clock.
        if (!device.recordedTicks(linkId, ticks)) {
            device.warning("clock shift of " + std::to_string(difference) + " ticks refused: link " +
                           std::to_string(linkId) + " is no listed Bluetooth device");
        } else if (__builtin_add_overflow(device.nowTicks(), difference, &shifted) || shifted < MIN_CLOCK_TICKS ||
                   shifted >= MAX_CLOCK_TICKS) {
            device.warning("clock shift of " + std::to_string(difference) +
                           " ticks refused: the clock would leave 2000 to 2100");
        } else if (!device.shiftClock(difference)) {
            // Only a shift that was made counts: the flag, the restart and
            // the synchronised mark would claim a clock that never moved.
            device.warning("clock shift of " + std::to_string(difference) + " ticks failed");
        } else {
            device.setDifferenceApplied(true);
            device.afterShift();
            device.markUsedForSync(linkId);
        }
    }
    // A refused or failed shift gets the same reply as a successful one; only the device's warning
    // tells them apart.
    return setReply();
}

}  // namespace sync
}  // namespace links
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
