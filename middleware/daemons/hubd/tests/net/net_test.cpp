// The network handler's server requests and the TCP server interface, with
// a real router and channels; computers are the test's own sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "channel.h"
#include "fake_channel.h"
#include "late_router.h"
#include "hubd_intf.pb.h"
#include "kv8log.h"
#include "net/net_handler.h"
#include "net_interface.h"
#include "router.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
using namespace protoHubd;
using hubdtest::ClosedWithin;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;
using hubdtest::Within;

namespace {

std::string Packet(const std::string& data) {
  intf::DataPacket p;
  p.set_data(data);
  return p.SerializeAsString();
}
std::string DataOf(const std::vector<std::string>& f) {
  intf::DataPacket p;
  return f.size() == 3 && p.ParseFromString(f[2]) ? p.data() : "<none>";
}

int Connect(int port, int rcvbuf = 0) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Abstract socket names belong to the network namespace, which is this
// run's own (in a pid namespace every run is pid 1, and other checkouts run
// this test at the same time); they leave no file behind.
std::string Ipc(const std::string& tag) { return "ipc://@hubd-net-" + tag; }

// With `lateRouter` the handler reaches the router through a LateRouter.
struct Net : ::testing::Test {
  explicit Net(size_t maxClients = 32, bool lateRouter = false) {
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::SERVER_TCP));
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::TAB));
    router = std::make_unique<hubd::Router2>(ctx, std::move(list), Ipc("rreq"), Ipc("rpub"));
    if (lateRouter) {
      late = std::make_unique<hubdtest::LateRouter>(ctx, Ipc("late"), Ipc("rreq"));
      lateProxy = std::make_unique<hubd::RouterProxy2>(ctx, Ipc("late"));
    }
    handler = std::make_unique<hubd::net::Handler>(ctx, late ? *lateProxy : router->Proxy(),
                                                   hubd::InterfaceConnectorFactory(ctx), nullptr, Ipc("nreq"),
                                                   Ipc("npub"), maxClients);
  }
  ~Net() override {
    handler.reset();
    late.reset();
    router.reset();
  }
  template <class Rep, class Req>
  Rep Send(const std::string& ep, const Req& q) {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(ep);
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s);
    Rep r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  net::Reply NetCall(const net::Request& q) { return Send<net::Reply>(Ipc("nreq"), q); }
  router::Reply RouterCall(const router::Request& q) { return Send<router::Reply>(Ipc("rreq"), q); }
  net::Reply NewServer(net::Protocol p, const std::string& ip, uint32_t port) {
    net::Request q;
    q.mutable_newserver()->set_protocol(p);
    q.mutable_newserver()->set_ip(ip);
    q.mutable_newserver()->set_port(port);
    return NetCall(q);
  }
  net::Reply Close(uint32_t id) {
    net::Request q;
    q.mutable_closeconnection()->set_interface_linkid(id);
    return NetCall(q);
  }
  void Route(router::ChannelId ch, uint32_t id) {
    router::Request q;
    q.mutable_addroute()->set_id(ch);
    q.mutable_addroute()->set_linkid(id);
    ASSERT_TRUE(RouterCall(q).has_ok());
  }
  std::vector<std::string> Names() {
    router::Request q;
    q.mutable_getinterfaces();
    std::vector<std::string> out;
    const auto reply = RouterCall(q);
    for (const auto& i : reply.getinterfaces().interfaces()) out.push_back(i.name());
    return out;
  }
  router::Channel Channel(router::ChannelId id) {
    router::Request q;
    q.mutable_getchannel()->set_id(id);
    return RouterCall(q).getchannel().channel();
  }
  zmq::context_t ctx;
  std::unique_ptr<hubd::Router2> router;
  std::unique_ptr<hubdtest::LateRouter> late;
  std::unique_ptr<hubd::RouterProxy2> lateProxy;
  std::unique_ptr<hubd::net::Handler> handler;
};

// A channel client that has joined (its subscription reached the proxy).
struct Client {
  Client(zmq::context_t& ctx, const router::Channel& ch)
      : pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub) {
    pub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "");
    pub.connect(ch.endpointsub());
    sub.connect(ch.endpointpub());
    intf::ConnCheck c;
    for (int i = 0; i < 100; ++i) {
      SendFrames(pub, {"DSTINTF:", "ConnCheck", c.SerializeAsString()});
      if (!RecvFrames(sub, 50).empty()) break;
    }
    while (!RecvFrames(sub, 100).empty()) {
    }
  }
  zmq::socket_t pub;
  zmq::socket_t sub;
};

