// The address configuration of one network adapter as hubd keeps it:
// read lazily, changed locally, written back in one step by apply().
// Every read and write waits for hubd on the caller's thread: not for the
// screens (no QML type, no screen gets one), for a worker.
#pragma once

#include <QObject>
#include <QString>

#include "hubd_net.pb.h"

namespace Vt::Korvex::BizMQ {

class BizHubdNetProxy;

class NetworkSettings : public QObject {
    Q_OBJECT
    // Property access comes from the meta-object, where an exception must
    // not arrive: the property functions log failures and give empty values
    // instead.
    Q_PROPERTY(QString modeStr READ propModeStr WRITE propSetModeStr NOTIFY modeChanged)
    Q_PROPERTY(QString ipAddress READ propAddress WRITE propSetAddress NOTIFY ipAddressChanged)
    Q_PROPERTY(QString netmask READ propNetmask WRITE propSetNetmask NOTIFY netmaskChanged)
    Q_PROPERTY(QString gateway READ propGateway WRITE propSetGateway NOTIFY gatewayChanged)
    Q_PROPERTY(bool isKorvexNetMode READ propIsKorvexNetMode NOTIFY isKorvexNetModeChanged)

public:
    static const QString DEFAULT_INTERFACE;

    // client: the caller's hubd client, whose calls a stop can cut short
    // (it outlives the object); none: a client of its own per request.
    explicit NetworkSettings(QObject* parent = nullptr, const QString& nic = DEFAULT_INTERFACE,
                             const BizHubdNetProxy* client = nullptr);
    ~NetworkSettings() override;

    // Every invokable catches, logs and returns a safe value (empty text,
    // false): a meta-object caller never sees an exception.
    Q_INVOKABLE bool containsNic() const;
    Q_INVOKABLE QString getModeStr();
    Q_INVOKABLE QString getAddress();
    Q_INVOKABLE QString getNetmask();
    Q_INVOKABLE QString getGateway();
    Q_INVOKABLE bool isKorvexNetMode();
    Q_INVOKABLE void setAddress(const QString& text);
    Q_INVOKABLE void setNetmask(const QString& text);
    Q_INVOKABLE void setGateway(const QString& text);
    Q_INVOKABLE void setEmptyGateway();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE bool apply();

    // These throw on failure (VtException from the hubd client).
    protoHubd::net::PhyIfIPCfgMode getMode();
    void setMode(protoHubd::net::PhyIfIPCfgMode mode);
    void setModeStr(const QString& text);
    void readConfig();
    static QString modeToStr(protoHubd::net::PhyIfIPCfgMode mode);

    const QString& networkInterfaceName() const { return networkInterface; }

signals:
    void modeChanged();
    void ipAddressChanged();
    void netmaskChanged();
    void gatewayChanged();
    void isKorvexNetModeChanged();

private:
    protoHubd::net::PhyIfIPCfg readFromHubd() const;
    void writeToHubd() const;
    void reread();

    QString propModeStr();
    void propSetModeStr(const QString& text);
    QString propAddress();
    void propSetAddress(const QString& text);
    QString propNetmask();
    void propSetNetmask(const QString& text);
    QString propGateway();
    void propSetGateway(const QString& text);
    bool propIsKorvexNetMode();

    QString networkInterface;
    const BizHubdNetProxy* m_client = nullptr;
    protoHubd::net::PhyIfIPCfg cfg;
    bool initialized = false;
};

}  // namespace Vt::Korvex::BizMQ
