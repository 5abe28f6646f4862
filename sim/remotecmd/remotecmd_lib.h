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

// The value of a field ("Type", "Section") in a JSON frame's header (plain
// text search from its last "Header" on: the device sends Data first).
std::string headerField(const std::string& frame, const std::string& field);

// Which frame answers what was sent. A command's answer is the frame of its
// answer Section (Type "Sema" or "SemaError"; an error also without a
// Section, when the command's was too long to go back); its acknowledgement
// and frames of other Sections (events, status sent to every link) come
// before or between. Bytes holding no command (a synchronisation frame,
// display text) are answered by the first frame.
class Answer
{
public:
    explicit Answer(const std::string& sent);
    // A frame that came, as ReplyReader gives it: true when it is the answer.
    bool take(const std::string& frame);
    bool acknowledged() const { return m_acked; }

private:
    bool m_command = false;
    std::string m_section;
    bool m_acked = false;
};

// A command the device understands, with an example of its Data object
// (empty: none) and what it does.
struct Section
{
    const char* group;
    const char* name;
    const char* type;
    const char* example;
    const char* effect;
    const char* answer = nullptr; // the Section of its reply, when not its own
};
const std::vector<Section>& sections();
// The list for -h: per group, one line per section with its example.
std::string sectionsHelp();
// The Section of a command's reply: its own, or the one the list names.
std::string answerSection(const std::string& section);

}  // namespace remotecmd