// A channel client that takes every message from its subscription on
// (Client drains what comes while it joins).
zmq::socket_t Listener(zmq::context_t& ctx, const router::Channel& ch) {
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "");
  sub.connect(ch.endpointpub());
  return sub;
}

// The data of the packets a client receives, until `want` bytes came.
std::string DataFrom(zmq::socket_t sub, size_t want) {
  std::string got;
  for (auto f = RecvFrames(sub); !f.empty() && got.size() < want; f = RecvFrames(sub))
    if (f[1] == "DataPacket") got += DataOf(f);
  return got;
}

TEST_F(Net, ServerRequests) {
  const auto first = NewServer(net::TCP, "0.0.0.0", 21967);
  ASSERT_TRUE(first.has_newserver()) << first.error().message();
  EXPECT_EQ(first.newserver().interface_linkid(), 2533699326u);
  EXPECT_EQ(NewServer(net::TCP, "0.0.0.0", 21967).newserver().interface_linkid(), 2533699326u);
  EXPECT_EQ(Names(), std::vector<std::string>{"srv-tcp-0.0.0.0:21967"});

  EXPECT_TRUE(Close(12345).has_ok());
  net::Request other;
  other.mutable_enablewifi();
  EXPECT_EQ(NetCall(other).error().name(), "RequestFailed");
  EXPECT_EQ(NetCall(net::Request()).msg_case(), net::Reply::MSG_NOT_SET);
  EXPECT_EQ(Send<net::Reply>(Ipc("nreq"), router::Request()).msg_case(), net::Reply::MSG_NOT_SET);
  {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("nreq"));
    s.send(zmq::str_buffer("KILL"));
    auto f = RecvFrames(s);
    net::Reply r;
    ASSERT_EQ(f.size(), 1u);
    ASSERT_TRUE(r.ParseFromString(f[0]));
    EXPECT_EQ(r.error().name(), "InvalidRequest");
  }
  EXPECT_FALSE(handler->Ended());
  EXPECT_TRUE(Close(2533699326u).has_ok());
  EXPECT_TRUE(Names().empty());
}

struct CappedNet : Net {
  CappedNet() : Net(2) {}
};

TEST_F(CappedNet, AClientBeyondTheCapIsClosedAndAStuckClientHarmsNoOther) {
  kv8::LogCapture cap;
  const uint32_t srv = NewServer(net::TCP, "0.0.0.0", 21967).newserver().interface_linkid();
  Route(router::SERVER_TCP, srv);
  Client ch(ctx, Channel(router::SERVER_TCP));
  const int stuck = Connect(21967, 4096);
  ASSERT_EQ(write(stuck, "s", 1), 1);
  auto f = RecvFrames(ch.sub);
  const std::string idStuck = f.size() == 3 ? f[0].substr(8) : "";
  const int ok = Connect(21967);
  ASSERT_EQ(write(ok, "o", 1), 1);
  f = RecvFrames(ch.sub);
  const std::string idOk = f.size() == 3 ? f[0].substr(8) : "";
  // One more than the cap: accepted, logged, closed.
  const int extra = Connect(21967);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(cap.waitFor("Client limit 2 reached", 30s));
  EXPECT_TRUE(ClosedWithin(extra, 30s)) << "kept open";
  EXPECT_EQ(Names().size(), 3u);
  close(extra);

  // The stuck computer never reads: its queue stops at the cap, and the
  // channel is held back behind it until the link's own bound has passed
  // without progress; only then is what comes for it dropped, and named.
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 96; ++i) SendFrames(ch.pub, {"DSTINTF:" + idStuck, "DataPacket", Packet(chunk)});
  EXPECT_TRUE(cap.waitFor("The link took nothing for 30000 ms", 90s));
  EXPECT_TRUE(cap.waitFor("bytes got lost on write", 30s));
  SendFrames(ch.pub, {"DSTINTF:" + idOk, "DataPacket", Packet("fine")});
  // Behind six megabytes every link of the channel reads (and all but one
  // drop): a slow build on a busy machine takes its time.
  EXPECT_EQ(hubdtest::ReadFor(ok, 4, 30s), "fine");
  close(stuck);
  close(ok);
}

struct LateNet : Net {
  LateNet() : Net(32, true) {}
};

