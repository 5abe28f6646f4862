// Computers on the command port of the real Lumora and hubd (the simulated
// device of the frozen-daemon test, no daemon stopped): a status asked for
// by one of them goes out on every open link, also while an automatic run
// waits for its first start and nothing of it is drawn.
#include "frozen_device.h"
#include "remotecmd_lib.h"

#include <gtest/gtest.h>

using namespace frozentest;

namespace {

// One computer's connection; every frame that comes back is kept.
class Computer
{
public:
    ~Computer() { close(); }

    // Connected and heard: bytes that reach hubd's new client connection
    // before its routes are in place go nowhere, so a harmless request is
    // sent again (on a new connection if need be) until acknowledged.
    bool open(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        for (int n = 0; Clock::now() < end; ++n) {
            close();
            if (!connectOnce())
                continue;
            for (int again = 0; again < 3; ++again) {
                const std::string id = "hello-" + std::to_string(n) + "-" + std::to_string(again);
                send("GetSerialNumber", id);
                if (waitFor([&](const std::string& f) { return isAck(f, id); }, 1s))
                    return true;
            }
        }
        return false;
    }
    bool send(const std::string& section, const std::string& id, const std::string& data = "")
    {
        const std::string frame = remotecmd::buildCommand("Sema", section, id, data);
        return fd >= 0 && ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    // The first frame since `from` (an index into frames()) that matches.
    bool waitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit,
                 std::string* found = nullptr, size_t from = 0)
    {
        return waitUntil(
            [&] {
                const std::vector<std::string> all = frames();
                for (size_t i = from; i < all.size(); ++i)
                    if (match(all[i])) {
                        if (found)
                            *found = all[i];
                        return true;
                    }
                return false;
            },
            limit);
    }
    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
    std::string transcript() const
    {
        std::string out;
        for (const std::string& f : frames())
            out += "  " + remotecmd::printable(f) + "\n";
        return out;
    }
    void close()
    {
        reader.stop();
        fd = -1;
    }

    static bool isAck(const std::string& frame, const std::string& id)
    {
        return remotecmd::headerField(frame, "Type") == "SemaACK" && remotecmd::headerField(frame, "ID") == id;
    }
    static bool isStatus(const std::string& frame)
    {
        return remotecmd::headerField(frame, "Type") == "Sema" && remotecmd::headerField(frame, "Section") == "Status";
    }

private:
    bool connectOnce()
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(StatusLink::kCommandPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            std::this_thread::sleep_for(100ms);
            return false;
        }
        fd = s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            parser = remotecmd::ReplyReader();
            taken.clear();
        }
        reader.start(s, [this](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            parser.feed(data, n);
            for (std::string& f : parser.take())
                taken.push_back(std::move(f));
        });
        return true;
    }

    int fd = -1;
    mutable std::mutex mutex;
    remotecmd::ReplyReader parser;
    std::vector<std::string> taken;
    FdReader reader;  // last: its thread ends before the rest goes
};

class StatusLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why = device.prepare();
        if (why.empty())
            why = device.start();
        ASSERT_EQ(why, "") << "the simulated device did not start";
        device.startLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\n");
        ASSERT_TRUE(device.lumoraSays("Start-up completed", 60s)) << tail(device.lumoraLog());
        ASSERT_TRUE(device.lumoraSays("Remote links open", 30s)) << tail(device.lumoraLog());
    }
    void TearDown() override
    {
        asking.close();
        listening.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\n", tail(device.lumoraLog(), 40).c_str());
    }

    // A command of the asking computer, acknowledged.
    void command(const std::string& section, const std::string& id, const std::string& data = "")
    {
        ASSERT_TRUE(asking.send(section, id, data));
        ASSERT_TRUE(asking.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 10s))
            << section << " not acknowledged:\n"
            << asking.transcript();
    }

    Device device{buildPaths()};
    Computer asking, listening;
};

TEST_F(StatusLinks, AskedStatusReachesEveryComputerWhileARunWaitsForItsStart)
{
    ASSERT_TRUE(asking.open(30s)) << asking.transcript();
    ASSERT_TRUE(listening.open(30s)) << listening.transcript();

    // Alpine ski every minute from 12:00 on a day far ahead: the run is
    // active, its lamps stay dark until then.
    command("SetCurrentSequenceId", "select", R"({"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"})");
    command("SetStartSequence", "start",
            R"({"SequenceMode":1,"StartTime":"12:00:00","StartDate":"01/06/2099","RepetitionTime":"00:01:00"})");

    const size_t askingFrom = asking.frames().size();
    const size_t listeningFrom = listening.frames().size();
    command("GetStatus", "ask");
    std::string toAsking, toListening;
    ASSERT_TRUE(asking.waitFor(Computer::isStatus, 8s, &toAsking, askingFrom))
        << "only the acknowledgement came back:\n"
        << asking.transcript();
    EXPECT_NE(toAsking.find(R"("IsActive":true)"), std::string::npos) << toAsking;
    EXPECT_NE(toAsking.find(R"("Color":"OFF")"), std::string::npos) << toAsking;

    // The same message, on the link that did not ask.
    ASSERT_TRUE(listening.waitFor(Computer::isStatus, 8s, &toListening, listeningFrom)) << listening.transcript();
    EXPECT_EQ(toListening, toAsking);
}

}  // namespace
