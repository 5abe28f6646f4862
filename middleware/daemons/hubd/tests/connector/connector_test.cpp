// Interface connectors over socketpair links, with the test's own PUB/SUB
// pair standing in for a channel's backend.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "channel.h"
#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "interface_connector.h"
#include "kv8log.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;
using hubdtest::SocketPairInterface;

namespace {

std::string Packet(const std::string& data) {
  protoHubd::intf::DataPacket p;
  p.set_data(data);
  return p.SerializeAsString();
}
std::string Check(bool loopback, uint64_t id = 0) {
  protoHubd::intf::ConnCheck c;
  c.set_enable_loopback(loopback);
  c.set_check_id(id);
  return c.SerializeAsString();
}
// Whether a client's `topic` has reached the channel: a stand-in backend
// is told it, then goes again (the channel keeps the topic for the next).
bool TopicReached(zmq::context_t& ctx, hubd::DataChannel& channel, const std::string& topic) {
  static int probes = 0;
  const std::string ep = "inproc://connector-test-topic-" + std::to_string(probes++);
  zmq::socket_t pub(ctx, zmq::socket_type::xpub), sub(ctx, zmq::socket_type::sub);
  pub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::linger, 0);
  pub.bind(ep + "-pub");
  sub.bind(ep + "-sub");
  channel.ConnectBackend(ep + "-pub", ep + "-sub");
  const std::string want = std::string(1, '\x01') + topic;
  bool seen = false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!seen && std::chrono::steady_clock::now() < end) {
    zmq::pollitem_t item{pub.handle(), 0, ZMQ_POLLIN, 0};
    zmq::message_t m;
    if (zmq::poll(&item, 1, 100ms) == 1 && pub.recv(m)) seen = m.to_string() == want;
  }
  channel.DisconnectBackend(ep + "-pub", ep + "-sub");
  return seen;
}
// Bytes written to `fd` that its peer has not read yet.
int Unread(int fd) {
  int n = -1;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}
std::string DataOf(const std::vector<std::string>& frames) {
  protoHubd::intf::DataPacket p;
  if (frames.size() != 3 || !p.ParseFromString(frames[2])) return "<bad>";
  return p.data();
}

// One link behind a connector, and a "channel": `tx` publishes to the
// connector, `rx` receives what it publishes.
struct Link {
  Link(zmq::context_t& ctx, const std::string& name, hubd::LinkID forcedId = 0, int sndbuf = 0)
      : factory(ctx), tx(ctx, zmq::socket_type::xpub), rx(ctx, zmq::socket_type::sub) {
    auto intf = std::make_unique<SocketPairInterface>(name, &far, sndbuf);
    if (forcedId) {
      hubd::InterfaceDescriptor d = intf->Descriptor();
      d.id = forcedId;
      intf->SetDescriptor(d);
    }
    Attach(std::move(intf));
  }
  // Any other interface behind the connector (no far end).
  Link(zmq::context_t& ctx, std::unique_ptr<hubd::Interface> intf)
      : factory(ctx), tx(ctx, zmq::socket_type::xpub), rx(ctx, zmq::socket_type::sub) {
    Attach(std::move(intf));
  }
  ~Link() {
    conn.reset();
    if (far >= 0) close(far);
  }
  void Attach(std::unique_ptr<hubd::Interface> intf) {
    id = intf->ID();
    conn = factory.Create(std::move(intf));
    tx.set(zmq::sockopt::linger, 0);
    rx.set(zmq::sockopt::linger, 0);
    // A channel's mark, and a client of it that takes every link's messages.
    rx.set(zmq::sockopt::subscribe, hubd::kChannelTopic);
    rx.set(zmq::sockopt::subscribe, hubd::kSrcTopic);
  }
  // Connects both sides and starts the connector once both subscriptions arrived.
  void ConnectAndStart() {
    tx.connect(conn->EndpointSub());
    rx.connect(conn->EndpointPub());
    ASSERT_TRUE(conn->WaitSubscribed(5s));
    conn->Start();
    // The connector's subscriber attaches the pipe on its own thread.
    zmq::message_t sub;
    zmq::pollitem_t item{tx.handle(), 0, ZMQ_POLLIN, 0};
    ASSERT_EQ(zmq::poll(&item, 1, 5s), 1);
    ASSERT_TRUE(tx.recv(sub));
  }
  // Its Stop() is hubd's orderly stop, as the connector sees it.
  hubd::InterfaceConnectorFactory factory;
  std::unique_ptr<hubd::InterfaceConnector> conn;
  zmq::socket_t tx;
  zmq::socket_t rx;
  int far = -1;
  hubd::LinkID id = 0;
};

