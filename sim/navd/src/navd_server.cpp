/*
 * Serves requests and publishes events on two threads that share only the State and a few atomics.
 * RpcLoop hands each request through Rpc to HandleRequest; PubLoop turns clock edges into delayed
 * time-pulse messages and sends status events. A request that changes the script needs no signal
 * to the publisher, which compares the current status with the last one sent on each pass. Sockets
 * are bound before the threads start and destroyed after both are joined.
 */
#include "navdsim/navd_server.h"

#include <algorithm>
#include <map>
#include <zmq.hpp>

#include "kv8log.h"
#include "navdsim/navd_protocol.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

namespace navdsim {

namespace {

class Rpc : public ZmqRPC {
 public:
  Rpc(zmq::context_t& ctx, const std::string& ep, std::shared_ptr<State> state)
      : ZmqRPC(ctx, ep), state_(std::move(state)) {}

 protected:
  RPCResult Execute(RPCRequest& request) override {
    auto delay = state_->Get().requestDelay;
    // The delay holds up the request thread alone, so pulses keep their timing. HandleRequest
    // reads the script afterwards, so a change made during the sleep counts.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    Reply r = HandleRequest(*state_, request.Method, request.Data);
    return RPCResult(r.method, r.data);
  }
  RPCResult ErrorResult(const std::string&, const std::string& text) override {
    Reply r = ErrorReply(text);
    return RPCResult(r.method, r.data);
  }

 private:
  std::shared_ptr<State> state_;
};

std::string LastEndpoint(zmq::socket_t& s) { return s.get(zmq::sockopt::last_endpoint); }

}  // namespace

Endpoints Endpoints::Device() {
  return {kv8zmq::localEndpoint(kv8zmq::NAVD_RPC), kv8zmq::localEndpoint(kv8zmq::NAVD_TIMEPULSE_PUB),
          kv8zmq::localEndpoint(kv8zmq::NAVD_EVT_PUB)};
}

struct NavdServer::Sockets {
  // Declared first and so destroyed last: closing a ZeroMQ context waits until its sockets are
  // closed.
  zmq::context_t ctx;
  std::unique_ptr<Rpc> rpc;
  zmq::socket_t pulse{ctx, zmq::socket_type::pub};
  zmq::socket_t status{ctx, zmq::socket_type::pub};
};

NavdServer::NavdServer(std::shared_ptr<State> state, const Endpoints& ep, NanoClock clock)
    : state_(std::move(state)), clock_(std::move(clock)), sockets_(std::make_unique<Sockets>()) {
  sockets_->rpc = std::make_unique<Rpc>(sockets_->ctx, ep.rpc, state_);
  // Without this, unsent messages could hold up the closing of the context.
  sockets_->pulse.set(zmq::sockopt::linger, 0);
  sockets_->status.set(zmq::sockopt::linger, 0);
  sockets_->pulse.bind(ep.pulse);
  sockets_->status.bind(ep.status);
  // ZeroMQ sockets must not be used by two threads at once, so the addresses are read before the
  // loops take over. A bind that throws also does so before there is a thread to join.
  bound_ = {LastEndpoint(sockets_->rpc->GetSocket()), LastEndpoint(sockets_->pulse), LastEndpoint(sockets_->status)};
  rpcThread_ = std::thread([this] { RpcLoop(); });
  pubThread_ = std::thread([this] { PubLoop(); });
}

NavdServer::~NavdServer() {
  exit_ = true;
  rpcThread_.join();
  pubThread_.join();
}

void NavdServer::RpcLoop() {
  while (!exit_) {
    try {
      if (sockets_->rpc->Poll(50)) sockets_->rpc->ReadAndExecute();
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "navd stand-in: %s\n", e.what());
    }
  }
}

void NavdServer::PubLoop() {
  // The fixed seed repeats the same jitter sequence on every run.
  std::mt19937 rng(12345);
  // Sorted by send time, so jitter or a long latency may reorder messages; equal times are kept
  // side by side.
  std::multimap<int64_t, std::string> due;  // send time -> time-pulse data
  int64_t nextEdge = NextEdge(clock_());
  int64_t nextStatus = 0;
  std::string lastStatus;
  auto send = [](zmq::socket_t& s, const std::string& topic, const std::string& data) {
    s.send(zmq::buffer(topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    s.send(zmq::buffer(data), zmq::send_flags::dontwait);
  };
  while (!exit_) {
    try {
      int64_t now = clock_();
      if (now >= nextEdge) {
        Script s = state_->Get();
        int64_t second = nextEdge / kNanosPerSecond;
        // Counting from now, not from the edge just handled, means a late pass does not catch up:
        // at 12.3 s with edge 10 due, it handles 10 and goes on to 13.
        nextEdge = NextEdge(now);
        if (s.enabled) {
          int64_t jitter = s.jitter.count();
          int64_t delayMs = s.latency.count() + (jitter ? std::uniform_int_distribution<int64_t>(-jitter, jitter)(rng) : 0);
          // Latency 100 with jitter 20 gives 80 to 120 ms; the clamp keeps a message from being
          // scheduled before its edge.
          int64_t at = second * kNanosPerSecond + std::max<int64_t>(delayMs, 0) * 1000000;
          // The content is fixed at the edge, so script changes during the latency do not alter
          // it.
          std::string data = TimePulseData(s, second);
          if (s.loseMessages > 0) {
            state_->Change([](Script& sc) { --sc.loseMessages; });
          } else {
            due.emplace(at, data);
            if (s.duplicateMessages > 0) {
              state_->Change([](Script& sc) { --sc.duplicateMessages; });
              due.emplace(at + 1000000, data);
            }
          }
        }
      }
      while (!due.empty() && due.begin()->first <= now) {
        send(sockets_->pulse, "EventTimePulse", due.begin()->second);
        due.erase(due.begin());
      }
      std::string status = StatusEventData(state_->Get());
      if (status != lastStatus || now >= nextStatus || statusRequested_.exchange(false)) {
        send(sockets_->status, "EventStatus", status);
        lastStatus = status;
        nextStatus = now + 5 * kNanosPerSecond;
      }
      // The 20 ms cap bounds how long exit_, a requested status or a script change goes unnoticed;
      // a nearer edge or queued message shortens the sleep.
      int64_t wake = std::min(nextEdge, now + 20000000);
      if (!due.empty()) wake = std::min(wake, due.begin()->first);
      if (wake > now) std::this_thread::sleep_for(std::chrono::nanoseconds(wake - now));
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "navd stand-in: %s\n", e.what());
    }
  }
}

}  // namespace navdsim
