/*
 * Checks three small building blocks: a countdown ticked by hand, a property that reads and writes
 * through the functions it is given, and a queue of optional values. The first two run on the test
 * thread alone, while the queue is filled on one thread and emptied on another.
 */
#include "SemaMsg.h"
#include "TimerSoftware.h"

#include <QSignalSpy>
#include <QThread>

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Vt::Korvex::UI::Property;
using Vt::Korvex::UI::SemaMsg;
using Vt::Korvex::UI::TimerSoftware;

namespace {

TEST(TimerSoftware, IdleUntilLoadedThenEndsOnThirdTick)
{
    TimerSoftware timer;
    EXPECT_EQ(quint32(timer.value), 0xFFFFFFFFu);
    QSignalSpy spy(&timer, &TimerSoftware::timerEnd);
    timer.tick();
    EXPECT_EQ(quint32(timer.value), TimerSoftware::TIMER_NOTUSED);

    // With this flag set, the values 2 and 1 pass silently; the third tick emits timerEnd and
    // returns the value to TIMER_NOTUSED, so a fourth does nothing.
    timer.isSignalConnected = true;
    timer.value = 3;
    timer.tick();
    timer.tick();
    EXPECT_EQ(spy.size(), 0);
    timer.tick();
    EXPECT_EQ(spy.size(), 1);
    EXPECT_EQ(quint32(timer.value), TimerSoftware::TIMER_NOTUSED);
    timer.tick();
    EXPECT_EQ(spy.size(), 1);
}

// The spy is connected, but the flag is not set, so the countdown stops at 0 without a signal.
TEST(TimerSoftware, WithoutReceiverRestsAtZero)
{
    TimerSoftware timer;
    QSignalSpy spy(&timer, &TimerSoftware::timerEnd);
    timer.value = 2;
    timer.tick();
    timer.tick();
    EXPECT_EQ(quint32(timer.value), 0u);
    timer.tick();
    EXPECT_EQ(quint32(timer.value), 0u);
    EXPECT_EQ(spy.size(), 0);
}

TEST(Property, GoesThroughGetterAndSetter)
{
    std::vector<std::string> log;
    std::string stored = "a";
    Property<std::string> p([&] { log.push_back("get"); return stored; },
                            [&](const std::string& v) { log.push_back("set " + v); stored = v; });
    p = std::string("b");
    const std::string copy = "c";
    p = copy;
    EXPECT_EQ(p.get(), "c");
    EXPECT_EQ(log, (std::vector<std::string>{"set b", "set c", "get"}));
}

TEST(SemaMsg, HandsValuesAcrossThreadsInOrder)
{
    SemaMsg<int> queue;
    std::vector<boost::optional<int>> taken;
    QThread* taker = QThread::create([&] {
        for (int i = 0; i < 4; ++i) {
            boost::optional<int> v;
            // The return value, not v, ends the wait: a bare wake-up returns true with v empty.
            while (!queue.take(v, 5000)) {
            }
            taken.push_back(v);
        }
    });
    taker->start();
    queue.post(1);
    queue.post(2);
    queue.post();  // a bare wake-up
    queue.post(4);
    // Only after the thread has ended may taken be read, as no lock guards it.
    ASSERT_TRUE(taker->wait(10000));
    delete taker;
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0], boost::optional<int>(1));
    EXPECT_EQ(taken[1], boost::optional<int>(2));
    EXPECT_FALSE(taken[2]);
    EXPECT_EQ(taken[3], boost::optional<int>(4));

    boost::optional<int> none;
    EXPECT_FALSE(queue.take(none, 0));
}

}  // namespace