TEST(Connector, BytesFromTheLinkLeaveInMessagesOfAtMost4096) {
  zmq::context_t ctx;
  Link l(ctx, "serialUSB1");
  l.ConnectAndStart();
  std::string sent(10000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  ASSERT_EQ(write(l.far, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string got;
  while (got.size() < sent.size()) {
    auto f = RecvFrames(l.rx);
    ASSERT_EQ(f.size(), 3u) << "after " << got.size();
    EXPECT_EQ(f[0], "SRCINTF:548076472");
    EXPECT_EQ(f[1], "DataPacket");
    const std::string d = DataOf(f);
    EXPECT_LE(d.size(), 4096u);
    got += d;
  }
  EXPECT_EQ(got, sent);
}

TEST(Connector, AddressedMessagesReachOnlyTheirLink) {
  zmq::context_t ctx;
  Link a(ctx, "a", 12), b(ctx, "b", 123);
  a.ConnectAndStart();
  b.ConnectAndStart();
  SendFrames(a.tx, {"DSTINTF:12", "DataPacket", Packet("for-12")});
  SendFrames(b.tx, {"DSTINTF:12", "DataPacket", Packet("not-for-123")});
  SendFrames(b.tx, {"DSTINTF:", "DataPacket", Packet("all")});
  EXPECT_EQ(hubdtest::ReadFor(a.far, 6), "for-12");
  // b's first bytes are those to all: the one to a would have come before.
  EXPECT_EQ(hubdtest::ReadFor(b.far, 3), "all");
}

TEST(Connector, MalformedAndUnknownMessagesNeverReachTheLink) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  Link l(ctx, "x");
  l.ConnectAndStart();
  const std::string id = std::to_string(l.id);
  SendFrames(l.tx, {"DSTINTF:", "DataPacket"});
  SendFrames(l.tx, {"DSTINTF:", "Text", Packet("unknown")});
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", std::string("\x0a\x09", 2)});
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet("ok")});
  EXPECT_EQ(hubdtest::ReadFor(l.far, 2), "ok");
  EXPECT_TRUE(cap.waitFor("[DataStreamConnector:" + id + "] Unsupported message type 'Text' received", 2s));
  EXPECT_TRUE(cap.contains("[DataStreamConnector:" + id + "] Malformed DataPacket message received"));
  // What came before "ok" was read before it: nothing of it reached the link.
}

TEST(Connector, ConnCheckIsAnsweredAndSwitchesLoopback) {
  zmq::context_t ctx;
  Link l(ctx, "loop");
  l.ConnectAndStart();
  const std::string src = "SRCINTF:" + std::to_string(l.id);
  SendFrames(l.tx, {"DSTINTF:", "ConnCheck", Check(true, 77)});
  auto answer = RecvFrames(l.rx);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], src);
  EXPECT_EQ(answer[1], "ConnCheck");
  protoHubd::intf::ConnCheck c;
  ASSERT_TRUE(c.ParseFromString(answer[2]));
  EXPECT_FALSE(c.enable_loopback());
  // The check it answers, from a link.
  EXPECT_EQ(c.check_id(), 77u);
  EXPECT_TRUE(c.from_link());
  // Loopback on: a packet to the link comes back to the channel, and bytes
  // from the link are echoed to the link.
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet("ping")});
  EXPECT_EQ(hubdtest::ReadFor(l.far, 4), "ping");
  auto back = RecvFrames(l.rx);
  EXPECT_EQ(back.size() == 3 ? back[0] : "", src);
  EXPECT_EQ(DataOf(back), "ping");
  ASSERT_EQ(write(l.far, "echo", 4), 4);
  EXPECT_EQ(DataOf(RecvFrames(l.rx)), "echo");
  EXPECT_EQ(hubdtest::ReadFor(l.far, 4), "echo");
  // Off again: nothing comes back.
  SendFrames(l.tx, {"DSTINTF:", "ConnCheck", Check(false)});
  EXPECT_EQ(RecvFrames(l.rx).size(), 3u);
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet("quiet")});
  EXPECT_EQ(hubdtest::ReadFor(l.far, 5), "quiet");
  // A check's answer is queued behind an echo of "quiet": it comes first.
  SendFrames(l.tx, {"DSTINTF:", "ConnCheck", Check(false, 78)});
  const auto next = RecvFrames(l.rx);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[1], "ConnCheck") << "echoed with loopback off";
}

TEST(Connector, AnIdleConnectorLosesNothingBeforeItStarts) {
  zmq::context_t ctx;
  Link l(ctx, "early");
  // Bytes wait on the link while the owner registers and routes it.
  ASSERT_EQ(write(l.far, "first", 5), 5);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(l.conn->Started());
  l.ConnectAndStart();
  EXPECT_EQ(DataOf(RecvFrames(l.rx)), "first");
}

