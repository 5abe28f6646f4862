// Golden timelines of the start light: one line per step that acted
// (offset from the zero | colours drawn | tones | outputs | shown times |
// other), steps 100 ms apart and 30 ms after the second. The fixtures are
// in utilities/tests/timelines/; KV8_GOLDEN_UPDATE=1 writes missing ones.
#include "SemaRecorder.h"

#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace semats;
using E = SemaEnum;

namespace {

::testing::AssertionResult matchesTimeline(const QString& name, const QStringList& lines)
{
    // TIMELINE_DIR has to be a string literal from the build: the compiler joins it with "/"
    // before the whole becomes a QString.
    const QString path = QStringLiteral(TIMELINE_DIR "/") + name + QStringLiteral(".txt");
    QFile file(path);
    // The text ends with a newline, so a fixture edited by hand needs one after its last line too.
    const QString actual = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // Failing to open for reading is what counts as "missing". An existing fixture is therefore
    // never overwritten, even with the variable set: to take a new timeline, delete the old file
    // first. Without the variable the test fails and prints the whole timeline.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (qgetenv("KV8_GOLDEN_UPDATE") == "1" && file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            file.write(actual.toUtf8());
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no timeline " << path.toStdString() << "; actual:\n"
                                             << actual.toStdString();
    }
    const QString expected = QString::fromUtf8(file.readAll());
    if (expected == actual)
        return ::testing::AssertionSuccess();
    const QStringList want = expected.split(QLatin1Char('\n'));
    const QStringList got = actual.split(QLatin1Char('\n'));
    std::string diff;
    // Runs to the longer of the two lists. value(i) gives an empty string past the end, so lines
    // that one side lacks are listed against nothing instead of reading out of range. Lines are
    // compared by position: one extra step near the top can make all later lines show up as
    // different.
    for (int i = 0; i < std::max(want.size(), got.size()); ++i) {
        const QString a = want.value(i), b = got.value(i);
        if (a != b)
            diff += "line " + std::to_string(i + 1) + "\n  want: " + a.toStdString() + "\n  got:  " +
                    b.toStdString() + "\n";
    }
    return ::testing::AssertionFailure() << name.toStdString() << " differs:\n" << diff;
}

class Timeline : public ::testing::Test
{
protected:
    // A fresh folder for each test, so no settings carry over from another one. It belongs to the
    // fixture and the Bench is local to the test body, so the Bench is gone before the folder is
    // removed.
    QTemporaryDir dir;
    QString ini() const { return dir.path() + QStringLiteral("/Cadrix.ini"); }
};

