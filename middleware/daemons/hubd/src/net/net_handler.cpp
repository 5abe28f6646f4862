#include "net/net_handler.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "net_interface.h"
#include "zmq/callback_poller.h"
#include "zmq/zmq_kv8.h"

namespace hubd::net {

using protoHubd::net::Reply;
using protoHubd::net::Request;

Handler::Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                 FatalHandler fatal, std::string reqEp, std::string pubEp, size_t maxClientsPerServer,
                 int connectStepMs)
    : routerProxy(routerProxy),
      connectorFactory(factory),
      zmqCtx(ctx),
      repSock(ctx, zmq::socket_type::rep),
      pubSock(ctx, zmq::socket_type::pub),
      reqEndpoint(reqEp.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC) : reqEp),
      pubEndpoint(pubEp.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_NET_PUB) : pubEp),
      onFatal(std::move(fatal)),
      maxClients(maxClientsPerServer),
      connectStepMs(connectStepMs) {
  repSock.set(zmq::sockopt::linger, 0);
  pubSock.set(zmq::sockopt::linger, 0);
  stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) throw kv8::SysException("Error creating eventfd");
  t = std::thread(&Handler::ThreadWorker, this);
}

Handler::~Handler() {
  const uint64_t one = 1;
  while (::write(stopFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The worker answers the stop between two requests; a request in work is
  // bounded by its own time-outs.
  t.join();
  ::close(stopFd);
  interfaces.clear();
}

void Handler::ThreadWorker() {
  bool fatal = false;
  try {
    kv8::log(LOG_DEBUG, "[net::Handler] REQ: %s\n", reqEndpoint.c_str());
    kv8::log(LOG_DEBUG, "[net::Handler] EVT: %s\n", pubEndpoint.c_str());
    repSock.bind(reqEndpoint);
    pubSock.bind(pubEndpoint);
    bool exit = false;
    CallbackPoller poller;
    poller.AddFd(stopFd, ZMQ_POLLIN, nullptr, [&](int, void*) { exit = true; });
    poller.AddZmqSocket(repSock, ZMQ_POLLIN, nullptr, [this](int, void*) { ReadRequest(); });
    while (!exit) {
      try {
        poller.Poll(-1);
      } catch (const zmq::error_t& e) {
        if (e.num() != EINTR) throw;
      }
    }
  } catch (...) {
    kv8::LogException("[net::Handler] Unspecified exception");
    fatal = true;
  }
  kv8::log(LOG_DEBUG, "[net::Handler] Shutdown\n");
  ended = true;
  if (fatal && onFatal) onFatal();
}

void Handler::ReadRequest() {
  zmq::message_t msg;
  if (!repSock.recv(msg, zmq::recv_flags::dontwait)) return;
  bool extra = false;
  while (msg.more()) {
    (void)repSock.recv(msg, zmq::recv_flags::none);
    extra = true;
  }
  Request req;
  Reply reply;
  // "KILL" is no request here: the worker stops only through hubd's own
  // descriptor.
  if (!extra && req.ParseFromArray(msg.data(), static_cast<int>(msg.size()))) {
    reply = HandleRequest(req);
  } else {
    kv8::log(LOG_ERR, "[net::Handler] Received invalid Request message\n");
    reply.mutable_error()->set_name("InvalidRequest");
    reply.mutable_error()->set_message("Invalid or unsupported Request message");
  }
  (void)repSock.send(zmq::buffer(reply.SerializeAsString()), zmq::send_flags::dontwait);
}

Reply Handler::HandleRequest(const Request& request) {
  kv8::log(LOG_DEBUG, "[net::Handler] Handling request\n");
  Reply reply;
  try {
    switch (request.msg_case()) {
      case Request::kNewServer:
        reply.mutable_newserver()->set_interface_linkid(NewServer(request.newserver()));
        break;
      case Request::kNewConnection:
        reply.mutable_newconnection()->set_interface_linkid(NewConnection(request.newconnection()));
        break;
      case Request::kCloseConnection:
        CloseConnection(request.closeconnection().interface_linkid());
        reply.mutable_ok();
        break;
      case Request::MSG_NOT_SET:
        break;
      default: {
        const auto* field = Request::descriptor()->FindFieldByNumber(static_cast<int>(request.msg_case()));
        throw kv8::GenericException((field ? field->name() : std::string("Request")) + " is not supported");
      }
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[net::Handler] Exception handling request: %s\n", e.what());
    reply.Clear();
    reply.mutable_error()->set_name("RequestFailed");
    reply.mutable_error()->set_message(e.what());
  }
  return reply;
}

uint32_t Handler::NewServer(const protoHubd::net::ReqNewServer& req) {
  EthSettings s;
  s.Proto = req.protocol() == protoHubd::net::TCP ? EthIPProto::TCP : EthIPProto::UDP;
  s.IPAddr = req.ip();
  s.Port = req.port();
  s.IsServer = true;
  auto server = std::make_unique<NetServerInterface>(routerProxy, connectorFactory, s, maxClients);
  const uint32_t id = server->ID();
  if (interfaces.count(id)) return id;
  server->Open();
  auto connector = connectorFactory.Create(std::move(server));
  routerProxy.RegisterInterface(InterfaceConnectorInfo(*connector));
  // The listening socket yields no bytes: its connector may run at once.
  connector->Start();
  interfaces[id] = std::move(connector);
  return id;
}

uint32_t Handler::NewConnection(const protoHubd::net::ReqNewConnection& req) {
  EthSettings s;
  s.Proto = req.protocol() == protoHubd::net::TCP ? EthIPProto::TCP : EthIPProto::UDP;
  s.IPAddr = req.ip();
  s.Port = req.port();
  s.IsServer = false;
  auto out = std::make_unique<NetClientOutInterface>(s, connectStepMs);
  const uint32_t id = out->ID();
  if (interfaces.count(id)) return id;
  out->Open();
  auto connector = connectorFactory.Create(std::move(out));
  routerProxy.RegisterInterface(InterfaceConnectorInfo(*connector));
  connector->Start();
  interfaces[id] = std::move(connector);
  return id;
}

void Handler::CloseConnection(uint32_t linkId) {
  auto it = interfaces.find(linkId);
  if (it != interfaces.end()) {
    kv8::log(LOG_DEBUG, "[net::Handler] Removing interface %s [%u]\n", it->second->GetInterface()->Name().c_str(),
             linkId);
    const InterfaceConnectorInfo info(*it->second);
    interfaces.erase(it);
    routerProxy.UnregisterInterface(info);
    return;
  }
  for (auto& [id, conn] : interfaces) {
    if (auto* n = dynamic_cast<NetInterface*>(conn->GetInterface()))
      if (n->TryRemoveInterface(linkId)) return;
  }
}

}  // namespace hubd::net
