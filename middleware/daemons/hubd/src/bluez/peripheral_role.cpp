/*
 * Makes the adapter a BLE peripheral that offers the serial port, and connects that port to the
 * router while a paired central is there. Powering on starts a chain of asynchronous BlueZ
 * registrations, each begun by the answer to the one before. Device signals feed devicesManager,
 * whose callbacks become events and drive ConnectedDeviceChanged, which sets the link up or takes
 * it down. Taking it down has two phases: BeginLeave shuts the port, and FinishLeave unregisters
 * once the link has read the rest or a timer ends. The state has no lock, so calls and poller
 * callbacks belong on one thread.
 */
#include "bluez/peripheral_role.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "lairdvsp_interface.h"
#include "serialno.h"
#include "utils/sysfs.h"

namespace hubd::bluez {

using protoHubd::bt::EvtDeviceChanged;

namespace {
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// Pads the serial to at least six digits, so 42 ends the name as 000042; a longer serial is kept
// whole. Even ten digits fit the buffer.
std::string NameOf(uint32_t serial) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ZQT001%06u", serial);
  return buf;
}

// Device objects as records, through their own proxy.
struct DeviceProxyHolder {
  // Held in a base class because bases are built in order: the proxy has to exist before
  // TrackedDevice, whose read function captures it, and it is destroyed after it.
  std::unique_ptr<org::bluez::DeviceProxy> proxy;
};

class BluezTrackedDevice : private DeviceProxyHolder, public TrackedDevice {
 public:
  BluezTrackedDevice(sdbus::IConnection& c, const std::string& path)
      : DeviceProxyHolder{std::make_unique<org::bluez::DeviceProxy>(c, path)},
        TrackedDevice(path, [p = proxy.get()] { return Read(*p); }) {
    proxy->OnPropertiesChanged += [this](NotifierSource, const std::string& name, const sdbus::Variant& v) {
      // Just string values are handed over. A change of another type, such as the bool Connected,
      // arrives as its name with an empty text.
      PropertyChanged(name, org::bluez::Holds<std::string>(v) ? v.get<std::string>() : std::string());
    };
  }

 private:
  static std::optional<DeviceProperties> Read(org::bluez::DeviceProxy& p) {
    std::map<std::string, sdbus::Variant> all;
    try {
      all = p.GetAll(org::bluez::kDeviceInterface);
    } catch (const sdbus::Error& e) {
      // An unknown object means the device is gone and gives nullopt; any other error is a real
      // failure and goes to the caller.
      if (e.getName() == "org.freedesktop.DBus.Error.UnknownObject") return std::nullopt;
      throw;
    }
    DeviceProperties d;
    // A property that is missing or has another type reads as empty text, and as false in flag
    // below, so an incomplete answer does not throw.
    auto text = [&all](const char* n) {
      auto it = all.find(n);
      return it != all.end() && org::bluez::Holds<std::string>(it->second) ? it->second.get<std::string>()
                                                                               : std::string();
    };
    auto flag = [&all](const char* n) {
      auto it = all.find(n);
      return it != all.end() && org::bluez::Holds<bool>(it->second) && it->second.get<bool>();
    };
    d.address = text("Address");
    d.addressType = text("AddressType");
    d.alias = text("Alias");
    d.connected = flag("Connected");
    d.paired = flag("Paired");
    auto rssi = all.find("RSSI");
    // BlueZ leaves RSSI out when it has no current value; the field then keeps its default.
    if (rssi != all.end() && org::bluez::Holds<int16_t>(rssi->second)) d.rssi = rssi->second.get<int16_t>();
    return d;
  }
};
}  // namespace

