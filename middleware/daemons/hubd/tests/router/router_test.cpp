// Data channels and the router with real sockets: the router through its
// request endpoint, channels through their client and backend sides.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "channel.h"
#include "data_stream.h"
#include "fake_channel.h"
#include "hubd_intf.pb.h"
#include "kv8log.h"
#include "router.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
using namespace protoHubd::router;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;

namespace {

std::string Packet(const std::string& data) {
  protoHubd::intf::DataPacket p;
  p.set_data(data);
  return p.SerializeAsString();
}
std::string DataOf(const std::vector<std::string>& f) {
  protoHubd::intf::DataPacket p;
  return f.size() == 3 && p.ParseFromString(f[2]) ? p.data() : "<none>";
}

std::string IpcPath(const std::string& tag) {
  static std::atomic<int> n{0};
  return "ipc://@hubd-test-" + std::to_string(getpid()) + "-" + tag + "-" + std::to_string(n++);
}

// A client of one channel: publishes to its frontend and subscribes to it.
struct Client {
  Client(zmq::context_t& ctx, const std::string& frontendPub, const std::string& frontendSub)
      : pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub) {
    pub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "");
    pub.connect(frontendSub);
    sub.connect(frontendPub);
  }
  // Sends until `until` holds for a received message (slow joiners on
  // both sides); the answers seen are dropped.
  bool Probe(const std::vector<std::string>& msg, const std::function<bool(const std::vector<std::string>&)>& until) {
    for (int i = 0; i < 100; ++i) {
      SendFrames(pub, msg);
      auto f = RecvFrames(sub, 100);
      while (!f.empty()) {
        if (until(f)) {
          while (!RecvFrames(sub, 100).empty()) {
          }
          return true;
        }
        f = RecvFrames(sub, 20);
      }
    }
    return false;
  }
  zmq::socket_t pub;
  zmq::socket_t sub;
};

// An interface's side of a channel: a bound PUB and SUB as a connector has.
struct Backend {
  explicit Backend(zmq::context_t& ctx) : pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub) {
    pub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::linger, 0);
    pub.bind("tcp://127.0.0.1:*");
    sub.bind("tcp://127.0.0.1:*");
    sub.set(zmq::sockopt::subscribe, "");
    pubEp = pub.get(zmq::sockopt::last_endpoint);
    subEp = sub.get(zmq::sockopt::last_endpoint);
  }
  zmq::socket_t pub;
  zmq::socket_t sub;
  std::string pubEp, subEp;
};

TEST(DataChannel, ProxiesRunWhileABackendIsAttached) {
  zmq::context_t ctx;
  hubd::DataChannel ch(ctx, TAB);
  EXPECT_FALSE(ch.ProxyRunning());
  EXPECT_EQ(ch.FrontendPubEp().rfind("tcp://127.0.0.1:", 0), 0u);
  Client c(ctx, ch.FrontendPubEp(), ch.FrontendSubEp());
  Backend b(ctx);
  ch.ConnectBackend(b.pubEp, b.subEp);
  EXPECT_TRUE(ch.ProxyRunning());
  bool arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i) {
    SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("to-link")});
    arrived = DataOf(RecvFrames(b.sub, 50)) == "to-link";
  }
  EXPECT_TRUE(arrived);
  arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i) {
    SendFrames(b.pub, {"SRCINTF:1", "DataPacket", Packet("to-client")});
    arrived = DataOf(RecvFrames(c.sub, 50)) == "to-client";
  }
  EXPECT_TRUE(arrived);
  ch.DisconnectBackend();
  EXPECT_FALSE(ch.ProxyRunning());
  EXPECT_TRUE(ch.Backends().empty());
}