// A link started held, routed to a channel that has no client yet.
struct HeldLink {
  explicit HeldLink(const std::string& name)
      : conn(hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<SocketPairInterface>(name, &far))),
        channel(ctx, protoHubd::router::BLUETOOTH) {
    conn->StartHeld();
  }
  ~HeldLink() {
    conn.reset();
    channel.DisconnectBackend();
    close(far);
  }
  void Route() { channel.ConnectBackend(conn->EndpointPub(), conn->EndpointSub()); }
  // A client of the channel on one topic.
  std::unique_ptr<zmq::socket_t> Join(const std::string& topic) {
    auto c = std::make_unique<zmq::socket_t>(ctx, zmq::socket_type::sub);
    c->set(zmq::sockopt::linger, 0);
    c->set(zmq::sockopt::subscribe, topic);
    c->connect(channel.FrontendPubEp());
    return c;
  }
  zmq::context_t ctx;
  int far = -1;
  std::unique_ptr<hubd::InterfaceConnector> conn;
  hubd::DataChannel channel;
};

// A link whose peer writes the moment it comes (a tablet's first command):
// its owner starts it held, and what it reads waits on the link until a
// client of a channel it is routed to listens, then goes out in order. The
// route comes first and the client joins the channel after, as the user
// interface does it: a route alone is no one listening.
TEST(Connector, AHeldLinkKeepsItsBytesUntilAClientOfItsChannelListens) {
  kv8::LogCapture cap;
  const std::string id = std::to_string(hubd::CalcLinkIDFromName("held"));
  HeldLink l("held");
  ASSERT_EQ(write(l.far, "first,", 6), 6);
  l.Route();
  ASSERT_TRUE(cap.waitFor("[DataStreamConnector:" + id + "] Subscribed '(channel)'", 5s));
  ASSERT_EQ(write(l.far, "second,", 7), 7);
  // Seen and held (a connector that read at once would have sent it).
  ASSERT_TRUE(cap.waitFor("[Connector:held] Held: what the link sends waits there", 5s));
  // A client of the channel that takes another link's bytes only.
  const std::string another = "SRCINTF:" + std::to_string(hubd::CalcLinkIDFromName("held") + 1);
  zmq::socket_t other(l.ctx, zmq::socket_type::sub);
  other.set(zmq::sockopt::linger, 0);
  other.set(zmq::sockopt::subscribe, another);
  other.connect(l.channel.FrontendPubEp());
  ASSERT_TRUE(cap.waitFor("[DataStreamConnector:" + id + "] Subscribed '" + another + "'", 5s));
  EXPECT_FALSE(cap.contains("[Connector:held] A client listens"));

  zmq::socket_t client(l.ctx, zmq::socket_type::sub);
  client.set(zmq::sockopt::linger, 0);
  client.set(zmq::sockopt::subscribe, "");
  client.connect(l.channel.FrontendPubEp());
  std::string got;
  while (got.size() < 13) {
    const auto f = RecvFrames(client, 5000);
    ASSERT_EQ(f.size(), 3u) << "after '" << got << "'";
    got += DataOf(f);
  }
  EXPECT_EQ(got, "first,second,");
  // Read as it comes from now on.
  ASSERT_EQ(write(l.far, "third", 5), 5);
  EXPECT_EQ(DataOf(RecvFrames(client, 5000)), "third");
}

// Whatever prefix a client of the channel subscribes, the bare one the
// links' messages share too, it listens when the link's messages match it,
// whether it joined before the route or after; a prefix of other links'
// messages only keeps the link held.
TEST(Connector, AClientWhoseTopicCoversTheLinkReleasesItWhateverThePrefix) {
  const std::string id = std::to_string(hubd::CalcLinkIDFromName("held"));
  const struct {
    std::string topic;
    bool covers;
  } rows[] = {
      {"", true},
      {"S", true},
      {"SRCINTF", true},
      {"SRCINTF:", true},
      {"SRCINTF:" + id.substr(0, 2), true},
      {"SRCINTF:" + id, true},
      {"SRCINTF:" + id + "0", false},
      {"SRCINTF;", false},
      {"DSTINTF:", false},
  };
  for (const auto& row : rows) {
    for (const bool clientFirst : {true, false}) {
      SCOPED_TRACE("topic '" + row.topic + (clientFirst ? "', client first" : "', route first"));
      kv8::LogCapture cap;
      HeldLink l("held");
      ASSERT_EQ(write(l.far, "first,", 6), 6);
      zmq::socket_t client(l.ctx, zmq::socket_type::sub);
      client.set(zmq::sockopt::linger, 0);
      client.set(zmq::sockopt::subscribe, row.topic);
      if (clientFirst) {
        client.connect(l.channel.FrontendPubEp());
        ASSERT_TRUE(TopicReached(l.ctx, l.channel, row.topic));
        l.Route();
      } else {
        l.Route();
        ASSERT_TRUE(cap.waitFor("[DataStreamConnector:" + id + "] Subscribed '(channel)'", 5s));
        client.connect(l.channel.FrontendPubEp());
      }
      if (!row.covers) {
        // The link has read the topic and stays held.
        ASSERT_TRUE(cap.waitFor("[DataStreamConnector:" + id + "] Subscribed '" + row.topic + "'", 5s));
        EXPECT_FALSE(cap.contains("[Connector:held] A client listens"));
        continue;
      }
      const auto f = RecvFrames(client, 5000);
      EXPECT_EQ(DataOf(f), "first,");
      ASSERT_EQ(write(l.far, "second", 6), 6);
      EXPECT_EQ(DataOf(RecvFrames(client, 5000)), "second");
    }
  }
}

