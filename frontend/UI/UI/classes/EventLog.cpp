/*
 * Writes timing events to a delimited text log named after the start time, and exports or deletes
 * such logs. saveEvent() only queues a copy; a writer thread takes the queue in bursts, writes and
 * syncs the lines, and flush() waits on its count. saveEventsMutex guards the file, m_queueMutex
 * the queue, its counters and the stop flag; the writer releases the second before taking the
 * first. An export runs on a pool thread and keeps the file lock while copying, so new events wait
 * in the queue until it ends.
 */
#include "EventLog.h"

#include "DateTime.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QStringList>
#include <QTextStream>
#include <QtConcurrent>
#include <QtDebug>

#include <cstdio>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
const char* const SUCCESS_COLOR = "#007743";
const char* const FAILURE_COLOR = "#c00000";
const QStringList LOG_PATTERN{QStringLiteral("Events_*.log")};
}  // namespace

// logFile is built from m_logFileName, so the name must stay declared before it in the class. The
// header is written before the writer thread starts, which is why no lock is taken here.
EventLog::EventLog(const QString& dataDir, const QDateTime& startTime, QObject* parent)
    : QObject(parent)
    , m_dataDir(dataDir)
    , m_logFileName(QStringLiteral("%1/Events_%2.log")
                        .arg(dataDir, startTime.toString(QStringLiteral("yyyy-MM-dd_hh.mm.ss.zzz"))))
    , logFile(m_logFileName)
{
    if (openLog())
        writeHeader();
    m_writer = std::thread([this] { writerLoop(); });
}

EventLog::~EventLog()
{
    // The export uses this object and blocks the writer through the file lock, so it has to end
    // first. The writer then still empties the queue before it returns.
    waitForExport();
    {
        // Set under the mutex so that the writer cannot miss the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
    }
    m_queueCv.notify_all();
    m_writer.join();
}

QString EventLog::headerLine()
{
    return QStringList{QStringLiteral("Id"),      QStringLiteral("BibNumber"), QStringLiteral("PhysicalChannel"),
                       QStringLiteral("Time"),    QStringLiteral("Date"),      QStringLiteral("IsAuto"),
                       QStringLiteral("IsSkipped"), QStringLiteral("IsScartIn")}
        .join(QLatin1Char(DATA_LOGFILE_DELIMITER));
}

// Fields follow the order of headerLine(); change both together. An event without a bib number is
// written as 0.
QString EventLog::eventLine(const Common::Event& e)
{
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    return QStringList{e.Id(),
                       e.BibNumber() ? QString::number(*e.BibNumber()) : QStringLiteral("0"),
                       QString::number(e.PhysicalChannel()),
                       DateTime::displayTime(e.Ticks()),
                       DateTime::displayDate(e.Ticks()),
                       flag(e.IsAuto()),
                       flag(e.IsSkipped()),
                       flag(e.IsScartIn())}
        .join(QLatin1Char(DATA_LOGFILE_DELIMITER));
}

// Append mode keeps the lines already there, so the log can be closed and reopened during a run.
// Once the writer thread runs, call it with saveEventsMutex held.
bool EventLog::openLog()
{
    if (logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return true;
    qWarning().noquote() << "Event log" << m_logFileName << "cannot be opened:" << logFile.errorString();
    return false;
}

void EventLog::writeHeader()
{
    if (!logFile.isOpen())
        return;
    QTextStream out(&logFile);
    out << headerLine() << '\n';
    out.flush();
    logFile.flush();
    ::fdatasync(logFile.handle());
}

void EventLog::saveEvent(const Common::EntityPtr<Common::Event>& event)
{
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // A copy is queued, so later changes to the shared event do not reach its log line.
        m_queue.push_back(*event);
        ++m_queued;
    }
    m_queueCv.notify_one();
}

void EventLog::flush()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // Waits only for what was queued before the call: with 5 queued and 3 written it returns at 5,
    // even if a sixth event arrives meanwhile.
    const quint64 target = m_queued;
    m_writtenCv.wait(lock, [&] { return m_written >= target; });
}

bool EventLog::flush(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    const quint64 target = m_queued;
    // False when the limit passes before the target is reached.
    return m_writtenCv.wait_for(lock, limit, [&] { return m_written >= target; });
}

