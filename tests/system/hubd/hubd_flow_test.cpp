// hubd as a process, at full speed: a computer on the TCP server and the
// clients of its channel. Whoever reads late holds the sender back; nothing
// is dropped on the way; a client that reads nothing at all is cut after
// the channel's bound and named, and the others get everything.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "hubd_intf.pb.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "hubd_flow_support.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

using namespace std::chrono_literals;

namespace {

using hubdflow::Computer;
using hubdflow::Frames;
using hubdflow::Router;
using hubdflow::ServeComputers;
using hubdflow::Within;

struct ScratchDir {
  ScratchDir() {
    char tmpl[] = "/tmp/hubdflow.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() { RemoveRunDir(path, ::testing::UnitTest::GetInstance()->Failed()); }
  std::string path;
};

std::string Dir() {
  static ScratchDir d;
  return d.path;
}

struct Hubd : hubdflow::FlowHubd {
  Hubd() : FlowHubd(HUBD_BIN, Dir()) {}
};

// Lines "NNNNNNNN ....\n" of 64 bytes.
constexpr size_t kLine = 64;
std::string Lines(int from, int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * kLine);
  char head[16];
  for (int n = from; n < from + count; ++n) {
    std::snprintf(head, sizeof head, "%08d ", n);
    out += head;
    out.append(kLine - 10, '.');
    out += '\n';
  }
  return out;
}

// Checks that `text` is lines 0..count-1, each once, in order.
::testing::AssertionResult AllLinesInOrder(const std::string& text, int count) {
  // Where it first goes wrong tells a gap from a cut end.
  for (int n = 0; n < count && (static_cast<size_t>(n) + 1) * kLine <= text.size(); ++n) {
    const size_t at = static_cast<size_t>(n) * kLine;
    if (std::atoi(text.c_str() + at) != n || text[at + kLine - 1] != '\n')
      return ::testing::AssertionFailure() << text.size() << " of " << static_cast<size_t>(count) * kLine
                                           << " bytes arrived; line " << n << " is '" << text.substr(at, 16) << "'";
  }
  if (text.size() != static_cast<size_t>(count) * kLine)
    return ::testing::AssertionFailure() << text.size() << " of " << static_cast<size_t>(count) * kLine
                                         << " bytes arrived, in order";
  return ::testing::AssertionSuccess();
}

// A computer that writes `count` lines at full speed with blocking sends.
struct Sender {
  Sender(int fd, int count) : fd(fd) {
    thread = std::thread([this, count] {
      constexpr int kPerWrite = 1024;
      for (int n = 0; n < count; n += kPerWrite) {
        const std::string chunk = Lines(n, std::min(kPerWrite, count - n));
        size_t off = 0;
        while (off < chunk.size()) {
          const ssize_t w = send(this->fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
          if (w <= 0) return;
          off += static_cast<size_t>(w);
          sent += w;
        }
      }
      done = true;
    });
  }
  ~Sender() { thread.join(); }
  // What the computer's kernel holds unsent: it is held back once its
  // buffer stays full.
  int Unsent() const {
    int n = 0;
    ioctl(fd, SIOCOUTQ, &n);
    return n;
  }
  int fd;
  std::atomic<long> sent{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

// A client of the channel as Lumora's link layer is one, with the
// library's default queue.
struct Client {
  // rcvhwm: the messages the client's socket takes ahead of its reads (the
  // library's default when 0); with it, its connection's buffer is kept small.
  Client(zmq::context_t& ctx, const protoHubd::router::Channel& c, const std::string& from = "", int rcvhwm = 0)
      : sub(ctx, zmq::socket_type::sub), pub(ctx, zmq::socket_type::pub) {
    sub.set(zmq::sockopt::linger, 0);
    if (rcvhwm > 0) {
      sub.set(zmq::sockopt::rcvhwm, rcvhwm);
      sub.set(zmq::sockopt::rcvbuf, 4096);
    }
    pub.set(zmq::sockopt::linger, 0);
    // A publisher that waits for room, as the link layer's does not drop.
    pub.set(zmq::sockopt::xpub_nodrop, 1);
    sub.set(zmq::sockopt::subscribe, "SRCINTF:");
    const std::string pubEp = "tcp://127.0.0.1" + c.endpointpub().substr(c.endpointpub().rfind(':'));
    const std::string subEp = "tcp://127.0.0.1" + c.endpointsub().substr(c.endpointsub().rfind(':'));
    sub.connect(from.empty() ? pubEp : "tcp://" + from + ":0;" + pubEp.substr(6));
    pub.connect(subEp);
  }
  // Reads what waits, at most `limit` messages; the data packets' bytes go
  // to `got`.
  int Read(int limit, std::chrono::milliseconds wait = 0ms) {
    int n = 0;
    zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
    if (wait.count() > 0 && zmq::poll(&item, 1, wait) <= 0) return 0;
    Frames f;
    zmq::message_t m;
    while (n < limit && sub.recv(m, zmq::recv_flags::dontwait)) {
      f.push_back(m.to_string());
      if (m.more()) continue;
      protoHubd::intf::DataPacket p;
      if (f.size() == 3 && f[1] == "DataPacket" && p.ParseFromString(f[2])) got += p.data();
      f.clear();
      ++n;
    }
    return n;
  }
  void Write(const std::string& data) {
    protoHubd::intf::DataPacket p;
    p.set_data(data);
    pub.send(zmq::str_buffer("DSTINTF:"), zmq::send_flags::sndmore);
    pub.send(zmq::str_buffer("DataPacket"), zmq::send_flags::sndmore);
    pub.send(zmq::buffer(p.SerializeAsString()), zmq::send_flags::none);
  }
  zmq::socket_t sub;
  zmq::socket_t pub;
  std::string got;
};

// What hubd holds for a link stays bounded: the library's queues (1000
// messages at each end of a pipe, packets of at most 4 KiB read from the
// link: 8 MiB from a link to its channel, 4 MiB from the channel to each
// client) and one held packet per link and per direction of a channel, with
// the allocator's overhead. Far less than the 64 MiB the computer writes.
constexpr long kRssGrowthKiB = 32 * 1024;

TEST(HubdBackPressure, AComputersLinesAllReachALateOrSlowClientAndTheComputerIsHeldBack) {
  const struct {
    const char* what;
    int lines;
    std::chrono::milliseconds pause;  // reads nothing for that long first
    bool slow;                        // then reads a little at a time
  } cases[] = {
      {"reads nothing for 3 s, then at once", 64 * 1024 * 1024 / static_cast<int>(kLine), 3000ms, false},
      {"reads slowly throughout", 8 * 1024 * 1024 / static_cast<int>(kLine), 0ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zmq::context_t ctx;
    Hubd h;
    ASSERT_TRUE(h.Up(ctx)) << h.Err();
    const auto channel = ServeComputers(ctx);
    ASSERT_FALSE(channel.endpointpub().empty()) << h.Err();
    Client client(ctx, channel);
    const int computer = Computer(ctx);
    ASSERT_GE(computer, 0) << h.Err();
    const long rssBefore = h.Rss();
    long rssMax = rssBefore;
    {
      Sender sender(computer, c.lines);
      const auto pauseEnd = std::chrono::steady_clock::now() + c.pause;
      bool heldBack = false;
      while (std::chrono::steady_clock::now() < pauseEnd) {
        rssMax = std::max(rssMax, h.Rss());
        // The computer's own buffer is full and it has not written all.
        if (!sender.done && sender.Unsent() > 64 * 1024) heldBack = true;
        std::this_thread::sleep_for(20ms);
      }
      if (c.pause.count() > 0) {
        EXPECT_TRUE(heldBack) << "the computer was not held back: " << sender.sent << " bytes sent";
        EXPECT_FALSE(sender.done);
      }
      const size_t want = static_cast<size_t>(c.lines) * kLine;
      const auto end = std::chrono::steady_clock::now() + 60s;
      int rounds = 0;
      while (client.got.size() < want && std::chrono::steady_clock::now() < end) {
        if (c.slow) {
          client.Read(4, 50ms);
          // Slow against the computer: its buffer fills meanwhile.
          if (!sender.done && sender.Unsent() > 64 * 1024) heldBack = true;
          std::this_thread::sleep_for(1ms);
        } else {
          client.Read(1 << 20, 100ms);
        }
        if (++rounds % 64 == 0) rssMax = std::max(rssMax, h.Rss());
      }
      if (c.slow) {
        EXPECT_TRUE(heldBack) << "the computer was not held back";
      }
      EXPECT_TRUE(sender.done) << sender.sent << " bytes sent";
    }
    EXPECT_TRUE(AllLinesInOrder(client.got, c.lines));
#ifndef __SANITIZE_ADDRESS__
    // The address sanitizer keeps freed memory in quarantine (256 MiB), so
    // only the release build measures hubd's own bound.
    EXPECT_LT(rssMax - rssBefore, kRssGrowthKiB) << "hubd grew from " << rssBefore << " KiB to " << rssMax << " KiB";
#endif
    std::printf("[ memory   ] %s: hubd %ld KiB at first, at most %ld KiB\n", c.what, rssBefore, rssMax);
    EXPECT_FALSE(h.Logged("dropped")) << h.Err();
    close(computer);
    h.Signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(h.Wait(status, 15s));
  }
}

// A computer that writes and goes while the channel's client reads nothing:
// hubd takes it off the routes when it next looks at its connections (a new
// one makes it look), and what hubd took from it still waits on the way to
// the client. It all arrives, in order, read at once or slowly.
TEST(HubdBackPressure, AComputerThatGoesWhileItsClientLagsHasAllItWroteRead) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "read slowly after" : "read at once after");
    // More than the way to the client holds (4 MiB and its connection's
    // buffer, kept small here), less than the way from the link (8 MiB).
    const int lines = 10 * 1024 * 1024 / static_cast<int>(kLine);
    zmq::context_t ctx;
    Hubd h;
    ASSERT_TRUE(h.Up(ctx)) << h.Err();
    const auto channel = ServeComputers(ctx);
    ASSERT_FALSE(channel.endpointpub().empty()) << h.Err();
    Client client(ctx, channel, "", 1);
    const int computer = Computer(ctx);
    ASSERT_GE(computer, 0) << h.Err();
    const std::string name = hubdflow::ComputerName(computer);
    {
      Sender sender(computer, lines);
      ASSERT_TRUE(Within(60s, [&] { return sender.done.load(); })) << sender.sent << " bytes sent";
    }
    // hubd has it all, then reads the computer's end.
    ASSERT_TRUE(Within(60s, [&] {
      int unsent = -1;
      return ioctl(computer, SIOCOUTQ, &unsent) == 0 && unsent == 0;
    }));
    close(computer);
    ASSERT_TRUE(Within(60s, [&] { return h.Logged("[" + name + "] Connection closed"); })) << h.Err();
    EXPECT_TRUE(client.got.empty());
    const int second = Computer(ctx);
    ASSERT_GE(second, 0) << h.Err();
    ASSERT_TRUE(Within(60s, [&] { return !hubdflow::Routed(ctx, name); })) << "still routed";
    const size_t want = static_cast<size_t>(lines) * kLine;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (client.got.size() < want && std::chrono::steady_clock::now() < end) {
      if (slow) {
        client.Read(4, 50ms);
        std::this_thread::sleep_for(1ms);
      } else {
        client.Read(1 << 20, 100ms);
      }
    }
    EXPECT_TRUE(AllLinesInOrder(client.got, lines));
    EXPECT_FALSE(h.Logged("dropped")) << h.Err();
    close(second);
    h.Signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(h.Wait(status, 15s));
  }
}

TEST(HubdBackPressure, AClientsWritesAllReachTheComputerEvenWhenItReadsLate) {
  for (const auto pause : {0ms, 3000ms}) {
    SCOPED_TRACE(pause.count());
    zmq::context_t ctx;
    Hubd h;
    ASSERT_TRUE(h.Up(ctx)) << h.Err();
    const auto channel = ServeComputers(ctx);
    ASSERT_FALSE(channel.endpointpub().empty()) << h.Err();
    Client client(ctx, channel);
    const int computer = Computer(ctx);
    ASSERT_GE(computer, 0) << h.Err();
    // The path to the computer stands once a probe arrives.
    std::string got;
    char buf[65536];
    ASSERT_TRUE(Within(10s, [&] {
      client.Write("#\n");
      const ssize_t n = recv(computer, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return n > 0;
    }));
    // 24000 messages of 16 lines (24 MiB): beyond every queue on the way,
    // the kernel's socket buffers to a computer that pauses included.
    constexpr int kMessages = 24000;
    constexpr int kPer = 16;
    std::thread writer([&] {
      for (int i = 0; i < kMessages; ++i) client.Write(Lines(i * kPer, kPer));
    });
    std::this_thread::sleep_for(pause);
    const size_t want = static_cast<size_t>(kMessages) * kPer * kLine;
    std::string lines;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (lines.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{computer, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(computer, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      lines.append(buf, static_cast<size_t>(n));
      // The probes come first.
      while (!lines.empty() && lines[0] == '#') lines.erase(0, 2);
    }
    writer.join();
    EXPECT_TRUE(AllLinesInOrder(lines, kMessages * kPer));
    EXPECT_FALSE(h.Logged("got lost on write")) << h.Err();
    close(computer);
    h.Signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(h.Wait(status, 15s));
  }
}

// One client reads nothing at all: the channel waits for it the whole
// bound (30 s), then names and cuts it; the other client gets every line.
TEST(HubdBackPressure, AClientThatReadsNothingIsCutAfterTheBoundAndNamedTheOtherGetsAll) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  const auto channel = ServeComputers(ctx);
  ASSERT_FALSE(channel.endpointpub().empty()) << h.Err();
  Client reader(ctx, channel, "127.0.0.4");
  Client stuck(ctx, channel, "127.0.0.5");
  const int computer = Computer(ctx);
  ASSERT_GE(computer, 0) << h.Err();
  constexpr int kLines = 32 * 1024 * 1024 / static_cast<int>(kLine);
  const auto begun = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point cut{};
  {
    Sender sender(computer, kLines);
    const size_t want = static_cast<size_t>(kLines) * kLine;
    const auto end = begun + 120s;
    while (reader.got.size() < want && std::chrono::steady_clock::now() < end) {
      reader.Read(1 << 20, 100ms);
      if (cut == std::chrono::steady_clock::time_point{} && h.Logged("read nothing for"))
        cut = std::chrono::steady_clock::now();
    }
    EXPECT_TRUE(sender.done) << sender.sent << " bytes sent";
  }
  EXPECT_TRUE(AllLinesInOrder(reader.got, kLines));
  ASSERT_NE(cut, std::chrono::steady_clock::time_point{}) << "the stuck client was not cut";
  // Not before the bound: the channel waited for it all that time.
  EXPECT_GE(cut - begun, 30s);
  const std::string log = h.Err();
  EXPECT_NE(log.find("[SERVER_TCP] Client 127.0.0.5:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Client 127.0.0.4:"), std::string::npos) << log;
  std::printf("[ cut      ] after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(cut - begun).count()));
  close(computer);
  h.Signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(h.Wait(status, 15s));
}

}  // namespace
