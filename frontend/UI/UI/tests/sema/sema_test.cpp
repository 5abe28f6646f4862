// The start light's sequences, start key and line events, run control,
// status message and the faults it must not have.
#include "SemaRecorder.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace semats;
using E = SemaEnum;
using Vt::Korvex::UI::SemaInterval;

namespace {

class SemaTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString ini() const { return dir.path() + QStringLiteral("/Cadrix.ini"); }

    // An alpine-ski series every 60 s from 12:00:00, activated at 11:59:45.
    void startAlpineAuto(Bench& b)
    {
        b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
        b.sema.initSema();
        b.sema.setStartTime(timeOfDay(12, 0, 0));
        b.sema.setStartDate(day());
        b.sema.setRepetitionTime(60 * SEC);
        b.sema.setSequenceStatus(true);
        b.rec->runTasks();
    }
    static void drainEvents()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static QJsonObject lastStatus(const Recorder& rec)
    {
        const QString text = rec.texts.isEmpty() ? QString() : rec.texts.last();
        QString type, section, id;
        QJsonArray data;
        if (!Vt::Korvex::UI::Utils::parseJsonData(QString(text).remove(QChar(9)).remove(QChar(2)), type, section, id,
                                                  data))
            return {};
        return data.at(0).toObject();
    }
};

// --- Sequences ---

TEST_F(SemaTest, BuiltInSequencesNamesAndTexts)
{
    Bench b(at(12, 0, 0), ini());
    Sema& s = b.sema;
    EXPECT_EQ(s.getListIntervalTime(E::SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN), (QVariantList{-10, 0, 11}));
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_ALPINE_SKI), 9);
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_RALLY), 8);
    EXPECT_EQ(s.getIntervalTime(7, E::SEMA_SEQUENCE_RALLY), 21 * SEC);
    EXPECT_EQ(s.getIntervalTime(7, E::SEMA_SEQUENCE_SHAKEDOWN), 16 * SEC);
    EXPECT_EQ(s.getIntervalColor(1, E::SEMA_SEQUENCE_NORDIC_SKI), E::SEMA_COLOR_RED);
    EXPECT_TRUE(s.getIntervalIsFalseStartWindow(2, E::SEMA_SEQUENCE_NORDIC_SKI));
    EXPECT_TRUE(s.getNameFromSequenceType(6).isEmpty());
    EXPECT_TRUE(s.getNameFromSequenceType(7).isEmpty());
    EXPECT_TRUE(s.getIdFromSequenceType(-1).isEmpty());
    EXPECT_EQ(s.getNameFromSequenceType(1), QStringLiteral("NORDIK SKI"));
    EXPECT_EQ(s.getIdFromSequenceType(5), Sema::ID_UPHILL_COUNTDOWN);
    EXPECT_TRUE(Sema::getStringColor(E::SEMA_COLOR_ALL).isEmpty());
    EXPECT_EQ(Sema::getStringColor(E::SEMA_COLOR_YELLOW_PIXEL), QStringLiteral("Yellow Pixel"));
    EXPECT_EQ(Sema::getStringSound(E::SEMA_SOUND_LONG_BOOP), QStringLiteral("Long Boop"));
    EXPECT_TRUE(Sema::getStringSound(9).isEmpty());

    s.setIntervalTime(0, E::SEMA_SEQUENCE_ALPINE_SKI, -600000);
    EXPECT_EQ(s.getIntervalTime(0, E::SEMA_SEQUENCE_ALPINE_SKI), -600000);
    s.setInterval(0, E::SEMA_SEQUENCE_CUSTOM, SemaInterval{1, E::SEMA_SOUND_BIP, E::SEMA_COLOR_RED, true});
    s.resetAllIntervals();
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_CUSTOM), 0);
    EXPECT_EQ(s.getIntervalTime(0, E::SEMA_SEQUENCE_ALPINE_SKI), -10 * SEC);

    // Tones of the four sounds; silent and unknown play nothing.
    for (int sound : {0, 1, 2, 3, 4, 5})
        s.setCurrentSequenceSound(sound);
    EXPECT_EQ(b.rec->tones, (QStringList{"922/300", "460/300", "1840/1000", "460/1000"}));
}

