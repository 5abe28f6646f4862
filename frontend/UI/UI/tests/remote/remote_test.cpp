#include "FakeRemote.h"
#include "HeldTargets.h"
#include "ReturnsWhileHeld.h"
#include "SerialPathFinder.h"
#include "SyncFrame.h"
#include "Utils.h"
#include "zmq/zmq_kv8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>

using namespace Vt::Korvex::UI;
using remotetest::FakeRemote;
using links::LinkFramer;
using remotetest::Written;

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QByteArray command(const QString& type, const QString& section, const QString& id,
                   const QJsonArray& data = QJsonArray())
{
    QJsonObject header;
    header.insert(QStringLiteral("Type"), type);
    header.insert(QStringLiteral("Section"), section);
    if (!id.isNull())
        header.insert(QStringLiteral("ID"), id);
    QJsonObject root;
    root.insert(QStringLiteral("Header"), header);
    root.insert(QStringLiteral("Data"), data);
    return "\t" + QJsonDocument(root).toJson(QJsonDocument::Compact) + "\x02";
}

struct Reply {
    QString type, section, id;
    QJsonArray data;
};

// A written JSON frame; fails the test when it is not one.
Reply parse(const QByteArray& bytes)
{
    Reply r;
    EXPECT_TRUE(bytes.startsWith('\t') && bytes.endsWith('\x02')) << bytes.constData();
    EXPECT_TRUE(Utils::parseJsonData(QString::fromUtf8(bytes.mid(1, bytes.size() - 2)), r.type, r.section, r.id,
                                     r.data))
        << bytes.constData();
    return r;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

class RemoteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        now = 0;
        fake = std::make_shared<FakeRemote>();
        fake->serialObject.setClock([this] { return now.load(); });
        worker = std::make_unique<SerialPathFinder>(fake, [this] { return now.load(); });
    }
    // Serves every queued link and ends overdue frames.
    void drain()
    {
        for (int i = 0; i < 100000; ++i) {
            bool empty;
            {
                QMutexLocker lock(&fake->serialObject.semaDataRx.mutex);
                empty = fake->serialObject.semaDataRx.msgBody.empty();
            }
            worker->step(0);
            if (empty)
                break;
        }
    }
    void send(SerialEnum::SerialType kind, quint32 link, const QByteArray& bytes)
    {
        fake->send(kind, link, bytes);
    }

    std::atomic<qint64> now{0};
    std::shared_ptr<FakeRemote> fake;
    std::unique_ptr<SerialPathFinder> worker;
};

TEST_F(RemoteTest, CommandTable)
{
    const QString ack = Utils::JSON_ACK;
    struct Row {
        const char* name;
        QByteArray bytes;
        // Per written frame: type, section, ID ("*": a new one, "" none expected).
        QList<QStringList> expected;
    };
    QJsonArray textData{QJsonObject{{"Text", "HELLO1234"}}};
    const QList<Row> table = {
        {"GetSerialNumber is acknowledged, then answered",
         command("Sema", "GetSerialNumber", "42"),
         {{ack, "", "42"}, {"Sema", "GetSerialNumber", "*"}}},
        {"another section is acknowledged only", command("Sema", "SetSema", "7"), {{ack, "", "7"}}},
        {"a command without ID gets a new one", command("Sema", "SetSema", QString()), {{ack, "", "*"}}},
        {"unknown type acknowledged only", command("Foo", "GetSerialNumber", "8"), {{ack, "", "8"}}},
        {"System acknowledged only", command("System", "BootToRecoveryMode", "9"), {{ack, "", "9"}}},
        {"SemaError acknowledged only", command("SemaError", "GetSerialNumber", "10"), {{ack, "", "10"}}},
        {"SemaACK from the peer ignored", command(ack, "GetSerialNumber", "11"), {}},
        {"DisplayboardOutput not acknowledged", command("Sema", "DisplayboardOutput", "12", textData), {}},
        {"bad JSON gives nothing", "\t{\"Header\":{\"Type\":\"Sema\"\x02", {}},
        {"frame without Data gives nothing", "\t{\"Header\":{\"Type\":\"Sema\",\"ID\":\"1\"}}\x02", {}},
        {"frame without Header gives nothing", "\t{\"Data\":[]}\x02", {}},
        {"junk gives nothing", "hello\r\n", {}},
    };
    for (const auto& row : table) {
        SetUp();
        send(SerialEnum::SERVER_TCP, 77, row.bytes);
        drain();
        const QList<Written> written = fake->takeWritten();
        ASSERT_EQ(written.size(), row.expected.size()) << row.name;
        for (int i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].kind, SerialEnum::SERVER_TCP) << row.name;
            EXPECT_EQ(written[i].linkId, 77u) << row.name;
            const Reply r = parse(written[i].bytes);
            EXPECT_EQ(r.type, row.expected[i][0]) << row.name;
            EXPECT_EQ(r.section, row.expected[i][1]) << row.name;
            if (row.expected[i][2] == "*")
                EXPECT_FALSE(r.id.isEmpty() || r.id == "42") << row.name;
            else
                EXPECT_EQ(r.id, row.expected[i][2]) << row.name;
        }
    }
}

TEST_F(RemoteTest, SerialNumberReplyAndAckLayout)
{
    send(SerialEnum::SERVER_TCP, 5, command("Sema", "GetSerialNumber", "42"));
    drain();
    const QList<Written> written = fake->takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].bytes, QByteArray("\t{\"Data\":[],\"Header\":{\"ID\":\"42\",\"Section\":\"\",\"Type\":\"SemaACK\"}}\x02"));
    const Reply r = parse(written[1].bytes);
    ASSERT_EQ(r.data.size(), 1);
    EXPECT_EQ(r.data[0].toObject().value("SerialNumber").toString(), QStringLiteral("000042"));
}

TEST_F(RemoteTest, FailingCommandGetsTheAckOnly)
{
    fake->throwOnSerialNumber = true;
    send(SerialEnum::SERVER_TCP, 5, command("Sema", "GetSerialNumber", "42"));
    drain();
    const QList<Written> written = fake->takeWritten();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(parse(written[0].bytes).type, Utils::JSON_ACK);
}

TEST_F(RemoteTest, RepliesGoBackOnTheirLink)
{
    send(SerialEnum::SERVER_TCP, 11, command("Sema", "GetSerialNumber", "a"));
    send(SerialEnum::SER_USB, 3, command("Sema", "GetSerialNumber", "b"));
    send(SerialEnum::BLUETOOTH, 12, command("Sema", "GetSerialNumber", "c"));
    drain();
    const QList<Written> written = fake->takeWritten();
    ASSERT_EQ(written.size(), 6);
    const struct {
        SerialEnum::SerialType kind;
        quint32 link;
        const char* id;
    } expected[] = {{SerialEnum::SERVER_TCP, 11, "a"}, {SerialEnum::SER_USB, 0, "b"}, {SerialEnum::BLUETOOTH, 12, "c"}};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(written[2 * i + k].kind, expected[i].kind) << i;
            // The USB port has one peer: its writes address the whole channel.
            EXPECT_EQ(written[2 * i + k].linkId, expected[i].link) << i;
        }
        EXPECT_EQ(parse(written[2 * i].bytes).id, QString::fromLatin1(expected[i].id));
    }
}

