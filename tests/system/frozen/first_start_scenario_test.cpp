// The first start of a fresh device, as a new owner and a computer see it:
// the real Lumora, chronod and hubd with the stand-ins, on the virtual
// display. Lumora asks on its screen whether to reset to the factory values;
// until that question is answered no remote link opens, so nothing a
// computer sends changes the device under the question (the command port is
// not there to connect to). Once answered, yes or no, the links open and the
// computer's commands are taken; the answer is what the settings show.
#include "computer_link.h"

#include <gtest/gtest.h>

using namespace frozentest;

namespace {

struct Answer {
    const char* name;
    int x, y;          // the button on the display
    int dateFormat;    // what GetSettings reports afterwards
};

std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << a.name;
}

class FirstStart : public ::testing::TestWithParam<Answer>
{
protected:
    void TearDown() override
    {
        pc.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nThe computer's frames:\n%s\n", tail(device.lumoraLog(), 40).c_str(),
                        tail(pc.transcript(), 20).c_str());
    }

    Device device{buildPaths()};
    Computer pc;
};

TEST_P(FirstStart, NoLinkOpensBeforeTheQuestionIsAnswered)
{
    const Answer& answer = GetParam();
    ASSERT_EQ(device.prepare(), "");
    ASSERT_EQ(device.start(), "");
    // Fresh partitions: no version stored, so the question comes; a date
    // format the factory values change.
    std::remove("/mnt/config/Lumora.ini");
    std::ofstream("/mnt/config/Cadrix.ini") << "[General]\nCurrentLanguage=0\nIsTapHandlerEnabled=false\nDateFormat=1\n";
    device.startLumoraAgain();
    ASSERT_TRUE(device.lumoraSays("Start-up completed", 60s)) << tail(device.lumoraLog());

    // The links have either opened by now or wait for the answer.
    const char* waiting = "Remote links wait for the answer to the first start's question";
    ASSERT_TRUE(waitUntil([&] {
        const std::string log = device.lumoraLog();
        return log.find(waiting) != std::string::npos || log.find("Remote links open") != std::string::npos;
    }, 30s));
    EXPECT_EQ(device.lumoraLog().find("Remote links open"), std::string::npos)
        << "the links opened while the question was on the screen";
    StatusLink probe;
    EXPECT_FALSE(probe.open(500ms)) << "a computer reached the device under the question";
    probe.close();

    // Answered on the screen: the links open, the computer is heard.
    settle(device, 5s);
    ASSERT_TRUE(device.tap(answer.x, answer.y));
    ASSERT_TRUE(device.lumoraSays("Remote links open", 30s));
    ASSERT_TRUE(pc.open(30s)) << pc.transcript();
    ASSERT_TRUE(pc.send("GetSettings", "settings"));
    std::string settings;
    ASSERT_TRUE(pc.waitFor([](const std::string& f) { return remotecmd::headerField(f, "Section") == "GetSettings"; },
                           10s, &settings));
    EXPECT_EQ(jsonValue(settings, "DateFormat"), std::to_string(answer.dateFormat)) << settings;
    // A command that changes the device is taken now.
    ASSERT_TRUE(pc.send("SetCurrentSequenceId", "select", R"({"SequenceId":"FB5BC35B-EAF3-4E19-BB64-F5387B230522"})"));
    ASSERT_TRUE(pc.send("GetCurrentSequenceId", "asked"));
    std::string current;
    EXPECT_TRUE(pc.waitFor(
        [](const std::string& f) { return remotecmd::headerField(f, "Section") == "GetCurrentSequenceId"; }, 10s,
        &current));
    EXPECT_EQ(jsonText(current, "SequenceId"), "FB5BC35B-EAF3-4E19-BB64-F5387B230522") << current;
}

INSTANTIATE_TEST_SUITE_P(Answers, FirstStart,
                         ::testing::Values(Answer{"No", 45, 210, 1}, Answer{"Yes", 45, 110, 0}),
                         [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

}  // namespace
