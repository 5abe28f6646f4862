// Computers on the real hubd's command port 21967, Lumora's link layer and
// command thread behind it: every frame kind answered on its connection.
#include "FakeRemote.h"
#include "HeldTargets.h"
#include "SerialPathFinder.h"
#include "bizconn.h"
#include "commanding_computer.h"
#include "process_util.h"
#include "remotecmd_lib.h"
#include "zmq/zmq_kv8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace std::chrono_literals;
using namespace Vt::Korvex::UI;

namespace {

// A bound with room for a machine several times slower than a quiet one.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// A computer on the command port: connects and sends its command in the
// same instant, then only listens.
class Computer
{
public:
    ~Computer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool connectAndSend(const std::string& bytes)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(21967);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
               ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What came back so far.
    const std::string& received()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

private:
    int fd = -1;
    std::string got;
};

class HubRemote : public remotetest::FakeRemote
{
public:
    Serial* real = nullptr;
    Serial* serial() override { return real; }
};

struct Result {
    int status;
    QString out;
};

// remotecmd as a computer would run it; the Qt loop turns meanwhile.
Result remotecmd(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(REMOTECMD_BIN), args);
    EXPECT_TRUE(p.waitForStarted(10000));
    waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

class LinksE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/linkse2e.XXXXXX";
        dir = mkdtemp(tmpl);
        hubd.Start({HUBD_BIN}, dir, "hubd");
        ASSERT_TRUE(waitUntil([] { return Serial::probeHubd(QStringLiteral("127.0.0.1"), 500); })) << hubd.Err();
        remote = std::make_shared<HubRemote>();
        std::weak_ptr<HubRemote> weak = remote;
        RemoteHooks::setProvider([weak]() -> std::shared_ptr<RemoteHooks> { return weak.lock(); });
        ASSERT_NO_FATAL_FAILURE(startLinkLayer());
    }
    void TearDown() override
    {
        stopCommandThread();
        serial.reset();
        RemoteHooks::setProvider({});
        hubd.Signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(hubd.Wait(status, 10s));
        RemoveRunDir(dir, HasFailure());
    }

    // A computer's command (id 2) is answered again within a minute.
    void ExpectAnswersAgain()
    {
        Result again;
        EXPECT_TRUE(waitUntil(
            [&] {
                again = remotecmd({"--id", "2", "--timeout", "3000", "GetSerialNumber"});
                return again.out.contains("SerialNumber");
            },
            60000))
            << again.out.toStdString() << hubd.Err();
        EXPECT_TRUE(again.out.contains("\"ID\":\"2\"")) << again.out.toStdString();
    }

    // Lumora's link layer and command thread, as the program starts them.
    void startLinkLayer()
    {
        serial = std::make_unique<Serial>();
        // hubd started again is noticed within a second or two.
        serial->setRetryMs(1000);
        remote->real = serial.get();
        serial->init();
        ASSERT_TRUE(waitUntil([&] { return serial->isLinked(); })) << hubd.Err();
        thread = new QThread;
        worker = new SerialPathFinder(remote, SerialPathFinder::Clock());
        worker->moveToThread(thread);
        QObject::connect(thread, &QThread::started, worker, &SerialPathFinder::process);
        QObject::connect(worker, &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
        thread->start();
    }
    void stopCommandThread()
    {
        if (!worker)
            return;
        emit worker->quit();
        thread->wait(10000);
        delete worker;
        delete thread;
        worker = nullptr;
        thread = nullptr;
    }
    // The program's orderly stop, as far as the links go: they leave while
    // the command thread answers what came before hubd held them
    // (Application::quitWhenLinksLeft), then the command thread stops and
    // the link layer goes (Application::aboutToQuit).
    void stopLinkLayerAsTheProgramDoes()
    {
        bool left = false;
        serial->leave([this] { return worker->answeredAll(); }, [&left] { left = true; });
        ASSERT_TRUE(waitUntil([&] { return left; })) << "the links did not leave";
        stopCommandThread();
        remote->real = nullptr;
        serial.reset();
    }

    std::string dir;
    Proc hubd;
    std::shared_ptr<HubRemote> remote;
    std::unique_ptr<Serial> serial;
    QThread* thread = nullptr;
    SerialPathFinder* worker = nullptr;
};

