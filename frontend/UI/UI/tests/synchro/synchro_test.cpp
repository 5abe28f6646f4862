// The synchro output on a fake clock with recorded output calls.
#include "DateTime.h"
#include "SynchroOutput.h"
#include "Wait.h"

#include <QSignalSpy>

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vt::Korvex::UI;

namespace {

// Arms the synchro output, moves a settable clock and checks which pin calls the output makes and
// when. The clock is g_now, which the fixture hands to DateTime; a test sets it, arms a time,
// calls watchStep and compares the calls that RecordingPins has collected. Reading the record
// empties it, so a comparison covers only what was called since the last one. Times are ticks, 50
// to the millisecond, and a pin call is written as time, pins to set, pins to reset.
struct PinCall {
    qint64 time;
    unsigned set;
    unsigned reset;
    bool operator==(const PinCall& o) const { return time == o.time && set == o.set && reset == o.reset; }
};

std::ostream& operator<<(std::ostream& os, const PinCall& c)
{
    return os << "{" << c.time << ", " << c.set << ", " << c.reset << "}";
}

// Stands in for the pins. A call is recorded before it waits on the hold, so a test can see that
// another thread is inside setDigitalPin while that thread is still stuck there.
class RecordingPins : public SynchroPins
{
public:
    void setDigitalPin(qint64 time, unsigned pinToSet, unsigned pinToReset) override
    {
        // A unique_lock, because the wait has to give the mutex back: with it kept, setHold could
        // never end the hold and a test could not look at the record meanwhile.
        std::unique_lock<std::mutex> l(m);
        calls.push_back({time, pinToSet, pinToReset});
        cv.wait(l, [this] { return !hold; });
    }
    void disableDigitalOut() override
    {
        std::lock_guard<std::mutex> l(m);
        ++disabled;
    }
    std::vector<PinCall> take()
    {
        std::lock_guard<std::mutex> l(m);
        auto c = calls;
        calls.clear();
        return c;
    }
    void setHold(bool h)
    {
        std::lock_guard<std::mutex> l(m);
        hold = h;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    std::vector<PinCall> calls;
    int disabled = 0;
};

// 50 ticks a millisecond make 50000 a second, so the 25000 in the expected calls is a pulse of
// half a second.
constexpr qint64 SEC = 50000;
constexpr qint64 MIN = 60 * SEC;
constexpr qint64 HOUR = 60 * MIN;
// 2021-03-04 00:00 on the tick scale.
const qint64 MIDNIGHT = QDateTime(QDate(2021, 3, 4), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 50;

std::atomic<qint64> g_now{0};

class SynchroTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Noon, so that a time of day can lie ahead today (13:00) or be over already (11:00).
        g_now = MIDNIGHT + 12 * HOUR;
        DateTime::setClock({[] { return g_now.load(); }, [] { return QDateTime::currentDateTimeUtc(); }});
    }
    void TearDown() override { DateTime::setClock({}); }