TEST(DataChannel, APairAttachedTwiceDeliversOnceAndSurvivesOneDetach) {
  zmq::context_t ctx;
  hubd::DataChannel ch(ctx, COMPUTER_USB);
  Backend b(ctx);
  ch.ConnectBackend(b.pubEp, b.subEp);
  ch.ConnectBackend(b.pubEp, b.subEp);
  EXPECT_EQ(ch.Backends().size(), 2u);
  Client c(ctx, ch.FrontendPubEp(), ch.FrontendSubEp());
  for (int i = 0; i < 100 && RecvFrames(b.sub, 50).empty(); ++i) SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("p")});
  while (!RecvFrames(b.sub, 200).empty()) {
  }
  // A second copy would come before the marker sent after it.
  auto copiesBefore = [&](const std::string& data, const std::string& marker) {
    int copies = 0;
    for (std::string got; (got = DataOf(RecvFrames(b.sub))) != marker && got != "<none>";) copies += got == data;
    return copies;
  };
  SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("once")});
  SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("marker")});
  EXPECT_EQ(copiesBefore("once", "marker"), 1) << "not delivered once";
  // Detaching one record keeps the other connected.
  ch.DisconnectBackend(b.pubEp, b.subEp);
  EXPECT_EQ(ch.Backends().size(), 1u);
  EXPECT_TRUE(ch.ProxyRunning());
  SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("still")});
  SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("marker 2")});
  EXPECT_EQ(copiesBefore("still", "marker 2"), 1);
  ch.DisconnectBackend(b.pubEp, b.subEp);
  EXPECT_FALSE(ch.ProxyRunning());
}

