#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace remotecmd {

// TAB, {"Data":[data],"Header":{"ID":id,"Section":section,"Type":type}}, STX.
// data is a JSON object's text or empty.
std::string buildCommand(const std::string& type, const std::string& section, const std::string& id,
                         const std::string& data);

// "\r", "\n", "\t", "\\" and "\xHH" in a command-line text.
std::string unescape(const std::string& text);
// Bytes shown on one line: control bytes as "\xHH".
std::string printable(const std::string& bytes);

// Splits the bytes from the device into frames: TAB ... STX (given without
// TAB and STX) and "!" ... CR (given whole, CR included).
class ReplyReader
{
public:
    void feed(const char* data, std::size_t size);
    std::vector<std::string> take();

private:
    enum class State { Idle, Json, Sync } m_state = State::Idle;
    std::string m_frame;
    std::vector<std::string> m_frames;
};

// The value of "Type" in a JSON frame's header (plain text search).
std::string headerField(const std::string& frame, const std::string& field);

// A command the device understands, with an example of its Data object
// (empty: none) and what it does.
struct Section
{
    const char* group;
    const char* name;
    const char* type;
    const char* example;
    const char* effect;
};
const std::vector<Section>& sections();
// The list for -h: per group, one line per section with its example.
std::string sectionsHelp();

}  // namespace remotecmd
