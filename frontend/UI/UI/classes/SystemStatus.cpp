/*
 * Answers property reads from a cache of texts and refreshes that cache in the background. A read
 * returns what values holds at that moment and, through ask(), may post readAll() to the worker.
 * readAll() asks both clients and collects the answers in a hash of its own; apply(), queued back
 * to the object's thread, merges them. Only apply() changes values and lastRead, so neither needs
 * a lock.
 */
#include "SystemStatus.h"

#include "VtException.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using Exceptions::inlineExceptionHandler;

namespace {

const QString KEY_READ = QStringLiteral("read");

// Ties a property to the daemon's value name; with divisor 10 a reading of 437 becomes 43 and -5
// becomes 0.
struct PowerRow {
    const char* property;
    const char* valueName;
    int divisor;  // tenths of a degree: truncated toward zero
};

const PowerRow POWER_ROWS[] = {
    {"battVoltage", "battVoltage_mV", 1},         {"battCurrent", "battCurrent_mA", 1},
    {"battChargeCurrent", "battChargeCurrent_mA", 1}, {"battChargeCount", "battChargeCnt", 1},
    {"battCalibration", "qcountCalibrated", 1},   {"pwrSupplyVoltage", "extSupplyVoltage_mV", 1},
    {"pwrSupplyCurrent", "extSupplyCurrent_mA", 1}, {"tempCPU", "cpuDieTemp_0C1", 10},
    {"tempBattIC", "battDieTemp_0C1", 10},        {"tempBatt", "battTemp_0C1", 10},
};

}  // namespace

SystemStatus::SystemStatus(QObject* parent)
    : SystemStatus(kv8zmq::voltdAddress(BizMQ::BizMQ::getMQAddress().toUtf8().toStdString()),
                   BizMQ::BizTU::defaultAddress(), parent)
{
}

SystemStatus::SystemStatus(const kv8zmq::Address& powerAddress, const kv8zmq::Address& timingAddress,
                           QObject* parent)
    : QObject(parent),
      power([powerAddress] { return std::make_unique<BizMQ::BizPower>(powerAddress, QVector<QString>()); }),
      timing([timingAddress] {
          return std::make_unique<BizMQ::BizTU>(timingAddress, BizMQ::BizMQ::Mode::CallsOnly);
      }),
      worker(QStringLiteral("system status"))
{
}

// The aborts come first so that a call in progress can end; stopping the worker before them could
// mean waiting for a daemon.
SystemStatus::~SystemStatus()
{
    power.abort();
    timing.abort();
    worker.stop();
}

QString SystemStatus::value(const char* property) const
{
    ask();
    return values.value(QString::fromLatin1(property));
}

void SystemStatus::ask() const
{
    // One read at a time. lastRead starts when answers are applied, so a request 999 ms after that
    // is skipped and one at 1000 ms goes out.
    if (worker.busy(KEY_READ) || (lastRead.isValid() && lastRead.elapsed() < REFRESH_MS))
        return;
    auto* self = const_cast<SystemStatus*>(this);
    worker.post(KEY_READ, [self] { self->readAll(); });
}

// A daemon that does not answer is asked nothing more in this read.
void SystemStatus::readAll()
{
    QHash<QString, QString> read;
    try {
        power.call([&](BizMQ::BizPower& p) {
            for (const PowerRow& row : POWER_ROWS) {
                const int value = p.getBatteryValue(QString::fromLatin1(row.valueName)).value_int();
                read.insert(QString::fromLatin1(row.property), QString::number(value / row.divisor));
            }
        });
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "SystemStatus", __FILE__, __LINE__);
        // Blanks all power rows, including those read before the failure, so old and new values
        // are not mixed.
        for (const PowerRow& row : POWER_ROWS)
            read.insert(QString::fromLatin1(row.property), QString());
    }
    try {
        const auto calibration = timing.call([](BizMQ::BizTU& tu) { return tu.getCalibration(); });
        read.insert(QStringLiteral("calibDAC"), QString::number(calibration.dac_calib()));
        read.insert(QStringLiteral("calibRTC"), QString::number(calibration.rtc_offset()));
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "SystemStatus", __FILE__, __LINE__);
        read.insert(QStringLiteral("calibDAC"), QString());
        read.insert(QStringLiteral("calibRTC"), QString());
    }
    if (!worker.stopping())
        QMetaObject::invokeMethod(this, [this, read] { apply(read); }, Qt::QueuedConnection);
}

void SystemStatus::apply(const QHash<QString, QString>& read)
{
    // Restarted before the signal: a page that reads the properties again on valuesChanged finds
    // them fresh and starts no new read.
    lastRead.start();
    const QHash<QString, QString> before = values;
    for (auto it = read.begin(); it != read.end(); ++it)
        values.insert(it.key(), it.value());
    if (values != before)
        emit valuesChanged();
}

bool SystemStatus::waitForReads(int timeoutMs)
{
    const bool idle = worker.waitForIdle(timeoutMs);
    // The queued apply() runs in the object's thread, so a caller on that thread delivers it here
    // without an event loop.
    if (thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return idle;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
