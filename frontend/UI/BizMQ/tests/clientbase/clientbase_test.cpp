// The client base's remote call: every reply shape a daemon can send, time-
// outs, late replies, and the one log line per failing public call.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "bizpower.h"
#include "testsupport.h"

using namespace bizmqtest;
using Vt::Korvex::BizMQ::BizMQ;
using Vt::Korvex::BizMQ::BizPower;
using Vt::Korvex::Exceptions::VtException;

namespace {

std::string batteryValue(const char* name, int v) {
    PowerMessages::RespBatteryValue r;
    r.set_name(name);
    r.set_value_int(v);
    return r.SerializeAsString();
}

std::string rpcError(const char* message) {
    PowerMessages::RPCError e;
    e.set_reqtype(PowerMessages::GETBATTERYVALUE);
    e.set_message(message);
    return e.SerializeAsString();
}

// Only the request endpoint leads to the fake daemon. The event address is a mere filler for
// clients that subscribe to nothing.
kv8zmq::Address at(const FakeDaemon& d) { return {d.endpoint(), "tcp://127.0.0.1:1"}; }

// One reply and the exact exception text it must lead to; the same text is expected in the log.
struct ReplyCase {
    const char* what;
    Frames reply;
    const char* error;  // nullptr: the call succeeds
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

// The daemon gives the row's reply whatever it is asked, so the outcome depends on the reply
// alone. The log capture is made after the client, which leaves the call's own lines to compare.
TEST_P(ReplyTable, GivesValueOrOneLoggedVtException) {
    const ReplyCase& c = GetParam();
    FakeDaemon daemon([&](FakeDaemon&, const Request&) { return std::optional<Frames>(c.reply); });
    BizPower client(at(daemon), {});
    LogCapture log;
    if (!c.error) {
        const auto v = client.getBatteryValue(QStringLiteral("battPerc"));
        EXPECT_EQ(v.name(), "battPerc");
        EXPECT_EQ(v.value_int(), 42);
        EXPECT_TRUE(log.critical().isEmpty());
        return;
    }
    try {
        client.getBatteryValue(QStringLiteral("battPerc"));
        FAIL() << "no exception";
    } catch (const VtException& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
    // Comparing the whole list also fails on a second line: the error must be logged once, with
    // the method's name in front.
    EXPECT_EQ(log.critical(), QStringList{QStringLiteral("getBatteryValue(): ") + QString::fromUtf8(c.error)});
}

// The rows go from the frame count through error replies to the reply type and its payload. Bytes
// that cannot be printed must not reach the message raw: the newline in "bad\nline" becomes "?",
// the type name of bytes 01 and 0a is given as hex, and a payload of 20 bytes is cut off with
// dots.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTable,
    ::testing::Values(
        ReplyCase{"ok", {"RespBatteryValue", batteryValue("battPerc", 42)}, nullptr},
        ReplyCase{"one frame", {"RespBatteryValue"}, "Malformed message, invalid length (1)"},
        ReplyCase{"three frames", {"RespBatteryValue", "", ""}, "Malformed message, invalid length (3)"},
        ReplyCase{"refused", {"RPCError", rpcError("busy")}, "busy, request type: GetBatteryValue"},
        ReplyCase{"refused, control characters", {"RPCError", rpcError("bad\nline")},
                  "bad?line, request type: GetBatteryValue"},
        ReplyCase{"unparsable error", {"RPCError", "\xff\xff\xff"},
                  "Malformed message, parse error: RPCERROR, msg 3 bytes: ffffff"},
        // A reply of another type is no answer to this call, even when it parses.
        ReplyCase{"other type", {"RespPwrStatus", ""},
                  "Malformed message, unexpected reply type: RespPwrStatus, expected RespBatteryValue"},
        ReplyCase{"binary type name", {std::string("\x01\n", 2), ""},
                  "Malformed message, unexpected reply type: <2 bytes: 010a>, expected RespBatteryValue"},
        ReplyCase{"unparsable", {"RespBatteryValue", std::string(20, '\xff')},
                  "Malformed message, parse error: RespBatteryValue, msg: 20 bytes: ffffffffffffffffffffffffffffffff..."}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique: "one frame" becomes "one_frame". The cast is needed because isalnum() is
        // undefined for negative char values.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ClientBase, NoReplyTimesOutAndTheNextCallGetsItsOwnReplyNotTheLateOne) {
    // The clients' own time-out: the second call's answer is not taken for
    // none on a busy machine. The first request is held and answered only
    // after the second arrived: the late reply lands in the socket while the
    // second call waits.
    std::optional<Request> held;
    // An empty optional leaves the first request unanswered. On the second, the held one is
    // answered first, so "late" is sent ahead of "second" and a client that took whatever came
    // first would return the wrong value.
    FakeDaemon daemon([&](FakeDaemon& d, const Request& r) -> std::optional<Frames> {
        if (!held) {
            held = r;
            return std::nullopt;
        }
        d.reply(*held, {"RespBatteryValue", batteryValue("late", 1)});
        return Frames{"RespBatteryValue", batteryValue("second", 2)};
    });
    BizPower client(at(daemon), {});
    LogCapture log;
    try {
        client.getBatteryValue(QStringLiteral("first"));
        FAIL() << "no time-out";
    } catch (const VtException& e) {
        EXPECT_STREQ(e.what(), "Timeout waiting for response, reqType GetBatteryValue");
    }
    EXPECT_EQ(client.getBatteryValue(QStringLiteral("second")).name(), "second");
    // The single line is the first call's time-out; dropping the late reply adds no critical line.
    EXPECT_EQ(log.critical().size(), 1);
    ASSERT_EQ(daemon.requests().size(), 2u);
}

TEST(ClientBase, EveryReplyTypeOfASimpleRequestIsChecked) {
    // This type would be right for getBatteryValue(), but a call without a result must refuse it
    // as well.
    FakeDaemon daemon([](FakeDaemon&, const Request&) { return std::optional<Frames>({"RespBatteryValue", ""}); });
    BizPower client(at(daemon), {});
    LogCapture log;
    EXPECT_THROW(client.setBattCalibration(), VtException);
    ASSERT_EQ(log.critical().size(), 1);
    EXPECT_TRUE(log.critical().front().startsWith("setBattCalibration(): Malformed message, unexpected reply type"));
}

// Inherits the constructors and reads members of the base that its public interface does not
// offer, so the tests can check the options really set on the socket.
struct Probe : BizMQ {
    using BizMQ::BizMQ;
    int option(nzmqt::ZMQSocket::Option o) const { return socketRPC->intOption(o); }
    bool hasEvents() const { return socketEvents != nullptr; }
    bool eventsStopped() const { return contextEvents->isStopped(); }
};

TEST(ClientBase, RequestSocketOptionsWithAndWithoutMQTimeout) {
    // Nobody has to listen here: a ZeroMQ connect completes in the background, so the client can
    // be built without a daemon.
    const kv8zmq::Address nowhere{"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"};
    {
        Probe p(nowhere, {});
        // Without the property a silent daemon must not block a thread for ever.
        EXPECT_EQ(p.option(nzmqt::ZMQSocket::OPT_RCVTIMEO), BizMQ::DEFAULT_TIMEOUT_MS);
        EXPECT_EQ(p.option(nzmqt::ZMQSocket::OPT_SNDTIMEO), BizMQ::DEFAULT_TIMEOUT_MS);
        EXPECT_EQ(p.option(nzmqt::ZMQSocket::OPT_LINGER), 0);
        EXPECT_FALSE(p.hasEvents());
    }
    // Set before the client is built, since the options are compared right after construction with
    // no call in between.
    AppProperty timeout("MQ_TIMEOUT", 1234);
    // One topic is enough to get an event socket; the empty list above gave none.
    Probe p(nowhere, {QStringLiteral("t")});
    EXPECT_EQ(p.option(nzmqt::ZMQSocket::OPT_RCVTIMEO), 1234);
    EXPECT_EQ(p.option(nzmqt::ZMQSocket::OPT_SNDTIMEO), 1234);
    EXPECT_TRUE(p.hasEvents());
    EXPECT_FALSE(p.eventsStopped());
}

TEST(ClientBase, HostRuleAndDaemonEndpoints) {
    EXPECT_EQ(BizMQ::getMQAddress(), "127.0.0.1");
    EXPECT_EQ(BizPower({}).requestEndpoint(), "tcp://127.0.0.1:5000");
    // Replaces the default host for clients built from now on, while the port stays 5000.
    AppProperty host("MQ_ADDRESS", QStringLiteral("127.0.0.2"));
    EXPECT_EQ(BizMQ::getMQAddress(), "127.0.0.2");
    EXPECT_EQ(BizPower({}).requestEndpoint(), "tcp://127.0.0.2:5000");
}

TEST(ClientBase, ClientWithUnansweredRequestToADeadPortIsDestroyed) {
    // Shortens the wait for a reply that cannot come. The request stays unsent in the socket, and
    // with a linger time it could hold up the destruction below.
    AppProperty timeout("MQ_TIMEOUT", 200);
    auto client = std::make_unique<BizPower>(kv8zmq::Address{"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"},
                                             QVector<QString>{QStringLiteral("RespBatteryValue.battPerc")});
    LogCapture log;
    EXPECT_THROW(client->pwrOnOff(true, 1), VtException);
    waitFor([] { return false; }, 50);  // let the event context run
    client.reset();                      // returns: nothing lingers
    EXPECT_EQ(log.critical(), QStringList{"pwrOnOff(): Timeout waiting for response, reqType PwrOnOff"});
}

// A waiting call is cut short from another thread, and later calls fail at
// once without reaching the daemon.
TEST(ClientBase, AbortEndsTheWaitingCallAndRefusesLaterOnes) {
    // Far longer than the bound below: only the abort can end the call in time.
    AppProperty timeout("MQ_TIMEOUT", 60000);
    // It takes requests without answering them, which lets the test see that the call has reached
    // the daemon and is waiting.
    FakeDaemon silent([](FakeDaemon&, const Request&) { return std::optional<Frames>(); });
    LogCapture log;
    auto client = std::make_unique<BizPower>(kv8zmq::Address{silent.endpoint(), "tcp://127.0.0.1:1"},
                                             QVector<QString>());
    std::atomic<bool> done{false};
    // A plain string will do, as it is read only after the join; the flag is polled while the
    // thread runs and so has to be atomic.
    std::string error;
    std::thread caller([&] {
        try {
            client->pwrOnOff(true, 1);
        } catch (const VtException& e) {
            error = e.what();
        }
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return silent.requests().size() == 1; }, 10000));
    EXPECT_FALSE(done);
    client->abortCalls();
    // 20 s is far below the 60 s time-out, so an end within it comes from the abort. The result is
    // kept and checked after the join.
    const bool ended = waitFor([&] { return done.load(); }, 20000);
    caller.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(error, BizMQ::CALLS_ABORTED.toStdString());
    EXPECT_THROW(client->setBattCalibration(), VtException);
    // Still one request: the refused call sent nothing.
    EXPECT_EQ(silent.requests().size(), 1u);
    client.reset();  // returns: nothing lingers
    EXPECT_EQ(log.critical(), (QStringList{"pwrOnOff(): Calls aborted", "setBattCalibration(): Calls aborted"}));
}

TEST(ClientBase, ConstructionFailureIsOneLoggedVtException) {
    LogCapture log;
    EXPECT_THROW(BizPower(kv8zmq::Address{"nonsense", "tcp://127.0.0.1:1"}, {}), VtException);
    ASSERT_EQ(log.critical().size(), 1);
    EXPECT_TRUE(log.critical().front().startsWith("exceptionLogger(): "));
}

}  // namespace
