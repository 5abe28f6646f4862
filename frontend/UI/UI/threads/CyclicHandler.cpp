/*
 * Turns a periodic tick into wake-ups for up to 16 worker threads. process() builds the workers
 * and starts the tick source; a tick then walks the bits of cyclicEvents, moves those slots
 * through their states and wakes the workers that are due, which run the steps in their own
 * threads. A caller takes a slot with allocCyclicEvent, files it with setActiveCyclic and frees it
 * through that handle with stopCyclicEvent. The scheduler mutex protects the slot data, while
 * resMutex is held by a worker during its step. After quitHandler the object cannot be started
 * again, because isQuit stays set.
 */
#include "CyclicHandler.h"

#include "AppHooks.h"
#include "CyclicTask.h"
#include "DateTime.h"
#include "Timer10ms.h"
#include "TimerSoftware.h"
#include "TimerfdTick.h"
#include "Utils.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <pthread.h>
#include <sched.h>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
QMutex g_factoryMutex;
CyclicHandler::TickSourceFactory g_factory;
const char* const TIMERIRQ_PATH = "/dev/tu_timerirq";
}  // namespace

void CyclicHandler::setTickSourceFactory(TickSourceFactory factory)
{
    // Takes effect at the next process(); a scheduler that already has its tick source keeps it.
    QMutexLocker lock(&g_factoryMutex);
    g_factory = std::move(factory);
}

QObject* CyclicHandler::createDefaultTickSource(QObject* parent)
{
    if (QFileInfo::exists(QString::fromLatin1(TIMERIRQ_PATH)))
        return new Vt::Korvex::BizHW::Timer10ms(parent, QString::fromLatin1(TIMERIRQ_PATH));
    qWarning("CyclicHandler: %s missing, ticking from a 10 ms timerfd", TIMERIRQ_PATH);
    return new TimerfdTick(parent);
}

CyclicHandler::CyclicHandler(QObject* parent) : QObject(parent)
{
    // Needed because the array's zero value is ACTIVATE, not NOT_ACTIVE. The queued connection
    // below lets quit() be emitted from another thread while quitHandler runs in the thread that
    // owns the tick source.
    eventStatus.fill(NOT_ACTIVE);
    connect(this, &CyclicHandler::quit, this, &CyclicHandler::quitHandler, Qt::QueuedConnection);
}

CyclicHandler::~CyclicHandler()
{
    // Only workers whose threads have ended are left to free here.
    for (CyclicTask* task : listCyclicTask) {
        QThread* thread = task->thread();
        // Deleting a QThread that still runs is fatal in Qt, so such a pair is skipped. After
        // quitHandler the list is empty and the loop does nothing.
        if (thread && thread->isFinished()) {
            delete task;
            delete thread;
        }
    }
}

void CyclicHandler::process()
{
    TickSourceFactory factory;
    {
        // Copied out so that the factory runs without the lock; a factory that called
        // setTickSourceFactory would otherwise deadlock.
        QMutexLocker lock(&g_factoryMutex);
        factory = g_factory;
    }
    cyclicTimer = factory ? factory(this) : createDefaultTickSource(this);

    // Held until the list is complete: allocCyclicEvent refuses a list shorter than N_SLOTS, so a
    // slot without a worker cannot be handed out.
    QMutexLocker lock(&mutex);
    cyclicEvents = 0;
    shiftCyclicEvents = 0;
    auxCyclicEvents = 0;
    for (unsigned i = 0; i < N_SLOTS; ++i) {
        eventStatus[i] = NOT_ACTIVE;
        listCyclicTask.append(createCyclicTask(static_cast<int>(i), &resMutex[i], &semaListMutex[i], &semaList[i]));
        if (i == 0) {
            // Real-time FIFO for the tick thread; the workers started above
            // keep their own priority. Failure (no privilege) is not fatal.
            sched_param param{};
            param.sched_priority = 1;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }
    }
    lock.unlock();

    // Connected by name because the source is known just as a QObject with timeout(), start() and
    // stop(). Ticks start last, when the slots and workers they use exist.
    connect(cyclicTimer, SIGNAL(timeout()), this, SLOT(cyclicTimerTick()), Qt::DirectConnection);
    QMetaObject::invokeMethod(cyclicTimer, "start", Qt::DirectConnection);
    m_running = true;
    emit started();
}

CyclicTask* CyclicHandler::createCyclicTask(int index, QMutex* res, QMutex* eventMutex, QWaitCondition* event)
{
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("CyclicTask %1").arg(index));
    // No parent, since moveToThread refuses an object that has one.
    auto* task = new CyclicTask(static_cast<unsigned>(index), res, eventMutex, event, nullptr);
    task->moveToThread(thread);
    connect(thread, &QThread::started, task, &CyclicTask::process);
    // Direct, because the QThread object belongs to the creating thread, which may be busy in
    // quitHandler waiting for this very worker; a queued quit would then not be delivered.
    connect(task, &CyclicTask::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start(QThread::HighPriority);
    return task;
}

