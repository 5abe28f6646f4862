#include "watchdogsrv.h"

#include <QDebug>

#include "bizmq.h"
#include "zmq/zmq_kv8.h"

namespace Vt::Korvex::BizMQ {

QString WatchdogSrv::defaultEndpoint() {
    return QString::fromStdString(kv8zmq::localEndpoint(kv8zmq::UI_WATCHDOG_RPC));
}

WatchdogSrv::WatchdogSrv(QObject* parent, const QString& endpoint) : QObject(parent) {
    try {
        auto* polling = new nzmqt::PollingZMQContext(this);
        // Answered before anything else the thread polls.
        polling->setServedFirst(true);
        context = polling;
        socket = context->createSocket(nzmqt::ZMQSocket::TYP_REP, this);
        // A pong for a launcher that went away must not hold up closing.
        socket->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
        connect(socket, &nzmqt::ZMQSocket::messageReceived, this, &WatchdogSrv::messageReceived);
        socket->bindTo(endpoint);
        context->start();
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

QString WatchdogSrv::endpoint() const { return socket->lastEndpoint(); }

void WatchdogSrv::messageReceived(const QList<QByteArray>& message) {
    // Every request gets exactly one reply: a REP socket that skipped one
    // would take no further request, and the launcher would kill us.
    QList<QByteArray> reply{QByteArrayLiteral("Pong"), QByteArray()};
    try {
        if (message.size() != 2) {
            reply[0] = QByteArrayLiteral("UnsupportedRequest");
            throw VtException(QStringLiteral("Malformed message"));
        }
        if (message.at(0) != "Ping") {
            reply[0] = QByteArrayLiteral("UnsupportedRequest");
            throw VtException(QStringLiteral("No Ping request"));
        }
    } catch (const std::exception& e) {
        qCritical("WatchdogSrv messageReceived(): %s", e.what());
    }
    try {
        if (!socket->sendMessage(reply, nzmqt::ZMQSocket::SND_DONTWAIT)) throw VtException(QStringLiteral("Send error"));
    } catch (const std::exception& e) {
        qCritical("WatchdogSrv messageReceived(): %s", e.what());
    }
}

}  // namespace Vt::Korvex::BizMQ
