// Computers on the command port of the real Lumora and hubd (the simulated
// device of the frozen-daemon test, no daemon stopped): a status asked for
// by one of them goes out on every open link, also while an automatic run
// waits for its first start and nothing of it is drawn.
#include "computer_link.h"

#include <gtest/gtest.h>

using namespace frozentest;

namespace {

class StatusLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(device.startWithLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\n"), "");
        ASSERT_EQ(device.lumoraUp(), "");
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
    ASSERT_NO_FATAL_FAILURE(
        command("SetCurrentSequenceId", "select", R"({"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"})"));
    ASSERT_NO_FATAL_FAILURE(command(
        "SetStartSequence", "start",
        R"({"SequenceMode":1,"StartTime":"12:00:00","StartDate":"01/06/2099","RepetitionTime":"00:01:00"})"));

    const size_t askingFrom = asking.frames().size();
    const size_t listeningFrom = listening.frames().size();
    ASSERT_NO_FATAL_FAILURE(command("GetStatus", "ask"));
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
