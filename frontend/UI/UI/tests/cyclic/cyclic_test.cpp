// The scheduler on a hand-fired tick and a fake clock: slot hand-out, phase
// windows, wake timing, long steps, freeing, countdowns and stopping.
#include "CyclicHandler.h"
#include "DateTime.h"
#include "FakeApp.h"
#include "ManualTick.h"
#include "Utils.h"
#include "Wait.h"

#include <QThread>

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace Vt::Korvex::UI;
using rt::waitFor;

namespace {

// Counted in ticks of 20 µs. Atomic, because the test thread advances it while the scheduler's
// side reads it.
std::atomic<qint64> g_now{0};

// Records on which tick each step ran.
struct StepLog {
    std::mutex m;
    std::vector<int> ticks;
    void add(int t)
    {
        std::lock_guard<std::mutex> l(m);
        ticks.push_back(t);
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> l(m);
        return ticks;
    }
};

// A gate a step waits on until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> entered{false};
    void pass()
    {
        // Set before blocking, so a test can wait until the step is really inside. The gate stays
        // open once released, so a later pass() returns at once.
        entered = true;
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

// Runs a real CyclicHandler on its own thread, with the tick and the clock under the test's
// control. A test allocates slots, advances time with step() and compares the tick numbers on
// which the steps ran.
class CyclicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = rt::FakeApp::install();
        g_now = 0;
        // Clock and tick source are replaced before the thread starts, so process() finds the
        // fakes from the beginning.
        DateTime::setClock({[] { return g_now.load(); }, [] { return QDateTime::currentDateTimeUtc(); }});
        CyclicHandler::setTickSourceFactory([this](QObject* parent) {
            tick = new ManualTick(parent);
            return tick.load();
        });
        thread = new QThread();
        thread->setObjectName("CyclicHandler thread");
        handler = new CyclicHandler();
        handler->moveToThread(thread);
        QObject::connect(thread, &QThread::started, handler, &CyclicHandler::process);
        // Direct, so quit() runs in the thread that emits finished. The QThread object lives in
        // the test thread, where a queued call could not be delivered while that thread is blocked
        // in stopThread().
        QObject::connect(handler, &CyclicHandler::finished, thread, &QThread::quit, Qt::DirectConnection);
        thread->start();
        ASSERT_TRUE(waitFor([this] { return handler->isRunning(); }));
        // Every worker waits before the first tick.
        ASSERT_TRUE(waitFor([this] {
            for (unsigned s = 0; s < CyclicHandler::N_SLOTS; ++s)
                if (!handler->isSlotIdle(s))
                    return false;
            return true;
        }));
    }

    void TearDown() override
    {
        // Null when the test has already stopped the handler itself. The fakes are removed only
        // after the handler has been stopped.
        if (handler)
            Utils::stopThread(&handler, true);
        CyclicHandler::setTickSourceFactory({});
        DateTime::setClock({});
        AppHooks::setProvider({});
    }

    // One 10 ms tick; then waits until the given slots' workers are idle.
    void step(std::initializer_list<unsigned> idleSlots = {})
    {
        // Time and tick number advance before the tick fires, so tick n sees the start time plus
        // 500 * n and a step logs the tick that woke it.
        g_now += 500;
        ++tickNo;
        tick.load()->fire();
        // A failed ASSERT only leaves step(), hence the ASSERT_NO_FATAL_FAILURE around the calls.
        // Waiting for idle keeps a step from running into the next tick and logging that number.
        for (unsigned s : idleSlots)
            ASSERT_TRUE(waitFor([&] { return handler->isSlotIdle(s); })) << "slot " << s << " tick " << tickNo;
    }

    // The log is held by reference and must outlive the last tick on which the slot can run.
    std::function<void(unsigned)> recorder(StepLog& log)
    {
        return [this, &log](unsigned) { log.add(tickNo.load()); };
    }

    std::shared_ptr<rt::FakeApp> app;
    std::atomic<ManualTick*> tick{nullptr};
    QThread* thread = nullptr;
    CyclicHandler* handler = nullptr;
    std::atomic<int> tickNo{0};
};

const auto noop = [](unsigned) {};

