// Network and gadget links in-process on loopback (port 39867, not the
// device's 21967, so it can run beside a simulated device):
//  1. 200 computers connecting in one burst, 20 bytes each at once: how
//     many arrive under how many link ids, time to the last; then paced one
//     per 10 ms: accept -> channel p50/p99 (goal p99 <= 20 ms);
//  2. RSS per idle client (goal <= 256 KiB) and after all closed (goal
//     within 5% of the start);
//  3. bytes/s TCP -> channel and gadget pty -> channel beside a raw read ->
//     PUB (goal >= 0.5x).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "hubd_intf.pb.h"
#include "net/net_handler.h"
#include "net_interface.h"
#include "router.h"
#include "usb_otg_interface.h"

using Clock = std::chrono::steady_clock;
using namespace protoHubd;

namespace {

// Runs a hub inside the benchmark process, feeds it from loopback clients and prints the figures.
// The main function creates a TCP server link, routes it to a channel and subscribes to that
// channel before the first client connects. Burst, Paced and the first Bulk run share this one
// subscription, so packets left over from one step would count in the next. A second Bulk run goes
// through a pseudo terminal, and RawTcp repeats the transfer with a bare read and publish loop for
// comparison. Next is the receiving end of every measurement.
constexpr int kPort = 39867;
constexpr int kClients = 200;
constexpr size_t kBulk = 32 * 1024 * 1024;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
// Takes a copy so that sorting leaves the caller's samples in order. The rank is p * n rounded
// down and capped at the last index: with 100 samples, 0.5 picks index 50 and 0.99 picks index 99,
// the largest.
double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
long RssKiB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, rss = 0;
  in >> size >> rss;
  // The second statm field counts resident pages, so 4096-byte pages are multiplied by 4 to give
  // KiB.
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}
int Connect() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}
// One data packet from the channel: link id and payload size; false on time-out.
bool Next(zmq::socket_t& sub, std::string& link, size_t& bytes, int timeoutMs) {
  zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0) return false;
  std::vector<zmq::message_t> parts;
  zmq::message_t m;
  // Takes every part of the message, so that the next call starts at a message boundary.
  do {
    (void)sub.recv(m);
    parts.push_back(std::move(m));
  } while (parts.back().more());
  link.clear();
  bytes = 0;
  if (parts.size() != 3 || parts[1].to_string_view() != "DataPacket") return true;
  link = parts[0].to_string();
  intf::DataPacket p;
  p.ParseFromArray(parts[2].data(), static_cast<int>(parts[2].size()));
  bytes = p.data().size();
  return true;
}

struct Hub {
  Hub() {
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::SERVER_TCP));
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::COMPUTER_USB));
    // The "@" selects Linux's abstract socket namespace, which leaves no socket file behind; the
    // process id keeps parallel runs apart.
    const std::string base = "ipc://@hubd-netbench-" + std::to_string(getpid());
    router = std::make_unique<hubd::Router2>(ctx, std::move(list), base + "-rreq", base + "-rpub");
    handler = std::make_unique<hubd::net::Handler>(ctx, router->Proxy(), hubd::InterfaceConnectorFactory(ctx), nullptr,
                                                   base + "-nreq", base + "-npub", 256);
    client = std::make_unique<hubd::RouterProxy>(ctx, base + "-rreq");
    netReq = base + "-nreq";
  }
  ~Hub() {
    // The handler was built on the router's proxy, so it goes first.
    handler.reset();
    router.reset();
  }
  // Waits without a time limit for the reply. The returned link id has to be passed to Route
  // before client data can reach a channel.
  uint32_t NewServer() {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.connect(netReq);
    net::Request q;
    q.mutable_newserver()->set_protocol(net::TCP);
    q.mutable_newserver()->set_ip("127.0.0.1");
    q.mutable_newserver()->set_port(kPort);
    s.send(zmq::buffer(q.SerializeAsString()));
    zmq::message_t m;
    (void)s.recv(m);
    net::Reply r;
    r.ParseFromArray(m.data(), static_cast<int>(m.size()));
    return r.newserver().interface_linkid();
  }
  void Route(router::ChannelId ch, uint32_t id) {
    router::Request q;
    q.mutable_addroute()->set_id(ch);
    q.mutable_addroute()->set_linkid(id);
    client->SendRequest(q, 2000);
  }
  std::unique_ptr<zmq::socket_t> Subscribe(router::ChannelId ch) {
    router::Request q;
    q.mutable_getchannel()->set_id(ch);
    const auto c = client->SendRequest(q, 2000).getchannel().channel();
    auto sub = std::make_unique<zmq::socket_t>(ctx, zmq::socket_type::sub);
    sub->set(zmq::sockopt::subscribe, "SRCINTF:");
    // 0 removes the receive limit, so a slow reader queues packets here instead of losing them. It
    // must be set before connect to apply to that connection.
    sub->set(zmq::sockopt::rcvhwm, 0);
    sub->connect(c.endpointpub());
    // The subscription reaches the publisher asynchronously, and whatever is published before that
    // is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sub;
  }
  // Declared first and so destroyed last: terminating the context waits until its sockets are
  // closed. Sockets from Subscribe must likewise go before the Hub.
  zmq::context_t ctx;
  std::unique_ptr<hubd::Router2> router;
  std::unique_ptr<hubd::net::Handler> handler;
  std::unique_ptr<hubd::RouterProxy> client;
  std::string netReq;
};

