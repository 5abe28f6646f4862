#pragma once
// Network links: the TCP server with one client interface per accepted
// connection.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hubd_proxy.h"
#include "interface.h"
#include "interface_connector.h"
#include "utils/refusal_log.h"

namespace hubd {

enum class EthIPProto { UDP = 0, TCP = 1 };

struct EthSettings {
  std::string Device;
  EthIPProto Proto = EthIPProto::TCP;
  std::string IPAddr;
  uint32_t Port = 0;
  bool IsServer = false;
};

class NetInterfaceException : public std::exception {
 public:
  NetInterfaceException(const std::string& message, bool addErrno);
  NetInterfaceException(const Interface& intf, const std::string& message, bool addErrno);
  const char* what() const noexcept override { return text.c_str(); }

 private:
  std::string text;
};

// "srv-tcp-0.0.0.0:21967", "tcp-192.168.1.50:4000"
std::string NetInterfaceName(const EthSettings& s);
// Refuses (NetInterfaceException) a port outside 1 to 65535.
void CheckPort(const EthSettings& s);

class NetInterface : public Interface {
 public:
  explicit NetInterface(const EthSettings& s) : Interface(NetInterfaceName(s), INTF_TYPE_NET), settings(s) {}
  virtual bool TryRemoveInterface(LinkID /*linkId*/) { return false; }

 protected:
  EthSettings settings;
};

// A connection the device opens itself. A connect thread tries until the
// peer answers; until then writes wait in the buffered wrapper. The wake-up
// descriptor is polled from Open on, so a poll set built before the
// connection stands learns of it at once.
class NetClientOutInterface : public NetInterface {
 public:
  static constexpr int DEFAULT_CONNECT_STEP_MS = 1000;
  explicit NetClientOutInterface(const EthSettings& settings, int connectStepMs = DEFAULT_CONNECT_STEP_MS);
  ~NetClientOutInterface() override;
  std::vector<IPollable::Descriptor> PollableDescriptors() override;
  bool IsOpen() override;
  void Open() override;
  void Close() override;
  size_t Read(Bytes& buffer) override;
  size_t Write(const Bytes& buffer) override;
  bool Connected();

 private:
  void ConnectThreadHandler();
  bool ExitConnectThread();
  void SignalEventFd();
  void ClearEventFd();
  int Socket();

  int connectStepMs;
  bool is_open = false;
  bool is_connected = false;
  int fd = -1;
  int event_fd = -1;
  std::thread handlerThread;
  std::mutex mtx;
};

class NetClientInterface : public Interface {
 public:
  NetClientInterface(int fd, const std::string& host, int port, const std::string& serverName);
  ~NetClientInterface() override;
  std::vector<IPollable::Descriptor> PollableDescriptors() override;
  bool IsOpen() override;
  void Open() override;
  void Close() override;
  size_t Read(Bytes& buffer) override;
  size_t Write(const Bytes& buffer) override;
  bool HungUp() override;
  const std::string& Host() const { return host; }
  int Port() const { return port; }

 private:
  std::mutex mtx;  // the socket is closed from the handler's thread too
  int fd;
  std::string host;
  int port;
};

using RefusalLog = kv8::RefusalLog;

class NetServerInterface : public NetInterface {
 public:
  static constexpr size_t DEFAULT_MAX_CLIENTS = 32;
  // One computer may not take the slots of all others.
  static constexpr size_t DEFAULT_MAX_PER_PEER = 8;
  // Keep-alive of accepted computers: a peer gone without closing is found
  // within idle + interval * probes (2 minutes).
  static constexpr int KEEPALIVE_IDLE_S = 60;
  static constexpr int KEEPALIVE_INTERVAL_S = 10;
  static constexpr int KEEPALIVE_PROBES = 6;
  static constexpr int ACCEPT_PAUSE_MS = 1000;

  NetServerInterface(const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                     const EthSettings& settings, size_t maxClients = DEFAULT_MAX_CLIENTS,
                     size_t maxPerPeer = DEFAULT_MAX_PER_PEER);
  ~NetServerInterface() override;

  std::vector<IPollable::Descriptor> PollableDescriptors() override;
  bool IsOpen() override;
  void Open() override;
  void Close() override;
  // Accepts one connection; never yields bytes.
  size_t Read(Bytes& buffer) override;
  size_t Write(const Bytes& buffer) override { return buffer.size(); }
  void NotifyFd(int fd) override;
  bool TryRemoveInterface(LinkID linkId) override;

  void CheckClients();
  void CloseClients();
  size_t ClientCount();
  std::vector<LinkID> ClientIds();
  // Accept calls made, for the tests of the descriptor-shortage pause.
  uint64_t AcceptAttempts() const { return acceptAttempts; }

 private:
  // Each computer gets what it was given before its connection closes: at
  // hubd's orderly stop until the stop's deadline, else for at most the
  // connector's close bound; all of them at once.
  void CloseClients(std::vector<std::unique_ptr<InterfaceConnector>> going);
  void Accept();
  void ConfigureAccepted(int fd);
  size_t ClientsFrom(const std::string& host);

  const RouterProxy2& routerProxy;
  InterfaceConnectorFactory connectorFactory;
  int fd = -1;
  int pauseFd = -1;  // timer that ends a pause of accepting
  bool paused = false;
  size_t maxClients;
  size_t maxPerPeer;
  RefusalLog refusals;
  std::mutex clientsMtx;
  std::vector<std::unique_ptr<InterfaceConnector>> clients;
  uint64_t acceptAttempts = 0;
};

}  // namespace hubd
