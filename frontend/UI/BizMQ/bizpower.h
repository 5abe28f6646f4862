// Client of the power daemon voltd (requests 5000, battery values 5001).
#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

#include "bizmq.h"
#include "voltd.pb.h"

// Must stand outside the namespace below, since the macro specialises a template of the global
// namespace, and after the include that defines the message type.
Q_DECLARE_METATYPE(PowerMessages::RespBatteryValue)

namespace Vt::Korvex::BizMQ {

class BizPower : public BizMQ {
    Q_OBJECT

public:
    explicit BizPower(const QVector<QString>& topics, QObject* parent = nullptr);
    // Same client on other endpoints (tests, stand-ins on other ports).
    BizPower(const kv8zmq::Address& address, const QVector<QString>& topics, QObject* parent = nullptr);

    PowerMessages::RespBatteryValue getBatteryValue(const QString& name) const;
    PowerMessages::RPCSimpleResp pwrOnOff(bool on, uint32_t mask) const;
    PowerMessages::RPCSimpleResp setBattCalibration() const;
    PowerMessages::RPCSimpleResp stopBattCalibration() const;
    PowerMessages::RPCSimpleResp pmSystem(PowerMessages::PmSystem::PmSystemMode mode) const;

    // Hides the base's template of the same name and fixes its error and request types to those of
    // PowerMessages, so a caller names only the reply type.
    template <class Resp>
    Resp rpcSimpleReq(PowerMessages::RPCRequestType reqType, const char* function = "rpcSimpleReq") const {
        return BizMQ::rpcSimpleReq<Resp, PowerMessages::RPCError, PowerMessages::RPCSimpleReq>(reqType, function);
    }

signals:
    // Emitted from messageReceived, never as the result of getBatteryValue, whose reply goes only
    // to its caller.
    void eventBatteryValue(const QString& topic, const PowerMessages::RespBatteryValue& batteryValue);

private:
    void messageReceived(const QList<QByteArray>& message);
};

}  // namespace Vt::Korvex::BizMQ
