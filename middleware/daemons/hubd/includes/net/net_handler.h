#pragma once
// hubd's network part: protoHubd.net requests on its REP port, events on its
// PUB port, and the network interfaces clients ask for (TCP servers).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "hubd_net.pb.h"
#include "hubd_proxy.h"
#include "interface_connector.h"

namespace hubd::net {

class Handler {
 public:
  using FatalHandler = std::function<void()>;
  static constexpr int STOP_WAIT_MS = 5000;

  // Endpoints default to the fixed ports on loopback. onFatal runs (on the
  // worker) when the worker ends on an error or cannot bind.
  Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
          FatalHandler onFatal = nullptr, std::string reqEndpoint = "", std::string pubEndpoint = "",
          size_t maxClientsPerServer = 32, int connectStepMs = 1000);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  const std::string& GetReqEndpoint() const { return reqEndpoint; }
  const std::string& GetPubEndpoint() const { return pubEndpoint; }
  bool Ended() const { return ended; }

  protoHubd::net::Reply HandleRequest(const protoHubd::net::Request& request);

 private:
  void ThreadWorker();
  void ReadRequest();
  uint32_t NewServer(const protoHubd::net::ReqNewServer& req);
  uint32_t NewConnection(const protoHubd::net::ReqNewConnection& req);
  void CloseConnection(uint32_t linkId);

  const RouterProxy2& routerProxy;
  InterfaceConnectorFactory connectorFactory;
  zmq::context_t& zmqCtx;
  zmq::socket_t repSock;
  zmq::socket_t pubSock;
  std::string reqEndpoint;
  std::string pubEndpoint;
  FatalHandler onFatal;
  size_t maxClients;
  int connectStepMs;
  int stopFd = -1;  // only hubd can stop the worker
  std::map<uint32_t, std::unique_ptr<InterfaceConnector>> interfaces;
  std::thread t;
  std::atomic<bool> ended{false};
};

}  // namespace hubd::net
