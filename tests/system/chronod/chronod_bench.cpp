// chronod_bench: figures of the real chronod on the simulated timing unit.
// Re-runs itself inside tests/system/nsrun (fixed ports, private mounts).
//  1. "Ping" round trip to chronod beside a raw ZeroMQ REQ/REP round trip.
//  2. chronod's resident memory when idle and after 100,000 confirmed events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "process_util.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the number after "VmRSS:" in KiB: atol skips the padding and stops at the unit, so a
// value of "  5120 kB" gives 5120. If the file cannot be opened or has no such line, as once the
// process has ended, the result is -1.
long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Round trips of one two-frame request on a persistent REQ socket, in µs.
std::vector<double> RoundTrips(zmq::context_t& ctx, const std::string& endpoint, int n) {
  // One socket serves the whole run, so connection set-up stays out of the samples. A REQ socket
  // must alternate send and receive, hence both reply frames are taken before the next request. It
  // has no receive timeout: the peer must already be answering.
  zmq::socket_t req(ctx, zmq::socket_type::req);
  req.set(zmq::sockopt::linger, 0);
  req.connect(endpoint);
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  // With n = 5000, i runs from 0 to 5099 and the samples are those from i = 100 on, 5000 in all.
  for (int i = 0; i < n + 100; ++i) {  // the first 100 warm up
    const auto t0 = Clock::now();
    req.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
    req.send(zmq::message_t(), zmq::send_flags::none);
    zmq::message_t a, b;
    if (!req.recv(a) || !req.recv(b)) break;
    if (i >= 100) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

// Takes the vector by value because it sorts it, leaving the caller's samples in order of arrival.
// The percentiles are plain indexes into the sorted copy: of 5000 samples, p50 is element 2500 and
// p99 element 4950. The vector must not be empty.
void Print(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
  std::printf("%-28s n=%zu mean %.1f us  p50 %.1f us  p99 %.1f us\n", what, us.size(), mean, us[us.size() / 2],
              us[us.size() * 99 / 100]);
}

double Mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

// Sends the message's type name without its package as the first frame, such as "ConfirmEvent",
// and its serialized form as the second. Any answer other than RPCSimpleResp counts as failure;
// the answer's second frame is taken but not examined.
bool CallOk(zmq::socket_t& req, const google::protobuf::Message& m) {
  req.send(zmq::buffer(m.GetDescriptor()->name()), zmq::send_flags::sndmore);
  req.send(zmq::buffer(m.SerializeAsString()), zmq::send_flags::none);
  zmq::message_t a, b;
  return req.recv(a) && req.recv(b) && a.to_string() == "RPCSimpleResp";
}

// An early return leaves children running, but the Proc destructors kill them.
int Inside() {
  if (std::system("sh " DEVENV_SCRIPT) != 0) return 1;
  const std::string dir = "/mnt/data";
  Proc device, chronod;
  device.Start({TUDEVICE_BIN, "/sys/devices/soc0/bff10000.kv8_tu_cfg", "--bind-tty", "/dev/ttyTU0", "--bind-ticks",
                "/dev/ticks"},
               dir, "tudevice", true);
  // chronod is started after this, so that it finds the simulator's tty and tick file in place.
  if (!Proc::WaitFor(device.outPath, "mounted", 10s)) return 1;
  // setpriv replaces itself with chronod, so chronod.pid is the daemon's own pid, which RssKiB and
  // the signal below rely on.
  chronod.Start({"/usr/bin/setpriv", "--bounding-set", "-sys_time", CHRONOD_BIN}, dir, "chronod");

  zmq::context_t ctx;
  const std::string rpcEndpoint = kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC);
  {
    zmq::socket_t probe(ctx, zmq::socket_type::req);
    probe.set(zmq::sockopt::linger, 0);
    // This bounds the wait for start-up, which RoundTrips could not do. The request may be sent
    // before chronod listens: ZeroMQ keeps it queued and delivers it once the connection is made.
    probe.set(zmq::sockopt::rcvtimeo, 20000);
    probe.connect(rpcEndpoint);
    probe.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
    probe.send(zmq::message_t(), zmq::send_flags::none);
    zmq::message_t a;
    if (!probe.recv(a)) {
      std::fprintf(stderr, "chronod does not answer\n%s", chronod.Err().c_str());
      return 1;
    }
    if (a.more()) (void)probe.recv(a);
  }

  // 1. Ping round trip against raw REQ/REP with the same pattern.
  zmq::socket_t rep(ctx, zmq::socket_type::rep);
  rep.set(zmq::sockopt::linger, 0);
  // The wildcard lets the system choose a free port; last_endpoint then gives the address with the
  // real number.
  rep.bind("tcp://127.0.0.1:*");
  const std::string rawEndpoint = rep.get(zmq::sockopt::last_endpoint);
  // From here until the join the rep socket belongs to this thread alone, since ZeroMQ sockets
  // must not be used by two threads at once.
  std::thread echo([&] {
    for (;;) {
      zmq::message_t a, b;
      if (!rep.recv(a)) return;
      if (a.more() && !rep.recv(b)) return;
      // A Ping has four bytes in its first frame, so it cannot be mistaken for the stop request.
      if (a.size() == 0 && b.size() == 0) return;  // stop request
      rep.send(zmq::buffer(std::string("Pong")), zmq::send_flags::sndmore);
      rep.send(zmq::message_t(), zmq::send_flags::none);
    }
  });
  const int n = 5000;
  auto raw = RoundTrips(ctx, rawEndpoint, n);
  auto ping = RoundTrips(ctx, rpcEndpoint, n);
  {
    zmq::socket_t stop(ctx, zmq::socket_type::req);
    stop.set(zmq::sockopt::linger, 0);
    stop.connect(rawEndpoint);
    stop.send(zmq::message_t(), zmq::send_flags::sndmore);
    stop.send(zmq::message_t(), zmq::send_flags::none);
    // The join has to come before the stop socket closes: with linger 0, closing it could discard
    // the request unsent, and the thread would wait forever.
    echo.join();
  }
  Print("raw ZeroMQ REQ/REP", raw);
  Print("chronod Ping/Pong", ping);
  std::printf("ratio chronod/raw (mean)      %.2f\n", Mean(ping) / Mean(raw));

  // 2. Memory idle, then after 100,000 events confirmed one by one.
  const long idle = RssKiB(chronod.pid);
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::rcvtimeo, 10000);
  // The dot belongs to the prefix; without it, topics of an id such as "default_handler2" would
  // match too.
  sub.set(zmq::sockopt::subscribe, "default_handler.");
  sub.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
  zmq::socket_t req(ctx, zmq::socket_type::req);
  req.set(zmq::sockopt::linger, 0);
  req.connect(rpcEndpoint);
  TuMessages::RegisterEventHandler reg;
  reg.set_id("default_handler");
  if (!CallOk(req, reg)) return 1;

  const int total = 100000, batch = 1000;  // frames of two events each, well below the queue cap
  int confirmed = 0, sent = 0;
  bool any = false;
  uint32_t last = 0;
  const auto t0 = Clock::now();
  while (confirmed < total) {
    // Each command adds 2000 events. A new one goes out once fewer than 2000 are outstanding, so
    // at 1999 the backlog rises to its peak of 3999. After 50 commands sent has reached 100,000
    // and no more follow.
    if (sent - confirmed < 2 * batch && sent < total) {
      device.Send("many " + std::to_string(batch) + "\n");
      sent += 2 * batch;
    }
    zmq::message_t topic, data;
    if (!sub.recv(topic) || !sub.recv(data)) {
      std::fprintf(stderr, "no event after %d confirmed\n", confirmed);
      return 1;
    }
    TuMessages::EventInput ev;
    if (!ev.ParseFromArray(data.data(), static_cast<int>(data.size()))) continue;
    // The flag is needed because the first id may equal the initial value of last.
    if (any && ev.eventid() == last) continue;  // a resend
    TuMessages::ConfirmEvent c;
    c.set_id("default_handler");
    c.set_eventid(ev.eventid());
    c.set_ack(true);
    // On failure last stays as it was, so a resend of this event is confirmed instead of skipped.
    if (!CallOk(req, c)) continue;
    any = true;
    last = ev.eventid();
    ++confirmed;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Read before SIGTERM, while the process still has memory to report.
  const long after = RssKiB(chronod.pid);
  std::printf("confirmed events              %d in %.1f s (%.0f events/s)\n", confirmed, secs, confirmed / secs);
  std::printf("chronod RSS idle              %ld KiB\n", idle);
  std::printf("chronod RSS after %d events %ld KiB\n", total, after);

  chronod.Signal(SIGTERM);
  int status;
  if (!chronod.Wait(status, 10s)) chronod.Kill();
  device.Send("quit\n");
  if (!device.Wait(status, 10s)) device.Kill();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The variable tells the two passes apart: the first sets it and becomes nsrun, which is given
  // this program's path to run; the second finds it set and measures.
  if (!std::getenv("CHRONOD_BENCH_INSIDE")) {
    setenv("CHRONOD_BENCH_INSIDE", "1", 1);
    execl(KV8_NSRUN_BIN, KV8_NSRUN_BIN, argv[0], static_cast<char*>(nullptr));
    // Reached only if execl failed, as it does not return on success.
    std::perror("nsrun");
    return 1;
  }
  (void)argc;
  return Inside();
}