boost::optional<unsigned> CyclicHandler::allocCyclicEvent(qint64 activationTime, qint64 deltaTime,
                                                          unsigned repetition_rate, unsigned cyclicPriority,
                                                          const std::function<void(unsigned)>& function,
                                                          qint64 granularity)
{
    if (isQuit || repetition_rate == 0 || !function)
        return boost::none;
    QMutexLocker lock(&mutex);
    // isQuit is tested again under the lock, as quitHandler may have set it since the first test.
    // A list of the wrong size means process() has not built the workers yet or quitHandler has
    // taken them.
    if (isQuit || listCyclicTask.size() != static_cast<int>(N_SLOTS))
        return boost::none;
    // Bit and slot run in opposite directions: slot = 31 - bit. Bit 16 is slot 15 and bit 18 is
    // slot 13, so priority 1 leaves slots 14 and 15 to the others. The search goes on to bit 31,
    // which is slot 0.
    const unsigned firstBit = cyclicPriority == 1 ? 18 : 16;
    for (unsigned bit = firstBit; bit < 32; ++bit) {
        const quint32 mask = 1u << bit;
        if (cyclicEvents & mask)
            continue;
        const unsigned slot = 31 - bit;
        Cyclic& c = cyclicEvent[slot];
        c.activationTime = activationTime;
        c.deltaTime = deltaTime;
        c.onChange = repetition_rate;
        // One millisecond is 50 ticks: a rate of 100 gives a period of 5000 ticks.
        c.onChange25 = 50 * repetition_rate;
        c.granularity = granularity;
        CyclicTask* task = listCyclicTask[static_cast<int>(slot)];
        // The function goes in before the enable, so a worker that sees this enable cannot pick up
        // the slot's former step.
        task->setCyclicEventFunction(function);
        task->setEnabled(true);
        eventStatus[slot] = ACTIVATE;
        cyclicEvents |= mask;
        return slot;
    }
    return boost::none;
}

void CyclicHandler::stopCyclicEvent(int cyclicIdx)
{
    if (cyclicIdx < 0 || cyclicIdx >= static_cast<int>(N_SLOTS))
        return;
    QMutexLocker lock(&mutex);
    const boost::optional<unsigned> handle = activeCyclicTable[static_cast<size_t>(cyclicIdx)];
    if (!handle || *handle >= N_SLOTS)
        return;
    const unsigned slot = *handle;
    // Same bit as in allocCyclicEvent: slot 13 gives 0x80000000 >> 13, which is bit 18.
    // eventStatus keeps its last value, but a tick skips the slot once its bit is clear.
    cyclicEvents &= ~(0x80000000u >> slot);
    CyclicTask* task = slot < static_cast<unsigned>(listCyclicTask.size()) ? listCyclicTask[static_cast<int>(slot)]
                                                                            : nullptr;
    if (task)
        task->setEnabled(false);
    activeCyclicTable[static_cast<size_t>(cyclicIdx)] = boost::none;
    lock.unlock();
    // Wait for a step of the freed slot that is running now, unless that
    // step is the caller.
    if (task && QThread::currentThread() != task->thread()) {
        // The worker tests m_enabled after taking resMutex, so once this lock has been obtained
        // the disabled step is over and a late wake does nothing. The step itself must not come
        // here, as it would wait for its own lock. The scheduler lock is released first because a
        // running step may need it.
        resMutex[slot].lock();
        resMutex[slot].unlock();
    }
}

void CyclicHandler::stopAllCyclicEvent()
{
    // Works through the handle table, so a slot that was allocated but not filed with
    // setActiveCyclic keeps running.
    for (int i = 0; i < static_cast<int>(N_SLOTS); ++i)
        stopCyclicEvent(i);
    QThread::msleep(20);
}

void CyclicHandler::setActiveCyclic(int handle, const boost::optional<unsigned>& slot)
{
    if (handle < 0 || handle >= static_cast<int>(N_SLOTS))
        return;
    if (slot && *slot >= N_SLOTS)
        return;
    QMutexLocker lock(&mutex);
    // Replacing an entry does not free the slot filed there before; call stopCyclicEvent first, or
    // its handle is lost.
    activeCyclicTable[static_cast<size_t>(handle)] = slot;
}

boost::optional<unsigned> CyclicHandler::activeCyclic(int handle) const
{
    if (handle < 0 || handle >= static_cast<int>(N_SLOTS))
        return boost::none;
    QMutexLocker lock(&mutex);
    return activeCyclicTable[static_cast<size_t>(handle)];
}

CyclicStates CyclicHandler::slotState(unsigned slot) const
{
    QMutexLocker lock(&mutex);
    // A freed slot still reports the state it had when it was stopped, until it is allocated
    // again.
    return slot < N_SLOTS ? eventStatus[slot] : NOT_ACTIVE;
}

bool CyclicHandler::isSlotIdle(unsigned slot) const
{
    QMutexLocker lock(&mutex);
    if (slot >= static_cast<unsigned>(listCyclicTask.size()))
        return false;
    return listCyclicTask[static_cast<int>(slot)]->isIdle();
}

void CyclicHandler::cyclicTimerTick()
{
    handleCyclicEvents();
}