// The first link routed to a channel whose client subscribed before: the
// client's topic reaches the link before the channel's mark, so a link that
// starts on the mark (not held) loses none of the bytes its peer sent at
// once; also when the route change holds the channel, as the router's does,
// and its proxies start only after the link has sent them.
TEST(Connector, TheFirstLinkOfAChannelStartsWithItsClientsTopicInPlace) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "route change held" : "route added");
    zmq::context_t ctx;
    int far = -1;
    auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<SocketPairInterface>("first", &far));
    hubd::DataChannel channel(ctx, protoHubd::router::BLUETOOTH);
    zmq::socket_t client(ctx, zmq::socket_type::sub);
    client.set(zmq::sockopt::linger, 0);
    client.set(zmq::sockopt::subscribe, "");
    client.connect(channel.FrontendPubEp());
    ASSERT_TRUE(TopicReached(ctx, channel, ""));
    ASSERT_EQ(write(far, "at once", 7), 7);
    if (held) channel.Hold();
    channel.ConnectBackend(conn->EndpointPub(), conn->EndpointSub());
    ASSERT_TRUE(conn->WaitSubscribed(5s));
    conn->Start();
    if (held) {
      // Read (and sent in the same pass) before the proxies start.
      EXPECT_TRUE(hubdtest::Within(5s, [&] { return Unread(far) == 0; }));
      channel.Release();
    }
    EXPECT_EQ(DataOf(RecvFrames(client, 5000)), "at once");
    conn.reset();
    channel.DisconnectBackend();
    close(far);
  }
}

// The last client of a held link's channel goes (the user interface starts
// again): the link is held again, and what its peer sends meanwhile waits in
// it for the next client. While another client stays, the link is read on;
// each client counts, whatever the order in which they come and go.
TEST(Connector, AHeldLinkIsHeldAgainWhenItsLastClientGoes) {
  kv8::LogCapture cap;
  HeldLink l("again");
  l.Route();
  const std::string held = "[Connector:again] No client listens: the link is held";
  const std::string waits = "[Connector:again] Held: what the link sends waits there";
  auto first = l.Join("");
  auto second = l.Join("SRCINTF:");
  // The first topic releases the link: "one," goes to both only once the
  // second's topic is in place too.
  const std::string subscribed = "[DataStreamConnector:" + std::to_string(hubd::CalcLinkIDFromName("again")) +
                                 "] Subscribed '";
  ASSERT_TRUE(cap.waitFor(subscribed + "'", 5s));
  ASSERT_TRUE(cap.waitFor(subscribed + "SRCINTF:'", 5s));
  ASSERT_EQ(write(l.far, "one,", 4), 4);
  EXPECT_EQ(DataOf(RecvFrames(*first, 5000)), "one,");
  EXPECT_EQ(DataOf(RecvFrames(*second, 5000)), "one,");
  // One leaves, the other still takes what comes.
  first.reset();
  ASSERT_EQ(write(l.far, "two,", 4), 4);
  EXPECT_EQ(DataOf(RecvFrames(*second, 5000)), "two,");
  // The last leaves: held, and what comes waits.
  second.reset();
  ASSERT_TRUE(cap.waitFor(held, 5s));
  ASSERT_EQ(write(l.far, "three,", 6), 6);
  ASSERT_TRUE(cap.waitFor(waits, 5s));
  auto third = l.Join("");
  EXPECT_EQ(DataOf(RecvFrames(*third, 5000)), "three,");
  // The route goes (the channel runs on, as the router's null interface
  // keeps every channel running): nobody listens through it, held again.
  hubd::InterfaceConnector null(l.ctx, std::make_unique<hubd::NullInterface>(), nullptr,
                                hubd::CheckAnswer::AsNullInterface);
  null.Start();
  l.channel.ConnectBackend(null.EndpointPub(), null.EndpointSub());
  cap.clear();
  l.channel.DisconnectBackend(l.conn->EndpointPub(), l.conn->EndpointSub());
  ASSERT_TRUE(cap.waitFor(held, 5s)) << ::testing::PrintToString(cap.texts());
  ASSERT_EQ(write(l.far, "four", 4), 4);
  ASSERT_TRUE(cap.waitFor(waits, 5s));
  l.Route();
  EXPECT_EQ(DataOf(RecvFrames(*third, 5000)), "four");
  l.channel.DisconnectBackend();
}