// Builds the local D-Bus objects and connects the callbacks before anything is registered with
// BlueZ, because BlueZ reads and calls these objects as soon as it is told of them. The adapter
// must outlive the role.
PeripheralRole::PeripheralRole(sdbus::IConnection& c, org::bluez::AdapterProxy& a, zmq::context_t& ctx,
                               const RouterProxy2& rp, const InterfaceConnectorFactory& factory,
                               const RolePaths& paths, int stop)
    : zmqCtx(ctx),
      routerProxy(rp),
      stopFd(stop),
      connectorFactory(factory),
      dbusConn(c),
      adapter(a),
      adapterPath(a.Path()),
      adapterObserver([this](NotifierSource, const std::string& n, const sdbus::Variant& v) {
        BluezAdapterPropertiesChanged(n, v);
      }) {
  deviceName = NameOf(kv8::SerialNo::Read(paths.serialFile));
  objectManager = std::make_unique<org::bluez::ObjectManagerProxy>(dbusConn);
  // The object manager at the root comes before the service, since sd-bus announces added
  // interfaces through an object manager above them.
  rootObject = std::make_unique<org::bluez::ObjectManagerAdaptor>(dbusConn, "/");
  agent = std::make_unique<MyBluezAgentAdaptor>(dbusConn, "/agent");
  server = std::make_unique<lairdVSP::Server>(dbusConn, zmqCtx, "/gatt", paths.vspWriteWait, paths.vspIntake);
  // Nothing is taken until a link reads the port.
  server->GetChannel().GetIntake().Shut(true);
  leaveTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (leaveTimerFd < 0) throw kv8::SysException("Error creating timerfd");
  advert = std::make_unique<LEAdvertisementAdaptor>(dbusConn, "/adv", deviceName);

  adapter.OnPropertiesChanged += adapterObserver;
  AgentCore& core = agent->Core();
  core.PasskeyRequested += [this](NotifierSource, const std::string& address) {
    protoHubd::bt::Event e;
    auto* m = e.mutable_pairingpasskeyrequest();
    // A device that is not in the list leaves the field unset; the event still goes out, so the
    // user can be asked.
    if (auto d = AllocCompleteDeviceInfo(address)) *m->mutable_device() = *d;
    SendEvent.Notify(e);
  };
  core.PasskeyDisplay += [this](NotifierSource, const std::string& address, uint32_t passkey) {
    protoHubd::bt::Event e;
    auto* m = e.mutable_pairingshowpasskey();
    if (auto d = AllocCompleteDeviceInfo(address)) *m->mutable_device() = *d;
    m->set_passkey(passkey);
    SendEvent.Notify(e);
  };
  core.PasskeyRequestCanceled += [this](NotifierSource, bool byUser) {
    protoHubd::bt::Event e;
    e.mutable_pairingcanceled()->set_byuser(byUser);
    SendEvent.Notify(e);
  };
  devicesManager.OnDeviceChanged += [this](NotifierSource, TrackedDevice& d) { DeviceChanged(d); };
  devicesManager.OnConnectedChanged += [this](NotifierSource) { ConnectedDeviceChanged(); };
  devicesManager.OnUpdateBondingData += [this](NotifierSource) { UpdateBondingData.Notify(); };
  objectManager->OnDeviceAdded += [this](NotifierSource, const std::string& p) { BluezDeviceAdded(p); };
  objectManager->OnDeviceRemoved += [this](NotifierSource, const std::string& p) { BluezDeviceRemoved(p); };

  // Written before EnabledChanged below can register the advertisement. The kernel counts these
  // intervals in steps of 0.625 ms, so 100 ms is 160.
  sysfs::write(paths.debugDir + "/adv_min_interval", IntervalUnits(ADV_MIN_INTERVAL_MS));
  sysfs::write(paths.debugDir + "/adv_max_interval", IntervalUnits(ADV_MAX_INTERVAL_MS));

  if (adapter.Powered()) {
    // An adapter that is already on may have a central connected, so EnabledChanged can register a
    // link right here; the start timeout applies to that registration alone. An adapter that is
    // off is picked up later through its Powered signal.
    registerTimeoutMs = RouterProxy2::START_TIMEOUT_MS;
    EnabledChanged(true);
    registerTimeoutMs = RouterProxy2::TIMEOUT_MS;
  }
}