// The router answers after the 500 ms but applies the registration all the
// same: it is withdrawn, so no record stays without a link behind it and the
// same link can be registered again.
TEST_F(LateNet, AnUnansweredRegistrationIsWithdrawn) {
  late->Hold();
  const auto refused = NewServer(net::TCP, "0.0.0.0", 21967);
  ASSERT_TRUE(refused.has_error());
  EXPECT_EQ(refused.error().message().rfind("HubdProxy timeout", 0), 0u) << refused.error().message();
  late->Release();
  ASSERT_TRUE(late->Idle());
  EXPECT_EQ(late->Applied(), (std::vector<std::string>{"RegisterInterface", "UnregisterInterface"}));
  EXPECT_TRUE(Names().empty());

  const auto again = NewServer(net::TCP, "0.0.0.0", 21967);
  ASSERT_TRUE(again.has_newserver()) << again.error().message();
  const uint32_t srv = again.newserver().interface_linkid();
  Route(router::SERVER_TCP, srv);

  // A computer accepted while the router is busy is closed; its late
  // registration goes again.
  late->Hold();
  const int c = Connect(21967);
  ASSERT_GE(c, 0);
  EXPECT_TRUE(ClosedWithin(c, 5000ms));
  late->Release();
  ASSERT_TRUE(late->Idle());
  EXPECT_EQ(Names(), std::vector<std::string>{"srv-tcp-0.0.0.0:21967"});
  close(c);
  // The next computer is served.
  Client ch(ctx, Channel(router::SERVER_TCP));
  const int d = Connect(21967);
  ASSERT_EQ(write(d, "d", 1), 1);
  EXPECT_EQ(DataOf(RecvFrames(ch.sub)), "d");
  close(d);
}

TEST(RefusalLog, OneLineABurstAndStalePeersForgotten) {
  hubd::RefusalLog log;
  const auto t0 = std::chrono::steady_clock::now();
  const auto gap = hubd::RefusalLog::BURST_GAP;
  EXPECT_TRUE(log.Refused("10.0.0.1", t0));
  EXPECT_FALSE(log.Refused("10.0.0.1", t0 + gap / 2));
  EXPECT_TRUE(log.Refused("10.0.0.2", t0 + gap / 2));
  EXPECT_TRUE(log.Refused("10.0.0.1", t0 + gap / 2 + gap));
  log.Accepted("10.0.0.1");
  EXPECT_TRUE(log.Refused("10.0.0.1", t0 + gap * 2));
  // Many addresses refused once each and never again leave nothing behind.
  for (int i = 0; i < 1000; ++i) log.Refused("192.0.2." + std::to_string(i), t0 + gap * 3);
  log.Refused("10.0.0.3", t0 + gap * 5);
  EXPECT_EQ(log.Tracked(), 1u);
}

// A server that notes, on its connector's thread, when each of its accept
// attempts began and how it ended, and counts the connector's passes.
class StampedServer : public hubd::NetServerInterface {
 public:
  using NetServerInterface::NetServerInterface;
  struct Attempt {
    std::chrono::steady_clock::time_point began;
    std::string error;  // empty when it did not fail
  };
  std::vector<IPollable::Descriptor> PollableDescriptors() override {
    ++passes;
    return NetServerInterface::PollableDescriptors();
  }
  size_t Read(hubd::Bytes& b) override {
    const auto began = std::chrono::steady_clock::now();
    const uint64_t before = AcceptAttempts();
    try {
      const size_t n = NetServerInterface::Read(b);
      Note(before, {began, ""});
      return n;
    } catch (const std::exception& e) {
      Note(before, {began, e.what()});
      throw;
    }
  }
  std::vector<Attempt> Attempts() {
    std::lock_guard<std::mutex> lk(mtx);
    return attempts;
  }
  std::atomic<int> passes{0};

 private:
  void Note(uint64_t before, Attempt a) {
    if (AcceptAttempts() == before) return;  // paused: no attempt
    std::lock_guard<std::mutex> lk(mtx);
    attempts.push_back(std::move(a));
  }
  std::mutex mtx;
  std::vector<Attempt> attempts;
};

// True when a socket of this network namespace listens on the abstract name.
bool Listening(const std::string& name) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > name.size() + 1 && line.compare(line.size() - name.size() - 1, std::string::npos, "@" + name) == 0)
      return true;
  return false;
}

