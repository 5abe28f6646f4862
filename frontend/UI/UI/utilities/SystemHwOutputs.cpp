#include "SystemHwOutputs.h"

#include "VtException.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaObject>

namespace Vt {
namespace Korvex {
namespace UI {

SystemHwOutputs::SystemHwOutputs(const std::optional<kv8zmq::Address>& chronod) : address(chronod)
{
    thread.setObjectName(QStringLiteral("SystemHw outputs"));
    worker = new QObject();
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
}

SystemHwOutputs::~SystemHwOutputs()
{
    // What is still queued is dropped; a request in flight ends within the
    // client's time-out. The client goes in its own thread.
    stopping = true;
    QMetaObject::invokeMethod(worker, [this] { bizTUPower.reset(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

std::unique_ptr<BizMQ::BizTU> SystemHwOutputs::makeClient() const
{
    return address ? std::make_unique<BizMQ::BizTU>(*address) : std::make_unique<BizMQ::BizTU>();
}

BizMQ::BizTU* SystemHwOutputs::client()
{
    if (!bizTUPower)
        bizTUPower = makeClient();  // throws without chronod; tried again next time
    return bizTUPower.get();
}

void SystemHwOutputs::post(std::function<void()> job)
{
    ++queued;
    QMetaObject::invokeMethod(
        worker,
        [this, job = std::move(job)] {
            if (!stopping)
                job();
            --queued;
        },
        Qt::QueuedConnection);
}

void SystemHwOutputs::setDigitalPin(qint64 time, quint32 newPins, quint32 pinToSet, quint32 pinToReset)
{
    post([this, time, newPins, pinToSet, pinToReset] {
        // The first failing request ends the change, silently.
        try {
            BizMQ::BizTU* tu = client();
            tu->setOutputTriggerTime(DISARM_TIME);
            if (pinToSet != 0)
                tu->setPIO(3, newPins, 0);
            if (pinToReset != 0)
                tu->clearPIO(0, pinToReset, 0);
            tu->setOutputTriggerTime(time);
        } catch (const std::exception&) {
        }
    });
}

void SystemHwOutputs::disableDigitalOut()
{
    post([this] {
        try {
            client()->setOutputTriggerTime(DISARM_TIME);
        } catch (const std::exception&) {
        }
    });
}

void SystemHwOutputs::setNoiseFilter(bool isStartOn, bool isLapOn)
{
    post([this, isStartOn, isLapOn] {
        try {
            // A client of its own, gone afterwards.
            std::unique_ptr<BizMQ::BizTU> tu = makeClient();
            tu->setNoiseFilter(isStartOn ? 200 : 0, isLapOn ? 200 : 0);
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "setNoiseFilter", __FILE__, __LINE__);
        }
    });
}

bool SystemHwOutputs::waitIdle(int ms) const
{
    QDeadlineTimer deadline(ms);
    while (queued.load() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
