/*
 * Queries the GPS daemon and turns its published status messages into a Qt signal. The calls use
 * the request socket that BizMQ sets up, while events arrive through messageReceived, which parses
 * them and emits eventEventStatus. The constructor's mode decides whether there is an event side
 * at all.
 */
#include "bizgps.h"

#include <QDebug>

namespace Vt::Korvex::BizMQ {

namespace {
// Registered at program start so that queued connections can carry the event; the constructor's
// mention of it keeps the constant in use.
const int kMetaType = qRegisterMetaType<GPSMessages::EventStatus>();
}  // namespace

kv8zmq::Address BizGPS::defaultAddress() {
    return kv8zmq::navdAddress(BizMQ::getMQAddress().toUtf8().toStdString());
}

BizGPS::BizGPS(QObject* parent) : BizGPS(defaultAddress(), parent) {}

BizGPS::BizGPS(const kv8zmq::Address& address, QObject* parent) : BizGPS(address, Mode::Subscribe, parent) {}

BizGPS::BizGPS(const kv8zmq::Address& address, Mode mode, QObject* parent)
    : BizMQ(address, mode == Mode::Subscribe ? QVector<QString>{QStringLiteral("EventStatus")} : QVector<QString>(),
            parent, mode == Mode::Subscribe) {
    (void)kMetaType;
    try {
        // Null in CallsOnly mode, because BizMQ makes no event socket for an empty topic list.
        if (socketEvents) connect(socketEvents, &nzmqt::ZMQSocket::messageReceived, this, &BizGPS::messageReceived);
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

GPSMessages::RPCSimpleResp BizGPS::enable(bool en_gps) const {
    return guardedCall(__func__, [&] {
        GPSMessages::Enable req;
        req.set_en_gps(en_gps);
        return sendRPC<GPSMessages::RPCSimpleResp, GPSMessages::RPCError>(req);
    });
}

GPSMessages::RespStatus BizGPS::status() const {
    return rpcSimpleReq<GPSMessages::RespStatus>(GPSMessages::GPS_STATUS, __func__);
}

GPSMessages::RespSatStatus BizGPS::satStatus() const {
    return rpcSimpleReq<GPSMessages::RespSatStatus>(GPSMessages::GPS_SAT_STATUS, __func__);
}

void BizGPS::messageReceived(const QList<QByteArray>& message) {
    // Nothing may be thrown out of a slot into Qt's event loop, so a bad message is logged and
    // dropped.
    try {
        // Frame 0 is the topic, frame 1 the serialized event.
        if (message.size() != 2) throw VtException(QStringLiteral("Malformed message"));
        GPSMessages::EventStatus event;
        if (!event.ParseFromArray(message.at(1).constData(), message.at(1).size()))
            throw VtException(QStringLiteral("Malformed message"));
        emit eventEventStatus(QString::fromUtf8(message.at(0)), event);
    } catch (const std::exception& e) {
        qCritical("BizGPS EventStatus messageReceived(): %s", e.what());
    }
}

}  // namespace Vt::Korvex::BizMQ
