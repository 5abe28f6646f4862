/*
 * Turns method calls into protobuf requests to hubd and hubd's published events into Qt signals. A
 * proxy method fills one part of a Request and passes it to requestOf when it needs a particular
 * reply, or to requestOk when success is enough. BizConn holds the router, network and Bluetooth
 * proxies and builds larger operations from them inside guardedCall. Its event socket works
 * separately: frames go to messageReceived, then to dispatch, which picks the message type by
 * topic and emits the matching signal. Lists of channels and interfaces are not kept here; a
 * lookup asks hubd again.
 */
#include "bizconn.h"

#include <QDebug>

#include "connchannel.h"

namespace Vt::Korvex::BizMQ {

namespace router = protoHubd::router;
namespace net = protoHubd::net;
namespace bt = protoHubd::bt;
namespace intf = protoHubd::intf;

namespace {

// A server can bind to this host, but a client on another machine cannot reach it there;
// resolveEndpoint replaces it.
const QString kWildcardHost = QStringLiteral("tcp://0.0.0.0");

// The proxies make requests and listen to no events, so the event half of the address stays empty.
kv8zmq::Address requestOnly(const QString& endpoint) {
    return kv8zmq::Address{endpoint.toStdString(), std::string()};
}

// The host is read when a proxy is constructed. Changing the configured address later does not
// move a proxy that exists already.
QString hostEndpoint(int port) {
    return QStringLiteral("tcp://%1:%2").arg(BizMQ::getMQAddress()).arg(port);
}

// Copies a repeated protobuf field into a QVector, so the result outlives the reply it came from.
// The caller names T, since the element type of the field may differ from the one wanted.
template <class T, class Repeated>
QVector<T> toVector(const Repeated& items) {
    QVector<T> out;
    out.reserve(items.size());
    for (const auto& item : items) out.append(static_cast<T>(item));
    return out;
}

}  // namespace

QString resolveEndpoint(const QString& endpoint, const QString& host) {
    if (endpoint.isEmpty()) throw VtException(QStringLiteral("Endpoint is empty"));
    // The scheme contains a colon as well, so the search runs from the end to find the one before
    // the port.
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (endpoint.startsWith(kWildcardHost) && colon > 0) {
        return QStringLiteral("tcp://") + host + QLatin1Char(':') + endpoint.mid(colon + 1);
    }
    return endpoint;
}

// Proxy base ---------------------------------------------------------------

BizHubdProxyBase::BizHubdProxyBase(int port, QObject* parent)
    : BizMQ(requestOnly(hostEndpoint(port)), {}, parent) {}

// The endpoint is resolved before the base class is constructed, so an empty one throws and no
// half-built proxy is left.
BizHubdProxyBase::BizHubdProxyBase(const QString& endpoint, QObject* parent)
    : BizMQ(requestOnly(resolveEndpoint(endpoint, getMQAddress())), {}, parent) {}

BizHubdProxyBase::~BizHubdProxyBase() = default;

// The serialised request travels as a single frame, with no type name in front. The text given
// here describes the failure.
QList<QByteArray> BizHubdProxyBase::sendRecvMessage(const QByteArray& bytes) const {
    return exchange({bytes}, QStringLiteral("Send rpc request failed"));
}

// Router -------------------------------------------------------------------

BizHubdRouterProxy::BizHubdRouterProxy(QObject* parent) : BizHubdProxyBase(kv8zmq::HUBD_ROUTER_RPC, parent) {}
BizHubdRouterProxy::~BizHubdRouterProxy() = default;

QVector<router::Channel> BizHubdRouterProxy::getChannels() const {
    router::Request req;
    // The request has no fields, but calling the mutable accessor marks the sub-message as
    // present. Without this line the request would name no command. The other requests without
    // arguments rely on the same effect.
    req.mutable_getchannels();
    // The second argument names the part of the reply that has to be set, so the getter below
    // reads what this request asked for.
    const auto reply = requestOf<router::Reply>(req, router::Reply::kGetChannels);
    return toVector<router::Channel>(reply.getchannels().channels());
}

QVector<router::Interface> BizHubdRouterProxy::getInterfaces() const {
    router::Request req;
    req.mutable_getinterfaces();
    const auto reply = requestOf<router::Reply>(req, router::Reply::kGetInterfaces);
    return toVector<router::Interface>(reply.getinterfaces().interfaces());
}

// Yields bare link ids. BizConn::getRoutingByChannel turns them into full interface descriptions.
QVector<uint32_t> BizHubdRouterProxy::getRoutingByChannel(ChannelId id) const {
    router::Request req;
    req.mutable_getchannelroutes()->set_id(id);
    const auto reply = requestOf<router::Reply>(req, router::Reply::kGetChannelRoutes);
    return toVector<uint32_t>(reply.getchannelroutes().interfaces());
}

QVector<router::ChannelId> BizHubdRouterProxy::getRoutingByInterface(uint32_t linkID) const {
    router::Request req;
    req.mutable_getinterfaceroutes()->set_linkid(linkID);
    const auto reply = requestOf<router::Reply>(req, router::Reply::kGetInterfaceRoutes);
    QVector<router::ChannelId> out;
    // Protobuf stores repeated enums as plain integers, hence the cast for each element.
    for (int c : reply.getinterfaceroutes().channels()) out.append(static_cast<router::ChannelId>(c));
    return out;
}

// Sends the complete list of links for a channel in one request, where addRoute names a single
// link. An empty vector is sent as a request without links.
void BizHubdRouterProxy::setRoute(ChannelId id, const QVector<uint32_t>& linkIDs) const {
    router::Request req;
    auto* body = req.mutable_setroute();
    body->set_id(id);
    for (uint32_t linkID : linkIDs) body->add_interfaces(linkID);
    requestOk<router::Reply>(req);
}

void BizHubdRouterProxy::addRoute(ChannelId id, uint32_t linkID) const {
    router::Request req;
    req.mutable_addroute()->set_id(id);
    // Both calls return the same sub-message, so the second one adds to the first and does not
    // start anew.
    req.mutable_addroute()->set_linkid(linkID);
    requestOk<router::Reply>(req);
}

// Asks hubd for the current list and returns the first interface whose name matches exactly,
// including case. Having no match is an error here; existsInterface is the variant that answers it
// with false.
router::Interface BizHubdRouterProxy::findInterface(const QString& name) const {
    const std::string wanted = name.toStdString();
    for (const auto& intf : getInterfaces()) {
        if (intf.name() == wanted) return intf;
    }
    throw VtException(QStringLiteral("Interface not found"));
}

// An absent name gives false, but a request that fails still throws. BizConn::existsInterface
// turns that case into false as well.
bool BizHubdRouterProxy::existsInterface(const QString& name) const {
    const std::string wanted = name.toStdString();
    for (const auto& intf : getInterfaces()) {
        if (intf.name() == wanted) return true;
    }
    return false;
}

// Same search by link id, the number that routes and close requests use.
bool BizHubdRouterProxy::existsInterface(uint32_t linkID) const {
    for (const auto& intf : getInterfaces()) {
        if (intf.linkid() == linkID) return true;
    }
    return false;
}

// Network ------------------------------------------------------------------

BizHubdNetProxy::BizHubdNetProxy(QObject* parent) : BizHubdProxyBase(kv8zmq::HUBD_NET_RPC, parent) {}
BizHubdNetProxy::~BizHubdNetProxy() = default;

QVector<net::PhyIf> BizHubdNetProxy::getNetworkInterfaces() const {
    net::Request req;
    req.mutable_getnetworkinterfaces();
    const auto reply = requestOf<net::Reply>(req, net::Reply::kGetNetworkInterfaces);
    return toVector<net::PhyIf>(reply.getnetworkinterfaces().list());
}

// The name has to be that of an interface as listed by getNetworkInterfaces. The configuration is
// returned as a copy, so editing it changes nothing until it is passed to
// setNetworkInterfaceIPCfg.
net::PhyIfIPCfg BizHubdNetProxy::getNetworkInterfaceIPCfg(const QString& name) const {
    net::Request req;
    req.mutable_getnetworkinterfaceipcfg()->set_name(name.toStdString());
    const auto reply = requestOf<net::Reply>(req, net::Reply::kGetNetworkInterfaceIPCfg);
    return reply.getnetworkinterfaceipcfg().config();
}

void BizHubdNetProxy::setNetworkInterfaceIPCfg(const QString& name, const net::PhyIfIPCfg& config) const {
    net::Request req;
    // The whole configuration is copied into the request. To alter one setting, read the present
    // configuration first and change that.
    req.mutable_setnetworkinterfaceipcfg()->set_name(name.toStdString());
    *req.mutable_setnetworkinterfaceipcfg()->mutable_config() = config;
    requestOk<net::Reply>(req);
}

// The returned link id identifies the new connection from here on: routes refer to it and
// closeConnection needs it to end it.
uint32_t BizHubdNetProxy::newConnection(net::Protocol protocol, const QString& ip, uint16_t port) const {
    net::Request req;
    auto* body = req.mutable_newconnection();
    body->set_protocol(protocol);
    body->set_ip(ip.toStdString());
    body->set_port(port);
    return requestOf<net::Reply>(req, net::Reply::kNewConnection).newconnection().interface_linkid();
}

// Same shape as newConnection, but the id comes from another part of the reply, so the expected
// case has to differ too.
uint32_t BizHubdNetProxy::newServer(net::Protocol protocol, const QString& ip, uint16_t port) const {
    net::Request req;
    auto* body = req.mutable_newserver();
    body->set_protocol(protocol);
    body->set_ip(ip.toStdString());
    body->set_port(port);
    return requestOf<net::Reply>(req, net::Reply::kNewServer).newserver().interface_linkid();
}

void BizHubdNetProxy::closeConnection(uint32_t linkID) const {
    net::Request req;
    req.mutable_closeconnection()->set_interface_linkid(linkID);
    requestOk<net::Reply>(req);
}

// hubd has one close request for both kinds, since a server and a connection are each known by a
// link id.
void BizHubdNetProxy::closeServer(uint32_t linkID) const { closeConnection(linkID); }

void BizHubdNetProxy::wifiEnable() const {
    net::Request req;
    req.mutable_enablewifi();
    requestOk<net::Reply>(req);
}

void BizHubdNetProxy::wifiDisable() const {
    net::Request req;
    req.mutable_disablewifi();
    requestOk<net::Reply>(req);
}

// Returns when hubd has accepted the request and carries no results. Those arrive later as an
// event, which dispatch emits as eventWifiScanResults.
void BizHubdNetProxy::wifiScan() const {
    net::Request req;
    req.mutable_wifiscan();
    requestOk<net::Reply>(req);
}

// Reads the state at this moment. Later changes come through eventWifiStatus, so there is no need
// to poll.
net::WifiStatus BizHubdNetProxy::wifiStatus() const {
    net::Request req;
    req.mutable_wifistatus();
    return requestOf<net::Reply>(req, net::Reply::kWifiStatus).wifistatus().status();
}

// Both texts are sent as UTF-8, so names outside Latin-1 keep their characters.
void BizHubdNetProxy::wifiSetNetwork(const QString& ssid, const QString& passphrase) const {
    net::Request req;
    req.mutable_setwifinetwork()->set_ssid(ssid.toStdString());
    req.mutable_setwifinetwork()->set_passphrase(passphrase.toStdString());
    requestOk<net::Reply>(req);
}

void BizHubdNetProxy::wifiClearNetwork() const {
    net::Request req;
    req.mutable_clearwifinetwork();
    requestOk<net::Reply>(req);
}

// Bluetooth ----------------------------------------------------------------

BizHubdBtProxy::BizHubdBtProxy(QObject* parent) : BizHubdProxyBase(kv8zmq::HUBD_BT_RPC, parent) {}
BizHubdBtProxy::~BizHubdBtProxy() = default;

void BizHubdBtProxy::btEnable() const {
    bt::Request req;
    req.mutable_btenable();
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::btDisable() const {
    bt::Request req;
    req.mutable_btdisable();
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::btEnableDiscovery() const {
    bt::Request req;
    req.mutable_discoveryenable();
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::btDisableDiscovery() const {
    bt::Request req;
    req.mutable_discoverydisable();
    requestOk<bt::Reply>(req);
}

// Switching on and off share one message with a flag, unlike btEnable and btDisable, which have a
// message each.
void BizHubdBtProxy::btEnableTembra() const {
    bt::Request req;
    req.mutable_tembraenable()->set_enable(true);
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::btDisableTembra() const {
    bt::Request req;
    req.mutable_tembraenable()->set_enable(false);
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::btTembraResync(const QString& address) const {
    bt::Request req;
    // Latin-1 is enough for an address of hex digits and separators and gives the same bytes as
    // the UTF-8 used in connect(). A character outside Latin-1 would be replaced by a question
    // mark.
    req.mutable_tembraresync()->set_address(address.toLatin1().toStdString());
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::clearBondingAll() const {
    bt::Request req;
    req.mutable_clearbondingall();
    requestOk<bt::Reply>(req);
}

bt::ReplyStatus BizHubdBtProxy::getStatus() const {
    bt::Request req;
    req.mutable_status();
    return requestOf<bt::Reply>(req, bt::Reply::kStatus).status();
}

// The passkey stays text all the way, so leading zeros survive: 012345 arrives with six digits.
void BizHubdBtProxy::setPasskeyInput(const QString& passkey) const {
    bt::Request req;
    req.mutable_passkeyinput()->set_passkey(passkey.toStdString());
    requestOk<bt::Reply>(req);
}

void BizHubdBtProxy::setPasskeyCancel() const {
    bt::Request req;
    req.mutable_passkeycancel();
    requestOk<bt::Reply>(req);
}

// This name hides QObject::connect inside the class, so code here that wants to connect signals
// has to write QObject::connect. The reply confirms the request; the state of the device is
// reported by events such as eventBTConnected.
void BizHubdBtProxy::connect(const QString& address, bool autoPairing) const {
    bt::Request req;
    req.mutable_connect()->set_address(address.toStdString());
    req.mutable_connect()->set_auto_pairing(autoPairing);
    requestOk<bt::Reply>(req);
}

// Hides QObject::disconnect in the same way. forgetPairing travels with the request, so dropping
// the link and the pairing is one step for the caller.
void BizHubdBtProxy::disconnect(const QString& address, bool forgetPairing) const {
    bt::Request req;
    req.mutable_disconnect()->set_address(address.toStdString());
    req.mutable_disconnect()->set_forget_pairing(forgetPairing);
    requestOk<bt::Reply>(req);
}

QVector<bt::BTDeviceInfo> BizHubdBtProxy::getDevices() const {
    bt::Request req;
    req.mutable_getdevices();
    const auto reply = requestOf<bt::Reply>(req, bt::Reply::kGetDevices);
    return toVector<bt::BTDeviceInfo>(reply.getdevices().device());
}

// Interface configuration --------------------------------------------------

BizHubdInterfaceProxy::BizHubdInterfaceProxy(const router::Interface& interface, QObject* parent)
    : BizHubdProxyBase(QString::fromStdString(interface.endpointreq()), parent) {}
BizHubdInterfaceProxy::~BizHubdInterfaceProxy() = default;

// Goes to the request endpoint found in the interface description given to the constructor, not to
// a fixed hubd port. One proxy therefore talks to one interface.
intf::CfgIfSerial BizHubdInterfaceProxy::getSerialConfig() const {
    intf::Request req;
    req.mutable_getserialcfg();
    return requestOf<intf::Reply>(req, intf::Reply::kGetSerialCfg).getserialcfg().config();
}

// Sends the configuration as a whole; start from getSerialConfig to change a single value and keep
// the others.
void BizHubdInterfaceProxy::setSerialConfig(const intf::CfgIfSerial& config) const {
    intf::Request req;
    *req.mutable_setserialcfg()->mutable_config() = config;
    requestOk<intf::Reply>(req);
}

// Facade -------------------------------------------------------------------

BizConn::BizConn(QObject* parent)
    : BizMQ(kv8zmq::address(kv8zmq::HUBD_RPC, kv8zmq::HUBD_PUB, getMQAddress().toStdString()),
            QVector<QString>{QString()}, parent),
      routerProxy(this),
      netProxy(this),
      btProxy(this) {
    // The event socket may be absent. Then no signals are emitted, but the request methods do not
    // depend on it.
    if (socketEvents) {
        QObject::connect(socketEvents, &nzmqt::ZMQSocket::messageReceived, this, &BizConn::messageReceived);
    }
}

// The proxies are members and also Qt children of this object. Members are destroyed before the
// QObject base and leave its list of children on the way, so they are not deleted a second time.
BizConn::~BizConn() = default;

// Looks the id up in hubd's current channel list and builds a channel from that description. The
// new object has this one as its parent: it is deleted along with it unless the caller deletes it
// earlier. An id that is not listed throws inside the guarded call.
ConnChannel* BizConn::createConnChannel(ChannelId id) {
    return guardedCall("exceptionLogger", [&]() -> ConnChannel* {
        for (const auto& channel : routerProxy.getChannels()) {
            if (channel.id() == id) return new ConnChannel(channel, getMQAddress(), this);
        }
        throw VtException(QStringLiteral("Unknown channel id"));
    });
}

// Reduces the interfaces to their link ids and sends them in one request. Nothing else in the
// descriptions is used, so an old copy works as long as its link id is still valid.
void BizConn::setRouting(ChannelId id, const QVector<Interface>& interfaces) const {
    guardedCall("exceptionLogger", [&] {
        QVector<uint32_t> linkIDs;
        linkIDs.reserve(interfaces.size());
        for (const auto& intf : interfaces) linkIDs.append(intf.linkid());
        routerProxy.setRoute(id, linkIDs);
    });
}

router::Interface BizConn::findInterface(const QString& name) const {
    return guardedCall("exceptionLogger", [&] { return routerProxy.findInterface(name); });
}

// The router proxy can only tell whether a link id exists, so the search for the description is
// done here on a fresh list.
router::Interface BizConn::findInterface(uint32_t linkID) const {
    return guardedCall("exceptionLogger", [&]() -> router::Interface {
        for (const auto& intf : routerProxy.getInterfaces()) {
            if (intf.linkid() == linkID) return intf;
        }
        throw VtException(QStringLiteral("Interface not found"));
    });
}

// Unlike the other lookups this one lets no standard exception out. False therefore means either
// that the interface is not registered or that hubd could not be asked; the log tells the two
// apart.
bool BizConn::existsInterface(const QString& name) const {
    try {
        return routerProxy.existsInterface(name);
    } catch (const std::exception& e) {
        qCritical("%s(): %s", "existsInterface", e.what());
        return false;
    }
}

QVector<router::Interface> BizConn::getRoutingByChannel(ChannelId id) const {
    return guardedCall("exceptionLogger", [&] {
        // Fetched once, before the loop, so the method costs two requests however many links are
        // routed.
        const QVector<Interface> registered = routerProxy.getInterfaces();
        QVector<Interface> out;
        // The result follows the order of the routes, and ids without a registered interface are
        // left out. Routes 7, 3, 9 with interfaces 3 and 7 registered give 7, 3. An interface
        // registered between the two requests is missing too.
        for (uint32_t linkID : routerProxy.getRoutingByChannel(id)) {
            for (const auto& intf : registered) {
                if (intf.linkid() == linkID) {
                    out.append(intf);
                    break;
                }
            }
        }
        return out;
    });
}

// Works on a copy of the list, so closing links does not disturb the loop. An exception from one
// close ends it and leaves the later links open.
void BizConn::delAllNetworkInterfaces() const {
    guardedCall("exceptionLogger", [&] {
        for (const auto& intf : routerProxy.getInterfaces()) {
            // The close request takes any network link id, so no distinction between servers and
            // connections is needed.
            if (intf.type() == router::INTF_TYPE_NET) netProxy.closeConnection(intf.linkid());
        }
    });
}

// Matches the exact name in a fresh list. The error text includes the name, which helps when it
// came from a configuration.
net::PhyIf BizConn::getPhyIf(const QString& name) const {
    return guardedCall("exceptionLogger", [&]() -> net::PhyIf {
        const std::string wanted = name.toStdString();
        for (const auto& phy : netProxy.getNetworkInterfaces()) {
            if (phy.name() == wanted) return phy;
        }
        throw VtException(QStringLiteral("Physical interface '%1' not found").arg(name));
    });
}

QVector<bt::BTDeviceInfo> BizConn::getBluetoothDevices() const {
    return guardedCall("exceptionLogger", [&] { return btProxy.getDevices(); });
}

// Called from Qt's event loop, which exceptions must not pass through. A bad message is logged and
// dropped, and the next one is handled as usual.
void BizConn::messageReceived(const QList<QByteArray>& message) {
    try {
        dispatch(message);
    } catch (const std::exception& e) {
        qCritical("hubd events messageReceived(): %s", e.what());
    }
}

namespace {

// Parses the payload as the type the topic announced. The type name in the error comes from
// protobuf and is written with dots, as in protoHubd.router.Event, while the topics use double
// colons.
template <class Event>
Event parseEvent(const QByteArray& payload) {
    Event event;
    if (!event.ParseFromArray(payload.constData(), payload.size())) {
        throw VtException(QStringLiteral("Malformed message of type %1")
                              .arg(QString::fromStdString(Event::descriptor()->full_name())));
    }
    return event;
}

}  // namespace

// Expects exactly two frames, topic and payload, and throws on any other number. A topic not
// listed below is ignored without a log entry, so hubd can publish further kinds of events without
// disturbing this client.
void BizConn::dispatch(const QList<QByteArray>& message) {
    if (message.size() != 2) throw VtException(QStringLiteral("Received invalid message length"));
    const QByteArray& raw = message.at(0);
    // The topic may arrive with its C string terminator and bytes after it. Cutting at the first
    // zero byte turns a 21-byte "protoHubd::bt::Event" frame into the 20 characters compared
    // below; a topic without a zero byte is taken whole.
    const int nul = raw.indexOf('\0');
    const QByteArray topic = nul < 0 ? raw : raw.left(nul);
    const QByteArray& payload = message.at(1);

    if (topic == "protoHubd::router::Event") {
        const auto event = parseEvent<router::Event>(payload);
        // An event carries one of several messages, and msg_case tells which. An unset or
        // unhandled one falls to the default and emits nothing; the network and USB branches work
        // the same way.
        switch (event.msg_case()) {
        case router::Event::kInterfaceRegistered:
            emit eventInterfaceRegistered(event.interfaceregistered());
            break;
        case router::Event::kInterfaceUnRegistered:
            emit eventInterfaceUnregistered(event.interfaceunregistered());
            break;
        default:
            break;
        }
    } else if (topic == "protoHubd::net::Event") {
        const auto event = parseEvent<net::Event>(payload);
        switch (event.msg_case()) {
        case net::Event::kWifiStatusChanged:
            emit eventWifiStatus(event.wifistatuschanged());
            break;
        case net::Event::kWifiScanResultChanged:
            emit eventWifiScanResults(event.wifiscanresultchanged());
            break;
        default:
            break;
        }
    } else if (topic == "protoHubd::bt::Event") {
        // The passkey events belong to a pairing in progress: a request is answered through
        // setPasskeyInput or setPasskeyCancel of the Bluetooth proxy, and the outcome arrives as a
        // separate event.
        const auto event = parseEvent<bt::Event>(payload);
        switch (event.msg_case()) {
        case bt::Event::kEnabledChanged:
            emit eventBTEnabledChanged(event.enabledchanged());
            break;
        case bt::Event::kDiscoveryChanged:
            emit eventBTDiscoveryChanged(event.discoverychanged());
            break;
        case bt::Event::kDeviceChanged:
            emit eventBTDeviceChanged(event.devicechanged());
            break;
        case bt::Event::kDeviceConnected:
            emit eventBTConnected(event.deviceconnected());
            break;
        case bt::Event::kDeviceDisconnected:
            emit eventBTDisconnected(event.devicedisconnected());
            break;
        case bt::Event::kPairingPasskeyRequest:
            emit eventBTPairingPasskeyRequest(event.pairingpasskeyrequest());
            break;
        case bt::Event::kPairingCompleted:
            emit eventBTPairingCompleted(event.pairingcompleted());
            break;
        case bt::Event::kPairingFailed:
            emit eventBTPairingFailed(event.pairingfailed());
            break;
        case bt::Event::kPairingCanceled:
            emit eventBTPairingCanceled(event.pairingcanceled());
            break;
        case bt::Event::kTembraCompleted:
            emit eventBTTembraCompleted(event.tembracompleted());
            break;
        case bt::Event::kTembraFailed:
            emit eventBTTembraFailed(event.tembrafailed());
            break;
        case bt::Event::kPairingShowPasskey:
            emit eventBTPairingShowPasskey(event.pairingshowpasskey());
            break;
        default:  // VSPReadyChanged and an unset one-of
            break;
        }
    } else if (topic == "protoHubd::usb::Event") {
        // Parsed after the topic has matched, as in the other branches, so a malformed payload
        // under an unknown topic raises no error.
        const auto event = parseEvent<protoHubd::usb::Event>(payload);
        switch (event.msg_case()) {
        case protoHubd::usb::Event::kUSBDeviceAdded:
            emit eventUSBDeviceAdded(event.usbdeviceadded());
            break;
        case protoHubd::usb::Event::kUSBDeviceRemoved:
            emit eventUSBDeviceRemoved(event.usbdeviceremoved());
            break;
        default:
            break;
        }
    }
}

}  // namespace Vt::Korvex::BizMQ
