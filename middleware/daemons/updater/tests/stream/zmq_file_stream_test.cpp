// Port 3002: which messages are forwarded, chunks through to the update
// folder, messages too large for the cap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file_utils.h"
#include "kv8log.h"
#include "peer_limit.h"
#include "request_deadline.h"
#include "silent_crowd.h"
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

ZmqFileStream::Forward recording(const std::shared_ptr<Recorder>& recorder) {
  return [recorder](const RPCRequest& r, int64_t) { (*recorder)(r); };
}

// Holds forwards while closed, as an update holds the updater's requests.
class Gate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lk(mtx);
    closed = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lk(mtx);
      closed = false;
    }
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lk(mtx);
    cv.wait(lk, [this] { return !closed; });
  }

 private:
  std::mutex mtx;
  std::condition_variable cv;
  bool closed = false;
};

// Opens the gate when it goes. Made after the stream, it goes before it: a
// test that stops early leaves no forward waiting for ever.
struct Opener {
  ~Opener() { gate.Open(); }
  Gate& gate;
};

// Whether the stream's subscription reached the publisher (an XPUB) within
// `limit`: until then a publisher drops what it sends.
bool heard(zmq::socket_t& pub, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  zmq::pollitem_t item{pub.handle(), 0, ZMQ_POLLIN, 0};
  zmq::message_t subscription;
  return zmq::poll(&item, 1, limit) > 0 && pub.recv(subscription, zmq::recv_flags::dontwait) &&
         subscription.size() > 0 && subscription.data<char>()[0] == 1;
}

// A peer of the stream's port, as the computer tool is, once the stream has
// subscribed.
zmq::socket_t peer(zmq::context_t& ctx, ZmqFileStream& stream) {
  zmq::socket_t pub(ctx, zmq::socket_type::xpub);
  pub.set(zmq::sockopt::linger, 0);
  pub.connect(stream.BoundEndpoint());
  EXPECT_TRUE(heard(pub)) << "the stream did not subscribe";
  return pub;
}

// A peer from `source`, an address of the loopback net, whose handshakes
// are watched.
class Peer {
 public:
  Peer(zmq::context_t& ctx, ZmqFileStream& stream, const std::string& source) : pub(ctx, zmq::socket_type::pub) {
    pub.set(zmq::sockopt::linger, 0);
    // Named apart from every other: a monitor goes some time after its socket.
    static std::atomic<int> made{0};
    const std::string ep = "inproc://peer-monitor-" + std::to_string(++made);
    if (zmq_socket_monitor(pub.handle(), ep.c_str(),
                           ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH |
                               ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                               ZMQ_EVENT_DISCONNECTED) != 0)
      throw zmq::error_t();
    monitor = zmq::socket_t(ctx, zmq::socket_type::pair);
    monitor.set(zmq::sockopt::linger, 0);
    monitor.connect(ep);
    const std::string bound = stream.BoundEndpoint();
    pub.connect("tcp://" + source + ":0;" + bound.substr(6));
  }
  // The monitor stops before its reader goes: ZeroMQ waits until an event
  // is taken, so one left without a reader (a refused peer's next attempt
  // fails meanwhile, or its closing does) would stall the context's I/O
  // thread, and with it every other peer.
  ~Peer() { zmq_socket_monitor(pub.handle(), nullptr, 0); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // How its first connection ended: "admitted", "refused" (closed before
  // its handshake completed, or refused there), "" when it has not.
  std::string outcome(std::chrono::milliseconds limit) {
    if (first.empty()) {
      const uint16_t id = next(limit);
      if (id) first = id == ZMQ_EVENT_HANDSHAKE_SUCCEEDED ? "admitted" : "refused";
    }
    return first;
  }
  // Whether it is in within `limit`, on a later connection of its own too.
  bool in(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!admitted) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !next(left)) break;
    }
    return admitted;
  }
  zmq::socket_t pub;

 private:
  uint16_t next(std::chrono::milliseconds limit) {
    monitor.set(zmq::sockopt::rcvtimeo, static_cast<int>(std::max<int64_t>(1, limit.count())));
    zmq::message_t event, address;
    if (!monitor.recv(event)) return 0;
    if (event.more()) (void)monitor.recv(address);
    uint16_t id = 0;
    std::memcpy(&id, event.data(), sizeof id);
    admitted = id == ZMQ_EVENT_HANDSHAKE_SUCCEEDED;
    if (first.empty()) first = admitted ? "admitted" : "refused";
    history += (history.empty() ? "" : " ") + std::to_string(id);
    return id;
  }

 public:
  // The monitor's events so far, by number, for a failure's message.
  std::string history;

 private:
  zmq::socket_t monitor;
  std::string first;
  bool admitted = false;
};