TEST_F(RemoteTest, DisplayTextTable)
{
    struct Row {
        const char* name;
        int mode;
        bool inTimingMenu;
        bool menuOpens;
        QByteArray bytes;
        QStringList drawn;
        QStringList outputs;
        int menuShown;
        int cleared;
    };
    const QList<Row> table = {
        {"ESC text shown", 1, true, true, "\t\x1b" "12:00\x02", {"1|12:00|1"}, {"12:00"}, 0, 0},
        {"ESC text over 7 cut", 1, true, true, "\t\x1b" "ABCDEFGHIJ\x02", {"1|ABCDEFG|1"}, {"ABCDEFG"}, 0, 0},
        {"ESC text with 0xFF recorded with a space", 1, true, true, "\t\x1b" "A\xff" "B\x02",
         {QString::fromLatin1("1|A\xff" "B|1")}, {"A B"}, 0, 0},
        {"ESC text outside display-board mode", 0, true, true, "\t\x1b" "12:00\x02", {}, {}, 0, 0},
        {"ESC text opens the output screen first", 1, false, true, "\t\x1b" "12\x02", {"1|12|1"}, {"12"}, 1, 0},
        {"ESC text dropped when the screen stays closed", 1, false, false, "\t\x1b" "12\x02", {}, {}, 1, 0},
        {"JSON text in the time colour, cut to 7", 1, true, true,
         command("Sema", "DisplayboardOutput", "1", QJsonArray{QJsonObject{{"Text", "HELLO1234"}}}),
         {"0|HELLO12|3"}, {"HELLO12"}, 0, 0},
        {"JSON text needs no open screen", 1, false, false,
         command("Sema", "DisplayboardOutput", "1", QJsonArray{QJsonObject{{"Text", "HI"}}}), {"0|HI|3"}, {"HI"}, 1,
         0},
        {"JSON clear", 1, true, true,
         command("Sema", "DisplayboardOutput", "1", QJsonArray{QJsonObject{{"Clear", true}}}), {}, {""}, 0, 1},
        {"JSON text outside display-board mode", 0, true, true,
         command("Sema", "DisplayboardOutput", "1", QJsonArray{QJsonObject{{"Text", "HI"}}}), {}, {}, 0, 0},
        {"JSON text reads the first object only", 1, true, true,
         command("Sema", "DisplayboardOutput", "1", QJsonArray{QJsonObject{}, QJsonObject{{"Text", "HI"}}}), {}, {},
         0, 0},
    };
    for (const auto& row : table) {
        SetUp();
        fake->mode = row.mode;
        fake->inTimingMenu = row.inTimingMenu;
        fake->menuOpens = row.menuOpens;
        send(SerialEnum::SERVER_TCP, 1, row.bytes);
        drain();
        EXPECT_EQ(fake->drawn, row.drawn) << row.name;
        EXPECT_EQ(fake->outputs, row.outputs) << row.name;
        EXPECT_EQ(fake->menuShown, row.menuShown) << row.name;
        EXPECT_EQ(fake->cleared, row.cleared) << row.name;
        EXPECT_EQ(fake->writtenCount(), 0) << row.name << ": display texts get no answer";
    }
}

TEST_F(RemoteTest, SyncFramesAnsweredOnTheirLink)
{
    fake->device.listed[21] = 0x1234;
    fake->device.mode = true;
    send(SerialEnum::SERVER_TCP, 20, "$0014701100000000" "32\r");
    send(SerialEnum::BLUETOOTH, 21, "$000C7010BF\r");
    send(SerialEnum::BLUETOOTH, 22, "$000C7010BF\r");  // not listed: no answer
    drain();
    const QList<Written> written = fake->takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].kind, SerialEnum::SERVER_TCP);
    EXPECT_EQ(written[0].linkId, 20u);
    EXPECT_EQ(written[0].bytes, QByteArray("!000C7011BD\r"));
    EXPECT_EQ(written[1].kind, SerialEnum::BLUETOOTH);
    EXPECT_EQ(written[1].linkId, 21u);
    EXPECT_EQ(written[1].bytes.size(), 84);
    EXPECT_TRUE(written[1].bytes.startsWith("!00547010FFC0000001"));
}

TEST_F(RemoteTest, FrameTimeOutsOnTheClock)
{
    struct Row {
        const char* name;
        SerialEnum::SerialType kind;
        qint64 pauseMs;
        int written;
    };
    const Row table[] = {
        {"TCP pause of 1 s", SerialEnum::SERVER_TCP, 1000, 2},
        {"TCP pause over 1 s", SerialEnum::SERVER_TCP, 1001, 0},
        {"USB pause over 1 s", SerialEnum::SER_USB, 1001, 0},
        {"Bluetooth pause of 3 s", SerialEnum::BLUETOOTH, 3000, 2},
        {"Bluetooth pause over 3 s", SerialEnum::BLUETOOTH, 3001, 0},
    };
    for (const auto& row : table) {
        SetUp();
        const QByteArray bytes = command("Sema", "GetSerialNumber", "1");
        send(row.kind, 4, bytes.left(20));
        drain();
        EXPECT_EQ(worker->openFrames(), 1u) << row.name;
        now = row.pauseMs;
        drain();
        send(row.kind, 4, bytes.mid(20));
        drain();
        EXPECT_EQ(fake->writtenCount(), row.written) << row.name;
        now = now + 3001;
        drain();
        EXPECT_EQ(worker->openFrames(), 0u) << row.name;
    }
}

// Links come and go (each TCP connection has its own id): the worker keeps
// nothing for a link without an open frame, and the link layer keeps no
// buffer for a link whose bytes were all read.
TEST_F(RemoteTest, NothingPilesUpPerLink)
{
    for (quint32 link = 1000; link < 2000; ++link)
        send(SerialEnum::SERVER_TCP, link, command("Sema", "SetSema", "x"));
    drain();
    EXPECT_EQ(fake->writtenCount(), 1000);
    // After its STX a link's framer waits one time-out for a next frame.
    EXPECT_EQ(worker->openFrames(), 1000u);
    now = 1001;
    drain();
    EXPECT_EQ(worker->openFrames(), 0u);
    EXPECT_EQ(fake->serialObject.bufferCount(), 0);
    for (quint32 link = 1000; link < 2000; ++link) {
        protoHubd::router::EventInterfaceUnregistered gone;
        gone.mutable_interface()->set_linkid(link);
        gone.mutable_interface()->set_name("srv-tcp-0.0.0.0:21967-10.0.0.1:" + std::to_string(link));
        fake->serialObject.onEventInterfaceUnregistered(gone);
    }
    EXPECT_EQ(fake->serialObject.bufferCount(), 0);
}

// A link whose buffer holds more than a turn takes (commands answered on
// the spot, which never fill its worker's queue) has its next turn behind
// the other links': a computer sending without pause never holds another.
TEST_F(RemoteTest, ABusyLinkTakesItsTurnsBesideTheOthers)
{
    QByteArray burst;
    int n = 0;
    while (burst.size() < 3 * SerialPathFinder::READ_CHUNK) {
        burst += command("Sema", "SetSema", QStringLiteral("a%1").arg(n));
        ++n;
    }
    send(SerialEnum::SERVER_TCP, 1, burst);
    send(SerialEnum::SERVER_TCP, 2, command("Sema", "SetSema", "other"));
    drain();
    const QList<Written> written = fake->takeWritten();
    ASSERT_EQ(written.size(), n + 1);
    int other = -1;
    for (int i = 0; i < written.size(); ++i)
        if (written[i].linkId == 2)
            other = i;
    ASSERT_GE(other, 0);
    // Answered after the first turn's frames, long before the burst's end.
    EXPECT_LT(other, n / 2) << "of " << n;
    int next = 0;
    for (const Written& w : written) {
        if (w.linkId == 1) {
            EXPECT_EQ(parse(w.bytes).id, QStringLiteral("a%1").arg(next++));
        }
    }
    EXPECT_EQ(next, n);
}

