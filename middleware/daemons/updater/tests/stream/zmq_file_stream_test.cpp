// Port 3002: which messages are forwarded, chunks through to the update
// folder, messages too large for the cap.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file_utils.h"
#include "kv8log.h"
#include "peer_limit.h"
#include "temp_dir.h"
#include "updater_rpc.h"
#include "zmq/zmq_kv8.h"
#include "zmq_file_stream.h"

using namespace updtest;
using namespace std::chrono_literals;

namespace {

struct Recorder {
  void operator()(const RPCRequest& r) {
    std::lock_guard<std::mutex> lk(mtx);
    calls.push_back(r.Method + ":" + std::to_string(r.Data.size()));
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lk(mtx);
    return calls;
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (get().size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return get().size() >= n;
  }
  std::mutex mtx;
  std::vector<std::string> calls;
};

// A peer of the stream's port, as the computer tool is.
zmq::socket_t peer(zmq::context_t& ctx, ZmqFileStream& stream) {
  zmq::socket_t pub(ctx, zmq::socket_type::pub);
  pub.set(zmq::sockopt::linger, 0);
  pub.connect(stream.BoundEndpoint());
  return pub;
}

void publish(zmq::socket_t& pub, const std::vector<std::string>& frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    pub.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

// Publishes a probe until the stream has forwarded one: the subscription
// takes a moment.
bool subscribed(zmq::socket_t& pub, Recorder& recorder) {
  for (int i = 0; i < 50 && recorder.get().empty(); ++i) {
    publish(pub, {"StartUpdate", ""});
    std::this_thread::sleep_for(100ms);
  }
  return !recorder.get().empty();
}

TEST(ZmqFileStreamTest, Decisions) {
  using D = ZmqFileStream::Decision;
  const std::pair<std::vector<std::string>, D> cases[] = {
      {{"SendFile"}, D::Drop},
      {{"SendFile", "x", "y"}, D::Drop},
      {{"SendFile", "x"}, D::Forward},
      {{"StartUpdate", ""}, D::Forward},
      {{"GetStatus", ""}, D::Refuse},
      {{"ShutdownReq", ""}, D::Refuse},
      {{"sendfile", ""}, D::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(ZmqFileStream::Decide(c.first), c.second) << c.first[0];
}

TEST(ZmqFileStreamTest, ForwardsOnlyWhatItShould) {
  auto recorder = std::make_shared<Recorder>();
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [recorder](const RPCRequest& r) { (*recorder)(r); });
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  std::this_thread::sleep_for(300ms);
  kv8::LogCapture log;
  publish(pub, {"SendFile", "a", "b"});
  publish(pub, {"GetStatus", ""});
  publish(pub, {"Get\nStatus\x1b[1m", ""});
  publish(pub, {"SendFile", "chunk"});
  publish(pub, {"StartUpdate", ""});
  ASSERT_TRUE(recorder->waitFor(2, 5s));
  EXPECT_EQ(recorder->get(), (std::vector<std::string>{"SendFile:5", "StartUpdate:0"}));
  EXPECT_TRUE(log.contains("[ZmqFileStream] Message 'GetStatus' cannot be handled"));
  // Type names reach the log escaped.
  const auto warnings = log.texts(LOG_WARNING);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "[ZmqFileStream] Message 'Get?Status?[1m' cannot be handled"),
            warnings.end());
  for (const auto& line : log.texts()) EXPECT_EQ(line.find("'a'"), std::string::npos);
  EXPECT_EQ(log.texts(LOG_WARNING).size(), 2u);
  stream.Stop();
}

// What one peer may have queued is bounded, so the peers are too: beyond the
// limit a peer is refused at its handshake (logged once); a new one gets in
// once another has left. Frames beyond a request's two are not kept.
TEST(ZmqFileStreamTest, PeersBeyondTheLimitRefused) {
  auto recorder = std::make_shared<Recorder>();
  kv8::LogCapture log;
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [recorder](const RPCRequest& r) { (*recorder)(r); },
                       ZmqFileStream::DEFAULT_MAX_MESSAGE, 2);
  stream.Start();
  zmq::context_t ctx;
  std::vector<std::unique_ptr<zmq::socket_t>> pubs;
  for (int i = 0; i < 3; ++i) {
    pubs.push_back(std::make_unique<zmq::socket_t>(peer(ctx, stream)));
    std::this_thread::sleep_for(300ms);  // one after the other
  }
  auto seen = [&](size_t bytes) {
    const auto calls = recorder->get();
    return std::find(calls.begin(), calls.end(), "StartUpdate:" + std::to_string(bytes)) != calls.end();
  };
  // Peer i sends i + 1 bytes; a few times, the subscription takes a moment.
  for (int round = 0; round < 10; ++round) {
    for (size_t i = 0; i < pubs.size(); ++i)
      if (pubs[i]) publish(*pubs[i], {"StartUpdate", std::string(i + 1, 'x')});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen(1));
  EXPECT_TRUE(seen(2));
  EXPECT_FALSE(seen(3));
  size_t refusals = 0;
  for (const auto& line : log.texts(LOG_WARNING))
    refusals += line == "[ZmqFileStream] 2 peers connected, 127.0.0.1 refused";
  EXPECT_EQ(refusals, 1u);