TEST_F(Timeline, AlpineAuto60s)
{
    Bench b(at(11, 59, 45), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.initSema();
    b.sema.setStartTime(timeOfDay(12, 0, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.line(QStringLiteral("setup"));
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    const qint64 zero = at(12, 0, 0);
    // Checked before any step: activation alone must already have chosen the zero. From 11:59:45
    // that is the start time itself, 15 s ahead.
    EXPECT_EQ(b.sema.actualZero, zero);
    b.run(at(11, 59, 45), at(12, 0, 11), zero);
    EXPECT_TRUE(matchesTimeline(QStringLiteral("alpine_auto_60s"), b.lines));
}

// A manual run started by a key: pressed at 12:34:56.6, released at 12:34:56.7, with the zero at
// the next full minute.
TEST_F(Timeline, NordicManualKey)
{
    Bench b(at(12, 34, 50), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_NORDIC_SKI);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    b.sema.initSema();
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("setup"));
    b.set(at(12, 34, 56, 6));
    b.sema.checkEvent(b.event(2, b.now()), true);
    b.set(at(12, 34, 56, 7));
    b.sema.checkEvent(b.event(2, b.now()), false);
    // Written out, not read from actualZero. It is only the origin of the offsets, so the
    // recording starts about 3.3 s before it; a light that chose another zero shows up as a
    // difference from the fixture.
    const qint64 zero = at(12, 35, 0);
    b.line(QStringLiteral("key"));
    b.run(at(12, 34, 56, 7), at(12, 35, 11), zero);
    EXPECT_TRUE(matchesTimeline(QStringLiteral("nordic_manual_key"), b.lines));
}

TEST_F(Timeline, RallyAutoStartList)
{
    Bench b(at(9, 30, 0), ini());
    auto list = QSharedPointer<Vt::Korvex::UI::StartingList>::create();
    list->name = QStringLiteral("List");
    // Out of order on purpose: at 09:30 the second entry's 09:00 has already passed, so only bibs
    // 1 and 3 have starts to come.
    for (auto entry : {std::make_pair(1, at(10, 0, 0)), std::make_pair(2, at(9, 0, 0)), std::make_pair(3, at(10, 30, 0))})
        list->items.append(QSharedPointer<Vt::Korvex::UI::StartingListItem>::create(
            Vt::Korvex::UI::StartingListItem{entry.first, entry.second}));
    b.sema.startingList = list;
    b.sema.setSequenceType(E::SEMA_SEQUENCE_RALLY);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
    b.line(QStringLiteral("setup"));
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    // Only the time around each start is stepped, from 12 s before to 22 s after, each with its
    // own zero. The clock jumps from 10:00:22 to 10:29:48 in between, so the light has to move on
    // to bib 3 without having seen the steps of the gap.
    b.run(at(9, 59, 48), at(10, 0, 22), at(10, 0, 0));
    b.run(at(10, 29, 48), at(10, 30, 22), at(10, 30, 0));
    // After the last entry nothing is left to count down to: the zero has no value and no bib is
    // shown.
    EXPECT_FALSE(b.sema.actualZero);
    EXPECT_TRUE(b.sema.getBibNumber().isEmpty());
    EXPECT_TRUE(matchesTimeline(QStringLiteral("rally_autostart_list"), b.lines));
}

TEST_F(Timeline, ShakedownActivatedLate)
{
    Bench b(at(10, 5, 52), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_SHAKEDOWN);
    b.sema.setStartTime(timeOfDay(10, 0, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.line(QStringLiteral("setup"));
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    // Starts fall on each full minute from 10:00:00. At 10:05:52 the one at 10:06:00 is only 8 s
    // away and is passed over; the zero is the one after it.
    EXPECT_EQ(b.sema.actualZero, at(10, 7, 0));
    b.run(at(10, 6, 48), at(10, 7, 1), at(10, 7, 0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("shakedown_activated_late"), b.lines));
}

TEST_F(Timeline, UphillCountdownStatus)
{
    Bench b(at(8, 0, 45), ini());
    // Statuses are part of this timeline: the light has to send them and the recorder has to log
    // them, so both switches are set before the activation.
    b.rec->logStatus = true;
    b.sema.isOutputStatusEnabled = true;
    b.sema.setSequenceType(E::SEMA_SEQUENCE_UPHILL_COUNTDOWN);
    b.sema.setStartTime(timeOfDay(8, 1, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    b.run(at(8, 0, 49), at(8, 1, 12), at(8, 1, 0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("uphill_countdown"), b.lines));
}

// Same clock, start and steps as the countdown test above, but statuses are not switched on here,
// so the two fixtures differ in that as well.
TEST_F(Timeline, UphillNoCountdown)
{
    Bench b(at(8, 0, 45), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN);
    b.sema.setStartTime(timeOfDay(8, 1, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    b.run(at(8, 0, 49), at(8, 1, 12), at(8, 1, 0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("uphill_no_countdown"), b.lines));
}

TEST_F(Timeline, CustomEqualTimeGroupAndDarkEnd)
{
    Bench b(at(8, 0, 45), ini());
    using S = Vt::Korvex::UI::SemaInterval;
    const auto C = E::SEMA_SEQUENCE_CUSTOM;
    b.sema.setInterval(0, C, S{-3, E::SEMA_SOUND_BOOP, E::SEMA_COLOR_RED, false});
    // This interval and the next share time 0 but differ in colour and sound: the fixture holds
    // what the light does with two intervals due at the same moment.
    b.sema.setInterval(1, C, S{0, E::SEMA_SOUND_LONG_BIP, E::SEMA_COLOR_GREEN, true});
    b.sema.setInterval(2, C, S{0, E::SEMA_SOUND_BIP, E::SEMA_COLOR_YELLOW, true});
    b.sema.setInterval(3, C, S{4, E::NO_SEMA_SOUND, E::SEMA_COLOR_OFF, false});
    b.sema.setSequenceType(C);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    b.sema.setIsRestartWithNextMinute(false);
    b.sema.setSequenceStatus(true);
    b.set(at(8, 0, 46, 5));
    b.sema.setActivationTime(b.now(), true);  // remote: zero at 08:00:46.5 + 3 s rounded up
    b.line(QStringLiteral("armed"));
    // 46.5 s + 3 s is 49.5 s, rounded up to 08:00:50, so the steps end 5 s after the zero, one
    // second past the dark interval at +4. Without a zero, value_or(0) gives offsets that cannot
    // match the fixture, where reading an empty optional would be undefined.
    b.run(at(8, 0, 47), at(8, 0, 55), b.sema.actualZero.value_or(0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("custom_group_dark_end"), b.lines));
}

TEST_F(Timeline, ClockBackOneHour)
{
    Bench b(at(12, 59, 45), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setStartTime(timeOfDay(12, 0, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    // Both runs count from 13:00:00, so after the jump to 11:59:53 the offsets are near -3607 s,
    // although the light is then 7 s before the 12:00:00 start of the same series.
    b.run(at(12, 59, 48), at(12, 59, 52), at(13, 0, 0));
    // The clock goes back an hour: the countdown follows at once.
    b.run(at(11, 59, 53), at(11, 59, 55), at(13, 0, 0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("clock_back_1h"), b.lines));
}

TEST_F(Timeline, PauseAndResume)
{
    Bench b(at(8, 15, 20), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setStartTime(timeOfDay(8, 0, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    b.run(at(8, 15, 20), at(8, 15, 31), at(8, 16, 0));
    // The same call pauses and resumes, so the two calls must stay paired.
    b.sema.changePause();
    b.line(QStringLiteral("pause"));
    b.run(at(8, 15, 32), at(8, 15, 34), at(8, 16, 0));
    b.set(at(8, 15, 42));
    b.sema.changePause();
    b.line(QStringLiteral("resume"));
    // Resuming moves the start of the series: 08:00:00 was set, and at 08:15:42 it becomes the
    // next full minute, 18 s ahead.
    EXPECT_EQ(b.sema.getStartTime().toLongLong(), timeOfDay(8, 16, 0));
    EXPECT_EQ(b.sema.getStartDate().toLongLong(), day());
    b.run(at(8, 15, 48), at(8, 15, 52), b.sema.actualZero.value_or(0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("pause_resume"), b.lines));
}

TEST_F(Timeline, InfoTextHoldsTheWalk)
{
    Bench b(at(8, 0, 45), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setStartTime(timeOfDay(8, 1, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(60 * SEC);
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    b.run(at(8, 0, 49), at(8, 0, 51), at(8, 1, 0));
    // The info text goes away by a real timer, while the steps run on the bench's own clock. One
    // millisecond keeps the wait below short.
    b.sema.timerInfo.setInterval(1);
    b.sema.setInfo(QStringLiteral("02:00"));
    b.line(QStringLiteral("info"));
    b.run(at(8, 0, 52), at(8, 0, 56), at(8, 1, 0));
    // Handles events until the timer has cleared the text, for at most 10 s. If it stays, the test
    // ends here, since the steps after it are about the light without the text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.sema.getInfo().isEmpty(); }, 10000));
    b.line(QStringLiteral("info gone"));
    // Catches up one interval per call, then on time.
    b.run(at(8, 0, 57), at(8, 0, 58), at(8, 1, 0));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("info_hold"), b.lines));
}

// A start at 10:00:00.5 must not be moved to a full second.
TEST_F(Timeline, ZeroWithTenthsComesOnTime)
{
    Bench b(at(9, 59, 40), ini());
    auto list = QSharedPointer<Vt::Korvex::UI::StartingList>::create();
    list->items.append(QSharedPointer<Vt::Korvex::UI::StartingListItem>::create(
        Vt::Korvex::UI::StartingListItem{7, at(10, 0, 0, 5)}));
    b.sema.startingList = list;
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
    b.sema.setSequenceStatus(true);
    b.line(QStringLiteral("activation"));
    // From 10.5 s to 9.5 s before the zero, so the moment 10 s before it falls at 09:59:50.5, in
    // the middle of the window.
    b.run(at(9, 59, 50), at(9, 59, 51), at(10, 0, 0, 5));
    // From 0.6 s before the zero to 1 s after it: a zero rounded to 10:00:00 or 10:00:01 would act
    // at another offset and differ from the fixture.
    b.run(at(9, 59, 59, 9), at(10, 0, 1, 5), at(10, 0, 0, 5));
    EXPECT_TRUE(matchesTimeline(QStringLiteral("zero_with_tenths"), b.lines));
}

}  // namespace
