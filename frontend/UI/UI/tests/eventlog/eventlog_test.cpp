// The event log: line format, file names, order under concurrent export,
// delete, and export refusals and failures.
#include "AppContext.h"
#include "Event.h"
#include "EventLog.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace Vt::Korvex::UI;
using Vt::Korvex::Common::EntityPtr;
using Vt::Korvex::Common::Event;

namespace {

// Splitting on newline leaves an empty last element when the text ends with one, so "a\nb\n" gives
// three parts; dropping it makes the list size the number of lines. A file that cannot be opened
// gives an empty list, which the size and content checks then report.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// 2021-03-04 14:05:09.1234 on the tick scale.
const qint64 SAMPLE_TICKS = QDateTime(QDate(2021, 3, 4), QTime(14, 5, 9), Qt::UTC).toMSecsSinceEpoch() * 50 + 6170;

// Defaults to bib-independent values the tests can predict: with 50 ticks per millisecond, the
// 6170 extra ticks of the default time are 123.4 ms, hence ".1234" in the expected lines. An unset
// bib is passed as boost::none.
EntityPtr<Event> makeEvent(boost::optional<qint32> bib, qint64 channel = 1, qint64 ticks = SAMPLE_TICKS)
{
    auto e = EntityPtr<Event>::create();
    e->setBibNumber(bib);
    e->setPhysicalChannel(channel);
    e->setTicks(ticks);
    return e;
}

// Each test gets its own fixture object and so two empty folders, one for the logs and one playing
// the drive. The logs are locals of the test bodies and are gone before the folders are removed.
class EventLogTest : public ::testing::Test
{
protected:
    QTemporaryDir data;
    QTemporaryDir usb;
};

// An unset bib is written as 0, and the three flags as 0 or 1. The sample day, 4 March, tells the
// two date formats apart: 04/03/2021 against 03/04/2021.
TEST_F(EventLogTest, LinesFollowTheColumns)
{
    EXPECT_EQ(EventLog::headerLine(), "Id;BibNumber;PhysicalChannel;Time;Date;IsAuto;IsSkipped;IsScartIn");
    auto plain = makeEvent(boost::none, 2);
    EXPECT_EQ(EventLog::eventLine(*plain), plain->Id() + ";0;2;14:05:09.1234;04/03/2021;0;0;0");
    auto bib = makeEvent(17, 5);
    bib->setIsAuto(true);
    bib->setIsScartIn(true);
    EXPECT_EQ(EventLog::eventLine(*bib), bib->Id() + ";17;5;14:05:09.1234;04/03/2021;1;0;1");
    AppContext::setDateFormat(LumoraEnum::DATE_FORMAT_MM_DD_YYYY);
    EXPECT_TRUE(EventLog::eventLine(*plain).contains(";03/04/2021;"));
    // The date format is shared by the whole process, so it is put back for the tests that run
    // later.
    AppContext::setDateFormat(LumoraEnum::DATE_FORMAT_DD_MM_YYYY);
}

// The name carries milliseconds, so starts one millisecond apart (.123 and .124) already get
// separate files. The header is there before any event is saved.
TEST_F(EventLogTest, EachStartHasItsOwnFileWithHeader)
{
    const QDateTime t(QDate(2021, 3, 4), QTime(14, 5, 9, 123));
    EventLog first(data.path(), t);
    EventLog second(data.path(), t.addMSecs(1));
    EXPECT_EQ(first.logFileName(), data.path() + "/Events_2021-03-04_14.05.09.123.log");
    EXPECT_NE(first.logFileName(), second.logFileName());
    EXPECT_EQ(readLines(first.logFileName()), QStringList{EventLog::headerLine()});
    EXPECT_EQ(readLines(second.logFileName()), QStringList{EventLog::headerLine()});
}

TEST_F(EventLogTest, LinesKeepCallOrderAndSurviveTheCaller)
{
    EventLog log(data.path());
    QStringList expected{EventLog::headerLine()};
    for (int i = 1; i <= 50; ++i) {
        auto e = makeEvent(i);
        log.saveEvent(e);
        // The expected line is built before the bib is overwritten below; built afterwards it
        // would hold -1 and the comparison would prove nothing about the copy.
        expected << EventLog::eventLine(*e);
        // The record may change or die after the call: the line is from a copy.
        e->setBibNumber(-1);
    }
    // Saving only queues the line, so the file is read after the flush.
    log.flush();
    EXPECT_EQ(readLines(log.logFileName()), expected);
}

// There is no flush here on purpose: leaving the inner scope destroys the log, and that alone must
// bring all 200 events to the file. With the header that makes 201 lines.
TEST_F(EventLogTest, ClosingTheLogWritesWhatIsQueued)
{
    QString name;
    {
        EventLog log(data.path());
        name = log.logFileName();
        for (int i = 1; i <= 200; ++i)
            log.saveEvent(makeEvent(i));
    }
    const QStringList lines = readLines(name);
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.last().section(';', 1, 1), "200");
}

