/*
 * Serves hubd's network requests from one worker thread, which polls the request socket, a stop
 * descriptor and the Wi-Fi object's descriptors together. ReadRequest parses a message and
 * HandleRequest works on the stored adapter settings, the map of open interfaces or connman. Wi-Fi
 * changes come back through WifiServicesChanged, which compares them with lastWifiStatus and
 * publishes events. Sockets, interfaces and status take no lock: the constructor fills them before
 * it starts the worker, and the destructor touches them after the join.
 */
#include "net/net_handler.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/errtext.h"
#include "net_interface.h"
#include "zmq/callback_poller.h"
#include "zmq/zmq_kv8.h"

namespace hubd::net {

using protoHubd::net::Reply;
using protoHubd::net::Request;

namespace {

// Without a system bus Wi-Fi is unavailable; the rest of the handler serves.
std::unique_ptr<WifiControl> DefaultWifi() { return std::make_unique<NoWifi>("no connection to the system bus"); }

}  // namespace

// Packs the separate parameters into HandlerOptions and delegates; options without a parameter
// here keep their defaults.
Handler::Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                 FatalHandler fatal, std::string reqEp, std::string pubEp, size_t maxClientsPerServer,
                 int connectStepMs)
    : Handler(ctx, routerProxy, factory, std::move(fatal), [&] {
        HandlerOptions o;
        o.reqEndpoint = std::move(reqEp);
        o.pubEndpoint = std::move(pubEp);
        o.maxClientsPerServer = maxClientsPerServer;
        o.connectStepMs = connectStepMs;
        return o;
      }()) {}

// Members are initialized in the order the class declares them, and adapters, connman and the
// endpoints all read opts, so opts has to be declared before them.
Handler::Handler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                 FatalHandler fatal, HandlerOptions options)
    : routerProxy(routerProxy),
      connectorFactory(factory),
      opts(std::move(options)),
      adapters(opts.paths),
      connman(opts.makeWifi ? opts.makeWifi() : DefaultWifi()),
      repSock(ctx, zmq::socket_type::rep),
      pubSock(ctx, zmq::socket_type::pub),
      reqEndpoint(opts.reqEndpoint.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC) : opts.reqEndpoint),
      pubEndpoint(opts.pubEndpoint.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_NET_PUB) : opts.pubEndpoint),
      onFatal(std::move(fatal)) {
  // With a linger of zero, closing drops unsent messages, so a peer that has gone away cannot hold
  // up the end of the ZeroMQ context.
  repSock.set(zmq::sockopt::linger, 0);
  pubSock.set(zmq::sockopt::linger, 0);
  // makeWifi may be set and still return null. After this line connman can be used without a
  // check.
  if (!connman) connman = DefaultWifi();
  // An existing directory is the normal case. Any other failure is logged and the handler starts
  // all the same.
  if (::mkdir(opts.paths.configDir.c_str(), 0755) != 0 && errno != EEXIST) {
    const int err = errno;
    kv8::log(LOG_ERR, "Error creating directory %s: %s\n", opts.paths.configDir.c_str(), kv8::errorText(err).c_str());
  }
  connman->WifiServicesChanged += [this](NotifierSource) { WifiServicesChanged(); };
  adapters.CopyConfigDirectoryToConnman();
  // Taken before the worker starts, so the first status request has an answer and the first change
  // something to be compared with.
  lastWifiStatus = GetWifiStatus();
  if (lastWifiStatus.has_network())
    kv8::log(LOG_INFO, "Configured wifi network: %s\n", lastWifiStatus.network().ssid().c_str());
  stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) throw kv8::SysException("Error creating eventfd");
  // Comes last, as the worker uses all that is set up above. A throw earlier on leaves no thread
  // to join.
  t = std::thread(&Handler::ThreadWorker, this);
}

