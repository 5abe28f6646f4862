// hubd's data path and router, in-process on loopback:
//  1. bytes/s pty -> connector -> channel -> client SUB, beside raw pty read
//     -> PUB -> SUB (goal: >= 0.5x raw and >= 20 MB/s);
//  2. one 32-byte frame one way, p50/p99 (goal: p99 <= 1 ms and <= 3x raw);
//  3. SetRoute with 1 and 10 links, p99 (goal <= 20 ms); Ping on the
//     supervision server beside a raw REQ/REP echo (goal <= 1.5x raw).
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_interfaces.h"
#include "channel.h"
#include "hubd_intf.pb.h"
#include "hubd_process.h"
#include "router.h"

using Clock = std::chrono::steady_clock;
using namespace protoHubd::router;

namespace {

constexpr size_t kBulkBytes = 64 * 1024 * 1024;
constexpr int kRounds = 2000;

// Takes a copy, so sorting leaves the caller's samples as they are. The index is p times the
// count, capped at the last element: 2000 samples give 1000 for p50 and 1980 for p99. v must not
// be empty.
double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Payload bytes of one received message (data packets carry a DataPacket).
size_t Received(zmq::socket_t& sub, bool framed) {
  std::vector<zmq::message_t> parts;
  zmq::message_t m;
  do {
    // A timeout returns 0, as does a framed message that is not a three-part data packet, so a
    // loop that stops on 0 ends on either.
    if (!sub.recv(m)) return 0;
    parts.push_back(std::move(m));
  } while (parts.back().more());
  if (!framed) return parts.back().size();
  if (parts.size() != 3 || parts[1].to_string_view() != "DataPacket") return 0;
  protoHubd::intf::DataPacket p;
  p.ParseFromArray(parts[2].data(), static_cast<int>(parts[2].size()));
  return p.data().size();
}

// Returns only when all n bytes are taken: a short write moves the pointer on, and a failed one is
// tried again after 50 µs.
void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

struct Path {
  virtual ~Path() = default;
  int master = -1;
  zmq::socket_t* sub = nullptr;
  bool framed = true;
};

// Bulk and latency figures of whatever sits between `master` and `sub`.
void Measure(const char* what, int master, zmq::socket_t& sub, bool framed) {
  // Until the path carries bytes.
  sub.set(zmq::sockopt::rcvtimeo, 100);
  // PUB drops messages until the subscription has arrived, so single bytes are sent until one gets
  // through. A miss costs the 100 ms timeout.
  for (;;) {
    WriteAll(master, "w", 1);
    if (Received(sub, framed) > 0) break;
  }
  // Probe bytes still under way would count towards the first frame, so they are taken out until
  // 100 ms pass without one.
  while (Received(sub, framed) > 0) {
  }
  sub.set(zmq::sockopt::rcvtimeo, 5000);

  std::vector<double> lat;
  const std::string frame(32, 'f');
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    WriteAll(master, frame.data(), frame.size());
    size_t got = 0;
    // A pty may hand over the 32 bytes in pieces, so they are summed. A lost frame ends in the 5 s
    // timeout and enters the samples with that time.
    while (got < frame.size()) {
      const size_t n = Received(sub, framed);
      if (n == 0) break;
      got += n;
    }
    lat.push_back(MsSince(t0));
  }

  const std::string chunk(65536, 'b');
  const auto t0 = Clock::now();
  // Writing runs beside receiving. If it all came first, messages would pile up past the
  // subscriber's queue limit and be dropped.
  std::thread writer([&] {
    // 64 MiB is 1024 chunks of 65536 bytes, so exactly kBulkBytes are sent.
    for (size_t sent = 0; sent < kBulkBytes; sent += chunk.size()) WriteAll(master, chunk.data(), chunk.size());
  });
  size_t got = 0;
  while (got < kBulkBytes) {
    const size_t n = Received(sub, framed);
    // Five seconds without data end the loop. The printed count then shows the loss, and the wait
    // is part of the time.
    if (n == 0) break;
    got += n;
  }
  const double secs = MsSince(t0) / 1000.0;
  // The thread uses chunk by reference, so it has to end before this function returns.
  writer.join();
  std::printf("%-34s 32 B one way: p50 %7.3f ms  p99 %7.3f ms   bulk %8.1f MB/s (%zu of %zu bytes)\n", what,
              Pct(lat, 0.5), Pct(lat, 0.99), double(got) / secs / 1e6, got, kBulkBytes);
}