// The screens' setters take only the light's colours and sounds: any other
// number is no value of the enum, and leaves the interval as it was.
TEST_F(SemaTest, IntervalSettersTakeOnlyTheLightsValues)
{
    struct Row {
        const char* name;
        int value;
        bool taken;
    };
    struct Field {
        const char* name;
        void (Sema::*set)(int, E::SemaSequenceType, int);
        std::vector<Row> rows;
    };
    const Field fields[] = {
        {"colour", &Sema::setIntervalColor,
         {{"none", E::NO_SEMA_COLOR, true}, {"all, the last", E::SEMA_COLOR_ALL, true},
          {"past the last", E::MAX_SEMA_COLOR, false}, {"far out", 99, false}, {"negative", -1, false}}},
        {"sound", &Sema::setIntervalSound,
         {{"silent", E::NO_SEMA_SOUND, true}, {"long boop, the last", E::SEMA_SOUND_LONG_BOOP, true},
          {"past the last", E::MAX_SEMA_SOUND, false}, {"far out", 1 << 20, false}, {"negative", -2, false}}},
    };
    Bench b(at(12, 0, 0), ini());
    Sema& s = b.sema;
    const SemaInterval before{-3, E::SEMA_SOUND_BIP, E::SEMA_COLOR_RED, true};
    for (const Field& field : fields) {
        for (const Row& row : field.rows) {
            SCOPED_TRACE(std::string(field.name) + " " + row.name);
            s.setInterval(0, E::SEMA_SEQUENCE_CUSTOM, before);
            (s.*field.set)(0, E::SEMA_SEQUENCE_CUSTOM, row.value);
            SemaInterval expected = before;
            if (row.taken && field.set == &Sema::setIntervalColor)
                expected.color = static_cast<E::SemaColor>(row.value);
            else if (row.taken)
                expected.sound = static_cast<E::SemaSound>(row.value);
            EXPECT_EQ(s.getInterval(0, E::SEMA_SEQUENCE_CUSTOM), expected);
        }
        // A refused value makes no interval where there was none.
        (s.*field.set)(5, E::SEMA_SEQUENCE_CUSTOM, 99);
        EXPECT_EQ(s.interval.count({5, E::SEMA_SEQUENCE_CUSTOM}), 0u) << field.name;
    }
    EXPECT_EQ(s.getIntervalColor(0, E::SEMA_SEQUENCE_CUSTOM), E::SEMA_COLOR_RED);
    EXPECT_EQ(s.getIntervalSound(0, E::SEMA_SEQUENCE_CUSTOM), E::SEMA_SOUND_BIP);
}

// Readers never insert (an absent key reads as zero) and take the lock.
TEST_F(SemaTest, TableReadersNeitherInsertNorRace)
{
    Bench b(at(12, 0, 0), ini());
    Sema& s = b.sema;
    EXPECT_EQ(s.getInterval(40, E::SEMA_SEQUENCE_ALPINE_SKI), SemaInterval{});
    EXPECT_EQ(s.getIntervalColor(9, E::SEMA_SEQUENCE_ALPINE_SKI), E::NO_SEMA_COLOR);
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_ALPINE_SKI), 9);
    EXPECT_EQ(s.interval.size(), 8u * 3 + 9 * 2 + 3);

    std::atomic<bool> done{false};
    std::atomic<long> tid{0};
    s.lock();
    std::thread reader([&] {
        tid = syscall(SYS_gettid);
        s.getIntervalTime(0, E::SEMA_SEQUENCE_ALPINE_SKI);
        done = true;
    });
    // The reader comes to wait in the kernel for the lock (a futex wait).
    const auto waitsInTheKernel = [&] {
        std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
        long number = -1;
        return tid.load() != 0 && (in >> number) && number == SYS_futex;
    };
    EXPECT_TRUE(QTest::qWaitFor(waitsInTheKernel, 10000));
    EXPECT_FALSE(done.load());
    s.unlock();
    reader.join();
    EXPECT_TRUE(done.load());
}

// --- Start key and line events ---

struct EventCase {
    const char* name;
    std::function<void(Bench&)> run;
    std::function<void(Bench&)> check;
};

class EventTable : public SemaTest, public ::testing::WithParamInterface<EventCase>
{
};

TEST_P(EventTable, Case)
{
    Bench b(at(11, 59, 45), ini());
    GetParam().run(b);
    b.rec->runTasks();
    GetParam().check(b);
}

// Runs the alpine series up to the given moment, 100 ms apart.
void upTo(Bench& b, qint64 until)
{
    for (qint64 t = b.now() - b.now() % 5000 + 5000; t <= until; t += 5000) {
        b.set(t);
        b.sema.sequenceCyclic(0);
    }
}

void alpine(Bench& b, qint64 repetition = 60 * SEC)
{
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.initSema();
    b.sema.setStartTime(timeOfDay(12, 0, 0));
    b.sema.setStartDate(day());
    b.sema.setRepetitionTime(repetition);
    b.sema.setSequenceStatus(true);
}

void line(Bench& b, qint64 ticks, bool falling = true)
{
    b.set(ticks);
    b.sema.onEventReceived(QVariant::fromValue(b.event(1, ticks)), falling);
}

