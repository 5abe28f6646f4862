// The updater client: events taken whole or dropped with a log line; the two
// requests sent without reply leave the next call its own reply.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "bizupdater.h"
#include "fake_updater.h"

namespace {

using Vt::Korvex::BizMQ::BizUpdater;
using namespace bizmqtest;

Updater::EvtStatusChanged statusEvent(bool ready) {
    Updater::EvtStatusChanged e;
    e.mutable_status()->set_update_ready(ready);
    return e;
}

// Three bad messages are followed by a good one. The publisher's order is kept, so once the good
// one has arrived the bad ones have been handled too, and the zero counts and the log can be
// checked without a further wait.
TEST(BizUpdater, BadEventsAreLoggedAndTheNextOneIsHandled) {
    safepaneltest::FakeUpdater fake;
    BizUpdater client(fake.address());
    QSignalSpy status(&client, &BizUpdater::eventStatusChanged);
    QSignalSpy progress(&client, &BizUpdater::eventUpdateInProgress);
    QSignalSpy result(&client, &BizUpdater::eventUpdateResult);
    // Waiting for a first event proves that the subscription has joined; from then on a message
    // published once is not lost. The spy is cleared so that this event does not count below.
    ASSERT_TRUE(fake.publish("EvtStatusChanged", statusEvent(false), [&] { return status.count() > 0; }));
    status.clear();

    LogCapture log;
    const std::string body = statusEvent(true).SerializeAsString();
    // The body is valid, but a third frame spoils the message as a whole.
    fake.publishFrames({"EvtStatusChanged", body, "third"});
    // Passes the subscription, which matches "EvtStatusChanged" as a prefix, and is then turned
    // away by the full comparison.
    fake.publishFrames({"EvtStatusChangedX", body});
    // In each of these bytes the top bit announces another one, so the field tag never ends and
    // parsing fails.
    fake.publishFrames({"EvtUpdateResult", std::string("\xff\xff\xff", 3)});
    Updater::EvtUpdateInProgress p;
    p.set_progress(40);
    p.set_type("boot");
    fake.publishOnce("EvtUpdateInProgress", p);
    ASSERT_TRUE(waitFor([&] { return progress.count() == 1; }));
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(result.count(), 0);
    EXPECT_EQ(progress.at(0).at(0).value<Updater::EvtUpdateInProgress>().type(), "boot");
    // The wrong frame count is found before the topic is looked at, so just the second line names
    // one.
    EXPECT_EQ(log.critical(), (QStringList{"BizUpdater Events messageReceived(): Malformed message",
                                           "BizUpdater Events messageReceived(): Malformed message, topic EvtUpdateResult"}));
    EXPECT_EQ(log.warnings(), (QStringList{"Unhandled BizUpdater event: EvtStatusChangedX"}));
}

// Messages go straight into the handler, so no daemon is needed. Reading them back from the spies
// also shows that the event types travel as metatypes.
TEST(BizUpdater, EachEventReachesItsSignal) {
    BizUpdater client(kv8zmq::Address{"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"});
    QSignalSpy status(&client, &BizUpdater::eventStatusChanged);
    QSignalSpy result(&client, &BizUpdater::eventUpdateResult);
    Updater::EvtUpdateResult r;
    r.set_result(Updater::UPDRES_CHKSUM);
    r.set_errmsg("bad");
    r.set_reboot(true);
    client.messageReceived({"EvtUpdateResult", QByteArray::fromStdString(r.SerializeAsString())});
    client.messageReceived({"EvtStatusChanged", QByteArray::fromStdString(statusEvent(true).SerializeAsString())});
    ASSERT_EQ(result.count(), 1);
    const auto got = result.at(0).at(0).value<Updater::EvtUpdateResult>();
    EXPECT_EQ(got.result(), Updater::UPDRES_CHKSUM);
    EXPECT_EQ(got.errmsg(), "bad");
    EXPECT_TRUE(got.reboot());
    ASSERT_EQ(status.count(), 1);
    EXPECT_TRUE(status.at(0).at(0).value<Updater::EvtStatusChanged>().status().update_ready());
}

// The daemon answers the two sends late, or never: the calls return at once
// and each call with reply gets its own reply.
TEST(BizUpdater, SendsWithoutReplyDoNotWait) {
    // Declared before the daemon, whose handler uses both, so they are destroyed after it.
    std::vector<Request> held;
    std::mutex heldMutex;
    FakeDaemon daemon([&](FakeDaemon& self, const Request& req) -> std::optional<Frames> {
        const std::string name = req.frames.empty() ? std::string() : req.frames.front();
        if (name == "StartUpdate") {
            std::lock_guard<std::mutex> lock(heldMutex);
            held.push_back(req);
            // An empty optional means no answer for now; the request is kept and answered later,
            // out of turn.
            return std::nullopt;
        }
        if (name == "ShutdownReq") {
            // Answered at once, but the client does not read this reply, so it too is outdated
            // when getStatus() waits for its own.
            Updater::RPCSuccess ok;
            ok.set_reqtype(name);
            return Frames{"RPCSuccess", ok.SerializeAsString()};
        }
        if (name == "GetStatus") {
            // The held reply goes out first, then this one.
            std::lock_guard<std::mutex> lock(heldMutex);
            // Worst order for the client: the outdated StartUpdate reply arrives ahead of the one
            // it waits for and must be skipped.
            for (const auto& h : held) self.reply(h, {"RPCSuccess", ""});
            held.clear();
            Updater::RespStatus s;
            s.set_msc_connected(true);
            return Frames{"RespStatus", s.SerializeAsString()};
        }
        return Frames{"RPCError", ""};
    });
    // Long enough that a call which did wait for the held reply would clearly exceed the 10 s
    // checked below.
    AppProperty timeout("MQ_TIMEOUT", 20000);
    BizUpdater client(kv8zmq::Address{daemon.endpoint(), "tcp://127.0.0.1:1"});
    QElapsedTimer clock;
    clock.start();
    client.startUpdate();
    client.requestShutdown();
    // Far below the socket's 20 s: neither waited for its reply.
    EXPECT_LT(clock.elapsed(), 10000);
    Updater::RespStatus status;
    // Taking an outdated RPCSuccess for the answer would make this call fail. The second call
    // shows that requests and replies are still paired afterwards.
    ASSERT_NO_THROW(status = client.getStatus());
    EXPECT_TRUE(status.msc_connected());
    ASSERT_NO_THROW(status = client.getStatus());
    EXPECT_TRUE(status.msc_connected());
    std::vector<std::string> names;
    for (const auto& r : daemon.requests()) {
        names.push_back(r.frames.at(0));
        EXPECT_EQ(r.frames.size(), 2u);
        if (r.frames.at(0) != "GetStatus") {
            // Both requests have no fields set, so their body frame is empty but still present.
            EXPECT_EQ(r.frames.at(1), "");
        }
    }
    // All four arrived in the order of the calls: sending the next request did not discard an
    // earlier one.
    EXPECT_EQ(names, (std::vector<std::string>{"StartUpdate", "ShutdownReq", "GetStatus", "GetStatus"}));
}

// An error reply and a missing reply end alike for the caller: a VtException, plus one log line
// that begins with the method's name.
TEST(BizUpdater, CallsWithReplyReportFailures) {
    FakeDaemon daemon([](FakeDaemon&, const Request& req) -> std::optional<Frames> {
        if (req.frames.at(0) == "GetInfoHwSw") {
            Updater::RPCError e;
            e.set_reqtype("GetInfoHwSw");
            e.set_message("not installed");
            return Frames{"RPCError", e.SerializeAsString()};
        }
        // getStatus() gets no answer and gives up after the 300 ms set below.
        return std::nullopt;
    });
    AppProperty timeout("MQ_TIMEOUT", 300);
    BizUpdater client(kv8zmq::Address{daemon.endpoint(), "tcp://127.0.0.1:1"});
    LogCapture log;
    EXPECT_THROW(client.getInfoHwSw(), Vt::Korvex::Exceptions::VtException);
    EXPECT_THROW(client.getStatus(), Vt::Korvex::Exceptions::VtException);
    EXPECT_EQ(log.critical(), (QStringList{"getInfoHwSw(): not installed, request type: GetInfoHwSw",
                                           "getStatus(): Timeout waiting for response, reqType GetStatus"}));
}

}  // namespace
