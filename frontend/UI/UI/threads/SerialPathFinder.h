// The remote command interpreter: takes the links with new bytes from the
// link layer, finds their frames (one framer per link, so that a slow link
// never holds up the others), answers JSON commands, shows display texts
// and handles the synchronisation frames. Runs in a thread of its own.
//
// That thread never waits for a drive or a daemon. A frame whose handling
// may (a command that remote::needs says may wait, a synchronisation frame
// that may move the clock) is handled on a worker of its link, and with it
// every later frame of the same link until the worker is done with them: a
// link's frames take effect and are answered in the order they came
// (acknowledgement included), while the other links, their own slow
// commands among them, are served meanwhile.
#pragma once

#include "LinkFramer.h"
#include "RemoteTargets.h"
#include "SerialConstants.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace Vt {
namespace Korvex {
namespace UI {

class RemoteHooks;
namespace remote {
struct Needs;
}

// Jobs of many links: those of one link run one at a time in the order
// posted, those of different links side by side, on up to maxThreads
// threads started when work comes and ended when idle.
class LinkWorkers
{
public:
    using Job = std::function<void()>;
    static constexpr int IDLE_MS = 2000;

    explicit LinkWorkers(int maxThreads);
    // stop()
    ~LinkWorkers();
    LinkWorkers(const LinkWorkers&) = delete;
    LinkWorkers& operator=(const LinkWorkers&) = delete;

    // False once stop() was called.
    bool post(quint64 link, Job job);
    // True once nothing is queued or running.
    bool waitForIdle(int timeoutMs);
    // Drops what is queued and joins the threads once their jobs return.
    void stop();

private:
    struct Thread {
        std::thread thread;
        bool done = false;
    };
    void run(Thread* self);
    void reapLocked();

    const int m_maxThreads;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<quint64, std::deque<Job>> m_jobs;
    // Links with jobs and none running, in the order they got ready.
    std::deque<quint64> m_ready;
    std::set<quint64> m_running;
    std::list<Thread> m_threads;
    int m_idleThreads = 0;
    bool m_stopping = false;
};

class SerialPathFinder : public QObject
{
    Q_OBJECT
public:
    // Monotonic milliseconds, the link layer's clock (Serial::monotonicMs);
    // a seam for tests.
    using Clock = std::function<qint64()>;
    static constexpr unsigned long QUEUE_WAIT_MS = 300;
    static constexpr unsigned long DISPLAY_MENU_WAIT_MS = 200;
    // Frames of one link waiting for its worker, and their bytes, beyond
    // which the link is read no further until enough is done: its bytes
    // wait in the link layer's buffer, none is dropped here.
    static constexpr int MAX_LINK_BACKLOG = 64;
    static constexpr qint64 MAX_LINK_BACKLOG_BYTES = 1024 * 1024;
    // Links whose frames are handled side by side: more than hubd ever
    // carries at once (32 computers, the USB port, a tablet, the modem).
    static constexpr int MAX_LINK_WORKERS = 40;
    // Bytes of a link taken from the link layer at a time.
    static constexpr int READ_CHUNK = 64 * 1024;
    static const QString DISPLAYBOARD_OUTPUT;  // "DisplayboardOutput"

    // Takes the application's hooks (none: the worker idles until quit).
    explicit SerialPathFinder(QObject* parent = nullptr);
    SerialPathFinder(std::shared_ptr<RemoteHooks> hooks, Clock clock, QObject* parent = nullptr);
    // Drops what still waits for the workers and ends them once their
    // frames are handled (process() has done so already in the program).
    ~SerialPathFinder() override;

    // One pass of the main loop: waits up to waitMs for a link with new
    // bytes, serves it, and ends the frames whose next byte is overdue.
    void step(unsigned long waitMs);
    // Frames of links still open.
    std::size_t openFrames() const { return m_framers.size(); }
    // Tests: waits (bounded) until the workers have handled what they were
    // given.
    bool waitForWorker(int timeoutMs);
    // GUI thread: everything the link layer brought is answered (the
    // answers' writes queued to it): its buffers are empty, and no frame
    // waits for its link's worker or runs there. A frame handled on this
    // thread is answered before its bytes leave the buffer; one handed to
    // a worker is counted before. A frame whose rest never came is not
    // waited for.
    bool answeredAll() const;
    // Tests: the most that ever waited for one link's worker.
    struct Waiting {
        int items = 0;
        qint64 bytes = 0;
    };
    Waiting mostWaiting() const;
    // Tests: frames waiting now for another link's command to let go of the
    // run or the documents.
    int lockWaits() const { return m_lockWaits.load(); }

