// The navd stand-in's sockets: requests on 8000, time-pulse messages on 8001
// (one per edge of the shared timeline, after the scripted latency), status
// events under "EventStatus" on 8002 (on every change and every 5 s).
#pragma once

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "navdsim/navd_state.h"
#include "navdsim/pps.h"

namespace navdsim {

struct Endpoints {
  std::string rpc;
  std::string pulse;
  std::string status;
  static Endpoints Device();  // the fixed ports on loopback
};

class NavdServer {
 public:
  NavdServer(std::shared_ptr<State> state, const Endpoints& endpoints, NanoClock clock = RealtimeNanos);
  ~NavdServer();
  NavdServer(const NavdServer&) = delete;
  NavdServer& operator=(const NavdServer&) = delete;

  // The endpoints actually bound (ports chosen for "*").
  const Endpoints& Bound() const { return bound_; }
  // Sends a status event at the next pass.
  void PublishStatus() { statusRequested_ = true; }

 private:
  void RpcLoop();
  void PubLoop();

  std::shared_ptr<State> state_;
  NanoClock clock_;
  Endpoints bound_;
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  std::atomic<bool> exit_{false};
  std::atomic<bool> statusRequested_{false};
  std::thread rpcThread_;
  std::thread pubThread_;
};

}  // namespace navdsim
