// The remote command families through the command thread's dispatch, on a
// recording link and recording targets (documents on a temporary root).
#include "FakeRemote.h"
#include "FileSystemProxyModel.h"
#include "PeakMemory.h"
#include "RecordingTargets.h"
#include "RemoteCommands.h"
#include "SerialPathFinder.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUuid>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <ostream>

// Readable failure output for the tables.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Vt::Korvex::UI;
using remotetest::FakeRemote;
using remotetest::RecordingTargets;

namespace {

// Parses the JSON text of a table row. Text that does not parse, or whose top level is no array,
// gives an empty array, so a mistyped row would run its command with empty data instead of failing
// here.
QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// What came back: "error N" or the reply's data object as compact JSON.
struct Answer {
    // The envelope of the reply: the error type or the command's family, the section that was
    // asked, and an id that lines() requires to be a UUID.
    QString type, section, id;
    // The single object of the reply's data array. An error carries ErrorIndex and Error in it,
    // other replies the values asked for.
    QJsonObject body;
    int bytes;  // as written, framing included
};

// Commands go in through handleData, replies come back as framed bytes recorded by FakeRemote, and
// what a command asked of the start light and the settings stands in targets.calls. A test
// compares both sides. Documents live below a temporary directory that belongs to the test alone
// and serves as the media root.
class CommandsTest : public ::testing::Test
{
protected:
    // Sequence "a" named "A", stored by the command itself, as the only file.
    void storeOlderDocument(const QString& folder);

    void SetUp() override
    {
        fake = std::make_shared<FakeRemote>();
        // The fake keeps the address of this member. To reset the targets, assign to the member as
        // the tables do; pointing to another object would leave the worker with the old one.
        fake->targets = &targets;
        // A failed assertion in SetUp keeps the test body from running, so no test works with an
        // unusable root path.
        ASSERT_TRUE(dir.isValid());
        targets.root = dir.path();
        worker = std::make_unique<SerialPathFinder>(fake, [] { return qint64(0); });
    }

    QList<Answer> run(const QString& section, const QJsonArray& data, const QString& type = QStringLiteral("Sema"))
    {
        // Throws away what earlier commands wrote, so that the answers collected below belong to
        // this command.
        fake->takeWritten();
        worker->handleData(link, type, section, data);
        // Delivers events queued for this thread before the writes are collected, in case a part
        // of the command's work was posted to it.
        QCoreApplication::processEvents();
        QList<Answer> answers;
        for (const auto& w : fake->takeWritten()) {
            // A reply has to go back to the link that asked.
            EXPECT_EQ(w.linkId, link.linkId);
            // A frame is a tab, the JSON text and a closing byte of value 2. The mid call below
            // cuts off both ends: of a frame of 10 bytes it takes the 8 from index 1 on.
            EXPECT_TRUE(w.bytes.startsWith('\t') && w.bytes.endsWith('\x02'));
            Answer a;
            a.bytes = w.bytes.size();
            QJsonArray d;
            EXPECT_TRUE(Utils::parseJsonData(QString::fromUtf8(w.bytes.mid(1, w.bytes.size() - 2)), a.type, a.section,
                                             a.id, d))
                << w.bytes.constData();
            // Replies carry exactly one object in their data array; the tests look at nothing
            // beyond it.
            EXPECT_EQ(d.size(), 1);
            a.body = d.first().toObject();
            answers << a;
        }
        return answers;
    }
    // Replies as short lines: "error N" or the body as compact JSON.
    QStringList lines(const QString& section, const QJsonArray& data, const QString& type = QStringLiteral("Sema"))
    {
        QStringList out;
        // An empty result means that the command said nothing. That is how a setter reports
        // success, so QStringList() is the expected value wherever a command is meant to be taken.
        for (const Answer& a : run(section, data, type)) {
            EXPECT_EQ(a.section, section);
            EXPECT_FALSE(QUuid(a.id).isNull()) << a.id.toStdString();
            if (a.type == Utils::JSON_ERROR) {
                // An error needs a text beside its number. The wording is not compared here but in
                // the test of the translated texts.
                EXPECT_FALSE(a.body.value(QStringLiteral("Error")).toString().isEmpty());
                out << QStringLiteral("error %1").arg(a.body.value(QStringLiteral("ErrorIndex")).toInt());
            } else {
                EXPECT_EQ(a.type, QStringLiteral("Sema"));
                // QJsonObject keeps its keys sorted, so the compact text does not depend on the
                // order in which the command filled the object. Expected texts therefore list
                // their keys alphabetically.
                out << QString::fromUtf8(QJsonDocument(a.body).toJson(QJsonDocument::Compact));
            }
        }
        return out;
    }

    // One command with everything it may cause: the replies in the short form of lines() and the
    // calls in their order. An empty replies list stands for a command that was taken without an
    // answer, an empty calls list for one that touched nothing.
    struct Row {
        const char* name;
        const char* section;
        const char* data;
        QStringList replies;
        QStringList calls;
        // Runs on the fresh targets just before the command. It gets them as an argument, because
        // the rows are built before the reset that would undo an earlier change.
        std::function<void(RecordingTargets&)> setup = nullptr;
    };
    void runTable(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // The targets start anew for each row, so neither calls nor settings carry over. The
            // media root is the same for the whole test, however: a document stored by one row
            // would still be there for the next.
            RecordingTargets fresh;
            fresh.root = dir.path();
            targets = fresh;
            if (row.setup)
                row.setup(targets);
            EXPECT_EQ(lines(QLatin1String(row.section), array(row.data)), row.replies);
            // The comparison of the whole list also proves the order and the absence of further
            // calls, for example that a refused command changed nothing before it was refused.
            EXPECT_EQ(targets.calls, row.calls);
        }
    }

    // The id is arbitrary; run() checks that answers carry it.
    SerialInfoType link{4242, SerialEnum::SERVER_TCP};
    QTemporaryDir dir;
    // Declared before fake and worker: members are destroyed in reverse order, so the targets
    // outlive the objects that point to them.
    RecordingTargets targets;
    // Shared with the worker, which is given the same pointer when it is made.
    std::shared_ptr<FakeRemote> fake;
    std::unique_ptr<SerialPathFinder> worker;
};

// Ticks in a second, so one tick is 20 microseconds. A time of day does not fit 32 bits: 12:30:00
// is 45000 s or 2250000000 ticks, above 2147483647. Hence the qint64, which also makes products
// with SEC 64 bits wide.
const qint64 SEC = 50000;

