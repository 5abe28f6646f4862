// Ping client of one supervised program: "Ping" out on a REQ socket, a
// "Pong" with a second frame back within the time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <zmq.hpp>

#include "launcher/log.h"

namespace launcher {

enum PingState { PING_INIT = 0, PING_NOTSENT = 1, PING_WAIT_RESP = 2 };

struct PingTimes {
  uint32_t initial_wait = 30000;  // milliseconds
  uint32_t send_interval = 3000;
  uint32_t timeout = 3000;
};

class Pinger {
 public:
  Pinger(std::string name, std::string endpoint, PingTimes times, Logger log, Clock clock = steadyClock());
  ~Pinger();
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  void process();
  void reset_state();

  PingState state() const { return state_; }
  uint32_t failures() const { return failure_cnt_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  bool send_ping();
  bool ping_received();
  void dropSocket();
  uint64_t sinceLastMs() const;

  zmq::context_t ctx_;
  std::unique_ptr<zmq::socket_t> sock_;
  std::string name_, endpoint_;
  PingTimes times_;
  Logger log_;
  Clock clock_;
  PingState state_ = PING_INIT;
  std::chrono::steady_clock::time_point last_sent_;
  uint32_t failure_cnt_ = 0;
};

}  // namespace launcher
