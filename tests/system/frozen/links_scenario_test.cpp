// The device's links during a race, as a race official has them: the real
// Lumora, chronod and hubd with the stand-ins of the rest, a computer on the
// command port, a tablet over the BlueZ stand-in and a computer on the USB
// cable (the gadget's serial port a pty of the private /dev).
//
// The computer asks for a list that waits for a slow USB drive while the
// tablet selects a sequence of the drive listed before and starts the run
// with the computer's stored sequence: both take effect and the tablet is
// answered meanwhile. During the run
// hubd is killed, then stopped, and started again each time while a start
// comes: every start event reaches the computer on the cable, whose link
// outlives hubd, once and in order; the computer on the command port
// connects again and gets the starts from then on. At the end Lumora is
// stopped while the computer's list reads the slow drive: the stop does not
// wait for the read.
#include "computer_link.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace frozentest;

namespace {

constexpr long long kSec = kTicksPerSecond;
constexpr long long kRepetition = 8 * kSec;
const char* const kSequence = "links-short";

bool isEvent(const std::string& frame)
{
    return remotecmd::headerField(frame, "Section") == "Event" && frame.find("\"IsAuto\":true") != std::string::npos;
}

// The ids of the automatic start events among the frames, in order.
std::vector<std::string> eventIds(const std::vector<std::string>& frames)
{
    std::vector<std::string> ids;
    for (const std::string& f : frames)
        if (isEvent(f))
            ids.push_back(jsonText(f, "Id"));
    return ids;
}

// The automatic start events of the event log, every file of it in order.
std::vector<std::string> loggedIds()
{
    std::vector<std::string> ids;
    for (const std::vector<std::string>& row : eventLogRows())
        if (row[5] == "1")
            ids.push_back(row[0]);
    return ids;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& i : items)
        out += "  " + i + "\n";
    return out;
}

// The computer on the USB cable: the gadget configured by it, the gadget's
// serial port a pty whose other end it holds. It keeps the port's end open
// too, so that it reads on while hubd has the port closed.
class CableComputer
{
public:
    ~CableComputer()
    {
        reader.stop();
        if (port >= 0)
            close(port);
    }
    // Before hubd starts. Empty on success, else why not.
    std::string plug()
    {
        const std::string udc = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/udc/ci_hdrc.0";
        if (run("mkdir -p " + udc) != 0)
            return "no gadget state";
        std::ofstream(udc + "/state") << "configured\n";
        int computer = -1;
        if (openpty(&computer, &port, nullptr, nullptr, nullptr) != 0)
            return "no pty";
        termios raw{};
        tcgetattr(port, &raw);
        cfmakeraw(&raw);
        tcsetattr(port, TCSANOW, &raw);
        char name[64] = {};
        if (ptsname_r(computer, name, sizeof name) != 0 || symlink(name, "/dev/ttyGS0") != 0)
            return "no /dev/ttyGS0";
        reader.start(computer, [this](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            parser.feed(data, n);
            for (std::string& f : parser.take())
                taken.push_back(std::move(f));
        });
        return {};
    }
    bool send(const std::string& section, const std::string& id)
    {
        const std::string frame = remotecmd::buildCommand("Sema", section, id, "");
        return ::write(reader.descriptor(), frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }
    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
    bool acked(const std::string& id) const
    {
        for (const std::string& f : frames())
            if (Computer::isAck(f, id))
                return true;
        return false;
    }

private:
    int port = -1;
    mutable std::mutex mutex;
    remotecmd::ReplyReader parser;
    std::vector<std::string> taken;
    FdReader reader;  // last: its thread ends before the rest goes
};

// Documents [from, to) of the slow drive, each the 4 MiB blank.
bool blankDocuments(int from, int to)
{
    for (int i = from; i < to; ++i) {
        const std::string name = "/tmp/media/usbhd-sdz1/doc" + std::to_string(i) + ".json";
        if (symlink("../.big/blank", name.c_str()) != 0)
            return false;
    }
    return true;
}

class LinksScenario : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why = device.prepare();
        if (why.empty())
            why = cable.plug();
        if (why.empty())
            why = device.start();
        ASSERT_EQ(why, "") << "the simulated device did not start";
        ASSERT_TRUE(device.hasTablet()) << "no private bus: python3-dbusmock missing";
        device.startLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\n");
        ASSERT_TRUE(device.lumoraSays("Start-up completed", 60s)) << tail(device.lumoraLog());
        ASSERT_TRUE(device.lumoraSays("Remote links open", 30s)) << tail(device.lumoraLog());
    }
    void TearDown() override
    {
        pc.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nThe computer's frames:\n%s\nThe tablet:\n%s\n",
                        tail(device.lumoraLog(), 60).c_str(), tail(pc.transcript(), 30).c_str(),
                        tail(device.tabletLog(), 30).c_str());
    }

    // A command of the computer, acknowledged.
    void command(const std::string& section, const std::string& data = "")
    {
        const std::string id = "links-" + std::to_string(++commands);
        ASSERT_TRUE(pc.send(section, id, data));
        ASSERT_TRUE(pc.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 30s))
            << section << " not acknowledged:\n"
            << pc.transcript();
    }
    bool tabletSays(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit)
    {
        return waitUntil(
            [&] {
                for (const std::string& f : device.tabletFrames())
                    if (match(f))
                        return true;
                return false;
            },
            limit, 10ms);
    }
    // hubd goes (SIGKILL or SIGTERM) a second before the start at `zero`
    // and comes back half a second after it: Lumora makes that start while
    // its links are down. The computer on the command port connects again.
    void hubdGoesDuring(int sig, long long zero)
    {
        sleepUntil(zero - kSec);
        beforeRestarts.push_back(eventIds(pc.frames()));
        if (sig == SIGKILL) {
            device.daemon(Daemon::Hubd).Kill();
        } else {
            device.stopDaemon(Daemon::Hubd);
        }
        sleepUntil(zero + kSec / 2);
        ASSERT_EQ(device.startDaemon(Daemon::Hubd), "");
        ASSERT_TRUE(pc.open(30s)) << "the computer's connection is not answered again:\n" << tail(device.lumoraLog());
    }

    Device device{buildPaths()};
    CableComputer cable;
    Computer pc;
    int commands = 0;
    // The computer's start events on each connection before hubd went.
    std::vector<std::vector<std::string>> beforeRestarts;
};

