#pragma once
// Battery charge, external supply and shutdown request of the power daemon:
// queried once at start, then followed through its published values.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "zmq/zmq_subscriber.h"

// The battery values and the rules on them; no sockets.
class BatteryState {
 public:
  static constexpr int LOW_PERCENT = 24;  // at or below: not OK without supply

  // One published value; a body that does not parse changes nothing.
  void HandleEvent(const std::string& topic, const std::string& body);
  bool IsBatteryOK() const { return ext_supply || batt_perc > LOW_PERCENT; }

  std::function<void(bool)> IsBatteryOKChanged;
  std::function<void()> ShutdownRequested;

  std::atomic<int> batt_perc{100};
  std::atomic<bool> ext_supply{false};
  std::atomic<bool> shutdownReq{false};
};

class LowBatteryMonitor : public BatteryState {
 public:
  LowBatteryMonitor(std::string rpcEndpoint, std::string pubEndpoint, int queryTimeoutMs = 1000);
  ~LowBatteryMonitor();

  // Subscribes, then asks for the three values.
  void Start();
  void Stop();

 private:
  std::string rpcEndpoint;
  int queryTimeoutMs;
  std::unique_ptr<ZmqSubscriber> subscriber;
};
