// Our ZeroMQ layer against raw libzmq with the same socket pattern, on
// loopback TCP: remote-call round trips and subscriber delivery. Prints the
// figures and the ratios (ours / raw); the aim is at most 1.20.
//
//   kv8zmq_bench [calls] [messages]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"
#include "zmq/zmq_subscriber.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures remote calls and subscriber delivery twice each, once through our classes and once on
// bare sockets. For calls, a Server thread answers on a port the system picks, and a client in the
// main thread times a run of round trips. For delivery, benchSub publishes to either subscriber
// class, and both report each message to a shared Arrivals that the publisher waits on. main
// alternates the two sides over five rounds and prints medians and ratios.
double usSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's list in its order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 yields 3. An empty list yields 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- remote calls ----

class EchoServer : public ZmqRPC {
 public:
  using ZmqRPC::ZmqRPC;

 protected:
  // Returns the request's data under the same name runRaw sends, so both servers echo the same
  // body.
  RPCResult Execute(RPCRequest& r) override { return RPCResult("EchoResp", r.Data); }
};

// Runs a server loop on its own thread until destroyed.
class Server {
 public:
  // Waits on the future until the thread has bound its socket, so endpoint is filled before a
  // client can read it, and the promise captured by reference is still there when the thread sets
  // it.
  explicit Server(bool raw) {
    std::promise<std::string> ep;
    auto f = ep.get_future();
    t_ = std::thread([this, raw, &ep] { raw ? runRaw(ep) : runOurs(ep); });
    endpoint = f.get();
  }
  ~Server() {
    // The loops look at stop_ between polls of 50 ms, so the join may take about that long. It
    // must come before the members go, because the thread's socket lives in ctx_.
    stop_ = true;
    t_.join();
  }
  std::string endpoint;

