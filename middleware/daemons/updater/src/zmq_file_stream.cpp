#include "zmq_file_stream.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "kv8log.h"
#include "log_text.h"
#include "request_deadline.h"
#include "zmq/zmq_kv8.h"

namespace {

std::string pairEndpoint(const void* self) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "inproc://ZmqFileStream-%p", self);
  return buf;
}

}  // namespace

ZmqFileStream::ZmqFileStream(const std::string& endpoint, const std::string& rpc, Forward fwd, int64_t maxFrame,
                             size_t maxPeers, size_t maxPeersPerAddress)
    : subSock(zmqCtx, zmq::socket_type::sub), pairSock(zmqCtx, zmq::socket_type::pair),
      peers(std::make_unique<PeerLimit>(zmqCtx, subSock, maxPeers, maxPeersPerAddress, maxFrame, "ZmqFileStream")),
      pairEP(pairEndpoint(this)), forward(std::move(fwd)), rpcEndpoint(rpc) {
  subSock.set(zmq::sockopt::linger, 0);
  subSock.set(zmq::sockopt::rcvhwm, RECEIVE_LIMIT);
  // A peer on the open port must not make us hold a frame of any size.
  subSock.set(zmq::sockopt::maxmsgsize, maxFrame);
  subSock.set(zmq::sockopt::handshake_ivl, HANDSHAKE_MS);
  subSock.set(zmq::sockopt::subscribe, "");
  // Places are few: a computer gone without closing (a cable pulled) must
  // not keep one for ever.
  subSock.set(zmq::sockopt::tcp_keepalive, 1);
  subSock.set(zmq::sockopt::tcp_keepalive_idle, 60);
  subSock.set(zmq::sockopt::tcp_keepalive_intvl, 10);
  subSock.set(zmq::sockopt::tcp_keepalive_cnt, 6);
  subSock.bind(endpoint);
  pairSock.bind(pairEP);
  roomFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (roomFd < 0 || stopFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (!forward)
    forward = [this](const RPCRequest& request, int64_t receivedMs) { ForwardToUpdater(request, receivedMs); };
}

ZmqFileStream::~ZmqFileStream() {
  Stop();
  subSock.close();
  peers.reset();
  pairSock.close();
  zmqCtx.close();
  ::close(roomFd);
  ::close(stopFd);
}

std::string ZmqFileStream::BoundEndpoint() { return kv8zmq::getEndpointFromSocket(subSock); }

void ZmqFileStream::Start() {
  if (t) return;
  {
    std::lock_guard<std::mutex> lk(queueMtx);
    stopping = false;
    holding = false;
  }
  uint64_t n;
  (void)!::read(stopFd, &n, sizeof n);
  worker = std::make_unique<std::thread>(&ZmqFileStream::ForwardProc, this);
  t = std::make_unique<std::thread>(&ZmqFileStream::ThreadProc, this);
}

void ZmqFileStream::Stop() {
  if (!t) return;
  zmq::socket_t stop(zmqCtx, zmq::socket_type::pair);
  stop.connect(pairEP);
  stop.send(zmq::buffer(std::string(1, '\0')));
  t->join();
  t.reset();
  stop.close();
  // The worker's forward is cut short; what still waits is dropped (the
  // updater serves no request any more), with a log line that counts it.
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lk(queueMtx);
    stopping = true;
    dropped = queue.size();
    queue.clear();
    queuedBytes = 0;
  }
  if (dropped > 0) kv8::log(LOG_WARNING, "[ZmqFileStream] Stopped: %zu received requests not forwarded\n", dropped);
  const uint64_t one = 1;
  (void)!::write(stopFd, &one, sizeof one);
  queueCv.notify_all();
  worker->join();
  worker.reset();
}

void ZmqFileStream::Enqueue(RPCRequest request) {
  std::lock_guard<std::mutex> lk(queueMtx);
  queuedBytes += request.Method.size() + request.Data.size();
  queue.push_back(Pending{std::move(request), request_deadline::NowMs()});
  queueCv.notify_one();
}

bool ZmqFileStream::Room() {
  std::lock_guard<std::mutex> lk(queueMtx);
  holding = queue.size() >= MAX_QUEUED || queuedBytes >= MAX_QUEUED_BYTES;
  return !holding;
}

size_t ZmqFileStream::Queued() const {
  std::lock_guard<std::mutex> lk(queueMtx);
  return queue.size();
}

size_t ZmqFileStream::QueuedBytes() const {
  std::lock_guard<std::mutex> lk(queueMtx);
  return queuedBytes;
}

bool ZmqFileStream::Holding() const {
  std::lock_guard<std::mutex> lk(queueMtx);
  return holding;
}

void ZmqFileStream::ForwardProc() {
  for (;;) {
    Pending pending;
    {
      std::unique_lock<std::mutex> lk(queueMtx);
      queueCv.wait(lk, [this] { return stopping || !queue.empty(); });
      if (stopping) return;
      pending = std::move(queue.front());
      queue.pop_front();
      const RPCRequest& request = pending.request;
      queuedBytes -= request.Method.size() + request.Data.size();
      if (holding) {
        holding = false;
        const uint64_t one = 1;
        (void)!::write(roomFd, &one, sizeof one);
      }
    }
    try {
      forward(pending.request, pending.receivedMs);
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "[ZmqFileStream] Internal RPC request '%s' failed: %s\n",
               LogText(pending.request.Method).c_str(), e.what());
    }
  }
}