void RawPty() {
  zmq::context_t ctx;
  int master = -1;
  hubdbench::PtyInterface pty("raw", &master);
  zmq::socket_t pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub);
  pub.set(zmq::sockopt::linger, 0);
  pub.bind("tcp://127.0.0.1:*");
  sub.set(zmq::sockopt::subscribe, "");
  // The bind used a wildcard port; last_endpoint gives the one that was chosen.
  sub.connect(pub.get(zmq::sockopt::last_endpoint));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(4096);
    while (!stop) {
      zmq::pollitem_t item{nullptr, pty.fd, ZMQ_POLLIN, 0};
      // The 100 ms limit lets the loop notice stop even when no bytes arrive.
      if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
      const ssize_t n = ::read(pty.fd, buf.data(), buf.size());
      // One bare message for each read, which is why this path is measured as not framed.
      if (n > 0) pub.send(zmq::buffer(buf.data(), static_cast<size_t>(n)), zmq::send_flags::none);
    }
  });
  Measure("raw: pty read -> PUB -> SUB", master, sub, false);
  stop = true;
  // The reader uses pty and pub, so it has to finish before they are destroyed.
  reader.join();
  ::close(master);
}

void ThroughHubd() {
  zmq::context_t ctx;
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubd::DataChannel>(ctx, COMPUTER_A));
  // The process id keeps the endpoints of two simultaneous runs apart.
  const std::string dir = "ipc://@hubd-bench-" + std::to_string(getpid());
  hubd::Router2 router(ctx, std::move(list), dir + "-req", dir + "-evt");
  int master = -1;
  // The interface's constructor fills in master, so it is valid once this statement is done.
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<hubdbench::PtyInterface>("pty", &master));
  router.Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*conn));
  hubd::RouterProxy client(ctx, dir + "-req");
  Request q;
  q.mutable_setroute()->set_id(COMPUTER_A);
  q.mutable_setroute()->add_interfaces(conn->GetInterface()->ID());
  client.SendRequest(q, 2000);
  // The connector starts only after the route is set and its subscription has had up to 5 s to
  // arrive.
  conn->WaitSubscribed(std::chrono::seconds(5));
  conn->Start();
  q.Clear();
  q.mutable_getchannel()->set_id(COMPUTER_A);
  const auto ch = client.SendRequest(q, 2000).getchannel().channel();
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  // Subscriptions match by prefix, so only messages whose first frame starts with this text
  // arrive.
  sub.set(zmq::sockopt::subscribe, "SRCINTF:");
  sub.connect(ch.endpointpub());
  Measure("hubd: pty -> connector -> channel", master, sub, true);
  sub.close();
  // Dropped before the master closes, so the connector does not go on polling a pty whose other
  // end is gone.
  conn.reset();
  ::close(master);
}

