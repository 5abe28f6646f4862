/*
 * Controls Wi-Fi through connman over D-Bus and tries to keep one favorite service connected. Bus
 * signals update the watched services, the favorite and wifiEnabled, and listeners hear of it
 * through WifiServicesChanged. A change that concerns the favorite arms a timer; HandleTimer then
 * polls the service state, reports the signal strength, clears an error or starts a connection. No
 * event loop runs here: the owner has to poll the timer descriptor from AddPollingItems and the
 * bus descriptor from GetPollData, and call ProcessPending for the latter.
 */
#include "net/connman_wifi.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "kv8exceptions.h"
#include "kv8log.h"

namespace hubd::net {

namespace {

constexpr char kConnman[] = "net.connman";
// The manager reports services of all technologies. AddService picks out Wi-Fi by this path
// prefix, without looking at the "Type" property.
constexpr char kWifiPrefix[] = "/net/connman/service/wifi";
constexpr char kWpa[] = "fi.w1.wpa_supplicant1";

// A missing property and one of another type both give the fallback, so callers can read connman's
// maps without checking which keys a service has.
template <typename T>
T Get(const std::map<std::string, sdbus::Variant>& props, const std::string& key, T fallback = T()) {
  auto it = props.find(key);
  if (it == props.end()) return fallback;
  try {
    return it->second.get<T>();
  } catch (const sdbus::Error&) {
    return fallback;
  }
}

// sdbus-c++ wants registerProxy and unregisterProxy called by the most derived class: signal
// handlers are virtual, and none may run before this part is built or after it is gone. The other
// proxies here keep the same rule.
class WpaInterfaceProxy : public sdbus::ProxyInterfaces<::fi::w1::wpa_supplicant1::Interface_proxy> {
 public:
  WpaInterfaceProxy(sdbus::IConnection& conn, const std::string& path) : ProxyInterfaces(conn, kWpa, path) {
    registerProxy();
  }
  ~WpaInterfaceProxy() { unregisterProxy(); }
};

}  // namespace

// Hands the manager's signal on to its owner. It holds a plain reference, so ~ConnmanWifi drops
// the proxy while the owner is still whole.
class ConnmanWifi::ManagerProxy final : public sdbus::ProxyInterfaces<::net::connman::Manager_proxy> {
 public:
  ManagerProxy(sdbus::IConnection& conn, ConnmanWifi& owner) : ProxyInterfaces(conn, kConnman, "/"), owner(owner) {
    registerProxy();
  }
  ~ManagerProxy() { unregisterProxy(); }

 private:
  void onServicesChanged(const ServiceList& changed, const std::vector<sdbus::ObjectPath>& removed) override {
    owner.ServicesChanged(changed, removed);
  }
  ConnmanWifi& owner;
};

// Passes on property changes of the Wi-Fi technology. A scan is answered later in onScanReply,
// which just logs: an error that connman reports for a scan does not reach the caller of Scan.
class ConnmanWifi::TechProxy final : public sdbus::ProxyInterfaces<::net::connman::Technology_proxy> {
 public:
  TechProxy(sdbus::IConnection& conn, const std::string& path, ConnmanWifi& owner)
      : ProxyInterfaces(conn, kConnman, path), owner(owner) {
    registerProxy();
  }
  ~TechProxy() { unregisterProxy(); }

