#pragma once
// At most `max` peers at a time on a socket that binds an open port, and at
// most `maxPerAddress` of them from one address. A connection counts from
// the moment it is accepted, whether or not it ever speaks: one beyond
// either limit is closed at once (a ZeroMQ peer connects again by itself
// and gets in once a place is free). Each peer's handshake asks this ZAP
// handler too, which lets it in while a counted connection of its address
// waits there and refuses it otherwise (a peer refused there is not
// connected again by ZeroMQ). The owner bounds the handshake
// (ZMQ_HANDSHAKE_IVL), so a connection that never completes it keeps its
// place only that long. Its place counts again once it has gone. A peer
// that spoke and that ZeroMQ then drops while it is still there is logged:
// during its handshake (too slow, or no handshake) or after it (a frame
// beyond the owner's cap, or bytes that are no message).
// This bounds how many peers may have messages queued in ZeroMQ, not what
// each of them may have there (see the owner's limits).
//
// The handler's two sockets live in the owner's context and are served from
// the owner's poll loop: poll Zap() and Monitor(), then call OnZap() and
// OnMonitor() when they are readable.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <zmq.hpp>

#include "utils/refusal_log.h"

class PeerLimit {
 public:
  // Call before `socket` binds. `tag` names the socket in the log,
  // `maxFrame` is the socket's frame cap (for the log).
  PeerLimit(zmq::context_t& ctx, zmq::socket_t& socket, size_t max, size_t maxPerAddress, int64_t maxFrame,
            std::string tag);
  ~PeerLimit();
  PeerLimit(const PeerLimit&) = delete;
  PeerLimit& operator=(const PeerLimit&) = delete;

  zmq::socket_t& Zap() { return zap; }
  zmq::socket_t& Monitor() { return monitor; }
  void OnZap();
  void OnMonitor();

  // Connections, the ones still in their handshake included.
  size_t Peers() const { return connections.size(); }

 private:
  struct Connection {
    std::string address;
    int own = -1;  // our descriptor of the same socket
  };
  void ReadEvents();
  void Accepted(int fd);
  void Gone(int fd);
  void Forget(std::map<int, Connection>::iterator it);
  void Sweep();
  void Refused(bool full, const std::string& address);
  size_t From(const std::string& address) const;

  size_t max;
  size_t maxPerAddress;
  int64_t maxFrame;
  std::string tag;
  zmq::socket_t zap;
  zmq::socket_t monitor;
  // By ZeroMQ's descriptor. Ours, a duplicate, keeps the socket ours to
  // close and to look at after ZeroMQ has let it go.
  std::map<int, Connection> connections;
  kv8::RefusalLog refusals;
  kv8::RefusalLog drops;
};