void Routes() {
  zmq::context_t ctx;
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubd::DataChannel>(ctx, COMPUTER_A));
  const std::string dir = "ipc://@hubd-bench-r-" + std::to_string(getpid());
  hubd::Router2 router(ctx, std::move(list), dir + "-req", dir + "-evt");
  // Declared after the router, so the connectors are destroyed while it still exists.
  std::vector<std::unique_ptr<hubd::InterfaceConnector>> links;
  for (int i = 0; i < 10; ++i) {
    links.push_back(
        hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<hubdbench::EchoInterface>("echo" + std::to_string(i))));
    router.Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*links.back()));
    links.back()->Start();
  }
  hubd::RouterProxy client(ctx, dir + "-req");
  // All ten links stay registered in both passes, so only the size of the route differs.
  for (int n : {1, 10}) {
    std::vector<double> lat;
    for (int r = 0; r < 200; ++r) {
      Request q;
      q.mutable_setroute()->set_id(COMPUTER_A);
      // Even rounds set n links and odd ones send an empty list, which clears the route. The 200
      // samples therefore mix 100 sets and 100 clears.
      if (r % 2 == 0)
        for (int i = 0; i < n; ++i) q.mutable_setroute()->add_interfaces(links[static_cast<size_t>(i)]->GetInterface()->ID());
      const auto t0 = Clock::now();
      client.SendRequest(q, 5000);
      lat.push_back(MsSince(t0));
    }
    std::printf("SetRoute with %2d link(s), set and clear:     p50 %7.3f ms  p99 %7.3f ms\n", n, Pct(lat, 0.5),
                Pct(lat, 0.99));
  }
}

void Pings() {
  zmq::context_t ctx;
  const std::string ep = "tcp://127.0.0.1:*";
  hubd::HubdRPC rpc(ctx, ep);
  const std::string rpcEp = rpc.GetSocket().get(zmq::sockopt::last_endpoint);
  zmq::socket_t echo(ctx, zmq::socket_type::rep);
  echo.bind(ep);
  const std::string echoEp = echo.get(zmq::sockopt::last_endpoint);
  std::atomic<bool> stop{false};
  // One thread and one poll serve both sockets, so the two targets bear the same waiting cost and
  // differ in how they answer.
  std::thread server([&] {
    zmq::pollitem_t items[] = {{rpc.GetSocket().handle(), 0, ZMQ_POLLIN, 0}, {echo.handle(), 0, ZMQ_POLLIN, 0}};
    while (!stop) {
      if (zmq::poll(items, 2, std::chrono::milliseconds(100)) <= 0) continue;
      if (items[0].revents & ZMQ_POLLIN) rpc.ReadAndExecute();
      if (items[1].revents & ZMQ_POLLIN) {
        // A Ping has two parts, and REP must take the whole request before it may answer.
        zmq::message_t a, b;
        (void)echo.recv(a);
        (void)echo.recv(b);
        echo.send(zmq::str_buffer("Pong"), zmq::send_flags::sndmore);
        echo.send(zmq::str_buffer(""), zmq::send_flags::none);
      }
    }
  });
  for (const auto& [what, target] : {std::pair<const char*, std::string>{"Ping on hubd's supervision server", rpcEp},
                                     std::pair<const char*, std::string>{"raw REQ/REP echo", echoEp}}) {
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.connect(target);
    std::vector<double> lat;
    for (int i = 0; i < kRounds; ++i) {
      const auto t0 = Clock::now();
      req.send(zmq::str_buffer("Ping"), zmq::send_flags::sndmore);
      req.send(zmq::str_buffer(""), zmq::send_flags::none);
      // The answer has two parts as well. REQ cannot send the next Ping until both are read.
      zmq::message_t m;
      (void)req.recv(m);
      (void)req.recv(m);
      lat.push_back(MsSince(t0));
    }
    std::printf("%-43s p50 %7.3f ms  p99 %7.3f ms\n", what, Pct(lat, 0.5), Pct(lat, 0.99));
  }
  stop = true;
  // The server thread uses both sockets, and ZeroMQ sockets must not be used from two threads at
  // once, so it ends before they are destroyed.
  server.join();
}

}  // namespace

int main() {
  // Lets only warnings and worse reach syslog, so that routine logging does not enter the timings.
  setlogmask(LOG_UPTO(LOG_WARNING));
  std::printf("rounds: %d; bulk: %zu bytes\n", kRounds, kBulkBytes);
  RawPty();
  ThroughHubd();
  Routes();
  Pings();
  return 0;
}