TEST(NetServer, DescriptorShortagePausesAcceptingWithoutSpinning) {
  kv8::LogCapture cap;
  zmq::context_t ctx;
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubdtest::FakeChannel>(router::TAB));
  hubd::Router2 router(ctx, std::move(list), Ipc("sreq"), Ipc("spub"));
  hubd::EthSettings s;
  s.IPAddr = "127.0.0.1";
  s.Port = 21969;
  s.IsServer = true;
  auto server = std::make_unique<StampedServer>(router.Proxy(), hubd::InterfaceConnectorFactory(ctx), s);
  StampedServer* srv = server.get();
  srv->Open();
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::move(server));
  conn->Start();
  // Whatever takes a descriptor of its own has taken it before they run
  // out: the router thread's sockets are bound (one that failed for want
  // of descriptors would close its sockets and hand some back), the
  // connector watches the server. The sanitizer build checks an object's
  // type through a pipe the first time it meets it: the error a shortage
  // raises is met once before.
  ASSERT_TRUE(Within(30s, [] { return Listening("hubd-net-spub"); })) << "the router does not run";
  ASSERT_TRUE(Within(30s, [&] { return srv->passes > 0; }));
  try {
    throw hubd::NetInterfaceException(*srv, "met", true);
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()), "");
  }

  // Descriptors run out; one is handed back for the computer's socket, so
  // the kernel completes its connection but the server cannot accept it.
  std::vector<int> hog;
  int fd;
  while ((fd = dup(0)) >= 0) hog.push_back(fd);
  const int why = errno;
  ASSERT_EQ(why, EMFILE) << "descriptors did not run out";
  close(hog.back());
  hog.pop_back();
  const int peer = Connect(21969);
  ASSERT_GE(peer, 0);
  // The pause runs from when the failed attempt began to when the next one
  // began: a busy machine can only make it longer.
  const bool retried = Within(30s, [&] { return srv->Attempts().size() >= 2; });
  for (int h : hog) close(h);
  const auto attempts = srv->Attempts();
  std::string seen;
  for (const auto& a : attempts) seen += "\n  " + (a.error.empty() ? std::string("accepted") : a.error);
  ASSERT_TRUE(retried) << attempts.size() << " attempts:" << seen << "\nthe log: " << ::testing::PrintToString(cap.texts());
  EXPECT_EQ(attempts[0].error, "srv-tcp-127.0.0.1:21969: Failed accepting client connection Too many open files (24)")
      << seen;
  const auto pause = attempts[1].began - attempts[0].began;
  EXPECT_GE(pause, std::chrono::milliseconds(hubd::NetServerInterface::ACCEPT_PAUSE_MS))
      << "accept paused for " << std::chrono::duration_cast<std::chrono::milliseconds>(pause).count() << " ms";
  // Service resumes once descriptors are back.
  EXPECT_TRUE(Within(30s, [&] { return srv->ClientCount() == 1; })) << srv->ClientCount();
  close(peer);
  conn.reset();
}

}  // namespace

namespace {

TEST(NetHandler, AWorkerThatCannotBindIsReportedAndStopsPromptly) {
  zmq::context_t ctx;
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubdtest::FakeChannel>(router::TAB));
  hubd::Router2 router(ctx, std::move(list), Ipc("freq"), Ipc("fpub"));
  zmq::socket_t squatter(ctx, zmq::socket_type::rep);
  squatter.set(zmq::sockopt::linger, 0);
  squatter.bind("tcp://127.0.0.1:*");
  const std::string taken = squatter.get(zmq::sockopt::last_endpoint);
  kv8::LogCapture cap;
  std::atomic<bool> fatal{false};
  auto handler = std::make_unique<hubd::net::Handler>(ctx, router.Proxy(), hubd::InterfaceConnectorFactory(ctx),
                                                      [&] { fatal = true; }, taken, Ipc("fnpub"));
  for (int i = 0; i < 500 && !fatal; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fatal);
  EXPECT_TRUE(cap.contains("[net::Handler] Unspecified exception"));
  const auto t0 = std::chrono::steady_clock::now();
  handler.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

}  // namespace