 private:
  void onPropertyChanged(const std::string& name, const sdbus::Variant& value) override {
    owner.TechWifiPropertyChanged(name, value);
  }
  void onScanReply(const sdbus::Error* error) override {
    kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Scan reply: %s\n", error ? error->getMessage().c_str() : "success");
  }
  ConnmanWifi& owner;
};

ServiceProxy::ServiceProxy(sdbus::IConnection& conn, const std::string& p) : ProxyInterfaces(conn, kConnman, p), path(p) {
  registerProxy();
}

ServiceProxy::~ServiceProxy() { unregisterProxy(); }

// Listeners get no hint which service changed, so AddService binds the proxy pointer into the
// handler it attaches.
void ServiceProxy::onPropertyChanged(const std::string& name, const sdbus::Variant& value) {
  OnPropertyChanged.Notify(name, value);
}

// Returns at once. A blocking call would hold up the poll loop for as long as connman tries to
// connect, up to the given time-out. The reply comes in through the bus as the owner processes it.
void ServiceProxy::ConnectAsync(std::chrono::milliseconds timeout) {
  getProxy()
      .callMethodAsync("Connect")
      .onInterface(INTERFACE_NAME)
      .withTimeout(timeout)
      .uponReplyInvoke([this](const sdbus::Error* error) { onConnectReply(error); });
}

// The outcome is logged and nothing else. Whether the link is up is read from the service state in
// HandleTimer.
void ServiceProxy::onConnectReply(const sdbus::Error* error) {
  if (error)
    kv8::log(LOG_ERR, "Wifi connect error: %s\n", error->getMessage().c_str());
  else
    kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Connect reply: success\n");
}

ConnmanWifi::ConnmanWifi(std::unique_ptr<sdbus::IConnection> conn, std::chrono::milliseconds first,
                         std::chrono::milliseconds per)
    : firstExpiry(first), period(per), dbusConn(std::move(conn)) {
  managerProxy = std::make_unique<ManagerProxy>(*dbusConn, *this);
  wifiProxy = std::make_unique<TechProxy>(*dbusConn, technologyWifiPath, *this);
  timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd < 0) throw kv8::SysException("Failed creating timer_fd");
  // Comes last: it queries both proxies, and a favorite found on the way starts the timer, which
  // needs timer_fd.
  InitWifiState();
}

// The favorite points into services, so it is cleared first. Service handlers capture this, and
// all proxies use dbusConn, so they have to be gone before the members are destroyed.
ConnmanWifi::~ConnmanWifi() {
  favServiceProxy = nullptr;
  services.clear();
  wifiProxy.reset();
  managerProxy.reset();
  if (timer_fd >= 0) ::close(timer_fd);
}

// The service list is fetched for its side effect: GetWifiServices puts a watch on each Wi-Fi
// service and so finds a favorite that was there before hubd started. If the bus call fails, the
// object stays usable and learns of changes through signals.
void ConnmanWifi::InitWifiState() {
  try {
    const auto props = wifiProxy->GetProperties();
    wifiEnabled = Get<bool>(props, "Powered");
    (void)GetWifiServices();
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "querying wifi properties: %s\n", e.what());
  }
}

// Does not touch wifiEnabled; that changes when connman signals "Powered".
void ConnmanWifi::EnableWifi(bool enable) {
  try {
    auto p = sdbus::createProxy(*dbusConn, kConnman, technologyWifiPath);
    p->callMethod("SetProperty")
        .onInterface(::net::connman::Technology_proxy::INTERFACE_NAME)
        .withArguments(std::string("Powered"), sdbus::Variant(enable));
  } catch (const sdbus::Error& e) {
    // Enabling what is already on counts as success. Other errors go to the caller.
    if (e.getName() == "net.connman.Error.AlreadyEnabled") return;
    throw kv8::GenericException("Error enabling wifi: " + e.getMessage());
  }
}

void ConnmanWifi::Scan() {
  try {
    wifiProxy->Scan();
  } catch (const sdbus::Error& e) {
    throw kv8::GenericException("Error scanning wifi: " + e.getMessage());
  }
}

// More than a query: each Wi-Fi service found is also handed to AddService, so one whose signal
// was missed gets watched here. If connman does not answer, the list is empty.
std::vector<WifiServiceInfo> ConnmanWifi::GetWifiServices() {
  std::vector<WifiServiceInfo> out;
  try {
    const auto list = managerProxy->GetServices();
    for (const auto& entry : list) {
      const std::string path = entry.get<0>();
      const auto& props = entry.get<1>();
      if (Get<std::string>(props, "Type") != "wifi") continue;
      AddService(path);
      WifiServiceInfo info;
      info.Service = path;
      info.Name = Get<std::string>(props, "Name");
      info.State = Get<std::string>(props, "State");
      info.Favorite = Get<bool>(props, "Favorite");
      // For a connected service the strength comes from wpa_supplicant, for the others from
      // connman's property. This costs further bus calls for each connected entry.
      info.Strength = (info.State == "online" || info.State == "ready") ? GetWpaSupplicantSignalStrength()
                                                                         : Get<uint8_t>(props, "Strength");
      info.Error = Get<std::string>(props, "Error");
      out.push_back(std::move(info));
    }
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "sdbus error querying services: %s\n", e.getMessage().c_str());
  }
  return out;
}