// A tablet's clock shift waits for chronod off the command thread: another
// link is served meanwhile, and the tablet's later frames wait their turn.
// Once MAX_LINK_BACKLOG of them wait, the link is read no further (its bytes
// stay in the link layer): none is lost, and each is answered in its order
// once the shift is done, with the shift shown as applied.
TEST_F(RemoteTest, FramesBehindAHeldShiftWaitTheirTurnAndNoneIsLost)
{
    rt::AnswerGate chronod;
    chronod.close();
    fake->device.mode = true;
    fake->device.listed[21] = 7;
    fake->device.duringShift = [&] { chronod.pass(); };
    const QByteArray shift50 = "$00267011" "7F800000" "00" "0000000000000032" "BF\r";
    const QByteArray status = "$000C7010BF\r";
    const int statuses = SerialPathFinder::MAX_LINK_BACKLOG + 20;

    // The command thread of its own, as in the program: its writes and the
    // worker's join the link layer's queue alike.
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker.get(), &SerialPathFinder::process);
    QObject::connect(worker.get(), &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();
    // Also when an assertion ends the test early.
    struct Stop {
        std::function<void()> fn;
        ~Stop() { fn(); }
    } stop{[&] {
        chronod.open();
        emit worker->quit();
        EXPECT_TRUE(thread->wait(10000));
        delete thread;
    }};

    send(SerialEnum::BLUETOOTH, 21, shift50);
    ASSERT_TRUE(waitUntil([&] { return chronod.holding() == 1; }));
    // Each status read before the next comes, until the link has too many
    // waiting: then it stays unread.
    for (int i = 0; i < statuses; ++i) {
        send(SerialEnum::BLUETOOTH, 21, status);
        if (i + 1 < SerialPathFinder::MAX_LINK_BACKLOG) {
            ASSERT_TRUE(waitUntil([&] { return !fake->serialObject.hasBuffer(21); })) << i;
        }
    }
    send(SerialEnum::SERVER_TCP, 5, command("Sema", "GetSerialNumber", "other"));
    EXPECT_TRUE(waitUntil([&] { return fake->writtenCount() == 2; })) << "the command thread waited";
    QList<Written> tablet;
    auto take = [&] {
        for (const Written& w : fake->takeWritten()) {
            if (w.linkId == 21)
                tablet << w;
            else
                EXPECT_EQ(w.linkId, 5u);
        }
    };
    take();
    EXPECT_TRUE(tablet.isEmpty());
    EXPECT_TRUE(fake->serialObject.hasBuffer(21)) << "the link was read on";

    chronod.open();
    EXPECT_TRUE(waitUntil([&] {
        take();
        return tablet.size() >= 1 + statuses;
    }));
    ASSERT_EQ(tablet.size(), 1 + statuses);
    EXPECT_EQ(tablet[0].bytes, QByteArray("!000C7011BD\r"));
    const QByteArray applied = QByteArray::fromStdString(links::sync::statusReply(true, 7, true));
    for (int i = 1; i <= statuses; ++i)
        ASSERT_EQ(tablet[i].bytes, applied) << i;
    EXPECT_EQ(fake->device.shifts, std::vector<std::int64_t>{50});
    // The command thread lets go of what it read after it gave the last
    // status to the worker, which may answer first.
    EXPECT_TRUE(waitUntil([&] { return !fake->serialObject.hasBuffer(21); })) << "the drained link keeps its bytes";
}

// A link whose command was cut in two packets while the thread ran another
// link's long command: the tail arrived within the time-out, so the frame
// is whole, although the thread gets to it only seconds later.
TEST_F(RemoteTest, BytesAreTimedByTheirArrival)
{
    struct Row {
        const char* name;
        SerialEnum::SerialType kind;
        qint64 tailArrivesMs;
        bool answered;
    };
    const Row table[] = {
        {"TCP tail after 900 ms", SerialEnum::SERVER_TCP, 900, true},
        {"TCP tail after 1001 ms", SerialEnum::SERVER_TCP, 1001, false},
        {"Bluetooth tail after 2900 ms", SerialEnum::BLUETOOTH, 2900, true},
        {"Bluetooth tail after 3001 ms", SerialEnum::BLUETOOTH, 3001, false},
    };
    for (const auto& row : table) {
        SetUp();
        const QByteArray cut = command("Sema", "GetSerialNumber", "cut");
        send(row.kind, 1, cut.left(20));
        drain();
        // Link 2's command takes 5 s; link 1's tail comes meanwhile.
        bool ran = false;
        fake->duringSerialNumber = [&] {
            if (ran)
                return;
            ran = true;
            now = row.tailArrivesMs;
            send(row.kind, 1, cut.mid(20));
            now = 5000;
        };
        send(SerialEnum::SERVER_TCP, 2, command("Sema", "GetSerialNumber", "slow"));
        drain();
        QStringList ids;
        for (const auto& w : fake->takeWritten())
            if (w.linkId == 1)
                ids << parse(w.bytes).id;
        // The acknowledgement carries the command's ID, the reply a new one.
        EXPECT_EQ(ids.size(), row.answered ? 2 : 0) << row.name;
        EXPECT_EQ(ids.value(0), row.answered ? QStringLiteral("cut") : QString()) << row.name;
    }
}

// A peer that sends and closes at once: its command is read although its
// link went first, and bytes that come after the link went leave nothing
// behind once read.
TEST_F(RemoteTest, LinkThatGoesIsDrainedFirst)
{
    auto unregister = [&](quint32 link) {
        protoHubd::router::EventInterfaceUnregistered gone;
        gone.mutable_interface()->set_linkid(link);
        gone.mutable_interface()->set_name("srv-tcp-0.0.0.0:21967-10.0.0.1:" + std::to_string(link));
        fake->serialObject.onEventInterfaceUnregistered(gone);
    };
    send(SerialEnum::SERVER_TCP, 7, command("Sema", "GetSerialNumber", "sent-then-closed"));
    unregister(7);
    unregister(8);
    send(SerialEnum::SERVER_TCP, 8, command("Sema", "GetSerialNumber", "after-close"));
    drain();
    QStringList acks;
    for (const auto& w : fake->takeWritten()) {
        const Reply r = parse(w.bytes);
        if (r.type == Utils::JSON_ACK)
            acks << QStringLiteral("%1 %2").arg(w.linkId).arg(r.id);
    }
    EXPECT_EQ(acks.join(", ").toStdString(), "7 sent-then-closed, 8 after-close");
    EXPECT_EQ(fake->serialObject.bufferCount(), 0);
}

