#include "remotecmd_lib.h"

#include <cstdio>
#include <cstdlib>

namespace remotecmd {

namespace {
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string buildCommand(const std::string& type, const std::string& section, const std::string& id,
                         const std::string& data)
{
    return "\t{\"Data\":[" + data + "],\"Header\":{\"ID\":" + quoted(id) + ",\"Section\":" + quoted(section) +
           ",\"Type\":" + quoted(type) + "}}\x02";
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x':
            if (i + 2 < text.size()) {
                const std::string hex = text.substr(i + 1, 2);
                char* end = nullptr;
                const long v = std::strtol(hex.c_str(), &end, 16);
                if (hex.size() == 2 && end == hex.c_str() + 2) {
                    out += static_cast<char>(v);
                    i += 2;
                    break;
                }
            }
            out += "\\x";
            break;
        default: out += '\\'; out += c;
        }
    }
    return out;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void ReplyReader::feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (m_state) {
        case State::Idle:
            if (c == '\t') {
                m_state = State::Json;
                m_frame.clear();
            } else if (c == '!') {
                m_state = State::Sync;
                m_frame.assign(1, c);
            }
            break;
        case State::Json:
            if (c == '\x02') {
                m_frames.push_back(m_frame);
                m_state = State::Idle;
            } else if (c == '\t') {
                m_frame.clear();
            } else {
                m_frame += c;
            }
            break;
        case State::Sync:
            m_frame += c;
            if (c == '\r') {
                m_frames.push_back(m_frame);
                m_state = State::Idle;
            }
            break;
        }
    }
}

std::vector<std::string> ReplyReader::take()
{
    std::vector<std::string> out;
    out.swap(m_frames);
    return out;
}

std::string headerField(const std::string& frame, const std::string& field)
{
    const std::string key = "\"" + field + "\":\"";
    const std::size_t at = frame.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + key.size();
    const std::size_t end = frame.find('"', start);
    return end == std::string::npos ? std::string() : frame.substr(start, end - start);
}

}  // namespace remotecmd