  // A refused peer is not let in later by itself; a new one is, once
  // another has gone. The stream may see the new one before it sees the
  // other go: one refused meanwhile stays out, so a new one is made again.
  pubs[0].reset();
  for (int round = 0; round < 50 && !seen(3); ++round) {
    if (round % 10 == 0) pubs[2] = std::make_unique<zmq::socket_t>(peer(ctx, stream));
    publish(*pubs[2], {"StartUpdate", "xxx"});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen(3));
  publish(*pubs[1], {"StartUpdate", "", std::string(1000, 'y')});
  publish(*pubs[1], {"StartUpdate", "yyyyy"});
  for (int i = 0; i < 50 && !seen(5); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(seen(5));
  EXPECT_FALSE(seen(0));
  stream.Stop();
}

// The stream thread never waits for a forward: while one is held (the
// updater busy with an update), the port is read on, the frames of a message
// of thousands are let go as they come, and requests beyond the queue's room
// are dropped (said once) instead of piling up; those queued go on after.
TEST(ZmqFileStreamTest, HeldForwardDoesNotStopReading) {
  std::mutex mtx;
  std::condition_variable cv;
  bool hold = false;
  auto recorder = std::make_shared<Recorder>();
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [&](const RPCRequest& r) {
    (*recorder)(r);
    std::unique_lock<std::mutex> lk(mtx);
    cv.wait(lk, [&] { return !hold; });
  });
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  ASSERT_TRUE(subscribed(pub, *recorder));
  const size_t probes = recorder->get().size();
  {
    std::lock_guard<std::mutex> lk(mtx);
    hold = true;
  }
  publish(pub, {"StartUpdate", "held"});
  ASSERT_TRUE(recorder->waitFor(probes + 1, 5s));

  const size_t frames = 5000;
  publish(pub, std::vector<std::string>(frames, "0123456789"));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (stream.DroppedFrames() < frames - 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stream.DroppedFrames(), frames - 2);

  kv8::LogCapture log;
  const size_t beyond = 5;
  for (size_t i = 0; i < ZmqFileStream::MAX_QUEUED + beyond; ++i) publish(pub, {"SendFile", "q"});
  while (stream.DroppedRequests() < beyond && std::chrono::steady_clock::now() < end + 10s)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stream.DroppedRequests(), beyond);
  size_t said = 0;
  for (const auto& line : log.texts(LOG_WARNING)) said += line.find("'SendFile' dropped") != std::string::npos;
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(recorder->get().size(), probes + 1);

  {
    std::lock_guard<std::mutex> lk(mtx);
    hold = false;
  }
  cv.notify_all();
  EXPECT_TRUE(recorder->waitFor(probes + 1 + ZmqFileStream::MAX_QUEUED, 5s));
  std::this_thread::sleep_for(200ms);
  const auto calls = recorder->get();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SendFile:1"), static_cast<long>(ZmqFileStream::MAX_QUEUED));
  stream.Stop();
}

// A forward that fails does not end the stream (nor the updater with it).
TEST(ZmqFileStreamTest, ForwardErrorsStayInTheStream) {
  auto recorder = std::make_shared<Recorder>();
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [recorder](const RPCRequest& r) {
    if (r.Data == "boom") throw std::runtime_error("boom");
    (*recorder)(r);
  });
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  kv8::LogCapture log;
  for (int i = 0; i < 50 && recorder->get().empty(); ++i) {
    publish(pub, {"StartUpdate", "boom"});
    publish(pub, {"StartUpdate", ""});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(recorder->get().empty());
  EXPECT_TRUE(log.contains("[ZmqFileStream] Internal RPC request 'StartUpdate' failed: boom"));
  stream.Stop();
}

