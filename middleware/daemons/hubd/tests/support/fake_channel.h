#pragma once
// A data channel without sockets: records attach and detach calls so the
// registry's routes can be checked against what the channel holds.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel.h"

namespace hubdtest {

class FakeChannel : public hubd::Channel, public hubd::IBackendChannel {
 public:
  explicit FakeChannel(hubd::ChannelId id) : Channel(id) {}
  void ConnectBackend(const std::string& pub, const std::string& sub) override {
    // Like ZeroMQ: an endpoint that cannot be parsed is refused.
    if (pub.empty() || sub.empty()) throw std::runtime_error("Invalid argument");
    attached.push_back(pub + "|" + sub);
    calls.push_back("+" + pub);
  }
  void DisconnectBackend(const std::string& pub, const std::string& sub) override {
    auto it = std::find(attached.begin(), attached.end(), pub + "|" + sub);
    if (it != attached.end()) attached.erase(it);
    calls.push_back("-" + pub);
  }
  std::string FrontendPubEp() const override { return "tcp://127.0.0.1:" + std::to_string(1000 + id); }
  std::string FrontendSubEp() const override { return "tcp://127.0.0.1:" + std::to_string(2000 + id); }

  std::vector<std::string> attached;  // "pub|sub", one per attach
  std::vector<std::string> calls;     // "+pub" / "-pub" in call order
};

// The eight channels of hubd, in its creation order.
inline const std::vector<hubd::ChannelId>& HubdChannelIds() {
  static const std::vector<hubd::ChannelId> ids{
      protoHubd::router::COMPUTER_A, protoHubd::router::COMPUTER_B, protoHubd::router::COMPUTER_USB,
      protoHubd::router::TAB,        protoHubd::router::MODEM,      protoHubd::router::SERVER_TCP,
      protoHubd::router::BLUETOOTH,  protoHubd::router::TESTMACHINE};
  return ids;
}

}  // namespace hubdtest
