#include "SystemHwOutputs.h"

#include "VtException.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaObject>

namespace Vt {
namespace Korvex {
namespace UI {

// Calls only: the facade registers for no events, and a client that sends
// nothing while it is made never waits for chronod there.
SystemHwOutputs::SystemHwOutputs(const std::optional<kv8zmq::Address>& chronod)
    : calls([chronod] {
          return std::make_unique<BizMQ::BizTU>(chronod ? *chronod : BizMQ::BizTU::defaultAddress(),
                                                BizMQ::BizMQ::Mode::CallsOnly);
      })
{
    thread.setObjectName(QStringLiteral("SystemHw outputs"));
    worker = new QObject();
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
}

SystemHwOutputs::~SystemHwOutputs()
{
    // What is still queued is dropped, a request in flight is cut short.
    // The client goes in its own thread.
    stopping = true;
    calls.abort();
    QMetaObject::invokeMethod(worker, [this] { calls.reset(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

BizMQ::BizTU& SystemHwOutputs::client()
{
    return calls.call([](BizMQ::BizTU& tu) -> BizMQ::BizTU& { return tu; });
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
            BizMQ::BizTU& tu = client();
            tu.setOutputTriggerTime(DISARM_TIME);
            if (pinToSet != 0)
                tu.setPIO(3, newPins, 0);
            if (pinToReset != 0)
                tu.clearPIO(0, pinToReset, 0);
            tu.setOutputTriggerTime(time);
        } catch (const std::exception&) {
        }
    });
}

void SystemHwOutputs::disableDigitalOut()
{
    post([this] {
        try {
            client().setOutputTriggerTime(DISARM_TIME);
        } catch (const std::exception&) {
        }
    });
}

void SystemHwOutputs::setNoiseFilter(bool isStartOn, bool isLapOn)
{
    post([this, isStartOn, isLapOn] {
        try {
            client().setNoiseFilter(isStartOn ? 200 : 0, isLapOn ? 200 : 0);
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