void EventLog::writerLoop()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;) {
        m_queueCv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Stopping counts only once the queue is empty, so events queued before the stop are still
        // handled.
        if (m_queue.empty() && m_stop)
            return;
        std::deque<Common::Event> burst;
        // Taking the whole queue at once frees the lock during the disk work, so saveEvent() does
        // not wait for it, and one sync covers the burst.
        burst.swap(m_queue);
        lock.unlock();
        {
            // Waits while an export or a delete has the file closed.
            QMutexLocker fileLock(&saveEventsMutex);
            if (logFile.isOpen()) {
                QTextStream out(&logFile);
                for (const auto& e : burst)
                    out << eventLine(e) << '\n';
                out.flush();
                logFile.flush();
                // A battery device may lose power at any moment.
                ::fdatasync(logFile.handle());
            }
        }
        lock.lock();
        // Advances even when the log is not open; otherwise flush() would wait forever.
        m_written += burst.size();
        m_writtenCv.notify_all();
    }
}

bool EventLog::deleteLogFiles()
{
    if (m_exporting) {
        showInfo(QCoreApplication::translate("EventLog", "EXPORT RUNNING"), QString::fromLatin1(FAILURE_COLOR));
        return false;
    }
    {
        QMutexLocker lock(&saveEventsMutex);
        // The running log matches the pattern too, so it is closed, removed with the others and
        // started again under the same name with a new header.
        logFile.close();
        QDir dir(m_dataDir);
        for (const QString& name : dir.entryList(LOG_PATTERN, QDir::Files))
            dir.remove(name);
        if (openLog())
            writeHeader();
    }
    showInfo(QCoreApplication::translate("EventLog", "DONE!"), QString::fromLatin1(SUCCESS_COLOR));
    return true;
}

bool EventLog::exportLogFiles(const QString& path)
{
    QString folder = path;
    if (folder.startsWith(QLatin1String("file://")))
        folder.remove(0, 7);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // No drive mounted: never fall back to "/" or the working folder.
        qWarning().noquote() << "Export of the event logs refused: no folder" << path;
        showInfo(QCoreApplication::translate("EventLog", "NO DRIVE"), QString::fromLatin1(FAILURE_COLOR));
        return false;
    }
    // Test and set in one step: of two simultaneous calls only one sees false and starts an
    // export.
    if (m_exporting.exchange(true)) {
        showInfo(QCoreApplication::translate("EventLog", "EXPORT RUNNING"), QString::fromLatin1(FAILURE_COLOR));
        return false;
    }
    emit exportRunningChanged(true);
    QMutexLocker lock(&m_exportMutex);
    m_export.waitForFinished();  // the previous one has ended its copies already
    m_export = QtConcurrent::run([this, folder] { runExport(folder); });
    return true;
}

void EventLog::waitForExport()
{
    // Guards the future against being replaced while it is waited on. runExport() must not take
    // this mutex, or both sides would block.
    QMutexLocker lock(&m_exportMutex);
    m_export.waitForFinished();
}

void EventLog::runExport(const QString& folder)
{
    int failed = 0;
    {
        QMutexLocker lock(&saveEventsMutex);
        logFile.close();
        QDir dir(m_dataDir);
        for (const QString& name : dir.entryList(LOG_PATTERN, QDir::Files)) {
            const QString source = dir.filePath(name);
            const QString destination = folder + QLatin1Char('/') + name;
            // The final name appears only after the copy is complete and synced, so an interrupted
            // export leaves a .part file and an older copy stays intact.
            const QString partial = destination + QStringLiteral(".part");
            qDebug().noquote() << source << destination;
            QFile::remove(partial);
            bool ok = copyFile(source, partial);
            if (ok) {
                QFile copied(partial);
                ok = copied.open(QIODevice::ReadWrite) && ::fsync(copied.handle()) == 0;
                copied.close();
            }
            // rename() replaces an older copy in one step.
            ok = ok && std::rename(QFile::encodeName(partial).constData(),
                                   QFile::encodeName(destination).constData()) == 0;
            if (!ok) {
                qDebug().noquote() << "Copy error " << source << " to " << destination;
                QFile::remove(partial);
                // A failed file does not stop the loop; the remaining logs are still copied.
                ++failed;
            }
        }
        // No header here: the file still exists and begins with one.
        openLog();
    }
    if (failed == 0)
        showInfo(QCoreApplication::translate("EventLog", "DONE!"), QString::fromLatin1(SUCCESS_COLOR));
    else
        showInfo(QCoreApplication::translate("EventLog", "COPY ERROR"), QString::fromLatin1(FAILURE_COLOR));
    // Cleared before the signals, so a receiver no longer finds an export marked as running.
    m_exporting = false;
    emit exportRunningChanged(false);
    emit exportFinished(failed == 0, failed);
}

// Callable from any thread: text and color are copied into the queued call. Without an application
// object nothing is shown.
void EventLog::showInfo(const QString& text, const QString& color)
{
    // The info bar belongs to the GUI thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [text, color] { Utils::showInfoMessage(text, 3000, color); },
                                  Qt::QueuedConnection);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