// True means that a new watch was set up; a known path or another kind of service gives false.
// ServicesChanged uses the result to decide whether anyone has to be told.
bool ConnmanWifi::AddService(const std::string& path) {
  if (path.rfind(kWifiPrefix, 0) != 0 || services.count(path)) return false;
  try {
    kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Monitor service %s\n", path.c_str());
    auto proxy = std::make_unique<ServiceProxy>(*dbusConn, path);
    // The raw pointer stays good after the move into services, as the map owns the same object. It
    // is valid until RemoveService erases the entry.
    ServiceProxy* raw = proxy.get();
    proxy->OnPropertyChanged += [this, raw](NotifierSource, const std::string& name, const sdbus::Variant& value) {
      ServicePropertyChanged(raw, name, value);
    };
    // Signals report changes only, so whether the service is a favorite already has to be asked
    // for. With several favorites the one added last wins.
    for (const auto& entry : managerProxy->GetServices()) {
      if (std::string(entry.get<0>()) == path && Get<bool>(entry.get<1>(), "Favorite")) {
        SetFavorite(raw);
        StartTimer();
      }
    }
    services[path] = std::move(proxy);
    return true;
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "sdbus error setting up proxy for service %s: %s\n", path.c_str(), e.getMessage().c_str());
    if (favServiceProxy && favServiceProxy->Path() == path && !services.count(path)) favServiceProxy = nullptr;
    return false;
  }
}

bool ConnmanWifi::RemoveService(const std::string& path) {
  auto it = services.find(path);
  if (it == services.end()) return false;
  kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Removing service %s\n", path.c_str());
  // The favorite is let go before its proxy is erased, or the pointer would dangle. The timer is
  // started so that HandleTimer notices the loss and clears connected.
  if (favServiceProxy == it->second.get()) {
    ClearFavorite();
    StartTimer();
  }
  services.erase(it);
  return true;
}

void ConnmanWifi::ServicesChanged(const ServiceList& changed, const std::vector<sdbus::ObjectPath>& removed) {
  bool any = false;
  // The |= calls AddService for each entry; a short-circuit || would stop at the first new one.
  // Listeners get one notification for the whole batch.
  for (const auto& entry : changed) any |= AddService(entry.get<0>());
  for (const auto& path : removed) any |= RemoveService(path);
  if (any) WifiServicesChanged.Notify();
}

// Other properties are ignored. A "Powered" that is not a bool leaves wifiEnabled as it was and
// tells nobody.
void ConnmanWifi::TechWifiPropertyChanged(const std::string& name, const sdbus::Variant& value) {
  if (name != "Powered") return;
  try {
    wifiEnabled = value.get<bool>();
  } catch (const sdbus::Error&) {
    return;
  }
  kv8::log(LOG_INFO, "Wifi %s\n", wifiEnabled ? "enabled" : "disabled");
  WifiServicesChanged.Notify();
}

void ConnmanWifi::ServicePropertyChanged(ServiceProxy* source, const std::string& name, const sdbus::Variant& value) {
  kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Property changed, %s\n", name.c_str());
  try {
    // Only the favorite's changes start the timer. Another service matters here just when it
    // becomes a favorite itself, and then takes the place of the old one.
    if (source == favServiceProxy) {
      if (name == "Favorite" && !value.get<bool>()) {
        ClearFavorite();
        StartTimer();
      } else if (name == "State") {
        kv8::log(LOG_DEBUG, "[net::ConnmanWifi] %s, state changed to %s\n", source->Path().c_str(),
                 value.get<std::string>().c_str());
        StartTimer();
      } else if (name == "Error") {
        kv8::log(LOG_ERR, "[net::ConnmanWifi] %s, error: %s\n", source->Path().c_str(),
                 value.get<std::string>().c_str());
        StartTimer();
      }
    } else if (name == "Favorite" && value.get<bool>()) {
      SetFavorite(source);
      StartTimer();
    }
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "[net::ConnmanWifi] Property %s of unexpected type: %s\n", name.c_str(), e.getMessage().c_str());
  }
  // Stands outside the try block, so listeners are told even when the value had an unexpected
  // type; they fetch the current values themselves.
  if (name == "State" || name == "Error" || name == "Favorite" || name == "Strength" || name == "Name")
    WifiServicesChanged.Notify();
}

