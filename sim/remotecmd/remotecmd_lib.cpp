/*
 * Builds the bytes of a remote command, cuts the bytes that come back into frames, and decides
 * when the answer has arrived. ReplyReader keeps its place between reads, so a frame may arrive in
 * pieces. Answer first runs the sent bytes through a reader of its own to learn which Section to
 * wait for, and is then given the received frames one by one. The sections() table serves both the
 * help text and the commands whose answer comes under another Section. Header values are found by
 * text search, not by a JSON parser.
 */
#include "remotecmd_lib.h"

#include <cstdio>
#include <cstdlib>

namespace remotecmd {

namespace {
// Puts a backslash before a quote or a backslash so that the text stays one JSON string: a"b
// becomes "a\"b".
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

// The frame is a tab, the JSON and a closing 0x02, the same form ReplyReader takes apart. The data
// goes in unquoted and unchecked, so it has to be JSON already; empty data gives "Data":[]. The ID
// is sent as a string even when it is a number.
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
        // A backslash at the very end has nothing to escape and is kept as it is.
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
            // At this point i stands on the x, so both digits exist only if i + 2 is still inside
            // the text.
            if (i + 2 < text.size()) {
                const std::string hex = text.substr(i + 1, 2);
                char* end = nullptr;
                const long v = std::strtol(hex.c_str(), &end, 16);
                // The end pointer shows whether both characters were used. For \x1g strtol stops
                // after the 1, so the escape is not taken.
                if (hex.size() == 2 && end == hex.c_str() + 2) {
                    out += static_cast<char>(v);
                    // Steps over the two digits. The break after it leaves the switch, so the
                    // fallback below runs only for an escape that could not be read.
                    i += 2;
                    break;
                }
            }
            // The escape is kept as text, and the loop then copies the characters after it as
            // ordinary ones.
            out += "\\x";
            break;
        // An unknown escape such as \q keeps its backslash.
        default: out += '\\'; out += c;
        }
    }
    return out;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    // The bytes must be unsigned: UTF-8 bytes from 0x80 up would be negative in a signed char,
    // count as below 0x20 and be escaped. As it is they pass unchanged, while a carriage return
    // prints as \x0D.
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

// Works byte by byte with the state held in members, so the cuts between reads do not matter. A
// tab opens a JSON frame that ends at 0x02, and neither mark is stored. An exclamation mark opens
// a synchronisation frame that ends at a carriage return, and both are stored. Other bytes between
// frames are dropped.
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
                // A tab inside a frame starts it afresh: what came before had lost its end mark
                // and is thrown away.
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
    // The swap hands over the finished frames and empties the queue, so no frame is returned
    // twice. A frame still being received stays in m_frame.
    out.swap(m_frames);
    return out;
}

// Returns a string value from the frame's header, or an empty string when the field is missing or
// has no closing quote. It matches the text exactly, so the field must be written without spaces
// around the colon, and the value ends at the next quote.
std::string headerField(const std::string& frame, const std::string& field)
{
    // The search starts at the last "Header" because Data comes before it in the frames built here
    // and may hold a field of the same name, such as "Type". A frame without a header is searched
    // from its start.
    const std::size_t header = frame.rfind("\"Header\":{");
    const std::string key = "\"" + field + "\":\"";
    const std::size_t at = frame.find(key, header == std::string::npos ? 0 : header);
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + key.size();
    const std::size_t end = frame.find('"', start);
    return end == std::string::npos ? std::string() : frame.substr(start, end - start);
}

