// The user interface's client of hubd: one-frame request proxies per hubd
// service, and the facade that turns hubd's relayed events into signals.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <string>

#include "bizmq.h"
#include "hubd_bt.pb.h"
#include "hubd_intf.pb.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "hubd_usb.pb.h"

namespace Vt::Korvex::BizMQ {

// Declared only, since createConnChannel merely returns a pointer to it; code that uses the object
// needs the full definition.
class ConnChannel;

// hubd announces what it binds with the wildcard host; clients put the
// daemons' host in its place.
QString resolveEndpoint(const QString& endpoint, const QString& host);

// Common request path of the hubd proxies. sendRequest turns a typed request into one frame and
// parses the answer, the throwIf helpers check which kind of answer it is, and requestOf and
// requestOk join the two steps. Failures found here surface as VtException. The proxy classes
// carry no Q_OBJECT, so signals belong in BizConn, not in them.
class BizHubdProxyBase : public BizMQ {
public:
    BizHubdProxyBase(int port, QObject* parent);
    BizHubdProxyBase(const QString& endpoint, QObject* parent);
    ~BizHubdProxyBase() override;

    // One frame out, the reply's frames back; empty after the receive time-out.
    QList<QByteArray> sendRecvMessage(const QByteArray& bytes) const;

    // Returns whatever kind of reply came, an error reply included, so a direct caller must run
    // one of the throwIf checks itself. Reply cannot be deduced and has to be named:
    // sendRequest<Reply>(request).
    template <class Reply, class Request>
    Reply sendRequest(const Request& request) const {
        std::string bytes;
        if (!request.SerializeToString(&bytes)) throw VtException(QStringLiteral("Malformed request message"));
        // The copy goes by length, so zero bytes inside the serialized message survive.
        const QList<QByteArray> frames = sendRecvMessage(QByteArray::fromStdString(bytes));
        // Must come before first(), which may not be called on an empty list.
        if (frames.isEmpty()) throw VtException(QStringLiteral("Timeout waiting for reply"));
        Reply reply;
        const QByteArray& first = frames.first();
        // Only the first frame is read; further ones are ignored. A zero-length frame also parses
        // unless the message has required fields, and leaves no kind set; throwIfNotReplyOk and
        // throwIfNotReplyOf then refuse it.
        if (!reply.ParseFromArray(first.constData(), first.size()))
            throw VtException(QStringLiteral("Malformed reply message, parse error"));
        return reply;
    }

    // Passes every reply that is not an error, even one with no kind set, so on its own it does
    // not prove that an answer is usable. Name and message come from the peer and go through
    // peerText, which replaces control characters.
    template <class Reply>
    static void throwIfErrorReply(const Reply& reply) {
        if (reply.msg_case() == Reply::kError) {
            throw VtException(QStringLiteral("Reply error: [") + peerText(reply.error().name()) + QStringLiteral("] ") +
                              peerText(reply.error().message()));
        }
    }

    template <class Reply>
    static void throwIfNotReplyOk(const Reply& reply) {
        // Runs first so that hubd's own error text reaches the caller instead of the general "not
        // of type ok".
        throwIfErrorReply(reply);
        if (reply.msg_case() != Reply::kOk) throw VtException(QStringLiteral("Reply is not of type ok"));
    }

    // A typed answer must be of the kind asked for: taking any other kind
    // for an empty answer would hand callers defaults (link id 0 means
    // "every interface"; a default address configuration written back
    // wipes the real one).
    template <class Reply>
    static void throwIfNotReplyOf(const Reply& reply, typename Reply::MsgCase expected) {
        throwIfErrorReply(reply);
        if (reply.msg_case() != expected) {
            // Protobuf numbers the cases of a oneof by their field numbers, so the expected case
            // leads straight to the field's name. The "not set" case is 0, which is no field: the
            // lookup gives null and the text ends in "?".
            const auto* field = Reply::descriptor()->FindFieldByNumber(static_cast<int>(expected));
            throw VtException(QStringLiteral("Reply is not of type ") +
                              QString::fromStdString(field ? field->name() : std::string("?")));
        }
    }

