#pragma once
// The virtual serial port's socket half: the central's writes go out on a
// PUSH socket, the device's pieces come in on a PULL socket. Both never
// wait; one message moves per write or notification.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

namespace lairdVSP {

using Bytes = std::vector<uint8_t>;

struct Helper {
  // A full queue drops the bytes silently; other errors are logged.
  static void WriteToSocket(zmq::socket_t& socket, const Bytes& bytes);
  // One waiting message, or none.
  static std::optional<Bytes> ReadFromSocket(zmq::socket_t& socket);
};

class Channel {
 public:
  static constexpr unsigned DEFAULT_MTU = 20;

  Channel(zmq::context_t& ctx, const std::string& basePath);

  const std::string& RxEndpoint() const { return rxEndpoint; }
  const std::string& TxEndpoint() const { return txEndpoint; }
  unsigned Mtu() const { return mtu; }
  zmq::socket_t& TxSocket() { return txSocket; }

  void CentralWrote(const Bytes& bytes) { Helper::WriteToSocket(rxSocket, bytes); }
  std::optional<Bytes> TakeOutgoing() { return Helper::ReadFromSocket(txSocket); }

 private:
  std::string rxEndpoint;
  std::string txEndpoint;
  zmq::socket_t rxSocket;
  zmq::socket_t txSocket;
  unsigned mtu = DEFAULT_MTU;
};

}  // namespace lairdVSP
