#pragma once
// hubd's network part: protoHubd.net requests on its REP port, events on its
// PUB port, the network interfaces clients ask for (TCP servers, outgoing
// connections), the adapters' address configuration and Wi-Fi.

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
#include "net/adapters.h"
#include "net/wifi_control.h"
#include "net_interface.h"

namespace hubd::net {

struct HandlerOptions {
  // Empty: the fixed ports on loopback.
  std::string reqEndpoint;
  std::string pubEndpoint;
  size_t maxClientsPerServer = 32;
  int connectStepMs = 1000;
  NetPaths paths;
  // Builds the Wi-Fi controller; empty: connman on the system bus.
  std::function<std::unique_ptr<WifiControl>()> makeWifi;
  // Builds the interface of NewServer and NewConnection; empty: the real
  // TCP server and outgoing connection.
  std::function<std::unique_ptr<Interface>(const EthSettings&)> makeInterface;
};

class Handler {
 public:
  using FatalHandler = std::function<void()>;
  static constexpr int STOP_WAIT_MS = 5000;

  // onFatal runs (on the worker) when the worker ends on an error or cannot
  // bind.
  Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
          FatalHandler onFatal, HandlerOptions options);
  Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
          FatalHandler onFatal = nullptr, std::string reqEndpoint = "", std::string pubEndpoint = "",
          size_t maxClientsPerServer = 32, int connectStepMs = 1000);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  const std::string& GetReqEndpoint() const { return reqEndpoint; }
  const std::string& GetPubEndpoint() const { return pubEndpoint; }
  bool Ended() const { return ended; }

  // Runs on the worker (or before it starts).
  protoHubd::net::Reply HandleRequest(const protoHubd::net::Request& request);

 private:
  void ThreadWorker();
  void ReadRequest();
  uint32_t AddInterface(const EthSettings& s);
  void CloseConnection(uint32_t linkId);
  void SendEvent(const protoHubd::net::Event& event);
  void SendWifiStatusChangedEvent();
  void SendWifiScanResultChangedEvent();
  void WifiServicesChanged();
  void WifiScan(bool enable);
  protoHubd::net::WifiStatus GetWifiStatus();
  void AddWifiServicesToList(google::protobuf::RepeatedPtrField<protoHubd::net::WifiNetworkInfo>& list);
  void ListInterfaces(protoHubd::net::ReplyGetNetworkInterfaces& out);
  void SetIPConfig(const protoHubd::net::ReqSetNetworkInterfaceIPCfg& req);
  void SetWifiNetwork(const protoHubd::net::ReqSetWifiNetwork& req);
  void ClearWifiNetwork();

  const RouterProxy2& routerProxy;
  InterfaceConnectorFactory connectorFactory;
  HandlerOptions opts;
  Adapters adapters;
  std::unique_ptr<WifiControl> connman;
  zmq::socket_t repSock;
  zmq::socket_t pubSock;
  std::string reqEndpoint;
  std::string pubEndpoint;
  FatalHandler onFatal;
  int stopFd = -1;  // only hubd can stop the worker
  std::map<uint32_t, std::unique_ptr<InterfaceConnector>> interfaces;
  bool scanEnabled = false;
  protoHubd::net::WifiStatus lastWifiStatus;
  std::thread t;
  std::atomic<bool> ended{false};
};

}  // namespace hubd::net
