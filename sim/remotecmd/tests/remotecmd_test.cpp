/*
 * Tests the command library piece by piece, then the finished program from outside. The library
 * tests compare frames, escapes and reader output with fixed strings, and hold the section list
 * against the interpreter sources in LUMORA_THREADS_DIR, using a small JSON checker that is tested
 * here as well. The program test runs the binary named by the environment variable REMOTECMD once
 * per table row, against a socket served by a thread, and compares the bytes received, the text
 * printed and the exit status.
 */
#include "remotecmd_lib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether `text` from `at` on is one JSON value (RFC 8259, without the
// finer points of numbers and escapes); `at` ends behind it.
bool jsonValue(const std::string& text, std::size_t& at)
{
    // The cast matters: isspace() is undefined for negative values, which a plain char can hold.
    auto space = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    // Expects `at` on the opening quote and leaves it behind the closing one. A backslash skips
    // the character after it, so the text "x\"y" does not end at its inner quote.
    auto string = [&] {
        if (at >= text.size() || text[at] != '"')
            return false;
        for (++at; at < text.size(); ++at) {
            if (text[at] == '\\')
                ++at;
            else if (text[at] == '"')
                return ++at, true;
        }
        return false;
    };
    space();
    if (at >= text.size())
        return false;
    const char c = text[at];
    if (c == '"')
        return string();
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++at;
        space();
        if (at < text.size() && text[at] == close)
            return ++at, true;
        // Each round takes one member or element. After a comma another one is required, so
        // {"a":1,} fails when the next round finds } where a key's quote should be.
        for (;;) {
            if (c == '{') {
                space();
                if (!string())
                    return false;
                space();
                // The test also steps over the colon, so the value is looked for right behind it.
                if (at >= text.size() || text[at++] != ':')
                    return false;
            }
            // The nested call shares `at`, so on return it stands behind the inner value and this
            // level goes on from there.
            if (!jsonValue(text, at))
                return false;
            space();
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            // Without a comma the container has to end here, with the bracket that matches its
            // opening one. Text that stops early, as {"a":1 does, gives false.
            return at < text.size() && text[at++] == close;
        }
    }
    // compare() shortens its range at the end of the text, so a cut-off word such as "tru" simply
    // differs. It would throw only for `at` beyond the end, which the check above rules out.
    for (const char* word : {"true", "false", "null"})
        if (text.compare(at, std::strlen(word), word) == 0)
            return at += std::strlen(word), true;
    // Anything else has to be a number, taken as a run of digits, signs, points and exponent
    // letters: -2.5e3 is consumed whole. An empty run means that no value starts here.
    const std::size_t start = at;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || std::strchr("+-.eE", text[at])))
        ++at;
    return at > start;
}

// True only when a single value fills the whole text. In {"a":1}} the value ends at index 7 of 8,
// so the extra brace makes it false.
bool isJson(const std::string& text)
{
    std::size_t at = 0;
    if (!jsonValue(text, at))
        return false;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return at == text.size();
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RemoteCmd, JsonCheckOfTheTest)
{
    for (const char* good : {R"({"a":[1,-2.5e3,true,null,{"b":"x\"y"}]})", "{}", R"([ "a" , {} ])"})
        EXPECT_TRUE(isJson(good)) << good;
    for (const char* bad : {R"({"a":1)", R"({"a" 1})", R"({a:1})", R"({"a":1,})", R"({"a":1}})", ""})
        EXPECT_FALSE(isJson(bad)) << bad;
}

// Every section the help lists is one the device's command interpreter
// knows, and its example makes a command that is JSON.
TEST(RemoteCmd, ListedSectionsAreTheDevicesWithUsableExamples)
{
    // All .cpp files directly in the directory are joined into one text; subdirectories are not
    // entered.
    std::string interpreter;
    for (const auto& e : std::filesystem::directory_iterator(LUMORA_THREADS_DIR))
        if (e.path().extension() == ".cpp")
            interpreter += readFile(e.path());
    // Without any source text every section would be reported as unknown, so the test stops here
    // with the directory's name.
    ASSERT_FALSE(interpreter.empty()) << LUMORA_THREADS_DIR;
    const std::string help = remotecmd::sectionsHelp();
    for (const auto& s : remotecmd::sections()) {
        // The quotes are part of the search, so a name has to appear as a whole literal: "Status"
        // is not found inside "GetStatus".
        EXPECT_NE(interpreter.find("\"" + std::string(s.name) + "\""), std::string::npos)
            << s.name << " is unknown to the device";
        const std::string frame = remotecmd::buildCommand(s.type, s.name, "1", s.example);
        // Cuts off the leading TAB and the final STX, which are not part of the JSON.
        EXPECT_TRUE(isJson(frame.substr(1, frame.size() - 2))) << frame;
        // Pins the help's layout: four spaces, the name, then the example in single quotes or, for
        // an empty example, directly the line's end.
        EXPECT_NE(help.find("    " + std::string(s.name) + (*s.example ? " '" + std::string(s.example) + "'" : "\n")),
                  std::string::npos)
            << s.name;
    }
}

