// Lumora stopped (SIGTERM) while hubd answers its ping but holds the links'
// set-up request: the stop cuts the request short instead of waiting for
// its time-out. hubd holds the request until Lumora has gone and its
// time-out is set far beyond the test's wait, so no load can make a stop
// that waited for it look like one that did not.
#include "../lumora/lumora_env.h"
#include "ReturnsWhileHeld.h"
#include "hubd_double.h"
#include "hubd_router.pb.h"
#include "zmq/zmq_kv8.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace lumoratest;
namespace router = protoHubd::router;

namespace {

// hubd's supervision port: every ping is answered.
class PingAnswerer
{
public:
    PingAnswerer() : socket(context, zmq::socket_type::rep)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.bind(kv8zmq::localEndpoint(kv8zmq::HUBD_RPC));
        thread = std::thread([this] {
            while (!stop) {
                zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
                if (zmq::poll(&item, 1, 20ms) <= 0)
                    continue;
                zmq::message_t m;
                while (socket.recv(m) && m.more()) {
                }
                socket.send(zmq::str_buffer("Pong"), zmq::send_flags::sndmore);
                socket.send(zmq::str_buffer(""));
            }
        });
    }
    ~PingAnswerer()
    {
        stop = true;
        thread.join();
    }

private:
    zmq::context_t context;
    zmq::socket_t socket;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(LumoraLinksStop, StopCutsTheLinksRequestToAHubdThatHoldsItShort)
{
    ASSERT_TRUE(mountPrivateTree()) << "needs root in private mount namespace (nsrun)";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    unsetenv("QUILLO_MQ_ADDRESS");

    PingAnswerer ping;
    // Shared with the double's thread, which may still pass the gate after
    // the test body.
    auto gate = std::make_shared<rt::AnswerGate>();
    gate->close();
    auto channelsAsked = std::make_shared<std::atomic<int>>(0);
    kv8test::HubdDouble hubd;
    // Whatever the outcome, the gate opens before the double's thread is
    // joined.
    struct OpenAtEnd {
        std::shared_ptr<rt::AnswerGate> gate;
        ~OpenAtEnd() { gate->open(); }
    } openAtEnd{gate};
    const router::Channel channel = hubd.channel();
    hubd.setHandler(kv8test::HubdService::Router, [gate, channelsAsked, channel](const kv8test::Frames& req) {
        router::Request request;
        router::Reply reply;
        if (req.size() != 1 || !request.ParseFromString(req[0])) {
            reply.mutable_error()->set_name("InvalidRequest");
        } else if (request.msg_case() == router::Request::kGetChannels) {
            ++*channelsAsked;
            gate->pass();
            *reply.mutable_getchannels()->add_channels() = channel;
        } else if (request.msg_case() == router::Request::kGetInterfaces) {
            reply.mutable_getinterfaces();
        } else {
            reply.mutable_ok();
        }
        return kv8test::Frames{kv8test::HubdDouble::serialize(reply)};
    });

    // Far beyond every wait below.
    setenv("QUILLO_MQ_TIMEOUT", "400000", 1);
    struct Restore {
        ~Restore() { unsetenv("QUILLO_MQ_TIMEOUT"); }
    } restore;
    freshDevice(std::string("Version=") + kVersion + "\n");
    Lumora lumora;
    lumora.start("links-stop");
    const auto asked = std::chrono::steady_clock::now() + 120s;
    while (gate->holding() == 0 && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(gate->holding(), 0) << lumora.Out() << lumora.Err();
    EXPECT_EQ(channelsAsked->load(), 1);

    const auto term = std::chrono::steady_clock::now();
    lumora.Signal(SIGTERM);
    int status = 0;
    const bool ended = lumora.Wait(status, 120s);
    const auto toExit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - term);
    gate->open();
    ASSERT_TRUE(ended) << "the stop waited for the held request\n" << lumora.Out() << lumora.Err();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << lumora.Err().substr(0, 4000);
    std::printf("%lld ms from SIGTERM to the exit\n", static_cast<long long>(toExit.count()));
    const std::string all = lumora.Out() + lumora.Err();
    const std::string log = all.substr(std::min(all.find("Terminating Application"), all.size()));
    EXPECT_NE(log.find("Calls aborted"), std::string::npos) << "the held request was not cut short\n" << log;
}

}  // namespace
