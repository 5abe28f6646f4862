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
  // Peers connected at a time. What each may have queued in ZeroMQ is
  // bounded in messages (10) and in the size of a frame, but not in frames:
  // ZeroMQ hands a message on only once its last frame has come, so one
  // message of many frames is held whole until then. Read on at once, it
  // goes as soon as it is complete.
  static constexpr size_t MAX_PEERS = 4;
  // Requests waiting for their forward (which may wait up to 3 s while an
  // update runs): beyond either bound a request is dropped, so the port is
  // read on meanwhile and nothing piles up behind it.
  static constexpr size_t MAX_QUEUED = 10;
  static constexpr size_t MAX_QUEUED_BYTES = 2 * DEFAULT_MAX_MESSAGE;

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

  // Frames received beyond a request's two, and requests dropped for want
  // of room in the queue, since the start.
  size_t DroppedFrames() const { return droppedFrames; }
  size_t DroppedRequests() const { return droppedRequests; }

 private:
  void ThreadProc();
  void ForwardProc();
  void Enqueue(RPCRequest request);

  zmq::context_t zmqCtx;
  zmq::socket_t subSock;
  zmq::socket_t pairSock;
  std::unique_ptr<PeerLimit> peers;
  std::string pairEP;
  Forward forward;
  std::unique_ptr<std::thread> t;

  // The forwarding worker and its queue.
  std::unique_ptr<std::thread> worker;
  std::mutex queueMtx;
  std::condition_variable queueCv;
  std::deque<RPCRequest> queue;
  size_t queuedBytes = 0;
  bool stopping = false;
  bool dropping = false;  // a drop was logged since the last request got in
  std::atomic<size_t> droppedFrames{0};
  std::atomic<size_t> droppedRequests{0};
};