 private:
  void runOurs(std::promise<std::string>& ep) {
    EchoServer s(ctx_, "tcp://127.0.0.1:*");
    // The bind address leaves the port open, so the real one has to be asked from the socket.
    ep.set_value(kv8zmq::getEndpointFromSocket(s.GetSocket()));
    while (!stop_)
      if (s.Poll(50)) s.ReadAndExecute();
  }
  void runRaw(std::promise<std::string>& ep) {
    zmq::socket_t s(ctx_, zmq::socket_type::rep);
    s.set(zmq::sockopt::linger, 0);
    s.bind("tcp://127.0.0.1:*");
    ep.set_value(kv8zmq::getEndpointFromSocket(s));
    zmq::message_t method, data;
    while (!stop_) {
      zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
      if (zmq::poll(&item, 1, std::chrono::milliseconds(50)) == 0) continue;
      // A message of several frames arrives whole, so once the first frame is read the blocking
      // read of the second does not wait. REP must take in the full request before it may send.
      if (!s.recv(method, zmq::recv_flags::dontwait)) continue;
      (void)s.recv(data, zmq::recv_flags::none);
      s.send(zmq::str_buffer("EchoResp"), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
      s.send(data, zmq::send_flags::dontwait);
    }
  }
  zmq::context_t ctx_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// One round trip of two frames each way. Both reply frames are read because a REQ socket may not
// send again until it has the whole reply, and the persistent case reuses it. A timeout ends the
// program instead of spoiling the figure.
void rawCall(zmq::socket_t& req, const std::string& payload) {
  req.send(zmq::str_buffer("Echo"), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
  req.send(zmq::buffer(payload), zmq::send_flags::dontwait);
  zmq::pollitem_t item{req.handle(), 0, ZMQ_POLLIN | ZMQ_POLLERR, 0};
  if (zmq::poll(&item, 1, std::chrono::milliseconds(3000)) == 0) {
    std::fprintf(stderr, "raw call timed out\n");
    std::exit(1);
  }
  zmq::message_t a, b;
  (void)req.recv(a, zmq::recv_flags::dontwait);
  (void)req.recv(b, zmq::recv_flags::dontwait);
}

// Microseconds per call.
double benchOursRpc(int calls, const std::string& payload) {
  Server server(false);
  ZmqRPCClient client(server.endpoint);
  client.ExecuteRPC(RPCRequest("Echo", payload), 3000);  // warm-up
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) client.ExecuteRPC(RPCRequest("Echo", payload), 3000);
  return usSince(t0) / calls;
}

double benchRawRpc(int calls, const std::string& payload, bool persistent) {
  Server server(true);
  zmq::context_t ctx;
  // Opens a new connected REQ socket. Without linger, closing it drops unsent data at once, so the
  // context can shut down without waiting.
  auto fresh = [&] {
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.connect(server.endpoint);
    return req;
  };
  // Opened and warmed up in both modes, but used in the timed loop only when persistent is set.
  zmq::socket_t keep = fresh();
  rawCall(keep, payload);  // warm-up
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (persistent) {
      rawCall(keep, payload);
    } else {
      // The socket closes at the end of each pass, so the time per call includes opening,
      // connecting and closing.
      zmq::socket_t req = fresh();
      rawCall(req, payload);
    }
  }
  return usSince(t0) / calls;
}

// ---- subscriber ----

struct Arrivals {
  // Guards count and last, which the subscriber side writes and benchSub reads.
  std::mutex m;
  std::condition_variable cv;
  long count = 0;
  Clock::time_point last;
  void hit() {
    {
      // Both fields change under one lock, so a reader that sees the new count also sees the time
      // that belongs to it.
      std::lock_guard<std::mutex> lk(m);
      ++count;
      last = Clock::now();
    }
    cv.notify_all();
  }
  // Returns false if fewer than n messages have come in after 30 seconds. The count is checked
  // before sleeping, so arrivals ahead of the call are not missed.
  bool waitFor(long n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

// A raw SUB socket read on its own thread, the pattern of the threaded subscriber.
class RawSub {
 public:
  // Returns only after the thread has called connect and subscribed; the link itself may still be
  // coming up, which benchSub handles by publishing repeatedly.
  RawSub(const std::string& ep, Arrivals& a) : a_(a) {
    std::promise<void> ready;
    auto f = ready.get_future();
    t_ = std::thread([this, ep, &ready] {
      zmq::socket_t s(ctx_, zmq::socket_type::sub);
      s.set(zmq::sockopt::rcvhwm, 0);
      s.set(zmq::sockopt::linger, 0);
      s.connect(ep);
      s.set(zmq::sockopt::subscribe, "");
      ready.set_value();
      zmq::message_t topic, data;
      while (!stop_) {
        zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, std::chrono::milliseconds(50)) == 0) continue;
        // Empties the queue before polling again, so a burst does not cost one poll per message.
        while (s.recv(topic, zmq::recv_flags::dontwait)) {
          (void)s.recv(data, zmq::recv_flags::dontwait);
          a_.hit();
        }
      }
    });
    f.wait();
  }
  ~RawSub() {
    stop_ = true;
    t_.join();
  }

 private:
  Arrivals& a_;
  zmq::context_t ctx_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

class OurSub {
 public:
  // Takes the same arguments as RawSub, so benchSub can build either. The handler keeps a
  // reference to the Arrivals, which must outlive this object, and is added before Start.
  OurSub(const std::string& ep, Arrivals& a) : sub_(ep, "") {
    sub_.GetSocket().set(zmq::sockopt::rcvhwm, 0);
    sub_.NewMessage += [&a](NotifierSource, const NewMessageItem&) { a.hit(); };
    sub_.Start();
  }