// The rows of a group must stay together, because sectionsHelp prints a heading whenever the group
// changes. An example may be empty but not null, as its first character is read. The optional last
// value names the Section of the answer where it differs from the command's: GetStatus is answered
// under Status. The table is built on the first call and lives until the program ends, so
// references to it stay valid.
const std::vector<Section>& sections()
{
    static const std::vector<Section> all = {
        {"Start light", "SetSema", "Sema", R"({"Text":"GO","Color":2,"Sound":1})",
         "light a colour (0-7) with a text and a tone (0-4); \"ShowTime\":\"12:00:00\" waits for that time"},
        {"Start light", "SetStartSequence", "Sema", R"({"SequenceMode":1,"StartTime":"12:00:00","RepetitionTime":"00:00:30"})",
         "start the selected sequence (SetCurrentSequenceId first, or give \"SequenceId\"): mode 0 manual, "
         "1 automatic (start and repetition time), 2 auto-start"},
        {"Start light", "SetStopSequence", "Sema", "", "stop the run"},
        {"Start light", "SetPauseSequence", "Sema", "", "pause the run"},
        {"Start light", "SetRestartSequence", "Sema", "", "resume the run"},
        {"Start light", "SetBibNumber", "Sema", R"({"BibNumber":12})", "the bib number; 0 clears it"},
        {"Start light", "SetMessage", "Sema", R"({"Message":"Wind"})", "an info text"},
        {"Start light", "GetStatus", "Sema", "", "the start light's status message (Section \"Status\")", "Status"},
        {"Start light", "SetEnableOutputStatus", "Sema", "", "send the status at every change from now on", "Status"},
        {"Start light", "SetDisableOutputStatus", "Sema", "", "stop sending it"},
        {"Start light", "ClearOldStatus", "Sema", "", "the next status carries every field"},
        {"Start light", "GetRepetitionTimes", "Sema", "", "the three repetition times and the one in use"},
        {"Start light", "SetRepetitionTimes", "Sema", R"({"RepetitionTime1":"00:02:30","RepetitionTimeIndex":0})",
         "set repetition times and the one in use (0-2)"},
        {"Sequences and starting lists", "SetCurrentSequenceId", "Sema",
         R"({"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"})", "select a sequence by id (this one: alpine ski)"},
        {"Sequences and starting lists", "GetCurrentSequenceId", "Sema", "", "the current sequence's id"},
        {"Sequences and starting lists", "SetCurrentSequenceName", "Sema", R"({"SequenceName":"ALPINE SKI"})",
         "select a sequence by name"},
        {"Sequences and starting lists", "GetCurrentSequenceName", "Sema", "", "the current sequence's name"},
        {"Sequences and starting lists", "GetAllSequences", "Sema", "", "every sequence document"},
        {"Sequences and starting lists", "SetSequence", "Sema",
         R"({"SequenceId":"my-1","SequenceName":"Mine","Sequence":[{"Time":-5,"Color":2,"Sound":1,"IsFalseStartWindow":false},{"Time":0,"Color":4,"Sound":3,"IsFalseStartWindow":true}]})",
         "store a sequence document (times in seconds from the start)"},
        {"Sequences and starting lists", "DeleteSequenceById", "Sema", R"({"SequenceId":"my-1"})",
         "delete a stored sequence"},
        {"Sequences and starting lists", "DeleteSequenceByName", "Sema", R"({"SequenceName":"Mine"})",
         "delete a stored sequence"},
        {"Sequences and starting lists", "SetStartingList", "Sema",
         R"({"StartingListId":"race-1","StartingListName":"Race","StartingList":[{"BibNumber":1,"Time":"12:00:00","Date":"01/06/2030"}]})",
         "store a starting list"},
        {"Sequences and starting lists", "SetCurrentStartingListId", "Sema", R"({"StartingListId":"race-1"})",
         "select a starting list by id"},
        {"Sequences and starting lists", "GetCurrentStartingListId", "Sema", "", "the current starting list's id"},
        {"Sequences and starting lists", "SetCurrentStartingListName", "Sema", R"({"StartingListName":"Race"})",
         "select a starting list by name"},
        {"Sequences and starting lists", "GetCurrentStartingListName", "Sema", "", "the current starting list's name"},
        {"Sequences and starting lists", "DeleteStartingListById", "Sema", R"({"StartingListId":"race-1"})",
         "delete a stored starting list"},
        {"Sequences and starting lists", "DeleteStartingListByName", "Sema", R"({"StartingListName":"Race"})",
         "delete a stored starting list"},
        {"Settings", "GetSettings", "Sema", "", "every user setting"},
        {"Settings", "SetSettings", "Sema", R"({"Language":0,"DateFormat":0,"TimeFormat":0,"IsCheckFalseStart":true})",
         "change user settings (the fields of GetSettings)"},
        {"Settings", "GetVersionNumber", "Sema", "", "the user interface's version"},
        {"Settings", "GetSerialNumber", "Sema", "", "the device's serial number"},
        {"Network", "GetWifiEnabled", "Sema", "", "whether Wi-Fi is on"},
        {"Network", "SetEnableWifi", "Sema", "", "Wi-Fi on"},
        {"Network", "SetDisableWifi", "Sema", "", "Wi-Fi off"},
        {"Network", "GetNetworkList", "Sema", "", "the Wi-Fi networks in reach"},
        {"Network", "SetNetwork", "Sema", R"({"SSID":"Clubhouse","Password":"secret"})", "join a Wi-Fi network"},
        {"Network", "GetWifiSettings", "Sema", "", "wlan0's address, mask, mode and status"},
        {"Network", "SetWiFiSettings", "Sema", R"({"Address":"198.51.100.20","NetMask":"255.255.255.0","Mode":"static"})",
         "wlan0's address (mode static or dhcp)"},
        {"Network", "GetEthernetSettings", "Sema", "", "eth0's address, mask and mode"},
        {"Network", "SetEthernetSettings", "Sema", R"({"Mode":"dhcp"})", "eth0's address (mode static or dhcp)"},
        {"GPS", "GetGPSEnabled", "Sema", "", "whether the GPS receiver is on"},
        {"GPS", "GetGPSSyncMode", "Sema", "", "the GPS synchronisation mode"},
        {"GPS", "SetGPSSyncMode", "Sema", R"({"GPSSyncMode":2})", "0 none, 1 once, 2 continuous"},
        {"GPS", "GetGPSTimeZoneShift", "Sema", "", "the time zone shift in minutes"},
        {"GPS", "SetGPSTimeZoneShift", "Sema", R"({"GPSTimeZoneShift":60})", "the time zone shift in minutes"},
        {"GPS", "SetStartOscillatorCalibration", "Sema", "", "calibrate the oscillator against GPS"},
        {"GPS", "SetStopOscillatorCalibration", "Sema", "", "stop the calibration"},
        {"GPS", "SetStartTestOscillatorCalibration", "Sema", "", "check the calibration"},
        {"GPS", "SetStopTestOscillatorCalibration", "Sema", "", "stop the check"},
        {"Display board", "DisplayboardOutput", "Sema", R"({"Text":"12.34"})",
         "up to 7 characters on the LED matrix in display-board mode (SetSettings \"DisplayboardMode\":1); "
         "{\"Clear\":true} clears it; not acknowledged, so remotecmd waits out --timeout"},
        {"System (--type System)", "BootToRecoveryMode", "System", "", "restart into the recovery system"},
    };
    return all;
}