uint16_t portOf(ZmqFileStream& stream) {
  const std::string ep = stream.BoundEndpoint();
  return static_cast<uint16_t>(std::stoi(ep.substr(ep.rfind(':') + 1)));
}

void publish(zmq::socket_t& pub, const std::vector<std::string>& frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    pub.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

// Publishes a probe until the stream has forwarded one: the subscription
// takes a moment.
bool subscribed(zmq::socket_t& pub, Recorder& recorder) {
  for (int i = 0; i < 300 && recorder.get().empty(); ++i) {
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
  ZmqFileStream stream("tcp://127.0.0.1:*", "", recording(recorder));
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  kv8::LogCapture log;
  publish(pub, {"SendFile", "a", "b"});
  publish(pub, {"GetStatus", ""});
  publish(pub, {"Get\nStatus\x1b[1m", ""});
  publish(pub, {"SendFile", "chunk"});
  publish(pub, {"StartUpdate", ""});
  ASSERT_TRUE(recorder->waitFor(2, 30s));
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

// One computer may not take the places of all: at most two peers from one
// address and four in all; beyond either a peer's connection is closed
// (said once a burst), and it connects again by itself: it is in once a
// place has been left. Frames beyond a request's two are not kept.
TEST(ZmqFileStreamTest, PeersBeyondTheLimitsRefused) {
  auto recorder = std::make_shared<Recorder>();
  kv8::LogCapture log;
  ZmqFileStream stream("tcp://127.0.0.1:*", "", recording(recorder));
  stream.Start();
  zmq::context_t ctx;
  const std::pair<std::string, std::string> arrivals[] = {
      {"127.0.0.1", "admitted"}, {"127.0.0.1", "admitted"}, {"127.0.0.1", "refused"}, {"127.0.0.1", "refused"},
      {"127.0.0.2", "admitted"}, {"127.0.0.2", "admitted"}, {"127.0.0.3", "refused"}, {"127.0.0.3", "refused"},
  };
  std::vector<std::unique_ptr<Peer>> peers;
  for (const auto& a : arrivals) {
    // One after the other: each is counted before the next asks.
    peers.push_back(std::make_unique<Peer>(ctx, stream, a.first));
    EXPECT_EQ(peers.back()->outcome(30s), a.second) << peers.size() << " from " << a.first;
  }
  // Refused ones keep trying meanwhile: still one line each.
  std::this_thread::sleep_for(1s);
  auto said = [&](const std::string& text) {
    const auto lines = log.texts(LOG_WARNING);
    return std::count(lines.begin(), lines.end(), text);
  };
  EXPECT_EQ(said("[ZmqFileStream] 2 peers connected from 127.0.0.1, one more refused"), 1);
  EXPECT_EQ(said("[ZmqFileStream] 4 peers connected, 127.0.0.3 refused"), 1);

  // An admitted one's requests go through.
  auto seen = [&](size_t bytes) {
    const auto calls = recorder->get();
    return std::find(calls.begin(), calls.end(), "StartUpdate:" + std::to_string(bytes)) != calls.end();
  };
  for (int i = 0; i < 300 && !seen(4); ++i) {
    publish(peers[4]->pub, {"StartUpdate", "xxxx"});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen(4));

  // A place left by 127.0.0.1 is taken by the one of it still trying (the
  // others gave up), by itself.
  peers[3].reset();
  peers[6].reset();
  peers[7].reset();
  peers[0].reset();
  ASSERT_TRUE(peers[2]->in(30s)) << "its events: " << peers[2]->history << "\nthe stream's log:\n"
                                 << ::testing::PrintToString(log.texts());
  for (int i = 0; i < 300 && !seen(5); ++i) {
    publish(peers[2]->pub, {"StartUpdate", "", std::string(1000, 'y')});
    publish(peers[2]->pub, {"StartUpdate", "yyyyy"});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen(5));
  EXPECT_FALSE(seen(0));
  stream.Stop();
}

// A peer dropped during its handshake is said to be, not blamed for a frame
// it never sent: bytes that are no greeting (closed at once), or a greeting
// begun and not finished (closed when the handshake's time is up).
TEST(ZmqFileStreamTest, DropDuringTheHandshakeSaidSo) {
  auto recorder = std::make_shared<Recorder>();
  kv8::LogCapture log;
  // One peer an address: a second from it is refused, which says the first
  // was counted.
  ZmqFileStream stream("tcp://127.0.0.1:*", "", recording(recorder), 1024, ZmqFileStream::MAX_PEERS, 1);
  stream.Start();
  const uint16_t port = portOf(stream);
  struct Case {
    const char* source;
    std::string bytes;
  };
  const Case cases[] = {
      {"127.0.0.4", "GET / HTTP/1.0\r\n\r\n"},
      {"127.0.0.5", std::string("\xff\0\0\0\0\0\0\0\0\x7f", 10)},  // a greeting's first piece
  };
  std::vector<int> fds, markers;
  for (const auto& c : cases) {
    fds.push_back(silentConnection(c.source, port));
    ASSERT_GE(fds.back(), 0);
  }
  // Counted first: a connection gone before the stream saw it come is not
  // looked at.
  for (const auto& c : cases) {
    markers.push_back(silentConnection(c.source, port));
    ASSERT_GE(markers.back(), 0);
    ASSERT_TRUE(log.waitFor(std::string("[ZmqFileStream] 1 peers connected from ") + c.source + ", one more refused",
                            30s));
  }
  for (size_t i = 0; i < fds.size(); ++i)
    ASSERT_EQ(::send(fds[i], cases[i].bytes.data(), cases[i].bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(cases[i].bytes.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string who = std::string("[ZmqFileStream] ") + c.source + " disconnected";
    // The greeting begun goes once the handshake's time is up.
    EXPECT_TRUE(log.waitFor(who + " during its handshake: too slow, or bytes that are no handshake", 60s));
    EXPECT_FALSE(log.contains(who + ": a frame beyond"));
  }
  for (int fd : fds) ::close(fd);
  for (int fd : markers) ::close(fd);
  stream.Stop();
}

// Connections that never speak hold no place another computer needs: those
// beyond their address's share are closed at once, the others once the
// handshake's time is up; opened again and again, they keep no tool out.
TEST(ZmqFileStreamTest, SilentConnectionsKeepNoToolOut) {
  auto recorder = std::make_shared<Recorder>();
  kv8::LogCapture log;
  ZmqFileStream stream("tcp://127.0.0.1:*", "", recording(recorder));
  stream.Start();
  const uint16_t port = portOf(stream);

  // When each of four was closed by the stream, in ms from before their
  // opening (-1: not within the handshake's time and a minute).
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(silentConnection("127.0.0.3", port));
  std::vector<int64_t> at(fds.size(), -1);
  const auto limit = std::chrono::milliseconds(ZmqFileStream::HANDSHAKE_MS + 60000);
  for (size_t open = fds.size(); open > 0 && std::chrono::steady_clock::now() - start < limit;) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    ::poll(p.data(), p.size(), 50);
    for (size_t i = 0; i < p.size(); ++i) {
      char b;
      if (at[i] < 0 && p[i].revents && ::recv(fds[i], &b, 1, MSG_DONTWAIT) <= 0) {
        at[i] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        --open;
      }
    }
  }
  for (int fd : fds) ::close(fd);
  std::sort(at.begin(), at.end());
  EXPECT_GE(at[0], 0);
  // The handshake's time runs from each one's acceptance, after `start`:
  // one closed well before it could be up was closed for its share, however
  // slow a loaded machine is.
  EXPECT_LT(at[1], ZmqFileStream::HANDSHAKE_MS - 500) << "beyond the share: closed at once";
  EXPECT_GE(at[2], ZmqFileStream::HANDSHAKE_MS - 100) << "within it: closed when the handshake's time is up";
  EXPECT_GE(at[3], 0);
  EXPECT_TRUE(log.contains("[ZmqFileStream] 2 peers connected from 127.0.0.3, one more refused"));

  // Four of them held, each opened again as soon as it is closed.
  SilentCrowd crowd("127.0.0.3", port, 4);
  std::this_thread::sleep_for(500ms);
  zmq::context_t ctx;
  Peer tool(ctx, stream, "127.0.0.2");
  EXPECT_EQ(tool.outcome(30s), "admitted");
  EXPECT_TRUE(subscribed(tool.pub, *recorder));
  EXPECT_FALSE(log.contains("127.0.0.2 refused"));
  EXPECT_GT(crowd.Reopened(), 0u);
  stream.Stop();
}

// Refusals are said once a burst: again after a quiet gap, or once a peer of
// that address got in (any peer, for the whole socket's limit).
TEST(PeerLimitTest, RefusalsSaidOnceABurst) {
  using T = std::chrono::steady_clock::time_point;
  const T t0{};
  const auto gap = kv8::RefusalLog::BURST_GAP;
  struct Step {
    const char* kind;  // refused: an address, or "" for the whole socket
    T at;
    const char* admitted;  // before the refusal (nullptr: none)
    bool said;
  };
  const Step steps[] = {
      {"a", t0, nullptr, true},
      {"a", t0 + gap / 2, nullptr, false},
      {"a", t0 + gap / 2 + gap - 1s, nullptr, false},  // the burst goes on
      {"a", t0 + 2 * gap + gap / 2, nullptr, true},   // after a quiet gap
      {"b", t0 + 2 * gap + gap / 2, nullptr, true},
      {"", t0 + 2 * gap + gap / 2, nullptr, true},
      {"a", t0 + 2 * gap + gap / 2 + 1s, "a", true},
      {"b", t0 + 2 * gap + gap / 2 + 1s, nullptr, false},
      {"", t0 + 2 * gap + gap / 2 + 1s, "c", true},
  };
  kv8::RefusalLog bursts;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.kind) + " at " + std::to_string((s.at - t0).count()));
    if (s.admitted) bursts.Accepted(s.admitted);
    EXPECT_EQ(bursts.Refused(s.kind, s.at), s.said);
  }
  // Addresses that stopped trying are forgotten.
  EXPECT_EQ(bursts.Tracked(), 3u);
  bursts.Refused("a", t0 + 10 * gap);
  EXPECT_EQ(bursts.Tracked(), 1u);
}

// A sender at full speed before a slow forward (the updater busy writing):
// the port is left unread while the queue is full and TCP holds the sender
// back, so every chunk is stored, in order. The sender blocks on its full
// queue instead of dropping, as a tool that relies on TCP does.
TEST(ZmqFileStreamTest, SlowForwardLosesNothing) {
  struct Case {
    const char* name;
    size_t chunks, size;
  };
  const Case cases[] = {
      {"a few small chunks", ZmqFileStream::MAX_QUEUED + 4, 100},
      {"a file many times the queue", 20 * ZmqFileStream::MAX_QUEUED, 16 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    ::mkdir((root / "update").c_str(), 0755);
    FileStream files(root / "update");
    std::mutex mtx;
    std::vector<uint64_t> offsets;
    ZmqFileStream stream("tcp://127.0.0.1:*", "", [&](const RPCRequest& r, int64_t) {
      std::this_thread::sleep_for(2ms);
      Updater::SendFile chunk;
      if (r.Method != "SendFile" || !chunk.ParseFromString(r.Data)) return;
      std::lock_guard<std::mutex> lk(mtx);
      offsets.push_back(chunk.offset());
      files.HandleSendFile(chunk);
    });
    stream.Start();
    zmq::context_t ctx;
    zmq::socket_t pub(ctx, zmq::socket_type::xpub);
    pub.set(zmq::sockopt::linger, 0);
    pub.set(zmq::sockopt::sndhwm, 4);
    pub.set(zmq::sockopt::xpub_nodrop, 1);
    pub.set(zmq::sockopt::sndtimeo, 20000);
    pub.connect(stream.BoundEndpoint());
    ASSERT_TRUE(heard(pub)) << "the stream did not subscribe";

    std::string file;
    for (size_t i = 0; file.size() < c.chunks * c.size; ++i) file += std::to_string(i) + ",";
    file.resize(c.chunks * c.size);
    writeFile(root / "whole", file);
    const std::string md5 = MD5Util::FromFile(root / "whole");
    for (size_t i = 0; i < c.chunks; ++i) {
      Updater::SendFile chunk;
      chunk.set_filename("diskimg.gz");
      chunk.set_offset(static_cast<uint32_t>(i * c.size));
      chunk.set_data(file.substr(i * c.size, c.size));
      chunk.set_hasmore(i + 1 < c.chunks);
      if (i + 1 == c.chunks) chunk.set_md5(md5);
      ASSERT_TRUE(pub.send(zmq::buffer(std::string("SendFile")), zmq::send_flags::sndmore));
      ASSERT_TRUE(pub.send(zmq::buffer(chunk.SerializeAsString())));
    }
    for (int i = 0; i < 3000 && !exists(root / "update/diskimg.gz"); ++i) std::this_thread::sleep_for(20ms);
    stream.Stop();
    const std::string stored = readFile(root / "update/diskimg.gz");
    EXPECT_EQ(stored.size(), file.size());
    EXPECT_TRUE(stored == file);
    std::vector<uint64_t> expected;
    for (size_t i = 0; i < c.chunks; ++i) expected.push_back(i * c.size);
    EXPECT_EQ(offsets, expected);
  }
}

// While the forward is held (the updater busy with an update), the port is
// read on as long as the queue has room: the frames of a message of
// thousands are let go as they come. Once either of its bounds is reached,
// in requests or in bytes, the port is left unread, handshakes and
// connections still served; what waits goes on, in order, once the forward
// is free.
TEST(ZmqFileStreamTest, FullQueueStopsReading) {
  struct Case {
    const char* bound;
    size_t messages, size;
  };
  const Case cases[] = {
      {"requests", ZmqFileStream::MAX_QUEUED + 5, 8},
      {"bytes", ZmqFileStream::MAX_QUEUED + 2, ZmqFileStream::MAX_FRAME},
  };
  // Each message's first bytes tell its place.
  auto head = [](size_t i) {
    const std::string n = std::to_string(i);
    return std::string(8 - n.size(), '0') + n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    auto recorder = std::make_shared<Recorder>();
    std::mutex mtx;
    std::vector<std::string> heads;
    Gate gate;
    ZmqFileStream stream("tcp://127.0.0.1:*", "", [&](const RPCRequest& r, int64_t) {
      (*recorder)(r);
      {
        std::lock_guard<std::mutex> lk(mtx);
        heads.push_back(r.Data.substr(0, 8));
      }
      gate.Pass();
    });
    Opener opener{gate};
    stream.Start();
    zmq::context_t ctx;
    zmq::socket_t pub = peer(ctx, stream);
    ASSERT_TRUE(subscribed(pub, *recorder));
    const size_t probes = recorder->get().size();
    gate.Close();
    publish(pub, {"StartUpdate", "held"});
    ASSERT_TRUE(recorder->waitFor(probes + 1, 30s));

    const size_t frames = 5000;
    publish(pub, std::vector<std::string>(frames, "0123456789"));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (stream.DroppedFrames() < frames - 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    ASSERT_GE(stream.DroppedFrames(), frames - 2);

    for (size_t i = 0; i < c.messages; ++i) publish(pub, {"SendFile", head(i) + std::string(c.size - 8, 'q')});
    while (!stream.Holding() && std::chrono::steady_clock::now() < end + 10s) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(stream.Holding());
    // A computer that comes meanwhile is let in: the stream's loop has come
    // round again since it stopped reading, and read nothing more.
    Peer late(ctx, stream, "127.0.0.1");
    EXPECT_EQ(late.outcome(30s), "admitted");
    EXPECT_TRUE(stream.Holding());
    // Read behind the message of thousands: none of its frames, nor any
    // other, is counted after it.
    EXPECT_EQ(stream.DroppedFrames(), frames - 2);
    const size_t message = std::string("SendFile").size() + c.size;
    if (std::string(c.bound) == "requests") {
      EXPECT_EQ(stream.Queued(), ZmqFileStream::MAX_QUEUED);
    } else {
      EXPECT_LT(stream.Queued(), ZmqFileStream::MAX_QUEUED);
      EXPECT_GE(stream.QueuedBytes(), ZmqFileStream::MAX_QUEUED_BYTES);
      EXPECT_LT(stream.QueuedBytes(), ZmqFileStream::MAX_QUEUED_BYTES + message);
    }
    EXPECT_EQ(recorder->get().size(), probes + 1);

    gate.Open();
    EXPECT_TRUE(recorder->waitFor(probes + 1 + c.messages, 30s));
    stream.Stop();
    std::lock_guard<std::mutex> lk(mtx);
    ASSERT_EQ(heads.size(), probes + 1 + c.messages);
    for (size_t i = 0; i < c.messages; ++i) EXPECT_EQ(heads[probes + 1 + i], head(i));
  }
}

// A forward that fails does not end the stream (nor the updater with it).
TEST(ZmqFileStreamTest, ForwardErrorsStayInTheStream) {
  auto recorder = std::make_shared<Recorder>();
  ZmqFileStream stream("tcp://127.0.0.1:*", "", [recorder](const RPCRequest& r, int64_t) {
    if (r.Data == "boom") throw std::runtime_error("boom");
    (*recorder)(r);
  });
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  kv8::LogCapture log;
  for (int i = 0; i < 300 && recorder->get().empty(); ++i) {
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
// handshake. (Handshakes it lets in are those of the other tests.)
TEST(PeerLimitTest, EveryZapRequestAnswered) {
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  PeerLimit limit(ctx, sub, 1, 1, 1024, "Test");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"garbage"}, "500"},
      {{"1.0", "1"}, "500"},
      {{"2.0", "2", "Test", "127.0.0.1", "", "NULL"}, "500"},
      // Well formed, but for no connection it has counted.
      {{"1.0", "3", "Test", "127.0.0.1", "", "NULL"}, "400"},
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
  ZmqFileStream stream("tcp://127.0.0.1:*", "", recording(recorder));
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  ASSERT_TRUE(subscribed(pub, *recorder));
  const int fd = acceptedSocket(portOf(stream));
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

// The updater's request port while an update runs: it takes requests and
// answers none until told to.
class BusyUpdater {
 public:
  explicit BusyUpdater(zmq::context_t& ctx) : router(ctx, zmq::socket_type::router) {
    router.set(zmq::sockopt::linger, 0);
    router.bind("tcp://127.0.0.1:*");
  }
  std::string endpoint() { return kv8zmq::getEndpointFromSocket(router); }
  // Requests that arrived within `limit` (their method without its stamp);
  // each is kept to be answered.
  std::vector<std::string> take(std::chrono::milliseconds limit) {
    std::vector<std::string> methods;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      zmq::pollitem_t item{router.handle(), 0, ZMQ_POLLIN, 0};
      if (left.count() <= 0 || zmq::poll(&item, 1, left) <= 0) return methods;
      std::vector<zmq::message_t> frames;
      zmq::message_t part;
      do {
        (void)router.recv(part);
        frames.emplace_back(std::move(part));
      } while (frames.back().more());
      const auto m = request_deadline::Split(frames.at(2).to_string());
      methods.push_back(m.name + (m.expired ? " (expired)" : ""));
      waiting.push_back(frames.at(0).to_string());
    }
  }
  void answerAll() {
    for (const auto& id : waiting) {
      router.send(zmq::buffer(id), zmq::send_flags::sndmore);
      router.send(zmq::buffer(std::string()), zmq::send_flags::sndmore);
      router.send(zmq::buffer(std::string("RPCError")), zmq::send_flags::sndmore);
      router.send(zmq::buffer(std::string()));
    }
    waiting.clear();
  }

 private:
  zmq::socket_t router;
  std::vector<std::string> waiting;
};

// While the updater is busy, one forwarded request waits at its port: the
// one that timed out is not followed by more until the updater has
// answered it, and what waited meanwhile longer than the forward's time is
// not sent at all (it would not be executed). Then forwarding goes on; a
// stop cuts a forward's wait short.
TEST(ZmqFileStreamTest, WhileTheUpdaterIsBusyOneRequestWaitsAtItsPort) {
  zmq::context_t ctx;
  BusyUpdater updater(ctx);
  kv8::LogCapture log;
  ZmqFileStream stream("tcp://127.0.0.1:*", updater.endpoint());
  stream.Start();
  zmq::socket_t pub = peer(ctx, stream);
  std::vector<std::string> arrived;
  for (int i = 0; i < 300 && arrived.empty(); ++i) {
    publish(pub, {"StartUpdate", ""});
    arrived = updater.take(100ms);
  }
  ASSERT_EQ(arrived, std::vector<std::string>{"StartUpdate"});
  for (int i = 0; i < 3; ++i) publish(pub, {"SendFile", "chunk"});
  // Whatever the stream sent meanwhile is still queued at the port.
  EXPECT_TRUE(log.waitFor("[ZmqFileStream] Internal RPC request 'StartUpdate' failed: Timeout waiting for response",
                          60s));
  EXPECT_EQ(updater.take(1500ms), std::vector<std::string>{});

  updater.answerAll();
  auto givenUp = [&] {
    const auto lines = log.texts(LOG_ERR);
    return std::count(lines.begin(), lines.end(),
                      "[ZmqFileStream] Internal RPC request 'SendFile' failed: the updater did not answer in time");
  };
  for (int i = 0; i < 600 && givenUp() < 3; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(givenUp(), 3);
  publish(pub, {"SendFile", "fresh"});
  std::vector<std::string> fresh;
  for (auto end = std::chrono::steady_clock::now() + 60s; fresh.empty() && std::chrono::steady_clock::now() < end;)
    fresh = updater.take(100ms);
  EXPECT_EQ(fresh, std::vector<std::string>{"SendFile"});

  // Left unanswered: the stop ends the forward's wait, which would
  // otherwise run out and say so.
  auto stopping = std::async(std::launch::async, [&] { stream.Stop(); });
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(log.contains("[ZmqFileStream] Internal RPC request 'SendFile' failed: Timeout waiting for response"));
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
  for (int i = 0; i < 600 && readFile(root / "update/fwsystem") != a + b; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(readFile(root / "update/fwsystem"), a + b);
  stream.Stop();
  stop = true;
  serve.join();
}

// A frame beyond the cap is refused: the sender's connection is dropped,
// said once a burst, and its next messages get through once it has
// connected again (by itself). A frame of the cap's size is taken.
TEST(ZmqFileStreamTest, FramesBeyondTheCapRefused) {
  auto recorder = std::make_shared<Recorder>();
  kv8::LogCapture log;
  ZmqFileStream stream("tcp://127.0.0.1:*", "", recording(recorder), 1024);
  stream.Start();
  zmq::context_t ctx;
  zmq::socket_t pub = peer(ctx, stream);
  ASSERT_TRUE(subscribed(pub, *recorder));
  const size_t probes = recorder->get().size();
  const std::string line =
      "[ZmqFileStream] 127.0.0.1 disconnected: a frame beyond 1024 bytes, or bytes that are no message";
  auto lines = [&] {
    const auto warnings = log.texts(LOG_WARNING);
    return std::count(warnings.begin(), warnings.end(), line);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    publish(pub, {"SendFile", std::string(1025, 'x')});
    EXPECT_TRUE(log.waitFor(line, 30s));
    const size_t before = recorder->get().size();
    for (int i = 0; i < 300 && recorder->get().size() == before; ++i) {
      publish(pub, {"StartUpdate", std::string(1024, 'y')});
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(recorder->get().size(), before);
  }
  EXPECT_EQ(lines(), 1);
  const auto calls = recorder->get();
  for (size_t i = probes; i < calls.size(); ++i) EXPECT_EQ(calls[i], "StartUpdate:1024");
  stream.Stop();
}

}  // namespace