TEST_F(LinksE2E, FramesOfAComputerAnsweredOnItsConnection)
{
    // The first connection after the server opens may race its routes:
    // hubd starts accepted clients only after their routes, so it counts.
    const Result serialNumber = remotecmd({"--id", "42", "--timeout", "10000", "GetSerialNumber"});
    EXPECT_EQ(serialNumber.status, 0) << hubd.Err();
    const QStringList lines = serialNumber.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << serialNumber.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Section\":\"\",\"Type\":\"SemaACK\"}}"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("{\"Data\":[{\"SerialNumber\":\"000042\"}]"))) << lines[1].toStdString();

    const Result sync = remotecmd({"--timeout", "10000", "--raw", "$0014701100000000" "32\\r"});
    EXPECT_EQ(sync.status, 0);
    EXPECT_EQ(sync.out, QStringLiteral("!000C7011BD\\x0D\n"));

    // A display text gets no answer; it reaches the matrix.
    const Result text = remotecmd({"--timeout", "1500", "--raw", "\\t\\x1b" "12:00\\x02"});
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(waitUntil([&] { return remote->drawn.size() == 1; }));
    EXPECT_EQ(remote->drawn, QStringList{"1|12:00|1"});
}

// A computer that sends the moment it is connected is heard: the bytes that
// reach hubd before the new connection's routes are in place are kept, and
// the acknowledgement finds its way back. Each computer sends once only.
TEST_F(LinksE2E, FirstBytesOfEveryNewConnectionAcknowledged)
{
    ASSERT_TRUE(remotecmd({"--id", "0", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    const struct {
        const char* what;
        int computers;  // connected at once
        bool keep;      // the earlier ones stay connected
    } rows[] = {
        {"one after another", 1, false},
        {"one after another, the earlier ones staying", 1, true},
        {"four at once", 4, false},
    };
    for (const auto& row : rows) {
        std::vector<std::unique_ptr<Computer>> kept;
        for (int round = 0; round < 50; ++round) {
            std::vector<std::unique_ptr<Computer>> now;
            std::vector<std::string> ids;
            for (int c = 0; c < row.computers; ++c) {
                ids.push_back("r" + std::to_string(round) + "c" + std::to_string(c));
                now.push_back(std::make_unique<Computer>());
                ASSERT_TRUE(now.back()->connectAndSend(remotecmd::buildCommand("Sema", "GetSerialNumber", ids.back(), "")))
                    << row.what;
            }
            for (int c = 0; c < row.computers; ++c) {
                const std::string ack = "\"ID\":\"" + ids[c] + "\",\"Section\":\"\",\"Type\":\"SemaACK\"";
                if (!waitUntil([&] { return now[c]->received().find(ack) != std::string::npos; }, 30000)) {
                    ADD_FAILURE() << row.what << ": " << ids[c] << " not acknowledged, got '"
                                  << remotecmd::printable(now[c]->received()) << "'";
                }
            }
            if (row.keep)
                for (auto& c : now) {
                    // Within the 8 connections hubd allows one address,
                    // with room for a close it has not seen yet.
                    if (kept.size() == 6)
                        kept.erase(kept.begin());
                    kept.push_back(std::move(c));
                }
        }
    }
    if (HasFailure())
        ADD_FAILURE() << hubd.Err();
}

// A computer's commands at full speed, some of them handled off the command
// thread (a document selection and a remote start may wait for a drive)
// between others handled on it: each is acknowledged and answered, in the
// order sent.
TEST_F(LinksE2E, CommandsOfAComputerAnsweredInTheOrderSent)
{
    ASSERT_TRUE(remotecmd({"--id", "0", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 0; i < 150; ++i) {
        const std::string id = "c" + std::to_string(i);
        switch (i % 3) {
        case 0:
            burst += remotecmd::buildCommand("Sema", "SetCurrentSequenceId", id, R"({"SequenceId":"x"})");
            expected.push_back("ack " + id);
            break;
        case 1:
            burst += remotecmd::buildCommand("Sema", "GetSerialNumber", id, "");
            expected.push_back("ack " + id);
            expected.push_back("reply GetSerialNumber");
            break;
        default:
            burst += remotecmd::buildCommand("Sema", "SetStartSequence", id, R"({"SequenceMode":0})");
            expected.push_back("ack " + id);
        }
    }
    Computer computer;
    ASSERT_TRUE(computer.connectAndSend(burst));
    remotecmd::ReplyReader reader;
    std::vector<std::string> got;
    size_t seen = 0;
    waitUntil([&] {
        const std::string& bytes = computer.received();
        reader.feed(bytes.data() + seen, bytes.size() - seen);
        seen = bytes.size();
        for (const std::string& frame : reader.take()) {
            if (remotecmd::headerField(frame, "Type") == "SemaACK")
                got.push_back("ack " + remotecmd::headerField(frame, "ID"));
            else
                got.push_back("reply " + remotecmd::headerField(frame, "Section"));
        }
        return got.size() >= expected.size();
    });
    EXPECT_EQ(got, expected) << hubd.Err();
}

// What a computer's frames came to, in short: "ack ID" or "Type Section".
std::vector<std::string> answersOf(Computer& computer, remotecmd::ReplyReader& reader, size_t& seen,
                                   std::vector<std::string>& got)
{
    const std::string& bytes = computer.received();
    reader.feed(bytes.data() + seen, bytes.size() - seen);
    seen = bytes.size();
    for (const std::string& frame : reader.take()) {
        const std::string type = remotecmd::headerField(frame, "Type");
        got.push_back(type == "SemaACK" ? "ack " + remotecmd::headerField(frame, "ID")
                                        : type + " " + remotecmd::headerField(frame, "Section"));
    }
    return got;
}

// One computer's command waits for hubd (its answer held) while it sends
// hundreds of commands behind it in one go, and another computer's
// commands: the other is answered at once, the first is read no further
// than what may wait for its link's worker (the rest waits in the link
// layer), and once the answer comes every command is answered, in order.
// (Their answers stay within what the channel's publisher queues: beyond,
// a computer that sends without waiting for answers loses some.)
TEST_F(LinksE2E, AHeldComputerIsReadNoFurtherThanItsBoundAndHoldsNoOther)
{
    remotetest::HeldTargets targets;
    remote->targets = &targets;
    ASSERT_TRUE(remotecmd({"--id", "0", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    targets.gate.close();
    targets.holdAnswersOf(QStringLiteral("hubd"));
    struct Open {
        remotetest::HeldTargets& targets;
        ~Open() { targets.gate.open(); }
    } open{targets};

    constexpr int kBehind = 300;
    std::string burst = remotecmd::buildCommand("Sema", "GetEthernetSettings", "held", "");
    std::vector<std::string> expected{"ack held", "Sema GetEthernetSettings"};
    for (int i = 0; i < kBehind; ++i) {
        const std::string id = "b" + std::to_string(i);
        burst += remotecmd::buildCommand("Sema", "GetSerialNumber", id, "");
        expected.push_back("ack " + id);
        expected.push_back("Sema GetSerialNumber");
    }
    Computer held;
    ASSERT_TRUE(held.connectAndSend(burst));
    ASSERT_TRUE(waitUntil([&] { return targets.gate.holding() == 1; })) << hubd.Err();
    ASSERT_TRUE(waitUntil([&] { return worker->mostWaiting().items >= SerialPathFinder::MAX_LINK_BACKLOG; }));

    // Another computer, its own command waiting for the drive among them.
    Computer other;
    ASSERT_TRUE(other.connectAndSend(remotecmd::buildCommand("Sema", "GetAllSequences", "o1", "") +
                                     remotecmd::buildCommand("Sema", "GetSerialNumber", "o2", "")));
    remotecmd::ReplyReader otherReader;
    size_t otherSeen = 0;
    std::vector<std::string> otherGot;
    const std::vector<std::string> otherExpected{"ack o1", "Sema GetAllSequences", "ack o2", "Sema GetSerialNumber"};
    EXPECT_TRUE(waitUntil([&] { return answersOf(other, otherReader, otherSeen, otherGot).size() >= 4; }))
        << "the other computer waited";
    EXPECT_EQ(otherGot, otherExpected);
    EXPECT_EQ(targets.gate.holding(), 1);
    EXPECT_LE(worker->mostWaiting().items, SerialPathFinder::MAX_LINK_BACKLOG);

    targets.gate.open();
    remotecmd::ReplyReader reader;
    size_t seen = 0;
    std::vector<std::string> got;
    EXPECT_TRUE(waitUntil([&] { return answersOf(held, reader, seen, got).size() >= expected.size(); }, 60000));
    EXPECT_EQ(got, expected) << hubd.Err();
    EXPECT_LE(worker->mostWaiting().items, SerialPathFinder::MAX_LINK_BACKLOG);
}

// A frame whose acknowledgement would be longer than a link carries (its
// ID grows when answered: bytes of an invalid sequence become three each),
// and a frame over the cap, sent at full speed with a command behind them
// in the same stream: each gets an error the computer sees, the command
// behind is answered.
TEST_F(LinksE2E, AFrameWhoseAnswerALinkCannotCarryGetsAnError)
{
    ASSERT_TRUE(remotecmd({"--id", "0", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    const size_t bound = kv8zmq::LINK_PACKET_MAX_BYTES;
    const struct {
        const char* name;
        std::string id;
    } rows[] = {
        {"an ID that grows in the answer", std::string(bound / 3, '\xff')},
        {"a frame over the cap", std::string(bound, 'i')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Computer computer;
        ASSERT_TRUE(computer.connectAndSend(remotecmd::buildCommand("Sema", "SetSema", row.id, "") +
                                            remotecmd::buildCommand("Sema", "GetSerialNumber", "next", "")));
        remotecmd::ReplyReader reader;
        size_t seen = 0;
        std::vector<std::string> got;
        EXPECT_TRUE(waitUntil([&] { return answersOf(computer, reader, seen, got).size() >= 3; }, 30000));
        ASSERT_FALSE(got.empty()) << hubd.Err();
        EXPECT_EQ(got.front().rfind("SemaError", 0), 0u) << got.front();
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
                  (std::vector<std::string>{"ack next", "Sema GetSerialNumber"}));
        EXPECT_NE(computer.received().find("\"ErrorIndex\":14"), std::string::npos);
    }
}

// Two computers at once: each gets its own answers only.
TEST_F(LinksE2E, RepliesReachTheAskingComputerOnly)
{
    QProcess a, b;
    a.start(QStringLiteral(REMOTECMD_BIN), {"--id", "A", "--timeout", "10000", "GetSerialNumber"});
    b.start(QStringLiteral(REMOTECMD_BIN), {"--id", "B", "--timeout", "10000", "GetSerialNumber"});
    ASSERT_TRUE(waitUntil([&] { return a.state() == QProcess::NotRunning && b.state() == QProcess::NotRunning; },
                          30000));
    const QString outA = QString::fromUtf8(a.readAllStandardOutput());
    const QString outB = QString::fromUtf8(b.readAllStandardOutput());
    EXPECT_EQ(a.exitCode(), 0) << outA.toStdString();
    EXPECT_EQ(b.exitCode(), 0) << outB.toStdString();
    EXPECT_TRUE(outA.contains("\"ID\":\"A\"") && !outA.contains("\"ID\":\"B\"")) << outA.toStdString();
    EXPECT_TRUE(outB.contains("\"ID\":\"B\"") && !outB.contains("\"ID\":\"A\"")) << outB.toStdString();
}

// Lumora stopped in an orderly way and started again, twice, while
// computers on the command port send commands as fast as they are answered
// (one a list read on its link's worker, one answered on the command
// thread). The old link layer tells hubd that it leaves before its command
// thread stops: it answers what came before hubd held the links, and what
// the computers send later waits at hubd for the new one. Every command is
// acknowledged and answered, once, in the order sent, by one of them.
TEST_F(LinksE2E, EveryCommandSentThroughAnOrderlyRestartIsAnswered)
{
    remotetest::HeldTargets targets;
    remote->targets = &targets;
    ASSERT_TRUE(remotecmd({"--id", "0", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    // A command that goes unanswered is waited for far longer than a busy
    // machine takes to open the links again.
    std::vector<std::unique_ptr<linkstest::CommandingComputer>> computers;
    for (int c = 0; c < 3; ++c) {
        computers.push_back(std::make_unique<linkstest::CommandingComputer>(
            "pc" + std::to_string(c), std::vector<std::string>{"GetAllSequences", "GetSerialNumber"}, 30s));
        ASSERT_TRUE(computers.back()->start());
    }
    // The link layer's thread is this one: it turns while they end. The
    // command thread goes before the targets it drives.
    auto allEnded = [&] {
        for (auto& c : computers)
            c->finish();
        return waitUntil([&] {
            return std::all_of(computers.begin(), computers.end(), [](const auto& c) { return c->ended(); });
        });
    };
    struct Stop {
        std::vector<std::unique_ptr<linkstest::CommandingComputer>>& computers;
        std::function<bool()> allEnded;
        std::function<void()> then;
        ~Stop()
        {
            allEnded();
            for (auto& c : computers)
                c->stop();
            then();
        }
    } stop{computers, allEnded, [this] { stopCommandThread(); }};
    auto checks = [&] {
        std::string out;
        for (auto& c : computers)
            out += c->check() + "\n";
        return out;
    };
    // Each has this many more answers, or one has failed.
    auto answeredMore = [&](int more) {
        std::vector<int> at;
        for (auto& c : computers)
            at.push_back(c->answered());
        return waitUntil([&] {
            for (size_t i = 0; i < computers.size(); ++i)
                if (computers[i]->failed() || computers[i]->answered() < at[i] + more)
                    return false;
            return true;
        });
    };
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        ASSERT_TRUE(answeredMore(200)) << checks() << hubd.Err();
        ASSERT_NO_FATAL_FAILURE(stopLinkLayerAsTheProgramDoes());
        ASSERT_NO_FATAL_FAILURE(startLinkLayer());
    }
    EXPECT_TRUE(answeredMore(200)) << checks();
    EXPECT_TRUE(allEnded());
    for (auto& c : computers) {
        c->stop();
        EXPECT_EQ(c->check(), "");
    }
    if (HasFailure())
        ADD_FAILURE() << hubd.Err();
}

// A command still running on its link's worker when the stop begins (a
// list read from a slow drive): hubd holds the links, and they close only
// once the command is answered, so that its answer reaches the computer.
TEST_F(LinksE2E, ACommandRunningWhenTheStopBeginsIsAnsweredBeforeTheLinksClose)
{
    remotetest::HeldTargets targets;
    remote->targets = &targets;
    ASSERT_TRUE(remotecmd({"--id", "0", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    targets.gate.close();
    targets.holdAnswersOf(QStringLiteral("drive"));
    // The command thread goes before the targets it drives.
    struct Open {
        remotetest::HeldTargets& targets;
        std::function<void()> then;
        ~Open()
        {
            targets.gate.open();
            then();
        }
    } open{targets, [this] { stopCommandThread(); }};
    Computer computer;
    ASSERT_TRUE(computer.connectAndSend(remotecmd::buildCommand("Sema", "GetAllSequences", "held", "")));
    ASSERT_TRUE(waitUntil([&] { return targets.gate.holding() == 1; })) << hubd.Err();

    bool left = false;
    serial->leave([this] { return worker->answeredAll(); }, [&left] { left = true; });
    // The links hold and the leave waits for the command thread, or they
    // have closed: the answer comes only now.
    ASSERT_TRUE(waitUntil([&] { return serial->leaveWaitsForAnswers() || !serial->channel(SerialEnum::SERVER_TCP); }));
    targets.gate.open();
    ASSERT_TRUE(waitUntil([&] { return left; })) << "the links did not leave";
    stopCommandThread();
    serial.reset();
    remotecmd::ReplyReader reader;
    size_t seen = 0;
    std::vector<std::string> got;
    EXPECT_TRUE(waitUntil([&] { return answersOf(computer, reader, seen, got).size() >= 2; }, 30000));
    EXPECT_EQ(got, (std::vector<std::string>{"ack held", "Sema GetAllSequences"})) << hubd.Err();
}

// The system facade's start-up closes every network interface on a worker
// of its own, which may come after the link layer opened its server: the
// server is opened again.
TEST_F(LinksE2E, ServerClosedByAnotherClientIsOpenedAgain)
{
    ASSERT_TRUE(remotecmd({"--id", "1", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    {
        Vt::Korvex::BizMQ::BizConn conn;
        conn.delAllNetworkInterfaces();
        EXPECT_FALSE(conn.existsInterface(Serial::SERVER_NAME));
    }
    ExpectAnswersAgain();
}

// The launcher starts hubd again when it stops answering: the new one has
// no command-port server and other channels, yet computers get answers
// again without Lumora being started anew.
TEST_F(LinksE2E, HubdStartedAgainGetsTheLinksBack)
{
    ASSERT_TRUE(remotecmd({"--id", "1", "--timeout", "10000", "GetSerialNumber"}).out.contains("SerialNumber"))
        << hubd.Err();
    hubd.Signal(SIGKILL);
    int status = -1;
    ASSERT_TRUE(hubd.Wait(status, 10s));
    hubd.Start({HUBD_BIN}, dir, "hubd");
    ASSERT_TRUE(waitUntil([] { return Serial::probeHubd(QStringLiteral("127.0.0.1"), 500); })) << hubd.Err();
    ExpectAnswersAgain();
    EXPECT_TRUE(serial->isLinked());
}

}  // namespace