const EventCase kEventCases[] = {
    {"ShortPressPausesAndResumes",
     [](Bench& b) {
         alpine(b);
         upTo(b, at(11, 59, 52));
         b.sema.checkEvent(b.event(2, b.now()), true);
         b.sema.checkEvent(b.event(2, b.now()), false);
         EXPECT_TRUE(b.sema.isOff);
         b.sema.checkEvent(b.event(2, b.now()), true);
         b.sema.checkEvent(b.event(2, b.now()), false);
     },
     [](Bench& b) {
         EXPECT_FALSE(b.sema.isOff);
         EXPECT_TRUE(b.sema.getSequenceStatus());
     }},
    {"HoldStepsThePresetAndReleaseDoesNothing",
     [](Bench& b) {
         alpine(b);
         upTo(b, at(11, 59, 52));
         b.sema.changeSequence.setInterval(1);
         b.sema.checkEvent(b.event(2, b.now()), true);
         EXPECT_TRUE(QTest::qWaitFor([&] { return b.rec->presetSteps != 0; }, 10000));
         b.sema.checkEvent(b.event(2, b.now()), false);
     },
     [](Bench& b) {
         EXPECT_EQ(b.rec->presetSteps, 1);
         EXPECT_FALSE(b.sema.isOff);
         EXPECT_EQ(b.sema.getInfo(), QStringLiteral("01:00"));  // the repetition, shown as info
     }},
    {"ManualPressArmsAtTheNextMinute",
     [](Bench& b) {
         b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
         b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
         b.sema.setSequenceStatus(true);
         b.set(at(12, 34, 56, 7));
         b.sema.checkEvent(b.event(2, b.now()), true);
         b.sema.checkEvent(b.event(2, b.now()), false);
     },
     [](Bench& b) {
         EXPECT_EQ(b.sema.actualZero, at(12, 35, 0));
         EXPECT_EQ(b.rec->armed, at(12, 35, 0));
         EXPECT_FALSE(b.sema.isOff);
         EXPECT_TRUE(b.rec->tones.contains(QStringLiteral("2000/300")));
     }},
    {"GapRoundsTowardZeroAndTakesTheZeroWindow",
     [](Bench& b) {
         b.sema.setIsGenerateStart(false);
         alpine(b);
         upTo(b, at(12, 0, 0, 1));
         line(b, at(12, 0, 0) + 19000);  // +0.38 s
     },
     [](Bench& b) {
         EXPECT_EQ(b.sema.startGap, 15000);  // 0.3
         EXPECT_TRUE(b.sema.currentIsNetTime);
         EXPECT_EQ(b.rec->beeper.value.get(), 500u);
         ASSERT_EQ(b.rec->sent.size(), 1u);
         EXPECT_TRUE(b.rec->sent[0]->IsScartIn());
         EXPECT_FALSE(b.rec->sent[0]->IsSkipped());
         EXPECT_EQ(b.rec->sent[0]->BibNumber(), 1);
     }},
    {"EarlyLineInWindowSkipsTheAutoEvent",
     [](Bench& b) {
         alpine(b);
         upTo(b, at(11, 59, 58, 7));
         line(b, at(11, 59, 58, 7) + 1000);  // 1.26 s before the zero
         upTo(b, at(12, 0, 0, 1));
     },
     [](Bench& b) {
         EXPECT_EQ(b.sema.startGap, -60000);  // -1.2
         ASSERT_EQ(b.rec->sent.size(), 2u);
         EXPECT_TRUE(b.rec->sent[0]->IsScartIn());  // interval -2: green, in the window
         EXPECT_TRUE(b.rec->sent[1]->IsAuto());
         EXPECT_TRUE(b.rec->sent[1]->IsSkipped());
     }},
    {"LineAfterTheAutoEventIsSkipped",
     [](Bench& b) {
         alpine(b);
         upTo(b, at(12, 0, 0, 1));
         line(b, at(12, 0, 0, 4));
     },
     [](Bench& b) {
         EXPECT_EQ(b.sema.startGap, 20000);
         ASSERT_TRUE(b.sema.lineEvent);
         EXPECT_TRUE(b.sema.lineEvent->IsSkipped());
         EXPECT_FALSE(b.sema.autoEvent->IsSkipped());
         EXPECT_EQ(Sema::formatShownTime(b.sema.currentTime, true).trimmed(), QStringLiteral("0.4"));
     }},
    {"DarkLineDroppedWhenSkippingOutOfWindow",
     [](Bench& b) {
         b.sema.setIsSkipOutOfWindow(true);
         alpine(b);
         upTo(b, at(11, 59, 48));
         line(b, at(11, 59, 48, 5));
     },
     [](Bench& b) {
         EXPECT_TRUE(b.rec->sent.empty());
         EXPECT_FALSE(b.sema.lineEvent);
     }},
    {"TwoLinesFirstLoggedAtTheSecond",
     [](Bench& b) {
         alpine(b);
         upTo(b, at(12, 0, 1));
         line(b, at(12, 0, 1, 2));
         EXPECT_TRUE(b.rec->saved.empty());
         line(b, at(12, 0, 2, 2));
         ASSERT_EQ(b.rec->saved.size(), 1u);
         EXPECT_EQ(b.rec->saved[0]->Ticks(), at(12, 0, 1, 2));
         upTo(b, at(12, 0, 10, 1));
     },
     [](Bench& b) {
         // End of run: the automatic event, then the second line.
         ASSERT_EQ(b.rec->saved.size(), 3u);
         EXPECT_TRUE(b.rec->saved[1]->IsAuto());
         EXPECT_EQ(b.rec->saved[2]->Ticks(), at(12, 0, 2, 2));
         EXPECT_FALSE(b.sema.lineEvent);
     }},
    {"RisingEdgeOfALineChangesNothing",
     [](Bench& b) {
         alpine(b);
         upTo(b, at(12, 0, 1));
         line(b, at(12, 0, 1, 2), false);
     },
     [](Bench& b) {
         EXPECT_EQ(b.rec->sent.size(), 1u);  // the automatic event only
         EXPECT_FALSE(b.sema.lineEvent);
     }},
};

