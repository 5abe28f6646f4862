#pragma once

#include "Event.h"

#include <QDateTime>
#include <QFile>
#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>
#include <thread>

namespace Vt {
namespace Korvex {
namespace UI {

// This run's event log "Events_<start time>.log" in the data folder: one
// semicolon-separated line per stored timing event, written by one writer
// thread in the order saveEvent was called and synced to disk per burst.
class EventLog : public QObject
{
    Q_OBJECT
public:
    static constexpr char DATA_LOGFILE_DELIMITER = ';';

    explicit EventLog(const QString& dataDir, const QDateTime& startTime = QDateTime::currentDateTime(),
                      QObject* parent = nullptr);
    // Writes what is still queued and waits for a running export.
    ~EventLog() override;

    const QString& logFileName() const { return m_logFileName; }
    const QString& dataDir() const { return m_dataDir; }

    static QString headerLine();
    static QString eventLine(const Common::Event& event);

    // Queues a copy of the event; returns at once. Any thread.
    void saveEvent(const Common::EntityPtr<Common::Event>& event);
    // Waits until every event queued so far is on disk.
    void flush();
    // The same for at most `limit` (an export may hold the file for long);
    // true when they are on disk.
    bool flush(std::chrono::milliseconds limit);

    // Removes every "Events_*.log" of the data folder, this run's too, and
    // starts this run's log afresh with its header. The caller asks first.
    // Refused (false, an info text) while an export runs: the caller's thread
    // never waits for a copy to a slow drive.
    bool deleteLogFiles();
    // Copies every log to the folder `path` (a local path or a file URL) in
    // a pool thread; exportFinished tells the outcome. Refused (false, no
    // copy) when the folder does not exist, as when no drive is mounted, and
    // while another export runs.
    bool exportLogFiles(const QString& path);
    void waitForExport();
    bool isExportRunning() const { return m_exporting.load(); }

    // Copies one file (source, destination); a test may slow it down.
    std::function<bool(const QString&, const QString&)> copyFile = [](const QString& from, const QString& to) {
        return QFile::copy(from, to);
    };

signals:
    void exportFinished(bool ok, int failedCopies);
    void exportRunningChanged(bool running);

private:
    bool openLog();
    void writeHeader();
    void writerLoop();
    void runExport(const QString& folder);
    static void showInfo(const QString& text, const QString& color);

    QString m_dataDir;
    QString m_logFileName;
    QFile logFile;
    QMutex saveEventsMutex;

    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::condition_variable m_writtenCv;
    std::deque<Common::Event> m_queue;
    quint64 m_queued = 0;
    quint64 m_written = 0;
    bool m_stop = false;
    std::thread m_writer;

    QMutex m_exportMutex;
    QFuture<void> m_export;
    std::atomic<bool> m_exporting{false};
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
