// The recovery panel's client of the updater daemon: remote calls on port
// 3000 (two with reply, two sent without waiting) and its events on 3001.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include "bizmq.h"
#include "updater.pb.h"

Q_DECLARE_METATYPE(Updater::EvtStatusChanged)
Q_DECLARE_METATYPE(Updater::EvtUpdateInProgress)
Q_DECLARE_METATYPE(Updater::EvtUpdateResult)

namespace Vt::Korvex::BizMQ {

class BizUpdater : public BizMQ {
    Q_OBJECT

public:
    // The updater on the application's MQ_ADDRESS (or loopback).
    explicit BizUpdater(QObject* parent = nullptr);
    BizUpdater(const kv8zmq::Address& address, QObject* parent = nullptr);

    static kv8zmq::Address defaultAddress();

    Updater::RespInfoHwSw getInfoHwSw() const;
    Updater::RespStatus getStatus() const;
    // Sent without reading the reply: the relaxed, correlating REQ socket
    // drops it when the next call with reply goes out.
    void startUpdate() const;
    void requestShutdown() const;

    // One event message as the subscriber delivers it; never throws.
    void messageReceived(const QList<QByteArray>& message);

signals:
    void eventStatusChanged(const Updater::EvtStatusChanged& event);
    void eventUpdateInProgress(const Updater::EvtUpdateInProgress& event);
    void eventUpdateResult(const Updater::EvtUpdateResult& event);

private:
    template <class Req>
    void sendWithoutReply(const Req& req) const;
};

}  // namespace Vt::Korvex::BizMQ