INSTANTIATE_TEST_SUITE_P(StartKeyAndLines, EventTable, ::testing::ValuesIn(kEventCases),
                         [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

// The false-start delay shows the gap later, from its own timer.
TEST_F(SemaTest, DelayedFalseStartShowsTheGapLater)
{
    Bench b(at(11, 59, 45), ini());
    alpine(b);
    upTo(b, at(12, 0, 0, 1));
    ASSERT_TRUE(b.sema.setDelayFalseStart(1));
    line(b, at(12, 0, 0, 3));
    EXPECT_FALSE(b.sema.currentIsNetTime);
    EXPECT_TRUE(b.sema.timerDelayFalseStart.isActive());
    EXPECT_EQ(b.sema.timerDelayFalseStart.interval(), 1000);
}

// --- Faults ---

// Repetition 0 or below would divide by zero or loop forever: refused.
TEST_F(SemaTest, RepetitionOfZeroOrLessIsRefused)
{
    Bench b(at(11, 59, 45), ini());
    Sema& s = b.sema;
    s.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    EXPECT_FALSE(s.setRepetitionTime(-SEC));
    EXPECT_EQ(s.getRepetitionTime().toLongLong(), 60 * SEC);
    drainEvents();
    ASSERT_EQ(b.rec->boxes.size(), 1);
    EXPECT_TRUE(b.rec->boxes[0].startsWith(QStringLiteral("Repetition time is not valid\nThe minimum time is ")));
    EXPECT_TRUE(s.setRepetitionTime(0));  // a stored 0 is none
    EXPECT_TRUE(s.getRepetitionTime().isNull());

    // A custom sequence whose minimum is 0; the remote start sends 0.
    s.setInterval(0, E::SEMA_SEQUENCE_CUSTOM, SemaInterval{0, E::NO_SEMA_SOUND, E::SEMA_COLOR_OFF, false});
    s.setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
    EXPECT_EQ(s.getMinRepetitionTime(), 0);
    for (qint64 rep : {0LL, -3LL * SEC}) {
        b.rec->boxes.clear();
        s.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), day(), rep, QVariant());
        drainEvents();
        EXPECT_FALSE(s.getSequenceStatus()) << rep;
        EXPECT_EQ(b.rec->boxes.size(), 1) << rep;
    }
    // With a valid repetition the run goes, and its steps end (bounded).
    s.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), day(), 1, QVariant());
    EXPECT_TRUE(s.getSequenceStatus());
    upTo(b, at(11, 59, 50));
}

// The clock jumps forward in the middle of an auto series: the run ends,
// and the next one is the first whose first interval is still ahead, as
// activation chooses it; no output is armed and no automatic event is made
// for a zero already past.
TEST_F(SemaTest, ForwardJumpResumesAtTheFirstZeroNotPast)
{
    // 105.3 s ahead; onto the first interval of the 12:03 run itself; and
    // past it with the 12:03 zero still ahead (that run catches up).
    for (const qint64 jumped : {at(12, 2, 35, 3), at(12, 2, 50), at(12, 2, 55)}) {
        SCOPED_TRACE(jumped);
        Bench j(at(11, 59, 45), ini());
        alpine(j);
        upTo(j, at(12, 0, 5, 1));
        j.set(jumped);
        j.sema.sequenceCyclic(0);
        EXPECT_EQ(j.sema.actualZero, at(12, 3, 0));
        EXPECT_EQ(j.rec->armed, at(12, 3, 0));
        upTo(j, at(12, 2, 59, 9));
        j.rec->runTasks();
        ASSERT_EQ(j.rec->sent.size(), 1u) << "no automatic event for a past zero";
        EXPECT_EQ(j.rec->sent[0]->Ticks(), at(12, 0, 0));
    }
}

// An info text over the end of a run holds the walk, so the run ends late,
// after the first interval of the next run of the series: that run, whose
// zero is still ahead, catches up its missed intervals and starts on time
// instead of being dropped.
TEST_F(SemaTest, InfoTextOverARunEndKeepsTheNextStart)
{
    Bench b(at(11, 59, 45), ini());
    alpine(b, 20 * SEC);  // the minimum: the next run begins as this one ends
    upTo(b, at(12, 0, 9, 5));
    b.sema.timerInfo.setInterval(1);
    b.sema.setInfo(QStringLiteral("02:00"));
    upTo(b, at(12, 0, 13));
    EXPECT_EQ(b.sema.actualZero, at(12, 0, 0)) << "held by the text";
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.sema.getInfo().isEmpty(); }, 10000));
    upTo(b, at(12, 0, 20, 1));
    EXPECT_EQ(b.sema.actualZero, at(12, 0, 20));
    EXPECT_EQ(b.rec->armed, at(12, 0, 20));
    b.rec->runTasks();
    ASSERT_EQ(b.rec->sent.size(), 2u);
    EXPECT_EQ(b.rec->sent[1]->Ticks(), at(12, 0, 20)) << "the next start's automatic event";
}