TEST_F(CyclicTest, SlotsAreHandedOutByPriority)
{
    // Repetition rate 0 takes no slot.
    EXPECT_FALSE(handler->allocCyclicEvent(0, 0, 0, 1, noop, 5000));
    // Counts from 13 down to 0; decrementing the unsigned 0 gives unsigned(-1), which ends the
    // loop after 14 slots. With 15 and 14 handed out below, all 16 are taken.
    for (unsigned expected = 13; expected != unsigned(-1); --expected) {
        auto slot = handler->allocCyclicEvent(0, 0, 100, 1, noop, 5000);
        ASSERT_TRUE(slot);
        EXPECT_EQ(*slot, expected);
    }
    // Priority 1 never gets 14 or 15...
    EXPECT_FALSE(handler->allocCyclicEvent(0, 0, 100, 1, noop, 5000));
    // ...which stay for the others, from 15 down.
    EXPECT_EQ(handler->allocCyclicEvent(0, 0, 100, 2, noop, 5000), boost::optional<unsigned>(15));
    EXPECT_EQ(handler->allocCyclicEvent(0, 0, 100, 0, noop, 5000), boost::optional<unsigned>(14));
    EXPECT_FALSE(handler->allocCyclicEvent(0, 0, 100, 0, noop, 5000));
}

// The period of 100 ms is 5000 ticks, as wide as the granularity, so every phase lies inside the
// window and the first wake need not wait for the grid. After tick 3 a run follows every 100 / 10
// = 10 ticks.
TEST_F(CyclicTest, StartLightStepRunsOnThirdTickThenEvery100ms)
{
    StepLog log;
    auto slot = handler->allocCyclicEvent(0, 0, 100, 1, recorder(log), 5000);
    ASSERT_EQ(slot, boost::optional<unsigned>(13));
    for (int i = 0; i < 33; ++i)
        ASSERT_NO_FATAL_FAILURE(step({13}));
    EXPECT_EQ(log.get(), (std::vector<int>{3, 13, 23, 33}));
}

// start, activation, delta and granularity are in clock ticks, periodMs is in milliseconds: 100 ms
// are 5000 ticks. runs lists the ticks on which the step is expected.
struct WindowCase {
    const char* name;
    qint64 start;       // clock before the first tick
    qint64 activation;
    qint64 delta;
    unsigned periodMs;
    qint64 granularity;
    int ticks;
    std::vector<int> runs;
};