void ConnmanWifi::SetFavorite(ServiceProxy* proxy) {
  if (favServiceProxy && favServiceProxy->Path() == proxy->Path()) return;
  kv8::log(LOG_DEBUG, "[net::ConnmanWifi] New favorite service: %s\n", proxy->Path().c_str());
  favServiceProxy = proxy;
}

void ConnmanWifi::ClearFavorite() {
  if (!favServiceProxy) return;
  kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Removing favorite service: %s\n", favServiceProxy->Path().c_str());
  favServiceProxy = nullptr;
}

// Starting a running timer sets it back to firstExpiry, so a burst of changes ends in one
// HandleTimer run after it calms down. From then on it repeats with period. A firstExpiry of zero
// would disarm the timer instead of firing at once.
void ConnmanWifi::StartTimer() {
  kv8::log(LOG_DEBUG, "[net::ConnmanWifi] StartTimer\n");
  // The nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  auto ts = [](std::chrono::milliseconds ms) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ms.count() / 1000);
    t.tv_nsec = static_cast<long>(ms.count() % 1000) * 1000000L;
    return t;
  };
  itimerspec spec{};
  spec.it_value = ts(firstExpiry);
  spec.it_interval = ts(period);
  ::timerfd_settime(timer_fd, 0, &spec, nullptr);
}

void ConnmanWifi::StopTimer() {
  kv8::log(LOG_DEBUG, "[net::ConnmanWifi] StopTimer\n");
  // An all-zero it_value disarms the timer.
  itimerspec spec{};
  ::timerfd_settime(timer_fd, 0, &spec, nullptr);
}

// One step of keeping the favorite connected. It does at most one thing per expiry and leaves the
// rest to the next, when the state is read afresh.
void ConnmanWifi::HandleTimer() {
  uint64_t expiries;
  // Reading resets the expiry count; left unread, the descriptor would stay readable and the poll
  // loop would spin. EAGAIN means that the timer was set again after the poll saw it.
  if (::read(timer_fd, &expiries, sizeof expiries) < 0 && errno == EAGAIN) return;
  if (!favServiceProxy) {
    if (connected) {
      kv8::log(LOG_INFO, "Wifi disconnected\n");
      connected = false;
    }
    StopTimer();
    return;
  }
  try {
    // Stays empty when the manager no longer lists the favorite. That counts as disconnected and
    // starts nothing; the timer goes on.
    std::string state;
    for (const auto& entry : managerProxy->GetServices())
      if (std::string(entry.get<0>()) == favServiceProxy->Path()) state = Get<std::string>(entry.get<1>(), "State");
    if (state == "online" || state == "ready") {
      // The flag exists so that connects and disconnects are logged once, not at each expiry.
      if (!connected) {
        kv8::log(LOG_INFO, "Wifi connected\n");
        connected = true;
      }
      // The timer keeps running while connected, as this is what keeps the signal level up to
      // date.
      ReportLastSignalStrength();
      return;
    }
    if (connected) {
      kv8::log(LOG_INFO, "Wifi disconnected\n");
      connected = false;
    }
    // A failed service is not connected in the same pass; that waits for a pass that reads "idle".
    // States such as "association" are left alone, as a connection is under way.
    if (state == "failure") {
      kv8::log(LOG_DEBUG, "[ConnmanWifi] Clearing error state\n");
      favServiceProxy->ClearProperty("Error");
    } else if (state == "idle") {
      TryConnectFavoriteService();
    }
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "[net::ConnmanWifi] HandleTimer: %s\n", e.getMessage().c_str());
  }
}

void ConnmanWifi::TryConnectFavoriteService() {
  if (!favServiceProxy) return;
  try {
    kv8::log(LOG_DEBUG, "[net::ConnmanWifi] Attempting wifi connection to %s\n", favServiceProxy->Path().c_str());
    favServiceProxy->ConnectAsync(std::chrono::seconds(120));
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "[net::ConnmanWifi] TryConnectFavoriteService: %s\n", e.getMessage().c_str());
  }
}

