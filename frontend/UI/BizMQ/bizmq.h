// Base of the user interface's daemon clients: one REQ socket for blocking
// two-frame remote calls, one polled SUB socket for events.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "VtException.h"
#include "nzmqt.h"
#include "zmq/zmq_kv8.h"

namespace Vt::Korvex::BizMQ {

using Vt::Korvex::Exceptions::VtException;

// Logs "%s(): %s" at critical level (function, the exception's text) and
// throws a VtException with the same text. Never returns.
[[noreturn]] void exceptionLogger(const std::exception& e, const char* function = "exceptionLogger");

// Peer bytes go into logs and exception texts only in these forms.
// A name made of printable ASCII (at most 64 characters) as it is, anything
// else as describePeerBytes.
QString peerName(const QByteArray& bytes);
// "<n> bytes: <hex of the first 16 bytes>[...]".
QString describePeerBytes(const QByteArray& bytes);
// Control characters of a peer's error text replaced by '?'.
QString peerText(const std::string& text);

// Runs f; any std::exception leaves as VtException after one log line
// naming `function`.
template <class F>
auto guardedCall(const char* function, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        exceptionLogger(e, function);
    }
}

// Message type name without its package ("GetBatteryValue").
template <class M>
QByteArray shortTypeName() {
    const std::string& full = M::descriptor()->full_name();
    const auto dot = full.find('.');
    return QByteArray::fromStdString(dot == std::string::npos ? full : full.substr(dot + 1));
}

class BizMQ : public QObject {
public:
    // What a client is made for. Neither kind sends anything while it is
    // built (only calls wait for a daemon), so both may be built on the GUI
    // thread.
    enum class Mode {
        Subscribe,  // event subscription, polled by the owner thread's event loop; calls too
        CallsOnly,  // no subscriber: needs no event loop in the owner's thread
    };

    static const QString DEFAULT_ADDRESS;
    // Text of a call refused or cut short by abortCalls().
    static const QString CALLS_ABORTED;
    // Time-out of calls when the application sets no MQ_TIMEOUT: finite, so a
    // silent daemon cannot block a thread for ever.
    static constexpr int DEFAULT_TIMEOUT_MS = 5000;

    // Host of the daemons: the application's MQ_ADDRESS property, else DEFAULT_ADDRESS.
    static QString getMQAddress();
    // The application's MQ_TIMEOUT property in ms, else DEFAULT_TIMEOUT_MS.
    static int getMQTimeout();

    BizMQ(const kv8zmq::Address& mqAddress, const QVector<QString>& topics, QObject* parent = nullptr);
    ~BizMQ() override;

    // Any thread, at any time while the client lives: the call running in
    // the owner's thread ends at once and every later call fails at once
    // (CALLS_ABORTED). For stopping a program or a worker; never undone.
    void abortCalls();
    bool callsAborted() const { return m_callsAborted; }
    // The owner's thread, between calls: the send and receive time-out of
    // this client's later calls (a request that must not hold a stop for
    // a whole MQ_TIMEOUT).
    void setCallTimeout(int ms);

    // Called in the owner's thread when the daemon behind the event socket
    // comes (a completed handshake) or goes (the connection dropped): a
    // restarted daemon comes again. Only for clients made with a watched
    // event peer.
    void setEventPeerHandler(std::function<void(bool up)> handler) { m_peerHandler = std::move(handler); }

    template <class Resp, class Err, class Req>
    Resp sendRPC(const Req& req) const;

    template <class Resp, class Err, class Req, class ReqType>
    Resp rpcSimpleReq(ReqType reqType, const char* function = "rpcSimpleReq") const {
        return guardedCall(function, [&] {
            Req req;
            req.set_reqtype(reqType);
            return sendRPC<Resp, Err, Req>(req);
        });
    }

    template <class Msg, class Derived>
    void emitSignal(const QByteArray& payload, void (Derived::*signal)(const Msg&)) {
        Msg msg;
        if (!msg.ParseFromArray(payload.constData(), payload.size())) throw VtException(QStringLiteral("Malformed message"));
        emit(static_cast<Derived*>(this)->*signal)(msg);
    }

    const QString& requestEndpoint() const { return rpcMqAddress; }

protected:
    // watchEventPeer: the event socket's connections are watched (before it
    // connects, so that no first connection is missed).
    BizMQ(const kv8zmq::Address& mqAddress, const QVector<QString>& topics, QObject* parent, bool watchEventPeer);

    // Sends the frames on the REQ socket (blocking, bounded by the send
    // time-out) and returns the reply's frames; empty after the receive
    // time-out. A send time-out throws VtException `sendErrorText`. Late
    // replies to earlier calls never come back here (request correlation).
    QList<QByteArray> exchange(const QList<QByteArray>& request,
                               const QString& sendErrorText = QStringLiteral("RPC send error")) const;

    nzmqt::ZMQContext* contextRPC = nullptr;
    nzmqt::ZMQContext* contextEvents = nullptr;
    nzmqt::ZMQSocket* socketRPC = nullptr;
    nzmqt::ZMQSocket* socketEvents = nullptr;
    bool showDebugInfo = false;
    QString rpcMqAddress;

private:
    nzmqt::ZMQSocket* createReqSocket();
    void watchPeer();
    void peerEvent(const QList<QByteArray>& message);

    std::mutex m_abortMutex;  // contextRPC against its deletion; never held across a call
    std::atomic<bool> m_callsAborted{false};
    nzmqt::ZMQSocket* socketPeer = nullptr;
    std::function<void(bool)> m_peerHandler;
};

// The reply of a daemon to request `reqName`: a `Resp`, or a VtException
// for an error reply, a time-out (no frames) or anything malformed. Knows no
// sockets, so that peer bytes can be fed to it directly.
template <class Resp, class Err>
Resp parseReply(const QByteArray& reqName, const QList<QByteArray>& reply) {
    if (reply.isEmpty())
        throw VtException(QStringLiteral("Timeout waiting for response, reqType ") + QString::fromLatin1(reqName));
    if (reply.size() != 2)
        throw VtException(QStringLiteral("Malformed message, invalid length (%1)").arg(reply.size()));
    const QByteArray& replyName = reply.at(0);
    const QByteArray& payload = reply.at(1);
    if (replyName == "RPCError") {
        Err err;
        if (!err.ParseFromArray(payload.constData(), payload.size()))
            throw VtException(QStringLiteral("Malformed message, parse error: RPCERROR, msg ") + describePeerBytes(payload));
        throw VtException(peerText(err.message()) + QStringLiteral(", request type: ") + QString::fromLatin1(reqName));
    }
    const QByteArray respName = shortTypeName<Resp>();
    if (replyName != respName)
        throw VtException(QStringLiteral("Malformed message, unexpected reply type: ") + peerName(replyName) +
                          QStringLiteral(", expected ") + QString::fromLatin1(respName));
    Resp resp;
    if (!resp.ParseFromArray(payload.constData(), payload.size()))
        throw VtException(QStringLiteral("Malformed message, parse error: ") + peerName(replyName) +
                          QStringLiteral(", msg: ") + describePeerBytes(payload));
    return resp;
}

template <class Resp, class Err, class Req>
Resp BizMQ::sendRPC(const Req& req) const {
    const QByteArray reqName = shortTypeName<Req>();
    std::string body;
    if (!req.SerializeToString(&body)) throw VtException(QStringLiteral("Malformed request message"));
    return parseReply<Resp, Err>(reqName, exchange({reqName, QByteArray::fromStdString(body)}));
}

}  // namespace Vt::Korvex::BizMQ
