// Data channel client against the hubd double's data channel (ports chosen
// by the system, so no private network namespace is needed).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>

#include <memory>

#include "bizconn.h"
#include "connchannel.h"
#include "hubd_double.h"
#include "zmq/zmq_kv8.h"
#include "qt_test_env.h"

using Vt::Korvex::BizMQ::ConnChannel;
using Vt::Korvex::BizMQ::resolveEndpoint;
using Vt::Korvex::Exceptions::VtException;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdDoubleOptions;

namespace {

constexpr int kFastPeriodMs = 20;

HubdDoubleOptions channelOnly() {
    HubdDoubleOptions opt;
    opt.eventPort = opt.routerPort = opt.netPort = opt.btPort = 0;
    return opt;
}

std::string packetBytes(const std::string& data) {
    protoHubd::intf::DataPacket packet;
    packet.set_data(data);
    return HubdDouble::serialize(packet);
}

struct Received {
    uint32_t linkID;
    std::string data;
};

std::string answerTo(uint64_t checkId, bool fromLink) {
    protoHubd::intf::ConnCheck answer;
    answer.set_check_id(checkId);
    answer.set_from_link(fromLink);
    return HubdDouble::serialize(answer);
}

// hubd's end of a channel as two plain sockets: it reads only when asked,
// answers the checks it reads as a link's connector does (those `answers`
// lets through) and keeps the packets' data and the checks' ids.
class ChannelEnd {
public:
    // The endpoints the channel publishes to and subscribes at.
    ChannelEnd(const std::string& sub = "tcp://127.0.0.1:*", const std::string& pub = "tcp://127.0.0.1:*") {
        for (zmq::socket_t* s : {&in, &out}) s->set(zmq::sockopt::linger, 0);
        in.set(zmq::sockopt::subscribe, "");
        in.bind(sub);
        out.bind(pub);
    }
    // What it sends goes out before it closes (otherwise dropped at once).
    ~ChannelEnd() { out.set(zmq::sockopt::linger, 2000); }
    protoHubd::router::Channel record() {
        protoHubd::router::Channel r;
        r.set_name("SERVER_TCP");
        r.set_endpointsub(in.get(zmq::sockopt::last_endpoint));
        r.set_endpointpub(out.get(zmq::sockopt::last_endpoint));
        return r;
    }
    void take() {
        zmq::message_t frame;
        while (in.recv(frame, zmq::recv_flags::dontwait)) {
            message.push_back(frame.to_string());
            if (frame.more()) continue;
            if (message.size() == 3 && message[1] == "ConnCheck") {
                protoHubd::intf::ConnCheck check;
                check.ParseFromString(message[2]);
                checks.push_back(check.check_id());
                if (check.farewell() != 0) marks.push_back({check.farewell(), packets.size()});
                if (!answers || answers(check.check_id())) answer(answerTo(check.check_id(), true));
            } else if (message.size() == 3 && message[1] == "DataPacket") {
                protoHubd::intf::DataPacket p;
                p.ParseFromString(message[2]);
                packets.push_back(p.data());
            }
            message.clear();
        }
    }

    // Sends a "ConnCheck" answer with this payload.
    void answer(const std::string& payload) {
        out.send(zmq::str_buffer("SRCINTF:1001"), zmq::send_flags::sndmore);
        out.send(zmq::str_buffer("ConnCheck"), zmq::send_flags::sndmore);
        out.send(zmq::buffer(payload));
    }

    // hubd stops: the clients are told.
    void farewell(uint64_t stop) {
        protoHubd::intf::ConnCheck check;
        check.set_check_id(stop);
        out.send(zmq::str_buffer("SRCINTF:"), zmq::send_flags::sndmore);
        out.send(zmq::str_buffer("Farewell"), zmq::send_flags::sndmore);
        out.send(zmq::buffer(HubdDouble::serialize(check)));
    }

    std::vector<std::string> packets;
    std::vector<uint64_t> checks;
    std::function<bool(uint64_t)> answers;
    // The marks of a last write: the stop they answer, and how many packets
    // came before.
    std::vector<std::pair<uint64_t, size_t>> marks;

private:
    zmq::context_t ctx;
    zmq::socket_t in{ctx, zmq::socket_type::sub}, out{ctx, zmq::socket_type::pub};
    Frames message;
};

class ConnChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub = std::make_unique<HubdDouble>(channelOnly());
        channel = new ConnChannel(hub->channel(), QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
        QObject::connect(channel, &ConnChannel::onDataRx, [this](uint32_t id, const protoHubd::intf::DataPacket& p) {
            received.push_back({id, p.data()});
        });
        QObject::connect(channel, &ConnChannel::onConnCheck, [this] { ++answers; });
        ASSERT_TRUE(hub->waitChannelSubscribers(1));
    }
    void TearDown() override { delete channel; }

    // The check turns the event loop until hubd's answer is in; afterwards
    // both directions of the channel are known to be up.
    void connect() {
        ASSERT_TRUE(hubtest::waitUntil([this] { return channel->awaitConnection(0); }));
    }

    // hubd stops answering; answers already sent are taken in first, so
    // none of them can end a later check.
    void silence() {
        hub->setAnswerConnCheck(false);
        ASSERT_TRUE(hubtest::waitUntil([this] { return answers == hub->connCheckAnswers(); }));
    }

    // Silence, and a packet through the channel behind everything sent
    // before: once its echo is in, the double has seen all of it.
    void flush() {
        ASSERT_NO_FATAL_FAILURE(silence());
        const std::string marker = "flush" + std::to_string(flushes++);
        channel->write(marker, 0);
        ASSERT_TRUE(waitFor(marker));
    }

