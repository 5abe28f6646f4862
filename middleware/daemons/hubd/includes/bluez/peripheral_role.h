#pragma once
// The device as a Bluetooth Low Energy peripheral: its objects for BlueZ
// (GATT application root, agent, serial port service, advertisement), their
// registration, the adapter's state, BlueZ's devices, and the serial port
// link of the connected, paired central.

#include <chrono>
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>
#include <zmq.hpp>

#include "bluez/agent.h"
#include "bluez/bluez_objects.h"
#include "bluez/bt_requests.h"
#include "bluez/lairdvsp_server.h"
#include "bluez/tracked_devices.h"
#include "hubd_bt.pb.h"
#include "hubd_proxy.h"
#include "interface_connector.h"
#include "observer.h"

namespace hubd::bluez {

struct RolePaths {
  // The controller's debug attributes for the advertising interval.
  std::string debugDir = "/sys/kernel/debug/bluetooth/hci0";
  std::string serialFile = "/mnt/config/serialno";
  // How long the serial port keeps a write it has no room for.
  std::chrono::milliseconds vspWriteWait = lairdVSP::Channel::DEFAULT_WRITE_WAIT;
  // The serial port's intake, shared with hubd's stop; none: its own.
  std::shared_ptr<lairdVSP::Intake> vspIntake;
};

class PeripheralRole : public IBtRole {
 public:
  static constexpr int ADV_MIN_INTERVAL_MS = 250;
  static constexpr int ADV_MAX_INTERVAL_MS = 500;

  Notifier<const protoHubd::bt::Event&> SendEvent;
  Notifier<> UpdateBondingData;

  PeripheralRole(sdbus::IConnection& connection, org::bluez::AdapterProxy& adapter, zmq::context_t& ctx,
                 const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                 const RolePaths& paths = RolePaths(), int stopFd = -1);
  ~PeripheralRole() override;
  PeripheralRole(const PeripheralRole&) = delete;
  PeripheralRole& operator=(const PeripheralRole&) = delete;

  void EnabledChanged(bool enabled);

  // IBtRole
  void SetPasskey(uint32_t passkey) override { agent->SetPasskey(passkey); }
  void CancelPasskeyRequest() override { agent->CancelPasskeyRequest(); }
  void RemoveConnectedDevice() override;
  std::vector<protoHubd::bt::BTDeviceInfo> GetDevices() override;

  lairdVSP::Server& GetServer() { return *server; }
  // The server's items, and the news of the leaving link.
  void AddPollingItems(CallbackPoller& poller);
  const std::string& DeviceName() const { return deviceName; }
  int InitState() const { return initState; }
  // Link id of the serial port interface, 0 without one.
  uint32_t VspLinkId() const;

  BTDeviceInfo AllocCompleteDeviceInfo(const BTDeviceInfo& record) const;
  std::optional<BTDeviceInfo> AllocCompleteDeviceInfo(const std::string& address);

  static unsigned IntervalUnits(int ms) { return static_cast<unsigned>((ms * 8 + 4) / 5); }

 private:
  void ProcessNextInitState();
  void ProxyAsyncCallback(int step, const sdbus::Error* error);
  void BluezAdapterPropertiesChanged(const std::string& name, const sdbus::Variant& value);
  void BluezDeviceAdded(const std::string& path);
  void BluezDeviceRemoved(const std::string& path);
  void DeviceChanged(TrackedDevice& device);
  void ConnectedDeviceChanged();
  // The central went: its link reads what the port took before it leaves
  // the routes, for at most LEAVE_READ.
  void BeginLeave();
  void FinishLeave();
  void ArmLeave(bool on);
  void UnregisterApplication();
  void SendEnabledChangedEvent(bool enabled);
  void SendDeviceChangedEvent(const BTDeviceInfo& record, protoHubd::bt::EvtDeviceChanged::ChangeAction action);
  void SendDeviceConnectedEvent(const BTDeviceInfo& record, bool connected);
  std::unique_ptr<sdbus::IProxy> NewAsyncProxy(const std::string& path);

  zmq::context_t& zmqCtx;
  const RouterProxy2& routerProxy;
  // How long a link's registration waits for the router: a central connected
  // when the role starts (with hubd) is part of the start, and waits as it
  // does, until `stopFd` (the worker's stop) is readable.
  int registerTimeoutMs = RouterProxy2::TIMEOUT_MS;
  int stopFd = -1;
  InterfaceConnectorFactory connectorFactory;
  sdbus::IConnection& dbusConn;
  org::bluez::AdapterProxy& adapter;
  std::string adapterPath;
  std::string deviceName;
  std::unique_ptr<org::bluez::ObjectManagerProxy> objectManager;
  std::unique_ptr<org::bluez::ObjectManagerAdaptor> rootObject;
  std::unique_ptr<MyBluezAgentAdaptor> agent;
  std::unique_ptr<lairdVSP::Server> server;
  std::unique_ptr<LEAdvertisementAdaptor> advert;
  TrackedDevicesManager devicesManager;
  std::unique_ptr<InterfaceConnector> vspServerInterface;
  std::string vspDevicePath;
  // The link of a central that went, until it has read what was taken.
  bool leaving = false;
  int leaveTimerFd = -1;
  std::unique_ptr<sdbus::IProxy> proxyAsync;
  // The previous call's proxy: its answer may still be running.
  std::unique_ptr<sdbus::IProxy> proxyRetired;
  int initState = 0;
  BTDeviceInfo lastConnected;
  Observer<std::string, sdbus::Variant> adapterObserver;
};

}  // namespace hubd::bluez