// A link as a connector is: its publisher refuses, instead of dropping,
// what finds the channel's queue full.
struct RefusingLink {
  explicit RefusingLink(zmq::context_t& ctx) : pub(ctx, zmq::socket_type::xpub), sub(ctx, zmq::socket_type::sub) {
    pub.set(zmq::sockopt::linger, 0);
    pub.set(zmq::sockopt::xpub_nodrop, 1);
    sub.set(zmq::sockopt::linger, 0);
    pub.bind("tcp://127.0.0.1:*");
    sub.bind("tcp://127.0.0.1:*");
    pubEp = pub.get(zmq::sockopt::last_endpoint);
    subEp = sub.get(zmq::sockopt::last_endpoint);
  }
  // False when the channel's queue has no room (nothing of it sent).
  bool TrySend(const std::vector<std::string>& frames) {
    if (!pub.send(zmq::buffer(frames[0]), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) return false;
    for (size_t i = 1; i < frames.size(); ++i)
      pub.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    return true;
  }
  zmq::socket_t pub;
  zmq::socket_t sub;
  std::string pubEp, subEp;
};

// The flow to the clients, held by a client that does not read, has read the
// first frame of the next message from a link ahead (its poll does) when
// that link is detached. The flow that restarts for the other link must not
// lose the rest of that message (the library asserts) nor join the other
// link's frames to it: the client gets whole messages, the first link's in
// order up to some point, then the other's.
TEST(DataChannel, ALinkDetachedBehindAClientThatLagsLeavesNoMessageHalfRead) {
  zmq::context_t ctx;
  hubd::DataChannel ch(ctx, BLUETOOTH);
  zmq::socket_t client(ctx, zmq::socket_type::sub);
  client.set(zmq::sockopt::linger, 0);
  client.set(zmq::sockopt::rcvhwm, 1);
  client.set(zmq::sockopt::subscribe, "");
  client.connect(ch.FrontendPubEp());
  RefusingLink leaving(ctx), staying(ctx);
  ch.ConnectBackend(leaving.pubEp, leaving.subEp);
  ch.ConnectBackend(staying.pubEp, staying.subEp);
  // Both links have the client's subscription once their probe reaches it.
  for (RefusingLink* l : {&leaving, &staying}) {
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
      (void)l->TrySend({"SRCINTF:0", "DataPacket", Packet("probe")});
      reached = DataOf(RecvFrames(client, 100)) == "probe";
    }
    ASSERT_TRUE(reached);
    while (!RecvFrames(client, 100).empty()) {
    }
  }
  // The leaving link writes until the way to the unread client is full
  // and stays so: the flow holds, and its queue from the link is full too.
  const std::string filler(8192, 'x');
  int sent = 0;
  for (auto refusedSince = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - refusedSince < 300ms && sent < 100000;) {
    if (leaving.TrySend({"SRCINTF:1", "DataPacket", Packet(std::to_string(sent) + " " + filler)})) {
      ++sent;
      refusedSince = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_LT(sent, 100000) << "the way to the client never filled";
  ch.DisconnectBackend(leaving.pubEp, leaving.subEp);
  ASSERT_TRUE(ch.ProxyRunning());
  ASSERT_TRUE(staying.TrySend({"SRCINTF:2", "DataPacket", Packet("after")}));
  int next = 0;
  for (;;) {
    const auto f = RecvFrames(client);
    ASSERT_EQ(f.size(), 3u) << "after " << next << " of " << sent << " from the leaving link: "
                            << (f.empty() ? "nothing" : f[0]);
    if (f[0] == "SRCINTF:2") {
      EXPECT_EQ(DataOf(f), "after");
      break;
    }
    ASSERT_EQ(f[0], "SRCINTF:1");
    ASSERT_EQ(DataOf(f), std::to_string(next) + " " + filler);
    ++next;
  }
  EXPECT_GT(next, 0);
}

// A link that goes while the channel's client lags: all it passed on before
// reaches the client, whether it goes before or after it is taken off the
// routes (a closed computer goes after, an unplugged USB device before).
TEST(DataChannel, ALinkThatGoesWhileItsClientLagsHasAllItPassedOnRead) {
  for (const bool goesFirst : {false, true}) {
    SCOPED_TRACE(goesFirst ? "goes, then taken off the routes" : "taken off the routes, then goes");
    zmq::context_t ctx;
    hubd::DataChannel ch(ctx, BLUETOOTH);
    zmq::socket_t client(ctx, zmq::socket_type::sub);
    client.set(zmq::sockopt::linger, 0);
    client.set(zmq::sockopt::rcvhwm, 1);
    client.set(zmq::sockopt::subscribe, "");
    client.connect(ch.FrontendPubEp());
    auto leaving = std::make_unique<hubd::DataStreamConnector>(ctx, "1");
    RefusingLink staying(ctx);
    const std::string pub = leaving->EndpointPub(), sub = leaving->EndpointSub();
    ch.ConnectBackend(pub, sub);
    ch.ConnectBackend(staying.pubEp, staying.subEp);
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
      if (!leaving->Pending()) leaving->SendDataPacket("probe");
      (void)leaving->RetryPending();
      reached = DataOf(RecvFrames(client, 100)) == "probe";
    }
    ASSERT_TRUE(reached);
    while (!RecvFrames(client, 100).empty()) {
    }
    // The link passes on until the way to the unread client is full and
    // stays so; the last packet waits in the link, as a connector keeps it.
    const std::string filler(8192, 'x');
    int sent = 0;
    for (auto refusedSince = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - refusedSince < 300ms && sent < 100000;) {
      if (!leaving->Pending() || leaving->RetryPending()) {
        leaving->SendDataPacket(std::to_string(sent++) + " " + filler);
        refusedSince = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    ASSERT_LT(sent, 100000) << "the way to the client never filled";
    ASSERT_TRUE(leaving->Pending());
    if (goesFirst) {
      hubd::DataStreamConnector::End(std::move(leaving));
    }
    ch.DetachEndingLink(pub, sub);
    if (!goesFirst) {
      hubd::DataStreamConnector::End(std::move(leaving));
    }
    ASSERT_TRUE(staying.TrySend({"SRCINTF:2", "DataPacket", Packet("after")}));
    // The other link's message may come at any place; the leaving link's
    // come all, in order. Its end mark never reaches a client.
    int next = 0;
    bool after = false;
    while (next < sent || !after) {
      const auto f = RecvFrames(client, 10000);
      ASSERT_EQ(f.size(), 3u) << next << " of " << sent << " from the leaving link, then "
                              << (f.empty() ? "nothing" : f[0]);
      if (f[0] == "SRCINTF:2") {
        EXPECT_EQ(DataOf(f), "after");
        after = true;
        continue;
      }
      ASSERT_EQ(f[0], "SRCINTF:1");
      ASSERT_EQ(DataOf(f), std::to_string(next) + " " + filler);
      ++next;
    }
    EXPECT_TRUE(RecvFrames(client, 0).empty());
    // Once its end is read the channel lets go of it.
    EXPECT_EQ(ch.Ending(), 0u);
    EXPECT_EQ(ch.Backends().size(), 1u);
  }
}

TEST(DataChannel, DetachingAnUnknownPairIsLoggedAndChangesNothing) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  hubd::DataChannel ch(ctx, SERVER_TCP);
  Backend b(ctx);
  ch.ConnectBackend(b.pubEp, b.subEp);
  ch.DisconnectBackend("tcp://127.0.0.1:1", "tcp://127.0.0.1:2");
  EXPECT_TRUE(cap.contains("[SERVER_TCP] Backend endpoints not found: PUB tcp://127.0.0.1:1, SUB tcp://127.0.0.1:2"));
  EXPECT_TRUE(ch.ProxyRunning());
  EXPECT_EQ(ch.Backends().size(), 1u);
  // A pair that cannot be connected leaves the channel running for the others.
  EXPECT_ANY_THROW(ch.ConnectBackend("nonsense", "nonsense"));
  EXPECT_TRUE(ch.ProxyRunning());
  EXPECT_EQ(ch.Backends().size(), 1u);
  // Channels with other ids share no control endpoint.
  hubd::DataChannel other(ctx, TESTMACHINE);
  EXPECT_EQ(other.Name(), "TESTMACHINE");
}

// A channel that stops with the others, after them (the highest id, listed
// last), and tells the test when the stop has taken its first look at the
// clients' marks: a stop that waits for the marks goes round again (its
// watch is made to wake it), one that does not has cut its clients by then.
class StopProbe : public hubd::Channel, public hubd::IStoppingChannel {
 public:
  explicit StopProbe(zmq::context_t& ctx)
      : Channel(TESTMACHINE), watch(ctx, zmq::socket_type::pair), poke(ctx, zmq::socket_type::pair) {
    static std::atomic<int> n{0};
    const std::string ep = "inproc://stop-probe-" + std::to_string(n++);
    watch.bind(ep);
    poke.connect(ep);
  }
  zmq::socket_t& Watch() override { return watch; }
  void ReadWatch() override {
    zmq::message_t m;
    while (watch.recv(m, zmq::recv_flags::dontwait)) {
    }
    if (++reads >= 2) Past();
  }
  void StopTaking() override {}
  std::vector<zmq::socket_t*> Taken() override { return {}; }
  bool PassOnTaken() override { return false; }
  bool AllMarked() const override {
    if (!poked) (void)poke.send(zmq::str_buffer("again"), zmq::send_flags::dontwait);
    poked = true;
    return true;
  }
  void TellUnmarked(std::chrono::milliseconds) override {}
  void CutClients() override { Past(); }
  void SendEnd() override {}
  bool WaitPast(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mtx);
    return cv.wait_for(lk, limit, [&] { return past; });
  }

 private:
  void Past() {
    {
      std::lock_guard<std::mutex> lk(mtx);
      past = true;
    }
    cv.notify_all();
  }
  zmq::socket_t watch;
  mutable zmq::socket_t poke;
  mutable bool poked = false;
  int reads = 0;
  std::mutex mtx;
  std::condition_variable cv;
  bool past = false;
};

// hubd stops: a channel tells its clients, takes what they write until each
// has marked its last write (answering the mark), and only then cuts them;
// the links get it all, then the channel's end. A client that never marks
// (an older one) costs the bound, and the channel names how long it waited
// and that it stopped taking.
TEST(DataChannel, AStopTakesAllUpToEachClientsMarkOfItsLastWrite) {
  struct Row {
    const char* name;
    bool marks;
    std::chrono::milliseconds bound;
  };
  const Row rows[] = {
      {"the client marks its last write", true, 30s},
      {"the client never marks", false, 200ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zmq::context_t ctx;
    kv8::LogCapture cap;
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, COMPUTER_USB));
    list.push_back(std::make_unique<StopProbe>(ctx));
    hubd::RouterRegistry reg(std::move(list), nullptr);
    auto& ch = dynamic_cast<hubd::DataChannel&>(reg.GetChannelInstance(COMPUTER_USB));
    auto& probe = dynamic_cast<StopProbe&>(reg.GetChannelInstance(TESTMACHINE));
    Backend b(ctx);
    ch.ConnectBackend(b.pubEp, b.subEp);
    Client c(ctx, ch.FrontendPubEp(), ch.FrontendSubEp());
    // The client's connection is up: its packets reach the link.
    for (int i = 0; i < 100 && RecvFrames(b.sub, 50).empty(); ++i)
      SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet("probe")});
    while (!RecvFrames(b.sub, 100).empty()) {
    }
    std::thread stop([&] { reg.StopTaking(std::chrono::steady_clock::now() + row.bound, 50ms); });
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{stop};
    std::vector<std::string> told;
    for (told = RecvFrames(c.sub); !told.empty() && told[1] != "Farewell"; told = RecvFrames(c.sub)) {
    }
    ASSERT_EQ(told.size(), 3u) << "no farewell";
    protoHubd::intf::ConnCheck farewell;
    ASSERT_TRUE(farewell.ParseFromString(told[2]));
    if (row.marks) {
      // Written once the stop could have gone on without the marks: only a
      // stop that waits for them takes this.
      ASSERT_TRUE(probe.WaitPast(30s)) << "the stop never looked at the marks";
      for (const char* data : {"a", "b", "c"}) SendFrames(c.pub, {"DSTINTF:", "DataPacket", Packet(data)});
      protoHubd::intf::ConnCheck mark;
      mark.set_check_id(77);
      mark.set_farewell(farewell.check_id());
      SendFrames(c.pub, {"DSTINTF:", "ConnCheck", mark.SerializeAsString()});
    }
    stop.join();
    std::vector<std::string> atTheLink;
    for (auto f = RecvFrames(b.sub); !f.empty(); f = RecvFrames(b.sub)) {
      atTheLink.push_back(f[1] == "DataPacket" ? DataOf(f) : f[1]);
      if (f[1] == "ChannelEnd") break;
    }
    const std::vector<std::string> expected =
        row.marks ? std::vector<std::string>{"a", "b", "c", "ChannelEnd"} : std::vector<std::string>{"ChannelEnd"};
    EXPECT_EQ(atTheLink, expected);
    if (row.marks) {
      const auto answer = RecvFrames(c.sub);
      protoHubd::intf::ConnCheck taken;
      ASSERT_EQ(answer.size(), 3u) << "the mark is not answered";
      EXPECT_EQ(answer[1], "ConnCheck");
      ASSERT_TRUE(taken.ParseFromString(answer[2]));
      EXPECT_EQ(taken.check_id(), 77u);
      EXPECT_FALSE(cap.contains("Stopped taking"));
    } else {
      EXPECT_TRUE(cap.contains("[COMPUTER_USB] Stopped taking after waiting "));
      EXPECT_TRUE(cap.contains(" ms: 1 of 1 clients did not mark their last write; what they wrote after is not taken"));
    }
  }
}