// One link sends the start of a frame and then nothing (the clock does not
// move, so it never times out); another link's command is still answered.
TEST_F(RemoteTest, TricklingLinkDoesNotHoldUpAnother)
{
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker.get(), &SerialPathFinder::process);
    QObject::connect(worker.get(), &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();

    send(SerialEnum::SERVER_TCP, 1, "\t{\"Header\":");
    QThread::msleep(50);
    send(SerialEnum::SERVER_TCP, 1, "{");
    send(SerialEnum::SERVER_TCP, 2, command("Sema", "GetSerialNumber", "fast"));
    EXPECT_TRUE(waitUntil([&] { return fake->writtenCount() >= 2; }));
    const QList<Written> written = fake->takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].linkId, 2u);
    // Written in the thread that owns the channels, not the worker's.
    EXPECT_EQ(written[0].thread, QThread::currentThread());

    emit worker->quit();
    EXPECT_TRUE(thread->wait(10000));
    delete thread;
}

// Commands interleaved on two links: every one answered, in order per link.
TEST_F(RemoteTest, InterleavedLinksKeepTheirOrder)
{
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker.get(), &SerialPathFinder::process);
    QObject::connect(worker.get(), &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        const QByteArray a = command("Sema", "SetSema", QStringLiteral("a%1").arg(i));
        const QByteArray b = command("Sema", "SetSema", QStringLiteral("b%1").arg(i));
        // Split anywhere: each link's framer keeps its own partial frame.
        send(SerialEnum::SERVER_TCP, 1, a.left(i % a.size()));
        send(SerialEnum::SERVER_TCP, 2, b.left(i % b.size()));
        send(SerialEnum::SERVER_TCP, 1, a.mid(i % a.size()));
        send(SerialEnum::SERVER_TCP, 2, b.mid(i % b.size()));
    }
    EXPECT_TRUE(waitUntil([&] { return fake->writtenCount() >= 2 * n; }));
    int next[3] = {0, 0, 0};
    for (const auto& w : fake->takeWritten()) {
        const Reply r = parse(w.bytes);
        ASSERT_TRUE(w.linkId == 1 || w.linkId == 2);
        EXPECT_EQ(r.id, QStringLiteral("%1%2").arg(w.linkId == 1 ? "a" : "b").arg(next[w.linkId]++));
    }
    EXPECT_EQ(next[1], n);
    EXPECT_EQ(next[2], n);
    emit worker->quit();
    EXPECT_TRUE(thread->wait(10000));
    delete thread;
}

// The command thread running as in the program, stopped however a test
// ends (a held answer is let go first).
struct Running {
    Running(SerialPathFinder& worker, std::function<void()> release = {}) : worker(worker), release(std::move(release))
    {
        worker.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &worker, &SerialPathFinder::process);
        QObject::connect(&worker, &SerialPathFinder::finished, &thread, &QThread::quit, Qt::DirectConnection);
        thread.start();
    }
    ~Running()
    {
        if (release)
            release();
        emit worker.quit();
        EXPECT_TRUE(thread.wait(10000));
    }
    SerialPathFinder& worker;
    std::function<void()> release;
    QThread thread;
};

// Targets whose answers a test holds, with sequence S2 stored besides the
// current S1, on the interpreter running in its own thread (the answers
// released before it stops).
struct HeldStartLight {
    HeldStartLight(FakeRemote& fake, SerialPathFinder& worker)
    {
        EXPECT_TRUE(dir.isValid());
        targets.root = dir.path();
        targets.knownSequences << QStringLiteral("S2");
        fake.targets = &targets;
        running = std::make_unique<Running>(worker, [this] { targets.gate.open(); });
    }
    QTemporaryDir dir;
    remotetest::HeldTargets targets;
    std::unique_ptr<Running> running;
};

// A command's data: one object.
QJsonArray one(const char* json)
{
    return QJsonArray{QJsonDocument::fromJson(json).object()};
}

// What a link was sent, in short: "ack ID", "Type Section" or the raw frame.
QStringList transcript(const QList<Written>& written, quint32 link)
{
    QStringList out;
    for (const Written& w : written) {
        if (w.linkId != link)
            continue;
        if (!w.bytes.startsWith('\t')) {
            out << QString::fromLatin1(w.bytes);
            continue;
        }
        const Reply r = parse(w.bytes);
        out << (r.type == Utils::JSON_ACK ? QStringLiteral("ack ") + r.id : r.type + QLatin1Char(' ') + r.section);
    }
    return out;
}