PeripheralRole::~PeripheralRole() {
  // The adapter proxy lives on after this object, so the observer, which holds this, has to be
  // taken off.
  adapter.OnPropertiesChanged -= adapterObserver;
  UnregisterApplication();
  // The link goes without a router request: hubd is stopping. What it did
  // not read of what the port took is named as it goes.
  vspServerInterface.reset();
  if (leaveTimerFd >= 0) ::close(leaveTimerFd);
  proxyAsync.reset();
  proxyRetired.reset();
  advert.reset();
  server.reset();
  agent.reset();
  rootObject.reset();
  objectManager.reset();
}

// Runs at the start and at each change of Powered. The registrations are started just the first
// time, while the device list is read on each enabling, because BlueZ signals only devices that
// appear later.
void PeripheralRole::EnabledChanged(bool enabled) {
  if (!enabled) {
    kv8::log(LOG_DEBUG, "BT: Disabled\n");
    SendEnabledChangedEvent(false);
    return;
  }
  kv8::log(LOG_DEBUG, "BT: Enabled\n");
  if (initState == 0) ProcessNextInitState();
  adapter.Discoverable(true);
  adapter.Pairable(true);
  SendEnabledChangedEvent(true);
  std::vector<std::string> known;
  org::bluez::ObjectManagerProxy::Lookup(dbusConn, adapterPath + "/", org::bluez::kDeviceInterface,
                                         [&known](const std::string& p, const std::string&) {
                                           known.push_back(p);
                                           return true;
                                         });
  for (const auto& p : known) BluezDeviceAdded(p);
}

// The caller may be inside a reply callback of the current proxy, which must not be destroyed
// under it. The proxy is therefore parked in proxyRetired, and the one parked there before is
// freed.
std::unique_ptr<sdbus::IProxy> PeripheralRole::NewAsyncProxy(const std::string& path) {
  proxyRetired = std::move(proxyAsync);
  return sdbus::createProxy(dbusConn, org::bluez::kService, path);
}

// Runs one step per call: name, application, agent, default agent, advertisement, done. initState
// moves on before the call goes out, so 0 runs step 0 and leaves 1; step 5 sets 6, after which
// calls do nothing. The default agent needs the registered agent, and the advertisement comes
// last, after the service has been offered to BlueZ.
void PeripheralRole::ProcessNextInitState() {
  if (initState >= 6) return;
  const int step = initState++;
  auto answer = [this, step](const sdbus::Error* e) { ProxyAsyncCallback(step, e); };
  try {
    switch (step) {
      case 0:
        proxyAsync = NewAsyncProxy(adapterPath);
        proxyAsync->callMethodAsync("Set")
            .onInterface(kPropertiesInterface)
            .withArguments(std::string(org::bluez::kAdapterInterface), std::string("Alias"), sdbus::Variant(deviceName))
            .uponReplyInvoke(answer);
        break;
      case 1:
        proxyAsync = NewAsyncProxy(adapterPath);
        // This has to be asynchronous: BlueZ asks our root object for its services before it
        // answers, and this same thread has to serve that question.
        proxyAsync->callMethodAsync("RegisterApplication")
            .onInterface("org.bluez.GattManager1")
            .withArguments(sdbus::ObjectPath("/"), std::map<std::string, sdbus::Variant>())
            .uponReplyInvoke(answer);
        break;
      case 2:
        proxyAsync = NewAsyncProxy("/org/bluez");
        proxyAsync->callMethodAsync("RegisterAgent")
            .onInterface("org.bluez.AgentManager1")
            .withArguments(sdbus::ObjectPath("/agent"), std::string(AgentCore::Capability))
            .uponReplyInvoke(answer);
        break;
      case 3:
        proxyAsync = NewAsyncProxy("/org/bluez");
        proxyAsync->callMethodAsync("RequestDefaultAgent")
            .onInterface("org.bluez.AgentManager1")
            .withArguments(sdbus::ObjectPath("/agent"))
            .uponReplyInvoke(answer);
        break;
      case 4:
        proxyAsync = NewAsyncProxy(adapterPath);
        proxyAsync->callMethodAsync("RegisterAdvertisement")
            .onInterface("org.bluez.LEAdvertisingManager1")
            .withArguments(sdbus::ObjectPath("/adv"), std::map<std::string, sdbus::Variant>())
            .uponReplyInvoke(answer);
        break;
      default:
        // No further call is needed, but this may run inside the last proxy's callback, so that
        // proxy is parked rather than destroyed.
        proxyRetired = std::move(proxyAsync);
        initState = 6;
        break;
    }
  } catch (const sdbus::Error& e) {
    // A call that cannot even be issued counts as a refused step.
    ProxyAsyncCallback(step, &e);
  }
}

