/*
 * Runs jobs one at a time on a thread of its own. post() puts them into the queue and run() takes
 * them from the front, with one mutex guarding the queue, the counters and the flags. m_wake tells
 * the thread of work or of a stop, m_idle tells waitForIdle() that nothing is left. Jobs run with
 * the mutex released, so a job may itself post, ask busy() or request a stop.
 */
#include "FacadeWorker.h"

#include <QDebug>

#include <pthread.h>

#include <chrono>
#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

FacadeWorker::FacadeWorker(const QString& name, int maxPendingUnkeyed)
    : m_name(name), m_maxPendingUnkeyed(maxPendingUnkeyed)
{
    // Started in the body, when all members exist, because run() takes m_mutex at once.
    m_thread = std::thread([this] { run(); });
    // Linux refuses a thread name of more than 15 bytes, hence the cut.
    pthread_setname_np(m_thread.native_handle(), name.left(15).toLocal8Bit().constData());
}

FacadeWorker::~FacadeWorker()
{
    stop();
}

bool FacadeWorker::post(Job job)
{
    return post(QString(), std::move(job));
}

bool FacadeWorker::post(const QString& key, Job job, Replace replace)
{
    Job replaced;  // released outside the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        if (key.isEmpty()) {
            // The running job is not counted, as run() lowers the count when it takes a job. With
            // a bound of 64, one may run while 64 wait, and the next is refused.
            if (m_maxPendingUnkeyed > 0 && m_pendingUnkeyed >= m_maxPendingUnkeyed) {
                if (!m_refusing)
                    qWarning("%s: %d requests are waiting; further ones are refused until they are done",
                             qUtf8Printable(m_name), m_pendingUnkeyed);
                m_refusing = true;
                return false;
            }
            ++m_pendingUnkeyed;
        } else {
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                if (it->key != key)
                    continue;
                // With A, B, C waiting, a new A gives A, B, C under KeepPlace and B, C, A under
                // ToEnd. KeepPlace needs no wake-up, since the queue was not empty before.
                if (replace == Replace::KeepPlace) {
                    replaced = std::move(it->job);
                    it->job = std::move(job);
                    return true;
                }
                replaced = std::move(it->job);
                m_queue.erase(it);
                break;
            }
        }
        m_queue.push_back(Entry{key, std::move(job)});
        m_wake.notify_one();
    }
    return true;
}

bool FacadeWorker::busy(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The running job has left the queue already, so it is looked at separately.
    if (m_running && m_runningKey == key)
        return true;
    for (const Entry& e : m_queue) {
        if (e.key == key)
            return true;
    }
    return false;
}

bool FacadeWorker::waitForIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // False when the time runs out first; the jobs go on regardless.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_queue.empty() && !m_running; });
}

void FacadeWorker::requestStop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing clears this flag again: from here on post() refuses all jobs.
    m_stopping = true;
    m_queue.clear();
    m_pendingUnkeyed = 0;
    m_wake.notify_one();
}

void FacadeWorker::stop()
{
    requestStop();
    // From one of its own jobs: the thread ends after that job, and the
    // owner's destructor (never run by a job) joins it.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool FacadeWorker::stopping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

bool FacadeWorker::onWorkerThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void FacadeWorker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The wait ends with an empty queue only when stopping.
        if (m_queue.empty()) {
            m_idle.notify_all();
            return;  // stopping
        }
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        // The overflow ends when no unkeyed job waits any more, not at the first free place, so a
        // queue hovering at its bound logs one line.
        if (entry.key.isEmpty() && --m_pendingUnkeyed == 0)
            m_refusing = false;
        m_running = true;
        m_runningKey = entry.key;
        lock.unlock();
        try {
            entry.job();
        } catch (const std::exception& e) {
            qWarning().noquote() << m_name << ": a job failed:" << e.what();
        } catch (...) {
            qWarning().noquote() << m_name << ": a job failed";
        }
        entry.job = nullptr;  // what it holds goes here, not under the lock
        lock.lock();
        m_running = false;
        m_runningKey.clear();
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