// A command that waits for hubd, a drive or chronod holds only its own
// link: another link's commands, those that wait themselves among them,
// are acknowledged and answered meanwhile; the held link's later frames
// wait their turn. Document commands of two links do not overlap (they
// share the drive): the second is acknowledged at once and done after the
// first.
TEST_F(RemoteTest, ASlowCommandHoldsOnlyItsOwnLink)
{
    remotetest::HeldTargets targets;
    fake->targets = &targets;
    fake->device.mode = true;
    fake->device.listed[41] = 7;
    fake->device.listed[42] = 7;
    fake->device.duringShift = [&] {
        if (targets.holds("chronod"))
            targets.gate.pass();
    };
    const QByteArray shift = "$00267011" "7F800000" "00" "0000000000000032" "BF\r";
    const QByteArray status = "$000C7010BF\r";
    const QString shiftReply = QStringLiteral("!000C7011BD\r");
    const QString statusReply = QString::fromStdString(links::sync::statusReply(true, 7, true));
    Running running(*worker, [&] { targets.gate.open(); });

    struct Link {
        SerialEnum::SerialType kind;
        quint32 id;
    };
    // A link of its own for each row: a "$" soon after a JSON frame's end
    // is taken for bytes between frames.
    const Link tcp{SerialEnum::SERVER_TCP, 31}, tablet{SerialEnum::BLUETOOTH, 41};
    const Link heldTablet{SerialEnum::BLUETOOTH, 42}, tcp2{SerialEnum::SERVER_TCP, 32};
    const Link drive{SerialEnum::SERVER_TCP, 33}, other{SerialEnum::SERVER_TCP, 34};
    struct Row {
        const char* holder;
        Link held;
        QList<QByteArray> heldFrames;
        Link served;
        QList<QByteArray> servedFrames;
        QStringList servedWhileHeld;  // everything the other link gets while the first holds
        QStringList heldAfter;        // what the held link got in the end
        QStringList servedAfter;
    };
    const QList<Row> rows = {
        {"hubd", tcp,
         {command("Sema", "GetEthernetSettings", "e1"), command("Sema", "GetSerialNumber", "e2")},
         tablet,
         {shift, command("Sema", "SetStartSequence", "t1", QJsonArray{QJsonObject{{"SequenceMode", 0}}}),
          command("Sema", "GetAllSequences", "t2")},
         {shiftReply, "ack t1", "ack t2", "Sema GetAllSequences"},
         {"ack e1", "Sema GetEthernetSettings", "ack e2", "Sema GetSerialNumber"},
         {shiftReply, "ack t1", "ack t2", "Sema GetAllSequences"}},
        {"chronod", heldTablet,
         {shift, status},
         tcp2,
         {command("Sema", "GetEthernetSettings", "c1"), command("Sema", "GetAllSequences", "c2"),
          command("Sema", "SetStartSequence", "c3", QJsonArray{QJsonObject{{"SequenceMode", 0}}})},
         {"ack c1", "Sema GetEthernetSettings", "ack c2", "Sema GetAllSequences", "ack c3"},
         {shiftReply, statusReply},
         {"ack c1", "Sema GetEthernetSettings", "ack c2", "Sema GetAllSequences", "ack c3"}},
        {"drive", drive,
         {command("Sema", "GetAllSequences", "d1"), command("Sema", "GetSerialNumber", "d2")},
         other,
         {command("Sema", "GetEthernetSettings", "o1"), command("Sema", "GetAllSequences", "o2"),
          command("Sema", "GetSerialNumber", "o3")},
         {"ack o1", "Sema GetEthernetSettings", "ack o2"},
         {"ack d1", "Sema GetAllSequences", "ack d2", "Sema GetSerialNumber"},
         {"ack o1", "Sema GetEthernetSettings", "ack o2", "Sema GetAllSequences", "ack o3", "Sema GetSerialNumber"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.holder);
        QList<Written> written;
        auto take = [&] {
            written << fake->takeWritten();
            return written;
        };
        targets.gate.close();
        targets.holdAnswersOf(QLatin1String(row.holder));
        for (const QByteArray& frame : row.heldFrames)
            send(row.held.kind, row.held.id, frame);
        ASSERT_TRUE(waitUntil([&] { return targets.gate.holding() == 1; }));
        for (const QByteArray& frame : row.servedFrames)
            send(row.served.kind, row.served.id, frame);
        // Nothing more comes while the answer is held. Where the other link
        // is served whole, a command of its own behind its frames marks
        // when all has come: the held link's bytes were read before it.
        // Where its frames wait for the held one's documents, that wait
        // marks it.
        QStringList servedWhileHeld = row.servedWhileHeld, servedAfter = row.servedAfter;
        if (row.servedWhileHeld == row.servedAfter) {
            const QStringList mark{"ack mark", "Sema GetSerialNumber"};
            send(row.served.kind, row.served.id, command("Sema", "GetSerialNumber", "mark"));
            servedWhileHeld << mark;
            servedAfter << mark;
            EXPECT_TRUE(waitUntil([&] { return transcript(take(), row.served.id).endsWith(mark.last()); }))
                << "the other link waited for the held one";
        } else {
            EXPECT_TRUE(waitUntil([&] {
                return transcript(take(), row.served.id).size() >= row.servedWhileHeld.size() &&
                       worker->lockWaits() == 1;
            })) << "the other link waited for the held one";
        }
        EXPECT_EQ(transcript(take(), row.served.id), servedWhileHeld);
        EXPECT_EQ(transcript(take(), row.held.id), row.heldFrames.first().startsWith('\t')
                                                        ? QStringList{"ack " + parse(row.heldFrames.first()).id}
                                                        : QStringList{});
        EXPECT_EQ(targets.gate.holding(), 1);

        targets.gate.open();
        EXPECT_TRUE(waitUntil([&] {
            return transcript(take(), row.held.id).size() >= row.heldAfter.size() &&
                   transcript(take(), row.served.id).size() >= row.servedAfter.size();
        }));
        ASSERT_TRUE(worker->waitForWorker(10000));
        EXPECT_EQ(transcript(take(), row.held.id), row.heldAfter);
        EXPECT_EQ(transcript(take(), row.served.id), servedAfter);
    }
    // The remote starts reached the start light.
    EXPECT_EQ(targets.recorded().filter(QStringLiteral("start 0")).size(), 2);
}

// A remote start selects its sequence and starts it in one piece: another
// link's command that selects or changes what the start light runs (a
// selection, a store or a delete of a sequence or a starting list, another
// remote start) is acknowledged at once but takes effect only after the
// start, however long the start waits for the timing screen in between.
// Commands that change nothing of the run are served meanwhile.
TEST_F(RemoteTest, ARemoteStartIsNotSplitByAnotherLinksSelection)
{
    HeldStartLight held(*fake, *worker);
    remotetest::HeldTargets& targets = held.targets;
    const QByteArray startS1 =
        command("Sema", "SetStartSequence", "a1", one(R"({"SequenceId":"S1","SequenceMode":0})"));
    struct Row {
        const char* name;
        QByteArray start;  // link A's
        QList<QByteArray> frames;  // link B's, sent while A's start waits for the screen
        QStringList startLines;  // what A's start records
        QStringList lines;       // what B's frames record
        QStringList meanwhile;   // B's answers while A's start waits: served at once
    };
    // The open screen comes to the run after each start.
    const QStringList started{"sequenceId S1", "start 0 0 0 0 -", "showSequenceMenu"};
    const QList<Row> rows = {
        {"a sequence selected by id", startS1,
         {command("Sema", "SetCurrentSequenceId", "b1", one(R"({"SequenceId":"S2"})"))},
         started, {"sequenceId S2", "showSequenceMenu"}, {}},
        {"a sequence selected by name", startS1,
         {command("Sema", "SetCurrentSequenceName", "b1", one(R"({"SequenceName":"Rally"})"))},
         started, {"sequenceName Rally", "showSequenceMenu"}, {}},
        {"starting lists selected", startS1,
         {command("Sema", "SetCurrentStartingListId", "b1", one(R"({"StartingListId":"L1"})")),
          command("Sema", "SetCurrentStartingListName", "b2", one(R"({"StartingListName":"Juniors"})"))},
         started, {"listId L1", "listName Juniors"}, {}},
        {"a sequence stored and deleted",
         startS1,
         {command("Sema", "SetSequence", "b1",
                  one(R"({"SequenceId":"S3","SequenceName":"Three","Sequence":[{"Time":-5,"Color":1}]})")),
          command("Sema", "DeleteSequenceById", "b2", one(R"({"SequenceId":"S3"})")),
          command("Sema", "SetSequence", "b3",
                  one(R"({"SequenceId":"S4","SequenceName":"Four","Sequence":[{"Time":-5,"Color":1}]})")),
          command("Sema", "DeleteSequenceByName", "b4", one(R"({"SequenceName":"Four"})"))},
         started, {"internalFilesChanged", "internalFilesChanged", "internalFilesChanged", "internalFilesChanged"},
         {}},
        {"a starting list stored and deleted", startS1,
         {command("Sema", "SetStartingList", "b1",
                  one(R"({"StartingListId":"L3","StartingListName":"Heats","StartingList":[{"BibNumber":3}]})")),
          command("Sema", "DeleteStartingListById", "b2", one(R"({"StartingListId":"L3"})")),
          command("Sema", "SetStartingList", "b3",
                  one(R"({"StartingListId":"L4","StartingListName":"Finals","StartingList":[{"BibNumber":4}]})")),
          command("Sema", "DeleteStartingListByName", "b4", one(R"({"StartingListName":"Finals"})"))},
         started, {"internalFilesChanged", "internalFilesChanged", "internalFilesChanged", "internalFilesChanged"},
         {}},
        {"another remote start of a stored sequence", startS1,
         {command("Sema", "SetStartSequence", "b1", one(R"({"SequenceId":"S2","SequenceMode":0})"))},
         started, {"sequenceId S2", "start 0 0 0 0 -", "showSequenceMenu"}, {}},
        {"another remote start that brings its sequence", startS1,
         {command("Sema", "SetStartSequence", "b1", one(R"({"SequenceMode":0,"Sequence":[{"Time":-5}]})"))},
         started, {"custom", "selectCustom", "start 0 0 0 0 -", "showSequenceMenu"}, {}},
        {"a status asked for", startS1, {command("Sema", "GetStatus", "b1")}, started, {"sendStatus 1"}, {"ack b1"}},
        {"the list of all sequences, beside a start that reads no document",
         command("Sema", "SetStartSequence", "a1", one(R"({"SequenceMode":0})")),
         {command("Sema", "GetAllSequences", "b1")}, {"start 0 0 0 0 -", "showSequenceMenu"}, {},
         {"ack b1", "Sema GetAllSequences"}},
    };
    const quint32 a = 61, b = 62;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(targets.mutex);
            targets.calls.clear();
            targets.currentSequenceId = QStringLiteral("S1");
        }
        fake->takeWritten();
        targets.gate.close();
        targets.holdAnswersOf(QStringLiteral("screen"));
        send(SerialEnum::SERVER_TCP, a, row.start);
        // A's sequence selected, the start waiting for its screen: what it
        // records before the start itself.
        const QStringList before =
            row.startLines.mid(0, row.startLines.indexOf(QRegularExpression(QStringLiteral("start .*"))));
        ASSERT_TRUE(waitUntil([&] { return targets.gate.holding() == 1; }));
        EXPECT_EQ(targets.recorded(), before);
        for (const QByteArray& frame : row.frames)
            send(SerialEnum::SERVER_TCP, b, frame);
        QList<Written> written;
        auto onB = [&] {
            written << fake->takeWritten();
            return transcript(written, b);
        };
        // B's first frame is acknowledged at once (its later ones in turn).
        EXPECT_TRUE(waitUntil([&] { return !onB().isEmpty(); }));
        EXPECT_EQ(onB().first(), "ack " + parse(row.frames.first()).id);
        if (!row.meanwhile.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return onB() == row.meanwhile && targets.recorded() == before + row.lines; }))
                << "B waited for A's start";
        } else {
            // Nothing of B lands while A's start waits: B waits for it.
            EXPECT_TRUE(waitUntil([&] { return worker->lockWaits() == 1; }));
            EXPECT_EQ(targets.recorded(), before);
        }
        targets.holdAnswersOf(QString());
        targets.gate.open();
        ASSERT_TRUE(waitUntil([&] { return worker->waitForWorker(0); }));
        QCoreApplication::processEvents();  // the writes the workers queued
        // A's start as it selected it, B's commands after it (or before it,
        // when served meanwhile).
        EXPECT_EQ(targets.recorded(), row.meanwhile.isEmpty() ? row.startLines + row.lines
                                                              : before + row.lines + row.startLines.mid(before.size()));
        // No error for either: every command did what it was asked.
        for (const Written& w : fake->takeWritten() + written)
            EXPECT_NE(parse(w.bytes).type, QStringLiteral("SemaError")) << w.bytes.constData();
    }
}