TEST(RemoteCmd, BuildsTheCommandFrame)
{
    EXPECT_EQ(remotecmd::buildCommand("Sema", "GetSerialNumber", "42", ""),
              "\t{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Section\":\"GetSerialNumber\",\"Type\":\"Sema\"}}\x02");
    // Section and ID are escaped as JSON strings (a\b goes out as a\\b), while the data is already
    // JSON and goes in unchanged.
    EXPECT_EQ(remotecmd::buildCommand("Sema", "Set\"X", "a\\b", "{\"Text\":\"HI\"}"),
              "\t{\"Data\":[{\"Text\":\"HI\"}],\"Header\":{\"ID\":\"a\\\\b\",\"Section\":\"Set\\\"X\",\"Type\":\"Sema\"}}\x02");
}

TEST(RemoteCmd, Unescape)
{
    // An escape takes exactly two hex digits, so \x1b12 is ESC followed by "12". Incomplete or
    // invalid ones (\x4, \xZZ, a lone backslash at the end) stay as typed. In C++ a hex escape
    // runs on over all hex digits that follow, hence the split literal "\t\x1b" "12".
    const struct {
        const char* in;
        std::string out;
    } table[] = {
        {"$0014701100000000" "32\\r", "$0014701100000000" "32\r"},
        {"\\t\\x1b" "12\\x02", "\t\x1b" "12\x02"},
        {"a\\\\b", "a\\b"},
        {"\\xZZ", "\\xZZ"},
        {"\\x4", "\\x4"},
        {"end\\", "end\\"},
    };
    for (const auto& row : table)
        EXPECT_EQ(remotecmd::unescape(row.in), row.out) << row.in;
}

TEST(RemoteCmd, ReaderSplitsFramesAtEveryBoundary)
{
    // Bytes outside a frame are dropped, and a TAB inside an unfinished JSON frame starts a new
    // one: {"b" never shows up in the result.
    const std::string stream = "junk\t{\"a\":1}\x02!000C7011BD\r\t{\"b\"\t{\"c\":2}\x02";
    const std::vector<std::string> want = {"{\"a\":1}", "!000C7011BD\r", "{\"c\":2}"};
    // The first and last cut leave one of the two calls empty. Every other cut divides the stream
    // between two calls, so the reader has to carry its state over.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        remotecmd::ReplyReader reader;
        reader.feed(stream.data(), cut);
        reader.feed(stream.data() + cut, stream.size() - cut);
        EXPECT_EQ(reader.take(), want) << cut;
    }
    EXPECT_EQ(remotecmd::headerField("{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Type\":\"SemaACK\"}}", "Type"), "SemaACK");
    EXPECT_EQ(remotecmd::printable("!0\r"), "!0\\x0D");
}

