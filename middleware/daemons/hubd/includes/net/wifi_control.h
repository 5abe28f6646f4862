#pragma once
// What the network handler needs of Wi-Fi: power, scans, the list of Wi-Fi
// services and a notifier for every change that matters to the status. The
// real one drives connman over the system bus; tests give a fake.

#include <cstdint>
#include <string>
#include <vector>

#include "kv8exceptions.h"
#include "observer.h"
#include "zmq/callback_poller.h"

namespace hubd::net {

struct WifiServiceInfo {
  std::string Service;
  std::string Name;
  std::string State;
  std::string Error;
  uint8_t Strength = 0;
  bool Favorite = false;
};

class WifiControl {
 public:
  // The bus connection's descriptor, events and time-out (microseconds,
  // UINT64_MAX: none) for the worker's poll.
  struct BusPoll {
    int fd = -1;
    short events = 0;
    uint64_t timeoutUs = UINT64_MAX;
  };

  virtual ~WifiControl() = default;
  virtual bool Enabled() const = 0;
  virtual void EnableWifi(bool enable) = 0;
  virtual void Scan() = 0;
  virtual std::vector<WifiServiceInfo> GetWifiServices() = 0;
  virtual void DisconnectAll() = 0;
  virtual void AddPollingItems(CallbackPoller& /*poller*/) {}
  // False when there is no bus to poll.
  virtual bool GetPollData(BusPoll& /*out*/) { return false; }
  virtual void ProcessPending() {}

  Notifier<> WifiServicesChanged;
};

// Stands in when the system bus cannot be reached: Wi-Fi is off and every
// change is refused with the reason.
class NoWifi : public WifiControl {
 public:
  explicit NoWifi(std::string reason) : why(std::move(reason)) {}
  bool Enabled() const override { return false; }
  void EnableWifi(bool) override { throw kv8::GenericException("Error enabling wifi: " + why); }
  void Scan() override { throw kv8::GenericException("Error scanning wifi: " + why); }
  std::vector<WifiServiceInfo> GetWifiServices() override { return {}; }
  void DisconnectAll() override {}

 private:
  std::string why;
};

}  // namespace hubd::net