struct RouterFixture : ::testing::Test {
  RouterFixture() {
    hubd::ChannelList list;
    for (auto id : hubdtest::HubdChannelIds()) list.push_back(std::make_unique<hubd::DataChannel>(ctx, id));
    req = IpcPath("req");
    evt = IpcPath("evt");
    router = std::make_unique<hubd::Router2>(ctx, std::move(list), req, evt);
  }
  Reply Send(const std::string& frame, int timeoutMs = 5000) {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(req);
    s.send(zmq::buffer(frame));
    auto f = RecvFrames(s, timeoutMs);
    Reply r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  Reply Send(const Request& r) { return Send(r.SerializeAsString()); }
  std::vector<Channel> Channels() {
    Request q;
    q.mutable_getchannels();
    auto r = Send(q);
    return {r.getchannels().channels().begin(), r.getchannels().channels().end()};
  }
  zmq::context_t ctx;
  std::string req, evt;
  std::unique_ptr<hubd::Router2> router;
};

TEST_F(RouterFixture, ChannelsInIdOrderWithTheirBoundEndpoints) {
  const auto chans = Channels();
  std::vector<std::string> names;
  for (const auto& c : chans) {
    names.push_back(c.name());
    EXPECT_EQ(c.endpointpub().rfind("tcp://127.0.0.1:", 0), 0u) << c.name();
    EXPECT_EQ(c.endpointsub().rfind("tcp://127.0.0.1:", 0), 0u) << c.name();
    EXPECT_NE(c.endpointpub(), c.endpointsub());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"COMPUTER_A", "COMPUTER_B", "TAB", "MODEM", "COMPUTER_USB", "SERVER_TCP",
                                             "BLUETOOTH", "TESTMACHINE"}));
}