    // Waits for a packet carrying `data`.
    bool waitFor(const std::string& data) {
        return hubtest::waitUntil([&] {
            for (const auto& r : received) {
                if (r.data == data) return true;
            }
            return false;
        });
    }

    std::unique_ptr<HubdDouble> hub;
    ConnChannel* channel = nullptr;
    std::vector<Received> received;
    size_t answers = 0;
    int flushes = 0;
};

}  // namespace

// Endpoint texts as a daemon may announce them; nothing binds here. The
// wildcard host (as `kv8zmq::endpoint` writes it) is replaced by the daemons'
// host, any other text is kept.
TEST(ResolveEndpoint, Table) {
    const std::string wildcard9002 = kv8zmq::endpoint(9002);
    const std::string upperWildcard = QString::fromStdString(wildcard9002).toUpper().toStdString();
    struct Row {
        std::string endpoint;
        std::string expected;
    } rows[] = {
        {wildcard9002, "tcp://10.0.0.2:9002"},
        {kv8zmq::endpoint(41234), "tcp://10.0.0.2:41234"},
        {"tcp://127.0.0.1:9002", "tcp://127.0.0.1:9002"},
        {"tcp://192.168.1.5:80", "tcp://192.168.1.5:80"},
        {upperWildcard, upperWildcard},
        {"ipc:///tmp/hubd", "ipc:///tmp/hubd"},
        {"inproc://x", "inproc://x"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(resolveEndpoint(QString::fromStdString(row.endpoint), QStringLiteral("10.0.0.2")),
                  QString::fromStdString(row.expected))
            << row.endpoint;
    }
    try {
        resolveEndpoint(QString(), QStringLiteral("10.0.0.2"));
        FAIL() << "no exception";
    } catch (const VtException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Endpoint is empty"));
    }
}

TEST(ConnChannelConstruction, MissingEndpointNamesTheChannel) {
    for (int missing = 0; missing < 2; ++missing) {
        protoHubd::router::Channel rec;
        rec.set_name("TAB");
        rec.set_endpointpub(missing == 0 ? "" : "tcp://127.0.0.1:1");
        rec.set_endpointsub(missing == 1 ? "" : "tcp://127.0.0.1:2");
        try {
            ConnChannel channel(rec, QStringLiteral("127.0.0.1"));
            FAIL() << "no exception";
        } catch (const VtException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Channel 'TAB' has no endpoints to connect"));
        }
    }
}

TEST_F(ConnChannelTest, WriteReachesTheChannelAndTheEchoComesBack) {
    ASSERT_NO_FATAL_FAILURE(connect());
    channel->write(std::string("hello\0world", 11), 0);
    channel->write(QByteArrayLiteral("to one"), 42);
    ASSERT_TRUE(waitFor(std::string("hello\0world", 11)));

    ASSERT_TRUE(hubtest::waitUntil([&] {
        const auto m = hub->channelMessages();
        return m.size() >= 2 && m.back()[0] == "DSTINTF:42";
    }));
    const auto messages = hub->channelMessages();
    const Frames& all = messages[messages.size() - 2];
    const Frames& one = messages[messages.size() - 1];
    EXPECT_EQ(all, (Frames{"DSTINTF:", "DataPacket", packetBytes(std::string("hello\0world", 11))}));
    EXPECT_EQ(one, (Frames{"DSTINTF:42", "DataPacket", packetBytes("to one")}));
    EXPECT_EQ(received.front().linkID, 1001u);
}

TEST_F(ConnChannelTest, SourceAddressTable) {
    struct Row {
        std::string address;
        bool delivered;
        uint32_t linkID;
    } rows[] = {
        {"SRCINTF:17", true, 17},
        {"SRCINTF: 17", true, 17},
        {"SRCINTF:4294967295", true, 4294967295u},
        {"SRCINTF:", false, 0},
        {"SRCINTF:x", false, 0},
        {"SRCINTF:4294967296", false, 0},
        {"SRCINTF:-1", false, 0},
        {"", false, 0},
        {"DSTINTF:17", false, 0},
    };
    ASSERT_NO_FATAL_FAILURE(connect());
    hubtest::LogCapture log;
    int n = 0;
    for (const auto& row : rows) {
        received.clear();
        log.clear();
        const std::string data = "row" + std::to_string(n);
        const std::string sentinel = "sentinel" + std::to_string(n++);
        hub->sendOnChannel({row.address, "DataPacket", packetBytes(data)});
        hub->sendOnChannel({"SRCINTF:5", "DataPacket", packetBytes(sentinel)});
        ASSERT_TRUE(waitFor(sentinel)) << row.address;
        if (row.delivered) {
            ASSERT_EQ(received.size(), 2u) << row.address;
            EXPECT_EQ(received[0].data, data);
            EXPECT_EQ(received[0].linkID, row.linkID) << row.address;
        } else {
            EXPECT_EQ(received.size(), 1u) << row.address;
            EXPECT_TRUE(log.contains(QStringLiteral("ConnChannel messageReceived(): "))) << row.address;
        }
    }
}

TEST_F(ConnChannelTest, MalformedMessagesAreDroppedWithALogLine) {
    struct Row {
        Frames frames;
        const char* log;  // nullptr: ignored without a log line
    } rows[] = {
        {{"SRCINTF:5", "DataPacket"}, "ConnChannel messageReceived(): Malformed message"},
        {{"SRCINTF:5", "DataPacket", packetBytes("x"), "extra"}, "ConnChannel messageReceived(): Malformed message"},
        {{"SRCINTF:5", "DataPacket", std::string("\xff\xff\xff", 3)},
         "ConnChannel messageReceived(): Invalid DataPacket message received"},
        {{"SRCINTF:5", "Other", packetBytes("x")}, nullptr},
    };
    ASSERT_NO_FATAL_FAILURE(connect());
    // Answers to the checks that came too late for connect() are taken in
    // first: on a busy machine they arrive while the rows run.
    ASSERT_NO_FATAL_FAILURE(silence());
    hubtest::LogCapture log;
    int checks = 0;
    QObject::connect(channel, &ConnChannel::onConnCheck, [&] { ++checks; });
    int n = 0;
    for (const auto& row : rows) {
        received.clear();
        log.clear();
        const std::string sentinel = "sentinel" + std::to_string(n++);
        hub->sendOnChannel(row.frames);
        hub->sendOnChannel({"SRCINTF:5", "DataPacket", packetBytes(sentinel)});
        ASSERT_TRUE(waitFor(sentinel));
        EXPECT_EQ(received.size(), 1u);
        if (row.log) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(row.log))) << row.log << "\n"
                                                                    << log.lines().join('\n').toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        }
    }
    EXPECT_EQ(checks, 0);
}

