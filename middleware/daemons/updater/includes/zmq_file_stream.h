#pragma once
// Receives "SendFile" and "StartUpdate" messages that a computer tool
// publishes to port 3002 and forwards them as remote calls to the updater's
// own request port, so they run on its main thread like any other request.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "peer_limit.h"
#include "update_sources.h"
#include "zmq/zmq_rpc.h"

class ZmqFileStream : public UpdateSource {
 public:
  using Forward = std::function<void(const RPCRequest&)>;
  static constexpr int64_t DEFAULT_MAX_MESSAGE = 16 << 20;
  // Peers connected at a time: what each may have queued is bounded (10
  // messages of two frames of at most the message size), so is the sum.
  static constexpr size_t MAX_PEERS = 4;

  // Binds the SUB socket (ZeroMQ errors are thrown). Forwarded calls go to
  // rpcEndpoint unless a forwarder is given.
  ZmqFileStream(const std::string& endpoint, const std::string& rpcEndpoint, Forward forward = nullptr,
                int64_t maxMessageSize = DEFAULT_MAX_MESSAGE, size_t maxPeers = MAX_PEERS);
  ~ZmqFileStream() override;

  void Start() override;
  void Stop() override;

  enum class Decision { Drop, Forward, Refuse };
  // What becomes of one received message (its frames).
  static Decision Decide(const std::vector<std::string>& frames);
  // Receives one message from the socket and acts on it.
  void HandleProtobufPacket(zmq::socket_t& socket);

  std::string BoundEndpoint();

 private:
  void ThreadProc();

  zmq::context_t zmqCtx;
  zmq::socket_t subSock;
  zmq::socket_t pairSock;
  std::unique_ptr<PeerLimit> peers;
  std::string pairEP;
  Forward forward;
  std::unique_ptr<std::thread> t;
};