// Logs the outcome and goes on to the next step whether or not this one succeeded, so a refused
// name, for instance, does not keep the service from being registered. The step number indexes
// both tables.
void PeripheralRole::ProxyAsyncCallback(int step, const sdbus::Error* e) {
  static const char* const ok[] = {"BT: Device name set\n", "BT: Application registered to bluez\n",
                                   "BT: Agent registered\n", "BT: Registered as default agent\n",
                                   "BT: Advertising data registered\n"};
  static const char* const failed[] = {
      "BT: Setting device name failed: %s\n", "BT: Application registration failed: %s\n",
      "BT: Agent registration failed: %s\n", "BT: Default agent registration failed: %s\n",
      "BT: Advertising registration failed: %s\n"};
  if (step >= 0 && step < 5) {
    if (e)
      kv8::log(LOG_ERR, failed[step], e->getMessage().c_str());
    else
      kv8::log(LOG_DEBUG, "%s", ok[step]);
  }
  ProcessNextInitState();
}

void PeripheralRole::BluezAdapterPropertiesChanged(const std::string& name, const sdbus::Variant& value) {
  kv8::log(LOG_DEBUG, "[bluez::Handler] Adapter property changed, %s\n", name.c_str());
  if (!org::bluez::Holds<bool>(value)) return;
  if (name == "Powered") {
    EnabledChanged(value.get<bool>());
  } else if (name == "Discoverable" && !value.get<bool>() && adapter.Powered()) {
    kv8::log(LOG_DEBUG, "[bluez::Handler] Discoverable got disabled. Re-enabling.");
    adapter.Discoverable(true);
  }
}

void PeripheralRole::BluezDeviceAdded(const std::string& path) {
  kv8::log(LOG_DEBUG, "BT: Device added, %s\n", path.c_str());
  auto device = std::make_unique<BluezTrackedDevice>(dbusConn, path);
  // Sent before Add, so clients hear of the device ahead of any change that Add itself raises.
  SendDeviceChangedEvent(device->Info(), EvtDeviceChanged::ADDED);
  devicesManager.Add(std::move(device));
}

void PeripheralRole::BluezDeviceRemoved(const std::string& path) {
  kv8::log(LOG_DEBUG, "BT: Device removed, %s\n", path.c_str());
  TrackedDevice* d = devicesManager.Get(path);
  if (!d) return;
  // Name and address are copied because Remove ends the record that d points to. The copy has no
  // connected flag, so the event reports the device as disconnected.
  BTDeviceInfo gone;
  gone.set_name(d->Info().name());
  gone.set_address(d->Info().address());
  devicesManager.Remove(path);
  SendDeviceChangedEvent(gone, EvtDeviceChanged::REMOVED);
}

void PeripheralRole::DeviceChanged(TrackedDevice& device) {
  SendDeviceChangedEvent(device.Info(), EvtDeviceChanged::UPDATED);
}