TEST_F(ConnChannelTest, ConnectionCheckAttemptsFollowTheTimeout) {
    struct Row {
        int timeoutMs;
        size_t attempts;
    } rows[] = {
        {-1001, 0}, {-1000, 0}, {-999, 1}, {0, 1}, {999, 1}, {1000, 2}, {2500, 3}, {10000, 11},
    };
    ASSERT_NO_FATAL_FAILURE(connect());
    for (const auto& row : rows) {
        ASSERT_NO_FATAL_FAILURE(flush());
        const size_t before = hub->connChecksSeen();
        EXPECT_FALSE(channel->awaitConnection(row.timeoutMs)) << row.timeoutMs;
        // Connected again, counting the checks that took.
        hub->setAnswerConnCheck(true);
        size_t behind = 0;
        ASSERT_TRUE(hubtest::waitUntil([&] {
            ++behind;
            return channel->awaitConnection(-999);
        }));
        ASSERT_NO_FATAL_FAILURE(flush());
        EXPECT_EQ(hub->connChecksSeen() - before, row.attempts + behind) << row.timeoutMs;
    }
}

TEST_F(ConnChannelTest, ChecksSendAConnCheckToEveryInterfaceWithLoopbackOff) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto messages = hub->channelMessages();
    ASSERT_FALSE(messages.empty());
    protoHubd::intf::ConnCheck check;
    check.set_enable_loopback(true);
    ASSERT_EQ(messages.back().size(), 3u);
    EXPECT_EQ(messages.back()[0], "DSTINTF:");
    EXPECT_EQ(messages.back()[1], "ConnCheck");
    ASSERT_TRUE(check.ParseFromString(messages.back()[2]));
    EXPECT_FALSE(check.enable_loopback());
}

TEST_F(ConnChannelTest, OneSuccessfulCheckServesLaterWrites) {
    ASSERT_NO_FATAL_FAILURE(connect());
    channel->connectChannel();
    EXPECT_TRUE(channel->isConnected());
    // A check now would find no answer and make these calls throw.
    ASSERT_NO_FATAL_FAILURE(silence());
    channel->connectChannel();
    channel->write(std::string("later"), 0);
    EXPECT_TRUE(waitFor("later"));
}

// hubd slow to answer (a stopped daemon answers when it resumes): writes
// return at once, without turning the event loop. The channel is checked in
// the background; what is written meanwhile is held back and goes out in
// order once it answers, with no call of the writer; beyond the bound it is
// dropped, with one log line.
TEST_F(ConnChannelTest, WritesBeforeTheAnswerNeverWaitAndGoOutOnceItComes) {
    hub->holdConnChecks(true);
    hubtest::LogCapture log;
    int confirmed = 0;
    QObject::connect(channel, &ConnChannel::confirmed, [&] { ++confirmed; });
    const int written = ConnChannel::MAX_HELD_BACK + 2;
    for (int i = 0; i < written; ++i) {
        bool turned = false;
        QMetaObject::invokeMethod(channel, [&] { turned = true; }, Qt::QueuedConnection);
        channel->write("w" + std::to_string(i), static_cast<uint32_t>(i % 3));
        ASSERT_FALSE(turned) << "write " << i << " turned the event loop";
        hubtest::waitUntil([&] { return turned; });
    }
    EXPECT_FALSE(channel->isConnected());
    EXPECT_EQ(log.lines().filter(QStringLiteral("not confirmed yet")),
              QStringList{QStringLiteral("Channel 'SERVER_TCP' not confirmed yet: 256 writes held back, later ones "
                                         "dropped until it answers")});
    // Checked again and again meanwhile; nothing written went out.
    ASSERT_TRUE(hubtest::waitUntil([&] { return hub->connChecksHeld() >= 3; }));
    EXPECT_EQ(confirmed, 0);
    for (const auto& m : hub->channelMessages()) EXPECT_EQ(m[1], "ConnCheck");

    hub->holdConnChecks(false);
    ASSERT_TRUE(hubtest::waitUntil([&] { return confirmed == 1; }));
    EXPECT_TRUE(channel->isConnected());
    EXPECT_TRUE(log.contains(QStringLiteral("Channel 'SERVER_TCP' answers: 256 writes held back sent, 2 dropped")));
    channel->write(std::string("after"), 0);
    ASSERT_TRUE(waitFor("after"));
    std::vector<Frames> packets;
    for (const auto& m : hub->channelMessages()) {
        if (m[1] == "DataPacket") packets.push_back(m);
    }
    ASSERT_EQ(packets.size(), static_cast<size_t>(ConnChannel::MAX_HELD_BACK + 1));
    for (int i = 0; i < ConnChannel::MAX_HELD_BACK; ++i) {
        const std::string address = i % 3 == 0 ? "DSTINTF:" : "DSTINTF:" + std::to_string(i % 3);
        EXPECT_EQ(packets[static_cast<size_t>(i)],
                  (Frames{address, "DataPacket", packetBytes("w" + std::to_string(i))}));
    }
    EXPECT_EQ(packets.back(), (Frames{"DSTINTF:", "DataPacket", packetBytes("after")}));
    // Checked once: no check follows the answer. A timer of the check's
    // period started now fires after a check timer still running would
    // have; a packet written then comes to the double behind any such check.
    const size_t checks = hub->connChecksSeen();
    int periods = 0;
    QTimer period;
    QObject::connect(&period, &QTimer::timeout, [&] { ++periods; });
    period.start(kFastPeriodMs);
    ASSERT_TRUE(hubtest::waitUntil([&] { return periods >= 5; }, 30000));
    channel->write(std::string("marker"), 0);
    ASSERT_TRUE(waitFor("marker"));
    EXPECT_EQ(hub->connChecksSeen(), checks);
    EXPECT_EQ(confirmed, 1);
}

