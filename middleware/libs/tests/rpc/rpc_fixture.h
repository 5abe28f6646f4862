/*
 * FnServer passes ZmqRPC's Execute on to a function, and ServerThread serves one in a loop until
 * it is destroyed. Its constructor returns after the bind, so endpoint can be used at once.
 */
#pragma once
// A ZmqRPC server on its own thread (its socket lives there), bound to a
// free loopback port, answering through a test-supplied function.

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

class FnServer : public ZmqRPC {
 public:
  using Fn = std::function<RPCResult(RPCRequest&)>;
  FnServer(zmq::context_t& ctx, const std::string& ep, Fn fn) : ZmqRPC(ctx, ep), fn_(std::move(fn)) {}
  std::atomic<int> executed{0};

 protected:
  RPCResult Execute(RPCRequest& req) override {
    ++executed;
    return fn_(req);
  }

 private:
  Fn fn_;
};

class ServerThread {
 public:
  explicit ServerThread(FnServer::Fn fn) {
    std::promise<std::string> bound;
    auto ep = bound.get_future();
    // bound is a local taken by reference, which works because ep.get() below waits until the
    // thread has set it.
    thread_ = std::thread([this, fn = std::move(fn), &bound] {
      FnServer server(ctx_, "tcp://127.0.0.1:*", [this, fn](RPCRequest& r) {
        // Counted before the call, so requests whose function throws are included.
        ++executed_;
        return fn(r);
      });
      bound.set_value(kv8zmq::getEndpointFromSocket(server.GetSocket()));
      while (!stop_) {
        // The short poll lets the loop notice stop_ soon when no requests come.
        if (server.Poll(20)) server.ReadAndExecute();
      }
    });
    endpoint = ep.get();
  }
  ~ServerThread() {
    stop_ = true;
    thread_.join();
  }
  int executed() const { return executed_; }

  std::string endpoint;

 private:
  zmq::context_t ctx_;
  std::atomic<bool> stop_{false};
  std::atomic<int> executed_{0};
  std::thread thread_;
};
