#pragma once
// The protoHubd.bt request schema against the adapter and the peripheral
// role, both behind small seams so the dispatch runs without D-Bus.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hubd_bt.pb.h"

namespace hubd::bluez {

class IBtAdapter {
 public:
  virtual ~IBtAdapter() = default;
  virtual bool Powered() = 0;
  virtual void SetPowered(bool on) = 0;
};

class IBtRole {
 public:
  virtual ~IBtRole() = default;
  virtual void SetPasskey(uint32_t passkey) = 0;
  virtual void CancelPasskeyRequest() = 0;
  virtual void RemoveConnectedDevice() = 0;
  virtual std::vector<protoHubd::bt::BTDeviceInfo> GetDevices() = 0;
};

// A typed passkey: a signed decimal number as std::stoi reads it ("stoi"
// when there is none), then 0 to 999999, the only values a passkey has.
uint32_t ParsePasskey(const std::string& text);

class RequestDispatcher {
 public:
  // Either may be null: no adapter found yet / no role yet.
  IBtAdapter* adapter = nullptr;
  IBtRole* role = nullptr;
  std::function<void()> clearBonding;

  protoHubd::bt::Reply HandleRequest(const protoHubd::bt::Request& request);
  // One request frame in, one reply frame out. Frames that are no Request
  // (a client's "KILL" among them) get "InvalidRequest".
  std::string HandleFrame(const void* data, size_t size);
};

// The one-of field's name, "(notset)" without one.
std::string RequestName(const protoHubd::bt::Request& r);
std::string ReplyName(const protoHubd::bt::Reply& r);
std::string EventName(const protoHubd::bt::Event& e);

}  // namespace hubd::bluez
