#include "SystemStatus.h"

#include "VtException.h"

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using Exceptions::inlineExceptionHandler;

SystemStatus::SystemStatus(QObject* parent) : QObject(parent)
{
    makeClients();
}

SystemStatus::SystemStatus(const kv8zmq::Address& power, const kv8zmq::Address& timing, QObject* parent)
    : QObject(parent), powerAddress(power), timingAddress(timing), ownAddresses(true)
{
    makeClients();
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
    try {
        if (!bizTU)
            bizTU = ownAddresses ? std::make_unique<BizMQ::BizTU>(timingAddress) : std::make_unique<BizMQ::BizTU>();
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "SystemStatus", __FILE__, __LINE__);
    }
}

SystemStatus::~SystemStatus() = default;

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