void Burst(Hub& hub, zmq::socket_t& sub) {
  const long rss0 = RssKiB();
  std::vector<int> socks;
  const auto t0 = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    const int s = Connect();
    // Only clients whose 20 bytes were fully written count towards the number of links awaited
    // below.
    if (s >= 0 && write(s, "twenty bytes of data", 20) == 20) socks.push_back(s);
  }
  std::set<std::string> links;
  size_t got = 0;
  double lastMs = 0;
  std::string link;
  size_t bytes;
  // Ends once there are as many distinct link ids as clients that sent, or after 10 s without a
  // message.
  while (links.size() < socks.size() && Next(sub, link, bytes, 10000)) {
    if (bytes == 0) continue;
    links.insert(link);
    got += bytes;
    // Updated per data packet, so a final time-out does not inflate the figure.
    lastMs = MsSince(t0);
  }
  std::printf("burst: %zu/%d computers arrived under %zu link ids, %zu bytes, last after %.1f ms\n", links.size(),
              kClients, links.size(), got, lastMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rssIdle = RssKiB();
  // Growth divided by clients: from 20,000 to 45,600 KiB with 200 clients is 128 KiB each.
  std::printf("RSS: start %ld KiB, %zu idle clients %ld KiB, %.1f KiB per client (both ends in this process)\n", rss0,
              socks.size(), rssIdle, socks.empty() ? 0.0 : double(rssIdle - rss0) / double(socks.size()));
  for (int s : socks) close(s);
  // The next accepted connection sweeps the closed ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int sweeper = Connect();
  (void)!write(sweeper, "x", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  close(sweeper);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rssEnd = RssKiB();
  std::printf("RSS after all closed: %ld KiB (%+.1f%% of the start)\n", rssEnd, 100.0 * double(rssEnd - rss0) / double(rss0));
  // Drains what is still queued, such as the sweeper's byte, until 200 ms pass in silence; Paced
  // would otherwise take it for its own packet.
  while (Next(sub, link, bytes, 200)) {
  }
  (void)hub;
}

void Paced(zmq::socket_t& sub) {
  std::vector<double> lat;
  std::vector<int> socks;
  std::string link;
  size_t bytes;
  for (int i = 0; i < 100; ++i) {
    // Started before the connect, so each sample covers connecting, accepting and publishing the
    // first packet.
    const auto t0 = Clock::now();
    const int s = Connect();
    if (s < 0) continue;
    (void)!write(s, "paced", 5);
    // One client is outstanding at a time, so the link id needs no check. A time-out also ends the
    // wait and enters the samples as 5000 ms or more.
    while (Next(sub, link, bytes, 5000) && bytes == 0) {
    }
    lat.push_back(MsSince(t0));
    socks.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("paced, one per 10 ms: connect -> channel p50 %.2f ms  p99 %.2f ms (%zu)\n", Pct(lat, 0.5),
              Pct(lat, 0.99), lat.size());
  // Closed after the last sample, so no disconnect falls into the measured period.
  for (int s : socks) close(s);
}

void Bulk(const char* what, int writeFd, zmq::socket_t& sub) {
  const std::string chunk(65536, 'b');
  const auto t0 = Clock::now();
  // Writing needs its own thread: the descriptor's buffer is far smaller than 32 MiB, so a writer
  // that did not read the channel meanwhile would stall.
  std::thread writer([&] {
    for (size_t sent = 0; sent < kBulk;) {
      const ssize_t n = write(writeFd, chunk.data(), chunk.size());
      if (n > 0) {
        // A write may be partial, so the total can pass kBulk by less than one chunk.
        sent += static_cast<size_t>(n);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  });
  size_t got = 0;
  std::string link;
  size_t bytes;
  while (got < kBulk && Next(sub, link, bytes, 5000)) got += bytes;
  // Taken before the join, so the writer's remaining work is not timed. 33,554,432 bytes in 0.5 s
  // print as 67.1 MB/s.
  const double secs = MsSince(t0) / 1000.0;
  writer.join();
  std::printf("%-34s %8.1f MB/s (%zu of %zu bytes)\n", what, double(got) / secs / 1e6, got, kBulk);
}

void RawTcp() {
  zmq::context_t ctx;
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  zmq::socket_t pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub);
  // The system picks a free port, which last_endpoint reports for the connect below.
  pub.bind("tcp://127.0.0.1:*");
  sub.set(zmq::sockopt::subscribe, "");
  sub.set(zmq::sockopt::rcvhwm, 0);
  pub.set(zmq::sockopt::sndhwm, 0);
  sub.connect(pub.get(zmq::sockopt::last_endpoint));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<bool> stop{false};
  // From here on this thread alone uses pub and the main thread sub, as ZeroMQ sockets must not be
  // shared between threads.
  std::thread reader([&] {
    std::vector<char> buf(4096);
    while (!stop) {
      zmq::pollitem_t item{nullptr, sv[1], ZMQ_POLLIN, 0};
      // The 100 ms limit lets the loop notice stop when no data comes.
      if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
      const ssize_t n = read(sv[1], buf.data(), buf.size());
      if (n <= 0) continue;
      intf::DataPacket p;
      p.set_data(buf.data(), static_cast<size_t>(n));
      // The same three parts as the hub's packets, so that Next can parse both.
      pub.send(zmq::str_buffer("SRCINTF:1"), zmq::send_flags::sndmore);
      pub.send(zmq::str_buffer("DataPacket"), zmq::send_flags::sndmore);
      pub.send(zmq::buffer(p.SerializeAsString()), zmq::send_flags::none);
    }
  });
  Bulk("raw: read -> PUB -> SUB", sv[0], sub);
  // Set after Bulk has joined its writer; a reader that quit earlier could leave that writer
  // blocked on a full socket.
  stop = true;
  reader.join();
  close(sv[0]);
  close(sv[1]);
}

}  // namespace

int main() {
  setlogmask(LOG_UPTO(LOG_WARNING));
  Hub hub;
  const uint32_t server = hub.NewServer();
  hub.Route(router::SERVER_TCP, server);
  auto sub = hub.Subscribe(router::SERVER_TCP);
  Burst(hub, *sub);
  Paced(*sub);
  {
    // One warm-up byte gets the connection accepted and its first packet through, keeping that
    // set-up out of the throughput figure.
    const int s = Connect();
    (void)!write(s, "w", 1);
    std::string link;
    size_t bytes;
    while (Next(*sub, link, bytes, 2000) && bytes == 0) {
    }
    Bulk("hubd: TCP -> channel", s, *sub);
    close(s);
  }
  {
    // The gadget port on a pty, its controller "configured".
    char tmpl[] = "/tmp/hubd-bench-udc-XXXXXX";
    const int sf = mkstemp(tmpl);
    (void)!write(sf, "configured\n", 11);
    close(sf);
    int master = -1, slave = -1;
    char name[128];
    // The interface opens the slave by name while the benchmark writes to the master. The slave
    // descriptor stays open here so the terminal is not hung up in between.
    openpty(&master, &slave, name, nullptr, nullptr);
    auto gadget = hubd::InterfaceConnectorFactory(hub.ctx).Create(
        std::make_unique<hubd::UsbOtgInterface>(name, "serialUSB-OTG", tmpl));
    gadget->GetOuterInterface()->Open();
    // Registration comes before the route, which refers to the interface by its id.
    hub.router->Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*gadget));
    hub.Route(router::COMPUTER_USB, gadget->GetInterface()->ID());
    gadget->WaitSubscribed(std::chrono::seconds(2));
    gadget->Start();
    termios t{};
    tcgetattr(master, &t);
    // Raw mode is needed because canonical input would hold back the payload, which contains no
    // newline.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    auto usb = hub.Subscribe(router::COMPUTER_USB);
    Bulk("hubd: gadget pty -> channel", master, *usb);
    // The interface goes before the terminal it reads and before the hub whose context it uses.
    gadget.reset();
    close(master);
    close(slave);
    unlink(tmpl);
  }
  RawTcp();
  return 0;
}