    // For requests answered with data. Once it returns, the reply is known to hold the expected
    // kind, so the caller can read that field without another check. A time-out, an error reply or
    // another kind throws.
    template <class Reply, class Request>
    Reply requestOf(const Request& request, typename Reply::MsgCase expected) const {
        Reply reply = sendRequest<Reply>(request);
        throwIfNotReplyOf(reply, expected);
        return reply;
    }

    // For requests whose answer carries nothing but success: returning normally is the whole
    // result.
    template <class Reply, class Request>
    void requestOk(const Request& request) const {
        throwIfNotReplyOk(sendRequest<Reply>(request));
    }
};

class BizHubdRouterProxy : public BizHubdProxyBase {
public:
    using Channel = protoHubd::router::Channel;
    using ChannelId = protoHubd::router::ChannelId;
    using Interface = protoHubd::router::Interface;

    explicit BizHubdRouterProxy(QObject* parent = nullptr);
    ~BizHubdRouterProxy() override;

    QVector<Channel> getChannels() const;
    QVector<Interface> getInterfaces() const;
    QVector<uint32_t> getRoutingByChannel(ChannelId id) const;
    QVector<ChannelId> getRoutingByInterface(uint32_t linkID) const;
    void setRoute(ChannelId id, const QVector<uint32_t>& linkIDs) const;
    void addRoute(ChannelId id, uint32_t linkID) const;
    // Returned by value, so a missing interface cannot show as a null pointer; existsInterface is
    // the query that answers with a bool.
    Interface findInterface(const QString& name) const;
    bool existsInterface(const QString& name) const;
    bool existsInterface(uint32_t linkID) const;
};

class BizHubdNetProxy : public BizHubdProxyBase {
public:
    explicit BizHubdNetProxy(QObject* parent = nullptr);
    ~BizHubdNetProxy() override;

    QVector<protoHubd::net::PhyIf> getNetworkInterfaces() const;
    protoHubd::net::PhyIfIPCfg getNetworkInterfaceIPCfg(const QString& name) const;
    // Takes a whole configuration, not single changes. To alter one setting, edit the copy from
    // getNetworkInterfaceIPCfg and pass that back.
    void setNetworkInterfaceIPCfg(const QString& name, const protoHubd::net::PhyIfIPCfg& config) const;
    // The port is 16 bits wide, and a larger integer is cut down silently: 65537 arrives as 1.
    // Check the range before calling; the same holds for newServer.
    uint32_t newConnection(protoHubd::net::Protocol protocol, const QString& ip, uint16_t port) const;
    uint32_t newServer(protoHubd::net::Protocol protocol, const QString& ip, uint16_t port) const;
    void closeConnection(uint32_t linkID) const;
    void closeServer(uint32_t linkID) const;
    void wifiEnable() const;
    void wifiDisable() const;
    void wifiScan() const;
    protoHubd::net::WifiStatus wifiStatus() const;
    void wifiSetNetwork(const QString& ssid, const QString& passphrase) const;
    void wifiClearNetwork() const;
};

class BizHubdBtProxy : public BizHubdProxyBase {
public:
    explicit BizHubdBtProxy(QObject* parent = nullptr);
    ~BizHubdBtProxy() override;

    void btEnable() const;
    void btDisable() const;
    void btEnableDiscovery() const;
    void btDisableDiscovery() const;
    void btEnableTembra() const;
    void btDisableTembra() const;
    void btTembraResync(const QString& address) const;
    void clearBondingAll() const;
    protoHubd::bt::ReplyStatus getStatus() const;
    void setPasskeyInput(const QString& passkey) const;
    void setPasskeyCancel() const;
    // This and disconnect hide the QObject functions of the same names. Inside this class, or on
    // an object of it, a signal connection has to be written QObject::connect.
    void connect(const QString& address, bool autoPairing) const;
    void disconnect(const QString& address, bool forgetPairing) const;
    QVector<protoHubd::bt::BTDeviceInfo> getDevices() const;
};

// Made for one given interface, hence no default constructor as in the other proxies. The
// parameter is the same type as BizHubdRouterProxy::Interface, so a result of findInterface can be
// passed straight in.
class BizHubdInterfaceProxy : public BizHubdProxyBase {
public:
    BizHubdInterfaceProxy(const protoHubd::router::Interface& interface, QObject* parent = nullptr);
    ~BizHubdInterfaceProxy() override;

