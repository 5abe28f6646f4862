// Diagnostic item for pages: raw power-daemon values and the timing
// daemon's stored calibration as text. A read gives the last values known
// and asks the daemons again on the item's own worker (at most once a
// REFRESH_MS); the answers come with valuesChanged. Nothing here waits for
// a daemon.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include "FacadeWorker.h"
#include "bizpower.h"
#include "biztu.h"
#include "callclient.h"

namespace Vt {
namespace Korvex {
namespace UI {

class SystemStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString battVoltage READ getBattVoltage NOTIFY valuesChanged)
    Q_PROPERTY(QString battCurrent READ getBattCurrent NOTIFY valuesChanged)
    Q_PROPERTY(QString battChargeCurrent READ getBattChargeCurrent NOTIFY valuesChanged)
    Q_PROPERTY(QString battChargeCount READ getBattChargeCount NOTIFY valuesChanged)
    Q_PROPERTY(QString battCalibration READ getBattCalibration NOTIFY valuesChanged)
    Q_PROPERTY(QString pwrSupplyVoltage READ getPwrSupplyVoltage NOTIFY valuesChanged)
    Q_PROPERTY(QString pwrSupplyCurrent READ getPwrSupplyCurrent NOTIFY valuesChanged)
    Q_PROPERTY(QString tempCPU READ getTempCPU NOTIFY valuesChanged)
    Q_PROPERTY(QString tempBattIC READ getTempBattIC NOTIFY valuesChanged)
    Q_PROPERTY(QString tempBatt READ getTempBatt NOTIFY valuesChanged)
    Q_PROPERTY(QString calibDAC READ getCalibDAC NOTIFY valuesChanged)
    Q_PROPERTY(QString calibRTC READ getCalibRTC NOTIFY valuesChanged)

public:
    // Values younger than this are not asked for again.
    static constexpr int REFRESH_MS = 1000;

    explicit SystemStatus(QObject* parent = nullptr);
    // Clients on other endpoints (tests).
    SystemStatus(const kv8zmq::Address& power, const kv8zmq::Address& timing, QObject* parent = nullptr);
    // A read waiting for a daemon ends at once.
    ~SystemStatus() override;

    // The last text read; empty before the first answer and while a daemon
    // does not answer (the failure is logged, nothing reaches QML).
    QString getBattVoltage() const { return value("battVoltage"); }
    QString getBattCurrent() const { return value("battCurrent"); }
    QString getBattChargeCurrent() const { return value("battChargeCurrent"); }
    QString getBattChargeCount() const { return value("battChargeCount"); }
    QString getBattCalibration() const { return value("battCalibration"); }
    QString getPwrSupplyVoltage() const { return value("pwrSupplyVoltage"); }
    QString getPwrSupplyCurrent() const { return value("pwrSupplyCurrent"); }
    QString getTempCPU() const { return value("tempCPU"); }
    QString getTempBattIC() const { return value("tempBattIC"); }
    QString getTempBatt() const { return value("tempBatt"); }
    QString getCalibDAC() const { return value("calibDAC"); }
    QString getCalibRTC() const { return value("calibRTC"); }

    // Tests: waits (bounded) for the reads asked so far and applies them.
    bool waitForReads(int timeoutMs);

signals:
    void valuesChanged();

private:
    QString value(const char* property) const;
    void ask() const;
    void readAll();  // on the worker
    void apply(const QHash<QString, QString>& read);

    BizMQ::CallClient<BizMQ::BizPower> power;
    BizMQ::CallClient<BizMQ::BizTU> timing;
    // GUI thread.
    QHash<QString, QString> values;
    QElapsedTimer lastRead;
    // Last: its jobs use everything above.
    mutable FacadeWorker worker;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
