// Lumora stopped by SIGTERM, as the launcher stops it, and started again,
// twice, while the computer on the USB cable sends commands as fast as they
// are answered: the real Lumora, chronod and hubd of the simulated device,
// the gadget's serial port a pty of the private /dev. Lumora tells hubd
// that it leaves before it stops reading and answering: what the computer
// sent before hubd held the cable is answered by the old Lumora, what it
// sends later waits in the cable for the new one. Every command is
// acknowledged and answered, once, in the order sent.
//
// (A computer on the command port loses its connection at every start of
// Lumora, whose system facade closes hubd's network interfaces then: the
// cable is the link that outlives Lumora.)
#include "../links/commanding_computer.h"
#include "frozen_device.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>

#include <fstream>
#include <memory>

using namespace frozentest;

namespace {

class RestartCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why = device.prepare();
        if (why.empty())
            why = plug();
        if (why.empty())
            why = device.start();
        ASSERT_EQ(why, "") << "the simulated device did not start";
        device.startLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\n");
        ASSERT_EQ(device.lumoraUp(), "");
        ASSERT_NO_FATAL_FAILURE(heard());
    }
    void TearDown() override
    {
        if (computer)
            computer->stop();
        if (HasFailure())
            std::printf("The stopped Lumoras' last lines:\n%s\nLumora's last lines:\n%s\n", stopped.c_str(),
                        tail(device.lumoraLog(), 40).c_str());
        for (int fd : {cable, port})
            if (fd >= 0)
                ::close(fd);
    }

    // The gadget configured by the computer, its serial port a pty whose
    // other end is the computer's. The port's end stays open here too, so
    // that the cable holds what the computer sends while hubd reads none.
    std::string plug()
    {
        const std::string udc = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/udc/ci_hdrc.0";
        if (run("mkdir -p " + udc) != 0)
            return "no gadget state";
        std::ofstream(udc + "/state") << "configured\n";
        if (openpty(&cable, &port, nullptr, nullptr, nullptr) != 0)
            return "no pty";
        termios raw{};
        tcgetattr(port, &raw);
        cfmakeraw(&raw);
        tcsetattr(port, TCSANOW, &raw);
        char name[64] = {};
        if (ptsname_r(cable, name, sizeof name) != 0 || symlink(name, "/dev/ttyGS0") != 0)
            return "no /dev/ttyGS0";
        return {};
    }
    // The computer's question is answered on the cable (hubd may flush what
    // came before it opened the port). Answers to the earlier ones may still
    // come: their section is not the commanding computer's.
    void heard()
    {
        remotecmd::ReplyReader reader;
        const bool answered = waitUntil(
            [&] {
                const std::string id = "hello-" + std::to_string(hellos++);
                const std::string frame = remotecmd::buildCommand("Sema", "GetVersionNumber", id, "");
                if (::write(cable, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                    return false;
                const auto end = Clock::now() + 1s;
                while (Clock::now() < end) {
                    pollfd p{cable, POLLIN, 0};
                    char buf[4096];
                    if (::poll(&p, 1, 20) <= 0)
                        continue;
                    const ssize_t n = ::read(cable, buf, sizeof buf);
                    if (n > 0)
                        reader.feed(buf, static_cast<size_t>(n));
                    for (const std::string& f : reader.take())
                        if (remotecmd::headerField(f, "Type") == "SemaACK" && remotecmd::headerField(f, "ID") == id)
                            return true;
                }
                return false;
            },
            30s, 0ms);
        ASSERT_TRUE(answered) << "the computer on the cable is not heard";
    }
    // The computer has this many more answers, or its run ended.
    bool answeredMore(int more)
    {
        const int at = computer->answered();
        return waitUntil([&] { return computer->failed() || computer->answered() >= at + more; }, kPatience) &&
               !computer->failed();
    }

    // Far longer than a busy machine takes to start Lumora again.
    static constexpr std::chrono::milliseconds kPatience{120000};
    Device device{buildPaths()};
    int cable = -1, port = -1;
    int hellos = 0;
    std::unique_ptr<linkstest::CommandingComputer> computer;
    std::string stopped;
};

TEST_F(RestartCommands, EveryCommandSentThroughLumorasRestartIsAnswered)
{
    // One answered on the command thread, one read on the link's worker.
    computer = std::make_unique<linkstest::CommandingComputer>(
        "pc", std::vector<std::string>{"GetSerialNumber", "GetAllSequences"}, kPatience);
    computer->start(cable);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        ASSERT_TRUE(answeredMore(100)) << computer->check();
        const auto signalled = Clock::now();
        const bool ended = device.stopLumora();
        stopped += tail(device.lumoraLog(), 15) + "\n";
        ASSERT_TRUE(ended) << "Lumora did not end by itself";
        std::printf("[ restart  ] Lumora stopped %.0f ms after its SIGTERM, %d commands answered\n",
                    msBetween(signalled, Clock::now()), computer->answered());
        device.startLumoraAgain();
        ASSERT_EQ(device.lumoraUp(), "");
    }
    EXPECT_TRUE(answeredMore(100)) << computer->check();
    computer->stop();
    EXPECT_EQ(computer->check(), "");
}

}  // namespace
