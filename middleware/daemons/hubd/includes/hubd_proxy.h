#pragma once
// Client of a hubd service's one-frame request envelope: a fresh REQ socket
// per call, so a late answer dies with its socket.

#include <chrono>
#include <string>

#include <zmq.hpp>

#include "hubd_router.pb.h"
#include "kv8exceptions.h"
#include "utils/formatter.h"

namespace hubd {

struct InterfaceConnectorInfo;

template <typename Request, typename Reply>
class ProxyBase {
 public:
  ProxyBase(zmq::context_t& ctx, std::string endpoint) : zmqCtx(&ctx), endpoint(std::move(endpoint)) {}

  Reply SendRequest(const Request& request, int timeoutMs) const {
    zmq::socket_t sock = Open();
    return Exchange(sock, request, timeoutMs);
  }

  // Thrown when the wait for an answer ends because `stopFd` became readable.
  struct Stopped : kv8::GenericException {
    using kv8::GenericException::GenericException;
  };

  static void ThrowIfNotReplyOk(const Reply& reply) {
    if (reply.msg_case() == Reply::kOk) return;
    if (reply.msg_case() == Reply::kError)
      throw kv8::GenericException(
          Formatter("HubdProxy error: [%s] %s", reply.error().name().c_str(), reply.error().message().c_str()));
    throw kv8::GenericException("HubdProxy reply not ReplyOk");
  }

  const std::string& Endpoint() const { return endpoint; }

 protected:
  // A REQ socket that may send again after an unanswered request: what it
  // sends then queues behind that request on the same connection, and a late
  // answer to it is told apart and dropped.
  zmq::socket_t Open() const {
    zmq::socket_t sock(*zmqCtx, zmq::socket_type::req);
    sock.set(zmq::sockopt::linger, 0);
    sock.set(zmq::sockopt::req_relaxed, 1);
    sock.set(zmq::sockopt::req_correlate, 1);
    sock.connect(endpoint);
    return sock;
  }

  // One request and its answer on `sock`; throws "HubdProxy timeout" or
  // "HubdProxy invalid reply" when no readable answer comes in time, and
  // Stopped as soon as `stopFd` (when given) is readable; it is not read.
  Reply Exchange(zmq::socket_t& sock, const Request& request, int timeoutMs, int stopFd = -1) const {
    const std::string bytes = request.SerializeAsString();
    if (!sock.send(zmq::buffer(bytes), zmq::send_flags::dontwait))
      throw kv8::GenericException("HubdProxy timeout, " + endpoint);
    zmq::pollitem_t items[] = {{sock.handle(), 0, ZMQ_POLLIN | ZMQ_POLLERR, 0}, {nullptr, stopFd, ZMQ_POLLIN, 0}};
    const int count = stopFd >= 0 ? 2 : 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw kv8::GenericException("HubdProxy timeout, " + endpoint);
      try {
        if (zmq::poll(items, count, left) > 0) {
          if (items[0].revents) break;
          throw Stopped("HubdProxy stopped waiting, " + endpoint);
        }
      } catch (const zmq::error_t& e) {
        if (e.num() != EINTR) throw;
      }
    }
    zmq::message_t msg;
    Reply reply;
    if (!sock.recv(msg, zmq::recv_flags::dontwait) || !reply.ParseFromArray(msg.data(), static_cast<int>(msg.size())))
      throw kv8::GenericException("HubdProxy invalid reply, " + endpoint);
    return reply;
  }

  zmq::context_t* zmqCtx;
  std::string endpoint;
};

class RouterProxy : public ProxyBase<protoHubd::router::Request, protoHubd::router::Reply> {
 public:
  using ProxyBase::ProxyBase;
};

// hubd's own parts register and unregister their connectors through this,
// never by calling the router.
class RouterProxy2 : public RouterProxy {
 public:
  static constexpr int TIMEOUT_MS = 500;
  // hubd's own start (and its handlers'): the router is a thread of this
  // process, which a starved CPU runs late. A start waits for it as long as
  // the launcher lets a program start (its first ping comes after 30 s),
  // and no longer than the stop signal.
  static constexpr int START_TIMEOUT_MS = 25000;
  // A computer that connects: its connection is dropped when the router does
  // not answer, and what it sent with it is lost. Meanwhile TCP holds the
  // computer back, so a router that a busy CPU runs late is waited for.
  static constexpr int ACCEPT_TIMEOUT_MS = 3000;
  using RouterProxy::RouterProxy;

  // Registers the connector's interface. When no readable answer comes in
  // time (or `stopFd` ends the wait) the router may still apply the
  // registration later: it is then withdrawn on the same connection, so that
  // the withdrawal reaches the router after it, and the timeout is thrown. A
  // refusal changed nothing and is thrown as it is.
  void RegisterInterface(const InterfaceConnectorInfo& info, int timeoutMs = TIMEOUT_MS, int stopFd = -1) const;
  void UnregisterInterface(const InterfaceConnectorInfo& info) const;
};

// A registration for an owner with more steps to take after it: withdrawn
// when the owner goes out of scope (a later step failed) unless kept.
class RouterRegistration {
 public:
  // Registers; throws as RouterProxy2::RegisterInterface does.
  RouterRegistration(const RouterProxy2& proxy, const InterfaceConnectorInfo& info,
                     int timeoutMs = RouterProxy2::TIMEOUT_MS, int stopFd = -1);
  ~RouterRegistration();
  RouterRegistration(const RouterRegistration&) = delete;
  RouterRegistration& operator=(const RouterRegistration&) = delete;
  void Keep() { kept = true; }

 private:
  const RouterProxy2& proxy;
  uint32_t id;
  std::string name;
  bool kept = false;
};

}  // namespace hubd
