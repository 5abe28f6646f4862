/*
 * Cuts a byte stream that arrives in arbitrary chunks into frames with a small state machine. feed
 * first lets poll end an overdue frame, then jumps from delimiter to delimiter with findEither and
 * gathers the bytes between them in m_frame, so a frame may span many calls. endTabFrame turns a
 * finished TAB frame into an item. poll and deadline measure the pause from m_lastByteMs, which
 * feed renews.
 */
#include "LinkFramer.h"

#include <algorithm>
#include <cstring>

namespace Vt {
namespace Korvex {
namespace UI {
namespace links {

// m_lastByteMs may stay stale here, because poll and deadline don't read it in Idle.
void LinkFramer::reset()
{
    m_state = State::Idle;
    m_collecting = false;
    // Hand the memory back: a dropped frame may have been a big one.
    std::string().swap(m_frame);
}

std::int64_t LinkFramer::deadline() const
{
    return m_state == State::Idle ? -1 : m_lastByteMs + m_timeoutMs;
}

void LinkFramer::poll(std::int64_t nowMs, FramerOutput& out)
{
    // The deadline itself is still in time: with the last byte at 5000 and a timeout of 1000, 6000
    // keeps the frame and 6001 ends it.
    if (m_state == State::Idle || nowMs <= m_lastByteMs + m_timeoutMs)
        return;
    // A TAB state after its STX waits only to see whether another frame
    // follows: nothing of a frame is lost when it ends.
    if (m_state == State::Sync || m_collecting)
        out.push_back({FramerItem::TimedOut, m_frame});
    reset();
}

namespace {

// The first of two bytes in [p, end), or end. Scans in blocks so that a
// far first byte does not make every call read to the end.
const char* findEither(const char* p, const char* end, char a, char b)
{
    constexpr std::size_t BLOCK = 512;
    while (p < end) {
        const std::size_t n = std::min<std::size_t>(BLOCK, static_cast<std::size_t>(end - p));
        const char* x = static_cast<const char*>(std::memchr(p, a, n));
        // b is searched only before the a just found, so a hit for b is the earlier of the two.
        const std::size_t limit = x ? static_cast<std::size_t>(x - p) : n;
        const char* y = static_cast<const char*>(std::memchr(p, b, limit));
        if (y)
            return y;
        if (x)
            return x;
        p += n;
    }
    return end;
}

}  // namespace

std::size_t LinkFramer::feed(const char* data, std::size_t size, std::int64_t nowMs, FramerOutput& out,
                             std::size_t maxItems)
{
    if (size == 0)
        return 0;
    // Clamping to the room left keeps the sum from wrapping for ALL_ITEMS. The limit is set before
    // poll, so a TimedOut item counts: with maxItems 1 it leaves all the new bytes to the caller.
    const std::size_t stopAt = out.size() + std::min(maxItems, out.max_size() - out.size());
    poll(nowMs, out);
    const char* p = data;
    const char* end = data + size;
    while (p < end && out.size() < stopAt) {
        switch (m_state) {
        case State::Idle: {
            p = findEither(p, end, TAB, '$');
            if (p == end)
                break;
            if (*p == TAB) {
                m_state = State::Tab;
                m_collecting = true;
                m_frame.clear();
            } else {
                m_state = State::Sync;
                m_frame.assign(1, '$');
            }
            ++p;
            break;
        }
        // STX does not leave this state, and "$" is an ordinary byte in it. A sync frame is
        // therefore recognised only after a pause has led back to Idle.
        case State::Tab: {
            const char* q = findEither(p, end, TAB, STX);
            if (m_collecting && q > p) {
                const std::size_t n = static_cast<std::size_t>(q - p);
                // m_frame never grows past the cap, so the subtraction cannot wrap.
                if (n > MAX_TAB_FRAME - m_frame.size()) {
                    out.push_back({FramerItem::TooLong, std::string(1, TAB)});
                    std::string().swap(m_frame);
                    m_collecting = false;
                } else {
                    m_frame.append(p, n);
                }
            }
            p = q;
            if (p == end)
                break;
            // A TAB inside a frame drops the unfinished bytes without an item and starts over; it
            // also ends the skipping after an oversized frame.
            if (*p == TAB) {
                m_frame.clear();
                m_collecting = true;
            } else if (m_collecting) {
                endTabFrame(out);
            }
            ++p;
            break;
        }
        case State::Sync:
        case State::SyncOverflow: {
            const char* q = findEither(p, end, '$', CR);
            if (m_state == State::Sync && q > p) {
                const std::size_t n = static_cast<std::size_t>(q - p);
                if (n > MAX_SYNC_FRAME - m_frame.size()) {
                    out.push_back({FramerItem::TooLong, std::string(1, '$')});
                    std::string().swap(m_frame);
                    m_state = State::SyncOverflow;
                } else {
                    m_frame.append(p, n);
                }
            }
            p = q;
            if (p == end)
                break;
            if (*p == '$') {
                m_state = State::Sync;
                m_frame.assign(1, '$');
            } else if (m_state == State::SyncOverflow) {
                m_state = State::Idle;
            } else if (m_frame.size() >= MAX_SYNC_FRAME) {
                // The CR counts towards the cap: "$" and 65534 more bytes already make 65535, so
                // there is no room for it.
                out.push_back({FramerItem::TooLong, std::string(1, '$')});
                reset();
            } else {
                m_frame.push_back(CR);
                out.push_back({FramerItem::Sync, std::move(m_frame)});
                // m_frame is unspecified after the move until reset empties it.
                reset();
            }
            ++p;
            break;
        }
        }
    }
    m_lastByteMs = nowMs;
    return static_cast<std::size_t>(p - data);
}

void LinkFramer::endTabFrame(FramerOutput& out)
{
    if (!m_frame.empty() && m_frame[0] == ESC) {
        // ESC "AB", NUL, "CDEFGH" is first cut to 7 bytes and then at the NUL, giving "AB". ESC
        // alone still yields an item with empty text, unlike an empty JSON frame, which yields
        // none.
        std::string text = m_frame.substr(1, MAX_DISPLAY_TEXT);
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        out.push_back({FramerItem::DisplayText, std::move(text)});
        m_frame.clear();
    } else {
        const std::size_t nul = m_frame.find('\0');
        if (nul != std::string::npos)
            m_frame.resize(nul);
        if (!m_frame.empty())
            out.push_back({FramerItem::Json, std::move(m_frame)});
        m_frame = std::string();
    }
    m_collecting = false;
}

}  // namespace links
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
