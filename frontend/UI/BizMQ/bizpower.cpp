/*
 * Each request method fills one protobuf message and hands it to the base class's sendRPC, which
 * blocks until voltd replies and gives the reply back as the return value. Battery events take
 * another way: the event socket's messageReceived signal leads to the handler of the same name
 * here, which parses them and emits eventBatteryValue. A failed call leaves as VtException, while
 * a bad event is only logged.
 */
#include "bizpower.h"

#include <QDebug>

namespace Vt::Korvex::BizMQ {

namespace {
// Registered while the program loads, so that a queued connection can carry the value to a
// receiver in another thread.
const int kMetaType = qRegisterMetaType<PowerMessages::RespBatteryValue>();

kv8zmq::Address defaultAddress() { return kv8zmq::voltdAddress(BizMQ::getMQAddress().toUtf8().toStdString()); }
}  // namespace

BizPower::BizPower(const QVector<QString>& topics, QObject* parent) : BizPower(defaultAddress(), topics, parent) {}

BizPower::BizPower(const kv8zmq::Address& address, const QVector<QString>& topics, QObject* parent)
    : BizMQ(address, topics, parent) {
    (void)kMetaType;
    try {
        // A client without a subscriber has no event socket; it can still make calls.
        if (socketEvents) connect(socketEvents, &nzmqt::ZMQSocket::messageReceived, this, &BizPower::messageReceived);
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

PowerMessages::RespBatteryValue BizPower::getBatteryValue(const QString& name) const {
    // Taken outside the lambda, __func__ is still "getBatteryValue" in the log; inside, it would
    // name the lambda's call operator.
    return guardedCall(__func__, [&] {
        PowerMessages::GetBatteryValue req;
        req.set_name(name.toStdString());
        return sendRPC<PowerMessages::RespBatteryValue, PowerMessages::RPCError>(req);
    });
}

PowerMessages::RPCSimpleResp BizPower::pwrOnOff(bool on, uint32_t mask) const {
    return guardedCall(__func__, [&] {
        PowerMessages::PwrOnOff req;
        req.set_on(on);
        req.set_mask(mask);
        return sendRPC<PowerMessages::RPCSimpleResp, PowerMessages::RPCError>(req);
    });
}

PowerMessages::RPCSimpleResp BizPower::setBattCalibration() const {
    return rpcSimpleReq<PowerMessages::RPCSimpleResp>(PowerMessages::SETBATTCALIBRATION, __func__);
}

PowerMessages::RPCSimpleResp BizPower::stopBattCalibration() const {
    return rpcSimpleReq<PowerMessages::RPCSimpleResp>(PowerMessages::STOPBATTCALIBRATION, __func__);
}

PowerMessages::RPCSimpleResp BizPower::pmSystem(PowerMessages::PmSystem::PmSystemMode mode) const {
    return guardedCall(__func__, [&] {
        PowerMessages::PmSystem req;
        req.set_mode(mode);
        return sendRPC<PowerMessages::RPCSimpleResp, PowerMessages::RPCError>(req);
    });
}

void BizPower::messageReceived(const QList<QByteArray>& message) {
    try {
        if (message.size() != 2) throw VtException(QStringLiteral("Malformed message"));
        PowerMessages::RespBatteryValue value;
        if (!value.ParseFromArray(message.at(1).constData(), message.at(1).size()))
            throw VtException(QStringLiteral("Malformed message"));
        // The topic is passed on as it came, not compared with a list of known names as in BizTU.
        emit eventBatteryValue(QString::fromUtf8(message.at(0)), value);
    } catch (const std::exception& e) {
        // Stops here because Qt does not support exceptions that leave a slot; the next event is
        // handled as usual.
        qCritical("BizPower Events messageReceived(): %s", e.what());
    }
}

}  // namespace Vt::Korvex::BizMQ