TEST_F(RouterFixture, OddFramesGetAnswersAndKillFromAClientStopsNothing) {
  kv8::LogCapture cap;
  EXPECT_EQ(Send("").msg_case(), Reply::MSG_NOT_SET);
  EXPECT_EQ(Send("garbage\xff").error().name(), "InvalidRequest");
  const Reply kill = Send("KILL");
  EXPECT_EQ(kill.error().name(), "InvalidRequest");
  EXPECT_EQ(kill.error().message(), "Invalid or unsupported Request message");
  // Two frames are one unparsable request, answered like the rest.
  {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(req);
    SendFrames(s, {"", ""});
    auto f = RecvFrames(s);
    Reply r;
    ASSERT_EQ(f.size(), 1u);
    ASSERT_TRUE(r.ParseFromString(f[0]));
    EXPECT_EQ(r.error().name(), "InvalidRequest");
  }
  EXPECT_EQ(Channels().size(), 8u);
  EXPECT_FALSE(router->Ended());
}

TEST_F(RouterFixture, EveryChannelAnswersAConnCheckThroughTheNullInterface) {
  const std::string src = "SRCINTF:" + std::to_string(router->NullInterfaceId());
  EXPECT_EQ(src, "SRCINTF:1481770769");
  protoHubd::intf::ConnCheck check;
  check.set_enable_loopback(true);
  for (const auto& ch : Channels()) {
    // The answer repeats the check's id and says it comes from no link.
    check.set_check_id(5000 + static_cast<uint64_t>(ch.id()));
    Client c(ctx, ch.endpointpub(), ch.endpointsub());
    EXPECT_TRUE(c.Probe({"DSTINTF:", "ConnCheck", check.SerializeAsString()},
                        [&](const std::vector<std::string>& f) {
                          protoHubd::intf::ConnCheck answer;
                          return f.size() == 3 && f[0] == src && f[1] == "ConnCheck" &&
                                 answer.ParseFromString(f[2]) && answer.check_id() == check.check_id() &&
                                 !answer.from_link();
                        }))
        << ch.name();
  }
}