// A slow read of the documents (the list of all sequences over a slow USB
// drive) holds no remote start that reads no document, and no selection of
// a sequence or a starting list the device holds (built in, stored, or read
// from a drive before), by a remote start or by id or name, even with
// another link's store waiting for the documents meanwhile: each takes
// effect at once. One the device does not hold is looked up on the drives
// once the read is done, and so is one that exists nowhere.
TEST_F(RemoteTest, ASlowReadHoldsNoRemoteStartOrSelectionOfADocumentTheDeviceHolds)
{
    HeldStartLight held(*fake, *worker);
    remotetest::HeldTargets& targets = held.targets;
    targets.knownSequences << QStringLiteral("S3");
    targets.heldSequences = QStringList{"S1", "S2", "Rally"};
    targets.heldLists = QStringList{"Juniors"};
    targets.gate.close();
    targets.holdAnswersOf(QStringLiteral("drive"));
    send(SerialEnum::SERVER_TCP, 71, command("Sema", "GetAllSequences", "c1"));
    ASSERT_TRUE(waitUntil([&] { return targets.gate.holding() == 1; }));
    // A store waits for the documents (the run's lock not held meanwhile).
    send(SerialEnum::SERVER_TCP, 72,
         command("Sema", "SetSequence", "s1",
                 one(R"({"SequenceId":"S9","SequenceName":"Nine","Sequence":[{"Time":-5,"Color":1}]})")));
    ASSERT_TRUE(waitUntil([&] { return transcript(fake->takeWritten(), 72) == QStringList{"ack s1"}; }));

    struct Row {
        const char* name;
        QByteArray frame;
        QStringList lines;  // what it records
        bool meanwhile;     // while the read goes on, or only after it
    };
    const QList<Row> rows = {
        {"a start that reads no document",
         command("Sema", "SetStartSequence", "t1", one(R"({"SequenceMode":0})")),
         {"start 0 0 0 0 -", "showSequenceMenu"}, true},
        {"a start of a held sequence",
         command("Sema", "SetStartSequence", "t2", one(R"({"SequenceId":"S2","SequenceMode":0})")),
         {"sequenceId S2", "start 0 0 0 0 -", "showSequenceMenu"}, true},
        {"a held sequence selected by id",
         command("Sema", "SetCurrentSequenceId", "u1", one(R"({"SequenceId":"S1"})")),
         {"sequenceId S1", "showSequenceMenu"}, true},
        {"a held sequence selected by name",
         command("Sema", "SetCurrentSequenceName", "u2", one(R"({"SequenceName":"Rally"})")),
         {"sequenceName Rally", "showSequenceMenu"}, true},
        {"a stored starting list chosen",
         command("Sema", "SetCurrentStartingListName", "l1", one(R"({"StartingListName":"Juniors"})")),
         {"listName Juniors"}, true},
        {"a start of a sequence not held",
         command("Sema", "SetStartSequence", "t3", one(R"({"SequenceId":"S3","SequenceMode":0})")),
         {"sequenceId S3", "start 0 0 0 0 -", "showSequenceMenu"}, false},
        {"a starting list not held chosen",
         command("Sema", "SetCurrentStartingListId", "l2", one(R"({"StartingListId":"L1"})")),
         {"listId L1"}, false},
        {"a sequence that exists nowhere",
         command("Sema", "SetCurrentSequenceId", "u3", one(R"({"SequenceId":"nowhere"})")),
         {"sequenceId nowhere"}, false},
    };
    // Those that wait for the read are sent first, and wait (beside the
    // store) before the others are sent: one that held the run's lock while
    // it waited would hold every start and selection behind it.
    QStringList meanwhile, after;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows[i].meanwhile) {
            send(SerialEnum::SERVER_TCP, 80 + i, rows[i].frame);
            after << rows[i].lines;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return worker->lockWaits() == 4; })) << worker->lockWaits();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].meanwhile) {
            send(SerialEnum::SERVER_TCP, 80 + i, rows[i].frame);
            meanwhile << rows[i].lines;
        }
    }
    meanwhile.sort();
    auto recorded = [&] {
        QStringList lines = targets.recorded();
        lines.sort();
        return lines;
    };
    EXPECT_TRUE(waitUntil([&] { return recorded() == meanwhile; })) << "a start or a selection waited for the read";
    // Nothing else lands while the drive is read: the store and the three
    // not held (the sequence, the list and the one that exists nowhere)
    // wait for it.
    EXPECT_TRUE(waitUntil([&] { return worker->lockWaits() == 4; })) << worker->lockWaits();
    EXPECT_EQ(recorded(), meanwhile);
    EXPECT_EQ(targets.gate.holding(), 1);

    targets.holdAnswersOf(QString());
    targets.gate.open();
    ASSERT_TRUE(waitUntil([&] { return worker->waitForWorker(0); }));
    QCoreApplication::processEvents();  // the writes the workers queued
    QStringList all = meanwhile + after + QStringList{"internalFilesChanged"};
    all.sort();
    EXPECT_EQ(recorded(), all);
    // Each answered as ever: the one that exists nowhere with its error, no
    // other with one.
    const QList<Written> written = fake->takeWritten();
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const QString id = parse(rows[i].frame).id;
        const QStringList expected = i == rows.size() - 1
                                         ? QStringList{"ack " + id, "SemaError SetCurrentSequenceId"}
                                         : QStringList{"ack " + id};
        EXPECT_EQ(transcript(written, 80 + i), expected);
    }
}

