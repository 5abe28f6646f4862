#pragma once
// hubd's Bluetooth part: protoHubd.bt requests on its REP port, events on
// its PUB port, the adapter search and the peripheral role, all on one
// worker thread that also runs the D-Bus connection.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>
#include <zmq.hpp>

#include "bluez/bluez_objects.h"
#include "bluez/bonding.h"
#include "bluez/bt_requests.h"
#include "bluez/peripheral_role.h"
#include "hubd_bt.pb.h"
#include "hubd_proxy.h"
#include "interface_connector.h"

namespace hubd::bluez {

// The well-known name hubd owns on the system bus.
constexpr char kBusName[] = "net.kv8.hubd";

struct HandlerOptions {
  std::string reqEndpoint;  // default: port 9008 on loopback
  std::string pubEndpoint;  // default: port 9009 on loopback
  // Empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
  std::string busAddress;
  std::string bondingSource = BondingStore::SOURCE;
  std::string bondingCopy = BondingStore::COPY;
  RolePaths role;
  int adapterSearchMs = 1000;
};

class Handler {
 public:
  static constexpr const char* EVENT_TOPIC = "protoHubd::bt::Event";

  Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
          HandlerOptions options = HandlerOptions());
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  const std::string& GetReqEndpoint() const { return reqEP; }
  const std::string& GetPubEndpoint() const { return pubEP; }
  bool Ended() const { return ended; }
  // hubd's stop begins: the serial port takes no write of the central from
  // now on (they wait, and are refused when the port goes), and what it
  // took is read by its link, for at most `limit`, before the links stop
  // reading. False when some was not read in time.
  bool StopTaking(std::chrono::milliseconds limit);

  void SendEvent(const protoHubd::bt::Event& event);

 private:
  void ThreadWorker();
  void ProcessRequest();
  bool ConnectBus();
  bool SetupAdapter();
  void ProcessDbus();
  void ClearBondingData(bool persistentOnly);

  zmq::context_t& zmqCtx;
  const RouterProxy2& routerProxy;
  InterfaceConnectorFactory connectorFactory;
  HandlerOptions options;
  zmq::socket_t pubSock;
  zmq::socket_t repSock;
  std::string pubEP;
  std::string reqEP;
  int stopFd = -1;  // only hubd stops the worker
  std::shared_ptr<lairdVSP::Intake> vspIntake;
  BondingStore bonding;
  RequestDispatcher dispatcher;
  std::unique_ptr<sdbus::IConnection> dbusConn;
  std::unique_ptr<org::bluez::AdapterProxy> adapter;
  std::unique_ptr<PeripheralRole> peripheral;
  std::unique_ptr<IBtAdapter> adapterAccess;
  std::unique_ptr<sdbus::IProxy> clearProxy;
  std::thread t;
  std::atomic<bool> ended{false};
};

}  // namespace hubd::bluez
