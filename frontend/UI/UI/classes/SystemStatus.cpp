#include "SystemStatus.h"

#include "VtException.h"
#include "zmq/zmq_rpc.h"

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using Exceptions::inlineExceptionHandler;

namespace {
// What the item waits for chronod when it is made, at most.
constexpr int FIRST_PROBE_MS = 300;
}  // namespace

SystemStatus::SystemStatus(QObject* parent) : QObject(parent)
{
    timingAddress = kv8zmq::chronodAddress(BizMQ::BizMQ::getMQAddress().toUtf8().toStdString());
    makeClients();
    if (timingAnswers(FIRST_PROBE_MS))
        makeTimingClient();
    m_probe = std::thread([this] { probeLoop(); });
}

SystemStatus::SystemStatus(const kv8zmq::Address& power, const kv8zmq::Address& timing, QObject* parent)
    : QObject(parent), powerAddress(power), timingAddress(timing), ownAddresses(true)
{
    makeClients();
    if (timingAnswers(FIRST_PROBE_MS))
        makeTimingClient();
    m_probe = std::thread([this] { probeLoop(); });
}

// Any answer of the timing daemon's request port will do.
bool SystemStatus::timingAnswers(int timeoutMs) const
{
    try {
        ZmqRPCClient rpc(timingAddress.rpc);
        rpc.ExecuteRPC(RPCRequest("Ping", ""), timeoutMs);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SystemStatus::probeLoop()
{
    std::unique_lock<std::mutex> lock(m_probeMutex);
    for (;;) {
        if (m_probeCv.wait_for(lock, std::chrono::milliseconds(TIMING_RETRY_MS), [this] { return m_stopProbe; }))
            return;
        if (!m_needTiming || m_timingHeard)
            continue;
        lock.unlock();
        const bool heard = timingAnswers(1000);
        lock.lock();
        if (heard)
            m_timingHeard = true;
    }
}

void SystemStatus::makeTimingClient() const
{
    try {
        if (!bizTU)
            bizTU = ownAddresses ? std::make_unique<BizMQ::BizTU>(timingAddress) : std::make_unique<BizMQ::BizTU>();
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "SystemStatus", __FILE__, __LINE__);
    }
    m_needTiming = !bizTU;
}

// The timing client registers at chronod when it is made and throws when
// chronod does not answer: QML creates this item, so nothing may escape.
void SystemStatus::makeClients() const
{
    try {
        if (!bizPower)
            bizPower = ownAddresses ? std::make_unique<BizMQ::BizPower>(powerAddress, QVector<QString>())
                                    : std::make_unique<BizMQ::BizPower>(QVector<QString>());
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "SystemStatus", __FILE__, __LINE__);
    }
    // Making the timing client waits for chronod's answer to its
    // registration: on the GUI thread only once chronod was heard.
    if (!bizTU && m_timingHeard.exchange(false))
        makeTimingClient();
    if (!bizTU)
        m_needTiming = true;
}

SystemStatus::~SystemStatus()
{
    {
        std::lock_guard<std::mutex> lock(m_probeMutex);
        m_stopProbe = true;
    }
    m_probeCv.notify_all();
    if (m_probe.joinable())
        m_probe.join();
}

QString SystemStatus::batteryValue(const char* function, const char* name, int divisor) const
{
    try {
        makeClients();
        if (!bizPower)
            return QString();
        const int value = bizPower->getBatteryValue(QString::fromLatin1(name)).value_int();
        // Integer division truncates toward zero, as the tenths need.
        return QString::number(value / divisor);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), function, __FILE__, __LINE__);
    }
    return QString();
}

QString SystemStatus::getBattVoltage() const { return batteryValue("getBattVoltage", "battVoltage_mV"); }
QString SystemStatus::getBattCurrent() const { return batteryValue("getBattCurrent", "battCurrent_mA"); }
QString SystemStatus::getBattChargeCurrent() const
{
    return batteryValue("getBattChargeCurrent", "battChargeCurrent_mA");
}
QString SystemStatus::getBattChargeCount() const { return batteryValue("getBattChargeCount", "battChargeCnt"); }
QString SystemStatus::getBattCalibration() const { return batteryValue("getBattCalibration", "qcountCalibrated"); }
QString SystemStatus::getPwrSupplyVoltage() const
{
    return batteryValue("getPwrSupplyVoltage", "extSupplyVoltage_mV");
}
QString SystemStatus::getPwrSupplyCurrent() const
{
    return batteryValue("getPwrSupplyCurrent", "extSupplyCurrent_mA");
}
QString SystemStatus::getTempCPU() const { return batteryValue("getTempCPU", "cpuDieTemp_0C1", 10); }
QString SystemStatus::getTempBattIC() const { return batteryValue("getTempBattIC", "battDieTemp_0C1", 10); }
QString SystemStatus::getTempBatt() const { return batteryValue("getTempBatt", "battTemp_0C1", 10); }

QString SystemStatus::getCalibDAC() const
{
    try {
        makeClients();
        if (bizTU)
            return QString::number(bizTU->getCalibration().dac_calib());
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "getCalibDAC", __FILE__, __LINE__);
    }
    return QString();
}

QString SystemStatus::getCalibRTC() const
{
    try {
        makeClients();
        if (bizTU)
            return QString::number(bizTU->getCalibration().rtc_offset());
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "getCalibRTC", __FILE__, __LINE__);
    }
    return QString();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