// Compares the paired central that should have the link with the one that has it, and acts on the
// difference. While an old link is leaving it does nothing, because FinishLeave calls it again. A
// change from one central to another therefore passes through BeginLeave, FinishLeave and a second
// call here.
void PeripheralRole::ConnectedDeviceChanged() {
  // The leaving link's end looks again.
  if (leaving) return;
  // Only a paired central gets the serial port link: an unpaired one would
  // receive every broadcast.
  TrackedDevice* device = devicesManager.GetConnectedPaired();
  const std::string target = device ? device->Path() : std::string();
  // Nothing to do when the path is the same and a link exists exactly when there is a target.
  // After a failed registration vspServerInterface is set with an empty vspDevicePath, so this
  // test fails and the cleanup below runs, even if the central has gone meanwhile.
  if (target == vspDevicePath && (vspServerInterface != nullptr) == !target.empty()) return;
  if (vspServerInterface && !vspDevicePath.empty()) {
    BeginLeave();
    return;
  }
  lairdVSP::Intake& intake = server->GetChannel().GetIntake();
  try {
    if (vspServerInterface) {
      // A link whose registration failed: it never read, nothing was taken.
      const InterfaceConnectorInfo info(*vspServerInterface);
      kv8::log(LOG_DEBUG, "[RouterProxy::UnregisterInterface] %u, %s\n", info.intfDesc.id,
               info.intfDesc.name.c_str());
      routerProxy.UnregisterInterface(info);
      vspServerInterface.reset();
    }
    if (device) {
      const BTDeviceInfo& info = device->Info();
      kv8::log(LOG_INFO, "BT: Connected %s (%s)\n", info.address().c_str(), info.name().c_str());
      auto intf = std::make_unique<LairdVspServerInterface>(zmqCtx, server->GetChannel(), "lairdVSP-" + info.address());
      // Kept before it is registered: when the registration fails, the next
      // change unregisters it again.
      vspServerInterface = connectorFactory.Create(std::move(intf));
      // May throw. vspDevicePath is then still empty, which marks the link as incomplete, and the
      // intake stays shut.
      routerProxy.RegisterInterface(InterfaceConnectorInfo(*vspServerInterface), registerTimeoutMs, stopFd);
      // A tablet writes its first command the moment it is paired, long
      // before the user interface has heard of the port, routed it and
      // joined the channel: the bytes wait in the port until a client
      // listens.
      vspServerInterface->StartHeld();
      vspDevicePath = target;
      // Opened only now that a link reads the port; writes that came earlier were kept waiting,
      // and OfferAgain brings them in.
      intake.Shut(false);
      server->OfferAgain();
      // Kept for the disconnect event, because the device's record may be gone by then.
      lastConnected.Clear();
      lastConnected.set_address(info.address());
      lastConnected.set_name(info.name());
      SendDeviceConnectedEvent(info, true);
    }
  } catch (const std::exception&) {
    kv8::LogException("ConnectedDeviceChanged()");
  }
}

// Shuts the intake before counting, so no new write can come in and the unread number can only
// fall. Writes still waiting are refused. If all was read and passed on the link ends at once;
// otherwise the intake's descriptor or the timer leads to FinishLeave.
void PeripheralRole::BeginLeave() {
  lairdVSP::Intake& intake = server->GetChannel().GetIntake();
  intake.Shut(true);
  server->GetChannel().DropWaiting("the central went");
  leaving = true;
  const uint64_t unread = intake.Unread();
  kv8::log(LOG_DEBUG, "[bluez::Handler] The central went: its link reads %llu writes it left\n",
           static_cast<unsigned long long>(unread));
  // An unread count of zero is not enough: the last bytes may be read but not yet passed on, which
  // WaitRead checks as well.
  if (unread == 0 && intake.WaitRead(std::chrono::milliseconds(0))) {
    FinishLeave();
    return;
  }
  ArmLeave(true);
}