    protoHubd::intf::CfgIfSerial getSerialConfig() const;
    void setSerialConfig(const protoHubd::intf::CfgIfSerial& config) const;
};

// A BizMQ client itself that also holds three more, one per proxy. Each has its own request
// context and socket, so abortCalls on this object does not interrupt a call waiting in
// routerProxy, netProxy or btProxy; those need their own abortCalls.
class BizConn : public BizMQ {
    Q_OBJECT

public:
    using Channel = protoHubd::router::Channel;
    using ChannelId = protoHubd::router::ChannelId;
    using Interface = protoHubd::router::Interface;

    explicit BizConn(QObject* parent = nullptr);
    ~BizConn() override;

    // The proxies are held by value and end with this object, so a pointer to one must not be kept
    // longer. They are built after the BizMQ base and destroyed before it.
    BizHubdRouterProxy routerProxy;
    BizHubdNetProxy netProxy;
    BizHubdBtProxy btProxy;

    ConnChannel* createConnChannel(ChannelId id);
    // Works with Interface messages where routerProxy.setRoute takes bare link ids.
    // getRoutingByChannel differs from its namesake in the proxy in the same way.
    void setRouting(ChannelId id, const QVector<Interface>& interfaces) const;
    Interface findInterface(const QString& name) const;
    Interface findInterface(uint32_t linkID) const;
    bool existsInterface(const QString& name) const;
    QVector<Interface> getRoutingByChannel(ChannelId id) const;
    void delAllNetworkInterfaces() const;
    protoHubd::net::PhyIf getPhyIf(const QString& name) const;
    QVector<protoHubd::bt::BTDeviceInfo> getBluetoothDevices() const;

signals:
    // These signals pass their message by reference, which is enough for a direct connection. A
    // queued one, as between threads, stores a copy, so Qt must know the message type as a
    // metatype.
    void eventInterfaceRegistered(const protoHubd::router::EventInterfaceRegistered& msg);
    void eventInterfaceUnregistered(const protoHubd::router::EventInterfaceUnregistered& msg);
    void eventWifiStatus(const protoHubd::net::EventWifiStatusChanged& msg);
    void eventWifiScanResults(const protoHubd::net::EventWifiScanResultChanged& msg);
    void eventUSBDeviceAdded(const protoHubd::usb::EvtUSBDeviceAdded& msg);
    void eventUSBDeviceRemoved(const protoHubd::usb::EvtUSBDeviceRemoved& msg);
    void eventBTDiscoveryChanged(const protoHubd::bt::EvtDiscoveryChanged& msg);
    void eventBTEnabledChanged(const protoHubd::bt::EvtEnabledChanged& msg);
    void eventBTDeviceChanged(const protoHubd::bt::EvtDeviceChanged& msg);
    void eventBTPairingPasskeyRequest(const protoHubd::bt::EvtPairingPasskeyRequest& msg);
    void eventBTPairingShowPasskey(const protoHubd::bt::EvtPairingShowPasskey& msg);
    void eventBTPairingCompleted(const protoHubd::bt::EvtPairingCompleted& msg);
    void eventBTPairingCanceled(const protoHubd::bt::EvtPairingCanceled& msg);
    void eventBTPairingFailed(const protoHubd::bt::EvtPairingFailed& msg);
    void eventBTConnected(const protoHubd::bt::EvtDeviceConnected& msg);
    void eventBTDisconnected(const protoHubd::bt::EvtDeviceDisconnected& msg);
    void eventBTTembraCompleted(const protoHubd::bt::EvtTembraCompleted& msg);
    void eventBTTembraFailed(const protoHubd::bt::EvtTembraFailed& msg);

private:
    // An ordinary private member rather than a slot: a connect by member pointer, as BizGPS does
    // it, needs no slot declaration.
    void messageReceived(const QList<QByteArray>& message);
    void dispatch(const QList<QByteArray>& message);
};

}  // namespace Vt::Korvex::BizMQ
