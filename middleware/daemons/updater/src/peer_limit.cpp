#include "peer_limit.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kv8log.h"
#include "log_text.h"

namespace {

std::string monitorEndpoint(const void* self) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "inproc://PeerLimit-%p", self);
  return buf;
}

// The address of a connection's peer as ZeroMQ gives it to the handler;
// empty when the connection is gone already (its end follows in the events).
std::string peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return "";
  return host;
}

}  // namespace

PeerLimit::PeerLimit(zmq::context_t& ctx, zmq::socket_t& socket, size_t m, size_t perAddress, std::string t)
    : max(m), maxPerAddress(perAddress), tag(std::move(t)), zap(ctx, zmq::socket_type::rep), monitor(ctx, zmq::socket_type::pair) {
  zap.set(zmq::sockopt::linger, 0);
  zap.bind("inproc://zeromq.zap.01");
  // The NULL mechanism asks the handler only for sockets with a domain.
  socket.set(zmq::sockopt::zap_domain, tag);
  const std::string ep = monitorEndpoint(this);
  if (zmq_socket_monitor(socket.handle(), ep.c_str(),
                         ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CLOSED) != 0)
    throw zmq::error_t();
  monitor.set(zmq::sockopt::linger, 0);
  monitor.connect(ep);
}

void PeerLimit::ReadEvents() {
  for (;;) {
    zmq::message_t event, address;
    if (!monitor.recv(event, zmq::recv_flags::dontwait)) break;
    if (event.more()) (void)monitor.recv(address, zmq::recv_flags::dontwait);
    if (event.size() < 6) continue;
    uint16_t id;
    int32_t fd;
    std::memcpy(&id, event.data(), sizeof id);
    std::memcpy(&fd, static_cast<const char*>(event.data()) + 2, sizeof fd);
    if (id == ZMQ_EVENT_ACCEPTED)
      connections[fd] = peerAddress(fd);
    else if (id == ZMQ_EVENT_DISCONNECTED || id == ZMQ_EVENT_CLOSED)
      connections.erase(fd);
  }
}

void PeerLimit::OnMonitor() { ReadEvents(); }

void PeerLimit::OnZap() {
  // A request: version, request id, domain, address, identity, mechanism,
  // credentials.
  std::vector<std::string> frames;
  zmq::message_t part;
  bool more = true;
  while (more && zap.recv(part, zmq::recv_flags::dontwait)) {
    frames.emplace_back(static_cast<const char*>(part.data()), part.size());
    more = part.more();
  }
  if (frames.empty()) return;  // no request was read
  // Every request read is answered, a malformed one refused: a REP that
  // left one unanswered could read no further, and every later handshake
  // would wait for ever.
  const std::string id = frames.size() > 1 ? frames[1] : std::string();
  const bool wellFormed = frames.size() >= 6 && frames[0] == "1.0";
  bool admit = false;
  if (wellFormed) {
    // The asking peer's connection is known by now (accepted before it
    // could ask); it counts among them.
    ReadEvents();
    const std::string& address = frames[3];
    const bool full = connections.size() > max;
    admit = !full && From(address) <= maxPerAddress;
    if (admit) {
      refusals.Accepted(address);
    } else if (refusals.Refused(full ? "" : address, std::chrono::steady_clock::now())) {
      if (full)
        kv8::log(LOG_WARNING, "[%s] %zu peers connected, %s refused\n", tag.c_str(), max, LogText(address).c_str());
      else
        kv8::log(LOG_WARNING, "[%s] %zu peers connected from %s, one more refused\n", tag.c_str(), maxPerAddress,
                 LogText(address).c_str());
    }
  }
  const char* text = admit ? "OK" : wellFormed ? "Too many peers" : "Malformed request";
  const std::string reply[] = {"1.0", id, admit ? "200" : wellFormed ? "400" : "500", text, "", ""};
  for (size_t i = 0; i < 6; ++i) zap.send(zmq::buffer(reply[i]), i < 5 ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

size_t PeerLimit::From(const std::string& address) const {
  size_t n = 0;
  for (const auto& c : connections) n += c.second == address;
  return n;
}
