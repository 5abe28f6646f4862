/*
 * Moves bytes between a connector and a Bluetooth channel over two ZeroMQ sockets, pulling what
 * the central wrote and pushing what is to go to it. Read takes one message at a time and reports
 * its size to the shared intake, if there is one. The report that it was passed on comes with the
 * next call of PollableSockets, which the connector's loop makes anew on each pass. The destructor
 * settles the same account for what was left unread.
 */
#include "lairdvsp_interface.h"

#include <algorithm>

#include "bluez/lairdvsp_channel.h"
#include "kv8log.h"

namespace hubd {

// An mtu of 0 becomes 1: Write would otherwise send empty pieces and never advance.
LairdVspBaseInterface::LairdVspBaseInterface(zmq::context_t& ctx, const std::string& name,
                                             const std::string& rxEndpoint, const std::string& txEndpoint, size_t mtu,
                                             std::shared_ptr<lairdVSP::Intake> in)
    : Interface(name, INTF_TYPE_BT),
      rxSocket(ctx, zmq::socket_type::pull),
      txSocket(ctx, zmq::socket_type::push),
      mtu(mtu == 0 ? 1 : mtu),
      intake(std::move(in)) {
  rxSocket.set(zmq::sockopt::linger, 0);
  txSocket.set(zmq::sockopt::linger, 0);
  rxSocket.connect(rxEndpoint);
  txSocket.connect(txEndpoint);
}

LairdVspBaseInterface::~LairdVspBaseInterface() {
  // Bounded: the port takes nothing while its link goes.
  size_t pieces = 0;
  size_t bytes = 0;
  try {
    zmq::message_t msg;
    for (int i = 0; i < 100000 && rxSocket.recv(msg, zmq::recv_flags::dontwait); ++i) {
      ++pieces;
      bytes += msg.size();
      if (intake) intake->Read(msg.size());
    }
  } catch (const zmq::error_t&) {
  }
  if (pieces > 0)
    kv8::log(LOG_WARNING, "[%s] %zu bytes the central wrote dropped unread (%zu writes taken): %s\n", Name().c_str(),
             bytes, pieces, intake && intake->Stopped() ? "hubd stops" : "the link went");
  if (intake) intake->PassedOn();
  rxSocket.close();
  txSocket.close();
}

std::vector<IPollable::ZmqSocket> LairdVspBaseInterface::PollableSockets() {
  if (intake) intake->PassedOn();
  // The 1 is ZMQ_POLLIN. The 0 leaves the choice to the connector, which adds ZMQ_POLLOUT only
  // while a write is pending.
  return {{zmq::socket_ref(rxSocket), 1}, {zmq::socket_ref(txSocket), 0}};
}

size_t LairdVspBaseInterface::Read(Bytes& buffer) {
  zmq::message_t msg;
  if (!rxSocket.recv(msg, zmq::recv_flags::dontwait)) {
    buffer.clear();
    return 0;
  }
  if (intake) intake->Read(msg.size());
  const auto* p = static_cast<const uint8_t*>(msg.data());
  buffer.assign(p, p + msg.size());
  return buffer.size();
}

// Never waits: with an mtu of 20, 50 bytes go as 20, 20 and 10. If the third piece finds no room,
// 40 is returned and the last 10 stay with the caller.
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
    : LairdVspBaseInterface(ctx, name, server.RxEndpoint(), server.TxEndpoint(), server.Mtu(), server.SharedIntake()) {}

}  // namespace hubd