// The program stops while a link's selection waits for another link's
// remote start: the wait ends with the program, and the selection is not
// made once the start is through.
TEST_F(RemoteTest, AWaitForAnotherLinksStartEndsWithTheProgram)
{
    HeldStartLight held(*fake, *worker);
    remotetest::HeldTargets& targets = held.targets;
    targets.gate.close();
    targets.holdAnswersOf(QStringLiteral("screen"));
    send(SerialEnum::SERVER_TCP, 81,
         command("Sema", "SetStartSequence", "a1", one(R"({"SequenceId":"S1","SequenceMode":0})")));
    ASSERT_TRUE(waitUntil([&] { return targets.gate.holding() == 1; }));
    send(SerialEnum::SERVER_TCP, 82, command("Sema", "SetCurrentSequenceId", "b1", one(R"({"SequenceId":"S2"})")));
    QList<Written> written;
    ASSERT_TRUE(waitUntil([&] {
        written << fake->takeWritten();
        return transcript(written, 82) == QStringList{"ack b1"} && worker->lockWaits() == 1;
    }));

    emit worker->quit();
    // The selection's wait sees the stop.
    ASSERT_TRUE(waitUntil([&] { return worker->lockWaits() == 0; }));
    targets.holdAnswersOf(QString());
    targets.gate.open();
    ASSERT_TRUE(waitUntil([&] { return worker->waitForWorker(0); }));
    EXPECT_EQ(targets.recorded().filter(QStringLiteral("sequenceId")), QStringList{"sequenceId S1"});
}

// What waits for a link's worker is bounded, however the frames come: one
// packet of thousands of small frames, or big frames, behind a held
// command. The rest stays unread in the link layer, and everything is
// answered in order once the command is done.
TEST_F(RemoteTest, WhatWaitsForALinksWorkerIsBoundedHoweverTheFramesCome)
{
    struct Row {
        const char* name;
        int frames;
        int textBytes;     // of each frame's "Text"
        int packetFrames;  // frames per packet
    };
    const Row rows[] = {
        {"5000 small frames in one packet", 5000, 1, 5000},
        {"5000 small frames, 7 to a packet", 5000, 1, 7},
        {"20 frames of 200 KB in one packet", 20, 200 * 1024, 20},
        {"20 frames of 200 KB, each in many packets", 20, 200 * 1024, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        fake->device.mode = true;
        fake->device.listed[21] = 7;
        rt::AnswerGate chronod;
        chronod.close();
        fake->device.duringShift = [&] { chronod.pass(); };
        Running running(*worker, [&] { chronod.open(); });

        const SerialInfoType tablet{21, SerialEnum::BLUETOOTH};
        send(tablet.serialType, tablet.linkId, "$00267011" "7F800000" "00" "0000000000000032" "BF\r");
        ASSERT_TRUE(waitUntil([&] { return chronod.holding() == 1; }));
        QByteArray packet;
        qint64 total = 0;
        const QString text(row.textBytes, QLatin1Char('x'));
        for (int i = 0; i < row.frames; ++i) {
            packet += command("Sema", "SetSema", QString::number(i),
                              QJsonArray{QJsonObject{{"Color", 1}, {"Sound", 0}, {"Text", text}}});
            if ((i + 1) % row.packetFrames == 0 || i + 1 == row.frames) {
                total += packet.size();
                // A big frame comes in pieces of what a network packet holds.
                for (int at = 0; at < packet.size(); at += row.packetFrames == 1 ? 1400 : packet.size())
                    send(tablet.serialType, tablet.linkId, packet.mid(at, row.packetFrames == 1 ? 1400 : -1));
                packet.clear();
            }
        }
        // The command thread has read as much as it may.
        ASSERT_TRUE(waitUntil([&] {
            const SerialPathFinder::Waiting w = worker->mostWaiting();
            return w.items >= SerialPathFinder::MAX_LINK_BACKLOG || w.bytes >= SerialPathFinder::MAX_LINK_BACKLOG_BYTES;
        }));
        // Another link's command behind the tablet's bytes: once it is
        // answered, the command thread has done with them all it will.
        const SerialInfoType computer{22, SerialEnum::SERVER_TCP};
        send(computer.serialType, computer.linkId, command("Sema", "GetSerialNumber", "mark"));
        QList<Written> marked;
        ASSERT_TRUE(waitUntil([&] {
            marked << fake->takeWritten();
            return transcript(marked, computer.linkId).size() >= 2;
        }));
        EXPECT_EQ(transcript(marked, computer.linkId), (QStringList{"ack mark", "Sema GetSerialNumber"}));
        EXPECT_TRUE(transcript(marked, tablet.linkId).isEmpty());
        const SerialPathFinder::Waiting most = worker->mostWaiting();
        EXPECT_LE(most.items, SerialPathFinder::MAX_LINK_BACKLOG);
        EXPECT_LE(most.bytes, SerialPathFinder::MAX_LINK_BACKLOG_BYTES + LinkFramer::MAX_TAB_FRAME);
        qint64 unread = 0;
        for (const Serial::Part& part : fake->serialObject.peekParts(tablet, std::numeric_limits<int>::max()))
            unread += part.bytes.size();
        EXPECT_GE(unread, total - (most.bytes + 64 * most.items)) << "read beyond what may wait";
        EXPECT_TRUE(fake->takeWritten().isEmpty());

        chronod.open();
        QStringList acks;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const QString& line : transcript(fake->takeWritten(), tablet.linkId))
                    acks << line;
                return acks.size() >= 1 + row.frames;
            },
            60000));
        ASSERT_EQ(acks.size(), 1 + row.frames);
        EXPECT_EQ(acks.first(), QStringLiteral("!000C7011BD\r"));
        for (int i = 0; i < row.frames; ++i)
            ASSERT_EQ(acks[1 + i], QStringLiteral("ack %1").arg(i));
        // The last frames' bytes are let go after the worker got them, and
        // it may have answered them first.
        EXPECT_TRUE(waitUntil([&] { return !fake->serialObject.hasBuffer(tablet.linkId); }))
            << "the drained link keeps its bytes";
    }
}