unsigned CyclicHandler::getCyclic()
{
    // Takes the highest set bit, so the lowest slot comes first: 0x80040000 yields slot 0, then
    // slot 13. Call it with a nonzero auxCyclicEvents and the scheduler lock held; with no bit
    // left it would return the previous slot again.
    for (int bit = 31; bit >= 0; --bit) {
        const quint32 mask = 1u << bit;
        if (auxCyclicEvents & mask) {
            auxCyclicEvents &= ~mask;
            shiftCyclicEvents = static_cast<unsigned>(31 - bit);
            break;
        }
    }
    return shiftCyclicEvents;
}

void CyclicHandler::handleCyclicEvents()
{
    const std::shared_ptr<AppHooks> app = AppHooks::get();
    if (!app || isQuit)
        return;
    QVector<TimerSoftware*> ended;
    {
        QMutexLocker lock(&mutex);
        if (isQuit)
            return;
        if (cyclicEvents) {
            // Read once, so that the slots of one tick are compared with the same time.
            const qint64 now = DateTime::getDateTime();
            auxCyclicEvents = cyclicEvents;
            while (auxCyclicEvents) {
                const unsigned slot = getCyclic();
                const Cyclic& c = cyclicEvent[slot];
                // A slot makes at most one transition per tick. With activation and phase origin
                // 10000, period 5000 and granularity 1000: the tick at 10000 ends ACTIVATE, 10500
                // has remainder 500 and sets the deadline 10550, and 11000 wakes the worker and
                // moves the deadline to 15550.
                switch (eventStatus[slot]) {
                case ACTIVATE:
                    if (now - c.activationTime >= 0)
                        eventStatus[slot] = WAIT_GRANULARITY;
                    break;
                case WAIT_GRANULARITY: {
                    // Before the phase origin the remainder can be 0 too
                    // (one period early): no window opens there.
                    const qint64 sinceDelta = now - c.deltaTime;
                    const qint64 r = sinceDelta % static_cast<qint64>(c.onChange25);
                    if (sinceDelta >= 0 && r < c.granularity) {
                        eventStatus[slot] = GRANULARITY;
                        auxOnChange[slot] = now + 50;
                    }
                    break;
                }
                case GRANULARITY:
                    if (now - auxOnChange[slot] >= 0) {
                        // Advances from the old deadline, not from now, so a late tick does not
                        // shift the phase.
                        auxOnChange[slot] += 50 * static_cast<qint64>(c.onChange);
                        // Takes the slot's semaListMutex.
                        listCyclicTask[static_cast<int>(slot)]->wake();
                    }
                    break;
                default:
                    break;
                }
            }
        }
        for (TimerSoftware* timer : app->softwareTimers()) {
            if (!timer)
                continue;
            // Lock order is scheduler mutex, then timer mutex; code that holds a timer's mutex
            // must not call into the scheduler.
            QMutexLocker timerLock(&timer->mutex);
            quint32& value = timer->mValue;
            if (value == TimerSoftware::TIMER_NOTUSED)
                continue;
            // With a receiver connected, 0 and 1 both end at this tick and the timer becomes
            // unused, so it fires once. Without one the value stops at 0. A connected timer set to
            // 3 goes to 2, then 1, and fires on the third tick.
            if (value == 0) {
                if (timer->isSignalConnected) {
                    value = TimerSoftware::TIMER_NOTUSED;
                    ended.append(timer);
                }
            } else if (value == 1) {
                if (timer->isSignalConnected) {
                    value = TimerSoftware::TIMER_NOTUSED;
                    ended.append(timer);
                } else {
                    value = 0;
                }
            } else {
                --value;
            }
        }
    }
    // Receivers may call back into the scheduler or the countdown.
    for (TimerSoftware* timer : ended)
        emit timer->timerEnd();
}

void CyclicHandler::quitHandler()
{
    {
        QMutexLocker lock(&mutex);
        if (isQuit)
            return;
        isQuit = true;
    }
    m_running = false;
    if (cyclicTimer) {
        QMetaObject::invokeMethod(cyclicTimer, "stop", Qt::DirectConnection);
        delete cyclicTimer;  // in its own thread
        cyclicTimer = nullptr;
    }
    // The scheduler lock is not held from here on: a step that frees or
    // allocates a slot must be able to finish.
    for (unsigned i = 0; i < static_cast<unsigned>(listCyclicTask.size()); ++i) {
        // Must come before the lock below: the signal runs CyclicTask::quitHandler directly in
        // this thread, and that takes the same semaListMutex.
        emit listCyclicTask[static_cast<int>(i)]->quit();
        QMutexLocker lock(&semaListMutex[i]);
        semaList[i].wakeAll();
    }
    QList<CyclicTask*> tasks;
    {
        QMutexLocker lock(&mutex);
        // A step still running may call stopCyclicEvent; it then finds an empty list instead of a
        // worker about to be freed.
        tasks.swap(listCyclicTask);
    }
    for (CyclicTask* task : tasks) {
        // Frees worker and thread once the thread has ended, never before.
        Utils::stopThread(&task, true);
    }
    emit finished();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
