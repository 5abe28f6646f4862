#pragma once
// One thread per facade for its requests to daemons, D-Bus, children and
// drives: the GUI thread and the start light's step only post work here and
// never wait for it. Jobs run one at a time in the order posted; a job posted
// under a key replaces the one still pending under that key, so the last
// request wins. Results go back by queued calls or signals, which is the
// owner's business.
//
// Jobs without a key are commands that each count (a switch, a clock
// setting): none is merged. So that a flood of them (a peer's commands while
// the daemon is silent) cannot grow the queue without end, at most
// MAX_PENDING_UNKEYED wait at a time; a further one is refused, with one log
// line per overflow, and its poster is told. The jobs already queued, those
// of the start first among them, are never dropped for it.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Vt {
namespace Korvex {
namespace UI {

class FacadeWorker
{
public:
    using Job = std::function<void()>;

    // Where a job that replaces a pending one goes.
    enum class Replace {
        KeepPlace,  // the pending one's place: it runs as early as the first request would have
        ToEnd,      // behind everything posted before it: requests under different keys keep their order
    };

    static constexpr int MAX_PENDING_UNKEYED = 64;

    // name: the thread's name (at most 15 characters are shown by the system).
    // maxPendingUnkeyed: 0 for no bound, for an owner that bounds what it
    // posts itself (it stops taking work in while too much waits).
    explicit FacadeWorker(const QString& name, int maxPendingUnkeyed = MAX_PENDING_UNKEYED);
    // stop(); never destroyed by one of its own jobs.
    ~FacadeWorker();
    FacadeWorker(const FacadeWorker&) = delete;
    FacadeWorker& operator=(const FacadeWorker&) = delete;

    // False when the job was not taken: stop() was called, or (without a
    // key) the bound of jobs is waiting already.
    bool post(Job job);
    bool post(const QString& key, Job job, Replace replace = Replace::KeepPlace);
    // A job with this key is queued or running.
    bool busy(const QString& key) const;
    // Tests and shut-down: true once nothing is queued or running.
    bool waitForIdle(int timeoutMs);
    // Drops what is queued and joins the thread once the running job returns;
    // a long job looks at stopping() to cut itself short.
    void stop();
    // stop() without the join: an owner with several workers lets them all
    // wind down at once, then stops each.
    void requestStop();
    bool stopping() const;
    bool onWorkerThread() const;

private:
    struct Entry {
        QString key;
        Job job;
    };
    void run();

    QString m_name;
    const int m_maxPendingUnkeyed;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    QString m_runningKey;
    int m_pendingUnkeyed = 0;
    bool m_refusing = false;  // an overflow was logged and has not ended yet
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