void ZmqFileStream::ForwardToUpdater(const RPCRequest& request, int64_t receivedMs) {
  const std::string type = LogText(request.Method);
  // What waited longer than a forward's time for an updater that did not
  // answer (an update ran) would not be executed either: not sent.
  if (lateAnswerMs - receivedMs > FORWARD_MS) {
    kv8::log(LOG_ERR, "[ZmqFileStream] Internal RPC request '%s' failed: %s\n", type.c_str(),
             "the updater did not answer in time");
    return;
  }
  const int64_t deadline = request_deadline::NowMs() + FORWARD_MS;
  zmq::socket_t req(zmqCtx, zmq::socket_type::req);
  req.set(zmq::sockopt::linger, 0);
  req.connect(rpcEndpoint);
  // Not to be executed once we have given up waiting (an update runs).
  const std::string method = request_deadline::StampMethod(request.Method, deadline);
  if (!req.send(zmq::buffer(method), zmq::send_flags::sndmore | zmq::send_flags::dontwait) ||
      !req.send(zmq::buffer(request.Data), zmq::send_flags::dontwait)) {
    kv8::log(LOG_ERR, "[ZmqFileStream] Internal RPC request '%s' failed: %s\n", type.c_str(), "not sent");
    return;
  }
  switch (AwaitAnswer(req, deadline)) {
    case Answer::Came:
    case Answer::Stopped:
      return;
    case Answer::None:
      break;
  }
  kv8::log(LOG_ERR, "[ZmqFileStream] Internal RPC request '%s' failed: %s\n", type.c_str(),
           "Timeout waiting for response");
  // Whatever came meanwhile waits until the updater has answered this one
  // (it is not executed, its stamp has passed), so no more pile up there.
  const Answer late = AwaitAnswer(req, request_deadline::NowMs() + LATE_MS);
  if (late == Answer::None)
    kv8::log(LOG_ERR, "[ZmqFileStream] The updater has not answered for %d s, forwarding goes on\n",
             LATE_MS / 1000);
  if (late != Answer::Stopped) lateAnswerMs = request_deadline::NowMs();
}

ZmqFileStream::Answer ZmqFileStream::AwaitAnswer(zmq::socket_t& req, int64_t deadlineMs) {
  zmq::pollitem_t items[2] = {{req.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, stopFd, ZMQ_POLLIN, 0}};
  for (;;) {
    const int64_t left = deadlineMs - request_deadline::NowMs();
    if (left <= 0) return Answer::None;
    try {
      if (zmq::poll(items, 2, std::chrono::milliseconds(left)) <= 0) continue;
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;
      throw;
    }
    if (items[1].revents & ZMQ_POLLIN) return Answer::Stopped;
    zmq::message_t reply;
    while (req.recv(reply, zmq::recv_flags::dontwait) && reply.more()) {
    }
    return Answer::Came;
  }
}

ZmqFileStream::Decision ZmqFileStream::Decide(const std::vector<std::string>& frames) {
  if (frames.size() != 2) return Decision::Drop;
  if (frames[0] == "SendFile" || frames[0] == "StartUpdate") return Decision::Forward;
  return Decision::Refuse;
}

void ZmqFileStream::HandleProtobufPacket(zmq::socket_t& socket) {
  std::vector<std::string> frames;
  try {
    zmq::message_t msg;
    bool more = true;
    size_t count = 0;
    while (more) {
      if (!socket.recv(msg, zmq::recv_flags::dontwait)) break;
      // Frames beyond the two of a request are read and let go, not kept.
      if (++count <= 2) frames.emplace_back(static_cast<const char*>(msg.data()), msg.size());
      more = msg.more();
    }
    if (count > 2) {
      droppedFrames += count - 2;
      frames.resize(3);  // still no request
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[ZmqFileStream] recv() error: %s (%i)\n", e.what(), e.num());
    return;
  }
  if (frames.empty()) return;
  const Decision d = Decide(frames);
  if (d == Decision::Drop) return;
  const std::string type = LogText(frames[0]);
  kv8::log(LOG_DEBUG, "[ZmqFileStream] Rcved message %s\n", type.c_str());
  if (d == Decision::Refuse) {
    kv8::log(LOG_WARNING, "[ZmqFileStream] Message '%s' cannot be handled\n", type.c_str());
    return;
  }
  // Never waited for here: the thread serves handshakes while the updater
  // is busy.
  Enqueue(RPCRequest(std::move(frames[0]), std::move(frames[1])));
}

void ZmqFileStream::ThreadProc() {
  for (;;) {
    // A full queue leaves the port unread (the senders are held back), not
    // the handshakes and the connections' events.
    const bool reading = Room();
    zmq::pollitem_t items[5] = {{pairSock.handle(), 0, ZMQ_POLLIN, 0},
                                {peers->Zap().handle(), 0, ZMQ_POLLIN, 0},
                                {peers->Monitor().handle(), 0, ZMQ_POLLIN, 0},
                                {nullptr, roomFd, ZMQ_POLLIN, 0},
                                {subSock.handle(), 0, ZMQ_POLLIN, 0}};
    try {
      zmq::poll(items, reading ? 5 : 4, std::chrono::milliseconds(-1));
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;
      kv8::log(LOG_ERR, "[ZmqFileStream] poll error: %s\n", e.what());
      return;
    }
    if (items[0].revents & ZMQ_POLLIN) {
      zmq::message_t m;
      (void)pairSock.recv(m, zmq::recv_flags::dontwait);
      return;
    }
    if (items[3].revents & ZMQ_POLLIN) {
      uint64_t n;
      (void)!::read(roomFd, &n, sizeof n);
    }
    // Nothing a peer sends may end the thread (and with it the updater).
    try {
      if (items[2].revents & ZMQ_POLLIN) peers->OnMonitor();
      if (items[1].revents & ZMQ_POLLIN) peers->OnZap();
      if (reading && (items[4].revents & ZMQ_POLLIN)) HandleProtobufPacket(subSock);
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "[ZmqFileStream] error: %s\n", e.what());
    }
  }
}
