// Runs in a row as a race official makes them: auto-start runs of a
// starting list with a manual run between, their list loaded, the sequence
// screen opened and the start given in every order. Every automatic start
// event carries its entry's bib, and the status, the light's state (what
// the screen shows) and the start output agree with what runs.
#include "SemaRecorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace semats;
using E = SemaEnum;
using Vt::Korvex::UI::SemaStart;

namespace {

void steps(Bench& b, qint64 until)
{
    for (qint64 t = b.now() - b.now() % 5000 + 5000; t <= until; t += 5000) {
        b.set(t);
        b.sema.sequenceCyclic(0);
        b.rec->runTasks();
    }
}

// A starting list of today's date: bib and time of day per entry.
QJsonDocument listOf(const QString& id, std::initializer_list<std::pair<int, const char*>> entries)
{
    QJsonArray items;
    for (const auto& e : entries)
        items.append(QJsonObject{{"BibNumber", e.first}, {"Time", e.second}, {"Date", "02/03/26"}});
    return QJsonDocument(QJsonObject{{"StartingListName", id}, {"StartingListId", id}, {"StartingList", items}});
}

QJsonObject statusOf(Bench& b)
{
    b.rec->texts.clear();
    b.sema.sendStatus(true);
    QString type, section, id;
    QJsonArray data;
    if (b.rec->texts.isEmpty() ||
        !Vt::Korvex::UI::Utils::parseJsonData(QString(b.rec->texts.last()).remove(QChar(9)).remove(QChar(2)), type,
                                              section, id, data))
        return {};
    return data.at(0).toObject();
}

// L: the list loaded (by a command or the list screen); I: the sequence
// screen opens; S: a remote start in auto-start mode, no times given;
// P: the screen's program page switches the run on.
struct Order {
    const char* ops;
};

std::ostream& operator<<(std::ostream& out, const Order& o)
{
    return out << o.ops;
}

class AutoStartRuns : public ::testing::TestWithParam<Order>
{
protected:
    QTemporaryDir dir;

    void autoStartRun(Bench& b, const QJsonDocument& list, int firstBib, qint64 firstZero)
    {
        b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
        for (const char* op = GetParam().ops; *op; ++op) {
            switch (*op) {
            case 'L': ASSERT_TRUE(b.sema.loadStartingList(list)); break;
            case 'I': b.sema.initSema(); break;
            case 'S':
                b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none, QVariant());
                break;
            case 'P': b.sema.setSequenceStatus(true); break;
            }
        }
        steps(b, firstZero - 2 * SEC);
        const QJsonObject status = statusOf(b);
        EXPECT_EQ(status.value("BibNumber").toInt(), firstBib) << "before the first start";
        EXPECT_TRUE(status.value("IsRunning").toBool());
        EXPECT_EQ(b.sema.getBibNumber(), QString::number(firstBib)) << "the screen's NEXT START";
        EXPECT_EQ(b.rec->armed, firstZero);
    }
    static QList<int> autoBibs(const std::vector<EventPtr>& events)
    {
        QList<int> bibs;
        for (const EventPtr& e : events)
            if (e->IsAuto())
                bibs << e->BibNumber().value_or(-1);
        return bibs;
    }
};

TEST_P(AutoStartRuns, EveryStartCarriesItsEntrysBib)
{
    Bench b(at(11, 59, 0), dir.path() + QStringLiteral("/Cadrix.ini"));
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);

    autoStartRun(b, listOf("A", {{7, "12:00:00"}, {8, "12:00:30"}}), 7, at(12, 0, 0));
    steps(b, at(12, 0, 45));
    b.sema.setSequenceStatus(false);

    // A manual run between, its bib given.
    b.sema.startSequence(E::SEQUENCE_MODE_MANUAL, timeOfDay(12, 1, 10), boost::none, boost::none, 30);
    steps(b, at(12, 1, 25));
    b.sema.setSequenceStatus(false);

    autoStartRun(b, listOf("B", {{17, "12:02:00"}, {18, "12:02:30"}}), 17, at(12, 2, 0));
    steps(b, at(12, 2, 45));
    b.sema.setSequenceStatus(false);

    const QList<int> want{7, 8, 30, 17, 18};
    EXPECT_EQ(autoBibs(b.rec->sent), want) << "sent on the links";
    EXPECT_EQ(autoBibs(b.rec->saved), want) << "in the event log";
    EXPECT_EQ(b.rec->tones.count(QStringLiteral("1840/1000")), want.size()) << "one start tone per start";
}

