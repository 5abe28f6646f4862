// The publishing socket: two frames, topic and serialized message.
#include <gtest/gtest.h>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "event_fixtures.h"
#include "kv8log.h"
#include "protobuf_events.h"
#include "timing_unit.pb.h"
#include "tusim/timing_unit_sim.h"

#include <poll.h>

#include "signal_storm.h"

namespace {

struct Publisher : ::testing::Test {
  // The context is declared before the publisher because the publisher is built on it and has to
  // be gone before the context ends.
  zmq::context_t ctx;
  ProtobufEvents pub{ctx, "tcp://127.0.0.1:*"};

  // Publishes until a subscriber to `prefix` gets a message (subscriptions
  // reach a PUB socket some time after connecting); returns its two frames.
  std::vector<std::string> PublishUntilReceived(const ProtobufEventMsg& m, const std::string& prefix) {
    zmq::socket_t sub(ctx, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, prefix);
    // The short timeout ends each wait after 20 ms, so that the message is published again instead
    // of waiting for one that was sent before the subscription took effect.
    sub.set(zmq::sockopt::rcvtimeo, 20);
    sub.connect(pub.Endpoint());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pub.AddMessage(m);
      std::vector<zmq::message_t> frames;
      if (zmq::recv_multipart(sub, std::back_inserter(frames))) {
        std::vector<std::string> out;
        for (auto& f : frames) out.push_back(f.to_string());
        return out;
      }
    }
    // An empty result means that the deadline passed; callers catch it by asserting two frames.
    return {};
  }
};

TEST_F(Publisher, QueuedAndStatusEventsUnderTheirTopics) {
  TuMessages::EventInput in;
  in.set_eventid(7);
  in.set_ticks(80000000000000);
  in.set_type(TuMessages::EVTTYPE_START_LINE);
  auto got = PublishUntilReceived(ProtobufEventMsg(in, "default_handler.EventInput"), "default_handler");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "default_handler.EventInput");
  EXPECT_EQ(got[1], in.SerializeAsString());

  TuMessages::EventGPSSync sync;
  sync.set_new_status(TuMessages::GPS_SYNC_STATUS_SYNCED);
  // Without an explicit topic the message goes out under its type name, with no handler id before
  // it.
  got = PublishUntilReceived(ProtobufEventMsg(sync), "EventGPSSync");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "EventGPSSync");
  EXPECT_EQ(got[1], sync.SerializeAsString());
}

TEST_F(Publisher, NoSubscriberIsNoError) {
  kv8::LogCapture cap;
  // A PUB socket drops what nobody subscribes to, so a thousand messages neither block nor log.
  for (int i = 0; i < 1000; ++i) pub.AddMessage(ProtobufEventMsg("EventGPSSync", "x"));
  EXPECT_TRUE(cap.texts().empty());
}

TEST_F(Publisher, TakenPortFailsConstruction) {
  // Endpoint() gives the port really bound in place of the wildcard, which makes the second bind
  // collide.
  EXPECT_THROW(ProtobufEvents(ctx, pub.Endpoint()), zmq::error_t);
}

TEST_F(Publisher, FrameFromTheUnitReachesASubscriberThroughTheWakeUp) {
  tusim::TimingUnitSim sim;
  // The fixture owns the publisher, so the shared pointer gets a deleter that does nothing; the
  // default one would delete a member.
  auto shared = std::shared_ptr<ProtobufEvents>(&pub, [](ProtobufEvents*) {});
  TuEvents events(sim.SlavePath(), shared);
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::subscribe, "default_handler");
  sub.set(zmq::sockopt::rcvtimeo, 50);
  sub.connect(pub.Endpoint());
  EvtHandler& h = events.GetHandler("default_handler");
  auto signalled = [&](int ms) {
    // Polling only looks at the descriptor and leaves the count for ReadEventSignal().
    pollfd p{events.GetEventSignalFd(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  };
  EXPECT_FALSE(signalled(0));

  sim.InputAt(80000000000000, tusim::kFlagStart, false);
  ASSERT_TRUE(signalled(10000));
  // One flag makes one event, so the count is 1, and reading it also resets the signal.
  EXPECT_EQ(events.ReadEventSignal(), 1u);
  EXPECT_FALSE(signalled(0));  // the main loop sleeps again

  // The head is published now and on each due resend, until the subscription holds.
  std::vector<zmq::message_t> frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  events.SendEvent();
  // SendEvent() may be called this often because an unconfirmed head goes out again only when its
  // resend is due. The receive timeout of 50 ms paces the loop.
  while (!zmq::recv_multipart(sub, std::back_inserter(frames)) && std::chrono::steady_clock::now() < deadline)
    events.SendEvent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].to_string(), "default_handler.EventInput");
  TuMessages::EventInput e;
  ASSERT_TRUE(e.ParseFromString(frames[1].to_string()));
  EXPECT_EQ(e.eventid(), 0u);
  EXPECT_EQ(e.ticks(), 80000000000000);
  EXPECT_EQ(e.type(), TuMessages::EVTTYPE_START_LINE);
  EXPECT_EQ(e.edge(), TuMessages::EDGE_FALLING);
  // Confirms the only event, so that none is left in the queue to be reported as discarded at
  // destruction.
  h.clearEvent(0);
}

// A stop signal while the socket binds at start-up: chronod once ended with
// "Interrupted system call" instead of starting and then stopping.
TEST(PublisherStart, BindSurvivesSignals) {
  zmq::context_t ctx;
  // The publisher lives for one call of the lambda, so each call binds a fresh socket, on a port
  // the system picks.
  const auto storm = kv8test::UnderSignalStorm(300, [&] { ProtobufEvents pub(ctx, "tcp://127.0.0.1:*"); });
  EXPECT_EQ(storm.failures, 0) << storm.lastError;
}

}  // namespace