TEST_F(RouterFixture, ARegisteredLinkIsRoutedOnceEvenWhenListedTwice) {
  zmq::socket_t events(ctx, zmq::socket_type::sub);
  events.set(zmq::sockopt::subscribe, "");
  events.connect(evt);
  // The subscription is in place once an event of a stand-in link arrives.
  int probeFar = -1;
  auto probe =
      hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<hubdtest::SocketPairInterface>("probe", &probeFar));
  bool subscribed = false;
  for (int i = 0; i < 100 && !subscribed; ++i) {
    router->Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*probe));
    subscribed = !RecvFrames(events, 100).empty();
    router->Proxy().UnregisterInterface(hubd::InterfaceConnectorInfo(*probe));
  }
  ASSERT_TRUE(subscribed);
  probe.reset();
  close(probeFar);

  int far = -1;
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<hubdtest::SocketPairInterface>("link", &far));
  router->Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*conn));
  // The first event that is not the stand-in's.
  Event e;
  for (;;) {
    const auto ev = RecvFrames(events);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], "protoHubd::router::Event");
    ASSERT_TRUE(e.ParseFromString(ev[1]));
    if (e.interfaceregistered().interface().name() != "probe" && e.interfaceunregistered().interface().name() != "probe")
      break;
  }
  EXPECT_EQ(e.interfaceregistered().interface().name(), "link");
  EXPECT_EQ(e.interfaceregistered().interface().endpointpub(), conn->EndpointPub());

  const uint32_t id = conn->GetInterface()->ID();
  Request q;
  q.mutable_setroute()->set_id(COMPUTER_A);
  q.mutable_setroute()->add_interfaces(id);
  q.mutable_setroute()->add_interfaces(id);
  ASSERT_TRUE(Send(q).has_ok());
  ASSERT_TRUE(conn->WaitSubscribed(5s));
  conn->Start();

  const auto ch = Channels()[0];
  Client c(ctx, ch.endpointpub(), ch.endpointsub());
  const std::string src = "SRCINTF:" + std::to_string(id);
  ASSERT_TRUE(c.Probe({"DSTINTF:" + std::to_string(id), "ConnCheck", ""},
                      [&](const std::vector<std::string>& f) { return f.size() == 3 && f[0] == src; }));
  SendFrames(c.pub, {"DSTINTF:" + std::to_string(id), "DataPacket", Packet("abc")});
  EXPECT_EQ(hubdtest::ReadFor(far, 3), "abc");
  // A second copy would come before a marker sent after the first arrived.
  SendFrames(c.pub, {"DSTINTF:" + std::to_string(id), "DataPacket", Packet("end")});
  EXPECT_EQ(hubdtest::ReadFor(far, 3), "end") << "delivered twice";
  ASSERT_EQ(write(far, "xyz", 3), 3);
  auto f = RecvFrames(c.sub);
  EXPECT_EQ(f.size() == 3 ? f[0] : "", src);
  EXPECT_EQ(DataOf(f), "xyz");
  // A second copy would come before a marker written after the first arrived.
  ASSERT_EQ(write(far, "end", 3), 3);
  f = RecvFrames(c.sub);
  EXPECT_EQ(DataOf(f), "end") << "delivered twice";

  router->Proxy().UnregisterInterface(hubd::InterfaceConnectorInfo(*conn));
  q.Clear();
  q.mutable_getchannelroutes()->set_id(COMPUTER_A);
  EXPECT_EQ(Send(q).getchannelroutes().interfaces_size(), 0);
  conn.reset();
  close(far);
}

