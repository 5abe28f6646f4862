#pragma once
// The fixed ports where the system's programs meet, and endpoint strings.
// Endpoints used only by our own programs bind loopback (localEndpoint).

#include <zmq.hpp>

#include <cerrno>
#include <cstddef>

#include <string>

namespace kv8zmq {

constexpr int UPDATER_RPC = 3000;
constexpr int UPDATER_EVT_PUB = 3001;
constexpr int UPDATER_STREAM_SUB = 3002;
constexpr int UI_WATCHDOG_RPC = 4000;
constexpr int VOLTD_RPC = 5000;
constexpr int VOLTD_PUB = 5001;
constexpr int CHRONOD_RPC = 6000;
constexpr int CHRONOD_PUB = 6001;
constexpr int TALLYD_RPC = 7000;
constexpr int TALLYD_PUB = 7001;
constexpr int NAVD_RPC = 8000;
constexpr int NAVD_EVT_PUB = 8002;
constexpr int NAVD_TIMEPULSE_PUB = 8001;
constexpr int HUBD_RPC = 9000;
constexpr int HUBD_PUB = 9001;
constexpr int HUBD_ROUTER_RPC = 9002;
constexpr int HUBD_ROUTER_PUB = 9003;
constexpr int HUBD_NET_RPC = 9004;
constexpr int HUBD_NET_PUB = 9005;
constexpr int HUBD_USB_RPC = 9006;
constexpr int HUBD_USB_PUB = 9007;
constexpr int HUBD_BT_RPC = 9008;
constexpr int HUBD_BT_PUB = 9009;
constexpr int KORVEXNET_RPC_PORT = 9100;
constexpr int KORVEXNET_EVT_PORT = 9101;
constexpr int KORVEXNET_LOCAL_DATA_PORT_RX = 9102;
constexpr int KORVEXNET_LOCAL_DATA_PORT_TX = 9103;

// The largest data packet a link of hubd carries whole: hubd keeps that much
// for a peer that cannot take it at once, however slowly it reads, and
// refuses a bigger packet whole. Senders keep each message within it.
constexpr size_t LINK_PACKET_MAX_BYTES = 1024 * 1024;

inline std::string endpoint(int port) { return "tcp://0.0.0.0:" + std::to_string(port); }

inline std::string localEndpoint(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// libzmq fails a bind or connect with EINTR when a signal arrives during it,
// SA_RESTART or not (a stop signal at start-up): nothing was done, try again.
inline void bindRetrying(zmq::socket_ref socket, const std::string& endpoint) {
  for (;;) {
    try {
      socket.bind(endpoint);
      return;
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) throw;
    }
  }
}

inline void connectRetrying(zmq::socket_ref socket, const std::string& endpoint) {
  for (;;) {
    try {
      socket.connect(endpoint);
      return;
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) throw;
    }
  }
}

// The last endpoint the socket bound, with the port the system chose for "*".
inline std::string getEndpointFromSocket(zmq::socket_ref socket) {
  char buf[256];
  size_t len = sizeof buf;
  if (zmq_getsockopt(socket.handle(), ZMQ_LAST_ENDPOINT, buf, &len) != 0) throw zmq::error_t();
  // The option's value ends with its terminating NUL.
  if (len > 0 && buf[len - 1] == '\0') --len;
  return std::string(buf, len);
}

// Endpoints of one daemon as the user interface reaches it.
struct Address {
  std::string rpc;
  std::string pub;
};

inline Address address(int rpcPort, int pubPort, const std::string& ipAddress) {
  return Address{"tcp://" + ipAddress + ":" + std::to_string(rpcPort),
                 "tcp://" + ipAddress + ":" + std::to_string(pubPort)};
}

inline Address chronodAddress(const std::string& ipAddress) {
  return address(CHRONOD_RPC, CHRONOD_PUB, ipAddress);
}
inline Address voltdAddress(const std::string& ipAddress) {
  return address(VOLTD_RPC, VOLTD_PUB, ipAddress);
}
inline Address navdAddress(const std::string& ipAddress) {
  return address(NAVD_RPC, NAVD_EVT_PUB, ipAddress);
}

}  // namespace kv8zmq