 private:
  ZmqSubscriber sub_;
};

struct SubFigures {
  double latencyUs;
  double perSecond;
};

template <typename Sub>
SubFigures benchSub(int messages) {
  zmq::context_t ctx;
  zmq::socket_t pub(ctx, zmq::socket_type::pub);
  // A PUB socket drops messages for a subscriber whose queue is full; no limit here keeps the
  // burst from being cut.
  pub.set(zmq::sockopt::sndhwm, 0);
  pub.bind("tcp://127.0.0.1:*");
  Arrivals a;
  Sub sub(kv8zmq::getEndpointFromSocket(pub), a);
  auto publish = [&] {
    pub.send(zmq::str_buffer("EventInput"), zmq::send_flags::sndmore);
    pub.send(zmq::str_buffer("0123456789abcdef0123456789abcdef"), zmq::send_flags::none);
  };
  // Join: publish until the first arrives.
  while (true) {
    // Messages published before the subscription reaches the publisher are dropped, so it tries
    // again every 20 ms.
    publish();
    std::unique_lock<std::mutex> lk(a.m);
    if (a.cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return a.count > 0; })) break;
  }
  // Gives the other join messages time to arrive, so they fall into base and not into the measured
  // counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  long base;
  {
    std::lock_guard<std::mutex> lk(a.m);
    base = a.count;
  }
  // Latency: one message in flight at a time.
  std::vector<double> lat;
  const int rounds = std::min(messages, 2000);
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    publish();
    // Counts are relative to base: if 3 join messages arrived, the first round waits for 4.
    a.waitFor(base + i + 1);
    std::lock_guard<std::mutex> lk(a.m);
    lat.push_back(std::chrono::duration<double, std::micro>(a.last - t0).count());
  }
  // After 2000 rounds a base of 3 becomes 2003, and a burst of 40000 is complete at 42003.
  base += rounds;
  // Throughput: a burst.
  auto t0 = Clock::now();
  for (int i = 0; i < messages; ++i) publish();
  if (!a.waitFor(base + messages)) std::fprintf(stderr, "messages lost\n");
  double secs;
  {
    std::lock_guard<std::mutex> lk(a.m);
    // Runs from before the first publish to the last arrival, so it covers sending as well as
    // delivery.
    secs = std::chrono::duration<double>(a.last - t0).count();
  }
  return {median(lat), messages / secs};
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 200000;
  const std::string payload(64, 'x');
  // As the daemons run without -d: the per-call debug line is not written.
  setlogmask(LOG_UPTO(LOG_INFO));

  // Rounds alternate between ours and raw; the medians are compared, so a
  // busy moment of the machine does not land on one side only.
  const int rounds = 5;
  std::vector<double> vOurs, vNew, vKeep;
  for (int i = 0; i < rounds; ++i) {
    // Each round gets a fifth of the total: 2000 calls make 400 per round.
    vOurs.push_back(benchOursRpc(calls / rounds, payload));
    vNew.push_back(benchRawRpc(calls / rounds, payload, false));
    vKeep.push_back(benchRawRpc(calls / rounds, payload, true));
  }
  double ours = median(vOurs), rawNew = median(vNew), rawKeep = median(vKeep);
  std::printf("remote call round trip, %d calls, 64-byte body (us per call, median of %d rounds)\n", calls,
              rounds);
  std::printf("  ZmqRPCClient -> ZmqRPC          %9.1f\n", ours);
  std::printf("  raw REQ per call -> raw REP     %9.1f\n", rawNew);
  std::printf("  raw persistent REQ -> raw REP   %9.1f\n", rawKeep);
  std::printf("  ratio ours / raw, same pattern  %9.2f\n", ours / rawNew);
  std::printf("  ratio ours / raw persistent     %9.2f  (cost of a socket per call)\n", ours / rawKeep);

  std::vector<double> oLat, oRate, rLat, rRate;
  for (int i = 0; i < rounds; ++i) {
    SubFigures a = benchSub<OurSub>(messages / rounds);
    SubFigures b = benchSub<RawSub>(messages / rounds);
    oLat.push_back(a.latencyUs);
    oRate.push_back(a.perSecond);
    rLat.push_back(b.latencyUs);
    rRate.push_back(b.perSecond);
  }
  SubFigures o{median(oLat), median(oRate)}, r{median(rLat), median(rRate)};
  std::printf("subscriber, %d messages of two frames (median of %d rounds)\n", messages, rounds);
  std::printf("  median latency us   ours %9.1f  raw %9.1f  ratio %5.2f\n", o.latencyUs, r.latencyUs,
              o.latencyUs / r.latencyUs);
  // This ratio is turned round, so above 1 means ours is slower, as in the latency line: 500000
  // against 600000 raw gives 1.20.
  std::printf("  messages per second ours %9.0f  raw %9.0f  ratio %5.2f (raw / ours)\n", o.perSecond,
              r.perSecond, r.perSecond / o.perSecond);
  return 0;
}