// The rows show the order of a start: the values of the command are checked first, then the
// sequence is looked up, then the screen is opened if it is not showing, and last the light is
// started. The calls of a refused row tell how far it came.
TEST_F(CommandsTest, StartLightTable)
{
    // Has to equal todayTicks of RecordingTargets, which stands for the start of today. "12:30:00"
    // shown today becomes 2250000000 + 1000000000 = 3250000000 ticks.
    const qint64 today = 1000000000;
    // The start time is passed on as ticks since midnight without the date, which goes separately.
    // Kept as text, as the expected lines need it.
    const QString t1230 = QString::number(12 * 3600 * SEC + 30 * 60 * SEC);
    // The last rows work out their times. 9:05:30.5 is 32730 s and half a second, so 32730 * 50000
    // + 25000 ticks; the ",25" of 12.30.00,25 adds 12500. The date 5/3/26 is read with the day
    // first: 5 March 2026 is day 20517 after 1 January 1970, and its ticks are 20517 * 86400 *
    // 50000.
    runTable({
        {"colour above 7", "SetSema", R"([{"Color":8,"Sound":1}])", {"error 5"}, {}},
        {"negative colour", "SetSema", R"([{"Color":-1,"Sound":1}])", {"error 5"}, {}},
        {"colour missing", "SetSema", R"([{"Sound":1}])", {"error 5"}, {}},
        {"colour as text", "SetSema", R"([{"Color":"2","Sound":1}])", {"error 5"}, {}},
        {"sound missing", "SetSema", R"([{"Color":2}])", {"error 6"}, {}},
        {"sound above 4", "SetSema", R"([{"Color":2,"Sound":5}])", {"error 6"}, {}},
        {"negative sound", "SetSema", R"([{"Color":2,"Sound":-3}])", {"error 6"}, {}},
        {"at once", "SetSema", R"([{"Color":2,"Sound":1,"Text":"GO"}])", {}, {"setSema GO 2", "sound 1", "refresh 0"}},
        {"last value wins", "SetSema", R"([{"Color":8,"Sound":1},{"Color":3,"Text":null}])", {},
         {"setSema  3", "sound 1", "refresh 0"}},
        {"shown at a time of today", "SetSema", R"([{"Color":4,"Sound":0,"ShowTime":"12:30:00"}])", {},
         {"setSema  4", "sound 0", QStringLiteral("refresh %1").arg(12 * 3600 * SEC + 30 * 60 * SEC + today)}},
        {"empty data", "SetStartSequence", "[]", {"error 14"}, {}},
        {"mode missing", "SetStartSequence", R"([{"SequenceId":"S1"}])", {"error 2"}, {}},
        {"mode above 2", "SetStartSequence", R"([{"SequenceMode":3}])", {"error 2"}, {}},
        {"negative mode", "SetStartSequence", R"([{"SequenceMode":-1}])", {"error 2"}, {}},
        {"automatic without start time", "SetStartSequence", R"([{"SequenceMode":1,"RepetitionTime":"00:01:00"}])",
         {"error 3"}, {}},
        {"automatic without repetition", "SetStartSequence", R"([{"SequenceMode":1,"StartTime":"12:30:00"}])",
         {"error 4"}, {}},
        {"automatic without date starts today", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:30:00","RepetitionTime":"00:01:00","BibNumber":7}])", {},
         {QStringLiteral("start 1 %1 %2 %3 7").arg(t1230).arg(today).arg(60 * SEC), "showSequenceMenu"}},
        // A value given is a value to check, in every mode; an empty text or
        // null is none.
        {"manual, start time that is no time", "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"noon"}])",
         {"error 3"}, {}},
        {"manual, start time as a number", "SetStartSequence", R"([{"SequenceMode":0,"StartTime":45000}])",
         {"error 3"}, {}},
        {"automatic, date that is no date", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:30:00","StartDate":"31/13/26","RepetitionTime":"00:01:00"}])",
         {"error 3"}, {}},
        {"auto-start, repetition that is no time", "SetStartSequence",
         R"([{"SequenceMode":2,"RepetitionTime":"soon"}])", {"error 4"}, {}},
        {"manual, empty start time and null date are none", "SetStartSequence",
         R"([{"SequenceMode":0,"StartTime":"","StartDate":null}])", {}, {"start 0 0 0 0 -", "showSequenceMenu"}},
        {"automatic repetition below the minimum", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:30:00","RepetitionTime":"00:00:30"}])", {"error 4"}, {},
         [](RecordingTargets& t) { t.minRepetition = 45 * SEC; }},
        {"manual, none selected", "SetStartSequence", R"([{"SequenceMode":0}])", {"error 13"}, {},
         [](RecordingTargets& t) { t.currentSequenceId.clear(); }},
        {"unknown id", "SetStartSequence", R"([{"SequenceMode":0,"SequenceId":"nope"}])", {"error 13"},
         {"sequenceId nope"}},
        {"manual with id", "SetStartSequence", R"([{"SequenceMode":0,"SequenceId":"S1"}])", {},
         {"sequenceId S1", "start 0 0 0 0 -", "showSequenceMenu"}},
        // A display board runs no sequence: refused before anything is
        // looked up or selected.
        {"display board: refused", "SetStartSequence", R"([{"SequenceMode":0,"SequenceId":"S1"}])", {"error 14"},
         {}, [](RecordingTargets& t) { t.settings[RemoteTargets::DisplayboardMode] = 1; }},
        {"timing screen opened first", "SetStartSequence", R"([{"SequenceMode":2}])", {},
         {"saveCurrentData", "showSequenceMenu", "start 2 0 0 0 -"}, [](RecordingTargets& t) { t.inTimingMenu = false; }},
        // What the light would refuse is refused before the screen opens.
        {"the light refuses before the screen opens", "SetStartSequence", R"([{"SequenceMode":2}])", {"error 16"},
         {}, [](RecordingTargets& t) {
             // With the screen hidden, an attempt to open it would leave "saveCurrentData" and
             // "showSequenceMenu". The empty list of calls thus shows that the refusal of
             // prepareStart came first.
             t.inTimingMenu = false;
             t.prepareResult = SemaStart::NoListEntry;
         }},
        // The light's own answer: a start that starts nothing says why.
        {"auto-start with no entry ahead", "SetStartSequence", R"([{"SequenceMode":2}])", {"error 16"},
         {"start 2 0 0 0 -"}, [](RecordingTargets& t) { t.startResult = SemaStart::NoListEntry; }},
        {"no sequence for the light", "SetStartSequence", R"([{"SequenceMode":0}])", {"error 13"},
         {"start 0 0 0 0 -"}, [](RecordingTargets& t) { t.startResult = SemaStart::NoSequence; }},
        {"repetition the light refuses", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:30:00","RepetitionTime":"00:00:10"}])", {"error 4"},
         {QStringLiteral("start 1 %1 %2 %3 -").arg(t1230).arg(today).arg(10 * SEC)},
         [](RecordingTargets& t) { t.startResult = SemaStart::BadRepetitionTime; }},
        {"custom sequence loaded and selected", "SetStartSequence",
         R"([{"SequenceMode":0,"SequenceId":"given","SequenceName":"C","Sequence":[{"Time":0}]}])", {},
         {"custom", "selectCustom", "start 0 0 0 0 -", "showSequenceMenu"}},
        {"custom sequence the light refuses", "SetStartSequence",
         R"([{"SequenceMode":0,"SequenceName":"C","Sequence":[{"Time":0}]}])", {"error 14"}, {"custom"},
         [](RecordingTargets& t) { t.acceptCustom = false; }},
        {"a refused start loads no custom sequence", "SetStartSequence", R"([{"SequenceMode":7,"Sequence":[1]}])",
         {"error 2"}, {}},
        {"custom sequence the light would not start", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:30:00","RepetitionTime":"00:00:10","Sequence":[{"Time":-5},{}]}])",
         {"error 4"}, {"custom"}, [](RecordingTargets& t) { t.minRepetition = 45 * SEC; }},
        {"stop", "SetStopSequence", "[]", {}, {"stop"}},
        {"pause", "SetPauseSequence", "[]", {}, {"isOff 1"}},
        {"restart", "SetRestartSequence", "[]", {}, {"isOff 0"}},
        {"bib as text", "SetBibNumber", R"([{"BibNumber":"12"}])", {}, {"bib 12"}},
        {"bib as number", "SetBibNumber", R"([{"BibNumber":31}])", {}, {"bib 31"}},
        {"bib 0", "SetBibNumber", R"([{"BibNumber":0}])", {}, {"bib -"}},
        {"bib 0 as text", "SetBibNumber", R"([{"BibNumber":"0"}])", {}, {"bib -"}},
        {"bib missing", "SetBibNumber", R"([{}])", {}, {"bib -"}},
        {"bib null", "SetBibNumber", R"([{"BibNumber":null}])", {}, {"bib -"}},
        {"a bib per object", "SetBibNumber", R"([{"BibNumber":4},{"BibNumber":"5"}])", {}, {"bib 4", "bib 5"}},
        {"message", "SetMessage", R"([{"Message":"Wind"}])", {}, {"info Wind"}},
        {"empty message", "SetMessage", R"([{"Message":""}])", {}, {}},
        {"status", "GetStatus", "[]", {}, {"sendStatus 1"}},
        {"output status on", "SetEnableOutputStatus", "[]", {}, {"sendStatus 1", "outputStatus 1"}},
        {"output status off", "SetDisableOutputStatus", "[]", {}, {"outputStatus 0"}},
        {"clear old status", "ClearOldStatus", "[]", {}, {"clearOldStatus"}},
        {"repetition times set", "SetRepetitionTimes",
         R"([{"RepetitionTime1":"00:02:30","RepetitionTime3":"00:00:40"},{"RepetitionTimeIndex":2}])", {},
         {QStringLiteral("repetition1 %1").arg(150 * SEC), QStringLiteral("repetition3 %1").arg(40 * SEC),
          "repetitionIndex 2", "stored"},
         [](RecordingTargets& t) { t.minRepetition = 30 * SEC; }},
        {"an index whose time the command sets", "SetRepetitionTimes",
         R"([{"RepetitionTimeIndex":1,"RepetitionTime2":"00:01:00"}])", {},
         {QStringLiteral("repetition2 %1").arg(60 * SEC), "repetitionIndex 1", "stored"}},
        // Below the minimum is no matter for a preset not in use.
        {"a preset not in use below the minimum", "SetRepetitionTimes", R"([{"RepetitionTime3":"00:00:10"}])", {},
         {QStringLiteral("repetition3 %1").arg(10 * SEC), "stored"},
         [](RecordingTargets& t) {
             // Index 0 is in use and stays valid at 60 s. Preset 3 goes to 10 s, below the 20 s
             // minimum, and is taken because nothing repeats with it.
             t.repetitionTimes = {{60 * SEC, 60 * SEC, 60 * SEC}};
             t.minRepetition = 20 * SEC;
         }},
        // The forms the commands name: one-digit hours, decimals, the fixed
        // layout with points, a short date.
        {"start time of one-digit hours with decimals", "SetStartSequence",
         R"([{"SequenceMode":0,"StartTime":"9:05:30.5"}])", {},
         {QStringLiteral("start 0 %1 0 0 -").arg(32730 * SEC + SEC / 2), "showSequenceMenu"}},
        {"start time with points and a comma", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12.30.00,25","StartDate":"5/3/26","RepetitionTime":"00:01:00"}])", {},
         {QStringLiteral("start 1 %1 %2 %3 -").arg(t1230.toLongLong() + SEC / 4).arg(20517 * 86400 * SEC).arg(60 * SEC),
          "showSequenceMenu"}},
    });
}