// A group of equal time as long as a large custom document may hold is
// walked a bounded number of intervals per call of the step, in order, and
// only its first interval makes the automatic event.
TEST_F(SemaTest, LongEqualTimeGroupIsWalkedInBoundedSteps)
{
    Bench b(at(8, 0, 40), ini());
    using S = SemaInterval;
    const auto C = E::SEMA_SEQUENCE_CUSTOM;
    const int group = 5000;
    b.sema.setInterval(0, C, S{-2, E::SEMA_SOUND_BOOP, E::SEMA_COLOR_RED, false});
    for (int i = 1; i <= group; ++i)
        b.sema.setInterval(i, C, S{0, E::NO_SEMA_SOUND, i % 2 ? E::SEMA_COLOR_GREEN : E::SEMA_COLOR_YELLOW, true});
    b.sema.setInterval(group + 1, C, S{3, E::NO_SEMA_SOUND, E::SEMA_COLOR_OFF, false});
    b.sema.setSequenceType(C);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    b.sema.setSequenceStatus(true);
    b.sema.setActivationTime(at(8, 0, 45), true);  // the zero at 08:00:45
    upTo(b, at(8, 0, 44, 9));
    ASSERT_EQ(b.sema.status, 1);

    int calls = 0;
    qint64 t = at(8, 0, 45);
    while (*b.sema.status <= group && calls < 1000) {
        const int before = *b.sema.status;
        b.set(t);
        b.sema.sequenceCyclic(0);
        ++calls;
        t += 5000;
        ASSERT_GT(*b.sema.status, before) << "each call goes on";
        ASSERT_LE(*b.sema.status - before, Sema::MAX_INTERVALS_PER_STEP) << "call " << calls;
    }
    EXPECT_EQ(*b.sema.status, group + 1);
    EXPECT_GE(calls, group / Sema::MAX_INTERVALS_PER_STEP);
    EXPECT_EQ(b.sema.currentColor, E::SEMA_COLOR_YELLOW) << "the group's last colour";
    b.rec->runTasks();
    ASSERT_EQ(b.rec->sent.size(), 1u);
    EXPECT_TRUE(b.rec->sent[0]->IsAuto());
    EXPECT_EQ(b.rec->sent[0]->Ticks(), at(8, 0, 45));
}

// A matrix whose firmware does not answer: every latch waits until released.
class HangingMatrix : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable open;
        bool held = true;
        int latches = 0;
    };
    explicit HangingMatrix(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->latches;
        gate->open.notify_all();  // the test waits for the first latch
        gate->open.wait(lock, [this] { return !gate->held; });
        return true;
    }

private:
    std::shared_ptr<Gate> gate;
};

// The step hands its picture over and goes on: a latch the firmware leaves
// unanswered holds neither the step nor the start light's lock.
TEST_F(SemaTest, StepDoesNotWaitForTheMatrix)
{
    Bench b(at(11, 59, 45), ini());
    auto gate = std::make_shared<HangingMatrix::Gate>();
    b.rec->board = std::make_unique<Vt::Korvex::UI::Displayboard>(std::make_unique<HangingMatrix>(gate));
    // Activation runs a step too: it is watched like the others.
    auto steps = std::async(std::launch::async, [&] {
        alpine(b);
        upTo(b, at(11, 59, 52));
    });
    const bool done = steps.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(done) << "the step waited for the latch";
    {
        // The writer reaches the latch on its own thread, maybe after the steps.
        std::unique_lock<std::mutex> lock(gate->mutex);
        EXPECT_TRUE(gate->open.wait_for(lock, std::chrono::seconds(5), [&] { return gate->latches >= 1; }))
            << "the matrix was written";
    }
    if (done) {
        EXPECT_TRUE(b.rec->lockFree()) << "the start light's lock is free while the latch hangs";
    }
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->held = false;
    }
    gate->open.notify_all();
    steps.wait();
    EXPECT_TRUE(b.rec->board->waitForMatrix(5000));
    EXPECT_EQ(b.sema.currentColor, E::SEMA_COLOR_RED) << "the run went on: red from 11:59:50";
}

// Chained auto-start runs arm the output at every new zero.
TEST_F(SemaTest, ChainedAutoStartRunsArmTheOutput)
{
    Bench b(at(9, 59, 40), ini());
    auto list = QSharedPointer<Vt::Korvex::UI::StartingList>::create();
    for (auto e : {std::make_pair(1, at(10, 0, 0)), std::make_pair(2, at(10, 1, 0))})
        list->items.append(QSharedPointer<Vt::Korvex::UI::StartingListItem>::create(
            Vt::Korvex::UI::StartingListItem{e.first, e.second}));
    b.sema.startingList = list;
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
    b.sema.setSequenceStatus(true);
    EXPECT_EQ(b.rec->armed, at(10, 0, 0));
    upTo(b, at(10, 0, 10, 1));
    EXPECT_EQ(b.sema.actualZero, at(10, 1, 0));
    EXPECT_EQ(b.rec->armed, at(10, 1, 0));
    EXPECT_EQ(b.sema.getBibNumber(), QStringLiteral("2"));
}

// The automatic event is built at the zero with that run's bib, however
// late the pool sends it.
TEST_F(SemaTest, AutoEventBuiltInTheStep)
{
    Bench b(at(11, 59, 45), ini());
    alpine(b);
    b.rec->runTasks();
    upTo(b, at(12, 0, 0, 1));
    ASSERT_EQ(b.rec->tasks.size(), 1u);
    EXPECT_TRUE(b.rec->sent.empty());  // only the sending is left to the pool
    upTo(b, at(12, 0, 10, 1));         // the run ends, the next zero and bib come
    EXPECT_EQ(b.sema.getBibNumber(), QStringLiteral("2"));
    b.rec->runTasks();
    ASSERT_EQ(b.rec->sent.size(), 1u);
    EXPECT_EQ(b.rec->sent[0]->Ticks(), at(12, 0, 0));
    EXPECT_EQ(b.rec->sent[0]->BibNumber(), 1);
    EXPECT_EQ(b.rec->sent[0]->PhysicalChannel(), 9);
    EXPECT_EQ(b.rec->sent[0]->Id().size(), 36);
    // Logged too, at the end of its run.
    ASSERT_EQ(b.rec->saved.size(), 1u);
    EXPECT_EQ(b.rec->saved[0]->Id(), b.rec->sent[0]->Id());
}

