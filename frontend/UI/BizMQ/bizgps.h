// Client of the GPS daemon navd (requests 8000, status events 8002).
#pragma once

#include <QMetaType>
#include <QString>

#include "bizmq.h"
#include "gps.pb.h"

Q_DECLARE_METATYPE(GPSMessages::EventStatus)

namespace Vt::Korvex::BizMQ {

class BizGPS : public BizMQ {
    Q_OBJECT

public:
    explicit BizGPS(QObject* parent = nullptr);
    explicit BizGPS(const kv8zmq::Address& address, QObject* parent = nullptr);
    // Mode::CallsOnly makes no subscriber (no event loop needed); a
    // subscriber watches its peer (setEventPeerHandler): a restarted navd
    // is seen coming back.
    BizGPS(const kv8zmq::Address& address, Mode mode, QObject* parent = nullptr);
    // The daemon's address by the host rule.
    static kv8zmq::Address defaultAddress();

    GPSMessages::RPCSimpleResp enable(bool en_gps) const;
    GPSMessages::RespStatus status() const;
    GPSMessages::RespSatStatus satStatus() const;

    template <class Resp>
    Resp rpcSimpleReq(GPSMessages::RPCRequestType reqType, const char* function = "rpcSimpleReq") const {
        return BizMQ::rpcSimpleReq<Resp, GPSMessages::RPCError, GPSMessages::RPCSimpleReq>(reqType, function);
    }

signals:
    void eventEventStatus(const QString& topic, const GPSMessages::EventStatus& status);

private:
    void messageReceived(const QList<QByteArray>& message);
};

}  // namespace Vt::Korvex::BizMQ