// Every value a start-light or document command reads, unreadable, out of
// its range, empty or of the wrong type: refused with its error before
// anything is looked up or changed (no call reaches the targets, nothing is
// stored). A bib has no code of its own: it is a starting list's number
// (16); a text the light shows is refused as the direct control is (5).
TEST_F(CommandsTest, BadValuesAreRefusedBeforeAnythingChanges)
{
    // Makes the setup of a row: the three preset times, the shortest repetition allowed and the
    // preset in use, counted from 0.
    auto presets = [](qint64 a, qint64 b, qint64 c, qint64 minimum = 0, int inUse = 0) {
        // Captures by value, because the setup runs later from runTable, when the parameters of
        // presets are gone.
        return [=](RecordingTargets& t) {
            t.repetitionTimes = {{a, b, c}};
            t.minRepetition = minimum;
            t.repetitionIndex = inUse;
        };
    };
    // Several numbers are chosen to pass if they were cut short. 4294967298 is 2^32 + 2 and would
    // be a valid 2 in 32 bits, as a colour and as a mode; 3000000000 is above the largest int,
    // 2147483647. Among the dates, 31/13/26 has a 13th month, and 29/02/2027 falls in a year
    // without that day. Rows with a good object before or after the bad one show that nothing of
    // the good one is carried out.
    runTable({
        // SetSema
        {"colour as text", "SetSema", R"([{"Color":"2","Sound":1}])", {"error 5"}, {}},
        {"colour with a fraction", "SetSema", R"([{"Color":2.5,"Sound":1}])", {"error 5"}, {}},
        {"colour past the int range", "SetSema", R"([{"Color":4294967298,"Sound":1}])", {"error 5"}, {}},
        {"sound as text", "SetSema", R"([{"Color":2,"Sound":"1"}])", {"error 6"}, {}},
        {"sound with a fraction", "SetSema", R"([{"Color":2,"Sound":1.5}])", {"error 6"}, {}},
        {"text that is a number", "SetSema", R"([{"Color":2,"Sound":1,"Text":5}])", {"error 5"}, {}},
        {"text that is an object", "SetSema", R"([{"Color":2,"Sound":1,"Text":{}}])", {"error 5"}, {}},
        {"show time that is no time", "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"noon"}])", {"error 3"}, {}},
        {"show time past the day", "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"24:00:00"}])", {"error 3"}, {}},
        {"show time as a number", "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":45000}])", {"error 3"}, {}},
        {"show date that is no date", "SetSema",
         R"([{"Color":2,"Sound":1,"ShowTime":"12:00:00","ShowDate":"31/13/26"}])", {"error 3"}, {}},
        {"show date as a number", "SetSema", R"([{"Color":2,"Sound":1,"ShowDate":5}])", {"error 3"}, {}},
        {"show time signed", "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"-1:00:00"}])", {"error 3"}, {}},
        {"show date signed", "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"12:00:00","ShowDate":"+5/03/26"}])",
         {"error 3"}, {}},
        {"an item that is no object", "SetSema", R"([{"Color":2,"Sound":1},5])", {"error 5"}, {}},
        // SetStartSequence
        {"mode with a fraction", "SetStartSequence", R"([{"SequenceMode":1.5}])", {"error 2"}, {}},
        {"mode as text", "SetStartSequence", R"([{"SequenceMode":"2"}])", {"error 2"}, {}},
        {"mode past the int range", "SetStartSequence", R"([{"SequenceMode":4294967298}])", {"error 2"}, {}},
        {"sequence id as a number", "SetStartSequence", R"([{"SequenceMode":2,"SequenceId":5}])", {"error 13"}, {}},
        {"sequence id as an array", "SetStartSequence", R"([{"SequenceMode":0,"SequenceId":[]}])", {"error 13"}, {}},
        {"start time past the day", "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"24:00:00"}])",
         {"error 3"}, {}},
        // Times and dates read whole: no sign, nothing in front of the hours
        // or behind, the three fields the commands name.
        {"start time with a signed hour", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"-01:00:00","RepetitionTime":"00:01:00"}])", {"error 3"}, {}},
        {"start time with characters in front", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"xx12:00:00","RepetitionTime":"00:01:00"}])", {"error 3"}, {}},
        {"start time of a signed one-digit hour", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"-1:00:00","RepetitionTime":"00:01:00"}])", {"error 3"}, {}},
        {"manual start time with characters in front", "SetStartSequence",
         R"([{"SequenceMode":0,"StartTime":"xx23:59:00"}])", {"error 3"}, {}},
        {"start time with a plus", "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"+12:00:00"}])",
         {"error 3"}, {}},
        {"start time with a blank behind", "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"12:00:00 "}])",
         {"error 3"}, {}},
        {"start time without seconds", "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"12:00"}])",
         {"error 3"}, {}},
        {"start time with five decimals", "SetStartSequence",
         R"([{"SequenceMode":0,"StartTime":"12:00:00.12345"}])", {"error 3"}, {}},
        {"start date with characters behind", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":"05/03/2026x","RepetitionTime":"00:01:00"}])",
         {"error 3"}, {}},
        {"start date of a day that is not", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":"29/02/2027","RepetitionTime":"00:01:00"}])",
         {"error 3"}, {}},
        {"repetition with signed minutes", "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","RepetitionTime":"00:-1:00"}])", {"error 4"}, {}},
        {"repetition of none, manual", "SetStartSequence", R"([{"SequenceMode":0,"RepetitionTime":"00:00:00"}])",
         {"error 4"}, {}},
        {"repetition of none, auto-start", "SetStartSequence",
         R"([{"SequenceMode":2,"RepetitionTime":"00:00:00"}])", {"error 4"}, {}},
        {"repetition as a number", "SetStartSequence", R"([{"SequenceMode":2,"RepetitionTime":60}])", {"error 4"},
         {}},
        {"bib that is no number", "SetStartSequence", R"([{"SequenceMode":0,"BibNumber":"abc"}])", {"error 16"}, {}},
        {"bib of an empty text", "SetStartSequence", R"([{"SequenceMode":2,"BibNumber":""}])", {"error 16"}, {}},
        {"bib with a fraction", "SetStartSequence", R"([{"SequenceMode":1,"StartTime":"12:30:00",
         "RepetitionTime":"00:01:00","BibNumber":7.5}])", {"error 16"}, {}},
        {"bib past the int range", "SetStartSequence", R"([{"SequenceMode":0,"BibNumber":1e12}])", {"error 16"}, {}},
        {"bib as a bool", "SetStartSequence", R"([{"SequenceMode":0,"BibNumber":true}])", {"error 16"}, {}},
        {"signed bib", "SetStartSequence", R"([{"SequenceMode":0,"BibNumber":-5}])", {"error 16"}, {}},
        {"signed bib as text", "SetStartSequence", R"([{"SequenceMode":0,"BibNumber":"-5"}])", {"error 16"}, {}},
        {"sequence without steps", "SetStartSequence", R"([{"SequenceMode":2,"SequenceName":"X","Sequence":[]}])",
         {"error 14"}, {}},
        {"sequence that is a text", "SetStartSequence",
         R"([{"SequenceMode":2,"SequenceName":"X","Sequence":"abc"}])", {"error 14"}, {}},
        {"sequence of null", "SetStartSequence", R"([{"SequenceMode":2,"Sequence":null}])", {"error 14"}, {}},
        {"step time as text", "SetStartSequence",
         R"([{"SequenceMode":2,"Sequence":[{"Time":"x","Color":2},{"Time":0,"Color":4}]}])", {"error 14"}, {}},
        {"step time with a fraction", "SetStartSequence", R"([{"SequenceMode":0,"Sequence":[{"Time":-1.5}]}])",
         {"error 14"}, {}},
        {"step that is no object", "SetStartSequence", R"([{"SequenceMode":0,"Sequence":[{"Time":-1},5]}])",
         {"error 14"}, {}},
        {"step colour as text", "SetStartSequence", R"([{"SequenceMode":0,"Sequence":[{"Color":"2"}]}])",
         {"error 14"}, {}},
        {"step sound out of range", "SetStartSequence", R"([{"SequenceMode":0,"Sequence":[{"Sound":9}]}])",
         {"error 14"}, {}},
        {"step window as text", "SetStartSequence",
         R"([{"SequenceMode":0,"Sequence":[{"IsFalseStartWindow":"yes"}]}])", {"error 14"}, {}},
        {"sequence name as a number", "SetStartSequence",
         R"([{"SequenceMode":0,"SequenceName":5,"Sequence":[{"Time":0}]}])", {"error 14"}, {}},
        // SetBibNumber: every object read first.
        {"bib that is no number", "SetBibNumber", R"([{"BibNumber":"abc"}])", {"error 16"}, {}},
        {"bib of an empty text", "SetBibNumber", R"([{"BibNumber":""}])", {"error 16"}, {}},
        {"bib with a fraction", "SetBibNumber", R"([{"BibNumber":7.5}])", {"error 16"}, {}},
        {"bib past the int range", "SetBibNumber", R"([{"BibNumber":3000000000}])", {"error 16"}, {}},
        {"bib text past the int range", "SetBibNumber", R"([{"BibNumber":"3000000000"}])", {"error 16"}, {}},
        {"bib as an object", "SetBibNumber", R"([{"BibNumber":{}}])", {"error 16"}, {}},
        {"a good bib, then a bad one", "SetBibNumber", R"([{"BibNumber":4},{"BibNumber":"x"}])", {"error 16"}, {}},
        {"bib signed", "SetBibNumber", R"([{"BibNumber":-12}])", {"error 16"}, {}},
        {"bib text signed", "SetBibNumber", R"([{"BibNumber":"-12"}])", {"error 16"}, {}},
        {"bib text with a plus", "SetBibNumber", R"([{"BibNumber":"+12"}])", {"error 16"}, {}},
        {"bib text with blanks", "SetBibNumber", R"([{"BibNumber":" 12 "}])", {"error 16"}, {}},
        {"bib text with characters behind", "SetBibNumber", R"([{"BibNumber":"12a"}])", {"error 16"}, {}},
        // An item of Data that is no object is no missing bib.
        {"bib item that is a text", "SetBibNumber", R"(["abc"])", {"error 16"}, {}},
        {"bib item that is a number", "SetBibNumber", R"([12])", {"error 16"}, {}},
        {"bib item of null", "SetBibNumber", R"([null])", {"error 16"}, {}},
        {"a good bib, then an item that is no object", "SetBibNumber", R"([{"BibNumber":4},[5]])", {"error 16"},
         {}},
        // SetMessage
        {"message as a number", "SetMessage", R"([{"Message":5}])", {"error 5"}, {}},
        {"a message, then a bool", "SetMessage", R"([{"Message":"Wind"},{"Message":true}])", {"error 5"}, {}},
        {"a message, then an item that is no object", "SetMessage", R"([{"Message":"Wind"},"Rain"])", {"error 5"},
         {}},
        // SetRepetitionTimes: every object read first.
        {"preset that is no time", "SetRepetitionTimes", R"([{"RepetitionTime1":"x"}])", {"error 4"}, {}},
        {"preset of an empty text", "SetRepetitionTimes", R"([{"RepetitionTime2":""}])", {"error 4"}, {}},
        {"preset of none", "SetRepetitionTimes", R"([{"RepetitionTime3":"00:00:00"}])", {"error 4"}, {}},
        {"preset past the day", "SetRepetitionTimes", R"([{"RepetitionTime1":"24:00:00"}])", {"error 4"}, {}},
        {"preset as a number", "SetRepetitionTimes", R"([{"RepetitionTime1":90}])", {"error 4"}, {}},
        {"index that is no number", "SetRepetitionTimes", R"([{"RepetitionTimeIndex":"x"}])", {"error 4"}, {},
         presets(SEC, SEC, SEC)},
        {"index as text", "SetRepetitionTimes", R"([{"RepetitionTimeIndex":"1"}])", {"error 4"}, {},
         presets(SEC, SEC, SEC)},
        {"index past the last", "SetRepetitionTimes", R"([{"RepetitionTimeIndex":3}])", {"error 4"}, {},
         presets(SEC, SEC, SEC)},
        {"negative index", "SetRepetitionTimes", R"([{"RepetitionTimeIndex":-1}])", {"error 4"}, {},
         presets(SEC, SEC, SEC)},
        {"index with a fraction", "SetRepetitionTimes", R"([{"RepetitionTimeIndex":0.5}])", {"error 4"}, {},
         presets(SEC, SEC, SEC)},
        {"index of a preset of none", "SetRepetitionTimes", R"([{"RepetitionTimeIndex":1}])", {"error 4"}, {},
         presets(SEC, 0, SEC)},
        {"index of a preset the sequence cannot repeat with", "SetRepetitionTimes",
         R"([{"RepetitionTimeIndex":2}])", {"error 4"}, {}, presets(60 * SEC, 60 * SEC, 10 * SEC, 20 * SEC)},
        {"a preset, then a bad index", "SetRepetitionTimes",
         R"([{"RepetitionTime1":"00:01:00"},{"RepetitionTimeIndex":"x"}])", {"error 4"}, {}},
        {"preset with signed minutes", "SetRepetitionTimes", R"([{"RepetitionTime1":"01:-1:00"}])", {"error 4"}, {}},
        {"preset with characters in front", "SetRepetitionTimes", R"([{"RepetitionTime2":"xx00:01:00"}])",
         {"error 4"}, {}},
        {"preset item that is no object", "SetRepetitionTimes", R"([{"RepetitionTime1":"00:01:00"},1])",
         {"error 4"}, {}},
        // The preset in use is held to the rule of choosing it.
        {"preset in use below the minimum", "SetRepetitionTimes", R"([{"RepetitionTime2":"00:00:01"}])",
         {"error 4"}, {}, presets(60 * SEC, 60 * SEC, 60 * SEC, 20 * SEC, 1)},
        {"preset chosen, then set below the minimum", "SetRepetitionTimes",
         R"([{"RepetitionTimeIndex":2},{"RepetitionTime3":"00:00:10"}])", {"error 4"}, {},
         presets(60 * SEC, 60 * SEC, 60 * SEC, 20 * SEC, 0)},
        {"preset set below the minimum and chosen in one object", "SetRepetitionTimes",
         R"([{"RepetitionTime1":"00:00:10","RepetitionTimeIndex":0}])", {"error 4"}, {},
         presets(60 * SEC, 60 * SEC, 60 * SEC, 20 * SEC, 1)},
        // Selections and deletes: a name or id that is no text, or empty.
        {"sequence id as a number", "SetCurrentSequenceId", R"([{"SequenceId":5}])", {"error 13"}, {}},
        {"empty sequence id", "SetCurrentSequenceId", R"([{"SequenceId":""}])", {"error 13"}, {}},
        {"sequence name as a bool", "SetCurrentSequenceName", R"([{"SequenceName":true}])", {"error 1"}, {}},
        {"empty sequence name", "SetCurrentSequenceName", R"([{"SequenceName":""}])", {"error 1"}, {}},
        {"list id as a number", "SetCurrentStartingListId", R"([{"StartingListId":7}])", {"error 18"}, {}},
        {"empty list id", "SetCurrentStartingListId", R"([{"StartingListId":""}])", {"error 18"}, {}},
        {"list name as an array", "SetCurrentStartingListName", R"([{"StartingListName":[]}])", {"error 17"}, {}},
        {"no list name", "SetCurrentStartingListName", R"([{}])", {"error 17"}, {}},
        {"delete, sequence id as a number", "DeleteSequenceById", R"([{"SequenceId":5}])", {"error 13"}, {}},
        {"delete, empty sequence name", "DeleteSequenceByName", R"([{"SequenceName":""}])", {"error 1"}, {}},
        {"delete, list id as a bool", "DeleteStartingListById", R"([{"StartingListId":true}])", {"error 18"}, {}},
        {"delete, list name as a number", "DeleteStartingListByName", R"([{"StartingListName":5}])", {"error 17"},
         {}},
        {"sequence id beside an item that is no object", "SetCurrentSequenceId", R"([5,{"SequenceId":"S1"}])",
         {"error 13"}, {}},
        {"list name beside an item that is no object", "SetCurrentStartingListName",
         R"([{"StartingListName":"Juniors"},"L1"])", {"error 17"}, {}},
        // Stores: nothing written for a document the light could not take.
        {"stored step time as text", "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":[{"Time":"x"}]}])", {"error 14"}, {}},
        {"stored step colour out of range", "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":[{"Color":8}]}])", {"error 14"}, {}},
        {"stored step that is no object", "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":[[]]}])", {"error 14"}, {}},
        {"stored sequence that is a text", "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":"abc"}])", {"error 14"}, {}},
        {"stored bib that is no number", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":"x","Time":"10:00:00"}]}])",
         {"error 16"}, {}},
        {"stored bib 0", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":0}]}])", {"error 16"}, {}},
        {"stored entry that is no object", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1},5]}])", {"error 16"}, {}},
        {"stored time that is no time", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":"noon"}]}])",
         {"error 16"}, {}},
        {"stored date that is no date", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Date":"31/13/26"}]}])",
         {"error 16"}, {}},
        {"stored list that is a text", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":"abc"}])", {"error 16"}, {}},
        {"stored time with characters in front", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":"10:00:00"},
            {"BibNumber":2,"Time":"zz12:00:00"}]}])", {"error 16"}, {}},
        {"stored time signed", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":"-1:00:00"}]}])",
         {"error 16"}, {}},
        {"stored date with a plus", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":"10:00:00",
            "Date":"+5/03/26"}]}])", {"error 16"}, {}},
        {"stored bib signed", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":-3,"Time":"10:00:00"}]}])",
         {"error 16"}, {}},
        {"stored bib with a fraction", "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":2.5,"Time":"10:00:00"}]}])",
         {"error 16"}, {}},
    });
    // The table also runs SetSequence and SetStartingList, so both the root and the internal
    // folder derived from it must hold no document. A folder that was not created lists as empty
    // as well.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(FileSystemProxyModel::getInternalPath(dir.path()))
                    .entryList({QStringLiteral("*.json")}, QDir::Files)
                    .isEmpty());
}