// Arms a single expiry, as it_interval stays zero. The time is split because tv_nsec must be below
// one second: 2500 ms becomes 2 s and 500000000 ns. Off, or a time of zero, stops the timer.
void PeripheralRole::ArmLeave(bool on) {
  itimerspec its{};
  if (on) {
    const auto ms = InterfaceConnector::CLOSE_WRITE_OUT.count();
    its.it_value.tv_sec = ms / 1000;
    its.it_value.tv_nsec = (ms % 1000) * 1000000L;
  }
  ::timerfd_settime(leaveTimerFd, 0, &its, nullptr);
}

// Second half of the leave, reached from BeginLeave, the intake's descriptor or the timer. The
// guard makes a late call harmless after another has finished the job. An error while
// unregistering is logged, and the link is dropped all the same.
void PeripheralRole::FinishLeave() {
  if (!leaving) return;
  ArmLeave(false);
  try {
    // Off the routes only now: what the link read reached its channels.
    const InterfaceConnectorInfo info(*vspServerInterface);
    kv8::log(LOG_DEBUG, "[RouterProxy::UnregisterInterface] %u, %s\n", info.intfDesc.id, info.intfDesc.name.c_str());
    routerProxy.UnregisterInterface(info);
  } catch (const std::exception&) {
    kv8::LogException("ConnectedDeviceChanged()");
  }
  // What it did not read in time is named as it goes.
  vspServerInterface.reset();
  // Path and flag are reset before anything below runs: ConnectedDeviceChanged would return at
  // once while leaving is set, and with the old path it would take the link for a current one.
  vspDevicePath.clear();
  leaving = false;
  if (!devicesManager.GetConnectedPaired()) {
    kv8::log(LOG_INFO, "BT: Disconnected %s (%s)\n", lastConnected.address().c_str(), lastConnected.name().c_str());
    SendDeviceConnectedEvent(lastConnected, false);
    return;
  }
  // Another central came meanwhile.
  ConnectedDeviceChanged();
}

// The callbacks keep this and the server's intake, so the poller must not run after the role is
// gone.
void PeripheralRole::AddPollingItems(CallbackPoller& poller) {
  server->AddPollingItems(poller);
  lairdVSP::Intake& intake = server->GetChannel().GetIntake();
  poller.AddFd(intake.Fd(), ZMQ_POLLIN, nullptr, [this, &intake](int, void*) {
    // Cleared before the check, so a signal that comes in between wakes the poller again instead
    // of being lost. The descriptor also fires in normal operation, when leaving is false and
    // nothing more is to be done.
    intake.ClearFd();
    if (leaving && intake.WaitRead(std::chrono::milliseconds(0))) FinishLeave();
  });
  poller.AddFd(leaveTimerFd, ZMQ_POLLIN, nullptr, [this](int, void*) {
    uint64_t ticks = 0;
    (void)!::read(leaveTimerFd, &ticks, sizeof ticks);
    if (leaving) {
      kv8::log(LOG_WARNING, "[bluez::Handler] The link of the central that went did not read all in %lld ms\n",
               static_cast<long long>(InterfaceConnector::CLOSE_WRITE_OUT.count()));
      FinishLeave();
    }
  });
}

// Zero stands for no link.
uint32_t PeripheralRole::VspLinkId() const {
  return vspServerInterface ? vspServerInterface->GetInterface()->ID() : 0;
}

// Completes a copy of the record with what only the role knows. The port is announced just for the
// device that holds the link, and no longer once that link is leaving, as the intake is shut then.
// The status is derived from the connected flag.
BTDeviceInfo PeripheralRole::AllocCompleteDeviceInfo(const BTDeviceInfo& record) const {
  BTDeviceInfo out = record;
  const TrackedDevice* linked = vspDevicePath.empty() ? nullptr : devicesManager.Get(vspDevicePath);
  if (linked && vspServerInterface && !leaving && record.address() == linked->Info().address()) {
    out.set_vsp_ready(true);
    out.set_vsp_interface_linkid(VspLinkId());
  }
  out.set_status(out.connected() ? protoHubd::bt::BT_CONNECTED : protoHubd::bt::BT_DISCONNECTED);
  return out;
}

