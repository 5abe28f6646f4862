#include "CyclicTask.h"

#include "VtException.h"

#include <QMutexLocker>
#include <QThread>

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

CyclicTask::CyclicTask(unsigned index, QMutex* resMutex, QMutex* eventMutex, QWaitCondition* event,
                       QObject* parent)
    : QObject(parent)
    , resMutex(resMutex)
    , eventMutex(eventMutex)
    , event(event)
    , index(index)
{
    // Installed here, not in process(): a slot may be allocated before the
    // worker's thread has started, and its step must not be overwritten.
    cyclicEventFunction = std::make_shared<const StepFunction>([this](unsigned i) { idleFunction(i); });
    connect(this, &CyclicTask::quit, this, &CyclicTask::quitHandler, Qt::DirectConnection);
}

void CyclicTask::setCyclicEventFunction(StepFunction function)
{
    auto next = std::make_shared<const StepFunction>(std::move(function));
    std::shared_ptr<const StepFunction> previous;
    QMutexLocker lock(&m_functionMutex);
    previous.swap(cyclicEventFunction);
    cyclicEventFunction = std::move(next);
    lock.unlock();
    // previous dies here, or later in the worker if its step still runs.
}

std::shared_ptr<const CyclicTask::StepFunction> CyclicTask::currentFunction() const
{
    QMutexLocker lock(&m_functionMutex);
    return cyclicEventFunction;
}

void CyclicTask::wake()
{
    QMutexLocker lock(eventMutex);
    ++m_wakes;
    event->wakeAll();
}

bool CyclicTask::isIdle() const
{
    QMutexLocker lock(eventMutex);
    return m_waiting && m_wakes == m_seenWakes;
}

void CyclicTask::idleFunction(unsigned)
{
    QThread::msleep(10);
}

void CyclicTask::process()
{
    while (!isQuit) {
        {
            QMutexLocker lock(eventMutex);
            if (isQuit)
                break;
            // Wakes that fell during the last step are gone.
            m_seenWakes = m_wakes;
            m_waiting = true;
            while (m_wakes == m_seenWakes && !isQuit)
                event->wait(eventMutex);
            m_seenWakes = m_wakes;
            m_waiting = false;
        }
        QMutexLocker res(resMutex);
        if (isQuit || !m_enabled)
            continue;
        const auto step = currentFunction();
        try {
            (*step)(index);
        } catch (const std::exception& e) {
            Vt::Korvex::Exceptions::inlineExceptionHandler(e.what(), "cyclicEventFunction", __FILE__, __LINE__);
        }
    }
    emit finished();
}

void CyclicTask::quitHandler()
{
    QMutexLocker lock(eventMutex);
    isQuit = true;
    event->wakeAll();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