// Every request to the peer limit's ZAP handler is answered, a malformed one
// refused; one left unanswered would leave the handler deaf to every later
// handshake.
TEST(PeerLimitTest, EveryZapRequestAnswered) {
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  PeerLimit limit(ctx, sub, 1, "Test");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"garbage"}, "500"},
      {{"1.0", "1"}, "500"},
      {{"2.0", "2", "Test", "127.0.0.1", "", "NULL"}, "500"},
      {{"1.0", "3", "Test", "127.0.0.1", "", "NULL"}, "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first[0] + " " + std::to_string(c.first.size()));
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.set(zmq::sockopt::rcvtimeo, 2000);
    req.connect("inproc://zeromq.zap.01");
    publish(req, c.first);
    zmq::pollitem_t item = {limit.Zap().handle(), 0, ZMQ_POLLIN, 0};
    ASSERT_EQ(zmq::poll(&item, 1, std::chrono::milliseconds(2000)), 1);
    EXPECT_NO_THROW(limit.OnZap());
    std::vector<std::string> reply;
    zmq::message_t part;
    bool more = true;
    while (more && req.recv(part)) {
      reply.emplace_back(static_cast<const char*>(part.data()), part.size());
      more = part.more();
    }
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_EQ(reply[0], "1.0");
    EXPECT_EQ(reply[1], c.first.size() > 1 ? c.first[1] : "");
    EXPECT_EQ(reply[2], c.second);
  }
}

// The descriptor of this process's established TCP socket on local `port`
// (the stream's side of a peer's connection); -1 when there is none.
int acceptedSocket(int port) {
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);
  std::string inode;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, node;
    in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> node;
    if (st == "01" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) inode = node;
  }
  if (inode.empty()) return -1;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == "socket:[" + inode + "]") return fd;
  }
  return -1;
}

// A computer that leaves the network without closing (a cable pulled) must
// not hold one of the few places for ever: its connection is probed, so it
// goes within minutes (idle at most 60 s, probes at most 10 s apart, at most
// 6 of them).
TEST(ZmqFileStreamTest, VanishedPeersAreProbed) {
  auto recorder = std::make_shared<Recorder>();
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [recorder](const RPCRequest& r) { (*recorder)(r); });
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  ASSERT_TRUE(subscribed(pub, *recorder));
  const std::string ep = stream.BoundEndpoint();
  const int fd = acceptedSocket(std::stoi(ep.substr(ep.rfind(':') + 1)));
  ASSERT_GE(fd, 0);
  int on = 0, idle = 0, interval = 0, count = 0;
  socklen_t len = sizeof(int);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &len), 0);
  EXPECT_EQ(on, 1);
  EXPECT_LE(idle, 60);
  EXPECT_LE(interval, 10);
  EXPECT_LE(count, 6);
  stream.Stop();
}

// Chunks published in reverse order end as one checked file.
TEST(ZmqFileStreamTest, ChunksReachTheUpdateFolder) {
  TempDir root;
  ::mkdir((root / "update").c_str(), 0755);
  UpdaterRequests::Hooks hooks;
  hooks.status = [] { return Updater::RespStatus(); };
  hooks.sysInfo = [] { return SysInfoData(); };
  hooks.startUpdate = [] {};
  hooks.shutdown = [] {};
  hooks.run = [](const std::vector<std::string>&) { return 0; };
  UpdaterRequests requests(hooks, std::make_unique<FileStream>(root / "update"));
  zmq::context_t ctx;
  UpdaterRPC server(ctx, "tcp://127.0.0.1:*", requests);
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop)
      if (server.Poll(50)) server.ReadAndExecute();
  });
  ZmqFileStream stream("tcp://127.0.0.1:*", kv8zmq::getEndpointFromSocket(server.GetSocket()));
  stream.Start();
  zmq::socket_t pub = peer(ctx, stream);
  std::this_thread::sleep_for(300ms);

  const std::string a(4096, 'a'), b = "the end";
  writeFile(root / "whole", a + b);
  auto chunk = [&](uint32_t offset, const std::string& data, bool more) {
    Updater::SendFile c;
    c.set_filename("fwsystem");
    c.set_offset(offset);
    c.set_data(data);
    c.set_hasmore(more);
    if (!more) c.set_md5(MD5Util::FromFile(root / "whole"));
    publish(pub, {"SendFile", c.SerializeAsString()});
  };
  chunk(4096, b, true);
  std::this_thread::sleep_for(100ms);
  chunk(0, a, false);
  for (int i = 0; i < 100 && readFile(root / "update/fwsystem") != a + b; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(root / "update/fwsystem"), a + b);
  stream.Stop();
  stop = true;
  serve.join();
}

// A message beyond the cap is dropped; the sender's next messages get through
// once it has reconnected.
TEST(ZmqFileStreamTest, OversizedMessageDropped) {
  auto recorder = std::make_shared<Recorder>();
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [recorder](const RPCRequest& r) { (*recorder)(r); }, 1024);
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  std::this_thread::sleep_for(300ms);
  publish(pub, {"SendFile", std::string(4096, 'x')});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(recorder->get().empty());
  for (int i = 0; i < 100 && recorder->get().empty(); ++i) {
    publish(pub, {"StartUpdate", ""});
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(recorder->get().empty());
  for (const auto& c : recorder->get()) EXPECT_EQ(c, "StartUpdate:0");
  stream.Stop();
}

}  // namespace