    // Declared before the output that holds a pointer to it: members go in reverse order, so the
    // pins outlive the output.
    RecordingPins pins;
    SynchroOutput out{&pins};
};

TEST_F(SynchroTest, TimeOfDayIsTodayOrTomorrow)
{
    ASSERT_TRUE(out.setSynchroAtTimeText("13:00:00"));
    EXPECT_EQ(out.synchroAtTime(), boost::optional<qint64>(MIDNIGHT + 13 * HOUR));
    EXPECT_EQ(out.getSynchroAtTime(), "13:00:00");
    EXPECT_TRUE(out.isWatching());
    // 11:00 is over at noon, so it means tomorrow: midnight plus 24 hours plus 11 hours. Arming
    // again sends just the new switch-on, with no switch-off for the 13:00 it replaces.
    ASSERT_TRUE(out.setSynchroAtTimeText("11:00:00"));
    EXPECT_EQ(out.synchroAtTime(), boost::optional<qint64>(MIDNIGHT + DateTime::DAY + 11 * HOUR));
    EXPECT_EQ(pins.take(), (std::vector<PinCall>{{MIDNIGHT + 13 * HOUR, 3, 0},
                                                 {MIDNIGHT + DateTime::DAY + 11 * HOUR, 3, 0}}));
}

TEST_F(SynchroTest, TextThatIsNoTimeIsRefused)
{
    ASSERT_TRUE(out.setSynchroAtTimeText("13:00:00"));
    // Drops the call that armed 13:00, so that the empty record further down speaks for the
    // refused texts alone.
    pins.take();
    QSignalSpy changed(&out, &SynchroOutput::synchroAtTimeChanged);
    // Read whole: a sign or a character in front of the hours would arm the
    // pulse at another time.
    for (const char* text : {"12:6x", "abc", "25:00:00", "-1:00:00", "-01:00:00", "xx12:00:00", "12:00:00 ",
                             "12:-1:00", "12:00"}) {
        EXPECT_FALSE(out.setSynchroAtTimeText(text)) << text;
        EXPECT_FALSE(out.setRepetitionSynchroAtTime(text)) << text;
    }
    EXPECT_EQ(out.synchroAtTime(), boost::optional<qint64>(MIDNIGHT + 13 * HOUR));
    EXPECT_TRUE(out.isWatching());
    EXPECT_TRUE(pins.take().empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(out.repetitionSynchroAtTime());
}

TEST_F(SynchroTest, CancelSwitchesOffAtOnce)
{
    out.setSynchroAtTime(MIDNIGHT + 13 * HOUR, false);
    pins.take();
    // Empty text is a cancel, not a refused time: it returns true, resets the pins with time 0 and
    // disables the output once.
    ASSERT_TRUE(out.setSynchroAtTimeText(""));
    EXPECT_FALSE(out.synchroAtTime());
    EXPECT_FALSE(out.isWatching());
    EXPECT_EQ(out.getSynchroAtTime(), "");
    EXPECT_EQ(pins.take(), (std::vector<PinCall>{{0, 0, 3}}));
    EXPECT_EQ(pins.disabled, 1);
}

TEST_F(SynchroTest, PulseInThePastEndsOnTheFirstWatchStep)
{
    QSignalSpy sent(&out, &SynchroOutput::synchSent);
    QSignalSpy reload(&out, &SynchroOutput::reloadMenuModel);
    // Two seconds ago is past the whole half-second pulse, so a single step arms the switch-off at
    // its proper time, reports the pulse as sent and, with no repetition set, disarms.
    const qint64 at = g_now - 2 * SEC;
    out.setSynchroAtTime(at, false);
    out.watchStep();
    EXPECT_EQ(pins.take(), (std::vector<PinCall>{{at, 3, 0}, {at + 25000, 0, 3}}));
    EXPECT_EQ(sent.count(), 1);
    ASSERT_EQ(reload.count(), 1);
    EXPECT_EQ(reload.at(0).at(0).toString(), "SynchroOutput");
    EXPECT_FALSE(out.synchroAtTime());
    EXPECT_FALSE(out.isWatching());
}

TEST_F(SynchroTest, PulseRepeatsEveryPeriod)
{
    QSignalSpy sent(&out, &SynchroOutput::synchSent);
    QSignalSpy reload(&out, &SynchroOutput::reloadMenuModel);
    ASSERT_TRUE(out.setRepetitionSynchroAtTime("00:01:00"));
    EXPECT_EQ(out.getRepetitionSynchroAtTime(), "00:01:00");
    const qint64 T = g_now + SEC;
    out.setSynchroAtTime(T, false);
    // Each round steps through one pulse: a second before it, 0.1 s into it, just past 0.2 s,
    // where the switch-off is armed, and just past 0.5 s, where the pulse counts as sent and the
    // next period is armed.
    for (int k = 0; k < 3; ++k) {
        const qint64 at = T + k * MIN;
        g_now = at - SEC;
        out.watchStep();  // before the moment: nothing
        g_now = at + 5000;
        out.watchStep();  // 0.1 s after: nothing yet
        g_now = at + 10005;
        out.watchStep();  // switch-off armed
        g_now = at + 25005;
        out.watchStep();  // over: next period armed
        EXPECT_EQ(out.synchroAtTime(), boost::optional<qint64>(at + MIN));
    }
    EXPECT_EQ(sent.count(), 3);
    EXPECT_EQ(reload.count(), 3);
    // Seven calls: the first arming, then a switch-off and the next switch-on for each of the
    // three rounds.
    EXPECT_EQ(pins.take(), (std::vector<PinCall>{{T, 3, 0},
                                                 {T + 25000, 0, 3},
                                                 {T + MIN, 3, 0},
                                                 {T + MIN + 25000, 0, 3},
                                                 {T + 2 * MIN, 3, 0},
                                                 {T + 2 * MIN + 25000, 0, 3},
                                                 {T + 3 * MIN, 3, 0}}));
}

TEST_F(SynchroTest, ForwardClockJumpSkipsToTheNextFuturePeriod)
{
    QSignalSpy sent(&out, &SynchroOutput::synchSent);
    ASSERT_TRUE(out.setRepetitionSynchroAtTime("00:01:00"));
    const qint64 T = g_now + SEC;
    out.setSynchroAtTime(T, false);
    pins.take();
    // Ten and a half periods on, T + 10 min is over and T + 11 min is the next one ahead. Twenty
    // steps are more than the periods missed, so catching up one by one would show in the pin
    // calls and in the count of pulses sent.
    g_now = T + 10 * MIN + 30 * SEC;
    for (int i = 0; i < 20; ++i)
        out.watchStep();
    EXPECT_EQ(out.synchroAtTime(), boost::optional<qint64>(T + 11 * MIN));
    EXPECT_EQ(pins.take(), (std::vector<PinCall>{{T + 25000, 0, 3}, {T + 11 * MIN, 3, 0}}));
    EXPECT_EQ(sent.count(), 1);
}

TEST_F(SynchroTest, ReadingTheTimeNeverWaitsForTheOutputs)
{
    // The intake reads the instant for every event while another thread
    // arms the outputs through the (slow) timing daemon.
    pins.setHold(true);
    std::thread armer([&] { out.setSynchroAtTime(MIDNIGHT + 13 * HOUR, false); });
    // Once the call is in the record, the other thread is inside setDigitalPin and stays there
    // until the hold ends.
    ASSERT_TRUE(rt::waitFor([&] {
        std::lock_guard<std::mutex> l(pins.m);
        return !pins.calls.empty();
    }));
    // The hold ends only after this line, so a read that waited for the arming call would never
    // come back.
    EXPECT_EQ(out.synchroAtTime(), boost::optional<qint64>(MIDNIGHT + 13 * HOUR));
    // Has to come before the join, since the other thread cannot finish while it is held.
    pins.setHold(false);
    armer.join();
}

}  // namespace
