// hubd started, stopped and started again while Lumora's link layer and the
// computer on the USB cable write to each other, the cable being the one
// link that outlives hubd: the real hubd, its gadget serial port a pty of
// the private /dev (the computer at the pty's other end), Lumora's link
// layer in this process. Inside the private namespaces of tests/system/nsrun:
// every mount stays there.
#include "Serial.h"
#include "Wait.h"
#include "connchannel.h"
#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Vt::Korvex::UI;

namespace {

using Clock = std::chrono::steady_clock;

qint64 msSince(Clock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

constexpr int kWaitMs = 20000;

// When the link layer said that hubd's end went away (ms since the start).
class Notices
{
public:
    explicit Notices(Clock::time_point start)
    {
        self() = this;
        origin = start;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            Notices* n = self();
            {
                std::lock_guard<std::mutex> lock(n->mutex);
                n->lines.push_back(text.toStdString());
                if (text.contains(QLatin1String("hubd's end of the remote links went away")))
                    n->at.push_back(msSince(n->origin));
            }
            if (n->previous)
                n->previous(type, context, text);
        });
    }
    ~Notices() { qInstallMessageHandler(previous); }
    std::vector<qint64> times()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return at;
    }
    std::vector<std::string> with(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }

private:
    static Notices*& self()
    {
        static Notices* n = nullptr;
        return n;
    }
    std::mutex mutex;
    std::vector<qint64> at;
    std::vector<std::string> lines;
    Clock::time_point origin;
    QtMessageHandler previous = nullptr;
};

