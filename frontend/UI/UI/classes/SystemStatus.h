// Diagnostic item for pages: raw power-daemon values and the timing
// daemon's stored calibration, each read afresh as text.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bizpower.h"
#include "biztu.h"

namespace Vt {
namespace Korvex {
namespace UI {

class SystemStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString battVoltage READ getBattVoltage CONSTANT)
    Q_PROPERTY(QString battCurrent READ getBattCurrent CONSTANT)
    Q_PROPERTY(QString battChargeCurrent READ getBattChargeCurrent CONSTANT)
    Q_PROPERTY(QString battChargeCount READ getBattChargeCount CONSTANT)
    Q_PROPERTY(QString battCalibration READ getBattCalibration CONSTANT)
    Q_PROPERTY(QString pwrSupplyVoltage READ getPwrSupplyVoltage CONSTANT)
    Q_PROPERTY(QString pwrSupplyCurrent READ getPwrSupplyCurrent CONSTANT)
    Q_PROPERTY(QString tempCPU READ getTempCPU CONSTANT)
    Q_PROPERTY(QString tempBattIC READ getTempBattIC CONSTANT)
    Q_PROPERTY(QString tempBatt READ getTempBatt CONSTANT)
    Q_PROPERTY(QString calibDAC READ getCalibDAC CONSTANT)
    Q_PROPERTY(QString calibRTC READ getCalibRTC CONSTANT)

public:
    // A timing client that could not be made is made again only after a
    // helper thread heard chronod answer; it asks at most this often.
    static constexpr int TIMING_RETRY_MS = 3000;

    explicit SystemStatus(QObject* parent = nullptr);
    // Clients on other endpoints (tests).
    SystemStatus(const kv8zmq::Address& power, const kv8zmq::Address& timing, QObject* parent = nullptr);
    ~SystemStatus() override;

    // A daemon that does not answer reads as an empty text: the failure is
    // logged and does not reach the QML engine.
    QString getBattVoltage() const;
    QString getBattCurrent() const;
    QString getBattChargeCurrent() const;
    QString getBattChargeCount() const;
    QString getBattCalibration() const;
    QString getPwrSupplyVoltage() const;
    QString getPwrSupplyCurrent() const;
    QString getTempCPU() const;
    QString getTempBattIC() const;
    QString getTempBatt() const;
    QString getCalibDAC() const;
    QString getCalibRTC() const;

private:
    QString batteryValue(const char* function, const char* name, int divisor = 1) const;

    void makeClients() const;
    void makeTimingClient() const;
    bool timingAnswers(int timeoutMs) const;
    void probeLoop();

    kv8zmq::Address powerAddress;
    kv8zmq::Address timingAddress;
    bool ownAddresses = false;
    // Made with the item; a power client that could not be made is tried
    // again on the next read, the timing client (whose making waits for
    // chronod) only once the helper thread heard chronod.
    mutable std::unique_ptr<BizMQ::BizPower> bizPower;
    mutable std::unique_ptr<BizMQ::BizTU> bizTU;
    mutable std::atomic<bool> m_needTiming{false};
    mutable std::atomic<bool> m_timingHeard{false};
    std::mutex m_probeMutex;
    std::condition_variable m_probeCv;
    bool m_stopProbe = false;
    std::thread m_probe;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
