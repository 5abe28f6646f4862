#pragma once
// At most `max` peers at a time on a socket that binds an open port: each
// peer's handshake asks this ZAP handler, which refuses it while `max` other
// connections are open (a refused peer is disconnected and may try again
// later; a connection that never completes its handshake is closed by
// ZeroMQ after its handshake interval).
// What a peer may have queued is bounded per peer, so this bounds it for all.
//
// The handler's two sockets live in the owner's context and are served from
// the owner's poll loop: poll Zap() and Monitor(), then call OnZap() and
// OnMonitor() when they are readable.

#include <cstddef>
#include <set>
#include <string>
#include <zmq.hpp>

class PeerLimit {
 public:
  // Call before `socket` binds. `tag` names the socket in the log.
  PeerLimit(zmq::context_t& ctx, zmq::socket_t& socket, size_t max, std::string tag);

  zmq::socket_t& Zap() { return zap; }
  zmq::socket_t& Monitor() { return monitor; }
  void OnZap();
  void OnMonitor();

  // Connections, the ones still in their handshake included.
  size_t Peers() const { return connections.size(); }

 private:
  void ReadEvents();

  size_t max;
  std::string tag;
  zmq::socket_t zap;
  zmq::socket_t monitor;
  std::set<int> connections;  // by descriptor
  bool refusing = false;      // a refusal was logged since the last admission
};