// Each kind of value a command carries, by each way it can fail to read:
// unreadable, signed, with characters left over, out of range, of the
// wrong type, empty. Each is refused with its error and changes nothing
// (a settings command stores its unchanged settings, nothing more). Where
// a way cannot happen to a kind (a JSON number has no characters left
// over; a sign is a value of a signed kind) the row says what is taken.
TEST_F(CommandsTest, EveryValueKindRefusesEachWayOfNotReading)
{
    // The order has to match ways[] below, which is indexed with these values to name a failing
    // row: WrongType is 4, and ways[4] is "wrong type".
    enum Way { Unreadable, Signed, Leftover, OutOfRange, WrongType, Empty };
    const char* const ways[] = {"unreadable", "signed", "leftover characters", "out of range", "wrong type", "empty"};
    // A refused settings value still ends in a store, so those rows set stored. The SetSettings
    // row with an item that is no object does not: error 49 refuses the whole command before
    // anything is stored, though its first object was good.
    const struct Row {
        const char* kind;
        Way way;
        const char* section;
        const char* data;
        const char* error;
        bool stored = false;  // the settings command's store of what is in force
    } rows[] = {
        {"start time", Unreadable, "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"noon"}])", "error 3"},
        {"start time", Signed, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"-01:00:00","RepetitionTime":"00:01:00"}])", "error 3"},
        {"start time", Leftover, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"xx12:00:00","RepetitionTime":"00:01:00"}])", "error 3"},
        {"start time", OutOfRange, "SetStartSequence", R"([{"SequenceMode":0,"StartTime":"12:60:00"}])", "error 3"},
        {"start time", WrongType, "SetStartSequence", R"([{"SequenceMode":0,"StartTime":43200}])", "error 3"},
        {"start time", Empty, "SetStartSequence", R"([{"SequenceMode":1,"StartTime":"","RepetitionTime":"00:01:00"}])",
         "error 3"},
        {"repetition time", Unreadable, "SetRepetitionTimes", R"([{"RepetitionTime1":"soon"}])", "error 4"},
        {"repetition time", Signed, "SetRepetitionTimes", R"([{"RepetitionTime1":"01:-1:00"}])", "error 4"},
        {"repetition time", Leftover, "SetRepetitionTimes", R"([{"RepetitionTime1":"00:01:00s"}])", "error 4"},
        {"repetition time", OutOfRange, "SetRepetitionTimes", R"([{"RepetitionTime1":"00:00:00"}])", "error 4"},
        {"repetition time", WrongType, "SetRepetitionTimes", R"([{"RepetitionTime1":60}])", "error 4"},
        {"repetition time", Empty, "SetRepetitionTimes", R"([{"RepetitionTime1":""}])", "error 4"},
        {"shown time", Unreadable, "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"noon"}])", "error 3"},
        {"shown time", Signed, "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"-1:00:00"}])", "error 3"},
        {"shown time", Leftover, "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"12:00:00.12345"}])", "error 3"},
        {"shown time", OutOfRange, "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":"24:00:00"}])", "error 3"},
        {"shown time", WrongType, "SetSema", R"([{"Color":2,"Sound":1,"ShowTime":[12]}])", "error 3"},
        {"date", Unreadable, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":"5 March","RepetitionTime":"00:01:00"}])", "error 3"},
        {"date", Signed, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":"-5/03/26","RepetitionTime":"00:01:00"}])", "error 3"},
        {"date", Leftover, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":"05/03/26 ","RepetitionTime":"00:01:00"}])", "error 3"},
        {"date", OutOfRange, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":"31/04/26","RepetitionTime":"00:01:00"}])", "error 3"},
        {"date", WrongType, "SetStartSequence",
         R"([{"SequenceMode":1,"StartTime":"12:00:00","StartDate":true,"RepetitionTime":"00:01:00"}])", "error 3"},
        {"bib", Unreadable, "SetBibNumber", R"([{"BibNumber":"abc"}])", "error 16"},
        {"bib", Signed, "SetBibNumber", R"([{"BibNumber":"-7"}])", "error 16"},
        {"bib", Leftover, "SetBibNumber", R"([{"BibNumber":"7 "}])", "error 16"},
        {"bib", OutOfRange, "SetBibNumber", R"([{"BibNumber":2147483648}])", "error 16"},
        {"bib", WrongType, "SetBibNumber", R"([{"BibNumber":[7]}])", "error 16"},
        {"bib", Empty, "SetBibNumber", R"([{"BibNumber":""}])", "error 16"},
        {"list entry", Unreadable, "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":"noon"}]}])", "error 16"},
        {"list entry", Signed, "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":-1,"Time":"10:00:00"}]}])",
         "error 16"},
        {"list entry", Leftover, "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":"zz12:00:00"}]}])",
         "error 16"},
        {"list entry", OutOfRange, "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Date":"29/02/2027"}]}])",
         "error 16"},
        {"list entry", WrongType, "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":"1","Time":"10:00:00"}]}])",
         "error 16"},
        {"list entry", Empty, "SetStartingList",
         R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1,"Time":""}]}])", "error 16"},
        {"colour", Unreadable, "SetSema", R"([{"Color":2.5,"Sound":1}])", "error 5"},
        {"colour", Signed, "SetSema", R"([{"Color":-2,"Sound":1}])", "error 5"},
        {"colour", OutOfRange, "SetSema", R"([{"Color":8,"Sound":1}])", "error 5"},
        {"colour", WrongType, "SetSema", R"([{"Color":"2","Sound":1}])", "error 5"},
        {"colour", Empty, "SetSema", R"([{"Color":"","Sound":1}])", "error 5"},
        {"sequence mode", Unreadable, "SetStartSequence", R"([{"SequenceMode":0.5}])", "error 2"},
        {"sequence mode", Signed, "SetStartSequence", R"([{"SequenceMode":-1}])", "error 2"},
        {"sequence mode", OutOfRange, "SetStartSequence", R"([{"SequenceMode":3}])", "error 2"},
        {"sequence mode", WrongType, "SetStartSequence", R"([{"SequenceMode":"0"}])", "error 2"},
        {"sequence mode", Empty, "SetStartSequence", R"([{"SequenceMode":""}])", "error 2"},
        {"repetition index", Unreadable, "SetRepetitionTimes", R"([{"RepetitionTimeIndex":1.5}])", "error 4"},
        {"repetition index", Signed, "SetRepetitionTimes", R"([{"RepetitionTimeIndex":-1}])", "error 4"},
        {"repetition index", OutOfRange, "SetRepetitionTimes", R"([{"RepetitionTimeIndex":3}])", "error 4"},
        {"repetition index", WrongType, "SetRepetitionTimes", R"([{"RepetitionTimeIndex":"1"}])", "error 4"},
        {"repetition index", Empty, "SetRepetitionTimes", R"([{"RepetitionTimeIndex":""}])", "error 4"},
        {"setting", Unreadable, "SetSettings", R"([{"Language":1.5}])", "error 8", true},
        {"setting", Signed, "SetSettings", R"([{"OffMode":-1}])", "error 11", true},
        {"setting", OutOfRange, "SetSettings", R"([{"Brightness":101}])", "error 42", true},
        {"setting", WrongType, "SetSettings", R"([{"DelayFalseStart":"5"}])", "error 37", true},
        {"setting", Empty, "SetSettings", R"([{"PowerSaveTime":""}])", "error 40", true},
        {"switch", Unreadable, "SetSettings", R"([{"IsHighContrast":"yes"}])", "error 30", true},
        {"switch", Signed, "SetSettings", R"([{"IsCheckFalseStart":-1}])", "error 33", true},
        {"switch", OutOfRange, "SetSettings", R"([{"IsGenerateStart":2}])", "error 34", true},
        {"switch", WrongType, "SetSettings", R"([{"IsShowTimeOfDay":[true]}])", "error 32", true},
        {"switch", Empty, "SetSettings", R"([{"IsSkipOutOfWindow":""}])", "error 35", true},
        {"GPS mode", Unreadable, "SetGPSSyncMode", R"([{"GPSSyncMode":0.5}])", "error 47"},
        {"GPS mode", Signed, "SetGPSSyncMode", R"([{"GPSSyncMode":-1}])", "error 47"},
        {"GPS mode", OutOfRange, "SetGPSSyncMode", R"([{"GPSSyncMode":3}])", "error 47"},
        {"GPS mode", WrongType, "SetGPSSyncMode", R"([{"GPSSyncMode":"1"}])", "error 47"},
        {"GPS mode", Empty, "SetGPSSyncMode", R"([{"GPSSyncMode":""}])", "error 47"},
        {"time-zone shift", Unreadable, "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":60.5}])", "error 48"},
        {"time-zone shift", OutOfRange, "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":-1441}])", "error 48"},
        {"time-zone shift", WrongType, "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":"-60"}])", "error 48"},
        {"time-zone shift", Empty, "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":""}])", "error 48"},
        {"address", Unreadable, "SetEthernetSettings", R"([{"Address":"host.local"}])", "error 44"},
        {"address", Signed, "SetEthernetSettings", R"([{"Address":"-10.0.0.2"}])", "error 44"},
        {"address", Leftover, "SetEthernetSettings", R"([{"Address":"10.0.0.2 "}])", "error 44"},
        {"address", OutOfRange, "SetEthernetSettings", R"([{"Address":"10.0.0.256"}])", "error 44"},
        {"address", WrongType, "SetEthernetSettings", R"([{"Address":167772162}])", "error 44"},
        {"address", Empty, "SetEthernetSettings", R"([{"Address":""}])", "error 44"},
        {"sequence id", WrongType, "SetCurrentSequenceId", R"([{"SequenceId":7}])", "error 13"},
        {"sequence id", Empty, "SetCurrentSequenceId", R"([{"SequenceId":""}])", "error 13"},
        {"SSID", WrongType, "SetNetwork", R"([{"SSID":7}])", "error 7"},
        {"SSID", Empty, "SetNetwork", R"([{"SSID":""}])", "error 7"},
        {"sequence step", Unreadable, "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":[{"Time":-1.5}]}])", "error 14"},
        {"sequence step", OutOfRange, "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":[{"Time":0,"Color":8}]}])", "error 14"},
        {"sequence step", WrongType, "SetSequence",
         R"([{"SequenceId":"s","SequenceName":"S","Sequence":[{"Time":"0"}]}])", "error 14"},
        {"sequence step", Empty, "SetSequence", R"([{"SequenceId":"s","SequenceName":"S","Sequence":[]}])", "error 14"},
        {"data item", WrongType, "SetBibNumber", R"(["abc"])", "error 16"},
        {"data item", WrongType, "SetSettings", R"([{"Language":1},2])", "error 49"},
        {"data item", WrongType, "SetSema", R"([{"Color":2,"Sound":1},"x"])", "error 5"},
        {"data item", Empty, "SetBibNumber", R"([null])", "error 16"},
    };
    for (const Row& row : rows) {
        // Starting with a std::string makes the following + join texts; two plain character
        // pointers could not be added.
        SCOPED_TRACE(std::string(row.kind) + ", " + ways[row.way] + ": " + row.data);
        RecordingTargets fresh;
        fresh.root = dir.path();
        // Three valid presets of 60 s, so that a row for the repetition index is refused for its
        // index and not because the preset behind it is 0.
        fresh.repetitionTimes = {{60 * SEC, 60 * SEC, 60 * SEC}};
        targets = fresh;
        // Exactly one reply is expected for each row, and it is an error.
        EXPECT_EQ(lines(QLatin1String(row.section), array(row.data)), QStringList(QLatin1String(row.error)));
        // With stored set, the single line "stored" is allowed and no "set" line beside it: the
        // refused value did not reach the settings.
        EXPECT_EQ(targets.calls, row.stored ? QStringList("stored") : QStringList());
    }
    // The rows with list entries and sequence steps name complete documents apart from the one bad
    // value, so a store that let it pass would leave a file here.
    EXPECT_TRUE(QDir(FileSystemProxyModel::getInternalPath(dir.path()))
                    .entryList({QStringLiteral("*.json")}, QDir::Files)
                    .isEmpty());
}

