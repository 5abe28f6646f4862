// The list of all sequences, asked for by a computer on the command port of
// the real Lumora and hubd (the simulated device of the frozen-daemon test):
// a reply of the most a link carries arrives whole, read at once or slowly,
// asked once or twice; one byte more is refused with error 14.
//
// hubd's socket to the computer takes little at once here, as on a network
// (loopback's large buffers would carry more than a link promises): its send
// buffer is bounded in this test's own network namespace.
#include "../frozen/frozen_device.h"
#include "remotecmd_lib.h"
#include "zmq/zmq_kv8.h"

#include <gtest/gtest.h>

using namespace frozentest;

namespace {

constexpr size_t kBound = kv8zmq::LINK_PACKET_MAX_BYTES;
const char* const kFolder = "/tmp/media/config";

// A sequence document as Lumora writes it compact (keys in order, no
// blanks), padded to `padding` letters in a field of its own.
std::string document(size_t padding)
{
    return "{\"Note\":\"" + std::string(padding, 'a') +
           "\",\"Sequence\":[{\"Color\":1,\"Sound\":0,\"Time\":\"00:00:01\"}],\"SequenceId\":\"big\","
           "\"SequenceName\":\"Big\"}";
}

// What the document adds to the reply: a comma and the text as a JSON
// string, each quote escaped.
size_t inReply(const std::string& text)
{
    return 3 + text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '"'));
}

// One computer on the command port.
class Computer
{
public:
    ~Computer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Connected and heard: bytes that reach hubd before the new
    // connection's routes are in place go nowhere, so a harmless request is
    // sent until acknowledged.
    bool open()
    {
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end) {
            if (fd >= 0)
                ::close(fd);
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(StatusLink::kCommandPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            for (int again = 0; again < 3; ++again) {
                send("GetSerialNumber", "hello");
                std::string frame;
                if (until(frame, [](const std::string& f) { return remotecmd::headerField(f, "Type") == "SemaACK"; },
                          1s))
                    return true;
            }
        }
        return false;
    }
    bool send(const std::string& section, const std::string& id)
    {
        const std::string frame = remotecmd::buildCommand("Sema", section, id, "");
        return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    // The next frame (without TAB and STX), reading at most `step` bytes
    // per `pause`.
    bool next(std::string& frame, std::chrono::milliseconds limit, size_t step = 65536,
              std::chrono::milliseconds pause = 0ms)
    {
        const auto end = Clock::now() + limit;
        std::vector<char> buffer(step);
        while (frames.empty() && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return false;
            reader.feed(buffer.data(), static_cast<size_t>(n));
            for (std::string& f : reader.take())
                frames.push_back(std::move(f));
            std::this_thread::sleep_for(pause);
        }
        if (frames.empty())
            return false;
        frame = std::move(frames.front());
        frames.erase(frames.begin());
        return true;
    }
    // The next frame that matches; those before it are passed over.
    bool until(std::string& frame, const std::function<bool(const std::string&)>& match,
               std::chrono::milliseconds limit, size_t step = 65536, std::chrono::milliseconds pause = 0ms)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end)
            if (next(frame, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), step, pause) &&
                match(frame))
                return true;
        return false;
    }
    static bool isAck(const std::string& frame, const std::string& id)
    {
        return remotecmd::headerField(frame, "Type") == "SemaACK" && remotecmd::headerField(frame, "ID") == id;
    }
    // A reply of the section (its ID is a new one).
    static bool isReply(const std::string& frame, const std::string& section)
    {
        return remotecmd::headerField(frame, "Type") != "SemaACK" && remotecmd::headerField(frame, "Section") == section;
    }

private:
    int fd = -1;
    remotecmd::ReplyReader reader;
    std::vector<std::string> frames;
};

class AllSequences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why = device.prepare();
        if (why.empty()) {
            std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 16384 65536\n";
            if (Proc::Read("/proc/sys/net/ipv4/tcp_wmem") != "4096\t16384\t65536\n")
                why = "the namespace's TCP send buffer is not bounded";
        }
        if (why.empty())
            why = device.start();
        ASSERT_EQ(why, "") << "the simulated device did not start";
        device.startLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\n");
        ASSERT_TRUE(device.lumoraSays("Remote links open", 60s)) << tail(device.lumoraLog());
        mkdir(kFolder, 0755);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nhubd's:\n%s\n", tail(device.lumoraLog(), 40).c_str(),
                        tail(device.daemon(Daemon::Hubd).Err(), 20).c_str());
    }

    Device device{buildPaths()};
};

TEST_F(AllSequences, AReplyOfTheMostALinkCarriesArrivesWholeOneByteMoreIsRefused)
{
    // The built-in sequences alone.
    std::string probe;
    {
        Computer c;
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(c.send("GetAllSequences", "probe"));
        ASSERT_TRUE(c.until(probe, [](const std::string& f) { return Computer::isReply(f, "GetAllSequences"); }, 10s));
        ASSERT_EQ(remotecmd::headerField(probe, "Type"), "Sema") << remotecmd::printable(probe);
    }
    const size_t builtIn = probe.size() + 2;  // TAB and STX
    const size_t padding = kBound - builtIn - inReply(document(0));

    const struct {
        const char* what;
        size_t extra;  // bytes beyond the bound
        int asks;
        std::chrono::milliseconds before;  // the first read
        size_t step;                       // bytes read at most at once
        std::chrono::milliseconds pause;   // after each read
    } rows[] = {
        {"the bound, read at once", 0, 1, 0ms, 65536, 0ms},
        {"the bound, read slowly", 0, 1, 1s, 4096, 5ms},
        {"the bound, asked twice and read slowly", 0, 2, 1s, 4096, 2ms},
        {"a byte more", 1, 1, 0ms, 65536, 0ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(std::string(kFolder) + "/big.json", std::ios::trunc) << document(padding + row.extra);
        Computer c;
        ASSERT_TRUE(c.open());
        for (int n = 0; n < row.asks; ++n)
            ASSERT_TRUE(c.send("GetAllSequences", "all" + std::to_string(n)));
        std::this_thread::sleep_for(row.before);
        for (int n = 0; n < row.asks; ++n) {
            const std::string id = "all" + std::to_string(n);
            std::string ack, reply;
            ASSERT_TRUE(c.until(ack, [&](const std::string& f) { return Computer::isAck(f, id); }, 10s, row.step,
                                row.pause));
            // Right behind its acknowledgement.
            ASSERT_TRUE(c.next(reply, 60s, row.step, row.pause)) << "reply " << n << " missing";
            ASSERT_TRUE(Computer::isReply(reply, "GetAllSequences")) << remotecmd::printable(reply.substr(0, 200));
            if (row.extra == 0) {
                EXPECT_EQ(remotecmd::headerField(reply, "Type"), "Sema");
                EXPECT_EQ(reply.size() + 2, kBound);
                EXPECT_NE(reply.find(R"(\"SequenceId\":\"big\")"), std::string::npos);
            } else {
                EXPECT_EQ(remotecmd::headerField(reply, "Type"), "SemaError");
                EXPECT_NE(reply.find(R"("ErrorIndex":14)"), std::string::npos) << remotecmd::printable(reply);
            }
        }
        // The link goes on.
        ASSERT_TRUE(c.send("GetSerialNumber", "after"));
        std::string ack;
        EXPECT_TRUE(c.until(ack, [](const std::string& f) { return Computer::isAck(f, "after"); }, 10s));
    }
}

}  // namespace