Handler::~Handler() {
  const uint64_t one = 1;
  // The stop must get through: if a signal broke off the write and it were not repeated, the join
  // below would wait for ever.
  while (::write(stopFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The worker answers the stop between two requests; a request in work is
  // bounded by its own time-outs.
  t.join();
  ::close(stopFd);
  // From here on the worker is gone. ZeroMQ sockets may not be used by two threads at once, so
  // they are closed after the join.
  interfaces.clear();
  repSock.close();
  pubSock.close();
  connman.reset();
}

// Runs until stopFd becomes readable or an exception gets out of the loop. No exception leaves the
// thread function, as that would end the process.
void Handler::ThreadWorker() {
  bool fatal = false;
  try {
    kv8::log(LOG_DEBUG, "[net::Handler] REQ: %s\n", reqEndpoint.c_str());
    kv8::log(LOG_DEBUG, "[net::Handler] EVT: %s\n", pubEndpoint.c_str());
    // Binding happens on the worker, so an endpoint already in use shows up as a fatal end through
    // onFatal and not as an exception from the constructor.
    repSock.bind(reqEndpoint);
    pubSock.bind(pubEndpoint);
    bool exit = false;
    CallbackPoller poller;
    poller.AddFd(stopFd, ZMQ_POLLIN, nullptr, [&](int, void*) { exit = true; });
    poller.AddZmqSocket(repSock, ZMQ_POLLIN, nullptr, [this](int, void*) { ReadRequest(); });
    connman->AddPollingItems(poller);
    int busFd = -1;
    while (!exit) {
      try {
        long timeoutMs = -1;
        WifiControl::BusPoll bus;
        // Asked in each round, as the bus changes the events it wants and its time-out. A
        // descriptor that was replaced is removed first, or the poller would go on watching the
        // old one.
        if (connman->GetPollData(bus)) {
          if (bus.fd != busFd && busFd >= 0) poller.RemoveFd(busFd);
          busFd = bus.fd;
          const int events = ((bus.events & POLLIN) ? ZMQ_POLLIN : 0) | ((bus.events & POLLOUT) ? ZMQ_POLLOUT : 0);
          poller.AddFd(busFd, events, nullptr, [this](int, void*) { connman->ProcessPending(); });
          // UINT64_MAX means that the bus has no time-out: timeoutMs stays -1 and the poll waits
          // for a descriptor.
          if (bus.timeoutUs != UINT64_MAX) timeoutMs = static_cast<long>(bus.timeoutUs / 1000);
        }
        // Messages that the bus has already read into its own queue do not make the descriptor
        // readable. They show up as a time-out of zero, so a poll that ends with nothing ready
        // must process the bus too.
        if (poller.Poll(timeoutMs) == 0 && timeoutMs >= 0) connman->ProcessPending();
      } catch (const zmq::error_t& e) {
        // A signal that interrupts the poll starts a new round. Other ZeroMQ errors end the worker
        // as fatal.
        if (e.num() != EINTR) throw;
      }
    }
  } catch (...) {
    kv8::LogException("[net::Handler] Unspecified exception");
    fatal = true;
  }
  kv8::log(LOG_DEBUG, "[net::Handler] Shutdown\n");
  // Set before onFatal is called, so the callback finds it true.
  ended = true;
  // Runs on the worker thread itself. The callback must not destroy the Handler, whose destructor
  // would join the thread it is running on.
  if (fatal && onFatal) onFatal();
}

// A REP socket takes no further request until it has answered the last one, so invalid messages
// get a reply too.
void Handler::ReadRequest() {
  zmq::message_t msg;
  if (!repSock.recv(msg, zmq::recv_flags::dontwait)) return;
  bool extra = false;
  // Requests have a single part. The parts of a longer message are read to its end all the same,
  // as the socket cannot send a reply before that.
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

// Turns any std::exception from the work into an error reply, so a failed request does not end the
// worker.
Reply Handler::HandleRequest(const Request& request) {
  kv8::log(LOG_DEBUG, "[net::Handler] Handling request\n");
  Reply reply;
  try {
    switch (request.msg_case()) {
      case Request::kGetNetworkInterfaces:
        ListInterfaces(*reply.mutable_getnetworkinterfaces());
        break;
      case Request::kGetNetworkInterfaceIPCfg: {
        const InterfaceConfig c = adapters.GetConfig(request.getnetworkinterfaceipcfg().name());
        auto* out = reply.mutable_getnetworkinterfaceipcfg()->mutable_config();
        out->set_ip_address(c.IPCfg.IP);
        out->set_netmask(c.IPCfg.Netmask);
        out->set_gateway(c.IPCfg.Gateway);
        out->set_mode(c.Mode == InterfaceConfig::DHCP ? protoHubd::net::DHCP : protoHubd::net::STATIC);
        break;
      }
      case Request::kSetNetworkInterfaceIPCfg:
        SetIPConfig(request.setnetworkinterfaceipcfg());
        reply.mutable_ok();
        break;
      case Request::kNewServer: {
        const auto& q = request.newserver();
        EthSettings s;
        s.Proto = q.protocol() == protoHubd::net::TCP ? EthIPProto::TCP : EthIPProto::UDP;
        s.IPAddr = q.ip();
        s.Port = q.port();
        s.IsServer = true;
        reply.mutable_newserver()->set_interface_linkid(AddInterface(s));
        break;
      }
      case Request::kNewConnection: {
        const auto& q = request.newconnection();
        EthSettings s;
        s.Proto = q.protocol() == protoHubd::net::TCP ? EthIPProto::TCP : EthIPProto::UDP;
        s.IPAddr = q.ip();
        s.Port = q.port();
        s.IsServer = false;
        reply.mutable_newconnection()->set_interface_linkid(AddInterface(s));
        break;
      }
      case Request::kCloseConnection:
        CloseConnection(request.closeconnection().interface_linkid());
        reply.mutable_ok();
        break;
      // The reply does not wait for the switch to happen, and the event carries lastWifiStatus as
      // it stands. The new state follows through WifiServicesChanged once connman signals it.
      case Request::kEnableWifi:
      case Request::kDisableWifi:
        connman->EnableWifi(request.msg_case() == Request::kEnableWifi);
        SendWifiStatusChangedEvent();
        reply.mutable_ok();
        break;
      case Request::kWifiScan:
        WifiScan(true);
        reply.mutable_ok();
        break;
      // Answers from the copy kept by WifiServicesChanged, without a bus call.
      case Request::kWifiStatus:
        *reply.mutable_wifistatus()->mutable_status() = lastWifiStatus;
        break;
      case Request::kSetWifiNetwork:
        SetWifiNetwork(request.setwifinetwork());
        reply.mutable_ok();
        break;
      case Request::kClearWifiNetwork:
        ClearWifiNetwork();
        reply.mutable_ok();
        break;
      case Request::kWifiScannedNetworks:
        AddWifiServicesToList(*reply.mutable_wifiscannednetworks()->mutable_network());
        break;
      // A request type this build does not know parses to the same case. The client gets a reply
      // with nothing set.
      case Request::MSG_NOT_SET:
        break;
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[net::Handler] Exception handling request: %s\n", e.what());
    // Drops what was filled in before the exception, so the reply holds the error alone.
    reply.Clear();
    reply.mutable_error()->set_name("RequestFailed");
    reply.mutable_error()->set_message(e.what());
  }
  return reply;
}

uint32_t Handler::AddInterface(const EthSettings& s) {
  std::unique_ptr<Interface> intf;
  if (opts.makeInterface)
    intf = opts.makeInterface(s);
  else if (s.IsServer)
    intf = std::make_unique<NetServerInterface>(routerProxy, connectorFactory, s, opts.maxClientsPerServer);
  else
    intf = std::make_unique<NetClientOutInterface>(s, opts.connectStepMs);
  const uint32_t id = intf->ID();
  // Asking twice for an interface with the same id gives the link that is open already; the new
  // object is dropped before it was opened.
  if (interfaces.count(id)) return id;
  // Opened before anything is registered, so a failure here leaves no route and no map entry
  // behind.
  intf->Open();
  auto connector = connectorFactory.Create(std::move(intf));
  RouterRegistration registration(routerProxy, InterfaceConnectorInfo(*connector));
  // A listening socket yields no bytes but its computers, and is read at
  // once. What an outgoing connection's peer sends waits in the connection
  // until a channel client listens (the requester routes it afterwards).
  if (s.IsServer)
    connector->Start();
  else
    connector->StartHeld();
  interfaces[id] = std::move(connector);
  // Comes after the connector is started and stored. A throw before this point leaves the
  // registration unkept.
  registration.Keep();
  return id;
}

void Handler::CloseConnection(uint32_t linkId) {
  auto it = interfaces.find(linkId);
  if (it != interfaces.end()) {
    kv8::log(LOG_DEBUG, "[net::Handler] Removing interface %s [%u]\n", it->second->GetInterface()->Name().c_str(),
             linkId);
    // Copied while the connector still exists: a server's connector is destroyed below, before
    // UnregisterInterface is given this.
    const InterfaceConnectorInfo info(*it->second);
    std::unique_ptr<InterfaceConnector> going = std::move(it->second);
    interfaces.erase(it);
    // An outgoing connection writes out what it was given once it is off
    // the routes (it goes at the end of this block); a server's computers
    // get theirs as it closes them.
    if (dynamic_cast<NetServerInterface*>(going->GetInterface()))
      going.reset();
    else
      going->Leave(InterfaceConnector::CLOSE_WRITE_OUT);
    routerProxy.UnregisterInterface(info);
    return;
  }
  // An id that is not in the map may belong to a connection held inside one of the interfaces, so
  // each is asked until one has removed it. An unknown id is no error and the client gets its ok.
  for (auto& [id, conn] : interfaces) {
    if (auto* n = dynamic_cast<NetInterface*>(conn->GetInterface()))
      if (n->TryRemoveInterface(linkId)) return;
  }
}

// Reports the addresses in use now, unlike the get request, which goes through GetConfig. An
// adapter without an address still gets one entry, with empty fields.
void Handler::ListInterfaces(protoHubd::net::ReplyGetNetworkInterfaces& out) {
  for (const auto& info : adapters.GetInterfaces()) {
    auto* p = out.add_list();
    p->set_name(info.Name);
    p->set_macaddr(info.MAC);
    p->set_default_gateway(info.CurrentIPCfg.Gateway);
    p->set_link_up(info.LinkIsUp);
    auto* a = p->add_ipaddrs();
    a->set_ip(info.CurrentIPCfg.IP);
    a->set_netmask(info.CurrentIPCfg.Netmask);
  }
}

void Handler::SetIPConfig(const protoHubd::net::ReqSetNetworkInterfaceIPCfg& req) {
  // Starts from the present config, so an address change on the Wi-Fi adapter keeps its network
  // name and passphrase.
  InterfaceConfig c = adapters.GetConfig(req.name());
  c.IPCfg.IP = req.config().ip_address();
  c.IPCfg.Netmask = req.config().netmask();
  c.IPCfg.Gateway = req.config().gateway();
  c.Mode = req.config().mode() == protoHubd::net::STATIC ? InterfaceConfig::STATIC : InterfaceConfig::DHCP;
  adapters.SetConfig(req.name(), c, [this] { connman->DisconnectAll(); });
}

// The reverse of SetIPConfig: the address settings of wlan0 are kept and the network is replaced
// as a whole.
void Handler::SetWifiNetwork(const protoHubd::net::ReqSetWifiNetwork& req) {
  InterfaceConfig c = adapters.GetConfig("wlan0");
  c.WifiCfg = std::make_unique<WifiConfig>();
  c.WifiCfg->SSID = req.ssid();
  c.WifiCfg->Passphrase = req.passphrase();
  adapters.SetConfig("wlan0", c, [this] { connman->DisconnectAll(); });
}

void Handler::ClearWifiNetwork() {
  // With no network set there is nothing to write, and connections are not cut for it.
  if (adapters.GetConfiguredWifiSSID().empty()) return;
  InterfaceConfig c = adapters.GetConfig("wlan0");
  c.WifiCfg.reset();
  adapters.SetConfig("wlan0", c, [this] { connman->DisconnectAll(); });
}

// The flag is set before Scan is called, so it stays set even when Scan throws. While it is set,
// WifiServicesChanged also publishes the list of networks.
void Handler::WifiScan(bool enable) {
  kv8::log(LOG_DEBUG, "Wifi scanning %s\n", enable ? "enabled" : "disabled");
  scanEnabled = enable;
  if (enable) connman->Scan();
}

// Goes from the general to the special: switched off, then no network configured, and neither of
// these fills in the network field. A configured network that no service matches is reported as
// disconnected with level 0.
protoHubd::net::WifiStatus Handler::GetWifiStatus() {
  using protoHubd::net::WifiConnectionStatus;
  protoHubd::net::WifiStatus st;
  if (!connman->Enabled()) {
    st.set_connstatus(protoHubd::net::DISABLED);
    return st;
  }
  const std::string ssid = adapters.GetConfiguredWifiSSID();
  if (ssid.empty()) {
    st.set_connstatus(protoHubd::net::NOTCONFIGURED);
    return st;
  }
  auto* n = st.mutable_network();
  n->set_ssid(ssid);
  n->set_signallevel(0);
  n->set_selected(true);
  st.set_connstatus(protoHubd::net::DISCONNECTED);
  for (const auto& svc : connman->GetWifiServices()) {
    if (svc.Name != ssid) continue;
    n->set_signallevel(svc.Strength);
    // States not named below stay DISCONNECTED. An "idle" service that still carries an error
    // counts as a failed connection, not as one that was never tried.
    WifiConnectionStatus cs = protoHubd::net::DISCONNECTED;
    if (svc.State == "idle")
      cs = svc.Error.empty() ? protoHubd::net::DISCONNECTED : protoHubd::net::CONNECT_FAILED;
    else if (svc.State == "failure")
      cs = protoHubd::net::CONNECT_FAILED;
    else if (svc.State == "association")
      cs = protoHubd::net::ASSOCIATION;
    else if (svc.State == "configuration")
      cs = protoHubd::net::CONFIGURATION;
    else if (svc.State == "ready" || svc.State == "online")
      cs = protoHubd::net::CONNECTED;
    st.set_connstatus(cs);
    break;
  }
  return st;
}

// Fetching the status may add watches for new services, but AddService does not notify, so
// ConnmanWifi does not call this again from within.
void Handler::WifiServicesChanged() {
  protoHubd::net::WifiStatus now = GetWifiStatus();
  const bool statusChanged = now.connstatus() != lastWifiStatus.connstatus();
  const bool levelOnly = now.has_network() && lastWifiStatus.has_network() &&
                         now.network().signallevel() != lastWifiStatus.network().signallevel();
  // Stored before the events go out, as SendWifiStatusChangedEvent sends this copy.
  lastWifiStatus = now;
  if (statusChanged) {
    kv8::log(LOG_INFO, "Wifi status changed: %s\n", protoHubd::net::WifiConnectionStatus_Name(now.connstatus()).c_str());
    // A changed level is reported on its own just while connected: going from 60 to 62 sends an
    // event then, but none while disconnected.
    SendWifiStatusChangedEvent();
  } else if (levelOnly && now.connstatus() == protoHubd::net::CONNECTED) {
    SendWifiStatusChangedEvent();
  }
  if (scanEnabled) SendWifiScanResultChangedEvent();
}

void Handler::AddWifiServicesToList(google::protobuf::RepeatedPtrField<protoHubd::net::WifiNetworkInfo>& list) {
  const std::string ssid = adapters.GetConfiguredWifiSSID();
  for (const auto& svc : connman->GetWifiServices()) {
    auto* n = list.Add();
    n->set_ssid(svc.Name);
    n->set_signallevel(svc.Strength);
    // Compared by name, so several services that share the configured SSID are all marked.
    n->set_selected(svc.Name == ssid);
  }
}

// Errors are logged and not thrown, so a lost event does not turn the request that caused it into
// a failure.
void Handler::SendEvent(const protoHubd::net::Event& event) {
  kv8::log(LOG_DEBUG, "[net::Handler] Sending event\n");
  try {
    static const std::string topic = "protoHubd::net::Event";
    // The topic goes first because subscribers filter on the first part. If it cannot be sent, the
    // body is held back, or it would be taken for a topic.
    if (!pubSock.send(zmq::buffer(topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) return;
    (void)pubSock.send(zmq::buffer(event.SerializeAsString()), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[net::Handler] ZMQ error sending event: %s (%i)\n", e.what(), e.num());
  }
}

void Handler::SendWifiStatusChangedEvent() {
  protoHubd::net::Event e;
  *e.mutable_wifistatuschanged()->mutable_status() = lastWifiStatus;
  SendEvent(e);
}

// The list is asked for again at this moment; unlike the status, no copy of it is kept.
void Handler::SendWifiScanResultChangedEvent() {
  protoHubd::net::Event e;
  AddWifiServicesToList(*e.mutable_wifiscanresultchanged()->mutable_list());
  SendEvent(e);
}

}  // namespace hubd::net