void ConnmanWifi::ReportLastSignalStrength() {
  const int level = GetWpaSupplicantSignalStrength();
  // Listeners are told only when the level moved, or they would hear from each expiry.
  if (level == lastStrength) return;
  lastStrength = level;
  WifiServicesChanged.Notify();
}

// Asks the first interface that wpa_supplicant lists. 0 stands for no interface, no "rssi" in the
// answer or a bus error as well as for a very weak signal.
uint8_t ConnmanWifi::GetWpaSupplicantSignalStrength() {
  try {
    auto root = sdbus::createProxy(*dbusConn, kWpa, "/fi/w1/wpa_supplicant1");
    const auto ifaces = root->getProperty("Interfaces").onInterface(kWpa).get<std::vector<sdbus::ObjectPath>>();
    if (ifaces.empty()) return 0;
    WpaInterfaceProxy iface(*dbusConn, ifaces.front());
    const auto res = iface.SignalPoll();
    auto it = res.find("rssi");
    if (it == res.end()) return 0;
    // Shifts the negative rssi into the range of a byte: -60 gives 60, and -130 gives -10, which
    // is cut to 0.
    const int level = it->second.get<int32_t>() + 120;
    return static_cast<uint8_t>(level < 0 ? 0 : (level > 255 ? 255 : level));
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "d-bus error calling wpa_supplicant SignalPoll: %s\n", e.getMessage().c_str());
    return 0;
  }
}

// Each service is disconnected in its own try block, so one that refuses does not keep the others
// connected. Bus errors are logged and not passed on.
void ConnmanWifi::DisconnectAll() {
  try {
    for (const auto& entry : managerProxy->GetServices()) {
      const auto& props = entry.get<1>();
      const std::string state = Get<std::string>(props, "State");
      if (Get<std::string>(props, "Type") != "wifi" || (state != "ready" && state != "online")) continue;
      const std::string path = entry.get<0>();
      kv8::log(LOG_INFO, "Disconnecting wifi from %s\n", Get<std::string>(props, "Name").c_str());
      try {
        auto p = sdbus::createProxy(*dbusConn, kConnman, path);
        p->callMethod("Disconnect").onInterface(::net::connman::Service_proxy::INTERFACE_NAME);
      } catch (const sdbus::Error& e) {
        kv8::log(LOG_WARNING, "Error calling Disconnect on service %s: %s\n", path.c_str(), e.getMessage().c_str());
      }
    }
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "sdbus error querying services: %s\n", e.getMessage().c_str());
  }
}

// The callback captures this, so the object has to outlive its use in the poller.
void ConnmanWifi::AddPollingItems(CallbackPoller& poller) {
  poller.AddFd(timer_fd, ZMQ_POLLIN, nullptr, [this](int, void*) { HandleTimer(); });
}

// Ask again before each poll: the events wanted and the time-out change with what the bus has
// queued. True tells the caller that there is a bus to poll.
bool ConnmanWifi::GetPollData(BusPoll& out) {
  const auto pd = dbusConn->getEventLoopPollData();
  out.fd = pd.fd;
  out.events = pd.events;
  out.timeoutUs = pd.timeout_usec;
  return true;
}

void ConnmanWifi::ProcessPending() {
  try {
    // A few messages per pass: what is left makes the bus time-out zero, so
    // the worker comes back at once, and requests are served in between
    // even while connman floods us with property changes.
    for (int i = 0; i < 4 && dbusConn->processPendingRequest(); ++i) {
    }
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "sdbus error processing request: %s\n", e.getMessage().c_str());
  }
}

// Does not return null: when the bus or the setup fails, the caller gets a NoWifi that carries the
// reason, and the rest of hubd can start.
std::unique_ptr<WifiControl> MakeSystemWifi() {
  try {
    return std::make_unique<ConnmanWifi>(sdbus::createSystemBusConnection());
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "No Wi-Fi control: %s\n", e.what());
    return std::make_unique<NoWifi>(std::string("no connection to the system bus: ") + e.what());
  }
}

}  // namespace hubd::net
