#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <boost/optional.hpp>
#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

class CyclicTask;

enum CyclicStates { ACTIVATE = 0, WAIT_GRANULARITY = 1, GRANULARITY = 2, NOT_ACTIVE = 3 };

// Parameters of one slot; times in ticks.
struct Cyclic {
    qint64 activationTime = 0;
    qint64 deltaTime = 0;
    quint32 onChange = 0;    // period in ms
    quint32 onChange25 = 0;  // period in ticks
    qint64 granularity = 0;
};

// Runs up to 16 periodic steps on worker threads of their own, phase-aligned
// to the tick time, driven by a 10 ms tick source; also counts down the
// application's software timers on every tick.
class CyclicHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned N_SLOTS = 16;

    // The tick source: a QObject with the signal timeout() and the slots
    // start() and stop(), created in the scheduler's thread with the
    // scheduler as parent.
    using TickSourceFactory = std::function<QObject*(QObject* parent)>;
    // Used by process(); an empty factory restores the default, which is the
    // timing unit's "/dev/tu_timerirq" when present and otherwise a timerfd
    // of 10 ms (simulated device).
    static void setTickSourceFactory(TickSourceFactory factory);
    static QObject* createDefaultTickSource(QObject* parent);

    explicit CyclicHandler(QObject* parent = nullptr);
    ~CyclicHandler() override;

    // Reserves a slot: priority 1 gets slot 13 or lower, any other slot 15
    // downward. Empty for a repetition rate of 0, a scheduler not running,
    // or no free slot. Any thread.
    boost::optional<unsigned> allocCyclicEvent(qint64 activationTime, qint64 deltaTime, unsigned repetition_rate,
                                               unsigned cyclicPriority,
                                               const std::function<void(unsigned)>& function,
                                               qint64 granularity);
    // Frees the slot stored under the handle; waits for a running step of
    // that slot unless called from that step. Any thread; handles outside
    // 0..15 are ignored.
    void stopCyclicEvent(int cyclicIdx);
    void stopAllCyclicEvent();

    // The caller's handle table (the start light keeps its slot under 0).
    void setActiveCyclic(int handle, const boost::optional<unsigned>& slot);
    boost::optional<unsigned> activeCyclic(int handle) const;

    CyclicStates slotState(unsigned slot) const;
    // The slot's worker waits with no wake pending (tests, benchmarks).
    bool isSlotIdle(unsigned slot) const;
    bool isRunning() const { return m_running; }

public slots:
    void process();
    void quitHandler();

signals:
    void quit();
    void finished();
    void started();

private slots:
    void cyclicTimerTick();

private:
    CyclicTask* createCyclicTask(int index, QMutex* resMutex, QMutex* eventMutex, QWaitCondition* event);
    void handleCyclicEvents();
    unsigned getCyclic();

    std::array<qint64, N_SLOTS> auxOnChange{};
    unsigned shiftCyclicEvents = 0;
    std::array<CyclicStates, N_SLOTS> eventStatus{};
    quint32 cyclicEvents = 0;
    quint32 auxCyclicEvents = 0;
    std::array<Cyclic, N_SLOTS> cyclicEvent{};
    QObject* cyclicTimer = nullptr;
    QList<CyclicTask*> listCyclicTask;
    std::array<QWaitCondition, N_SLOTS> semaList;
    std::array<QMutex, N_SLOTS> semaListMutex;
    std::array<QMutex, N_SLOTS> resMutex;
    mutable QMutex mutex;
    std::atomic<bool> isQuit{false};
    std::atomic<bool> m_running{false};
    std::array<boost::optional<unsigned>, N_SLOTS> activeCyclicTable;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