// A check of a tool that found no answer leaves the channel unconfirmed:
// writes are held back until the background check hears hubd again.
TEST_F(ConnChannelTest, FailedCheckIsFollowedInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(connect());
    channel->connectChannel();
    ASSERT_TRUE(channel->isConnected());
    ASSERT_NO_FATAL_FAILURE(silence());
    EXPECT_FALSE(channel->awaitConnection(0));
    EXPECT_FALSE(channel->isConnected());
    const size_t messages = hub->channelMessages().size();
    channel->write(std::string("after"), 0);
    EXPECT_TRUE(channel->isChecking());
    // Back again: confirmed by the background check alone.
    hub->setAnswerConnCheck(true);
    ASSERT_TRUE(hubtest::waitUntil([&] { return channel->isConnected(); }));
    EXPECT_FALSE(channel->isChecking());
    ASSERT_TRUE(waitFor("after"));
    channel->write(std::string("back"), 0);
    ASSERT_TRUE(waitFor("back"));
    std::vector<std::string> sent;
    const auto all = hub->channelMessages();
    for (size_t i = messages; i < all.size(); ++i) {
        if (all[i][1] == "DataPacket") sent.push_back(all[i][2]);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{packetBytes("after"), packetBytes("back")}));
}

// hubd's end of a confirmed channel goes away (hubd stopped) and comes back
// on the same endpoints. The channel sees it at once, before its event loop
// turns: what is written then is held instead of going to a publisher
// without a peer, lost() is told once, and the held writes go out in order
// when the channel answers again.
TEST_F(ConnChannelTest, WritesAfterHubdsEndWentAreHeldUntilItAnswersAgain) {
    ASSERT_NO_FATAL_FAILURE(connect());
    int lost = 0;
    QObject::connect(channel, &ConnChannel::lost, [&] { ++lost; });
    const protoHubd::router::Channel announced = hub->channel();
    hub.reset();
    // Without turning the event loop.
    QElapsedTimer clock;
    clock.start();
    while (channel->isWritable() && clock.elapsed() < 5000) QThread::msleep(1);
    EXPECT_FALSE(channel->isWritable()) << "hubd's end went unseen";
    for (int i = 0; i < 10; ++i) channel->write("held" + std::to_string(i), 0);
    ASSERT_TRUE(hubtest::waitUntil([&] { return lost == 1; }));
    EXPECT_FALSE(channel->isConnected());

    // hubd back on the same endpoints.
    ChannelEnd back(announced.endpointsub(), announced.endpointpub());
    ASSERT_TRUE(hubtest::waitUntil([&] {
        back.take();
        return back.packets.size() >= 10;
    }));
    EXPECT_TRUE(channel->isConnected());
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("held" + std::to_string(i));
    EXPECT_EQ(back.packets, expected);
    EXPECT_EQ(lost, 1);
}

