#include "LinkFramer.h"

#include <cstring>

namespace Vt {
namespace Korvex {
namespace UI {
namespace links {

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
    if (m_state == State::Idle || nowMs <= m_lastByteMs + m_timeoutMs)
        return;
    // A TAB state after its STX waits only to see whether another frame
    // follows: nothing of a frame is lost when it ends.
    if (m_state == State::Sync || m_collecting)
        out.push_back({FramerItem::TimedOut, m_frame});
    reset();
}

void LinkFramer::feed(const char* data, std::size_t size, std::int64_t nowMs, FramerOutput& out)
{
    if (size == 0)
        return;
    poll(nowMs, out);
    for (std::size_t i = 0; i < size; ++i) {
        if (m_state == State::Idle) {
            // Skip junk quickly: only TAB and "$" start a frame.
            const char* p = data + i;
            const std::size_t left = size - i;
            std::size_t skip = 0;
            while (skip < left && p[skip] != TAB && p[skip] != '$')
                ++skip;
            i += skip;
            if (i == size)
                break;
        }
        byte(data[i], out);
    }
    m_lastByteMs = nowMs;
}

void LinkFramer::endTabFrame(FramerOutput& out)
{
    if (!m_frame.empty() && m_frame[0] == ESC) {
        std::string text = m_frame.substr(1);
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        if (text.size() > MAX_DISPLAY_TEXT)
            text.resize(MAX_DISPLAY_TEXT);
        out.push_back({FramerItem::DisplayText, text});
    } else {
        const std::size_t nul = m_frame.find('\0');
        if (nul != std::string::npos)
            m_frame.resize(nul);
        if (!m_frame.empty())
            out.push_back({FramerItem::Json, m_frame});
    }
    std::string().swap(m_frame);
    m_collecting = false;
}

void LinkFramer::byte(char c, FramerOutput& out)
{
    switch (m_state) {
    case State::Idle:
        if (c == TAB) {
            m_state = State::Tab;
            m_collecting = true;
            m_frame.clear();
        } else if (c == '$') {
            m_state = State::Sync;
            m_frame.assign(1, '$');
        }
        break;
    case State::Tab:
        if (c == TAB) {
            m_frame.clear();
            m_collecting = true;
        } else if (c == STX) {
            if (m_collecting)
                endTabFrame(out);
        } else if (m_collecting) {
            if (m_frame.size() >= MAX_TAB_FRAME) {
                out.push_back({FramerItem::TooLong, std::string()});
                std::string().swap(m_frame);
                m_collecting = false;
            } else {
                m_frame.push_back(c);
            }
        }
        break;
    case State::Sync:
        if (c == '$') {
            m_frame.assign(1, '$');
        } else if (m_frame.size() >= MAX_SYNC_FRAME) {
            out.push_back({FramerItem::TooLong, std::string()});
            std::string().swap(m_frame);
            m_state = c == CR ? State::Idle : State::SyncOverflow;
        } else if (c == CR) {
            m_frame.push_back(c);
            out.push_back({FramerItem::Sync, std::move(m_frame)});
            reset();
        } else {
            m_frame.push_back(c);
        }
        break;
    case State::SyncOverflow:
        if (c == '$') {
            m_state = State::Sync;
            m_frame.assign(1, '$');
        } else if (c == CR) {
            m_state = State::Idle;
        }
        break;
    }
}

}  // namespace links
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
