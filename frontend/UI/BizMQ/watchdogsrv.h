// Answers the launcher's "Ping" on port 4000 from the owning thread's event loop.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "nzmqt.h"

namespace Vt::Korvex::BizMQ {

class WatchdogSrv : public QObject {
    Q_OBJECT

public:
    // Loopback only: the launcher runs on the device.
    static QString defaultEndpoint();

    explicit WatchdogSrv(QObject* parent = nullptr, const QString& endpoint = defaultEndpoint());

    // The bound endpoint (with the port the system chose for "*").
    QString endpoint() const;

private:
    void messageReceived(const QList<QByteArray>& message);

    nzmqt::ZMQContext* context = nullptr;
    nzmqt::ZMQSocket* socket = nullptr;
};

}  // namespace Vt::Korvex::BizMQ