// hubd's end goes away while an answer waits in the channel's subscriber
// (both a link and the null interface answer every check; answers to other
// channels' checks reach it too). Seen before the event loop turns: the
// writes meanwhile are held. The waiting answer, read as the end is seen
// going (what the end sent first is read first) or afterwards, confirms
// nothing: the held writes stay until hubd's end is back and answers a check
// sent since, and then all of them arrive, in order.
TEST(ConnChannelLost, AnAnswerWaitingWhenHubdsEndWentConfirmsNothing) {
    struct Row {
        const char* name;
        // The answer, given the ids of the checks hubd's end took.
        std::function<std::string(const std::vector<uint64_t>&)> waiting;
    };
    const Row rows[] = {
        {"a second answer to the check that confirmed it",
         [](const std::vector<uint64_t>& ids) { return answerTo(ids.back(), true); }},
        {"an answer to a check it never sent (another channel's)",
         [](const std::vector<uint64_t>& ids) { return answerTo(ids.back() + 1000000, true); }},
        {"an answer without a check id", [](const std::vector<uint64_t>&) { return std::string(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto end = std::make_unique<ChannelEnd>();
        const protoHubd::router::Channel record = end->record();
        ConnChannel channel(record, QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
        int answers = 0;
        QObject::connect(&channel, &ConnChannel::onConnCheck, [&] { ++answers; });
        channel.startCheck();
        ASSERT_TRUE(hubtest::waitUntil([&] {
            end->take();
            return channel.isConnected();
        }));
        // Every answer sent so far is in: the next one is the waiting one.
        ASSERT_TRUE(hubtest::waitUntil([&] { return answers == static_cast<int>(end->checks.size()); }));
        hubtest::LogCapture log;
        const int before = answers;
        end->answer(row.waiting(end->checks));
        end.reset();
        QElapsedTimer clock;
        clock.start();
        while (channel.isWritable() && clock.elapsed() < 10000) QThread::msleep(1);
        ASSERT_FALSE(channel.isWritable()) << "hubd's end went unseen";
        for (int i = 0; i < 10; ++i) channel.write("held" + std::to_string(i), 0);
        ASSERT_TRUE(hubtest::waitUntil([&] { return answers > before; })) << "the waiting answer never came";
        EXPECT_FALSE(channel.isConnected());
        EXPECT_TRUE(log.lines().filter(QStringLiteral("answers:")).isEmpty()) << log.lines().join('\n').toStdString();

        ChannelEnd back(record.endpointsub(), record.endpointpub());
        ASSERT_TRUE(hubtest::waitUntil([&] {
            back.take();
            return back.packets.size() >= 10;
        }));
        std::vector<std::string> expected;
        for (int i = 0; i < 10; ++i) expected.push_back("held" + std::to_string(i));
        EXPECT_EQ(back.packets, expected);
        EXPECT_TRUE(log.contains(QStringLiteral("Channel 'SERVER_TCP' answers: 10 writes held back sent, 0 dropped")));
    }
}

// Two channels of one hubd end: the answers to one channel's checks reach
// the other too (as the null interface's reach every channel's clients).
// They confirm only the channel whose checks they answer; the other holds
// its writes until its own check is answered.
TEST(ConnChannelLost, AnotherChannelsAnswerConfirmsNothing) {
    ChannelEnd end;
    ConnChannel waiting(end.record(), QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
    int heard = 0;
    QObject::connect(&waiting, &ConnChannel::onConnCheck, [&] { ++heard; });
    // Its checks are never answered; their ids are told apart by their range.
    end.answers = [](uint64_t) { return false; };
    waiting.write(std::string("held"), 0);
    ASSERT_TRUE(hubtest::waitUntil([&] {
        end.take();
        return !end.checks.empty();
    }));
    const uint64_t itsFirst = end.checks.front();
    end.answers = [itsFirst](uint64_t id) { return id < itsFirst || id > itsFirst + 100000; };

    ConnChannel other(end.record(), QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
    other.startCheck();
    ASSERT_TRUE(hubtest::waitUntil([&] {
        end.take();
        return other.isConnected() && heard >= 1;
    }));
    EXPECT_FALSE(waiting.isConnected());
    end.take();
    EXPECT_TRUE(end.packets.empty());

    end.answers = nullptr;
    ASSERT_TRUE(hubtest::waitUntil([&] {
        end.take();
        return waiting.isConnected() && !end.packets.empty();
    }));
    EXPECT_EQ(end.packets, std::vector<std::string>{"held"});
}

// hubd's null interface answers every check of every channel, routed or not;
// its answer says the channel stands, not that a link takes the writes (the
// modem's channel is open before its route is set). The channel stays
// unconfirmed and holds its writes, told once, until a link answers.
TEST_F(ConnChannelTest, AnswersFromNoLinkConfirmNothing) {
    hub->setAnswerFromLink(false);
    hubtest::LogCapture log;
    for (int i = 0; i < 3; ++i) channel->write("w" + std::to_string(i), 0);
    ASSERT_TRUE(hubtest::waitUntil([&] { return hub->connCheckAnswers() >= 3 && answers == hub->connCheckAnswers(); }));
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(channel->isChecking());
    EXPECT_FALSE(channel->awaitConnection(0));
    EXPECT_EQ(log.lines().filter(QStringLiteral("no link")),
              QStringList{QStringLiteral("Channel 'SERVER_TCP' answers, but no link is routed to it: writes are held")});
    for (const auto& m : hub->channelMessages()) EXPECT_EQ(m[1], "ConnCheck");

    hub->setAnswerFromLink(true);
    ASSERT_TRUE(waitFor("w2"));
    EXPECT_TRUE(channel->isConnected());
    std::vector<std::string> sent;
    for (const auto& m : hub->channelMessages()) {
        if (m[1] == "DataPacket") sent.push_back(m[2]);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{packetBytes("w0"), packetBytes("w1"), packetBytes("w2")}));
}

// A channel deleted while it still holds writes back (the links closed,
// the Bluetooth port or the modem gone, hubd's end gone between a writer's
// look and its write) drops them with one log line, which tells the drops
// not counted yet too. A channel that sent all it was given says nothing.
TEST(ConnChannelClosed, WritesStillHeldGoWithALogLine) {
    struct Row {
        const char* name;
        bool answered;  // hubd answered before the writes
        bool hubdGone;  // and went away then
        int writes;
        QStringList lines;
    };
    const int bound = ConnChannel::MAX_HELD_BACK;
    const Row rows[] = {
        {"never answered", false, false, 3,
         {QStringLiteral("Channel 'SERVER_TCP' closed: 3 writes held back dropped, 0 dropped before")}},
        {"never answered, more than are held", false, false, bound + 2,
         {QStringLiteral("Channel 'SERVER_TCP' closed: %1 writes held back dropped, 2 dropped before").arg(bound)}},
        {"hubd's end gone after it answered", true, true, 4,
         {QStringLiteral("Channel 'SERVER_TCP' closed: 4 writes held back dropped, 0 dropped before")}},
        {"all sent", true, false, 3, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hub = std::make_unique<HubdDouble>(channelOnly());
        hub->holdConnChecks(!row.answered);
        auto channel = std::make_unique<ConnChannel>(hub->channel(), QStringLiteral("127.0.0.1"), nullptr,
                                                     kFastPeriodMs);
        ASSERT_TRUE(hub->waitChannelSubscribers(1));
        if (row.answered) {
            ASSERT_TRUE(hubtest::waitUntil([&] { return channel->awaitConnection(0); }));
        }
        if (row.hubdGone) {
            hub.reset();
            ASSERT_TRUE(hubtest::waitUntil([&] { return !channel->isWritable(); }));
        }
        for (int i = 0; i < row.writes; ++i) channel->write("w" + std::to_string(i), 0);
        if (row.lines.isEmpty()) {
            ASSERT_TRUE(hubtest::waitUntil([&] {
                const auto messages = hub->channelMessages();
                return std::count_if(messages.begin(), messages.end(),
                                     [](const Frames& m) { return m[1] == "DataPacket"; }) == row.writes;
            }));
        }
        hubtest::LogCapture log;
        channel.reset();
        EXPECT_EQ(log.lines().filter(QStringLiteral("closed")), row.lines);
    }
}

// hubd says that it stops: the channel marks its last write, behind all it
// wrote, and holds what is written from then on for the next hubd. hubd
// answers the mark once it has taken all before it: its end going is then
// no loss. hubd that goes without answering: what it did not confirm is
// named in the log. The writes held meanwhile reach the next hubd.
TEST(ConnChannelLost, HubdThatStopsTakesAllUpToTheMarkOfTheLastWrite) {
    struct Row {
        const char* name;
        bool answered;
        const char* told;
    };
    const Row rows[] = {
        {"hubd answers the mark", true, "Channel 'SERVER_TCP': hubd's end went away, having taken every write"},
        {"hubd goes without answering", false,
         "Channel 'SERVER_TCP': hubd's end went away without confirming the last 20 writes sent to it: they may "
         "be lost"},
    };
    constexpr uint64_t kStop = 0x5eed;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto end = std::make_unique<ChannelEnd>();
        const protoHubd::router::Channel record = end->record();
        ConnChannel channel(record, QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
        int answers = 0;
        int lost = 0;
        QObject::connect(&channel, &ConnChannel::onConnCheck, [&] { ++answers; });
        QObject::connect(&channel, &ConnChannel::lost, [&] { ++lost; });
        channel.startCheck();
        ASSERT_TRUE(hubtest::waitUntil([&] {
            end->take();
            return channel.isConnected();
        }));
        for (int i = 0; i < 20; ++i) channel.write("w" + std::to_string(i), 0);
        if (!row.answered) end->answers = [](uint64_t) { return false; };
        hubtest::LogCapture log;
        end->farewell(kStop);
        ASSERT_TRUE(hubtest::waitUntil([&] {
            end->take();
            return !end->marks.empty();
        })) << "no mark of the last write";
        EXPECT_EQ(end->marks.front(), std::make_pair(kStop, size_t{20})) << "the mark is not behind the last write";
        ASSERT_TRUE(hubtest::waitUntil([&] { return lost == 1; }));
        EXPECT_FALSE(channel.isWritable());
        for (int i = 0; i < 5; ++i) channel.write("held" + std::to_string(i), 0);
        EXPECT_EQ(channel.writtenCount(), 20u) << "written to the hubd that goes";
        // Whatever hubd's end sent is in before it goes: an answer behind it.
        const int before = answers;
        end->answer(answerTo(1, true));
        ASSERT_TRUE(hubtest::waitUntil([&] { return answers > before; }));
        end.reset();
        ASSERT_TRUE(hubtest::waitUntil([&] {
            return !log.lines().filter(QStringLiteral("hubd's end went away")).isEmpty();
        })) << "hubd's end went unseen";
        EXPECT_EQ(log.lines().filter(QStringLiteral("hubd's end went away")), QStringList{QLatin1String(row.told)});
        EXPECT_EQ(lost, 1) << "told twice";

        ChannelEnd back(record.endpointsub(), record.endpointpub());
        ASSERT_TRUE(hubtest::waitUntil([&] {
            back.take();
            return back.packets.size() >= 5;
        }));
        EXPECT_EQ(back.packets, (std::vector<std::string>{"held0", "held1", "held2", "held3", "held4"}));
    }
}

// A channel closed right after its writes (the links opened anew, the
// program's stop) while hubd's end stands: what it wrote reaches hubd
// before it goes, and nothing of it is told as dropped. Asked to close, it
// returns at once and deletes itself once hubd answers the check behind its
// last write: a hubd that answers only after the close returned (a stopped
// daemon resumed) still gets it all. Deleted (the program's stop), it waits
// in place, at most CLOSE_WAIT_MS. hubd silent that long: what it did not
// confirm is dropped, counted in the close's log line. hubd's end gone: not
// waited for.
TEST(ConnChannelClosed, WhatWasWrittenReachesHubdBeforeTheChannelGoes) {
    enum class Hubd { Answers, AnswersAfterTheClose, Silent, Gone };
    struct Row {
        const char* name;
        bool deleted;  // else closeWhenSent
        Hubd hubd;
        const char* why;  // of the drops told; nullptr: all taken, nothing told
        const char* unheld;  // the link that answered before, silent now
    };
    static const char kUnheld[] = "; 1 links did not answer that they hold: what they read after it is lost";
    const Row rows[] = {
        {"closes itself", false, Hubd::Answers, nullptr, ""},
        {"closes itself, hubd answers after the close returned", false, Hubd::AnswersAfterTheClose, nullptr, ""},
        {"deleted", true, Hubd::Answers, nullptr, ""},
        {"closes itself, hubd silent", false, Hubd::Silent, "hubd did not answer within 2000 ms", kUnheld},
        {"deleted, hubd silent", true, Hubd::Silent, "hubd did not answer within 2000 ms", kUnheld},
        {"closes itself, hubd's end gone", false, Hubd::Gone, "hubd's end went", ""},
        {"deleted, hubd's end gone", true, Hubd::Gone, "hubd's end went", ""},
    };
    constexpr int kWrites = 300;
    // Large enough that the publisher still holds some of them as the
    // channel goes.
    const std::string payload(4096, 'w');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hub = std::make_unique<HubdDouble>(channelOnly());
        hub->setEcho(false);
        QPointer<ConnChannel> channel =
            new ConnChannel(hub->channel(), QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
        ASSERT_TRUE(hub->waitChannelSubscribers(1));
        ASSERT_TRUE(hubtest::waitUntil([&] { return channel->awaitConnection(0); }));
        if (row.hubd != Hubd::Answers) hub->holdConnChecks(true);
        for (int i = 0; i < kWrites; ++i) channel->write(std::to_string(i) + ":" + payload, 0);
        if (row.hubd == Hubd::Gone) hub.reset();
        hubtest::LogCapture log;
        if (row.deleted) {
            delete channel.data();
        } else {
            bool turned = false;
            QMetaObject::invokeMethod(qApp, [&] { turned = true; }, Qt::QueuedConnection);
            channel->closeWhenSent();
            EXPECT_FALSE(turned) << "the close turned the event loop";
            EXPECT_TRUE(channel->isClosing());
            if (row.hubd == Hubd::AnswersAfterTheClose) hub->holdConnChecks(false);
            ASSERT_TRUE(hubtest::waitUntil([&] { return channel.isNull(); }, 30000)) << "the channel stays";
        }
        const QStringList told = log.lines().filter(QStringLiteral("closed"));
        if (!row.why) {
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
            std::vector<std::string> got;
            for (const auto& m : hub->channelMessages()) {
                protoHubd::intf::DataPacket p;
                if (m[1] == "DataPacket" && p.ParseFromString(m[2])) got.push_back(p.data().substr(0, p.data().find(':')));
            }
            std::vector<std::string> expected;
            for (int i = 0; i < kWrites; ++i) expected.push_back(std::to_string(i));
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected) << "writes lost or out of order";
        } else {
            EXPECT_EQ(told, QStringList{QStringLiteral("Channel 'SERVER_TCP' closed: 0 writes held back dropped, 0 "
                                                       "dropped before, up to %1 sent ones dropped (%2)%3")
                                            .arg(kWrites)
                                            .arg(QLatin1String(row.why), QLatin1String(row.unheld))});
        }
        if (hub) hub->holdConnChecks(false);
    }
}

// A channel closed while hubd runs tells its links that it goes (a link
// holds from its answer on) and hands on what each link sent before its
// answer. It goes once every link it heard from has answered, or has gone.
TEST(ConnChannelClosed, WhatEachLinkSentBeforeItHeldIsHandedOn) {
    for (const bool goes : {false, true}) {
        SCOPED_TRACE(goes ? "the other link goes" : "the other link answers");
        HubdDouble hub(channelOnly());
        hub.setEcho(false);
        const std::string first = "SRCINTF:" + std::to_string(channelOnly().linkId);
        const std::string other = "SRCINTF:2002";
        QPointer<ConnChannel> channel =
            new ConnChannel(hub.channel(), QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
        std::vector<std::string> got;
        QObject::connect(channel, &ConnChannel::onDataRx, [&got](uint32_t link, const protoHubd::intf::DataPacket& p) {
            got.push_back(std::to_string(link) + ":" + p.data());
        });
        ASSERT_TRUE(hub.waitChannelSubscribers(1));
        ASSERT_TRUE(hubtest::waitUntil([&] { return channel->awaitConnection(0); }));
        hub.sendOnChannel({other, "DataPacket", packetBytes("m0")});
        ASSERT_TRUE(hubtest::waitUntil([&] { return got.size() == 1; }));
        hub.holdConnChecks(true);
        const size_t held = hub.connChecksHeld();
        hubtest::LogCapture log;
        channel->closeWhenSent();
        ASSERT_TRUE(hubtest::waitUntil([&] { return hub.connChecksHeld() > held; })) << "no check behind the close";
        uint64_t closeCheck = 0;
        bool leaving = false;
        for (const Frames& m : hub.channelMessages()) {
            protoHubd::intf::ConnCheck check;
            if (m.size() == 3 && m[1] == "ConnCheck" && check.ParseFromString(m[2])) {
                closeCheck = check.check_id();
                leaving = check.leaving();
            }
        }
        EXPECT_TRUE(leaving) << "the close's check does not say that the channel goes";
        hub.sendOnChannel({first, "DataPacket", packetBytes("l1")});
        hub.sendOnChannel({other, "DataPacket", packetBytes("m1")});
        // The double's own link answers; the other has not yet, and sends.
        hub.holdConnChecks(false);
        hub.sendOnChannel({other, "DataPacket", packetBytes("m2")});
        ASSERT_TRUE(hubtest::waitUntil([&] { return got.size() == 4 || channel.isNull(); }));
        ASSERT_FALSE(channel.isNull()) << "closed before every link had answered, " << got.size()
                                       << " packets handed on";
        if (goes)
            channel->forgetLink(2002);
        else
            hub.sendOnChannel({other, "ConnCheck", answerTo(closeCheck, true)});
        ASSERT_TRUE(hubtest::waitUntil([&] { return channel.isNull(); })) << "the channel stays";
        EXPECT_EQ(got, (std::vector<std::string>{"2002:m0", std::to_string(channelOnly().linkId) + ":l1", "2002:m1",
                                                 "2002:m2"}));
        EXPECT_TRUE(log.lines().filter(QStringLiteral("closed")).isEmpty())
            << log.lines().join('\n').toStdString();
    }
}

// hubd does not keep up with the writes (its end of the channel takes
// nothing for a while): a write beyond the queue is dropped, never waited
// for, and not unseen: one log line when the drops begin, one with their
// count when a write goes out again. Nothing else is lost.
TEST(ConnChannelFull, WritesHubdCannotTakeAreDroppedWithALogLine) {
    ChannelEnd hubd;
    ConnChannel channel(hubd.record(), QStringLiteral("127.0.0.1"), nullptr, kFastPeriodMs);
    channel.startCheck();
    ASSERT_TRUE(hubtest::waitUntil([&] {
        hubd.take();
        return channel.isConnected();
    }));

    hubtest::LogCapture log;
    constexpr int kWrites = 20000;
    const std::string payload(1024, 'x');
    // hubd reads nothing meanwhile: a write that waited would never return.
    for (int i = 0; i < kWrites; ++i) channel.write(payload, 0);
    const QStringList full = log.lines().filter(QStringLiteral("is full"));
    ASSERT_FALSE(full.isEmpty()) << "no drop told (or hubd took all of it)";
    EXPECT_EQ(full.first(), QStringLiteral("Channel 'SERVER_TCP' is full, hubd does not keep up: writes are "
                                           "dropped until it takes them again"));
    // hubd reads again; the next write that goes out tells how many went
    // since the last run of drops began.
    const auto lines = [&](const char* part) { return log.lines().filter(QLatin1String(part)); };
    int more = 0;
    ASSERT_TRUE(hubtest::waitUntil([&] {
        hubd.take();
        if (lines("takes writes again").size() >= lines("is full").size()) return true;
        channel.write(payload, 0);
        ++more;
        return false;
    }));
    int dropped = 0;
    for (const QString& line : lines("takes writes again")) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("Channel 'SERVER_TCP' takes writes again: "))) << line.toStdString();
        dropped += line.section(QLatin1Char(' '), 5, 5).toInt();
    }
    EXPECT_TRUE(hubtest::waitUntil([&] {
        hubd.take();
        return hubd.packets.size() + static_cast<size_t>(dropped) == static_cast<size_t>(kWrites + more);
    })) << hubd.packets.size() << " arrived, " << dropped << " dropped of " << kWrites + more;
}

TEST_F(ConnChannelTest, DeletingTheChannelDuringTheCheckEndsIt) {
    hub->setAnswerConnCheck(false);
    QTimer::singleShot(3 * kFastPeriodMs, [this] {
        delete channel;
        channel = nullptr;
    });
    EXPECT_FALSE(channel->awaitConnection(100000));
    EXPECT_EQ(channel, nullptr);
}

TEST_F(ConnChannelTest, CheckIsNotReenteredFromTheNestedLoop) {
    hub->setAnswerConnCheck(false);
    QString inner;
    bool wrote = false;
    QTimer::singleShot(kFastPeriodMs / 2, [&] {
        // A write needs no check: it goes on (held back) without one.
        channel->write(std::string("inner"), 0);
        wrote = true;
        try {
            channel->awaitConnection(0);
        } catch (const VtException& e) {
            inner = e.message();
        }
    });
    EXPECT_FALSE(channel->awaitConnection(1000));
    EXPECT_TRUE(wrote);
    EXPECT_EQ(inner, QStringLiteral("Connection check already running"));
}

TEST_F(ConnChannelTest, ReceiversCannotStartACheck) {
    ASSERT_NO_FATAL_FAILURE(connect());
    hub->setAnswerConnCheck(false);
    QString inner;
    QObject::connect(channel, &ConnChannel::onDataRx, [&](uint32_t, const protoHubd::intf::DataPacket& p) {
        if (p.data() != "poke") return;
        try {
            channel->awaitConnection(0);
        } catch (const VtException& e) {
            inner = e.message();
        }
        // Writing while connected needs no check and is fine from a receiver.
        channel->write(std::string("answer"), 0);
    });
    hub->sendOnChannel({"SRCINTF:5", "DataPacket", packetBytes("poke")});
    ASSERT_TRUE(waitFor("poke"));
    EXPECT_EQ(inner, QStringLiteral("Connection check refused inside a receiver of this channel"));
    EXPECT_TRUE(channel->isConnected());
    EXPECT_TRUE(waitFor("answer"));
}

TEST_F(ConnChannelTest, ReceiversInAnotherThreadGetThePackets) {
    ASSERT_NO_FATAL_FAILURE(connect());
    QThread worker;
    QObject receiver;
    receiver.moveToThread(&worker);
    worker.start();
    std::atomic<uint32_t> from{0};
    QObject::connect(channel, &ConnChannel::onDataRx, &receiver,
                     [&](uint32_t id, const protoHubd::intf::DataPacket&) { from = id; });
    hub->sendOnChannel({"SRCINTF:77", "DataPacket", packetBytes("queued")});
    EXPECT_TRUE(hubtest::waitUntil([&] { return from.load() == 77u; }));
    worker.quit();
    worker.wait();
}