// Another client of hubd's, on a channel with no link routed to it (as the
// link layer's own channel of a Bluetooth port not routed yet): it checks its
// channel again and again, and hubd's null interface answers every check on
// every channel's clients, the cable's included. It follows hubd's restarts
// (new channel endpoints) by asking the router.
class Neighbour
{
public:
    // As often as the link layer's own checks come at first, not a flood:
    // a slow machine takes every answer in time.
    static constexpr auto kCheckEvery = std::chrono::milliseconds(10);
    Neighbour() : thread([this] { run(); }) {}
    ~Neighbour()
    {
        stop = true;
        thread.join();
    }

private:
    std::string channelEndpoint(zmq::context_t& ctx)
    {
        zmq::socket_t req(ctx, zmq::socket_type::req);
        req.set(zmq::sockopt::linger, 0);
        req.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_RPC));
        protoHubd::router::Request q;
        q.mutable_getchannel()->set_id(protoHubd::router::COMPUTER_A);
        req.send(zmq::buffer(q.SerializeAsString()), zmq::send_flags::dontwait);
        zmq::pollitem_t item{req.handle(), 0, ZMQ_POLLIN, 0};
        zmq::message_t m;
        protoHubd::router::Reply r;
        if (zmq::poll(&item, 1, std::chrono::milliseconds(200)) <= 0 || !req.recv(m, zmq::recv_flags::dontwait) ||
            !r.ParseFromArray(m.data(), static_cast<int>(m.size())))
            return "";
        // hubd binds its channels on loopback and says so.
        return r.getchannel().channel().endpointsub();
    }
    void run()
    {
        zmq::context_t ctx;
        std::unique_ptr<zmq::socket_t> pub;
        std::string at;
        protoHubd::intf::ConnCheck check;
        for (int i = 0; !stop; ++i) {
            if (i % 20 == 0) {
                const std::string ep = channelEndpoint(ctx);
                if (!ep.empty() && ep != at) {
                    pub = std::make_unique<zmq::socket_t>(ctx, zmq::socket_type::pub);
                    pub->set(zmq::sockopt::linger, 0);
                    pub->connect(ep);
                    at = ep;
                }
            }
            if (pub) {
                check.set_check_id(static_cast<uint64_t>(i) + 1);
                pub->send(zmq::str_buffer("DSTINTF:"), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
                pub->send(zmq::str_buffer("ConnCheck"), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
                pub->send(zmq::buffer(check.SerializeAsString()), zmq::send_flags::dontwait);
            }
            std::this_thread::sleep_for(kCheckEvery);
        }
    }
    std::atomic<bool> stop{false};
    std::thread thread;
};

class LinksRestart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0) << "needs root in private namespaces (nsrun)";
        ASSERT_TRUE(MountPrivateTmp("links-restart"));
        // The gadget, configured by the computer on the cable.
        const std::string udc = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/udc/ci_hdrc.0";
        ASSERT_EQ(std::system(("mkdir -p " + udc).c_str()), 0);
        std::ofstream(udc + "/state") << "configured\n";
        // Its serial port: a pty whose other end is the computer. The test
        // keeps the port's end open too, so that the computer's end reads on
        // while hubd has it closed.
        ASSERT_EQ(openpty(&computer, &port, nullptr, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(port, &raw);
        cfmakeraw(&raw);
        tcsetattr(port, TCSANOW, &raw);
        char name[64] = {};
        ASSERT_EQ(ptsname_r(computer, name, sizeof name), 0);
        ASSERT_EQ(symlink(name, "/dev/ttyGS0"), 0);
        reader = std::thread([this] { read(); });

        dir = "/tmp/links-restart";
        mkdir(dir.c_str(), 0755);
    }
    // hubd, then the link layer, until the cable's link is open. With
    // `debug`, hubd logs each packet it writes to the cable and when it
    // holds the cable.
    void startLinks(bool debug = false)
    {
        ASSERT_NO_FATAL_FAILURE(startHubd(debug));
        serial = std::make_unique<Serial>();
        serial->init();
        ASSERT_TRUE(rt::waitFor([&] { return linkOpen(); }, 30000)) << hubd.Err();
    }
    void TearDown() override
    {
        serial.reset();
        stopWriting = true;
        abandonWriting = true;
        if (writer.joinable())
            writer.join();
        stopReading = true;
        if (reader.joinable())
            reader.join();
        close(computer);
        close(port);
        hubd.Signal(SIGTERM);
        int status = -1;
        if (!hubd.Wait(status, 10s))
            hubd.Kill();
        RemoveRunDir(dir, HasFailure());
    }

    void startHubd(bool debug = false)
    {
        // Each hubd's output in a file of its own: a failure shows them all.
        const std::string name = starts++ == 0 ? std::string("hubd") : "hubd-" + std::to_string(starts);
        if (debug)
            hubd.Start({HUBD_BIN, "-d"}, dir, name);
        else
            hubd.Start({HUBD_BIN}, dir, name);
        ASSERT_TRUE(rt::waitFor([] { return Serial::probeHubd(QStringLiteral("127.0.0.1"), 500); }, kWaitMs)) << hubd.Err();
    }
    bool linkOpen()
    {
        auto* usb = serial->isLinked() ? serial->channel(SerialEnum::SER_USB) : nullptr;
        return usb && usb->isConnected() && serial->heldWrites(SerialEnum::SER_USB) == 0;
    }
    // What hubd took for the cable and wrote to it, by its own log (-d):
    // packets and bytes, less the bytes it said it lost.
    struct AtHubd {
        int packets = 0;
        long bytes = 0;
    };
    AtHubd writtenByHubd()
    {
        AtHubd at;
        const std::string text = hubd.Err();
        static const std::string write = "[Connector:serialUSB-OTG] Write ";
        static const std::string lost = "[Connector:serialUSB-OTG] ";
        for (size_t p = text.find(write); p != std::string::npos; p = text.find(write, p + 1)) {
            ++at.packets;
            at.bytes += std::atol(text.c_str() + p + write.size());
        }
        for (size_t p = text.find(" bytes got lost on write"); p != std::string::npos;
             p = text.find(" bytes got lost on write", p + 1)) {
            const size_t start = text.rfind(lost, p);
            if (start != std::string::npos)
                at.bytes -= std::atol(text.c_str() + start + lost.size());
        }
        return at;
    }
    // What hubd named as not written to the cable at its stop: bytes
    // queued, packets unread (-1 each when it named nothing).
    std::pair<long, long> namedAtTheStop()
    {
        const std::string text = hubd.Err();
        static const std::string named = "[Connector:serialUSB-OTG] Stopped before all was written: ";
        const size_t p = text.find(named);
        long queued = -1, unread = -1;
        if (p != std::string::npos &&
            std::sscanf(text.c_str() + p + named.size(), "%ld bytes queued and %ld packets", &queued, &unread) != 2)
            queued = unread = -1;
        return {queued, unread};
    }
    int hubdSays(const std::string& part)
    {
        const std::string text = hubd.Err();
        int n = 0;
        for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
            ++n;
        return n;
    }
    // The computer's end: numbered lines "w N".
    void read()
    {
        std::string line;
        char buf[4096];
        while (!stopReading) {
            if (pauseReading) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            pollfd p{computer, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(computer, buf, sizeof buf);
            if (n > 0)
                receivedBytes += n;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                int number = -1;
                if (std::sscanf(line.c_str(), "w %d", &number) == 1) {
                    std::lock_guard<std::mutex> lock(mutex);
                    received.push_back(number);
                }
                line.clear();
            }
        }
    }
    std::vector<int> got()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // The computer's sending end: numbered lines "c N" as fast as the cable
    // takes them (a full port holds the computer back, as USB does). Told
    // to stop, it ends the line it is in.
    void write()
    {
        std::string pending;
        for (int i = 0; (!stopWriting || !pending.empty()) && !abandonWriting;) {
            if (pending.empty()) {
                pending = "c " + std::to_string(i) + "\n";
                ++i;
            }
            pollfd p{computer, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::write(computer, pending.data(), pending.size());
            if (n > 0)
                pending.erase(0, static_cast<size_t>(n));
            if (pending.empty())
                sent = i;
        }
    }

    int computer = -1, port = -1;
    std::string dir;
    Proc hubd;
    int starts = 0;
    std::unique_ptr<Serial> serial;
    std::thread reader;
    std::atomic<bool> stopReading{false};
    // The computer reads nothing while set (the cable fills up).
    std::atomic<bool> pauseReading{false};
    std::atomic<long> receivedBytes{0};
    std::thread writer;
    std::atomic<bool> stopWriting{false};
    std::atomic<bool> abandonWriting{false};
    std::atomic<int> sent{0};
    std::mutex mutex;
    std::vector<int> received;
};

// A sender writes a numbered line every 10 ms from a thread of its own (ten
// times the rate of the start light's status) while hubd is killed and
// started again, then stopped and started again. Every line arrives once,
// in order, but those in flight in the moment hubd went: taken by the link
// layer before it saw hubd's end go (into hubd, or a publisher without its
// peer) and not yet at the computer then. What is written from then until
// the links are open again is held and sent, none is dropped, and none is
// taken for sent on an answer of the hubd that went: two notices of held
// writes sent, each "0 dropped", though another client's checks are
// answered on the cable's channel all the while. A line is dated when the
// link layer takes it, on its own thread, however late a busy machine runs
// that thread; the held burst is received before hubd goes again.
TEST_F(LinksRestart, WhatIsWrittenWhileHubdStartsAgainReachesTheComputerOnTheCable)
{
    ASSERT_NO_FATAL_FAILURE(startLinks());
    Neighbour neighbour;
    {
        int heard = 0;
        const auto c = QObject::connect(serial->channel(SerialEnum::SER_USB), &Vt::Korvex::BizMQ::ConnChannel::onConnCheck,
                                        [&] { ++heard; });
        ASSERT_TRUE(rt::waitFor([&] { return heard > 10; }, kWaitMs)) << "the neighbour's answers do not come";
        QObject::disconnect(c);
    }
    const auto start = Clock::now();
    Notices notices(start);
    std::mutex timesMutex;
    std::map<int, qint64> takenAt;  // by the link layer, on its thread
    // Lines the link layer held when it took them: they wait for hubd's
    // end to stand again, so none of them may be lost.
    std::set<int> heldWhenTaken;
    std::atomic<bool> writing{true};
    std::atomic<int> written{0};
    Serial* links = serial.get();
    // What the link layer holds for the cable, as of the last line taken,
    // and how many lines it has taken.
    std::atomic<int> heldNow{0};
    std::atomic<int> takenSoFar{0};
    // Set while the sender waits for the held writes to go out.
    std::atomic<bool> paced{false};
    std::thread sender([&] {
        for (int i = 0; writing; ++i) {
            // The held writes, and the lines on their way to the link layer,
            // stay within the held writes' bound however long a slow machine
            // takes to open the links again: that bound is not what this
            // test is about.
            // The held count is asked for again while waiting: the held
            // writes go out when the links open, with no line taken then.
            while (writing && heldNow + (i - takenSoFar) >= Serial::MAX_HELD_WRITES - 16) {
                paced = true;
                QMetaObject::invokeMethod(
                    links, [&] { heldNow = links->heldWrites(SerialEnum::SER_USB); }, Qt::QueuedConnection);
                std::this_thread::sleep_for(10ms);
            }
            links->serialOutText(SerialEnum::SERIAL_CHANNEL_USB, 0, QStringLiteral("w %1\n").arg(i));
            // Queued behind the write, on the link layer's thread.
            QMetaObject::invokeMethod(
                links,
                [&, i] {
                    std::lock_guard<std::mutex> lock(timesMutex);
                    takenAt[i] = msSince(start);
                    heldNow = links->heldWrites(SerialEnum::SER_USB);
                    // The queue runs in order: the last write taken is this one.
                    if (heldNow > 0)
                        heldWhenTaken.insert(i);
                    ++takenSoFar;
                },
                Qt::QueuedConnection);
            written = i + 1;
            std::this_thread::sleep_for(10ms);
        }
    });
    // The link layer's queued calls use this body's locals: they run
    // before those go, however the body ends.
    struct Join {
        std::atomic<bool>& writing;
        std::thread& sender;
        Serial* links;
        ~Join()
        {
            writing = false;
            if (sender.joinable())
                sender.join();
            QCoreApplication::sendPostedEvents(links);
        }
    } join{writing, sender, links};
    auto taken = [&] {
        std::lock_guard<std::mutex> lock(timesMutex);
        return static_cast<int>(takenAt.size());
    };

    std::vector<int> atTheComputer;  // the last line it had when hubd went
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
        ASSERT_TRUE(rt::waitFor([&] { return got().size() > 50; }, kWaitMs));
        const size_t before = got().size();
        ASSERT_TRUE(rt::waitFor([&] { return got().size() > before + 50; }, kWaitMs)) << "lines do not flow";
        // Nothing of an earlier round is still on its way when hubd goes.
        const int sofar = taken();
        ASSERT_TRUE(rt::waitFor([&] { return !got().empty() && got().back() >= sofar - 1; }, kWaitMs))
            << "the lines taken so far do not arrive";
        atTheComputer.push_back(got().back());
        const size_t went = notices.times().size();
        // This round's channel to the cable: until the link layer has made
        // it anew, the old one may still read as open, with nothing held
        // (another channel may tell hubd's end first, or a busy machine
        // tell it late, after the new hubd answers already).
        const QPointer<Vt::Korvex::BizMQ::ConnChannel> old = serial->channel(SerialEnum::SER_USB);
        paced = false;
        hubd.Signal(sig);
        int status = -1;
        ASSERT_TRUE(hubd.Wait(status, 10s));
        // Killed, hubd is back at once (the link layer may see the end late);
        // stopped, it stays away until the held writes reach the sender's
        // pace, and the sender waits on the held count alone.
        if (sig == SIGTERM) {
            ASSERT_TRUE(rt::waitFor([&] { return paced.load(); }, kWaitMs)) << "the held writes do not pile up";
        }
        ASSERT_NO_FATAL_FAILURE(startHubd());
        // Open again on this round's channel only: the old one may read as
        // open until the link layer sees hubd's end go.
        ASSERT_TRUE(rt::waitFor([&] { return old.isNull() && linkOpen(); }, 30000)) << hubd.Err();
        ASSERT_GT(notices.times().size(), went) << "open again before the link layer saw hubd's end go";
        // Everything taken until the links opened again (the held burst
        // among it) has reached the computer before hubd goes again.
        const int open = taken();
        ASSERT_TRUE(rt::waitFor([&] { return !got().empty() && got().back() >= open - 1; }, kWaitMs))
            << "the held lines do not arrive";
    }
    const size_t now = got().size();
    ASSERT_TRUE(rt::waitFor([&] { return got().size() > now + 50; }, kWaitMs)) << "lines do not flow again";
    writing = false;
    sender.join();
    ASSERT_TRUE(rt::waitFor([&] { return taken() == written && !got().empty() && got().back() == written - 1; },
                            kWaitMs));

    const std::vector<int> lines = got();
    const std::vector<qint64> seen = notices.times();
    std::printf("[ restart  ] %d lines written, %zu received\n", written.load(), lines.size());
    ASSERT_EQ(seen.size(), 2u) << "the link layer did not see hubd's end go";
    for (size_t i = 1; i < lines.size(); ++i)
        ASSERT_LT(lines[i - 1], lines[i]) << "repeated or out of order at " << i;
    std::vector<int> missing;
    for (int i = 0, at = 0; i < written; ++i) {
        if (at < static_cast<int>(lines.size()) && lines[at] == i)
            ++at;
        else
            missing.push_back(i);
    }
    std::vector<int> heldLost;
    for (int m : missing) {
        if (heldWhenTaken.count(m))
            heldLost.push_back(m);
        const qint64 when = takenAt[m];
        bool inFlight = false;
        for (size_t r = 0; r < seen.size(); ++r)
            inFlight |= m > atTheComputer[r] && when <= seen[r];
        EXPECT_TRUE(inFlight) << "line " << m << " taken at " << when << " ms lost";
    }
    std::string lostList;
    for (int m : missing)
        lostList += " " + std::to_string(m) + (heldWhenTaken.count(m) ? "(held)" : "");
    EXPECT_TRUE(heldLost.empty()) << heldLost.size() << " lines lost that the link layer held; lost:" << lostList;
    std::printf("[ restart  ] %zu lines lost in the moment hubd went, %zu held while it was away\n", missing.size(),
                heldWhenTaken.size());
    // What waited went out, none was dropped.
    const auto held = notices.with("Remote links (USB) open:");
    EXPECT_EQ(held.size(), 2u);
    for (const std::string& line : held)
        EXPECT_NE(line.find(" 0 dropped"), std::string::npos) << line;
}