std::string sectionsHelp()
{
    std::string out = "Sections (Data is the one object given, or none):\n";
    std::string group;
    for (const Section& s : sections()) {
        if (group != s.group) {
            group = s.group;
            out += "  " + group + ":\n";
        }
        out += "    " + std::string(s.name);
        // An empty example means the command takes no data. The others are put in single quotes,
        // so they can be pasted into a shell with their double quotes intact.
        if (*s.example)
            out += " '" + std::string(s.example) + "'";
        out += "\n        " + std::string(s.effect) + "\n";
    }
    out += "Raw bytes (--raw): a time-synchronisation frame, e.g. --raw '$001470110000000032\\r'; display text "
           "in display-board mode, e.g. --raw '\\t\\x1b" "12.34\\x02'\n";
    return out;
}

// A name that is not in the table, or has no Section of its own for the answer, is returned
// unchanged, so commands unknown to the table can still be waited for.
std::string answerSection(const std::string& section)
{
    for (const Section& s : sections())
        if (section == s.name && s.answer)
            return s.answer;
    return section;
}

// Finds the first JSON command in the sent bytes and notes the Section its answer will carry. Raw
// bytes may hold none: a frame that starts with $ is not picked up by the reader, and display text
// such as a tab, 0x1B, 12.34 and 0x02 does not begin with a brace. In those cases m_command is not
// set here.
Answer::Answer(const std::string& sent)
{
    ReplyReader reader;
    reader.feed(sent.data(), sent.size());
    for (const std::string& frame : reader.take()) {
        if (frame.empty() || frame[0] != '{')
            continue; // display text
        m_command = true;
        m_section = answerSection(headerField(frame, "Section"));
        break;
    }
}

// Returns true when the wait is over. The caller passes the frames in the order they came and
// stops at the first true.
bool Answer::take(const std::string& frame)
{
    // Without a command there is no Section to match, so any frame ends the wait.
    if (!m_command)
        return true;
    const std::string type = headerField(frame, "Type");
    const std::string section = headerField(frame, "Section");
    if (type == "SemaACK") {
        m_acked = true;
        // The acknowledgement is noted but does not end the wait, because the answer itself comes
        // in a frame of its own.
        return false;
    }
    // After GetStatus, a Sema frame of Section Status ends the wait, while one of another Section
    // does not. An error counts also when its Section is empty, since it then cannot be matched to
    // a command.
    return (type == "Sema" && section == m_section) || (type == "SemaError" && (section == m_section || section.empty()));
}

}  // namespace remotecmd