// A frame whose acknowledgement or answer a link could not carry whole
// (hubd refuses a longer packet) is refused with an error the computer
// sees, instead of silence; the command is not done. For every way the
// bytes come: one packet, many small ones, or with the next frame in the
// same packet (which is then answered as usual).
TEST_F(RemoteTest, AFrameWhoseAnswerALinkCannotCarryIsRefusedWithAnError)
{
    const int bound = static_cast<int>(kv8zmq::LINK_PACKET_MAX_BYTES);
    const QJsonArray color{QJsonObject{{"Color", 1}, {"Sound", 0}}};
    // The largest frame: its acknowledgement, shorter by the difference of
    // their headers, still fits.
    QByteArray largest = command("Sema", "SetSema", "@", color);
    largest.replace("\"@\"", "\"" + QByteArray(LinkFramer::MAX_TAB_FRAME - (largest.size() - 2), 'i') + "\"");
    // Each byte of an invalid sequence becomes three in the answer.
    QByteArray invalid = command("Sema", "SetSema", "@", color);
    invalid.replace("\"@\"", "\"" + QByteArray(bound / 3, '\xff') + "\"");
    struct Row {
        const char* name;
        QByteArray frame;
        QStringList answers;  // "ack", "Type Section"
        bool done;            // the command reached the start light
        QString sequenceName;
    };
    const QList<Row> rows = {
        {"the largest frame", largest, {"ack"}, true, QString()},
        {"an ID that grows in the answer", invalid, {"SemaError SetSema"}, false, QString()},
        {"a frame one byte over the cap", largest.left(largest.size() - 1) + "i\"}}\x02", {"SemaError "}, false,
         QString()},
        {"a reply that grows over the bound", command("Sema", "GetCurrentSequenceName", "n"),
         {"ack", "SemaError GetCurrentSequenceName"}, false, QString(bound, QLatin1Char('n'))},
    };
    enum Way { Whole, Pieces, WithTheNext };
    for (const Row& row : rows) {
        for (Way way : {Whole, Pieces, WithTheNext}) {
            SCOPED_TRACE(std::string(row.name) +
                         (way == Whole ? ", whole" : way == Pieces ? ", in pieces" : ", with the next"));
            SetUp();
            remotetest::HeldTargets targets;
            targets.sequenceName = row.sequenceName;
            fake->targets = &targets;
            const QByteArray next = command("Sema", "GetSerialNumber", "next");
            if (way == Pieces) {
                for (int at = 0; at < row.frame.size(); at += 1400)
                    send(SerialEnum::SERVER_TCP, 9, row.frame.mid(at, 1400));
            } else {
                send(SerialEnum::SERVER_TCP, 9, way == WithTheNext ? row.frame + next : row.frame);
            }
            drain();
            ASSERT_TRUE(worker->waitForWorker(10000));
            QStringList answers;
            for (const Written& w : fake->takeWritten()) {
                EXPECT_LE(w.bytes.size(), bound);
                const Reply r = parse(w.bytes);
                answers << (r.type == Utils::JSON_ACK ? QStringLiteral("ack") : r.type + QLatin1Char(' ') + r.section);
                if (r.type == Utils::JSON_ERROR) {
                    ASSERT_EQ(r.data.size(), 1);
                    EXPECT_EQ(r.data[0].toObject().value("ErrorIndex").toInt(), 14);
                    EXPECT_EQ(r.data[0].toObject().value("Error").toString(), QStringLiteral("Error sequence"));
                }
            }
            QStringList expected = row.answers;
            if (way == WithTheNext)
                expected << "ack"
                         << "Sema GetSerialNumber";
            EXPECT_EQ(answers, expected);
            EXPECT_EQ(!targets.recorded().isEmpty(), row.done);
        }
    }
}

TEST(RemoteLinkLayer, BufferCapDropsWholePackets)
{
    Serial serial;
    protoHubd::intf::DataPacket big;
    big.set_data(std::string(Serial::MAX_LINK_BUFFER - 1, 'x'));
    serial.onServerTCPDataRx(9, big);
    protoHubd::intf::DataPacket two;
    two.set_data("ab");
    serial.onServerTCPDataRx(9, two);  // does not fit: dropped whole
    protoHubd::intf::DataPacket one;
    one.set_data("c");
    serial.onServerTCPDataRx(9, one);  // fits exactly
    SerialInfoType link;
    link.linkId = 9;
    link.serialType = SerialEnum::SERVER_TCP;
    const QByteArray all = serial.takeDataRx(link);
    ASSERT_EQ(all.size(), Serial::MAX_LINK_BUFFER);
    EXPECT_EQ(all.back(), 'c');
    EXPECT_TRUE(serial.isRxEmpty(link));
    // Once read, the link takes bytes again.
    serial.onServerTCPDataRx(9, two);
    char c = 0;
    EXPECT_TRUE(serial.getDataRx(link, &c));
    EXPECT_EQ(c, 'a');
    EXPECT_TRUE(serial.getDataRx(link, &c));
    EXPECT_FALSE(serial.getDataRx(link, &c));
}

TEST(RemoteLinkLayer, ChannelBitsOfLinkKinds)
{
    const struct {
        int kind;
        int bit;
    } table[] = {{SerialEnum::SER_PCA, 1},      {SerialEnum::SER_PCB, 2},         {SerialEnum::SER_USB, 4},
                 {SerialEnum::SERVER_TCP, 8},   {SerialEnum::BLUETOOTH, 16},      {SerialEnum::MAX_SERIAL_TYPE, 1},
                 {SerialEnum::SER_VIRTUAL, 0},  {SerialEnum::MODEM, 128},         {SerialEnum::SER_ALL, 31},
                 {SerialEnum::SER_NONE, 0},     {42, 1}};
    for (const auto& row : table)
        EXPECT_EQ(Serial::getUARTFromSerialType(static_cast<SerialEnum::SerialType>(row.kind)), row.bit) << row.kind;
}

// Sends of any mask: which channel gets the bytes, addressed to whom.
TEST(RemoteLinkLayer, SendTable)
{
    struct Row {
        const char* name;
        SerialEnum::SerialChannelType mask;
        quint32 linkId;
        QList<QPair<int, quint32>> writes;  // kind, addressed link id
    };
    const QList<Row> table = {
        {"all: USB, TCP and Bluetooth, never the modem", SerialEnum::SERIAL_CHANNEL_ALL, 0,
         {{SerialEnum::SER_USB, 0}, {SerialEnum::SERVER_TCP, 0}, {SerialEnum::BLUETOOTH, 0}}},
        {"a TCP client only", SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 77, {{SerialEnum::SERVER_TCP, 77}}},
        {"link 9 on TCP means every client", SerialEnum::SERIAL_CHANNEL_SERVER_TCP, 9, {{SerialEnum::SERVER_TCP, 0}}},
        {"USB always to the whole channel", SerialEnum::SERIAL_CHANNEL_USB, 77, {{SerialEnum::SER_USB, 0}}},
        {"a Bluetooth device only", SerialEnum::SERIAL_CHANNEL_BLUETOOTH, 5, {{SerialEnum::BLUETOOTH, 5}}},
        {"modem alone", SerialEnum::SERIAL_CHANNEL_MODEM, 77, {{SerialEnum::MODEM, 0}}},
        {"no bits", SerialEnum::SERIAL_CHANNEL_NONE, 1, {}},
    };
    for (const auto& row : table) {
        Serial serial;
        QList<QPair<int, quint32>> writes;
        serial.setWriter([&](SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes) {
            EXPECT_EQ(bytes, QByteArray("t\xc3\xa4"));
            writes.append({kind, linkId});
        });
        serial.serialOutText(row.mask, row.linkId, QString::fromUtf8("t\xc3\xa4"));
        EXPECT_EQ(writes, row.writes) << row.name;
    }
}

}  // namespace