    // These handle one frame in the calling thread. An acknowledgement that
    // a link could not carry whole is not sent (false): the frame is
    // refused with an error instead.
    bool ack(const SerialInfoType& link, const QString& id);
    void handleData(const SerialInfoType& link, const QString& type, const QString& section, const QJsonArray& data,
                    RemoteTargets::Lookup lookup = RemoteTargets::Lookup::Everywhere);
    void handleTembra(const SerialInfoType& link, const std::string& frame);

    // The thread's body, and the stop asked by quit (no slots: the screens,
    // which see this object, must not run the loop on their thread).
    void process();
    void quitHandler();

signals:
    void quit();
    void finished();

private:
    struct LinkFrames {
        SerialInfoType link;
        links::LinkFramer framer;
    };

    // Items of a link handed to its worker and not yet done.
    struct Backlog {
        int items = 0;
        qint64 bytes = 0;
        bool parked = false;  // taken from the queue but not read: too much waits
    };

    void serve(const SerialInfoType& link);
    // Reads the link's bytes into its frames until none is left or the link
    // has all it may waiting for its worker.
    void read(LinkFrames& frames);
    void handleItems(const SerialInfoType& link, const links::FramerOutput& items);
    void handleJson(const SerialInfoType& link, const std::string& bytes);
    // Runs work here, or on the link's worker when it may wait or earlier
    // work of the link is still there; bytes: what it holds.
    void inOrder(const SerialInfoType& link, bool mayWait, qint64 bytes, std::function<void()> work);
    void workDone(const SerialInfoType& link, qint64 bytes);
    // Takes the locks given (deferred; one may have no mutex), or none once
    // the program stops (false).
    bool lockBoth(std::unique_lock<std::timed_mutex>& run, std::unique_lock<std::timed_mutex>& documents);
    // Looks the command's document up ahead (RemoteTargets::fetch), with
    // the documents' lock where it reads the drives; false once the program
    // stops or when it failed.
    bool fetch(RemoteTargets& targets, const remote::Needs& needs, std::unique_lock<std::timed_mutex>& documents,
               RemoteTargets::Fetched* fetched);
    // The link has too much waiting for the worker: it is not read now, and
    // is queued again once enough is done.
    bool parkIfFull(const SerialInfoType& link);
    bool isFull(const SerialInfoType& link) const;
    void displayText(const QString& text);
    void displayboardOutput(const QJsonArray& data);
    void reply(const SerialInfoType& link, const QString& section, const QJsonObject& object);
    void error(const SerialInfoType& link, const QString& section, int code, const QString& text);
    // The error of a frame whose answer a link could not carry whole.
    void refuse(const SerialInfoType& link, const QString& section);
    // Sends the text unless it is longer than a link carries (false).
    bool sendWhole(const SerialInfoType& link, const QString& text);
    void pollDeadlines();
    unsigned long waitBudget(unsigned long waitMs) const;
    bool stopping() const;
    void gui(const std::function<void()>& fn);

    std::atomic<bool> isQuit{false};
    std::shared_ptr<RemoteHooks> hooks;
    Clock clock;
    std::map<quint64, LinkFrames> m_framers;
    mutable std::mutex m_backlogMutex;
    std::map<quint64, Backlog> m_backlog;
    Waiting m_mostWaiting;
    // Held by the commands of every link that select or change what the
    // start light runs, and by those that read or write the documents;
    // taken in this order.
    std::timed_mutex m_runMutex;
    std::timed_mutex m_documentsMutex;
    std::atomic<int> m_lockWaits{0};
    // Last: stopped before the rest goes.
    LinkWorkers m_workers{MAX_LINK_WORKERS};
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