// Links go while hubd runs, right after their channel let go of them, and
// everything is torn down at once, round after round: the library's own
// threads stay sound (a bound changed on a connected socket at a link's end
// crashed them), and no link that went holds up the context's end (a socket
// left to linger with its end mark queued toward a channel gone held it for
// the whole of LINK_END_WAIT).
TEST(Connector, LinksThatGoRightAfterTheirChannelLetGoEndSoundly) {
  for (int round = 0; round < 100; ++round) {
    const auto begun = std::chrono::steady_clock::now();
    {
      HeldLink l("round");
      // Other links routed to the channel, as the router's null interface is.
      std::vector<std::unique_ptr<hubd::InterfaceConnector>> others;
      for (int i = 0; i < 32; ++i) {
        others.push_back(std::make_unique<hubd::InterfaceConnector>(l.ctx, std::make_unique<hubd::NullInterface>(),
                                                                    nullptr, hubd::CheckAnswer::AsNullInterface));
        others.back()->Start();
        l.channel.ConnectBackend(others.back()->EndpointPub(), others.back()->EndpointSub());
      }
      l.Route();
      auto client = l.Join("");
      ASSERT_EQ(write(l.far, "x", 1), 1);
      ASSERT_EQ(DataOf(RecvFrames(*client, 5000)), "x") << "round " << round;
      l.channel.DisconnectBackend();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    ASSERT_LT(took.count(), (hubd::DataStreamConnector::LINK_END_WAIT / 2).count())
        << "ms, round " << round << ": the context's end waited for a link that went";
  }
}

// A client that closes its channel says so by a check: the link holds from
// then on, and answers it behind all it read before, so that what comes
// after waits in the link instead of going to a client that goes. Who
// takes it: a client that comes; the client that stayed, once the leaving
// one's topic has gone; a client that comes after the leaving one went; a
// client that comes on the leaving one's own topic (its channel passes
// neither on), once the hold's bound has passed.
TEST(Connector, AClientThatLeavesHoldsTheLinkUntilAClientStays) {
  enum class Next { NewClient, OtherClientOnceItWent, ClientAfterItWent, NewClientOnTheSameTopic };
  const struct {
    const char* name;
    Next next;
  } rows[] = {
      {"a client comes", Next::NewClient},
      {"another stays", Next::OtherClientOnceItWent},
      {"a client comes after", Next::ClientAfterItWent},
      {"a client comes on the same topic", Next::NewClientOnTheSameTopic},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    kv8::LogCapture cap;
    HeldLink l("leave");
    l.Route();
    const std::string subscribed =
        "[DataStreamConnector:" + std::to_string(hubd::CalcLinkIDFromName("leave")) + "] Subscribed '";
    auto leaving = l.Join("");
    ASSERT_TRUE(cap.waitFor(subscribed + "'", 5s));
    std::unique_ptr<zmq::socket_t> other;
    if (row.next == Next::OtherClientOnceItWent) {
      other = l.Join("SRCINTF:");
      ASSERT_TRUE(cap.waitFor(subscribed + "SRCINTF:'", 5s));
    }
    zmq::socket_t tx(l.ctx, zmq::socket_type::pub);
    tx.set(zmq::sockopt::linger, 0);
    tx.connect(l.channel.FrontendSubEp());
    ASSERT_EQ(write(l.far, "before,", 7), 7);
    EXPECT_EQ(DataOf(RecvFrames(*leaving, 5000)), "before,");
    // Sent until it gets through: a publisher's first messages go before
    // its connection is made.
    protoHubd::intf::ConnCheck check;
    check.set_check_id(41);
    check.set_leaving(true);
    std::vector<std::string> answer;
    for (int i = 0; i < 100 && answer.empty(); ++i) {
      SendFrames(tx, {"DSTINTF:", "ConnCheck", check.SerializeAsString()});
      answer = RecvFrames(*leaving, 100);
    }
    ASSERT_EQ(answer.size(), 3u) << "the leaving check was not answered";
    EXPECT_EQ(answer[1], "ConnCheck");
    ASSERT_TRUE(cap.waitFor("[Connector:leave] A client leaves: the link is held", 5s));
    ASSERT_EQ(write(l.far, "after", 5), 5);
    ASSERT_TRUE(cap.waitFor("[Connector:leave] Held: what the link sends waits there", 5s))
        << "read for a client that goes";
    std::unique_ptr<zmq::socket_t> taker;
    switch (row.next) {
      case Next::NewClient:
        taker = l.Join("SRCINTF:");
        break;
      case Next::NewClientOnTheSameTopic:
        taker = l.Join("");
        break;
      case Next::OtherClientOnceItWent:
        // The other one listened all along (the link held none the less,
        // above): the link waits for the leaving one to go.
        leaving.reset();
        taker = std::move(other);
        break;
      case Next::ClientAfterItWent:
        leaving.reset();
        ASSERT_TRUE(cap.waitFor("[Connector:leave] The leaving client went", 5s));
        taker = l.Join("");
        break;
    }
    // The check's answer and what came before it, for the client that
    // listened all along, are not what this waits for.
    std::vector<std::string> got;
    for (int i = 0; i < 10; ++i) {
      got = RecvFrames(*taker, 10000);
      if (got.size() != 3 || (got[1] != "ConnCheck" && DataOf(got) != "before,")) break;
    }
    EXPECT_EQ(DataOf(got), "after");
    l.channel.DisconnectBackend();
  }
}

// What a held link read is dropped with the link when nobody ever listened:
// one line says how much.
TEST(Connector, AHeldLinkThatGoesUnheardSaysWhatItDropped) {
  kv8::LogCapture cap;
  HeldLink l("unheard");
  l.Route();
  ASSERT_EQ(write(l.far, "never heard", 11), 11);
  ASSERT_TRUE(cap.waitFor("[Connector:unheard] Held: what the link sends waits there", 5s));
  l.conn.reset();
  EXPECT_EQ(cap.texts(LOG_WARNING),
            std::vector<std::string>{"[Connector:unheard] 11 bytes dropped: the link went before anyone listened"});
}

// Keeps this thread busy until it has had `cpu` of processor time: a quiet
// spell that a busy machine stretches for every other thread as much as for
// this one.
void BusyFor(std::chrono::nanoseconds cpu) {
  auto used = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto end = used() + cpu;
  while (used() < end) {
  }
}

// A held link is watched for its peer's leaving while nothing waits on it;
// once something does (here the end of a link that cannot tell an end with
// nothing unread), it is watched no further: the connector does not spin.
TEST(Connector, AHeldLinkWithSomethingWaitingIsNotPolledForIt) {
  using Counting = hubdtest::CountingPasses<SocketPairInterface>;
  zmq::context_t ctx;
  kv8::LogCapture cap;
  int far = -1;
  auto intf = std::make_unique<Counting>("left", &far);
  Counting* link = intf.get();
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::move(intf));
  conn->StartHeld();
  close(far);
  // A channel's sending side; what it sends is of a type no link takes.
  zmq::socket_t tx(ctx, zmq::socket_type::xpub);
  tx.set(zmq::sockopt::linger, 0);
  tx.connect(conn->EndpointSub());
  zmq::message_t sub;
  zmq::pollitem_t item{tx.handle(), 0, ZMQ_POLLIN, 0};
  ASSERT_EQ(zmq::poll(&item, 1, 5s), 1);
  ASSERT_TRUE(tx.recv(sub));
  // The end seen: it waits in the link.
  ASSERT_TRUE(cap.waitFor("[Connector:left] Held: what the link sends waits there", 5s));
  // Nothing comes for a while: a connector that does not spin makes no
  // pass, one that spins passes all the while.
  int before = link->passes;
  BusyFor(200ms);
  EXPECT_LT(link->passes - before, 20) << "the connector spins on a held link";
  // Messages taken one at a time: a connector that does not spin passes
  // once for each, however long the machine makes it wait.
  before = link->passes;
  constexpr int kMessages = 50;
  for (int i = 0; i < kMessages; ++i) {
    SendFrames(tx, {"DSTINTF:", "Text", Packet("x")});
    ASSERT_TRUE(cap.waitForCount("Unsupported message type 'Text' received", static_cast<size_t>(i) + 1, 5s))
        << "message " << i << " not taken";
  }
  EXPECT_LE(link->passes - before, 2 * kMessages + 10) << "the connector spins on a held link";
  conn.reset();
}