namespace {

hubd::EthSettings Out(int port, hubd::EthIPProto proto = hubd::EthIPProto::TCP) {
  hubd::EthSettings s;
  s.Proto = proto;
  s.IPAddr = "127.0.0.1";
  s.Port = static_cast<uint32_t>(port);
  return s;
}

int Listen(int port, int backlog = 4) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int AcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

TEST(NetClientOut, NamesRefusalsAndRetries) {
  hubd::EthSettings srv = Out(4000);
  srv.IsServer = true;
  hubd::NetClientOutInterface bad(srv);
  EXPECT_EQ(bad.Name(), "srv-tcp-127.0.0.1:4000");
  try {
    bad.Open();
    ADD_FAILURE();
  } catch (const hubd::NetInterfaceException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("NetClientOutInterface accepts only client connections", 0), 0u);
  }
  EXPECT_EQ(hubd::NetClientOutInterface(Out(4000)).Name(), "tcp-127.0.0.1:4000");

  kv8::LogCapture cap;
  {
    // Nothing listens: refused, retried after the wait.
    hubd::NetClientOutInterface refused(Out(23001), 20);
    refused.Open();
    for (int i = 0; i < 300 && cap.texts(LOG_ERR).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    const auto errs = cap.texts(LOG_ERR);
    ASSERT_GE(errs.size(), 2u);
    EXPECT_EQ(errs[0], "[tcp-127.0.0.1:23001] Connect failed: Connection refused");
    EXPECT_FALSE(refused.Connected());
  }
  cap.clear();
  {
    // A silent peer: its accept queue is full, the handshake never ends.
    const int l = Listen(23002, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
      const int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(23002);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(f);
    }
    // Full once one connection waits to be accepted (a backlog of 0).
    pollfd full{l, POLLIN, 0};
    ASSERT_EQ(poll(&full, 1, 5000), 1);
    hubd::NetClientOutInterface silent(Out(23002), 20);
    silent.Open();
    EXPECT_TRUE(cap.waitFor("[tcp-127.0.0.1:23002] Connect attempt timed out", 5s));
    silent.Close();
    for (int f : fillers) close(f);
    close(l);
  }
  // UDP counts as connected at once.
  hubd::NetClientOutInterface udp(Out(23003, hubd::EthIPProto::UDP), 20);
  EXPECT_EQ(udp.Name(), "udp-127.0.0.1:23003");
  udp.Open();
  for (int i = 0; i < 200 && !udp.Connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(udp.Connected());
}

// A channel's sending side on an opened and started connector (held: it
// reads nothing of its link), once the connector's subscription has arrived
// (empty socket when it did not).
zmq::socket_t Sender(zmq::context_t& ctx, hubd::InterfaceConnector& conn, bool held = false) {
  conn.GetOuterInterface()->Open();
  zmq::socket_t tx(ctx, zmq::socket_type::xpub);
  tx.set(zmq::sockopt::linger, 0);
  tx.connect(conn.EndpointSub());
  if (held)
    conn.StartHeld();
  else
    conn.Start();
  zmq::message_t sub;
  zmq::pollitem_t item{tx.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, 5s) != 1 || !tx.recv(sub)) return zmq::socket_t();
  return tx;
}

// Written before the connection is made, with nothing else going on: the
// connection made wakes the connector, which writes what waits, whether it
// reads its link or holds it (no channel client listens yet).
TEST(NetClientOut, BytesWrittenBeforeTheConnectionArriveWithoutOtherTraffic) {
  const struct {
    const char* what;
    bool held;
    int port;
  } rows[] = {{"read", false, 23004}, {"held", true, 23009}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    zmq::context_t ctx;
    kv8::LogCapture cap;
    auto conn =
        hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<hubd::NetClientOutInterface>(Out(row.port), 20));
    zmq::socket_t tx = Sender(ctx, *conn, row.held);
    ASSERT_TRUE(tx);
    SendFrames(tx, {"DSTINTF:", "DataPacket", Packet("early")});
    // Taken and queued while nothing listens.
    ASSERT_TRUE(cap.waitFor("[Connector:tcp-127.0.0.1:" + std::to_string(row.port) + "] Write 5 bytes to interface", 5s));
    const int l = Listen(row.port);
    const int peer = AcceptWithin(l, 5000);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(hubdtest::ReadFor(peer, 5, 3000ms), "early");
    if (!row.held) {
      // The peer leaves: detected, and a new connection is made at once.
      close(peer);
      const std::string port = std::to_string(row.port);
      EXPECT_TRUE(cap.waitFor("[tcp-127.0.0.1:" + port + "] Disconnect detected", 5s));
      const int again = AcceptWithin(l, 5000);
      EXPECT_GE(again, 0);
      conn.reset();
      close(again);
    } else {
      conn.reset();
      close(peer);
    }
    close(l);
  }
}

using CountingOut = hubdtest::CountingPasses<hubd::NetClientOutInterface>;

