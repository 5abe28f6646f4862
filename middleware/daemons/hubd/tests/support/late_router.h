#pragma once
// A router that answers late: it stands between hubd's parts and a real
// router (one request at a time, as the router takes them) and, while held,
// keeps the request it has taken until released. The parts' 500 ms run out;
// the request is still applied afterwards, as a busy router would.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "hubd_proxy.h"
#include "hubd_router.pb.h"

namespace hubdtest {

class LateRouter {
 public:
  LateRouter(zmq::context_t& ctx, const std::string& endpoint, const std::string& realRouter)
      : ep(endpoint), real(ctx, realRouter), rep(ctx, zmq::socket_type::rep) {
    rep.set(zmq::sockopt::linger, 0);
    rep.bind(ep);
    worker = std::thread([this] { Run(); });
  }
  ~LateRouter() {
    {
      std::lock_guard<std::mutex> lk(mtx);
      stop = true;
      held = false;
    }
    cv.notify_all();
    worker.join();
  }

  const std::string& Endpoint() const { return ep; }
  // The next request taken waits until Release.
  void Hold() {
    std::lock_guard<std::mutex> lk(mtx);
    held = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lk(mtx);
      held = false;
    }
    cv.notify_all();
  }
  // True once a request waits in the hold.
  bool Holding() {
    std::lock_guard<std::mutex> lk(mtx);
    return waiting;
  }
  // Names of the requests applied, in order ("RegisterInterface", ...).
  std::vector<std::string> Applied() {
    std::lock_guard<std::mutex> lk(mtx);
    return applied;
  }
  // Waits until no request came for `quiet` (bounded by `limit`).
  bool Idle(std::chrono::milliseconds quiet = std::chrono::milliseconds(700),
            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t seen = Applied().size();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t now = Applied().size();
      if (now != seen || Holding()) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= quiet) {
        return true;
      }
    }
    return false;
  }

 private:
  void Run() {
    zmq::pollitem_t item{rep.handle(), 0, ZMQ_POLLIN, 0};
    for (;;) {
      {
        std::lock_guard<std::mutex> lk(mtx);
        if (stop) return;
      }
      if (zmq::poll(&item, 1, std::chrono::milliseconds(50)) <= 0) continue;
      zmq::message_t m;
      if (!rep.recv(m)) continue;
      protoHubd::router::Request q;
      q.ParseFromArray(m.data(), static_cast<int>(m.size()));
      {
        std::unique_lock<std::mutex> lk(mtx);
        waiting = held;
        cv.wait(lk, [this] { return !held || stop; });
        waiting = false;
        // Going: what it holds goes nowhere (its router may be gone too).
        if (stop) return;
      }
      protoHubd::router::Reply r;
      try {
        r = real.SendRequest(q, 5000);
      } catch (const std::exception&) {
        r.mutable_error()->set_name("no answer");
      }
      {
        std::lock_guard<std::mutex> lk(mtx);
        const auto* field = q.GetDescriptor()->FindFieldByNumber(static_cast<int>(q.msg_case()));
        applied.push_back(field ? field->name() : "(none)");
      }
      rep.send(zmq::buffer(r.SerializeAsString()), zmq::send_flags::dontwait);
    }
  }

  std::string ep;
  hubd::RouterProxy real;
  zmq::socket_t rep;
  std::thread worker;
  std::mutex mtx;
  std::condition_variable cv;
  bool held = false;
  bool waiting = false;
  bool stop = false;
  std::vector<std::string> applied;
};

}  // namespace hubdtest