TEST(Connector, WaitingForASubscriptionIsBounded) {
  zmq::context_t ctx;
  Link l(ctx, "nobody");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.conn->WaitSubscribed(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// A new link waits for the channels it is routed to: the topics their
// clients subscribe are no further channels.
TEST(Connector, WaitingForChannelsCountsChannelsNotTopics) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  Link l(ctx, "counted");
  hubd::DataChannel a(ctx, protoHubd::router::COMPUTER_A), b(ctx, protoHubd::router::TAB);
  zmq::socket_t client(ctx, zmq::socket_type::sub);
  client.set(zmq::sockopt::linger, 0);
  client.set(zmq::sockopt::subscribe, "SRCINTF:1");
  client.set(zmq::sockopt::subscribe, "SRCINTF:2");
  client.connect(a.FrontendPubEp());
  a.ConnectBackend(l.conn->EndpointPub(), l.conn->EndpointSub());
  ASSERT_TRUE(l.conn->WaitSubscribed(5s, 1));
  // A client that takes everything, joining after the route.
  zmq::socket_t all(ctx, zmq::socket_type::sub);
  all.set(zmq::sockopt::linger, 0);
  all.set(zmq::sockopt::subscribe, "");
  all.connect(a.FrontendPubEp());
  // And one of the prefix every link's messages share.
  zmq::socket_t bare(ctx, zmq::socket_type::sub);
  bare.set(zmq::sockopt::linger, 0);
  bare.set(zmq::sockopt::subscribe, "SRCINTF");
  bare.connect(a.FrontendPubEp());
  // Every client's topic has reached the link.
  const std::string subscribed = "[DataStreamConnector:" + std::to_string(l.id) + "] Subscribed '";
  ASSERT_TRUE(hubdtest::Within(10s, [&] {
    (void)l.conn->WaitSubscribed(0ms, 2);
    for (const char* topic : {"SRCINTF:1", "SRCINTF:2", "", "SRCINTF"})
      if (!cap.contains(subscribed + topic + "'")) return false;
    return true;
  })) << ::testing::PrintToString(cap.texts());
  EXPECT_FALSE(l.conn->WaitSubscribed(0ms, 2)) << "one channel counted twice";
  b.ConnectBackend(l.conn->EndpointPub(), l.conn->EndpointSub());
  EXPECT_TRUE(l.conn->WaitSubscribed(5s, 2));
  a.DisconnectBackend();
  b.DisconnectBackend();
}

TEST(Connector, StoppingAnIdleRunningConnectorIsPrompt) {
  zmq::context_t ctx;
  Link l(ctx, "idle");
  l.ConnectAndStart();
  // Its thread runs: a check is answered; then nothing more comes.
  SendFrames(l.tx, {"DSTINTF:", "ConnCheck", Check(false)});
  ASSERT_EQ(RecvFrames(l.rx).size(), 3u);
  const auto t0 = std::chrono::steady_clock::now();
  l.conn.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// A link that takes nothing: beyond its queue's cap what comes for it waits
// in the channel's queue (the channel is held back), nothing is lost; once
// the peer reads, every packet arrives whole and in order, and a check sent
// behind them is answered behind them.
TEST(Connector, ALinkThatDoesNotDrainHoldsTheChannelBackAndLosesNothing) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  Link l(ctx, "stuck", 0, 4096);
  l.ConnectAndStart();
  constexpr size_t kChunk = 64 * 1024;
  constexpr int kCount = 24;  // 1.5 MiB: beyond the 1 MiB cap
  for (int i = 0; i < kCount; ++i)
    SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet(std::string(kChunk, static_cast<char>('A' + i)))});
  SendFrames(l.tx, {"DSTINTF:", "ConnCheck", Check(false)});
  // The cap is reached: the connector takes no more for the link.
  const size_t capped = kv8zmq::LINK_PACKET_MAX_BYTES / kChunk;
  ASSERT_TRUE(cap.waitFor("[Connector:stuck] Write 65536 bytes to interface", 10s));
  ASSERT_TRUE(hubdtest::Within(10s, [&] {
    size_t n = 0;
    for (const auto& t : cap.texts())
      if (t.find("[Connector:stuck] Write 65536 bytes to interface") != std::string::npos) ++n;
    return n >= capped;
  }));
  zmq::pollitem_t item{l.rx.handle(), 0, ZMQ_POLLIN, 0};
  EXPECT_EQ(zmq::poll(&item, 1, 300ms), 0) << "the check went past what waits for the link";
  EXPECT_FALSE(cap.contains("got lost on write"));
  const std::string got = hubdtest::ReadFor(l.far, kChunk * kCount, 10s);
  ASSERT_EQ(got.size(), kChunk * kCount);
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(got.substr(static_cast<size_t>(i) * kChunk, kChunk), std::string(kChunk, static_cast<char>('A' + i)))
        << "packet " << i;
  auto answer = RecvFrames(l.rx);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[1], "ConnCheck");
  EXPECT_FALSE(cap.contains("got lost on write"));
}