TEST_F(CommandsTest, RepetitionTimesReadBack)
{
    // Index 1 counts from 0 and so chooses RepetitionTime2, which the same object sets to one
    // minute. Without that time the index would be refused, as a preset of none cannot be chosen.
    EXPECT_EQ(lines("SetRepetitionTimes",
                    array(R"([{"RepetitionTime1":"00:02:30","RepetitionTime2":"00:01:00","RepetitionTimeIndex":1}])")),
              QStringList());
    // The third preset was not set: its 0 ticks read back as 00:00:00, a value the setter itself
    // would refuse.
    EXPECT_EQ(lines("GetRepetitionTimes", QJsonArray()),
              QStringList(R"({"RepetitionTime1":"00:02:30","RepetitionTime2":"00:01:00","RepetitionTime3":)"
                          R"("00:00:00","RepetitionTimeIndex":1})"));
}

TEST_F(CommandsTest, StartWaitsForTheTimingScreenAtMostFiveSeconds)
{
    targets.inTimingMenu = false;
    // The request for the screen is recorded but does not open it; the callback below decides when
    // it appears.
    targets.menuOpens = false;
    int asked = 0;
    targets.onTimingMenuAsked = [&] {
        // The screen shows from the 50th question on, so the command has to keep asking. One that
        // looked once or a few times would give up and answer with an error.
        if (++asked == 50)
            targets.inTimingMenu = true;
    };
    EXPECT_EQ(lines("SetStartSequence", array(R"([{"SequenceMode":0}])")), QStringList());
    // The menu is asked for once, before the start. When the timing screen already shows, the
    // table of the start light expects "showSequenceMenu" after the start instead.
    EXPECT_EQ(targets.calls, QStringList({"saveCurrentData", "showSequenceMenu", "start 0 0 0 0 -"}));

    targets.calls.clear();
    // For the second run the screen is hidden again and, with the callback gone, stays hidden.
    targets.inTimingMenu = false;
    targets.onTimingMenuAsked = nullptr;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(lines("SetStartSequence", array(R"([{"SequenceMode":0}])")), QStringList{"error 14"});
    // The test really waits for the full time. The 10 ms allow for clocks of different grain.
    // There is no upper limit in the check, so a slow machine does not make it fail.
    EXPECT_GE(clock.elapsed(), remote::START_SCREEN_WAIT_MS - 10);
    // When the wait runs out nothing is started: there is no "start" line, although the screen had
    // been asked for.
    EXPECT_EQ(targets.calls, QStringList({"saveCurrentData", "showSequenceMenu"}));
}

TEST_F(CommandsTest, CustomSequenceGetsANewId)
{
    // The command carries both an id and steps. The steps win: it is run as a custom sequence, and
    // "given" is neither looked up nor kept. The step has no field the light knows, which is
    // accepted.
    EXPECT_EQ(lines("SetStartSequence",
                    array(R"([{"SequenceMode":0,"SequenceId":"given","SequenceName":"C","Sequence":[{"A":1}]}])")),
              QStringList());
    const QJsonObject doc = targets.customDoc.object();
    const QString id = doc.value(QStringLiteral("SequenceId")).toString();
    // QUuid also reads text without braces, so the brace is checked on its own. The text "given"
    // would give a null UUID.
    EXPECT_TRUE(id.startsWith('{') && !QUuid(id).isNull()) << id.toStdString();
    EXPECT_EQ(doc.value(QStringLiteral("SequenceName")).toString(), QStringLiteral("C"));
    // Name and steps are taken over from the command as they came.
    EXPECT_EQ(doc.value(QStringLiteral("Sequence")).toArray().size(), 1);
}

// SetSettings treats its values one by one: a bad value is left out while the good ones around it
// are set, the first refusal gives the answer, and one store ends the command. The network
// commands differ in that a refusal stops them before anything is applied.
TEST_F(CommandsTest, SettingsTable)
{
    using T = RemoteTargets;
    // Builds the line that RecordingTargets writes for a setting, with the enumerator as its
    // number.
    auto set = [](int which, int value) { return QStringLiteral("set %1 %2").arg(which).arg(value); };
    // The brightness 65586 is 65536 + 50 and would be a valid 50 in 16 bits. The rows that write 0
    // or false first put the setting on another value, so that the write is a change. Calls follow
    // the command's own order of settings and not that of the JSON text: IsGenerateStart comes
    // before OffMode, though its row names it last. SetNetwork and the address commands gather
    // their fields from several objects into one call.
    runTable({
        {"bad language, date still set", "SetSettings", R"([{"Language":5,"DateFormat":1}])", {"error 8"},
         {set(T::DateFormat, 1), "stored"}},
        {"negative values refused, the first answered", "SetSettings",
         R"([{"Language":-1,"DateFormat":-1,"TimeFormat":-2,"VisualizationMode":-1,"OffMode":-1}])", {"error 8"},
         {"stored"}},
        {"upper bounds", "SetSettings", R"([{"Language":2,"DateFormat":2,"TimeFormat":2,"VisualizationMode":7,"OffMode":4}])",
         {"error 9"}, {set(T::Language, 2), "stored"}},
        {"time colour 3 refused", "SetSettings", R"([{"DisplayboardTimeColor":3}])", {"error 15"}, {"stored"}},
        {"time colour 4 taken", "SetSettings", R"([{"DisplayboardTimeColor":4}])", {},
         {set(T::DisplayboardTimeColor, 4), "stored"}},
        {"several objects, the first refusal answered", "SetSettings",
         R"([{"Language":9},{"Language":1,"IsHighContrast":true,"Brightness":70},{"TimeFormat":5}])",
         {"error 8"},
         {set(T::Language, 1), set(T::IsHighContrast, 1), set(T::Brightness, 70), "stored"}},
        {"brightness outside 0 to 100 refused, not cut to 16 bits", "SetSettings",
         R"([{"Brightness":65586},{"Brightness":-1},{"Brightness":101}])", {"error 42"}, {"stored"}},
        {"brightness 100 taken", "SetSettings", R"([{"Brightness":100}])", {}, {set(T::Brightness, 100), "stored"}},
        {"brightness 0 taken", "SetSettings", R"([{"Brightness":0}])", {}, {set(T::Brightness, 0), "stored"},
         [](RecordingTargets& t) { t.settings[RemoteTargets::Brightness] = 50; }},
        {"brightness mode neither automatic nor manual refused", "SetSettings",
         R"([{"BrightnessMode":2},{"BrightnessMode":-1},{"BrightnessMode":1,"Brightness":30}])", {"error 41"},
         {set(T::BrightnessMode, 1), set(T::Brightness, 30), "stored"}},
        {"null and missing skipped", "SetSettings", R"([{"Language":null,"OffMode":3,"IsGenerateStart":false}])", {},
         {set(T::IsGenerateStart, 0), set(T::OffMode, 3), "stored"},
         [](RecordingTargets& t) { t.settings[RemoteTargets::IsGenerateStart] = 1; }},
        {"wifi on", "SetEnableWifi", "[]", {}, {"wifi 1", "stored"}},
        {"wifi off", "SetDisableWifi", "[]", {}, {"wifi 0", "stored"}},
        {"wifi enabled", "GetWifiEnabled", "[]", {R"({"IsEnabled":true})"}, {}},
        {"no SSID", "SetNetwork", R"([{"Password":"secret"}])", {"error 7"}, {}},
        {"empty SSID", "SetNetwork", R"([{"SSID":"","Password":"secret"}])", {"error 7"}, {}},
        {"network", "SetNetwork", R"([{"SSID":"Field"},{"Password":"pw"}])", {}, {"wifiConfig Field pw", "stored"}},
        {"ethernet settings", "GetEthernetSettings", "[]",
         {R"({"Address":"10.0.0.2","Mode":"dhcp","NetMask":"255.255.255.0"})"}, {}},
        {"wifi settings", "GetWifiSettings", "[]",
         {R"({"Address":"192.168.1.10","Mode":"dhcp","NetMask":"255.255.255.0","SignalLevel":-51,"Status":"Connected","StatusCode":3})"},
         {}},
        {"leading zeros normalised", "SetWiFiSettings", R"([{"Address":"192.168.001.010","Mode":"static"}])", {},
         {"apply wlan0 192.168.1.10 - static", "stored"}},
        {"ethernet mask", "SetEthernetSettings", R"([{"NetMask":"255.255.0.0"},{"Address":"10.1.2.3"}])", {},
         {"apply eth0 10.1.2.3 255.255.0.0 -", "stored"}},
    });
}

TEST_F(CommandsTest, MalformedAddressAppliesNothing)
{
    // The texts break different rules: three or five parts instead of four, a part above 255,
    // letters, nothing at all, an empty part, a sign, a blank behind, and a leftover letter after
    // leading zeros.
    const char* bad[] = {"192.168.1", "192.168.1.256", "a.b.c.d", "192.168.1.10.5", "", "1..2.3", "-1.2.3.4",
                         "1.2.3.4 ", "0001.2.3.4x"};
    for (const char* address : bad) {
        SCOPED_TRACE(address);
        // Both fields follow the same rules but have their own error numbers, 44 for the address
        // and 45 for the mask.
        for (const char* field : {"Address", "NetMask"}) {
            targets.calls.clear();
            // The object with the bad field also has a valid mode, and a good object goes before
            // it. An apply of just the readable parts would therefore show up in calls.
            QJsonObject o{{QLatin1String(field), QLatin1String(address)}, {QStringLiteral("Mode"), "static"}};
            EXPECT_EQ(lines("SetEthernetSettings", QJsonArray{QJsonObject{{"Mode", "dhcp"}}, o}),
                      QStringList(field == QLatin1String("Address") ? "error 44" : "error 45"));
            EXPECT_EQ(targets.calls, QStringList());
        }
    }
    // Leading zeros are dropped whatever their number, and the parts stay decimal: 0000010 is 10
    // and not the octal 8. The fallback "none" makes a refusal visible in the failure output.
    EXPECT_EQ(remote::dottedAddress("0000010.0.00.255").value_or("none"), QStringLiteral("10.0.0.255"));
}

TEST_F(CommandsTest, NetworkListCarriesExactlyItsFields)
{
    // The first network has a password and a passphrase, which must not appear in the reply.
    // Neither network has a BSSID, and the reply then gives it as an empty text instead of leaving
    // it out.
    targets.networks = {QVariantMap{{"SSID", "Field"}, {"SignalLevel", -40}, {"Quality", "good"}, {"Selected", true},
                                    {"Password", "secret"}, {"Passphrase", "secret"}},
                        QVariantMap{{"SSID", "Other"}, {"SignalLevel", -80}, {"Quality", "poor"}, {"Selected", false}}};
    EXPECT_EQ(lines("GetNetworkList", QJsonArray()),
              QStringList(R"({"NetworkList":[{"BSSID":"","Quality":"good","SSID":"Field","Selected":true,)"
                          R"("SignalLevel":-40},{"BSSID":"","Quality":"poor","SSID":"Other","Selected":false,)"
                          R"("SignalLevel":-80}]})"));
}