std::optional<BTDeviceInfo> PeripheralRole::AllocCompleteDeviceInfo(const std::string& address) {
  for (TrackedDevice* d : devicesManager.GetList()) {
    // An empty address matches nothing, so a record whose address could not be read is not taken
    // for the one asked for.
    if (!address.empty() && d->Info().address() == address) return AllocCompleteDeviceInfo(d->Info());
  }
  return std::nullopt;
}

std::vector<protoHubd::bt::BTDeviceInfo> PeripheralRole::GetDevices() {
  std::vector<protoHubd::bt::BTDeviceInfo> out;
  for (TrackedDevice* d : devicesManager.GetList()) out.push_back(AllocCompleteDeviceInfo(d->Info()));
  return out;
}

// Asks BlueZ to remove the device, which ends the connection and deletes its pairing too, so the
// central has to pair again. It takes any connected device, paired or not, and does nothing if
// there is none. The result comes later and is just logged.
void PeripheralRole::RemoveConnectedDevice() {
  TrackedDevice* d = devicesManager.GetConnected();
  if (!d) return;
  try {
    kv8::log(LOG_DEBUG, "[bluez::Handler] Removing connected device %s\n", d->Path().c_str());
    proxyAsync = NewAsyncProxy(adapterPath);
    proxyAsync->callMethodAsync("RemoveDevice")
        .onInterface(org::bluez::kAdapterInterface)
        .withArguments(sdbus::ObjectPath(d->Path()))
        .uponReplyInvoke([](const sdbus::Error* e) {
          if (e) kv8::log(LOG_ERR, "Error removing connected device: %s\n", e->getMessage().c_str());
        });
  } catch (const std::exception&) {
    kv8::LogException("RemoveConnectedDevice");
  }
}

// Called from the destructor, so errors are logged and not passed on. It uses a proxy of its own
// and waits for the answer, so BlueZ has let go of the service before the objects behind it are
// destroyed.
void PeripheralRole::UnregisterApplication() {
  try {
    auto proxy = sdbus::createProxy(dbusConn, org::bluez::kService, adapterPath);
    proxy->callMethod("UnregisterApplication").onInterface("org.bluez.GattManager1").withArguments(sdbus::ObjectPath("/"));
    kv8::log(LOG_DEBUG, "BT: Application unregistered from bluez\n");
  } catch (const std::exception&) {
    kv8::LogException("UnregisterApplication");
  }
}

void PeripheralRole::SendEnabledChangedEvent(bool enabled) {
  protoHubd::bt::Event e;
  e.mutable_enabledchanged()->set_enabled(enabled);
  SendEvent.Notify(e);
}

// The record is completed here, at sending time, so link id and status match the state of the role
// at that moment.
void PeripheralRole::SendDeviceChangedEvent(const BTDeviceInfo& record, EvtDeviceChanged::ChangeAction action) {
  protoHubd::bt::Event e;
  e.mutable_devicechanged()->set_action(action);
  *e.mutable_devicechanged()->mutable_device() = AllocCompleteDeviceInfo(record);
  SendEvent.Notify(e);
}

// The two outcomes are different members of the event's oneof, and the one that gets its device
// filled in is the one sent.
void PeripheralRole::SendDeviceConnectedEvent(const BTDeviceInfo& record, bool connected) {
  protoHubd::bt::Event e;
  if (connected)
    *e.mutable_deviceconnected()->mutable_device() = AllocCompleteDeviceInfo(record);
  else
    *e.mutable_devicedisconnected()->mutable_device() = AllocCompleteDeviceInfo(record);
  SendEvent.Notify(e);
}

}  // namespace hubd::bluez