// A datagram to a port where nothing listens leaves an error on the socket
// (port unreachable): it is read and logged, the connector does not spin.
TEST(NetClientOut, AnUnreachableUdpPeerDoesNotMakeTheConnectorSpin) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  auto out = std::make_unique<CountingOut>(Out(23007, hubd::EthIPProto::UDP), 20);
  CountingOut* udp = out.get();
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::move(out));
  zmq::socket_t tx = Sender(ctx, *conn);
  ASSERT_TRUE(tx);
  zmq::socket_t rx(ctx, zmq::socket_type::sub);
  rx.set(zmq::sockopt::linger, 0);
  rx.set(zmq::sockopt::subscribe, hubd::kSrcTopic);
  rx.connect(conn->EndpointPub());
  auto check = [&] {
    intf::ConnCheck c;
    SendFrames(tx, {"DSTINTF:", "ConnCheck", c.SerializeAsString()});
  };
  for (int i = 0; i < 100 && RecvFrames(rx, 50).empty(); ++i) check();
  while (!RecvFrames(rx, 100).empty()) {
  }
  for (int i = 0; i < 200 && !udp->Connected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(udp->Connected());
  SendFrames(tx, {"DSTINTF:", "DataPacket", Packet("ping")});
  EXPECT_TRUE(cap.waitFor("[udp-127.0.0.1:23007] Read error: Connection refused", 5s));
  // Checks answered one at a time: a connector that does not spin passes
  // once for each, however long the machine makes it wait; one that spins
  // passes all the while.
  const int before = udp->passes;
  constexpr int kChecks = 50;
  for (int i = 0; i < kChecks; ++i) {
    check();
    ASSERT_EQ(RecvFrames(rx).size(), 3u) << "check " << i << " not answered";
  }
  EXPECT_LE(udp->passes - before, 2 * kChecks + 10) << "the connector spins on the socket's error";
  conn.reset();
}

// What a peer sends the moment hubd's outgoing connection is made, before
// the requester has routed the link and a channel client listens, waits in
// the connection and reaches the client once it does.
TEST_F(Net, AnOutgoingConnectionsFirstBytesWaitForAClient) {
  kv8::LogCapture cap;
  const int l = Listen(23008);
  net::Request q;
  q.mutable_newconnection()->set_protocol(net::TCP);
  q.mutable_newconnection()->set_ip("127.0.0.1");
  q.mutable_newconnection()->set_port(23008);
  const auto r = NetCall(q);
  ASSERT_TRUE(r.has_newconnection()) << r.DebugString();
  const uint32_t id = r.newconnection().interface_linkid();
  const int peer = AcceptWithin(l, 5000);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(write(peer, "greeting", 8), 8);
  // The connector has seen them and holds them (one that reads at once would
  // have published them to nobody by now): none listens before this.
  ASSERT_TRUE(cap.waitFor("] Held: what the link sends waits there", 5s));
  Route(router::TAB, id);
  EXPECT_EQ(DataFrom(Listener(ctx, Channel(router::TAB)), 8), "greeting");
  EXPECT_TRUE(Close(id).has_ok());
  close(peer);
  close(l);
}

TEST_F(Net, NewConnectionTwiceGivesOneLink) {
  net::Request q;
  q.mutable_newconnection()->set_protocol(net::TCP);
  q.mutable_newconnection()->set_ip("127.0.0.1");
  q.mutable_newconnection()->set_port(23005);
  const auto first = NetCall(q);
  ASSERT_TRUE(first.has_newconnection()) << first.error().message();
  EXPECT_EQ(first.newconnection().interface_linkid(), hubd::CalcLinkIDFromName("tcp-127.0.0.1:23005"));
  EXPECT_EQ(NetCall(q).newconnection().interface_linkid(), first.newconnection().interface_linkid());
  EXPECT_EQ(Names(), std::vector<std::string>{"tcp-127.0.0.1:23005"});
  EXPECT_TRUE(Close(first.newconnection().interface_linkid()).has_ok());
  EXPECT_TRUE(Names().empty());
}

}  // namespace