// Five old logs of 4 MiB each keep the export busy while another thread saves events. Field 1 of
// each line is the bib, so line i must hold i: a lost, doubled or swapped event shows up at its
// line.
TEST_F(EventLogTest, ThousandEventsDuringAnExportLoseNothing)
{
    // Older logs to copy, large enough that the export takes a while.
    for (int n = 0; n < 5; ++n) {
        QFile old(data.filePath(QStringLiteral("Events_2020-01-0%1_00.00.00.000.log").arg(n + 1)));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4 << 20, 'x'));
    }
    EventLog log(data.path());
    QSignalSpy finished(&log, &EventLog::exportFinished);
    std::thread producer([&] {
        for (int i = 1; i <= 1000; ++i)
            log.saveEvent(makeEvent(i));
    });
    ASSERT_TRUE(log.exportLogFiles(QStringLiteral("file://") + usb.path()));
    // The producer is joined before the flush, so that all 1000 events have been handed over when
    // the flush starts.
    producer.join();
    log.waitForExport();
    log.flush();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    const QStringList lines = readLines(log.logFileName());
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_EQ(lines[0], EventLog::headerLine());
    for (int i = 1; i <= 1000; ++i)
        ASSERT_EQ(lines[i].section(';', 1, 1), QString::number(i)) << "line " << i;
    // Every log arrived whole under its own name, no partial files left.
    const QStringList copied = QDir(usb.path()).entryList(QDir::Files);
    // Five older logs and the one of this run.
    EXPECT_EQ(copied.size(), 6) << copied.join(',').toStdString();
    for (const QString& name : copied)
        EXPECT_TRUE(name.endsWith(".log")) << name.toStdString();
    // The copy of this run's log is a prefix of it.
    const QStringList copy = readLines(usb.filePath(QFileInfo(log.logFileName()).fileName()));
    // An empty copy would pass the prefix check below without showing anything. How many lines the
    // copy holds depends on when it was taken.
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(copy, lines.mid(0, copy.size()));
}

TEST_F(EventLogTest, CallersNeverWaitForAnExportToASlowDrive)
{
    EventLog log(data.path());
    // A drive that takes its time: the copy blocks until the test lets it go.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, copying = false;
    // Replaces the copy step of the export. "copying" tells the test that the export has reached
    // the file, "release" lets it go on. Since "release" stays true afterwards, the last export of
    // this test passes straight through.
    log.copyFile = [&](const QString& from, const QString& to) {
        std::unique_lock<std::mutex> lock(m);
        copying = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return QFile::copy(from, to);
    };
    QSignalSpy running(&log, &EventLog::exportRunningChanged);
    ASSERT_TRUE(log.exportLogFiles(usb.path()));
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the calls below could run before the copy has begun, and would not be
        // tested against a busy drive.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return copying; }));
    }
    EXPECT_TRUE(log.isExportRunning());
    // What the export page calls on the GUI thread meanwhile.
    struct Case {
        const char* what;
        std::function<bool()> call;
    } cases[] = {
        {"a second export", [&] { return log.exportLogFiles(usb.path()); }},
        {"a delete", [&] { return log.deleteLogFiles(); }},
    };
    for (auto& c : cases) {
        // Each call runs on its own thread, so one that blocks fails the check after two seconds
        // instead of hanging the test.
        auto call = std::async(std::launch::async, c.call);
        const bool answered = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        EXPECT_TRUE(answered) << c.what << " waited for the copy";
        if (!answered) {
            std::lock_guard<std::mutex> lock(m);
            // A blocked call would otherwise never return, and get() below would wait for it for
            // ever.
            release = true;
            cv.notify_all();
        }
        EXPECT_FALSE(call.get()) << c.what << " was not refused";
    }
    // Events are still taken; a stop's bounded wait for them gives up
    // while the drive holds the file.
    log.saveEvent(makeEvent(5));
    auto bounded = std::async(std::launch::async, [&] { return log.flush(std::chrono::milliseconds(200)); });
    const bool gaveUp = bounded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp) << "the bounded wait waited for the copy";
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_FALSE(bounded.get()) << "the event was written while the export held the file";
    log.waitForExport();
    EXPECT_TRUE(log.flush(std::chrono::seconds(30)));
    EXPECT_FALSE(log.isExportRunning());
    // Polled, so the test does not rely on the second signal being recorded by the time
    // waitForExport returns.
    ASSERT_TRUE(rt::waitFor([&] { return running.count() >= 2; }));
    EXPECT_TRUE(running.at(0).at(0).toBool());
    EXPECT_FALSE(running.at(1).at(0).toBool());
    // Nothing was deleted, and the next export is taken.
    EXPECT_EQ(readLines(log.logFileName()).size(), 2);
    EXPECT_TRUE(log.exportLogFiles(usb.path()));
    log.waitForExport();
}

