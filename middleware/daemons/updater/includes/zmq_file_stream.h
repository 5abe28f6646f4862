#pragma once
// Receives "SendFile" and "StartUpdate" messages that a computer tool
// publishes to port 3002 and forwards them as remote calls to the updater's
// own request port, so they run on its main thread like any other request.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
  // Peers connected at a time, and of them from one address, so one
  // computer cannot keep all others out.
  static constexpr size_t MAX_PEERS = 4;
  static constexpr size_t MAX_PEERS_PER_ADDRESS = 2;
  // Requests waiting for their forward (which may wait up to 3 s while an
  // update runs). While either bound is reached the port is not read: the
  // peers' messages wait in ZeroMQ, then in TCP, which holds the senders
  // back; none is dropped here.
  static constexpr size_t MAX_QUEUED = 10;
  static constexpr size_t MAX_QUEUED_BYTES = 2 * DEFAULT_MAX_MESSAGE;
  // Messages ZeroMQ keeps per peer before it stops reading that peer's
  // connection.
  static constexpr int RECEIVE_LIMIT = 10;
  // What the stream holds, then: the queue (up to one request beyond its
  // byte bound) and, per peer, RECEIVE_LIMIT messages and the one being
  // received, each frame at most maxMessageSize. That holds for messages of
  // a few frames only: ZeroMQ hands a message on once its last frame has
  // come and keeps it whole until then, and its limits count messages, not
  // frames, so a peer that sends frames without end makes the updater grow
  // until it goes. The port is for a network the device's owner trusts.

  // Binds the SUB socket (ZeroMQ errors are thrown). Forwarded calls go to
  // rpcEndpoint unless a forwarder is given.
  ZmqFileStream(const std::string& endpoint, const std::string& rpcEndpoint, Forward forward = nullptr,
                int64_t maxMessageSize = DEFAULT_MAX_MESSAGE, size_t maxPeers = MAX_PEERS,
                size_t maxPeersPerAddress = MAX_PEERS_PER_ADDRESS);
  ~ZmqFileStream() override;

  void Start() override;
  void Stop() override;

  enum class Decision { Drop, Forward, Refuse };
  // What becomes of one received message (its frames).
  static Decision Decide(const std::vector<std::string>& frames);
  // Receives one message from the socket and acts on it.
  void HandleProtobufPacket(zmq::socket_t& socket);

  std::string BoundEndpoint();

  // Frames received beyond a request's two since the start.
  size_t DroppedFrames() const { return droppedFrames; }
  // Requests waiting for their forward, their bytes, and whether the port
  // is left unread for want of room.
  size_t Queued() const;
  size_t QueuedBytes() const;
  bool Holding() const;

 private:
  void ThreadProc();
  void ForwardProc();
  void Enqueue(RPCRequest request);
  // Whether a message may be taken from the port; when not, the worker
  // wakes the thread through roomFd once it has taken one from the queue.
  bool Room();

  zmq::context_t zmqCtx;
  zmq::socket_t subSock;
  zmq::socket_t pairSock;
  std::unique_ptr<PeerLimit> peers;
  std::string pairEP;
  Forward forward;
  std::unique_ptr<std::thread> t;
  int roomFd = -1;

  // The forwarding worker and its queue.
  std::unique_ptr<std::thread> worker;
  mutable std::mutex queueMtx;
  std::condition_variable queueCv;
  std::deque<RPCRequest> queue;
  size_t queuedBytes = 0;
  bool stopping = false;
  bool holding = false;  // the port is left unread until the queue has room
  std::atomic<size_t> droppedFrames{0};
};
