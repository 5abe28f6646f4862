#include "peer_limit.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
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

// The greeting of ZeroMQ's handshake (ZMTP 3; earlier versions are refused
// on a socket with a ZAP domain). Once both sides have sent theirs, the
// handshake asks the ZAP handler, and only once that has let the peer in
// does our side send more (its READY).
constexpr uint64_t GREETING = 64;

// Bytes a connection has received, and sent (each byte once, however often
// resent); unknown: not `known`.
struct Traffic {
  bool known = false;
  uint64_t received = 0, sent = 0;
};
Traffic traffic(int fd) {
  struct tcp_info info {};
  socklen_t len = sizeof info;
  Traffic t;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(struct tcp_info, tcpi_bytes_retrans) + sizeof info.tcpi_bytes_retrans)
    return t;
  t.known = true;
  t.received = info.tcpi_bytes_received;
  t.sent = info.tcpi_bytes_sent - info.tcpi_bytes_retrans;
  return t;
}

// Whether the connection's handshake may be the one asking the ZAP handler:
// both greetings are through and the handler has not let it in yet.
bool waitsAtHandler(int fd) {
  const Traffic t = traffic(fd);
  return !t.known || (t.received >= GREETING && t.sent <= GREETING);
}

// The same socket behind both descriptors: ZeroMQ's may have been closed
// and its number given to another file.
bool sameSocket(int fd, int own) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::fstat(own, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

}  // namespace

PeerLimit::PeerLimit(zmq::context_t& ctx, zmq::socket_t& socket, size_t m, size_t perAddress, int64_t frame,
                     std::string t)
    : max(m), maxPerAddress(perAddress), maxFrame(frame), tag(std::move(t)), zap(ctx, zmq::socket_type::rep),
      monitor(ctx, zmq::socket_type::pair) {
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

PeerLimit::~PeerLimit() {
  for (auto& c : connections) ::close(c.second.own);
}

void PeerLimit::ReadEvents() {
  std::vector<std::pair<uint16_t, int>> events;
  for (;;) {
    zmq::message_t event, address;
    if (!monitor.recv(event, zmq::recv_flags::dontwait)) break;
    if (event.more()) (void)monitor.recv(address, zmq::recv_flags::dontwait);
    if (event.size() < 6) continue;
    uint16_t id;
    int32_t fd;
    std::memcpy(&id, event.data(), sizeof id);
    std::memcpy(&fd, static_cast<const char*>(event.data()) + 2, sizeof fd);
    events.emplace_back(id, fd);
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const uint16_t id = events[i].first;
    const int fd = events[i].second;
    if (id == ZMQ_EVENT_ACCEPTED) {
      // One already gone again is not looked at: its number may be another's.
      bool gone = false;
      for (size_t k = i + 1; k < events.size() && !gone; ++k)
        gone = events[k].second == fd &&
               (events[k].first == ZMQ_EVENT_DISCONNECTED || events[k].first == ZMQ_EVENT_CLOSED);
      if (!gone) Accepted(fd);
    } else if (id == ZMQ_EVENT_DISCONNECTED || id == ZMQ_EVENT_CLOSED) {
      Gone(fd);
    }
  }
}

void PeerLimit::Accepted(int fd) {
  Sweep();
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  const std::string address = peerAddress(own);
  if (address.empty()) {
    ::close(own);
    return;
  }
  const bool full = connections.size() >= max;
  if (!full && From(address) < maxPerAddress) {
    connections[fd] = Connection{address, own};
    return;
  }
  // Counted from here, spoken or not: a place is not held by a connection
  // that would be refused once it spoke.
  ::shutdown(own, SHUT_RDWR);
  ::close(own);
  Refused(full, address);
}

void PeerLimit::Refused(bool full, const std::string& address) {
  if (!refusals.Refused(full ? "" : address, std::chrono::steady_clock::now())) return;
  if (full)
    kv8::log(LOG_WARNING, "[%s] %zu peers connected, %s refused\n", tag.c_str(), max, LogText(address).c_str());
  else
    kv8::log(LOG_WARNING, "[%s] %zu peers connected from %s, one more refused\n", tag.c_str(), maxPerAddress,
             LogText(address).c_str());
}

void PeerLimit::Gone(int fd) {
  const auto it = connections.find(fd);
  if (it != connections.end()) Forget(it);
}

void PeerLimit::Forget(std::map<int, Connection>::iterator it) {
  const Connection& c = it->second;
  // ZeroMQ let go of a peer that spoke, has not closed and has not
  // vanished: what it sent was refused. (One that never spoke ran out of
  // handshake time.) A counted peer's handshake is never refused by the
  // handler, so one that did not get past it was too slow or sent no
  // handshake.
  char byte;
  const ssize_t n = ::recv(c.own, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  const bool open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  const Traffic t = traffic(c.own);  // unknown: nothing received
  if (open && t.received > 0 && drops.Refused(c.address, std::chrono::steady_clock::now())) {
    if (t.sent > GREETING)
      kv8::log(LOG_WARNING, "[%s] %s disconnected: a frame beyond %lld bytes, or bytes that are no message\n",
               tag.c_str(), LogText(c.address).c_str(), static_cast<long long>(maxFrame));
    else
      kv8::log(LOG_WARNING, "[%s] %s disconnected during its handshake: too slow, or bytes that are no handshake\n",
               tag.c_str(), LogText(c.address).c_str());
  }
  ::close(c.own);
  connections.erase(it);
}

void PeerLimit::Sweep() {
  // Connections whose end is still on its way in the events count no more.
  for (auto it = connections.begin(); it != connections.end();) {
    const auto next = std::next(it);
    if (!sameSocket(it->first, it->second.own)) Forget(it);
    it = next;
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
    // could ask). The request names only its address: it is let in while a
    // counted connection of that address waits here. Nothing is used up by
    // letting one in, so a connection that was not counted (closed at its
    // acceptance, its greeting already read) takes no counted one's place;
    // let in beside one that waits at the same moment, it ends by itself,
    // its socket shut both ways.
    ReadEvents();
    Sweep();
    const std::string& address = frames[3];
    for (const auto& c : connections) {
      if (c.second.address == address && waitsAtHandler(c.second.own)) {
        admit = true;
        break;
      }
    }
    if (admit)
      refusals.Accepted(address);
    else
      Refused(connections.size() >= max, address);
  }
  const char* text = admit ? "OK" : wellFormed ? "Too many peers" : "Malformed request";
  const std::string reply[] = {"1.0", id, admit ? "200" : wellFormed ? "400" : "500", text, "", ""};
  for (size_t i = 0; i < 6; ++i) zap.send(zmq::buffer(reply[i]), i < 5 ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

size_t PeerLimit::From(const std::string& address) const {
  size_t n = 0;
  for (const auto& c : connections) n += c.second.address == address;
  return n;
}