// The operator is asked, and boxes are shown, with the state lock free.
TEST_F(SemaTest, QuestionsAndBoxesWithoutTheLock)
{
    Bench b(at(11, 59, 45), ini());
    Sema& s = b.sema;
    QSignalSpy checked(&s, &Sema::startDateChecked);
    // An earlier date is asked about, the answer told by signal.
    for (bool yes : {false, true}) {
        b.rec->sureAnswer = yes;
        EXPECT_FALSE(s.checkStartDate(day() - 4320000000LL));
        EXPECT_TRUE(checked.isEmpty()) << "answered inside the call";
        drainEvents();
        ASSERT_EQ(checked.size(), 1);
        EXPECT_EQ(checked.at(0).at(0), QVariant(day() - 4320000000LL));
        EXPECT_EQ(checked.at(0).at(1).toBool(), yes);
        checked.clear();
    }
    const QString question = QStringLiteral("The date is earlier than the current date");
    EXPECT_EQ(b.rec->asked, (QStringList{question, question}));
    EXPECT_TRUE(b.rec->lockFreeAtAsk);
    EXPECT_TRUE(s.checkStartDate(day()));
    EXPECT_TRUE(s.checkStartDate(QVariant()));
    drainEvents();
    EXPECT_TRUE(checked.isEmpty());

    s.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    s.setStartTime(timeOfDay(12, 0, 0));
    s.setStartDate(day());
    s.setRepetitionTime(15 * SEC);
    s.setSequenceStatus(true);
    EXPECT_TRUE(b.rec->boxes.isEmpty());  // queued, not shown inside the lock
    drainEvents();
    ASSERT_EQ(b.rec->boxes.size(), 1);
    EXPECT_EQ(b.rec->boxes[0], QStringLiteral("Repetition time is not valid\nThe minimum time is 00:00:20"));
    EXPECT_EQ(b.rec->boxMs, 2000);
    EXPECT_TRUE(b.rec->lockFreeAtBox);
    EXPECT_TRUE(s.getRepetitionTime().isNull());
    EXPECT_FALSE(s.getSequenceStatus());
}

// Values recorded as sent are only those that went out.
TEST_F(SemaTest, StatusRecordsOnlyWhatWasSent)
{
    Bench b(at(11, 59, 45), ini());
    Sema& s = b.sema;
    s.isOutputStatusEnabled = true;
    s.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    s.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    s.setSequenceStatus(true);  // active, nothing drawn yet
    s.currentColor = E::NO_SEMA_COLOR;
    b.rec->texts.clear();
    s.sendStatus(false);
    EXPECT_TRUE(b.rec->texts.isEmpty());
    s.reset(true);
    s.sendStatus(false);
    ASSERT_EQ(b.rec->texts.size(), 1);
    const QJsonObject o = lastStatus(*b.rec);
    EXPECT_TRUE(o.value(QStringLiteral("IsActive")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("Color")).toString(), QStringLiteral("OFF"));
}

TEST_F(SemaTest, StatusKeysAsTheyApply)
{
    Bench b(at(11, 59, 45), ini());
    Sema& s = b.sema;
    s.clearOldStatus();
    s.sendStatus(true);
    QJsonObject o = lastStatus(*b.rec);
    EXPECT_EQ(o.keys(), (QStringList{"BatteryPerc", "BibNumber", "DisplayboardMode", "IsActive", "IsExtSupplyValid",
                                     "IsGPSEnabled", "IsLowBattery", "IsRunning", "IsSynchronized", "IsWifiEnabled",
                                     "TimeOfDay"}));
    s.sendStatus(true);
    EXPECT_EQ(lastStatus(*b.rec).size(), o.size());
    // Not asked and not enabled: nothing; enabled: only what changed.
    const int sent = b.rec->texts.size();
    s.sendStatus(false);
    EXPECT_EQ(b.rec->texts.size(), sent);
    s.isOutputStatusEnabled = true;
    s.sendStatus(false);
    EXPECT_TRUE(lastStatus(*b.rec).isEmpty());
    b.rec->status.isGPSEnabled = true;
    b.rec->status.gpsNumSatellites = 7;
    s.sendStatus(false);
    o = lastStatus(*b.rec);
    EXPECT_EQ(o.keys(), (QStringList{"GPSNumSatellites", "GPSSynchedStatus", "IsGPSEnabled",
                                     "IsGPSSynchedByCountinuos", "IsGPSValid"}));
    EXPECT_EQ(o.value(QStringLiteral("GPSNumSatellites")).toInt(), 7);
    // Display board in a timing screen: no run keys.
    b.rec->boardMode = 1;
    b.rec->inTimingMenu = true;
    s.clearOldStatus();
    s.sendStatus(true);
    o = lastStatus(*b.rec);
    for (const char* k : {"IsActive", "IsRunning", "BibNumber", "YellowPixelCount", "Color", "Time"})
        EXPECT_FALSE(o.contains(QLatin1String(k))) << k;
}

