#include "bluez/lairdvsp_channel.h"

#include "kv8exceptions.h"
#include "kv8log.h"

namespace lairdVSP {

void Helper::WriteToSocket(zmq::socket_t& socket, const Bytes& bytes) {
  kv8::log(LOG_DEBUG, "[LairdVSP-Server] Reading %i bytes\n", static_cast<int>(bytes.size()));
  try {
    (void)socket.send(zmq::const_buffer(bytes.data(), bytes.size()), zmq::send_flags::dontwait);
  } catch (const zmq::error_t&) {
    kv8::LogException("[LairdVSP-Server] Writing to zmq socket");
  }
}

std::optional<Bytes> Helper::ReadFromSocket(zmq::socket_t& socket) {
  try {
    zmq::message_t msg;
    if (!socket.recv(msg, zmq::recv_flags::dontwait)) return std::nullopt;
    kv8::log(LOG_DEBUG, "[LairdVSP-Server] Writing %i bytes\n", static_cast<int>(msg.size()));
    const auto* p = static_cast<const uint8_t*>(msg.data());
    return Bytes(p, p + msg.size());
  } catch (const zmq::error_t&) {
    kv8::LogException("[LairdVSP-Server] Reading from zmq socket");
    return std::nullopt;
  }
}

Channel::Channel(zmq::context_t& ctx, const std::string& basePath)
    : rxEndpoint("inproc://lairdvsp_rx_" + basePath),
      txEndpoint("inproc://lairdvsp_tx_" + basePath),
      rxSocket(ctx, zmq::socket_type::push),
      txSocket(ctx, zmq::socket_type::pull) {
  rxSocket.set(zmq::sockopt::linger, 0);
  txSocket.set(zmq::sockopt::linger, 0);
  rxSocket.bind(rxEndpoint);
  txSocket.bind(txEndpoint);
}

}  // namespace lairdVSP