INSTANTIATE_TEST_SUITE_P(Orders, AutoStartRuns,
                         ::testing::Values(Order{"LIS"}, Order{"ILS"}, Order{"LSI"}, Order{"SLI"}, Order{"SIL"},
                                           Order{"ISL"}, Order{"LIP"}, Order{"ILP"}),
                         [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.ops); });

// What the light does, as the status tells it and the screen shows it (its
// RUNNING and its lamps follow isOff): a run is on, or the light is dark and
// no start output is armed.
struct Agreement {
    const char* name;
    std::function<SemaStart(Bench&)> act;
    SemaStart result;
    bool running;
};

std::ostream& operator<<(std::ostream& out, const Agreement& a)
{
    return out << a.name;
}

// Alpine ski every minute from 12:00:00, stepped up to `until`.
void alpineAuto(Bench& b, qint64 until = at(11, 59, 52))
{
    b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    b.sema.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), day(), 60 * SEC, QVariant());
    steps(b, until);
}

const SemaStart kNone = SemaStart::Started;  // rows that are no start

const std::vector<Agreement>& agreements()
{
    static const std::vector<Agreement> rows = {
        // After a restart no sequence is selected: the list loads, nothing
        // runs.
        {"ListLoadedWithoutASequence",
         [](Bench& b) {
             b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::NoSequence, false},
        {"AutoStartWithoutTimesRunsTheList",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, timeOfDay(12, 0, 0), boost::none,
                                         60 * SEC, QVariant());
         },
         SemaStart::Started, true},
        {"AutoStartWithoutAList",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::NoListEntry, false},
        {"AutoStartWithEveryEntryPast",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.loadStartingList(listOf("A", {{7, "11:00:00"}}));
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::NoListEntry, false},
        // The screen's run, then a remote start in another mode without
        // times: the first run ends, the new one runs the list.
        // The screen's run, then a remote start in auto-start mode without
        // times: the first run ends, the new one runs the list.
        {"AutoStartOverAnAutoRun",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             alpineAuto(b, at(11, 59, 40));
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::Started, true},
        {"RepetitionOfZeroWithAMinimumOfZero",
         [](Bench& b) {
             b.sema.setInterval(0, E::SEMA_SEQUENCE_CUSTOM, {0, E::NO_SEMA_SOUND, E::SEMA_COLOR_OFF, false});
             b.sema.setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), day(), 0, QVariant());
         },
         SemaStart::BadRepetitionTime, false},
        {"AutoWithoutDate",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), boost::none, 60 * SEC,
                                         QVariant());
         },
         SemaStart::NoStartTime, false},
        // The same start again keeps the run and its zero; a paused run
        // starts again.
        {"SameAutoStartKeepsTheRun",
         [](Bench& b) {
             alpineAuto(b);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), day(), 60 * SEC, QVariant());
         },
         SemaStart::Started, true},
        {"AutoStartWhilePaused",
         [](Bench& b) {
             alpineAuto(b, at(11, 59, 40));
             b.sema.setIsOff(true);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 0, 0), day(), 60 * SEC, QVariant());
         },
         SemaStart::Started, true},
        // A second manual start while the first runs arms the new time.
        {"ManualStartWhileOneRuns",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.startSequence(E::SEQUENCE_MODE_MANUAL, timeOfDay(11, 59, 55), boost::none, boost::none,
                                  QVariant());
             steps(b, at(11, 59, 52));
             return b.sema.startSequence(E::SEQUENCE_MODE_MANUAL, timeOfDay(12, 0, 0), boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::Started, true},
        // A start the light refuses changes nothing: the run in hand goes on.
        {"RefusedRepetitionKeepsTheListRunning",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none, QVariant());
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, timeOfDay(13, 0, 0), day(), 0, QVariant());
         },
         SemaStart::BadRepetitionTime, true},
        {"RefusedRepetitionBelowTheMinimumKeepsTheAutoRun",
         [](Bench& b) {
             alpineAuto(b);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTO, timeOfDay(12, 30, 0), day(), 5 * SEC, QVariant());
         },
         SemaStart::BadRepetitionTime, true},
        {"RefusedListWithoutAnEntryKeepsTheAutoRun",
         [](Bench& b) {
             alpineAuto(b);
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::NoListEntry, true},
        // A sequence without intervals runs nothing: no start of it is taken,
        // and no run of it is said to run.
        {"EmptySequenceStartedForAList",
         [](Bench& b) {
             b.sema.resetListInterval(E::SEMA_SEQUENCE_CUSTOM);
             b.sema.setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             return b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none,
                                         QVariant());
         },
         SemaStart::BadSequence, false},
        {"EmptySequenceStartedByHand",
         [](Bench& b) {
             b.sema.resetListInterval(E::SEMA_SEQUENCE_CUSTOM);
             b.sema.setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
             return b.sema.startSequence(E::SEQUENCE_MODE_MANUAL, timeOfDay(12, 0, 0), boost::none, boost::none,
                                         7);
         },
         SemaStart::BadSequence, false},
        {"EmptySequenceSwitchedOnForAList",
         [](Bench& b) {
             b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
             b.sema.resetListInterval(E::SEMA_SEQUENCE_CUSTOM);
             b.sema.setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             b.sema.setSequenceStatus(true);
             return kNone;
         },
         kNone, false},
        // The repetition time is the automatic mode's: a list, or a manual
        // run armed, goes on when it changes.
        {"RepetitionChangedKeepsTheListRunning",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.loadStartingList(listOf("A", {{7, "12:00:00"}}));
             b.sema.startSequence(E::SEQUENCE_MODE_AUTOSTART, boost::none, boost::none, boost::none, QVariant());
             steps(b, at(11, 59, 52));
             b.sema.setRepetitionTime(QVariant::fromValue<qlonglong>(120 * SEC));
             return kNone;
         },
         kNone, true},
        {"RepetitionChangedKeepsAManualRunArmed",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.startSequence(E::SEQUENCE_MODE_MANUAL, timeOfDay(12, 0, 0), boost::none, boost::none,
                                  QVariant());
             b.sema.setRepetitionTime(QVariant::fromValue<qlonglong>(120 * SEC));
             return kNone;
         },
         kNone, true},
        // Runs ended without a start.
        {"RepetitionChangedInAnAutoRun",
         [](Bench& b) {
             alpineAuto(b);
             b.sema.setRepetitionTime(QVariant::fromValue<qlonglong>(120 * SEC));
             return kNone;
         },
         kNone, false},
        {"Stopped",
         [](Bench& b) {
             alpineAuto(b);
             b.sema.setSequenceStatus(false);
             return kNone;
         },
         kNone, false},
        {"StartTimeChanged",
         [](Bench& b) {
             alpineAuto(b);
             b.sema.setStartTime(timeOfDay(12, 30, 0));
             return kNone;
         },
         kNone, false},
        {"ModeChanged",
         [](Bench& b) {
             alpineAuto(b);
             b.sema.setSequenceMode(E::SEQUENCE_MODE_AUTOSTART);
             return kNone;
         },
         kNone, false},
        {"ResumedWithoutStartTime",
         [](Bench& b) {
             b.sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
             b.sema.setIsRestartWithNextMinute(false);
             b.sema.setIsOff(false);
             return kNone;
         },
         kNone, false},
    };
    return rows;
}

