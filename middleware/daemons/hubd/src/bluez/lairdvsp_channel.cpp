#include "bluez/lairdvsp_channel.h"

#include "kv8exceptions.h"
#include "kv8log.h"

namespace lairdVSP {

bool Helper::WriteToSocket(zmq::socket_t& socket, const Bytes& bytes) {
  kv8::log(LOG_DEBUG, "[LairdVSP-Server] Reading %i bytes\n", static_cast<int>(bytes.size()));
  try {
    return socket.send(zmq::const_buffer(bytes.data(), bytes.size()), zmq::send_flags::dontwait).has_value();
  } catch (const zmq::error_t&) {
    kv8::LogException("[LairdVSP-Server] Writing to zmq socket");
  }
  return true;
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

Channel::Channel(zmq::context_t& ctx, const std::string& basePath, std::chrono::milliseconds writeWait)
    : rxEndpoint("inproc://lairdvsp_rx_" + basePath),
      txEndpoint("inproc://lairdvsp_tx_" + basePath),
      rxSocket(ctx, zmq::socket_type::push),
      txSocket(ctx, zmq::socket_type::pull),
      writeWait(writeWait) {
  rxSocket.set(zmq::sockopt::linger, 0);
  txSocket.set(zmq::sockopt::linger, 0);
  rxSocket.bind(rxEndpoint);
  txSocket.bind(txEndpoint);
}

Channel::~Channel() { DropWaiting("the port goes"); }

void Channel::CentralWrote(const Bytes& bytes, Answer answer) {
  if (waiting.empty() && Helper::WriteToSocket(rxSocket, bytes)) {
    answer(true);
    return;
  }
  kv8::log(LOG_DEBUG, "[LairdVSP-Server] No room for %i bytes: the write waits\n", static_cast<int>(bytes.size()));
  waiting.push_back({bytes, std::move(answer), std::chrono::steady_clock::now() + writeWait});
}

void Channel::Retry() {
  while (!waiting.empty() && Helper::WriteToSocket(rxSocket, waiting.front().bytes)) {
    Answer answer = std::move(waiting.front().answer);
    waiting.pop_front();
    answer(true);
  }
  if (!waiting.empty() && std::chrono::steady_clock::now() >= waiting.front().until) DropWaiting("no room in time");
}

void Channel::DropWaiting(const char* why) {
  if (waiting.empty()) return;
  kv8::log(LOG_WARNING, "[LairdVSP-Server] %zu waiting writes of the central refused: %s\n", waiting.size(), why);
  std::deque<Write> refused;
  refused.swap(waiting);
  for (auto& w : refused) w.answer(false);
}

}  // namespace lairdVSP