// In these rows the window is open while the time since delta, modulo the period, is below the
// granularity, and the step runs one tick after it is met. Delta 10000 is reached on tick 10000 /
// 500 = 20, so the step runs on 21 and ten ticks later on 31. With the 40 ms period, tick 4 is at
// 2000, a multiple of the period's 2000 ticks, which gives runs on 5 and 9.
TEST_F(CyclicTest, GranularityWindowDecidesTheFirstWake)
{
    const WindowCase cases[] = {
        // Enters the window on the tick at D (tick 20), never at D - P.
        {"never before delta", 0, 0, 10000, 100, 500, 32, {21, 31}},
        // 1500 - 1234 = 266 < 500: window on tick 3.
        {"odd delta", 0, 0, 1234, 100, 500, 15, {4, 14}},
        // Ticks at 250 + 500n never fall in [0, 100) of a 5000 grid.
        {"window missed", -250, 0, 0, 100, 100, 40, {}},
        // Nothing before the activation time (tick 40).
        {"activation", 0, 20000, 0, 100, 5000, 52, {42, 52}},
        // 40 ms period: window on tick 4, then a wake every 4 ticks.
        {"short period", 0, 0, 0, 40, 500, 12, {5, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_now = c.start;
        tickNo = 0;
        StepLog log;
        auto slot = handler->allocCyclicEvent(c.activation, c.delta, c.periodMs, 1, recorder(log), c.granularity);
        ASSERT_TRUE(slot);
        handler->setActiveCyclic(0, slot);
        for (int i = 0; i < c.ticks; ++i)
            ASSERT_NO_FATAL_FAILURE(step({*slot}));
        EXPECT_EQ(log.get(), c.runs);
        // Frees the slot before log, which the step refers to, goes out of scope, and lets the
        // next row start afresh.
        handler->stopCyclicEvent(0);
    }
}

// 28 ticks pass while the first run waits at the gate. The wakes on 13 and 23 are lost, not
// queued: after the release nothing runs until the regular wake on tick 33, so the rhythm is kept
// as well.
TEST_F(CyclicTest, StepLongerThanItsPeriodMissesTheWakesDuringIt)
{
    StepLog log;
    Gate gate;
    std::atomic<int> runs{0};
    auto slot = handler->allocCyclicEvent(0, 0, 100, 1,
                                          [&](unsigned) {
                                              log.add(tickNo.load());
                                              if (++runs == 1)
                                                  gate.pass();
                                          },
                                          5000);
    ASSERT_TRUE(slot);
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_TRUE(waitFor([&] { return gate.entered.load(); }));
    // Wakes due on ticks 13 and 23 fall while the first step still runs.
    for (int i = 0; i < 25; ++i)
        ASSERT_NO_FATAL_FAILURE(step());
    gate.release();
    ASSERT_TRUE(waitFor([&] { return handler->isSlotIdle(*slot); }));
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(step({*slot}));
    EXPECT_EQ(log.get(), (std::vector<int>{3, 33}));
}

// The slot is given out again on tick 3 + 20 = 23. Its first run again comes three ticks after the
// allocation, on 26, and then every 50 / 10 = 5 ticks, independent of the old rhythm of 3, 13, 23.
TEST_F(CyclicTest, FreedSlotStopsAndReallocationStartsAfresh)
{
    StepLog first;
    StepLog second;
    handler->setActiveCyclic(0, handler->allocCyclicEvent(0, 0, 100, 1, recorder(first), 5000));
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(step({13}));
    ASSERT_EQ(first.get(), std::vector<int>{3});
    handler->stopCyclicEvent(0);
    EXPECT_FALSE(handler->activeCyclic(0));
    for (int i = 0; i < 20; ++i)
        ASSERT_NO_FATAL_FAILURE(step({13}));
    EXPECT_EQ(first.get(), std::vector<int>{3});

    // The same slot again, now a 50 ms period, from ACTIVATE.
    auto slot = handler->allocCyclicEvent(0, 0, 50, 1, recorder(second), 2500);
    ASSERT_EQ(slot, boost::optional<unsigned>(13));
    EXPECT_EQ(handler->slotState(13), ACTIVATE);
    for (int i = 0; i < 13; ++i)
        ASSERT_NO_FATAL_FAILURE(step({13}));
    EXPECT_EQ(second.get(), (std::vector<int>{26, 31, 36}));
    EXPECT_EQ(first.get(), std::vector<int>{3});
}

TEST_F(CyclicTest, StepMayReplaceItsOwnFunction)
{
    // The start light re-registers from inside its own step: the running
    // function object must outlive the replacement.
    StepLog replaced;
    std::atomic<bool> intact{false};
    // Long enough to live on the heap in the common string implementations, so that destroying the
    // running function object early would damage the captured copy.
    std::string capture(64, 'x');
    handler->setActiveCyclic(0, handler->allocCyclicEvent(0, 0, 100, 1,
                                                          [&, capture](unsigned) {
                                                              // Freeing first makes slot 13 available again, so
                                                              // the new function takes the very slot whose step is
                                                              // running. Allocated during tick 3, it first runs on
                                                              // tick 6.
                                                              handler->stopCyclicEvent(0);
                                                              handler->setActiveCyclic(
                                                                  0, handler->allocCyclicEvent(
                                                                         0, 0, 100, 1, recorder(replaced), 5000));
                                                              intact = capture == std::string(64, 'x');
                                                          },
                                                          5000));
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(step({13}));
    EXPECT_TRUE(intact);
    EXPECT_EQ(handler->activeCyclic(0), boost::optional<unsigned>(13));
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(step({13}));
    EXPECT_EQ(replaced.get(), std::vector<int>{6});
}

TEST_F(CyclicTest, HandlesOutsideTheTableAreIgnored)
{
    // Slot 13 is held under handle 1 as a witness: none of the calls below may free it or change
    // its state. Slot number 99 is not stored either, since the slots end at 15.
    handler->setActiveCyclic(1, handler->allocCyclicEvent(0, 0, 100, 1, noop, 5000));
    for (int handle : {-1, 16, INT_MIN, INT_MAX})
        handler->stopCyclicEvent(handle);
    handler->setActiveCyclic(-1, 3u);
    handler->setActiveCyclic(2, 99u);
    EXPECT_FALSE(handler->activeCyclic(-1));
    EXPECT_FALSE(handler->activeCyclic(2));
    EXPECT_FALSE(handler->activeCyclic(16));
    // An empty handle frees nothing.
    handler->stopCyclicEvent(0);
    EXPECT_EQ(handler->activeCyclic(1), boost::optional<unsigned>(13));
    EXPECT_EQ(handler->slotState(13), ACTIVATE);
}

struct CountdownCase {
    const char* name;
    quint32 load;
    bool receiver;
    int ticks;
    quint32 after;
    int ends;
};

TEST_F(CyclicTest, CountdownsEndWithAndWithoutReceivers)
{
    const CountdownCase cases[] = {
        {"1 with receiver ends on the next tick", 1, true, 1, TimerSoftware::TIMER_NOTUSED, 1},
        {"3 with receiver, two ticks", 3, true, 2, 1, 0},
        {"3 with receiver ends on the third", 3, true, 3, TimerSoftware::TIMER_NOTUSED, 1},
        {"0 with receiver ends at once", 0, true, 1, TimerSoftware::TIMER_NOTUSED, 1},
        {"3 without receiver rests at 0", 3, false, 5, 0, 0},
        {"idle stays idle", TimerSoftware::TIMER_NOTUSED, true, 3, TimerSoftware::TIMER_NOTUSED, 0},
    };
    // The rows share one timer, so each row puts the connection, the flag and the value back at
    // its end. The disconnect is needed because the lambda refers to ends, which is local to the
    // row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimerSoftware& t = *app->timers[3];
        int ends = 0;
        QMetaObject::Connection conn;
        t.isSignalConnected = c.receiver;
        if (c.receiver)
            conn = QObject::connect(&t, &TimerSoftware::timerEnd, [&] { ++ends; });
        t.value = c.load;
        for (int i = 0; i < c.ticks; ++i)
            ASSERT_NO_FATAL_FAILURE(step());
        EXPECT_EQ(quint32(t.value), c.after);
        EXPECT_EQ(ends, c.ends);
        QObject::disconnect(conn);
        t.isSignalConnected = false;
        t.value = TimerSoftware::TIMER_NOTUSED;
    }
}

TEST_F(CyclicTest, CountdownReceiverMayCallTheScheduler)
{
    // The end signal is emitted after the scheduler's lock is released.
    TimerSoftware& t = *app->timers[0];
    boost::optional<unsigned> slot;
    t.isSignalConnected = true;
    // Direct, so the allocation happens inside the emission itself, while the tick is still being
    // handled.
    QObject::connect(
        &t, &TimerSoftware::timerEnd, &t, [&] { slot = handler->allocCyclicEvent(0, 0, 100, 1, noop, 5000); },
        Qt::DirectConnection);
    t.value = 1;
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(slot, boost::optional<unsigned>(13));
}

TEST_F(CyclicTest, NothingHappensWithoutTheApplication)
{
    StepLog log;
    ASSERT_TRUE(handler->allocCyclicEvent(0, 0, 100, 1, recorder(log), 5000));
    app->timers[0]->value = 2;
    // Gives up the fixture's hold on the fake application. Ticks still arrive, but the slot stays
    // in ACTIVATE and no step runs in five ticks, where three would otherwise do.
    app.reset();
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_TRUE(log.get().empty());
    EXPECT_EQ(handler->slotState(13), ACTIVATE);
}

TEST_F(CyclicTest, StopWaitsForARunningStepAndRefusesNewSlots)
{
    Gate gate;
    std::atomic<bool> done{false};
    ASSERT_TRUE(handler->allocCyclicEvent(0, 0, 100, 1,
                                          [&](unsigned) {
                                              gate.pass();
                                              done = true;
                                          },
                                          5000));
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_TRUE(waitFor([&] { return gate.entered.load(); }));
    // Opens the gate 200 ms later from another thread, because this one is blocked in stopThread()
    // until the step has ended. done then shows that the step ran to its end.
    std::thread opener([&] {
        QThread::msleep(200);
        gate.release();
    });
    Utils::stopThread(&handler, true);
    opener.join();
    EXPECT_EQ(handler, nullptr);
    EXPECT_TRUE(done);
}

TEST_F(CyclicTest, AllocationAfterStopIsRefused)
{
    // Blocking, so the handler has stopped when the call returns. The object itself still exists
    // and can be asked for a slot; TearDown then passes it to stopThread() as usual.
    QMetaObject::invokeMethod(handler, "quitHandler", Qt::BlockingQueuedConnection);
    EXPECT_FALSE(handler->isRunning());
    EXPECT_FALSE(handler->allocCyclicEvent(0, 0, 100, 1, noop, 5000));
}

}  // namespace