// The computer on the cable writes from before hubd starts, as fast as the
// cable takes it, while hubd starts and Lumora's link layer opens its links:
// hubd holds the cable until a channel client listens, so the client gets
// every line, in order, from the first on.
TEST_F(LinksRestart, WhatTheComputerSendsWhileHubdStartsReachesTheLinkLayer)
{
    writer = std::thread([this] { write(); });
    // The cable's buffer holds lines before hubd is there to read them.
    ASSERT_TRUE(rt::waitFor([&] { return sent > 20; }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(startLinks());
    const SerialInfoType usb{502741663u, SerialEnum::SER_USB};
    std::string text;
    auto take = [&] {
        text += serial->takeDataRx(usb).toStdString();
        boost::optional<SerialInfoType> queued;
        while (serial->semaDataRx.take(queued, 0)) {
        }
    };
    auto lines = [&] { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); };
    ASSERT_TRUE(rt::waitFor([&] {
        take();
        return lines() > 2000;
    }, kWaitMs)) << lines() << " lines";
    stopWriting = true;
    writer.join();
    ASSERT_TRUE(rt::waitFor([&] {
        take();
        return lines() >= sent;
    }, kWaitMs)) << lines() << " of " << sent.load() << " lines";
    std::string expected;
    for (int i = 0; i < sent; ++i)
        expected += "c " + std::to_string(i) + "\n";
    EXPECT_EQ(text.substr(0, 200), expected.substr(0, 200));
    EXPECT_TRUE(text == expected) << "lines lost, repeated or out of order: " << lines() << " of " << sent.load();
}

// hubd stopped with SIGTERM in the middle of a burst that the link layer
// sends to the computer on the cable, which has not read for a while: hubd
// holds much of the burst (in its channel, its connector and the cable's
// write queue), and the link layer's publisher and the connection to hubd
// more, when the signal comes. hubd tells the link layer that it goes; the
// link layer holds what it writes from then on and marks its last write,
// and hubd takes all up to the mark, passes it on and writes it to the cable
// before it closes. Every line the link layer sent (its channel's count)
// reaches the computer, in order, or is named: by hubd as not written to
// the cable, or by the link layer as not confirmed by hubd. Every byte hubd
// took for the cable (its own log says how many) reaches the computer or is
// named by hubd. What is in flight when the signal comes differs from one
// stop to the next: a few stops, each with a hubd and a link layer of its
// own.
TEST_F(LinksRestart, WhatHubdTookBeforeAnOrderlyStopReachesTheComputer)
{
    Notices notices(Clock::now());
    // The signal comes once hubd has taken this many lines; the link layer
    // writes on until hubd has gone, so that a hubd that took its writes to
    // the end and cut it then would lose the last of them. The cap only
    // bounds the test.
    constexpr int kStopAt = 1500;
    constexpr int kCap = 100000;
    constexpr int kStops = 3;
    // Long lines: half the burst is many times what the cable itself holds.
    const QString pad(190, QLatin1Char('.'));
    for (int stop = 0; stop < kStops; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        // Each stop's lines are numbered from a range of their own.
        const int first = stop * 100000;
        auto line = [&](int i) { return QStringLiteral("w %1 %2\n").arg(first + i).arg(pad); };
        ASSERT_NO_FATAL_FAILURE(startLinks(true));
        pauseReading = true;
        const long bytesBefore = receivedBytes;
        const size_t linesBefore = got().size();
        const size_t wentBefore = notices.with("Channel 'COMPUTER_USB': hubd's end went away").size();
        std::atomic<bool> sending{true};
        std::atomic<int> written{0};
        Serial* links = serial.get();
        const QPointer<Vt::Korvex::BizMQ::ConnChannel> usb = serial->channel(SerialEnum::SER_USB);
        ASSERT_TRUE(usb);
        const uint64_t sentBefore = usb->writtenCount();
        std::thread sender([&] {
            for (int i = 0; i < kCap && sending; ++i) {
                // As fast as hubd takes them: never so far ahead that the
                // link layer's publisher is full (it would drop, and say so),
                // which is not what this test is about.
                if (i % 50 == 0)
                    while (sending && i - writtenByHubd().packets > 400)
                        std::this_thread::sleep_for(2ms);
                links->serialOutText(SerialEnum::SERIAL_CHANNEL_USB, 0, line(i));
                written = i + 1;
            }
        });
        struct Join {
            std::atomic<bool>& sending;
            std::thread& sender;
            ~Join()
            {
                sending = false;
                if (sender.joinable())
                    sender.join();
            }
        } join{sending, sender};
        ASSERT_TRUE(rt::waitFor([&] { return writtenByHubd().packets >= kStopAt; }, kWaitMs))
            << writtenByHubd().packets << " packets at hubd";
        hubd.Signal(SIGTERM);
        pauseReading = false;
        int status = -1;
        // The link layer's thread turns meanwhile, as Lumora's does.
        ASSERT_TRUE(rt::waitFor([&] { return hubd.Wait(status, 0ms); }, 30000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        sending = false;
        sender.join();
        // Every line the sender wrote has been taken by the link layer (the
        // marker runs behind them on its thread), and the cable's channel
        // has seen hubd's end go.
        bool behind = false;
        QMetaObject::invokeMethod(links, [&] { behind = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(rt::waitFor([&] { return behind; }, kWaitMs));
        static const std::string went = "Channel 'COMPUTER_USB': hubd's end went away";
        ASSERT_TRUE(rt::waitFor([&] { return notices.with(went).size() > wentBefore; }, kWaitMs))
            << "the link layer did not see hubd's end go";
        ASSERT_TRUE(usb) << "the cable's channel went";
        // Lines 0 .. sentLines-1 went out; those after are held for the
        // next hubd.
        const int sentLines = static_cast<int>(usb->writtenCount() - sentBefore);
        ASSERT_TRUE(notices.with("is full").empty()) << "the link layer's publisher was full";
        int unconfirmed = 0;
        const std::string told = notices.with(went).back();
        const size_t last = told.find("the last ");
        if (last != std::string::npos)
            unconfirmed = std::atoi(told.c_str() + last + 9);
        const AtHubd at = writtenByHubd();
        // A machine too busy to write it all out in hubd's time gets the
        // rest named instead: bytes queued for the cable (in the count
        // above) and packets not read yet (not in it).
        const auto [queued, unread] = namedAtTheStop();
        const long named = std::max(0L, queued);
        std::printf("[ stop     ] %d lines written, %d sent, %d packets (%ld bytes) taken by hubd, %ld bytes and %ld "
                    "packets named by hubd, %d lines by the link layer\n",
                    written.load(), sentLines, at.packets, at.bytes, named, std::max(0L, unread), unconfirmed);
        ASSERT_GE(at.packets, kStopAt);
        ASSERT_LE(at.packets, sentLines);
        // hubd is gone: all it wrote is in the cable.
        ASSERT_TRUE(rt::waitFor([&] { return receivedBytes - bytesBefore + named >= at.bytes; }, kWaitMs))
            << receivedBytes - bytesBefore << " of " << at.bytes << " bytes hubd took reached the computer, "
            << named << " named";
        EXPECT_EQ(receivedBytes - bytesBefore + named, at.bytes);
        const std::vector<int> all = got();
        const std::vector<int> lines(all.begin() + static_cast<long>(linesBefore), all.end());
        for (size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(lines[i], first + static_cast<int>(i)) << "lost, repeated or out of order";
        // Every sent line that did not arrive is named: hubd's unwritten
        // bytes are the tail of what it wrote, its unread packets the lines
        // after it, the link layer's unconfirmed writes the last it sent.
        long offset = 0;
        std::vector<int> unnamed;
        for (int i = 0; i < sentLines; ++i) {
            offset += line(i).toUtf8().size();
            if (i < static_cast<int>(lines.size()))
                continue;
            const bool byHubd = (i < at.packets && offset > at.bytes - named) ||
                                (i >= at.packets && i < at.packets + std::max(0L, unread));
            const bool byLinks = i >= sentLines - unconfirmed;
            if (!byHubd && !byLinks)
                unnamed.push_back(i);
        }
        EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " sent lines neither reached the computer nor were named, "
                                     << "from " << (unnamed.empty() ? -1 : unnamed.front()) << " to "
                                     << (unnamed.empty() ? -1 : unnamed.back()) << "; " << lines.size()
                                     << " arrived of " << sentLines << " sent";
        serial.reset();
    }
}

// The same stop with a computer that does not read at all: hubd waits for
// the cable only so long, then closes it and names what it could not write.
// What the computer finds in the cable afterwards and what hubd named make
// up all hubd took.
TEST_F(LinksRestart, WhatACableThatIsNotReadCannotTakeIsNamedAtTheStop)
{
    ASSERT_NO_FATAL_FAILURE(startLinks(true));
    const QString pad(190, QLatin1Char('.'));
    pauseReading = true;
    // Fewer than the link layer's publisher holds, many times what the
    // cable holds.
    constexpr int kLines = 800;
    for (int i = 0; i < kLines; ++i)
        serial->serialOutText(SerialEnum::SERIAL_CHANNEL_USB, 0, QStringLiteral("w %1 %2\n").arg(i).arg(pad));
    ASSERT_TRUE(rt::waitFor([&] { return writtenByHubd().packets >= kLines; }, kWaitMs))
        << writtenByHubd().packets << " packets at hubd";
    hubd.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(hubd.Wait(status, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const AtHubd at = writtenByHubd();
    const auto [queued, unread] = namedAtTheStop();
    ASSERT_GE(queued, 0) << "hubd did not say what it could not write";
    EXPECT_GT(queued, 0);
    EXPECT_EQ(unread, 0);
    pauseReading = false;
    ASSERT_TRUE(rt::waitFor([&] { return receivedBytes + queued >= at.bytes; }, kWaitMs))
        << receivedBytes.load() << " bytes in the cable, " << queued << " named, of " << at.bytes;
    EXPECT_EQ(receivedBytes + queued, at.bytes);
}

// Lumora's link layer stopped and made again (Lumora starting again) while
// the computer on the cable writes as fast as the cable takes it. The
// closing channel tells hubd that it goes: hubd holds the cable from then
// on and answers behind all it read before, and the old link layer hands on
// everything up to that answer. What the computer writes meanwhile waits in
// the cable and reaches the new link layer. Every line reaches one of them,
// once, in order.
TEST_F(LinksRestart, WhatTheComputerSendsWhileTheLinkLayerStartsAgainReachesTheNewOne)
{
    Notices notices(Clock::now());
    ASSERT_NO_FATAL_FAILURE(startLinks(true));
    const SerialInfoType usb{502741663u, SerialEnum::SER_USB};
    auto take = [&](std::string& text) {
        text += serial->takeDataRx(usb).toStdString();
        boost::optional<SerialInfoType> queued;
        while (serial->semaDataRx.take(queued, 0)) {
        }
    };
    auto lines = [](const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); };
    static const std::string leaves = "[Connector:serialUSB-OTG] A client leaves: the link is held";
    const int holds = hubdSays(leaves);
    writer = std::thread([this] { write(); });
    std::string first;
    ASSERT_TRUE(rt::waitFor([&] {
        take(first);
        return lines(first) > 500;
    }, kWaitMs)) << lines(first) << " lines";
    // The link layer's thread is this one: nothing arrives between the last
    // take and the stop but what its channel hands on while it closes.
    take(first);
    std::string closing;
    const QPointer<Vt::Korvex::BizMQ::ConnChannel> channel = serial->channel(SerialEnum::SER_USB);
    ASSERT_TRUE(channel);
    QObject::connect(channel, &Vt::Korvex::BizMQ::ConnChannel::onDataRx,
                     [&closing](uint32_t, const protoHubd::intf::DataPacket& packet) { closing += packet.data(); });
    serial.reset();
    // Nothing took what came while the channel closed: the stop names it.
    static const std::string unread = "Link 502741663: ";
    const std::vector<std::string> named = notices.with("bytes received and not read at the stop");
    if (closing.empty()) {
        EXPECT_TRUE(named.empty()) << named.front();
    } else {
        ASSERT_EQ(named.size(), 1u) << "the bytes nobody read at the stop were not named";
        EXPECT_EQ(named.front(), unread + std::to_string(closing.size()) + " bytes received and not read at the stop");
    }
    EXPECT_TRUE(rt::waitFor([&] { return hubdSays(leaves) > holds; }, kWaitMs))
        << "hubd did not hold the cable when the link layer went";
    EXPECT_TRUE(notices.with("did not answer that they hold").empty()) << notices.with("did not answer").front();
    serial = std::make_unique<Serial>();
    serial->init();
    ASSERT_TRUE(rt::waitFor([&] { return linkOpen(); }, 30000)) << hubd.Err();
    std::string second;
    ASSERT_TRUE(rt::waitFor([&] {
        take(second);
        return lines(second) > 500;
    }, kWaitMs)) << lines(second) << " lines";
    stopWriting = true;
    writer.join();
    const std::string last = "c " + std::to_string(sent - 1) + "\n";
    ASSERT_TRUE(rt::waitFor([&] {
        take(second);
        return second.size() >= last.size() && second.compare(second.size() - last.size(), last.size(), last) == 0;
    }, kWaitMs)) << "the computer's last line does not arrive";
    std::string expected;
    for (int i = 0; i < sent; ++i)
        expected += "c " + std::to_string(i) + "\n";
    const std::string all = first + closing + second;
    std::printf("[ again    ] %d lines written: %d before the stop, %d while the old link layer closed, %d to the "
                "new one\n",
                sent.load(), lines(first), lines(closing), lines(second));
    if (all != expected) {
        size_t at = 0;
        while (at < all.size() && at < expected.size() && all[at] == expected[at])
            ++at;
        FAIL() << "lines lost, repeated or out of order from byte " << at << " (the old link layer had "
               << first.size() << " + " << closing.size() << " bytes): got '"
               << all.substr(at >= 20 ? at - 20 : 0, 60) << "', expected '"
               << expected.substr(at >= 20 ? at - 20 : 0, 60) << "'";
    }
}

}  // namespace