class LightAgrees : public ::testing::TestWithParam<Agreement>
{
protected:
    QTemporaryDir dir;
};

TEST_P(LightAgrees, StatusScreenAndOutput)
{
    const Agreement& row = GetParam();
    Bench b(at(11, 59, 30), dir.path() + QStringLiteral("/Cadrix.ini"));
    EXPECT_EQ(row.act(b), row.result);
    b.rec->tones.clear();
    steps(b, at(12, 0, 1));

    const QJsonObject status = statusOf(b);
    EXPECT_EQ(status.value("IsRunning").toBool(), row.running);
    EXPECT_EQ(!b.sema.isOff, row.running) << "the screen's RUNNING";
    EXPECT_EQ(b.rec->armed, row.running ? boost::optional<qint64>(at(12, 0, 0)) : boost::none) << "start output";
    EXPECT_EQ(b.rec->tones.contains(QStringLiteral("1840/1000")), row.running) << "the start tone";
    EXPECT_EQ(b.sema.getNextStartTime().isEmpty(), !row.running) << "the screen's next start";
}

INSTANTIATE_TEST_SUITE_P(Runs, LightAgrees, ::testing::ValuesIn(agreements()),
                         [](const ::testing::TestParamInfo<Agreement>& info) { return std::string(info.param.name); });

}  // namespace