// The program against a device stand-in on a loopback port chosen by the
// system: what it sends, what it prints, its exit status. The stand-in
// answers in pieces 100 ms apart, as a device whose reply follows its
// acknowledgement later (or a Bluetooth link's 20-byte notifications), with
// events and status frames for every link before and between; a frame after
// the answer is never printed (the program has ended).
TEST(RemoteCmd, ProgramTable)
{
    const char* program = std::getenv("REMOTECMD");
    ASSERT_NE(program, nullptr);
    struct Row {
        const char* name;
        std::string args;
        std::vector<std::string> answer;  // what the stand-in sends back, piece by piece
        std::string received;
        std::string printed;
        int status;
    };
    const std::string ack = "\t{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Section\":\"\",\"Type\":\"SemaACK\"}}\x02";
    const std::string reply = "\t{\"Data\":[{\"SerialNumber\":\"000042\"}],\"Header\":{\"ID\":\"x\",\"Section\":"
                              "\"GetSerialNumber\",\"Type\":\"Sema\"}}\x02";
    const std::string event = "\t{\"Data\":[{\"BibNumber\":7}],\"Header\":{\"ID\":\"e\",\"Section\":\"Event\","
                              "\"Type\":\"Sema\"}}\x02";
    const std::string status = "\t{\"Data\":[{\"IsRunning\":true}],\"Header\":{\"ID\":\"s\",\"Section\":\"Status\","
                               "\"Type\":\"Sema\"}}\x02";
    const std::string refused = "\t{\"Data\":[{\"Error\":\"Error sequence\",\"ErrorIndex\":14}],\"Header\":{\"ID\":\"r\","
                                "\"Section\":\"\",\"Type\":\"SemaError\"}}\x02";
    // Expected output for TAB ... STX frames: each without its first and last byte, on a line of
    // its own.
    auto shown = [](const std::vector<std::string>& frames) {
        std::string out;
        for (const std::string& f : frames)
            out += f.substr(1, f.size() - 2) + "\n";
        return out;
    };
    const std::string both = shown({ack, reply});
    // The single quotes are for the shell that popen() starts; \t and \x02 reach the program as
    // text, which it has to unescape itself.
    const std::string command = remotecmd::buildCommand("Sema", "GetSerialNumber", "42", "");
    // The same command typed as --raw takes it.
    const std::string typed = "'\\t" + command.substr(1, command.size() - 2) + "\\x02'";
    // A bare acknowledgement still ends with status 0; silence and a SemaError end with 1. The
    // status frame that is passed over in the GetSerialNumber rows is the answer itself in the
    // GetStatus row.
    const Row table[] = {
        {"command answered", "--id 42 GetSerialNumber", {ack, reply}, command, both, 0},
        {"command answered at once", "--id 42 GetSerialNumber", {ack + reply}, command, both, 0},
        {"reply in pieces", "--id 42 GetSerialNumber", {ack + reply.substr(0, 20), reply.substr(20)}, command, both, 0},
        {"acknowledged only", "--id 42 --timeout 300 SetSema", {ack},
         remotecmd::buildCommand("Sema", "SetSema", "42", ""), ack.substr(1, ack.size() - 2) + "\n", 0},
        {"no answer", "--timeout 300 GetSerialNumber", {}, remotecmd::buildCommand("Sema", "GetSerialNumber", "1", ""),
         "", 1},
        {"raw command answered", "--raw " + typed, {ack, reply}, command, both, 0},
        {"raw command answered at once", "--raw " + typed, {ack + reply}, command, both, 0},
        {"raw command acknowledged only", "--timeout 300 --raw " + typed, {ack}, command,
         ack.substr(1, ack.size() - 2) + "\n", 0},
        {"events before and between", "--id 42 GetSerialNumber", {status, ack, event, reply, event}, command,
         shown({status, ack, event, reply}), 0},
        {"raw command with events before and between", "--raw " + typed, {status, ack, event, reply, event}, command,
         shown({status, ack, event, reply}), 0},
        {"answered by a status frame", "--id 42 GetStatus", {ack, event, status, event},
         remotecmd::buildCommand("Sema", "GetStatus", "42", ""), shown({ack, event, status}), 0},
        {"refused in place of the acknowledgement", "--id 42 GetSerialNumber", {event, refused, event}, command,
         shown({event, refused}), 1},
        {"raw sync frame", "--raw '$0014701100000000" "32\\r'", {"!000C7011BD\r"}, "$0014701100000000" "32\r",
         "!000C7011BD\\x0D\n", 0},
    };
    for (const auto& row : table) {
        // SOCK_CLOEXEC keeps the started program from inheriting the listening socket. The port in
        // the zeroed address is 0, which lets the system pick a free one.
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        // Reads back the port that was picked; the command line below needs it.
        getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
        // Listening starts before the program does, so its connection is queued even if the thread
        // has not reached accept() yet.
        listen(server, 1);
        std::string received;
        std::thread device([&] {
            const int c = accept(server, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[4096];
            // TCP may deliver the command in several parts, so reading goes on until the expected
            // length is there or the program closes.
            while (received.size() < row.received.size()) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                received.append(buf, static_cast<std::size_t>(n));
            }
            for (std::size_t i = 0; i < row.answer.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Once the program has ended, its socket is gone: no SIGPIPE.
                (void)!send(c, row.answer[i].data(), row.answer[i].size(), MSG_NOSIGNAL);
            }
            // Keeps the connection open after the last piece, so that a program still waiting
            // meets silence and not the end of the stream.
            char drain;
            (void)!read(c, &drain, 1);  // until the program closes
            close(c);
        });
        const std::string cmd = std::string(program) + " --port " + std::to_string(ntohs(addr.sin_port)) + " " +
                                row.args;
        FILE* out = popen(cmd.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string printed;
        char buf[4096];
        std::size_t n;
        // Reads up to the end of the output before pclose(), so the program cannot block on a full
        // pipe.
        while ((n = fread(buf, 1, sizeof buf, out)) > 0)
            printed.append(buf, n);
        const int status = pclose(out);
        // The thread writes `received`; only after the join may it be compared.
        device.join();
        close(server);
        EXPECT_EQ(received, row.received) << row.name;
        EXPECT_EQ(printed, row.printed) << row.name;
        EXPECT_EQ(WEXITSTATUS(status), row.status) << row.name;
    }
}

}  // namespace