namespace {

// The TCP server's edge cases, one row each; every row opens what it needs
// and closes its server again.
TEST_F(Net, TcpServerEdgeCases) {
  hubd::EthSettings s;
  s.IPAddr = "127.0.0.1";
  s.Port = 21975;
  s.IsServer = true;
  struct Row {
    const char* what;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"a server request with the server flag cleared is refused",
       [&] {
         hubd::EthSettings c = s;
         c.IsServer = false;
         try {
           hubd::NetServerInterface x(router->Proxy(), hubd::InterfaceConnectorFactory(ctx), c);
           ADD_FAILURE() << "accepted";
         } catch (const std::exception& e) {
           EXPECT_EQ(std::string(e.what()).substr(0, 34), "EthSettings must be of type server");
         }
       }},
      {"UDP, a taken port and a bad address are refused and leave no socket",
       [&] {
      const struct {
        net::Protocol proto;
        std::string ip;
        uint32_t port;
        std::string error;
      } refused[] = {
          {net::UDP, "0.0.0.0", 21970, "UDP server is not supported"},
          {net::TCP, "0.0.0.0", 21967 + 1000, ""},  // placeholder replaced below
          {net::TCP, "999.1.1.1", 21971, "Invalid network address"},
      };
      // A port that is already taken.
      const int squatter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(22967);
      ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(listen(squatter, 1), 0);
      for (const auto& c : refused) {
        const auto r = NewServer(c.proto, c.ip, c.port);
        ASSERT_TRUE(r.has_error()) << c.ip << ":" << c.port;
        EXPECT_EQ(r.error().name(), "RequestFailed");
        const std::string want =
            c.error.empty() ? "Failed binding to address 0.0.0.0:22967 Address already in use (98)" : c.error;
        EXPECT_EQ(r.error().message().substr(0, want.size()), want) << c.ip;
      }
      EXPECT_EQ(hubdtest::SocketsOnPort(22967), 1) << "a refused server left its socket";
      close(squatter);
       }},
      {"opening an open server changes nothing; an unknown link id removes nothing; the server swallows writes",
       [&] {
         hubd::NetServerInterface x(router->Proxy(), hubd::InterfaceConnectorFactory(ctx), s);
         x.Open();
         const auto fd = x.PollableDescriptors();
         x.Open();
         EXPECT_EQ(x.PollableDescriptors().front().fd, fd.front().fd);
         EXPECT_EQ(hubdtest::SocketsOnPort(21975), 1);
         EXPECT_FALSE(x.TryRemoveInterface(42));
         hubd::Bytes b{'x'};
         EXPECT_EQ(x.Write(b), 1u);
         x.Close();
         EXPECT_TRUE(x.PollableDescriptors().empty());
       }},
      {"a closed client, accepted or the device's own, takes no writes (its writer names them); an accepted "
       "one cannot be re-opened",
       [&] {
         int sv[2];
         ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
         hubd::NetClientInterface c(sv[0], "10.0.0.2", 50514, "srv-tcp-0.0.0.0:21967");
         EXPECT_EQ(c.Name(), "srv-tcp-0.0.0.0:21967-10.0.0.2:50514");
         c.Open();  // open: nothing
         c.Close();
         hubd::Bytes b(7, 'x');
         EXPECT_EQ(c.Write(b), 0u);
         hubd::NetClientOutInterface out(Out(23010), 20);
         EXPECT_EQ(out.Write(b), 0u);
         close(sv[1]);
         try {
           c.Open();
           ADD_FAILURE() << "re-opened";
         } catch (const std::exception& e) {
           EXPECT_EQ(std::string(e.what()).substr(0, 29), "Interface cannot be re-opened");
         }
       }},
      {"two computers get two link ids; a reply to one reaches only it; closing one leaves the other; a leaving "
       "computer is logged and disappears at the next accept",
       [&] {
      const uint32_t srv = NewServer(net::TCP, "0.0.0.0", 21967).newserver().interface_linkid();
      Route(router::SERVER_TCP, srv);
      Client ch(ctx, Channel(router::SERVER_TCP));
      // Sent at once after connecting: must not be lost.
      const int a = Connect(21967);
      ASSERT_GE(a, 0);
      ASSERT_EQ(write(a, "first", 5), 5);
      auto f = RecvFrames(ch.sub);
      ASSERT_EQ(f.size(), 3u);
      EXPECT_EQ(DataOf(f), "first");
      const std::string idA = f[0].substr(8);
      const int b = Connect(21967);
      ASSERT_EQ(write(b, "second", 6), 6);
      f = RecvFrames(ch.sub);
      EXPECT_EQ(DataOf(f), "second");
      const std::string idB = f.size() == 3 ? f[0].substr(8) : "";
      EXPECT_NE(idA, idB);
      // A reply to one link id reaches that computer only.
      SendFrames(ch.pub, {"DSTINTF:" + idA, "DataPacket", Packet("for-a")});
      EXPECT_EQ(hubdtest::ReadFor(a, 5), "for-a");
      // b's next bytes are those to all: a reply to a would come before.
      SendFrames(ch.pub, {"DSTINTF:", "DataPacket", Packet("all")});
      EXPECT_EQ(hubdtest::ReadFor(a, 3), "all");
      EXPECT_EQ(hubdtest::ReadFor(b, 3), "all");

      // Closing one client by its link id leaves the other.
      EXPECT_TRUE(Close(static_cast<uint32_t>(std::stoul(idA))).has_ok());
      EXPECT_TRUE(ClosedWithin(a, 30s)) << "kept open";
      EXPECT_EQ(Names().size(), 2u);
      ASSERT_EQ(write(b, "still", 5), 5);
      EXPECT_EQ(DataOf(RecvFrames(ch.sub)), "still");

      // A computer that leaves stays registered until the next accept.
      kv8::LogCapture cap;
      close(b);
      ASSERT_TRUE(cap.waitFor("Connection closed", 5s));
      EXPECT_EQ(Names().size(), 2u);
      const int c = Connect(21967);
      ASSERT_EQ(write(c, "third", 5), 5);
      EXPECT_EQ(DataOf(RecvFrames(ch.sub)), "third");
      EXPECT_EQ(Names().size(), 2u);  // server and the new client
      close(a);
      close(c);
         EXPECT_TRUE(Close(srv).has_ok());
       }},
      {"a computer's first bytes wait for a channel client however late it comes, and one that leaves meanwhile "
       "frees its slot",
       [&] {
      const uint32_t srv = NewServer(net::TCP, "0.0.0.0", 21967).newserver().interface_linkid();
      Route(router::SERVER_TCP, srv);
      kv8::LogCapture cap;
      const int a = Connect(21967);
      ASSERT_GE(a, 0);
      ASSERT_EQ(write(a, "early", 5), 5);
      // Registered and routed, nobody listening yet.
      ASSERT_TRUE(cap.waitFor("New client", 5s));
      ASSERT_TRUE(Within(5s, [&] { return Names().size() == 2; }));
      // The connector holds them; another computer comes and goes meanwhile.
      ASSERT_TRUE(cap.waitFor("] Held: what the link sends waits there", 5s));
      const int b = Connect(21967);
      ASSERT_GE(b, 0);
      ASSERT_TRUE(Within(5s, [&] { return Names().size() == 3; }));
      close(b);
      EXPECT_TRUE(cap.waitFor("Connection closed", 5s)) << "a held computer that left was not seen";
      EXPECT_EQ(DataFrom(Listener(ctx, Channel(router::SERVER_TCP)), 5), "early");
      close(a);
      EXPECT_TRUE(Close(srv).has_ok());
       }},
      {"routes given to the server later do not reach connected clients",
       [&] {
      const uint32_t srv = NewServer(net::TCP, "0.0.0.0", 21967).newserver().interface_linkid();
      Route(router::SERVER_TCP, srv);
      Client ch(ctx, Channel(router::SERVER_TCP));
      const int a = Connect(21967);
      ASSERT_EQ(write(a, "a", 1), 1);
      auto f = RecvFrames(ch.sub);
      ASSERT_EQ(f.size(), 3u);
      const uint32_t idA = static_cast<uint32_t>(std::stoul(f[0].substr(8)));
      Route(router::TAB, srv);
      router::Request q;
      q.mutable_getinterfaceroutes()->set_linkid(idA);
      const auto r = RouterCall(q);
      ASSERT_EQ(r.getinterfaceroutes().channels_size(), 1);
      EXPECT_EQ(r.getinterfaceroutes().channels(0), router::SERVER_TCP);
      const int b = Connect(21967);
      ASSERT_EQ(write(b, "b", 1), 1);
      f = RecvFrames(ch.sub);
      ASSERT_EQ(f.size(), 3u);
      q.mutable_getinterfaceroutes()->set_linkid(static_cast<uint32_t>(std::stoul(f[0].substr(8))));
      EXPECT_EQ(RouterCall(q).getinterfaceroutes().channels_size(), 2);
      close(a);
      close(b);
         EXPECT_TRUE(Close(srv).has_ok());
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.run();
    EXPECT_TRUE(Names().empty());
  }
}

}  // namespace