TEST_F(CommandsTest, GetSettingsHasAllFields)
{
    // Values other than the 0 that fills the settings, so that the checks at the end can tell a
    // value that was read from a default.
    targets.settings[RemoteTargets::Language] = 2;
    targets.settings[RemoteTargets::IsCheckFalseStart] = 1;
    targets.settings[RemoteTargets::Brightness] = 80;
    const QList<Answer> answers = run("GetSettings", QJsonArray());
    ASSERT_EQ(answers.size(), 1);
    const QJsonObject o = answers.first().body;
    // Seven booleans and twelve numbers, as listed below. The count makes the test fail when a
    // field is added that the lists do not name.
    EXPECT_EQ(o.size(), 19);
    const char* booleans[] = {"IsHighContrast",    "IsTapHandlerEnabled", "IsShowTimeOfDay",        "IsCheckFalseStart",
                              "IsGenerateStart",   "IsSkipOutOfWindow",   "IsRestartWithNextMinute"};
    // The targets hold these as int 0 or 1; the reply has to turn them into JSON booleans. The
    // other fields must stay numbers.
    for (const char* key : booleans)
        EXPECT_TRUE(o.value(QLatin1String(key)).isBool()) << key;
    for (const char* key : {"Language", "DateFormat", "TimeFormat", "VisualizationMode", "DisplayboardTimeColor",
                            "OffMode", "DelayFalseStart", "OutputSoundVolume", "DisplayboardMode", "PowerSaveTime",
                            "BrightnessMode", "Brightness"})
        EXPECT_TRUE(o.value(QLatin1String(key)).isDouble()) << key;
    // One value checked from each end of the settings and one boolean, to show that a field is
    // filled from its own setting.
    EXPECT_EQ(o.value("Language").toInt(), 2);
    EXPECT_EQ(o.value("IsCheckFalseStart").toBool(), true);
    EXPECT_EQ(o.value("Brightness").toInt(), 80);
}

// Covers the smaller sections: synchronisation, calibration, version and serial number. Both stop
// commands lead to the same stopCalibration, while the two start commands call different methods.
TEST_F(CommandsTest, GpsAndSystemTable)
{
    // A time-zone shift is stored once per object, so two objects give two "stored" lines. A
    // refused sync mode stores nothing, unlike a refused value in SetSettings. A section nobody
    // knows gets neither a reply nor an error.
    runTable({
        {"sync mode blocked by a wireless synchronisation", "SetGPSSyncMode", R"([{"GPSSyncMode":1}])", {"error 19"},
         {}, [](RecordingTargets& t) { t.enabledSyncGPS = false; }},
        {"sync mode set", "SetGPSSyncMode", R"([{"GPSSyncMode":2}])", {}, {"syncMode 2", "stored"}},
        {"sync mode 3 refused", "SetGPSSyncMode", R"([{"GPSSyncMode":3}])", {"error 47"}, {}},
        {"negative sync mode refused", "SetGPSSyncMode", R"([{"GPSSyncMode":-1}])", {"error 47"}, {}},
        {"sync mode read", "GetGPSSyncMode", "[]", {R"({"GPSSyncMode":0})"}, {}},
        {"GPS enabled", "GetGPSEnabled", "[]", {R"({"IsEnabled":true})"}, {}},
        {"time zone shift per object", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":60},{"GPSTimeZoneShift":-30}])",
         {}, {"shift 60", "stored", "shift -30", "stored"}},
        {"time zone shift read", "GetGPSTimeZoneShift", "[]", {R"({"GPSTimeZoneShift":0})"}, {}},
        {"calibration", "SetStartOscillatorCalibration", "[]", {}, {"execCalibration"}},
        {"calibration stop", "SetStopOscillatorCalibration", "[]", {}, {"stopCalibration"}},
        {"calibration test", "SetStartTestOscillatorCalibration", "[]", {}, {"checkCalibration"}},
        {"calibration test stop", "SetStopTestOscillatorCalibration", "[]", {}, {"stopCalibration"}},
        {"version", "GetVersionNumber", "[]", {R"({"VersionNumber":"1.2.34"})"}, {}},
        {"serial number", "GetSerialNumber", "[]", {R"({"SerialNumber":"000042"})"}, {}},
        {"unknown section", "GetSomething", "[]", {}, {}},
    });
    // Removes the calls of the last table row before the exact comparison below.
    targets.calls.clear();
    // The command belongs to the type "System". Sent as "Sema" it is ignored without an answer, so
    // the two sends leave one line.
    EXPECT_EQ(lines("BootToRecoveryMode", QJsonArray(), "System"), QStringList());
    EXPECT_EQ(lines("BootToRecoveryMode", QJsonArray(), "Sema"), QStringList());
    EXPECT_EQ(targets.calls, QStringList("bootToRecovery"));
}

// The thread's effective capabilities without the override of file
// permissions (tests run as root), restored at the end.
class NoPermissionOverride
{
public:
    NoPermissionOverride()
    {
        // Version 3 of the interface splits the capabilities into two blocks of 32 bits, which is
        // why the arrays have two elements. The pid 0 stands for the calling thread.
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        ok = syscall(SYS_capget, &header, saved) == 0;
        // The change is made on a copy, because the destructor needs the values as they were read.
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // The three capabilities have numbers below 32 and so lie in the first block. Only the
        // effective set is reduced: they stay in the permitted set, from which the destructor may
        // raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        // When reading failed, ok is false already and the short circuit keeps the unread values
        // from being set.
        ok = ok && syscall(SYS_capset, &header, reduced) == 0;
    }
    ~NoPermissionOverride() { syscall(SYS_capset, &header, saved); }
    // A test has to assert this before it relies on the guard: where the capabilities could not be
    // changed, root would go on writing regardless of file modes.
    bool ok = false;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
};