// A peer that reads slowly and has asked twice: both packets within the cap
// arrive whole, though the second comes while most of the first still
// waits. One longer than the cap is refused whole: nothing of it goes, the
// link goes on.
TEST(Connector, ASlowReaderGetsEveryPacketWithinTheCapWhole) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  Link l(ctx, "slow", 0, 4096);
  l.ConnectAndStart();
  constexpr size_t kCap = kv8zmq::LINK_PACKET_MAX_BYTES;
  const std::string first = std::string(kCap - 100, 'a') + "1";
  const std::string second = std::string(kCap - 1, 'b') + "2";
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet(std::string(kCap + 1, 'x'))});
  ASSERT_TRUE(cap.waitFor("[Connector:slow] 1048577 bytes got lost on write", 10s));
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet(first)});
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet(second)});
  // The reader starts once both were offered to the link, and takes little
  // at a time.
  for (const std::string* p : {&first, &second})
    ASSERT_TRUE(cap.waitFor("[Connector:slow] Write " + std::to_string(p->size()) + " bytes to interface", 10s));
  std::string got;
  fcntl(l.far, F_SETFL, O_NONBLOCK);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (got.size() < first.size() + second.size() && std::chrono::steady_clock::now() < end) {
    char buf[16384];
    const ssize_t n = read(l.far, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(got.size(), first.size() + second.size());
  EXPECT_TRUE(got == first + second) << "the bytes differ";
  // Only the long packet was lost.
  EXPECT_EQ(cap.texts(LOG_WARNING), std::vector<std::string>{"[Connector:slow] 1048577 bytes got lost on write"});
}

// Takes nothing at first; offered the queued bytes again (from the pending
// writes, on the connector's thread) it fails and closes, as a serial port
// whose reset cannot reopen it. Its eventfd is always writable.
class FailingLink : public hubd::Interface {
 public:
  FailingLink() : Interface("failing", hubd::INTF_TYPE_SERIAL), efd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FailingLink() override { close(efd); }
  bool IsOpen() override { return open; }
  void Open() override {}
  void Close() override { open = false; }
  std::vector<IPollable::Descriptor> PollableDescriptors() override { return {IPollable::Descriptor{efd, 0}}; }
  size_t Read(hubd::Bytes& b) override {
    b.clear();
    return 0;
  }
  size_t Write(const hubd::Bytes&) override {
    if (writes++ == 0) return 0;
    open = false;
    throw std::runtime_error("Cannot open /dev/ttyUSB0");
  }

 private:
  int efd;
  std::atomic<bool> open{true};
  std::atomic<int> writes{0};
};

TEST(Connector, AFailingPendingWriteIsLoggedAndTheConnectorServesOn) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  Link l(ctx, std::make_unique<FailingLink>());
  l.ConnectAndStart();
  SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet("queued")});
  EXPECT_TRUE(cap.waitFor("Write error on interface failing: Cannot open /dev/ttyUSB0", 5s));
  SendFrames(l.tx, {"DSTINTF:", "ConnCheck", Check(false)});
  const auto answer = RecvFrames(l.rx);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[1], "ConnCheck");
  // The bytes the closed link kept are named once: not again at the close.
  EXPECT_TRUE(cap.waitFor("[failing] The link is not open: 6 queued bytes dropped", 5s));
  l.conn.reset();
  std::vector<std::string> named;
  for (const auto& t : cap.texts(LOG_WARNING))
    if (t.find("queued") != std::string::npos) named.push_back(t);
  EXPECT_EQ(named, std::vector<std::string>{"[failing] The link is not open: 6 queued bytes dropped"});
}