TEST_F(LinksScenario, TwoLinksAtOnceASlowDriveAndHubdStartedAgainDuringARun)
{
    // Three links: each one's hello acknowledged.
    ASSERT_TRUE(pc.open(30s)) << pc.transcript();
    ASSERT_TRUE(waitUntil(
        [&] {
            cable.send("GetSerialNumber", "cable-hello");
            return waitUntil([&] { return cable.acked("cable-hello"); }, 1s);
        },
        30s))
        << "the computer on the cable is not heard";
    ASSERT_TRUE(device.toTablet("connect"));
    ASSERT_TRUE(device.toTablet("pair 123456"));
    ASSERT_TRUE(device.toTablet("send " + remotecmd::buildCommand("Sema", "GetVersionNumber", "tablet-hello", "")));
    ASSERT_TRUE(tabletSays([](const std::string& f) { return jsonText(f, "ID") == "tablet-hello"; }, 30s))
        << tail(device.tabletLog());

    // The computer's short sequence: 3 s of countdown, the start, 2 s of light.
    const std::string sequence = std::string("{\"SequenceId\":\"") + kSequence +
                                 "\",\"SequenceName\":\"LINKS\",\"Sequence\":["
                                 "{\"Time\":-3,\"Color\":2,\"Sound\":2,\"IsFalseStartWindow\":false},"
                                 "{\"Time\":-2,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":false},"
                                 "{\"Time\":-1,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":true},"
                                 "{\"Time\":0,\"Color\":4,\"Sound\":3,\"IsFalseStartWindow\":true},"
                                 "{\"Time\":2,\"Color\":1,\"Sound\":0,\"IsFalseStartWindow\":false}]}";
    ASSERT_NO_FATAL_FAILURE(command("SetSequence", sequence));
    ASSERT_NO_FATAL_FAILURE(command("SetCurrentSequenceId", std::string("{\"SequenceId\":\"") + kSequence + "\"}"));

    // A sequence of the USB drive, listed once: the device holds it.
    const auto listAnswered = [&](const std::string& f) {
        return remotecmd::headerField(f, "Type") == "Sema" && remotecmd::headerField(f, "Section") == "GetAllSequences";
    };
    ASSERT_EQ(run("mkdir -p /tmp/media/usbhd-sdz1"), 0);
    std::ofstream("/tmp/media/usbhd-sdz1/zz-drive.json")
        << "{\"SequenceId\":\"links-drive\",\"SequenceName\":\"DRIVE\",\"Sequence\":["
           "{\"Time\":-2,\"Color\":2,\"Sound\":2,\"IsFalseStartWindow\":false},"
           "{\"Time\":0,\"Color\":4,\"Sound\":3,\"IsFalseStartWindow\":true}]}";
    size_t listFrom = pc.frames().size();
    ASSERT_TRUE(pc.send("GetAllSequences", "listed"));
    ASSERT_TRUE(pc.waitFor(listAnswered, 30s, nullptr, listFrom)) << pc.transcript();

    // A slow USB drive: every other document on it is a 4 MiB file (read
    // whole, nothing in it), all before the sequence, so the list of all
    // sequences takes seconds.
    ASSERT_EQ(run("mkdir -p /tmp/media/.big && "
                  "head -c 4194000 /dev/zero | tr '\\0' ' ' > /tmp/media/.big/blank && "
                  "printf '{}' >> /tmp/media/.big/blank"),
              0);
    ASSERT_TRUE(blankDocuments(1000, 1250));
    listFrom = pc.frames().size();
    const auto asked = Clock::now();
    ASSERT_TRUE(pc.send("GetAllSequences", "slow"));
    ASSERT_TRUE(pc.send("GetSerialNumber", "after-slow"));
    std::this_thread::sleep_for(100ms);
    // Meanwhile the tablet selects the drive's sequence, then starts the run
    // with the computer's: the first start 15 s ahead (the list is done by
    // then, however busy the machine), then one every 8 s; and asks for the
    // status.
    const long long first = (nowTicks() + 15 * kSec) / kSec * kSec;
    const auto tabletAsked = Clock::now();
    ASSERT_TRUE(device.toTablet(
        "send " +
        remotecmd::buildCommand("Sema", "SetCurrentSequenceId", "tablet-select", "{\"SequenceId\":\"links-drive\"}") +
        remotecmd::buildCommand("Sema", "SetStartSequence", "tablet-start",
                                std::string("{\"SequenceId\":\"") + kSequence +
                                    "\",\"SequenceMode\":1,\"StartTime\":\"" + clockText(first, "%H:%M:%S") +
                                    "\",\"StartDate\":\"" + clockText(first, "%d/%m/%Y") +
                                    "\",\"RepetitionTime\":\"00:00:08\"}") +
        remotecmd::buildCommand("Sema", "GetStatus", "tablet-status", "")));
    // The status after the start says the run is on.
    ASSERT_TRUE(tabletSays(
        [](const std::string& f) {
            return remotecmd::headerField(f, "Section") == "Status" && f.find("\"IsActive\":true") != std::string::npos;
        },
        30s))
        << tail(device.tabletLog());
    const double tabletMs = msBetween(asked, Clock::now());
    const double startedMs = msBetween(tabletAsked, Clock::now());
    EXPECT_FALSE(pc.waitFor(listAnswered, 0ms, nullptr, listFrom)) << "the drive was read before the tablet was answered";
    EXPECT_TRUE(tabletSays([](const std::string& f) { return Computer::isAck(f, "tablet-start"); }, 0ms));
    EXPECT_FALSE(tabletSays([](const std::string& f) { return remotecmd::headerField(f, "Type") == "SemaError"; }, 0ms))
        << tail(device.tabletLog());
    ASSERT_TRUE(pc.waitFor(listAnswered, 60s, nullptr, listFrom)) << pc.transcript();
    std::printf("[ links    ] tablet's selection and start in effect %.0f ms after its frames; tablet answered after "
                "%.0f ms, the slow list after %.0f ms\n",
                startedMs, tabletMs, msBetween(asked, Clock::now()));
    EXPECT_TRUE(pc.waitFor([](const std::string& f) { return Computer::isAck(f, "after-slow"); }, 30s));

    // The run: the first start on every link.
    const std::vector<long long> zeros{first, first + kRepetition, first + 2 * kRepetition, first + 3 * kRepetition,
                                       first + 4 * kRepetition};
    sleepUntil(zeros[0] + kSec);
    ASSERT_TRUE(waitUntil([&] { return !eventIds(cable.frames()).empty(); }, 30s))
        << "no start on the cable:\n"
        << tail(device.lumoraLog());
    EXPECT_TRUE(tabletSays(isEvent, 30s)) << tail(device.tabletLog());
    // hubd killed during the second start, stopped during the fourth.
    ASSERT_NO_FATAL_FAILURE(hubdGoesDuring(SIGKILL, zeros[1]));
    sleepUntil(zeros[2] + kSec);
    ASSERT_TRUE(pc.waitFor(isEvent, 30s)) << "no start on the computer's new connection";
    ASSERT_NO_FATAL_FAILURE(hubdGoesDuring(SIGTERM, zeros[3]));
    sleepUntil(zeros[4] + kSec);
    ASSERT_TRUE(pc.waitFor(isEvent, 30s)) << "no start on the computer's newest connection";
    // The fifth start made and written, however late a busy machine runs
    // Lumora, before the run is stopped (the computer's event above may be
    // the one held while hubd was gone).
    EXPECT_TRUE(waitUntil([&] { return loggedIds().size() >= zeros.size(); }, 60s)) << joined(loggedIds());
    ASSERT_NO_FATAL_FAILURE(command("SetStopSequence"));

    // The starts of the run, as the events file has them.
    std::vector<std::string> logged = loggedIds();
    ASSERT_EQ(logged.size(), zeros.size()) << joined(logged);
    // Every one on the cable, once and in order: those made while hubd was
    // gone held and sent.
    EXPECT_TRUE(waitUntil([&] { return eventIds(cable.frames()).size() >= logged.size(); }, 60s));
    EXPECT_EQ(eventIds(cable.frames()), logged) << "on the cable";
    // The computer on the command port: the first start before hubd went,
    // the third and the fifth on its connections made again (and the start
    // held while hubd was gone when it was connected again in time).
    ASSERT_EQ(beforeRestarts.size(), 2u);
    beforeRestarts.push_back(eventIds(pc.frames()));
    EXPECT_EQ(beforeRestarts[0], std::vector<std::string>{logged[0]});
    for (size_t c = 1; c < 3; ++c) {
        const std::vector<std::string> only{logged[2 * c]}, held{logged[2 * c - 1], logged[2 * c]};
        EXPECT_TRUE(beforeRestarts[c] == only || beforeRestarts[c] == held)
            << "connection " << c + 1 << ":\n"
            << joined(beforeRestarts[c]) << "the starts:\n"
            << joined(logged);
    }
    // The tablet: the first start, before hubd went.
    std::vector<std::string> tablet;
    for (const std::string& f : device.tabletFrames())
        if (isEvent(f))
            tablet.push_back(jsonText(f, "Id"));
    ASSERT_FALSE(tablet.empty());
    EXPECT_EQ(tablet.front(), logged[0]);

    // Lumora stopped while the computer's list reads the slow drive, now
    // of minutes: the stop cuts the read short, it does not wait for it.
    ASSERT_TRUE(blankDocuments(1250, 5000));
    ASSERT_TRUE(pc.send("GetAllSequences", "slow-at-stop"));
    ASSERT_TRUE(pc.waitFor([](const std::string& f) { return Computer::isAck(f, "slow-at-stop"); }, 10s));
    const auto term = Clock::now();
    device.lumora.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(device.lumora.Wait(status, 60s)) << "Lumora did not end:\n" << tail(device.lumoraLog());
    std::printf("[ links    ] Lumora ended %.0f ms after its SIGTERM, its list over the slow drive in progress\n",
                msBetween(term, Clock::now()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The read was cut short, and the stop waited for none of its threads
    // (a wait of a second and more is logged as such).
    const std::string log = device.lumoraLog();
    EXPECT_NE(log.find("the program stops"), std::string::npos) << "the read was not cut short:\n" << tail(log);
    EXPECT_EQ(log.find("thread->wait"), std::string::npos) << "the stop waited for a thread:\n" << tail(log);
    device.stop();
}

}  // namespace
