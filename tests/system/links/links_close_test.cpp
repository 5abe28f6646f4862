// Lumora's link layer closes its channels right after a burst of writes,
// on the real hubd: every line reaches the computer, in order. It closes
// them when Lumora stops, and when hubd closed the command port's server
// under it while hubd runs (the links are then opened anew). The computers:
// one on the USB cable (the gadget's serial port a pty of the private /dev
// that the simulated device's devenv makes, the computer at its other end)
// and one on the command port. Inside the private namespaces of
// tests/system/nsrun: every mount stays there.
#include "Serial.h"
#include "Wait.h"
#include "bizconn.h"
#include "connchannel.h"
#include "process_util.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Vt::Korvex::UI;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kBurst = 300;

// Numbered lines "w N ...", padded to `size` bytes.
QString line(int i, int size)
{
    const QString head = QStringLiteral("w %1 ").arg(i);
    return head + QString(std::max(0, size - head.size() - 1), QLatin1Char('.')) + QLatin1Char('\n');
}

// A computer's end of its link: the numbers of the lines "w N ..." it read,
// on a thread of its own; other lines are let go.
class Computer
{
public:
    explicit Computer(int fd) : fd(fd), thread([this] { read(); }) {}
    ~Computer()
    {
        stop = true;
        thread.join();
        ::close(fd);
    }
    std::vector<int> numbers()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
    size_t other()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return others;
    }
    // Waits (turning no event loop) until it has `n` numbered lines.
    bool has(size_t n, int limitMs = kWaitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (count() < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    void read()
    {
        std::string text;
        std::vector<char> buf(64 * 1024);
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[static_cast<size_t>(i)] != '\n') {
                    text += buf[static_cast<size_t>(i)];
                    continue;
                }
                int number = -1;
                std::lock_guard<std::mutex> lock(mutex);
                if (std::sscanf(text.c_str(), "w %d", &number) == 1)
                    got.push_back(number);
                else
                    ++others;
                text.clear();
            }
        }
    }
    int fd;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<int> got;
    size_t others = 0;
    std::thread thread;
};

int connectToCommandPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Serial::SERVER_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

class LinksClose : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0) << "needs root in private namespaces (nsrun)";
        ASSERT_TRUE(MountPrivateTmp("links-close"));
        // The gadget, configured by the computer on the cable.
        const std::string udc = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/udc/ci_hdrc.0";
        ASSERT_EQ(std::system(("mkdir -p " + udc).c_str()), 0);
        std::ofstream(udc + "/state") << "configured\n";
        // Its serial port: a pty whose other end is the computer.
        int computerEnd = -1;
        ASSERT_EQ(openpty(&computerEnd, &port, nullptr, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(port, &raw);
        cfmakeraw(&raw);
        tcsetattr(port, TCSANOW, &raw);
        char name[64] = {};
        ASSERT_EQ(ptsname_r(computerEnd, name, sizeof name), 0);
        ASSERT_EQ(symlink(name, "/dev/ttyGS0"), 0);
        cable = std::make_unique<Computer>(computerEnd);
        dir = "/tmp/links-close";
        mkdir(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        // A burst cut short by a failure may have left it stopped.
        if (hubd.pid > 0)
            kill(hubd.pid, SIGCONT);
        serial.reset();
        tcp.reset();
        cable.reset();
        close(port);
        hubd.Signal(SIGTERM);
        int status = -1;
        if (!hubd.Wait(status, 10s))
            hubd.Kill();
        RemoveRunDir(dir, HasFailure());
    }

    // hubd, then the link layer, until the cable's link is open.
    void startLinks(int retryMs)
    {
        hubd.Start({HUBD_BIN}, dir, "hubd");
        ASSERT_TRUE(rt::waitFor([] { return Serial::probeHubd(QStringLiteral("127.0.0.1"), 500); }, kWaitMs))
            << hubd.Err();
        serial = std::make_unique<Serial>();
        serial->setRetryMs(retryMs);
        serial->init();
        ASSERT_TRUE(rt::waitFor([&] { return linkOpen(); }, kWaitMs)) << hubd.Err();
    }
    bool linkOpen()
    {
        auto* usb = serial->isLinked() ? serial->channel(SerialEnum::SER_USB) : nullptr;
        return usb && usb->isConnected() && serial->heldWrites(SerialEnum::SER_USB) == 0;
    }
    // A computer on the command port, once what is written to every client
    // reaches it (its connection's routes are set in the background).
    void connectTcp()
    {
        const int fd = connectToCommandPort();
        ASSERT_GE(fd, 0);
        tcp = std::make_unique<Computer>(fd);
        ASSERT_TRUE(rt::waitFor(
            [&] {
                serial->serialOutText(SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 0, QStringLiteral("probe\n"));
                return rt::waitFor([&] { return tcp->other() > 0; }, 50);
            },
            kWaitMs))
            << hubd.Err();
    }
    // A burst of lines from `first` on, written while hubd reads nothing
    // (busy elsewhere, as on a loaded machine): stopped for the burst's
    // length, so that the channel's publisher still holds part of it when
    // hubd goes on.
    void burst(SerialEnum::SerialChannelType link, int first, int size)
    {
        ASSERT_EQ(kill(hubd.pid, SIGSTOP), 0);
        ASSERT_TRUE(hubdIn('T'));
        for (int i = first; i < first + kBurst; ++i)
            serial->serialOutText(link, 0, line(i, size));
        ASSERT_EQ(kill(hubd.pid, SIGCONT), 0);
    }
    // hubd's state as /proc tells it ('T' stopped).
    bool hubdIn(char state)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            const std::string stat = Proc::Read("/proc/" + std::to_string(hubd.pid) + "/stat");
            const auto close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == state)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    static void expectAll(Computer& computer, int written)
    {
        EXPECT_TRUE(computer.has(static_cast<size_t>(written))) << computer.count() << " of " << written << " arrived";
        const std::vector<int> got = computer.numbers();
        std::vector<int> expected;
        for (int i = 0; i < written; ++i)
            expected.push_back(i);
        EXPECT_TRUE(got == expected) << got.size() << " of " << written << " lines arrived, in order: "
                                     << (std::is_sorted(got.begin(), got.end()) ? "yes" : "no");
    }

    int port = -1;
    std::string dir;
    Proc hubd;
    std::unique_ptr<Serial> serial;
    std::unique_ptr<Computer> cable;
    std::unique_ptr<Computer> tcp;
};

