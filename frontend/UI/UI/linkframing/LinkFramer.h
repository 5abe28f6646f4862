// Finds the frames of one remote link in its bytes: TAB JSON STX commands,
// TAB ESC text STX display texts and "$" ... CR synchronisation frames.
// Plain C++: bytes and the time they arrived go in, frames come out; the
// caller owns the clock, the threads and the sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Vt {
namespace Korvex {
namespace UI {
namespace links {

struct FramerItem {
    enum Kind {
        Json,         // bytes of a JSON command, cut at the first NUL
        DisplayText,  // bytes after ESC, cut at the first NUL and to 7 bytes
        Sync,         // a whole "$" frame including its CR
        TimedOut,     // a started frame dropped: its next byte came too late
        TooLong       // a frame dropped whole: over its cap; bytes: its first byte (TAB or "$")
    };
    Kind kind;
    std::string bytes;

    bool operator==(const FramerItem& other) const { return kind == other.kind && bytes == other.bytes; }
};

using FramerOutput = std::vector<FramerItem>;

class LinkFramer
{
public:
    static constexpr char TAB = 0x09;
    static constexpr char STX = 0x02;
    static constexpr char ESC = 0x1B;
    static constexpr char CR = 0x0D;
    static constexpr std::size_t MAX_TAB_FRAME = 1024 * 1024;
    static constexpr std::size_t MAX_SYNC_FRAME = 65535;
    static constexpr std::size_t MAX_DISPLAY_TEXT = 7;
    static constexpr std::int64_t TIMEOUT_MS = 1000;
    static constexpr std::int64_t BLUETOOTH_TIMEOUT_MS = 3000;

    // timeoutMs: the longest pause allowed between two bytes of a frame.
    explicit LinkFramer(std::int64_t timeoutMs = TIMEOUT_MS) : m_timeoutMs(timeoutMs) {}

    static constexpr std::size_t ALL_ITEMS = std::numeric_limits<std::size_t>::max();

    // Bytes that arrived at nowMs (a monotonic clock in milliseconds).
    // Takes them up to the byte that brings out to maxItems more items than
    // it had (the rest is the caller's, to feed again later); returns how
    // many it took.
    std::size_t feed(const char* data, std::size_t size, std::int64_t nowMs, FramerOutput& out,
                     std::size_t maxItems = ALL_ITEMS);
    std::size_t feed(const std::string& bytes, std::int64_t nowMs, FramerOutput& out, std::size_t maxItems = ALL_ITEMS)
    {
        return feed(bytes.data(), bytes.size(), nowMs, out, maxItems);
    }
    // Ends a frame whose next byte is overdue at nowMs.
    void poll(std::int64_t nowMs, FramerOutput& out);
    // The time after which poll ends the open frame; -1 when none is open.
    std::int64_t deadline() const;
    // Bytes held for the open frame.
    std::size_t pending() const { return m_frame.size(); }

private:
    enum class State {
        Idle,          // looking for TAB or "$"
        Tab,           // after a TAB: frames until the link pauses
        Sync,          // after a "$"
        SyncOverflow   // the rest of an oversized "$" frame
    };

    void endTabFrame(FramerOutput& out);
    void reset();

    std::int64_t m_timeoutMs;
    State m_state = State::Idle;
    bool m_collecting = false;
    std::int64_t m_lastByteMs = 0;
    std::string m_frame;
};

}  // namespace links
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