// In display-board mode within a timing screen the panel is not the start
// light's: only a status every 10 s.
TEST_F(SemaTest, DisplayBoardModeSendsStatusEvery10s)
{
    Bench b(at(11, 0, 0), ini());
    b.sema.isOutputStatusEnabled = true;
    b.rec->boardMode = 1;
    b.rec->inTimingMenu = true;
    for (qint64 t = at(11, 0, 0) + 1500; t < at(11, 0, 25); t += 5000) {
        b.set(t);
        b.sema.sequenceCyclic(0);
    }
    EXPECT_EQ(b.rec->texts.size(), 3);  // at 0, 10 and 20 s
    EXPECT_TRUE(b.rec->colours.isEmpty());
    EXPECT_TRUE(b.times.isEmpty());
}

// The bib set from outside is kept; a run no longer advances it.
TEST_F(SemaTest, BibFromOutsideStopsAdvancing)
{
    Bench b(at(11, 59, 45), ini());
    alpine(b);
    QSignalSpy spy(&b.sema, &Sema::bibNumberChanged);
    b.sema.setBibNumber(1);
    EXPECT_EQ(spy.count(), 0);
    upTo(b, at(12, 0, 10, 1));
    EXPECT_EQ(b.sema.getBibNumber(), QStringLiteral("1"));
    EXPECT_EQ(spy.count(), 0);
}

// Delays whose milliseconds overflow an int are refused.
TEST_F(SemaTest, FalseStartDelayBounded)
{
    Bench b(at(11, 59, 45), ini());
    QSignalSpy spy(&b.sema, &Sema::delayFalseStartChanged);
    EXPECT_FALSE(b.sema.setDelayFalseStart(-1));
    EXPECT_FALSE(b.sema.setDelayFalseStart(Sema::MAX_DELAY_FALSE_START + 1));
    EXPECT_EQ(b.sema.delayFalseStart, 0);
    EXPECT_TRUE(b.sema.setDelayFalseStart(Sema::MAX_DELAY_FALSE_START));
    EXPECT_EQ(spy.count(), 1);
    QSettings stored(ini(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("DelayFalseStart")).toInt(), Sema::MAX_DELAY_FALSE_START);
}

// --- Engine ---

// The pattern of a paused light, second by second: what is drawn (the
// blinking one settles the pending interval in its first two seconds) and
// what the panel holds at the end.
TEST_F(SemaTest, OffPatterns)
{
    struct Case {
        E::SemaOffMode mode;
        QStringList drawn;  // over six seconds
        bool red, yellow;   // lamps lit on the panel after them
    };
    const Case cases[] = {
        {E::SEMA_OFF_MODE_BLINKING_RED, {"RED", "RED", "OFF", "RED", "OFF"}, false, false},
        {E::SEMA_OFF_MODE_ONLY_RED, {"RED"}, true, false},
        {E::SEMA_OFF_MODE_OFF, {"OFF"}, false, false},
        {E::SEMA_OFF_MODE_ON, {"ALL"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Bench b(at(11, 59, 45), ini());
        b.sema.setOffMode(c.mode);
        alpine(b);
        b.sema.changePause();
        b.rec->colours.clear();
        for (int s = 0; s < 6; ++s) {
            b.set(at(11, 59, 46 + s) + 1500);
            b.sema.sequenceCyclic(0);
        }
        EXPECT_EQ(b.rec->colours, c.drawn);
        const QByteArray panel = b.rec->board->picture();
        EXPECT_EQ(panel.count(char(1)) > 0, c.red);
        EXPECT_EQ(panel.count(char(3)) > 0, c.yellow);
    }
}

TEST_F(SemaTest, TwoLineInfoWithoutARunThenGone)
{
    Bench b(at(11, 59, 45), ini());
    b.sema.timerInfo.setInterval(30);
    b.sema.setInfo(QStringLiteral("Cadrix\nV 1.3.0"));
    b.set(at(11, 59, 46) + 1500);
    b.sema.sequenceCyclic(0);
    const int green = 2;
    // Row 0 and row 8 carry the two lines.
    int top = 0, bottom = 0;
    for (int x = 0; x < 48; ++x) {
        for (int y = 0; y < 7; ++y)
            top += b.rec->board->pixel(x, y) == green;
        for (int y = 8; y < 15; ++y)
            bottom += b.rec->board->pixel(x, y) == green;
    }
    EXPECT_GT(top, 10);
    EXPECT_GT(bottom, 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.sema.getInfo().isEmpty(); }, 10000));
    EXPECT_EQ(b.rec->board->picture().count(char(green)), 0);
}

