// The ping responder: answers every request exactly once, so one bad
// message cannot silence it; refuses a taken port.
#include <gtest/gtest.h>

#include <memory>

#include "VtException.h"
#include "testsupport.h"
#include "watchdogsrv.h"
#include "zmq/zmq_kv8.h"

using namespace bizmqtest;
using Vt::Korvex::BizMQ::WatchdogSrv;
using Vt::Korvex::Exceptions::VtException;

namespace {

// The launcher's side: a REQ socket; the event loop runs while it waits.
class Launcher {
public:
    explicit Launcher(const QString& endpoint) {
        req_.set(zmq::sockopt::linger, 0);
        req_.connect(endpoint.toStdString());
    }

    std::optional<Frames> call(const Frames& request) {
        for (size_t i = 0; i < request.size(); ++i)
            req_.send(zmq::buffer(request[i]), i + 1 < request.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        Frames reply;
        const bool got = waitFor([&] {
            zmq::message_t m;
            while (req_.recv(m, zmq::recv_flags::dontwait)) {
                reply.push_back(m.to_string());
                if (!m.more()) return true;
            }
            return false;
        });
        if (!got) return std::nullopt;
        return reply;
    }

private:
    zmq::context_t ctx_{1};
    zmq::socket_t req_{ctx_, zmq::socket_type::req};
};

struct PingCase {
    Frames request;
    Frames reply;
    const char* logged;  // nullptr: nothing logged
};

TEST(WatchdogSrv, AnswersEveryRequestOnceAndGoesOnAnsweringPings) {
    WatchdogSrv srv(nullptr, QStringLiteral("tcp://127.0.0.1:*"));
    Launcher launcher(srv.endpoint());
    const PingCase cases[] = {
        {{"Ping", ""}, {"Pong", ""}, nullptr},
        {{"Ping", "anything"}, {"Pong", ""}, nullptr},
        {{"Ping", "", "extra"}, {"UnsupportedRequest", ""}, "WatchdogSrv messageReceived(): Malformed message"},
        {{"Ping"}, {"UnsupportedRequest", ""}, "WatchdogSrv messageReceived(): Malformed message"},
        {{"Pong", ""}, {"UnsupportedRequest", ""}, "WatchdogSrv messageReceived(): No Ping request"},
        {{std::string("\0\xff", 2), ""}, {"UnsupportedRequest", ""}, "WatchdogSrv messageReceived(): No Ping request"},
        {{"Ping", ""}, {"Pong", ""}, nullptr},
    };
    for (const PingCase& c : cases) {
        SCOPED_TRACE(c.request.front());
        LogCapture log;
        const auto reply = launcher.call(c.request);
        ASSERT_TRUE(reply.has_value()) << "no answer";
        EXPECT_EQ(*reply, c.reply);
        EXPECT_EQ(log.critical(), c.logged ? QStringList{c.logged} : QStringList{});
    }
}

TEST(WatchdogSrv, TakenPortIsOneLoggedVtException) {
    zmq::context_t ctx(1);
    zmq::socket_t taken(ctx, zmq::socket_type::rep);
    taken.set(zmq::sockopt::linger, 0);
    taken.bind("tcp://127.0.0.1:*");
    LogCapture log;
    EXPECT_THROW(WatchdogSrv(nullptr, QString::fromStdString(kv8zmq::getEndpointFromSocket(taken))), VtException);
    ASSERT_EQ(log.critical().size(), 1);
    EXPECT_TRUE(log.critical().front().startsWith("exceptionLogger(): "));
}

// Start-up deletes its responder and the application object builds the
// lasting one on the same port at once: pings go on being answered.
TEST(WatchdogSrv, PortIsFreeAgainAsSoonAsTheResponderIsDeleted) {
    auto first = std::make_unique<WatchdogSrv>(nullptr, QStringLiteral("tcp://127.0.0.1:*"));
    const QString endpoint = first->endpoint();
    Launcher launcher(endpoint);
    ASSERT_EQ(launcher.call({"Ping", ""}), std::optional<Frames>(Frames{"Pong", ""}));
    first.reset();
    WatchdogSrv second(nullptr, endpoint);
    // A fresh connection, as the launcher's next ping after a time-out: a ping
    // queued on the old connection before ZeroMQ saw it close is lost.
    Launcher next(endpoint);
    EXPECT_EQ(next.call({"Ping", ""}), std::optional<Frames>(Frames{"Pong", ""}));
}

TEST(WatchdogSrv, BindsLoopbackByDefault) {
    EXPECT_EQ(WatchdogSrv::defaultEndpoint(), "tcp://127.0.0.1:4000");
}

}  // namespace
