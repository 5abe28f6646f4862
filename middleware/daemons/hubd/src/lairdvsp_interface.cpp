#include "lairdvsp_interface.h"

#include <algorithm>

#include "bluez/lairdvsp_channel.h"

namespace hubd {

LairdVspBaseInterface::LairdVspBaseInterface(zmq::context_t& ctx, const std::string& name,
                                             const std::string& rxEndpoint, const std::string& txEndpoint, size_t mtu)
    : Interface(name, INTF_TYPE_BT),
      rxSocket(ctx, zmq::socket_type::pull),
      txSocket(ctx, zmq::socket_type::push),
      mtu(mtu == 0 ? 1 : mtu) {
  rxSocket.set(zmq::sockopt::linger, 0);
  txSocket.set(zmq::sockopt::linger, 0);
  rxSocket.connect(rxEndpoint);
  txSocket.connect(txEndpoint);
}

LairdVspBaseInterface::~LairdVspBaseInterface() {
  rxSocket.close();
  txSocket.close();
}

std::vector<IPollable::ZmqSocket> LairdVspBaseInterface::PollableSockets() {
  return {{zmq::socket_ref(rxSocket), 1}, {zmq::socket_ref(txSocket), 0}};
}

size_t LairdVspBaseInterface::Read(Bytes& buffer) {
  zmq::message_t msg;
  if (!rxSocket.recv(msg, zmq::recv_flags::dontwait)) {
    buffer.clear();
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(msg.data());
  buffer.assign(p, p + msg.size());
  return buffer.size();
}

size_t LairdVspBaseInterface::Write(const Bytes& buffer) {
  size_t sent = 0;
  while (sent < buffer.size()) {
    const size_t n = std::min(mtu, buffer.size() - sent);
    if (!txSocket.send(zmq::const_buffer(buffer.data() + sent, n), zmq::send_flags::dontwait)) break;
    sent += n;
  }
  return sent;
}

LairdVspServerInterface::LairdVspServerInterface(zmq::context_t& ctx, lairdVSP::Channel& server,
                                                 const std::string& name)
    : LairdVspBaseInterface(ctx, name, server.RxEndpoint(), server.TxEndpoint(), server.Mtu()) {}

}  // namespace hubd