// Lumora stops (its link layer goes) right after 300 lines written at full
// speed: the computer gets all of them. A computer on the command port reads
// as fast as they come; on the cable the lines stay within what hubd holds
// for a link (it drops beyond).
TEST_F(LinksClose, LinesWrittenRightBeforeLumoraStopsReachAComputerOnTheCommandPort)
{
    ASSERT_NO_FATAL_FAILURE(startLinks(Serial::RETRY_MS));
    ASSERT_NO_FATAL_FAILURE(connectTcp());
    ASSERT_NO_FATAL_FAILURE(burst(SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 0, 16 * 1024));
    serial.reset();
    expectAll(*tcp, kBurst);
}

TEST_F(LinksClose, LinesWrittenRightBeforeLumoraStopsReachTheComputerOnTheCable)
{
    ASSERT_NO_FATAL_FAILURE(startLinks(Serial::RETRY_MS));
    ASSERT_NO_FATAL_FAILURE(burst(SerialEnum::SERIAL_CHANNEL_USB, 0, 3000));
    serial.reset();
    expectAll(*cable, kBurst);
}

// hubd closes the command port's server while it runs (as the system
// facade's start-up does): the link layer sees it with its next watch and
// opens its links anew, closing their channels. Bursts of 300 lines go to
// the cable meanwhile, each followed by one turn of the event loop, in
// which the close runs when it is due: so it comes right after a burst.
// Between bursts the computer catches up, the event loop not turning. The
// computer gets every line, in order.
TEST_F(LinksClose, LinesWrittenRightBeforeTheLinksAreOpenedAnewReachTheComputer)
{
    ASSERT_NO_FATAL_FAILURE(startLinks(200));
    Vt::Korvex::BizMQ::ConnChannel* usb = serial->channel(SerialEnum::SER_USB);
    {
        Vt::Korvex::BizMQ::BizConn conn;
        conn.delAllNetworkInterfaces();
        ASSERT_FALSE(conn.existsInterface(Serial::SERVER_NAME));
    }
    int written = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (serial->channel(SerialEnum::SER_USB) == usb && std::chrono::steady_clock::now() < end) {
        ASSERT_NO_FATAL_FAILURE(burst(SerialEnum::SERIAL_CHANNEL_USB, written, 3000));
        written += kBurst;
        QCoreApplication::processEvents();
        if (serial->channel(SerialEnum::SER_USB) != usb)
            break;
        ASSERT_TRUE(cable->has(static_cast<size_t>(written)))
            << cable->count() << " of " << written << " lines\n"
            << hubd.Err();
    }
    ASSERT_NE(serial->channel(SerialEnum::SER_USB), usb) << "the links were not opened anew";
    std::printf("[ close    ] %d lines in %d bursts before the links were opened anew\n", written, written / kBurst);
    ASSERT_TRUE(rt::waitFor([&] { return linkOpen(); }, kWaitMs)) << hubd.Err();
    expectAll(*cable, written);
}

}  // namespace
