#include "FakeRemote.h"
#include "ReturnsWhileHeld.h"
#include "SerialPathFinder.h"
#include "SyncFrame.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Vt::Korvex::UI;
using remotetest::FakeRemote;
using remotetest::Written;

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
    EXPECT_FALSE(fake->serialObject.hasBuffer(21));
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