TEST(Router, AFatalEndOfTheThreadIsReported) {
  zmq::context_t ctx;
  zmq::socket_t squatter(ctx, zmq::socket_type::rep);
  squatter.bind("tcp://127.0.0.1:*");
  const std::string taken = squatter.get(zmq::sockopt::last_endpoint);
  kv8::LogCapture cap;
  std::atomic<bool> fatal{false};
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubdtest::FakeChannel>(TAB));
  squatter.set(zmq::sockopt::linger, 0);
  hubd::Router2 router(ctx, std::move(list), taken, IpcPath("evt"), [&] { fatal = true; });
  for (int i = 0; i < 500 && !fatal; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fatal);
  EXPECT_TRUE(router.Ended());
  EXPECT_TRUE(cap.contains("[Router] Fatal exception in thread: "));
}

TEST(Router, StopsPromptlyThroughItsOwnEndpoint) {
  zmq::context_t ctx;
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubd::DataChannel>(ctx, TAB));
  const std::string req = IpcPath("req");
  auto router = std::make_unique<hubd::Router2>(ctx, std::move(list), req, IpcPath("evt"));
  // Running and idle: it has answered a request.
  zmq::socket_t s(ctx, zmq::socket_type::req);
  s.set(zmq::sockopt::linger, 0);
  s.connect(req);
  Request q;
  q.mutable_getchannels();
  s.send(zmq::buffer(q.SerializeAsString()));
  ASSERT_EQ(RecvFrames(s).size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  router.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

}  // namespace
