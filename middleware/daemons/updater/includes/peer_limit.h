#pragma once
// At most `max` peers at a time on a socket that binds an open port, and at
// most `maxPerAddress` of them from one address: each peer's handshake asks
// this ZAP handler, which refuses it while as many other connections are
// open (a refused peer is disconnected and may try again later; a
// connection that never completes its handshake is closed by ZeroMQ after
// its handshake interval). Its place counts again once it has gone.
// This bounds how many peers may have messages queued in ZeroMQ, not what
// each of them may have there (see the owner's limits).
//
// The handler's two sockets live in the owner's context and are served from
// the owner's poll loop: poll Zap() and Monitor(), then call OnZap() and
// OnMonitor() when they are readable.

#include <cstddef>
#include <map>
#include <string>
#include <zmq.hpp>

#include "utils/refusal_log.h"

class PeerLimit {
 public:
  // Call before `socket` binds. `tag` names the socket in the log.
  PeerLimit(zmq::context_t& ctx, zmq::socket_t& socket, size_t max, size_t maxPerAddress, std::string tag);

  zmq::socket_t& Zap() { return zap; }
  zmq::socket_t& Monitor() { return monitor; }
  void OnZap();
  void OnMonitor();

  // Connections, the ones still in their handshake included.
  size_t Peers() const { return connections.size(); }

 private:
  void ReadEvents();
  size_t From(const std::string& address) const;

  size_t max;
  size_t maxPerAddress;
  std::string tag;
  zmq::socket_t zap;
  zmq::socket_t monitor;
  std::map<int, std::string> connections;  // descriptor -> the peer's address
  kv8::RefusalLog refusals;
};