QStringList jsonFiles(const QString& folder)
{
    // Sorted by name, so that two listings can be compared directly. A folder that does not exist
    // gives an empty list.
    return QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

void CommandsTest::storeOlderDocument(const QString& folder)
{
    // The document is stored through the command and not written by hand, so its name and form are
    // those the command gives.
    EXPECT_EQ(lines("SetSequence", array(R"([{"SequenceId":"a","SequenceName":"A","Sequence":[{"Time":0}]}])")),
              QStringList());
    // A failed ASSERT returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. ASSERT also needs the function to return void.
    ASSERT_EQ(jsonFiles(folder).size(), 1);
    // Forgets the "internalFilesChanged" of this store, so that the test can expect an empty list
    // after its own command.
    targets.calls.clear();
}

// A file that cannot be opened or parsed gives an empty object, which then fails the comparison in
// the test.
QJsonObject fileObject(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Refusals of stores, deletes and selections, followed by the getters. Stores and deletes leave no
// call when refused, while a selection is recorded by the targets before they answer that the id
// or name is unknown.
TEST_F(CommandsTest, DocumentRefusalsTable)
{
    // Id and name are checked before the steps: [1] is no valid step, yet the rows without an id
    // or a name answer 13 and 1 and not 14. Objects of a store are not merged as those of SetSema
    // are, so a name in a later object does not count. Selecting a sequence brings up its screen,
    // and saves the current data first when another screen shows; a display board keeps its
    // screen.
    runTable({
        {"sequence without data", "SetSequence", "[]", {"error 14"}, {}},
        {"sequence without id", "SetSequence", R"([{"SequenceName":"A","Sequence":[1]}])", {"error 13"}, {}},
        {"sequence without name", "SetSequence", R"([{"SequenceId":"a","Sequence":[1]}])", {"error 1"}, {}},
        {"sequence without steps", "SetSequence", R"([{"SequenceId":"a","SequenceName":"A","Sequence":[]}])",
         {"error 14"}, {}},
        {"name only in a later object", "SetSequence",
         R"([{"SequenceId":"a","Sequence":[1]},{"SequenceName":"A"}])", {"error 1"}, {}},
        {"list without data", "SetStartingList", "[]", {"error 16"}, {}},
        {"list without id", "SetStartingList", R"([{"StartingListName":"A","StartingList":[1]}])", {"error 18"}, {}},
        {"list without name", "SetStartingList", R"([{"StartingListId":"a","StartingList":[1]}])", {"error 17"}, {}},
        {"list without entries", "SetStartingList", R"([{"StartingListId":"a","StartingListName":"A"}])",
         {"error 16"}, {}},
        {"delete unknown sequence id", "DeleteSequenceById", R"([{"SequenceId":"none"}])", {"error 13"}, {}},
        {"delete unknown sequence name", "DeleteSequenceByName", R"([{"SequenceName":"none"}])", {"error 1"}, {}},
        {"delete unknown list id", "DeleteStartingListById", R"([{"StartingListId":"none"}])", {"error 18"}, {}},
        {"delete unknown list name", "DeleteStartingListByName", R"([{"StartingListName":"none"}])", {"error 17"},
         {}},
        {"select unknown sequence name", "SetCurrentSequenceName", R"([{"SequenceName":"none"}])", {"error 1"},
         {"sequenceName none"}},
        {"select unknown sequence id", "SetCurrentSequenceId", R"([{"SequenceId":"none"}])", {"error 13"},
         {"sequenceId none"}},
        {"select sequence shows its screen", "SetCurrentSequenceId", R"([{"SequenceId":"S1"}])", {},
         {"sequenceId S1", "saveCurrentData", "showSequenceMenu"}, [](RecordingTargets& t) { t.inTimingMenu = false; }},
        {"select sequence on the timing screen", "SetCurrentSequenceName", R"([{"SequenceName":"Rally"}])", {},
         {"sequenceName Rally", "showSequenceMenu"}},
        {"select sequence as display board: no screen", "SetCurrentSequenceId", R"([{"SequenceId":"S1"}])", {},
         {"sequenceId S1"}, [](RecordingTargets& t) { t.settings[RemoteTargets::DisplayboardMode] = 1; }},
        {"select unknown list id", "SetCurrentStartingListId", R"([{"StartingListId":"none"}])", {"error 18"},
         {"listId none"}},
        {"select unknown list name", "SetCurrentStartingListName", R"([{"StartingListName":"none"}])", {"error 17"},
         {"listName none"}},
        {"select list", "SetCurrentStartingListName", R"([{"StartingListName":"Juniors"}])", {},
         {"listName Juniors"}},
        {"current names and ids", "GetCurrentSequenceId", "[]", {R"({"SequenceId":"S1"})"}, {}},
        {"current sequence name", "GetCurrentSequenceName", "[]", {R"({"SequenceName":"Rally"})"}, {}},
        {"current list id", "GetCurrentStartingListId", "[]", {R"({"StartingListId":"L1"})"}, {}},
        {"current list name", "GetCurrentStartingListName", "[]", {R"({"StartingListName":"Juniors"})"}, {}},
        {"all sequences as texts", "GetAllSequences", "[]", {R"({"Sequences":["{\"SequenceId\":\"x\"}"]})"}, {},
         [](RecordingTargets& t) { t.allSequences = QJsonArray{QStringLiteral(R"({"SequenceId":"x"})")}; }},
    });
    // No row may have left a document behind, including those that named a part of one.
    EXPECT_TRUE(jsonFiles(dir.path() + "/config").isEmpty());
}

TEST_F(CommandsTest, StoredDocumentsReplaceTheirIdOnly)
{
    const QString folder = dir.path() + "/config";
    // X is a field the command has no use for; it is there to be found again in the file.
    EXPECT_EQ(lines("SetSequence", array(R"([{"SequenceId":"a","SequenceName":"A","Sequence":[{"T":1}],"X":2}])")),
              QStringList());
    EXPECT_EQ(lines("SetSequence", array(R"([{"SequenceId":"b","SequenceName":"B","Sequence":[{"T":1}]}])")),
              QStringList());
    // Different ids in the same second: both kept.
    QStringList files = jsonFiles(folder);
    // An ASSERT, with the names in its message, because the loop below would prove little with one
    // file.
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    QStringList ids;
    for (const QString& f : files) {
        // exactMatch compares the whole name: the kind, a number that is 1 or 2 with these two
        // files, and three fields of two digits. A name with anything in front or behind would
        // fail.
        EXPECT_TRUE(QRegExp("(Sequence)_[12]_\\d\\d_\\d\\d_\\d\\d\\.json").exactMatch(f)) << f.toStdString();
        ids << fileObject(folder + "/" + f).value("SequenceId").toString();
    }
    // The listing is in the order of file names, which need not be that of the ids.
    ids.sort();
    EXPECT_EQ(ids, QStringList({"a", "b"}));
    // The whole object is kept.
    EXPECT_EQ(fileObject(FileSystemProxyModel::getFileNameWithSequenceId("a", dir.path())).value("X").toInt(), 2);

    // The same id again replaces its document.
    EXPECT_EQ(lines("SetSequence", array(R"([{"SequenceId":"a","SequenceName":"A2","Sequence":[{"T":2}]}])")),
              QStringList());
    files = jsonFiles(folder);
    // Still two: the new document took the place of the old one with the id "a", and "b" was left
    // alone.
    EXPECT_EQ(files.size(), 2);
    EXPECT_EQ(fileObject(FileSystemProxyModel::getFileNameWithSequenceId("a", dir.path())).value("SequenceName"),
              QJsonValue("A2"));

    // The list goes into the same folder as the sequences; its kind shows in the file name.
    EXPECT_EQ(lines("SetStartingList",
                    array(R"([{"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":1}]}])")),
              QStringList());
    EXPECT_EQ(jsonFiles(folder).filter("StartingList_").size(), 1);
    // One notice per store: a, b, a again, and the list.
    EXPECT_EQ(targets.calls.count("internalFilesChanged"), 4);

    // Deleting by "A2" finds the document by the name it got in the second store, which shows once
    // more that the new text is the one on disk.
    EXPECT_EQ(lines("DeleteSequenceByName", array(R"([{"SequenceName":"A2"}])")), QStringList());
    EXPECT_EQ(lines("DeleteSequenceById", array(R"([{"SequenceId":"b"}])")), QStringList());
    EXPECT_EQ(lines("DeleteStartingListById", array(R"([{"StartingListId":"l"}])")), QStringList());
    EXPECT_TRUE(jsonFiles(folder).isEmpty());
    // Three deletes on top of the four stores. The calls were not cleared in between.
    EXPECT_EQ(targets.calls.count("internalFilesChanged"), 7);
    // Nothing but documents left behind (no temporary files).
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

// A valid document with a single step at time 0. The tests vary its id and name, or add fields to
// it.
QJsonObject sequenceObject(const QString& id, const QString& name)
{
    return {{"SequenceId", id}, {"SequenceName", name}, {"Sequence", QJsonArray{QJsonObject{{"Time", 0}}}}};
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the folder when needed, as the bounds test removes it before every row. Files
    // written here bypass the commands, so a folder can be filled without meeting the bounds of a
    // store.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Arrays in arrays: a little compact text, much indentation.
QJsonArray nested(int depth)
{
    QJsonArray a;
    for (int i = 0; i < depth; ++i)
        a = QJsonArray{a};
    return a;
}

// What peers may store: 100 documents of a kind, 16 MiB of documents in the
// folder, no file that could not be read back, and no file's text made in
// memory far beyond that bound. A refused store writes nothing and tells
// nobody of changed files.
TEST_F(CommandsTest, StoresAreBounded)
{
    const QString folder = dir.path() + "/config";
    // Taken from the code under test, so the rows follow the bound when it changes. The folder's
    // bound is written out here as 16777216 bytes, and a change of it makes the test fail.
    const qint64 cap = FileSystemProxyModel::maxDocumentBytes;
    const qint64 folderCap = 16 * 1024 * 1024;
    // Writes n documents with the ids p0 to p(n - 1), all with the same name: what is counted and
    // replaced goes by id.
    auto sequences = [&](int n) {
        for (int i = 0; i < n; ++i)
            writeFile(QStringLiteral("%1/pre_%2.json").arg(folder).arg(i),
                      QJsonDocument(sequenceObject(QStringLiteral("p%1").arg(i), "P")).toJson());
    };
    const QJsonObject small = sequenceObject("new", "N");
    // The size as indented text, the form in which documents are stored. The rows that fill the
    // folder to the byte depend on this being the exact file size.
    const qint64 smallSize = QJsonDocument(small).toJson(QJsonDocument::Indented).size();
    // A file of blanks is no document but takes up room in the folder, so it uses up bytes without
    // counting towards the 100 documents.
    auto junk = [&](qint64 bytes) { writeFile(folder + "/junk.json", QByteArray(int(bytes), ' ')); };
    // A file of exactly the read cap, and one byte more: nesting padded out.
    auto padded = [&](qint64 size) {
        // Returns a document whose indented text has exactly the given size. Depth makes most of
        // the size cheap: at four blanks a level and two lines a level, 900 levels take some 3.2
        // million blanks.
        QJsonObject o = sequenceObject("big", "B");
        o.insert("Nest", QJsonArray{nested(900)});
        o.insert("Pad", QString());
        // Measured with an empty Pad. The letter x needs no escape, so each one adds a byte, and
        // size - base of them reach the size exactly.
        const qint64 base = QJsonDocument(o).toJson(QJsonDocument::Indented).size();
        // Otherwise the number of letters to add below would not be positive.
        EXPECT_LT(base, cap);
        EXPECT_LT(QJsonDocument(o).toJson(QJsonDocument::Compact).size(), 1024 * 1024);
        o.insert("Pad", QString(int(size - base), QLatin1Char('x')));
        // Confirms the arithmetic before a row relies on it: one byte decides between stored and
        // refused.
        EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Indented).size(), size);
        return o;
    };
    // 50 000 numbers a thousand arrays deep: a frame of some 100 KB whose
    // indented text would be 200 MB (four blanks a level on every line).
    const QJsonObject deepFrame = [] {
        // 1000 opening brackets, "0" and 49999 times ",0", then 1000 closing brackets: 101999
        // bytes.
        const QByteArray text =
            QByteArray(1000, '[') + "0" + QByteArray(",0").repeated(49999) + QByteArray(1000, ']');
        EXPECT_LT(text.size(), 110 * 1000);
        QJsonObject o = sequenceObject("deep", "D");
        o.insert("Nest", QJsonDocument::fromJson(text).array());
        // A parser that refused the depth would hand back an empty array, and the row would then
        // store a small document and prove nothing.
        EXPECT_FALSE(o.value("Nest").toArray().isEmpty());
        return o;
    }();
    // A store's own memory stays far below that text.
    const qint64 memoryBound = 64 * 1024 * 1024;
    // The setup fills the folder, if given; stored tells whether the document is to be found
    // afterwards or the folder is to be unchanged.
    struct Row {
        const char* name;
        std::function<void()> setup;
        const char* section;
        QJsonObject document;
        bool stored;
    };
    // The rows come in pairs on both sides of a bound. Junk of folderCap - smallSize leaves room
    // for exactly the small document, and one byte more is too much. Replacing p5 among 100
    // sequences adds none, and a starting list is counted apart from the sequences.
    const std::vector<Row> table = {
        {"the 100th sequence", [&] { sequences(99); }, "SetSequence", small, true},
        {"the 101st sequence", [&] { sequences(100); }, "SetSequence", small, false},
        {"one of 100 sequences replaced", [&] { sequences(100); }, "SetSequence", sequenceObject("p5", "R"), true},
        {"a starting list beside 100 sequences", [&] { sequences(100); }, "SetStartingList",
         {{"StartingListId", "new"}, {"StartingListName", "N"}, {"StartingList", QJsonArray{QJsonObject{{"BibNumber", 1}}}}},
         true},
        {"the folder filled to the byte", [&] { junk(folderCap - smallSize); }, "SetSequence", small, true},
        {"the folder one byte over", [&] { junk(folderCap - smallSize + 1); }, "SetSequence", small, false},
        {"an older document's bytes are freed", [&] {
             // With the older document in place the room left is less than the new one needs,
             // since the older is longer than 10 bytes. The store fits only if the bytes of the
             // document it replaces are taken off.
             junk(folderCap - smallSize - 10);
             writeFile(folder + "/old.json", QJsonDocument(sequenceObject("new", "Old")).toJson());
         }, "SetSequence", small, true},
        {"a file of the read cap", nullptr, "SetSequence", padded(cap), true},
        {"a file one byte over the read cap", nullptr, "SetSequence", padded(cap + 1), false},
        {"a small frame that indents far past the read cap", nullptr, "SetSequence", deepFrame, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Rows start with no folder at all. The second condition covers a folder that was not
        // there to be removed.
        ASSERT_TRUE(QDir(folder).removeRecursively() || !QDir(folder).exists());
        if (row.setup)
            row.setup();
        // Taken after the setup, so a refused store is compared with what the row put there.
        const QStringList before = jsonFiles(folder);
        targets.calls.clear();
        const bool list = QLatin1String(row.section) == QLatin1String("SetStartingList");
        const QJsonArray data{row.document};
        // Resetting the peak just before the command makes the later difference the growth caused
        // by this command, not by building the documents above.
        ASSERT_TRUE(resetPeakMemory());
        const qint64 resident = peakMemory();
        ASSERT_GT(resident, 0);
        // A refused store answers with the general error of its kind, whichever bound was met: 16
        // for a list, 14 for a sequence.
        EXPECT_EQ(lines(QLatin1String(row.section), data),
                  row.stored ? QStringList() : QStringList(list ? "error 16" : "error 14"));
        // Checked for stored and refused rows alike. It catches a store that makes the whole
        // indented text first and looks at its size afterwards.
        EXPECT_LT(peakMemory() - resident, memoryBound);
        const QString id = row.document.value(list ? "StartingListId" : "SequenceId").toString();
        // The file is looked up by the id in the document, because its name is chosen by the
        // store.
        const QString file = list ? FileSystemProxyModel::getFileNameWithStartingListId(id, dir.path())
                                  : FileSystemProxyModel::getFileNameWithSequenceId(id, dir.path());
        if (row.stored) {
            // Compared as objects, so the whole document has to come back, including Nest and Pad.
            EXPECT_EQ(fileObject(file), row.document);
            EXPECT_EQ(targets.calls, QStringList("internalFilesChanged"));
        } else {
            // The same names as before: neither a new document nor a temporary .json file.
            EXPECT_EQ(jsonFiles(folder), before);
            EXPECT_EQ(targets.calls, QStringList());
        }
    }
}

// "GetAllSequences" answers one reply no longer than a link carries, its
// framing and escapes counted, or an error.
TEST_F(CommandsTest, AllSequencesReplyIsBounded)
{
    const qint64 bound = FileSystemProxyModel::maxAllSequencesBytes;
    // One empty text measures the fixed part of the reply: framing, envelope and the quotes around
    // the text. What is left up to the bound is room for letters.
    targets.allSequences = QJsonArray{QString()};
    const QList<Answer> probe = run("GetAllSequences", QJsonArray());
    // The size of this reply is the base of the rows below, so there is no point in going on
    // without it.
    ASSERT_EQ(probe.size(), 1);
    // One text of this many plain letters makes a reply of the bound.
    const int fits = int(bound - probe[0].bytes);
    // noList makes the start light give a null document, text is the one sequence in the list, and
    // replied tells a full reply from an error.
    struct Row {
        const char* name;
        bool noList;
        QString text;
        bool replied;
    };
    // The last two rows have texts whose length in characters misleads. A quote is sent with a
    // backslash, so a quote and fits - 1 letters are fits characters but fits + 1 bytes. The
    // character 0xe4 takes two bytes in UTF-8: with room for 1000 bytes, 501 of them need 1002.
    const Row table[] = {
        {"no list from the start light", true, QString(), false},
        {"a reply of the bound", false, QString(fits, QLatin1Char('a')), true},
        {"a byte more", false, QString(fits + 1, QLatin1Char('a')), false},
        {"a text within, its escape beyond", false, QLatin1Char('"') + QString(fits - 1, QLatin1Char('a')), false},
        {"fewer letters than the bound, more bytes", false, QString(fits / 2 + 1, QChar(0xe4)), false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        targets.noSequenceList = row.noList;
        targets.allSequences = QJsonArray{row.text};
        const QList<Answer> answers = run("GetAllSequences", QJsonArray());
        // One answer in either case: a list that is too long is neither split nor cut.
        ASSERT_EQ(answers.size(), 1);
        if (row.replied) {
            // Equality and not just "at most": the text was measured to fill the reply to the last
            // byte, so the bound itself must still be allowed.
            EXPECT_EQ(answers[0].bytes, bound);
            EXPECT_EQ(answers[0].type, QStringLiteral("Sema"));
            EXPECT_EQ(answers[0].body.value("Sequences").toArray(), targets.allSequences);
        } else {
            EXPECT_EQ(answers[0].type, Utils::JSON_ERROR);
            // The same number for a list that is too long and for one that could not be made.
            EXPECT_EQ(answers[0].body.value("ErrorIndex").toInt(), 14);
        }
    }
}

TEST_F(CommandsTest, FailedStoreKeepsTheOlderDocument)
{
    const QString folder = dir.path() + "/config";
    ASSERT_NO_FATAL_FAILURE(storeOlderDocument(folder));
    // Files in the folder can still be found and read, but none can be created or removed in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    {
        // A process run as root is not bound by the folder's mode. The guard lives in a block of
        // its own, so the capabilities are back before the mode is restored.
        NoPermissionOverride guard;
        ASSERT_TRUE(guard.ok);
        EXPECT_EQ(lines("SetSequence", array(R"([{"SequenceId":"a","SequenceName":"New","Sequence":[2]}])")),
                  QStringList("error 14"));
        EXPECT_EQ(lines("SetStartingList", array(R"([{"StartingListId":"a","StartingListName":"N","StartingList":[2]}])")),
                  QStringList("error 16"));
    }
    // Write permission has to return, or a process without root's rights could not remove the
    // temporary directory at the end.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(targets.calls, QStringList());
    ASSERT_EQ(jsonFiles(folder).size(), 1);
    // The name tells the documents apart: both have the id "a", but the older one is called "A".
    EXPECT_EQ(fileObject(FileSystemProxyModel::getFileNameWithSequenceId("a", dir.path())).value("SequenceName"),
              QJsonValue("A"));
}

}  // namespace

// Every error text of the three families, in English, German and Italian
// as the catalogues must give them: each refusal below answers one of them,
// and every text of the table is answered.
TEST_F(CommandsTest, ErrorTextsInGermanAndItalian)
{
    // One refusal for each text of the table below, run in this order for every language. A
    // refusal must produce the same number of errors each time, since the translated answers are
    // matched to the English ones by position.
    const struct {
        const char* section;
        const char* data;
    } refusals[] = {
        {"SetSema", "[{}]"},
        {"SetSema", R"([{"Color":1}])"},
        {"SetStartSequence", "[]"},
        {"SetStartSequence", "[{}]"},
        {"SetStartSequence", R"([{"SequenceMode":1}])"},
        {"SetStartSequence", R"([{"SequenceMode":1,"StartTime":"10:00:00"}])"},
        {"SetStartSequence", R"([{"SequenceMode":0,"SequenceId":"none"}])"},
        {"SetCurrentSequenceName", R"([{"SequenceName":"none"}])"},
        {"SetSequence", R"([{"SequenceName":"n","Sequence":[1]}])"},
        {"SetSequence", R"([{"SequenceId":"i","Sequence":[1]}])"},
        {"SetStartingList", "[]"},
        {"SetStartingList", R"([{"StartingListName":"n","StartingList":[1]}])"},
        {"SetStartingList", R"([{"StartingListId":"i","StartingList":[1]}])"},
        {"SetCurrentStartingListId", R"([{"StartingListId":"none"}])"},
        {"SetCurrentStartingListName", R"([{"StartingListName":"none"}])"},
        {"SetSettings", R"([{"Language":9}])"},
        {"SetSettings", R"([{"DateFormat":9}])"},
        {"SetSettings", R"([{"TimeFormat":9}])"},
        {"SetSettings", R"([{"VisualizationMode":9}])"},
        {"SetSettings", R"([{"DisplayboardTimeColor":9}])"},
        {"SetSettings", R"([{"OffMode":9}])"},
        {"SetNetwork", "[{}]"},
        {"SetGPSSyncMode", R"([{"GPSSyncMode":1}])"},
    };
    // The code alone does not identify a text: 1, 13, 17 and 18 have two each, one for a value
    // that is not given and one for a document that is not there. Code and English text together
    // do.
    struct Text {
        int code;
        const char* english;
        const char* german;
        const char* italian;
    };
    const Text texts[] = {
        {1, "Sequence not exists", "Sequenz existiert nicht", "Errore sequenza non esiste"},
        {1, "Error sequence name", "Fehler Sequenz Name", "Errore nome sequenza"},
        {2, "Error sequence mode", "Fehler Sequenz Modus", "Errore modalità sequenza"},
        {3, "Error start time", "Fehler Startzeit", "Errore ora di partenza"},
        {4, "Error repetition time", "Fehler Intervallzeit", "Errore tempo di ripetizione"},
        {5, "Error color", "Fehler Farbe", "Errore colore"},
        {6, "Error sound", "Fehler Sound", "Errore suono"},
        {7, "Error wifi SSID", "Fehler Wifi SSID", "Errore SSID Wifi"},
        {8, "Error language", "Fehler Sprache", "Errore lingua"},
        {9, "Error date format", "Fehler Datumsformat", "Errore formato data"},
        {10, "Error time format", "Fehler Zeitformat", "Errore formato ora"},
        {11, "Error off mode", "Fehler Ausschaltmodus", "Errore modalità spento"},
        {12, "Error visualization mode", "Fehler Anzeigemodus", "Errore modalità di visualizzazione"},
        {13, "Sequence not exists", "Sequenz existiert nicht", "Errore sequenza non esiste"},
        {13, "Error sequence Id", "Fehler Sequenz ID", "Errore Id sequenza"},
        {14, "Error sequence", "Fehler Sequenz", "Errore sequenza"},
        {15, "Error time color", "Fehler Zeitfarbe", "Errore colore tempo"},
        {16, "Error starting list", "Fehler Startliste", "Errore lista di partenza"},
        {17, "Starting list not exists", "Startliste existiert nicht", "Lista di partenza non esiste"},
        {17, "Error starting list name", "Fehler Startlistename", "Errore nome lista di partenza"},
        {18, "Starting list not exists", "Startliste existiert nicht", "Lista di partenza non esiste"},
        {18, "Error starting list Id", "Fehler StartlisteId", "Errore id lista di partenza"},
        {19, "Error to set GPS mode because Tembra is enabled",
         "Fehler beim Einstellen des GPS-Modus, weil Tembra aktiviert ist",
         "Errore impostazione modalita GPS perchè Tembra è abilitato"},
    };
    // Makes SetGPSSyncMode fail with 19; with the synchronisation enabled, mode 1 would be
    // accepted and that text would not be reached.
    targets.enabledSyncGPS = false;
    // Code and text of every refusal, in order.
    auto answers = [&] {
        QList<QPair<int, QString>> out;
        for (const auto& r : refusals) {
            // Uses run() and not lines(), because lines() drops the text and keeps just the
            // number.
            for (const Answer& a : run(QString::fromLatin1(r.section), array(r.data))) {
                EXPECT_EQ(a.type, Utils::JSON_ERROR) << r.section << " " << r.data;
                out << qMakePair(a.body.value(QStringLiteral("ErrorIndex")).toInt(),
                                 a.body.value(QStringLiteral("Error")).toString());
            }
        }
        return out;
    };
    // Gives the table entry of an answer, or null for a text the table does not know.
    auto find = [&](int code, const QString& english) -> const Text* {
        for (const Text& t : texts)
            if (t.code == code && english == QLatin1String(t.english))
                return &t;
        return nullptr;
    };
    // Taken before a translator is installed, so these are the source texts themselves.
    const auto english = answers();
    QSet<const Text*> answered;
    for (const auto& e : english) {
        const Text* t = find(e.first, e.second);
        // An expectation and not an assertion, so that all unknown texts are reported in one run.
        EXPECT_NE(t, nullptr) << e.first << " " << e.second.toStdString();
        answered.insert(t);
    }
    // A set counts an entry once even if two refusals answer it, so equal sizes mean that each
    // table text was answered by at least one of them.
    EXPECT_EQ(answered.size(), int(sizeof texts / sizeof texts[0]));
    const struct {
        const char* catalogue;
        // A pointer to a member chooses the column of the table: for the first language
        // t->*language.text reads t->german.
        const char* Text::*text;
    } languages[] = {{"Lumora_de_DE", &Text::german}, {"Lumora_it_IT", &Text::italian}};
    for (const auto& language : languages) {
        SCOPED_TRACE(language.catalogue);
        QTranslator translator;
        // Without the catalogue the answers would stay English and each comparison would fail, so
        // the test stops here instead. LANG_DIR has to be a string literal for QStringLiteral.
        ASSERT_TRUE(translator.load(QString::fromLatin1(language.catalogue), QStringLiteral(LANG_DIR)));
        // Texts are translated at the moment they are asked for, so the refusals are run again
        // with the translator in place.
        QCoreApplication::installTranslator(&translator);
        const auto translated = answers();
        // Removed before the checks, as an assertion that fails returns at once.
        QCoreApplication::removeTranslator(&translator);
        // The loop below pairs the two lists by index and would read past the end of a shorter
        // one.
        ASSERT_EQ(translated.size(), english.size());
        for (int i = 0; i < english.size(); ++i) {
            // The English answer at the same position names the table entry; the translated text
            // could not be looked up by itself.
            const Text* t = find(english[i].first, english[i].second);
            // An English text that is not in the table was reported above already.
            if (!t)
                continue;
            EXPECT_EQ(translated[i].first, t->code);
            // Both sides are UTF-8, which the Italian accents need; the English text is printed to
            // find the entry.
            EXPECT_EQ(translated[i].second.toStdString(), std::string(t->*language.text)) << t->english;
        }
    }
}

// A store whose write fails (the file size limit standing in for a full
// disk) in a folder that would let it remove the older document: nothing
// truncated is stored, and the older one is still there.
TEST_F(CommandsTest, OlderDocumentGoesOnlyAfterTheNewOneIsWritten)
{
    const QString folder = dir.path() + "/config";
    ASSERT_NO_FATAL_FAILURE(storeOlderDocument(folder));
    // No file of this process may grow beyond a few bytes for a moment.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error instead.
    const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The answer is kept and checked later, when the limit is back: a failed expectation might
    // itself have to write to a file.
    const QStringList answered =
        lines("SetSequence", array(R"([{"SequenceId":"a","SequenceName":"New","Sequence":[2]}])"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(answered, QStringList("error 14"));
    EXPECT_EQ(targets.calls, QStringList());
    ASSERT_EQ(jsonFiles(folder).size(), 1);
    EXPECT_EQ(fileObject(FileSystemProxyModel::getFileNameWithSequenceId("a", dir.path())).value("SequenceName"),
              QJsonValue("A"));
}
