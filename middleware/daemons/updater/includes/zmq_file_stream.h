#pragma once
// Receives "SendFile" and "StartUpdate" messages that a computer tool
// publishes to port 3002 and forwards them as remote calls to the updater's
// own request port, so they run on its main thread like any other request.

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
  // A request as it is forwarded, and when it was taken from the port
  // (request_deadline::NowMs()).
  using Forward = std::function<void(const RPCRequest& request, int64_t receivedMs)>;
  // Frames beyond this are refused: ZeroMQ drops the peer's connection (it
  // connects again by itself), which is logged once a burst. A tool's
  // chunk of up to 1 MiB less a few hundred bytes fits.
  static constexpr int64_t MAX_FRAME = 1 << 20;
  // Peers connected at a time, and of them from one address, so one
  // computer cannot keep all others out.
  static constexpr size_t MAX_PEERS = 4;
  static constexpr size_t MAX_PEERS_PER_ADDRESS = 2;
  // A connection that has not completed ZeroMQ's handshake by then is
  // closed, so one that never speaks holds its place no longer.
  static constexpr int HANDSHAKE_MS = 3000;
  // Requests waiting for their forward. While either bound is reached the
  // port is not read: the peers' messages wait in ZeroMQ, then in TCP,
  // which holds the senders back; none is dropped here.
  static constexpr size_t MAX_QUEUED = 10;
  static constexpr size_t MAX_QUEUED_BYTES = 4 * MAX_FRAME;
  // Messages ZeroMQ keeps per peer before it stops reading that peer's
  // connection.
  static constexpr int RECEIVE_LIMIT = 2;
  // A request the updater has not answered in FORWARD_MS is given up (not
  // executed, as its stamp says), and the next one is not sent until the
  // updater has answered it: while an update runs only one forwarded
  // request waits at the request port, for at most LATE_MS. What waited
  // longer than FORWARD_MS meanwhile is not sent at all.
  static constexpr int FORWARD_MS = 3000;
  static constexpr int LATE_MS = 10 * 60 * 1000;
  // What the stream holds at most, every place busy, in frames of at most
  // MAX_FRAME, for messages of two frames as requests are:
  //   ZeroMQ: per peer RECEIVE_LIMIT messages and the one being received
  //                                           MAX_PEERS * (RECEIVE_LIMIT + 1) * 2
  //   the message being read from the port    2
  //   the queue: its bytes, and one request beyond them
  //                                           MAX_QUEUED_BYTES / MAX_FRAME + 1
  //   the request forwarded: taken from the queue, sent, held by the
  //   request port, read and parsed by the main thread, and the one that
  //   port holds after its sender gave up     6
  // = 37 frames: 37 MiB. A message of more frames holds them all: ZeroMQ
  // hands a message on once its last frame has come and keeps it whole
  // until then, and its limits count messages, not frames, so a peer that
  // sends frames without end makes the updater grow until it goes. The
  // port is for a network the device's owner trusts.
  static constexpr size_t MEMORY_FRAMES =
      MAX_PEERS * (RECEIVE_LIMIT + 1) * 2 + 2 + MAX_QUEUED_BYTES / MAX_FRAME + 1 + 6;
  static constexpr size_t MEMORY_BOUND = MEMORY_FRAMES * MAX_FRAME;

  // Binds the SUB socket (ZeroMQ errors are thrown). Forwarded calls go to
  // rpcEndpoint unless a forwarder is given.
  ZmqFileStream(const std::string& endpoint, const std::string& rpcEndpoint, Forward forward = nullptr,
                int64_t maxFrame = MAX_FRAME, size_t maxPeers = MAX_PEERS,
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
  struct Pending {
    RPCRequest request;
    int64_t receivedMs;
  };
  void ThreadProc();
  void ForwardProc();
  void Enqueue(RPCRequest request);
  // The updater's request port as the forward: see FORWARD_MS.
  void ForwardToUpdater(const RPCRequest& request, int64_t receivedMs);
  enum class Answer { Came, None, Stopped };
  Answer AwaitAnswer(zmq::socket_t& req, int64_t deadlineMs);
  // Whether a message may be taken from the port; when not, the worker
  // wakes the thread through roomFd once it has taken one from the queue.
  bool Room();

  zmq::context_t zmqCtx;
  zmq::socket_t subSock;
  zmq::socket_t pairSock;
  std::unique_ptr<PeerLimit> peers;
  std::string pairEP;
  Forward forward;
  std::string rpcEndpoint;
  std::unique_ptr<std::thread> t;
  int roomFd = -1;
  int stopFd = -1;  // cuts a forward's wait short
  int64_t lateAnswerMs = INT64_MIN / 2;  // when a request given up was answered

  // The forwarding worker and its queue.
  std::unique_ptr<std::thread> worker;
  mutable std::mutex queueMtx;
  std::condition_variable queueCv;
  std::deque<Pending> queue;
  size_t queuedBytes = 0;
  bool stopping = false;
  bool holding = false;  // the port is left unread until the queue has room
  std::atomic<size_t> droppedFrames{0};
};