// Reads `fd` until its peer has closed it, within the bound.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit = 10s) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  ADD_FAILURE() << "the link did not close";
  return out;
}

// A link whose peer reads nothing goes with bytes queued, closed while hubd
// runs or at hubd's stop: the connector names what its peer never got,
// once; the close behind it names nothing more.
TEST(Connector, WhatALinkThatGoesKeptQueuedIsNamedOnce) {
  const struct {
    const char* what;
    bool hubdStops;
    std::string named;
  } cases[] = {
      {"closed while hubd runs", false, "[Connector:unread] Closed before all was written: "},
      {"hubd stops", true, "[Connector:unread] Stopped before all was written: "},
  };
  constexpr size_t kChunk = 16 * 1024;
  constexpr int kCount = 8;
  for (const auto& c : cases) {
    zmq::context_t ctx;
    kv8::LogCapture cap;
    Link l(ctx, "unread", 0, 4096);
    l.ConnectAndStart();
    for (int i = 0; i < kCount; ++i)
      SendFrames(l.tx, {"DSTINTF:", "DataPacket", Packet(std::string(kChunk, static_cast<char>('A' + i)))});
    ASSERT_TRUE(cap.waitForCount("[Connector:unread] Write 16384 bytes to interface", kCount, 10s)) << c.what;
    if (c.hubdStops)
      l.factory.Stop().Begin(100ms);
    else
      l.conn->Leave(100ms);
    l.conn.reset();
    const std::string got = ReadToEnd(l.far);
    std::vector<std::string> told, dropped;
    for (const auto& t : cap.texts(LOG_WARNING)) {
      if (t.rfind(c.named, 0) == 0) told.push_back(t);
      if (t.find("queued bytes dropped") != std::string::npos) dropped.push_back(t);
    }
    ASSERT_EQ(told.size(), 1u) << c.what << ": " << ::testing::PrintToString(cap.texts(LOG_WARNING));
    long queued = -1, packets = -1;
    ASSERT_EQ(std::sscanf(told[0].c_str() + c.named.size(), "%ld bytes queued and %ld packets", &queued, &packets), 2)
        << told[0];
    EXPECT_GT(queued, 0) << c.what;
    EXPECT_EQ(static_cast<size_t>(queued), kChunk * kCount - got.size()) << c.what << ": " << told[0];
    EXPECT_EQ(packets, 0) << c.what;
    EXPECT_EQ(dropped, std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
