#pragma once

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

// Worker of one scheduler slot: sleeps on the slot's wait condition and runs
// the slot's step function once per wake.
class CyclicTask : public QObject
{
    Q_OBJECT
public:
    using StepFunction = std::function<void(unsigned)>;

    CyclicTask(unsigned index, QMutex* resMutex, QMutex* eventMutex, QWaitCondition* event,
               QObject* parent = nullptr);

    unsigned slotIndex() const { return index; }

    // Installs the step for the next wakes. A step that is running keeps the
    // function it started with, so a step may replace its own function.
    void setCyclicEventFunction(StepFunction function);
    // A disabled worker swallows its wakes (the slot was freed).
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Wakes the worker if it waits; a wake during a step is lost.
    void wake();
    // The worker waits and no wake is pending (tests, benchmarks).
    bool isIdle() const;

    void idleFunction(unsigned);

public slots:
    void process();
    void quitHandler();

signals:
    void quit();
    void finished();

private:
    std::shared_ptr<const StepFunction> currentFunction() const;

    QMutex* resMutex;
    QMutex* eventMutex;
    QWaitCondition* event;
    unsigned index;

    mutable QMutex m_functionMutex;
    std::shared_ptr<const StepFunction> cyclicEventFunction;

    std::atomic<bool> isQuit{false};
    std::atomic<bool> m_enabled{false};
    // Guarded by *eventMutex.
    bool m_waiting = false;
    quint64 m_wakes = 0;
    quint64 m_seenWakes = 0;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