// QFile::copy does not overwrite an existing file, so the older copy has to be replaced by the
// export itself.
TEST_F(EventLogTest, ExportReplacesAnOlderCopy)
{
    EventLog log(data.path());
    const QString name = QFileInfo(log.logFileName()).fileName();
    QFile stale(usb.filePath(name));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale\n");
    stale.close();
    ASSERT_TRUE(log.exportLogFiles(usb.path()));
    log.waitForExport();
    EXPECT_EQ(readLines(usb.filePath(name)), QStringList{EventLog::headerLine()});
}

// No path, a bare scheme with no path behind it, and a folder that does not exist. A refusal is
// told by the return value alone; exportFinished is not emitted for it.
TEST_F(EventLogTest, ExportWithoutFolderIsRefused)
{
    EventLog log(data.path());
    QSignalSpy finished(&log, &EventLog::exportFinished);
    for (const QString& path : {QString(), QStringLiteral("file://"), usb.filePath("not-mounted")})
        EXPECT_FALSE(log.exportLogFiles(path)) << path.toStdString();
    EXPECT_EQ(finished.count(), 0);
    // The log goes on.
    log.saveEvent(makeEvent(3));
    log.flush();
    EXPECT_EQ(readLines(log.logFileName()).size(), 2);
}

// The export is accepted and fails later, so the failure comes with the signal: false, and 1 for
// the single log in the folder. The blocking folder has a subfolder, so it cannot be removed as an
// empty one, and nothing may appear under the final name.
TEST_F(EventLogTest, FailedCopiesAreReported)
{
    EventLog log(data.path());
    const QString name = QFileInfo(log.logFileName()).fileName();
    // A folder where the copy should go: the copy cannot take its place.
    ASSERT_TRUE(QDir(usb.path()).mkpath(name + ".part/blocker"));
    QSignalSpy finished(&log, &EventLog::exportFinished);
    ASSERT_TRUE(log.exportLogFiles(usb.path()));
    log.waitForExport();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(finished.at(0).at(1).toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(usb.filePath(name)));
    // Logging goes on after the failed export.
    log.saveEvent(makeEvent(4));
    log.flush();
    EXPECT_EQ(readLines(log.logFileName()).size(), 2);
}

TEST_F(EventLogTest, DeleteLeavesOneFreshLog)
{
    QFile old(data.filePath("Events_2020-01-01_00.00.00.000.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    QFile other(data.filePath("keep.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    EventLog log(data.path());
    log.saveEvent(makeEvent(1));
    log.flush();
    log.deleteLogFiles();
    // The name is asked for after the delete, so the check holds whether or not the log changes
    // its file name.
    EXPECT_EQ(QDir(data.path()).entryList({"Events_*.log"}, QDir::Files),
              QStringList{QFileInfo(log.logFileName()).fileName()});
    EXPECT_TRUE(QFileInfo::exists(data.filePath("keep.txt")));
    EXPECT_EQ(readLines(log.logFileName()), QStringList{EventLog::headerLine()});
    auto later = makeEvent(2);
    log.saveEvent(later);
    log.flush();
    // Only the event saved after the delete is there; the first one went with the old content.
    EXPECT_EQ(readLines(log.logFileName()), (QStringList{EventLog::headerLine(), EventLog::eventLine(*later)}));
}

// The folder does not exist and is not created: saving and flushing must still return, and no file
// appears.
TEST_F(EventLogTest, UnwritableFolderLosesTheLogButNotTheProgram)
{
    EventLog log(data.filePath("missing"));
    log.saveEvent(makeEvent(1));
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(log.logFileName()));
}

}  // namespace