TEST_F(SemaTest, LedTestTwiceStartsThenEnds)
{
    Bench b(at(11, 59, 45), ini());
    QSignalSpy spy(&b.sema, &Sema::isShowingLedTestChanged);
    b.sema.setLedTest(true);
    EXPECT_TRUE(b.sema.isShowingLedTest());
    b.sema.setLedTest(true);
    EXPECT_FALSE(b.sema.isShowingLedTest());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(SemaTest, SettersStoreAndSignalOnChange)
{
    Bench b(at(11, 59, 45), ini());
    QSignalSpy spy(&b.sema, &Sema::offModeChanged);
    b.sema.setOffMode(E::SEMA_OFF_MODE_BLINKING_RED);
    EXPECT_EQ(spy.count(), 0);
    b.sema.setOffMode(E::SEMA_OFF_MODE_ON);
    EXPECT_EQ(spy.count(), 1);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    QSettings stored(ini(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("OffMode")).toInt(), 3);
    EXPECT_EQ(stored.value(QStringLiteral("SequenceMode")).toInt(), 0);
}

// --- Run control ---

TEST_F(SemaTest, MinimumRepetitionOfTheBuiltIns)
{
    Bench b(at(11, 59, 45), ini());
    const int want[] = {20, 20, 31, 26, 21, 21};
    for (int t = 0; t < 6; ++t) {
        b.sema.setSequenceType(static_cast<E::SemaSequenceType>(t));
        EXPECT_EQ(b.sema.getMinRepetitionTime(), want[t] * SEC) << t;
    }
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    EXPECT_EQ(b.sema.getMinRepetitionTime(), 0);
}

TEST_F(SemaTest, ManualWithoutNextMinuteStartsAfterTheRoundedKey)
{
    Bench b(at(12, 34, 50), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    b.sema.setIsRestartWithNextMinute(false);
    b.sema.setSequenceStatus(true);
    b.set(at(12, 34, 56, 2));
    b.sema.setActivationTime(false);
    EXPECT_EQ(b.sema.actualZero, at(12, 35, 7));
    EXPECT_EQ(b.sema.currentTime, -10 * SEC);
}

TEST_F(SemaTest, RemoteManualStartTodayEvenWhenPast)
{
    Bench b(at(12, 0, 0), ini());
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.startSequence(E::SEQUENCE_MODE_MANUAL, timeOfDay(11, 59, 55), boost::none, boost::none, 12);
    EXPECT_EQ(b.sema.actualZero, at(11, 59, 55));
    EXPECT_EQ(b.sema.getBibNumber(), QStringLiteral("12"));
    EXPECT_TRUE(b.sema.bibNumberFromDevice);
    EXPECT_FALSE(b.sema.isOff);
}

TEST_F(SemaTest, NothingWithoutASequenceAndUnchangedValuesKeepTheRun)
{
    Bench b(at(11, 59, 45), ini());
    b.sema.setIsOff(false);
    EXPECT_TRUE(b.sema.isOff);
    b.sema.startSequence(E::SEQUENCE_MODE_AUTO, 0, day(), 60 * SEC, QVariant());
    EXPECT_FALSE(b.sema.getSequenceStatus());
    alpine(b);
    ASSERT_TRUE(b.sema.getSequenceStatus());
    EXPECT_FALSE(b.sema.setStartTime(timeOfDay(12, 0, 0)));
    EXPECT_TRUE(b.sema.getSequenceStatus());
    EXPECT_TRUE(b.sema.setStartTime(timeOfDay(12, 0, 1)));
    EXPECT_FALSE(b.sema.getSequenceStatus());
}

TEST_F(SemaTest, AutoStartWithEveryEntryPastStaysDarkWithoutBib)
{
    Bench b(at(11, 0, 0), ini());
    auto list = QSharedPointer<Vt::Korvex::UI::StartingList>::create();
    list->items.append(QSharedPointer<Vt::Korvex::UI::StartingListItem>::create(
        Vt::Korvex::UI::StartingListItem{4, at(10, 0, 0)}));
    b.sema.startingList = list;
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
    b.sema.setSequenceStatus(true);
    EXPECT_TRUE(b.sema.isOff);
    EXPECT_EQ(b.sema.status, 0);
    EXPECT_FALSE(b.sema.actualZero);
    EXPECT_TRUE(b.sema.getBibNumber().isEmpty());
}

TEST_F(SemaTest, SavedDataReadOnce)
{
    Bench b(at(11, 0, 0), ini());
    b.rec->presets = {{100, 200, 300}};
    b.sema.setSequenceMode(E::SEQUENCE_MODE_MANUAL);
    b.sema.saveCurrentData();
    b.sema.sequenceMode = E::SEQUENCE_MODE_AUTO;
    b.rec->presets = {{1, 2, 3}};
    b.sema.loadSavedData();
    EXPECT_EQ(b.sema.sequenceMode, E::SEQUENCE_MODE_MANUAL);
    EXPECT_EQ(b.rec->presets, (std::array<qint64, 3>{{100, 200, 300}}));
    b.rec->presets = {{1, 2, 3}};
    b.sema.sequenceMode = E::SEQUENCE_MODE_AUTO;
    b.sema.loadSavedData();
    EXPECT_EQ(b.sema.sequenceMode, E::SEQUENCE_MODE_AUTO);
    EXPECT_EQ(b.rec->presets, (std::array<qint64, 3>{{1, 2, 3}}));
}

TEST_F(SemaTest, SetSemaDrawsOnlyWhatChanged)
{
    Bench b(at(11, 0, 0), ini());
    b.sema.setSema(QStringLiteral("HI"), E::SEMA_COLOR_RED);
    EXPECT_EQ(b.rec->colours, QStringList{"RED"});
    b.sema.setSema(QStringLiteral("HI"), E::SEMA_COLOR_RED);
    EXPECT_EQ(b.rec->colours, QStringList{"RED"});
    QSignalSpy spy(&b.sema, &Sema::semaTimeChanged);
    b.sema.setSema(QStringLiteral("HO"), E::SEMA_COLOR_RED);
    EXPECT_EQ(b.rec->colours, QStringList{"RED"});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("HO"));
}

}  // namespace
