#include "SerialPathFinder.h"

#include "GuiCall.h"
#include "LumoraEnum.h"
#include "RemoteCommands.h"
#include "RemoteHooks.h"
#include "RemoteTargets.h"
#include "Serial.h"
#include "SyncFrame.h"
#include "Utils.h"
#include "VtException.h"
#include "zmq/zmq_kv8.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using links::FramerItem;
using links::FramerOutput;
using links::LinkFramer;

const QString SerialPathFinder::DISPLAYBOARD_OUTPUT = QStringLiteral("DisplayboardOutput");

namespace {

quint64 keyOf(const SerialInfoType& link)
{
    return (static_cast<quint64>(link.serialType) << 32) | link.linkId;
}

QString shownText(QString text)
{
    return text.replace(QChar(0x00FF), QLatin1Char(' '));
}

}  // namespace

LinkWorkers::LinkWorkers(int maxThreads) : m_maxThreads(std::max(maxThreads, 1)) {}

LinkWorkers::~LinkWorkers()
{
    stop();
}

bool LinkWorkers::post(quint64 link, Job job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping)
        return false;
    reapLocked();
    std::deque<Job>& jobs = m_jobs[link];
    jobs.push_back(std::move(job));
    if (jobs.size() > 1 || m_running.count(link))
        return true;  // the link is ready or running already
    m_ready.push_back(link);
    // An idle thread takes it; without one a new thread does.
    if (static_cast<int>(m_ready.size()) > m_idleThreads && static_cast<int>(m_threads.size()) < m_maxThreads) {
        m_threads.emplace_back();
        Thread* self = &m_threads.back();
        self->thread = std::thread([this, self] { run(self); });
        pthread_setname_np(self->thread.native_handle(), "link worker");
    } else {
        m_wake.notify_one();
    }
    return true;
}

void LinkWorkers::run(Thread* self)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_ready.empty() && !m_stopping) {
            ++m_idleThreads;
            m_wake.wait_for(lock, std::chrono::milliseconds(IDLE_MS),
                            [this] { return !m_ready.empty() || m_stopping; });
            --m_idleThreads;
        }
        if (m_stopping || m_ready.empty())
            break;
        const quint64 link = m_ready.front();
        m_ready.pop_front();
        std::deque<Job>& jobs = m_jobs[link];
        Job job = std::move(jobs.front());
        jobs.pop_front();
        m_running.insert(link);
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        m_running.erase(link);
        const auto it = m_jobs.find(link);
        if (it != m_jobs.end() && it->second.empty())
            m_jobs.erase(it);
        else if (it != m_jobs.end())
            m_ready.push_back(link);  // behind the links that got ready meanwhile
        if (m_jobs.empty() && m_running.empty())
            m_idle.notify_all();
    }
    self->done = true;
}

void LinkWorkers::reapLocked()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->done) {
            it->thread.join();  // it has left its loop and takes no lock again
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

bool LinkWorkers::waitForIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_jobs.empty() && m_running.empty(); });
}

void LinkWorkers::stop()
{
    std::list<Thread> threads;
    std::map<quint64, std::deque<Job>> dropped;  // released outside the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_ready.clear();
        dropped.swap(m_jobs);
        threads.swap(m_threads);
        m_wake.notify_all();
        m_idle.notify_all();
    }
    for (Thread& t : threads)
        if (t.thread.joinable())
            t.thread.join();
}

SerialPathFinder::SerialPathFinder(QObject* parent) : SerialPathFinder(RemoteHooks::get(), Clock(), parent) {}

SerialPathFinder::SerialPathFinder(std::shared_ptr<RemoteHooks> hooks, Clock clock, QObject* parent)
    : QObject(parent), hooks(std::move(hooks)), clock(clock ? std::move(clock) : Clock(Serial::monotonicMs))
{
    connect(this, &SerialPathFinder::quit, this, &SerialPathFinder::quitHandler, Qt::DirectConnection);
}

SerialPathFinder::~SerialPathFinder()
{
    // A frame of a worker that waits for the GUI thread gives up.
    isQuit = true;
    m_workers.stop();
}

void SerialPathFinder::quitHandler()
{
    isQuit = true;
}

bool SerialPathFinder::stopping() const
{
    return isQuit || (hooks && hooks->isClosing());
}

void SerialPathFinder::gui(const std::function<void()>& fn)
{
    GuiCall::run(hooks->guiObject(), fn, &isQuit);
}

void SerialPathFinder::process()
{
    while (!stopping())
        step(QUEUE_WAIT_MS);
    // What still waits for the workers goes. The frames they handle end
    // here, not after this object is deleted: a call they make into the GUI
    // thread is served while the application stops this thread, and their
    // requests to the daemons were cut short by the program's stop.
    m_workers.stop();
    // What other threads posted to this one (queued calls) goes with it.
    emit finished();
}

bool SerialPathFinder::waitForWorker(int timeoutMs)
{
    return m_workers.waitForIdle(timeoutMs);
}

bool SerialPathFinder::answeredAll() const
{
    // The buffers first: a frame handed to a worker is counted there before
    // its bytes leave the buffer, and bytes come in on the GUI thread only.
    Serial* serial = hooks ? hooks->serial() : nullptr;
    if (serial && serial->bufferCount() > 0)
        return false;
    std::lock_guard<std::mutex> lock(m_backlogMutex);
    return m_backlog.empty();
}

SerialPathFinder::Waiting SerialPathFinder::mostWaiting() const
{
    std::lock_guard<std::mutex> lock(m_backlogMutex);
    return m_mostWaiting;
}

unsigned long SerialPathFinder::waitBudget(unsigned long waitMs) const
{
    const qint64 now = clock();
    qint64 budget = static_cast<qint64>(waitMs);
    for (const auto& entry : m_framers) {
        const qint64 deadline = entry.second.framer.deadline();
        // A link not read for now is not waited for either.
        if (deadline >= 0 && !isFull(entry.second.link))
            budget = std::min(budget, std::max<qint64>(deadline - now + 1, 0));
    }
    return static_cast<unsigned long>(budget);
}

void SerialPathFinder::step(unsigned long waitMs)
{
    Serial* serial = hooks ? hooks->serial() : nullptr;
    if (!serial) {
        QThread::msleep(std::min<unsigned long>(waitMs, 50));
        return;
    }
    boost::optional<SerialInfoType> link;
    if (serial->semaDataRx.take(link, waitBudget(waitMs)) && link && !parkIfFull(*link))
        serve(*link);
    pollDeadlines();
}

void SerialPathFinder::read(LinkFrames& frames)
{
    Serial* serial = hooks->serial();
    const SerialInfoType link = frames.link;
    // Each part at the time it arrived: a frame whose bytes came in time is
    // whole, however long a command held this thread meanwhile. A frame at a
    // time, so that what waits for the link's worker stays within its bound
    // however many frames a packet holds; the rest stays in the link layer,
    // read again once the worker has done enough (parked). A turn takes a
    // chunk at most: a link that keeps sending has its next turn behind the
    // other links', and this thread serves them and the frames' time-outs.
    int budget = READ_CHUNK;
    bool full = parkIfFull(link);
    while (!full && !stopping()) {
        if (budget <= 0) {
            if (!serial->isRxEmpty(link))
                serial->semaDataRx.post(link);
            return;
        }
        const QVector<Serial::Part> parts = serial->peekParts(link, budget);
        if (parts.isEmpty())
            return;
        int used = 0;
        for (const Serial::Part& part : parts) {
            const char* p = part.bytes.constData();
            std::size_t left = static_cast<std::size_t>(part.bytes.size());
            while (left > 0 && !full) {
                FramerOutput items;
                const std::size_t n = frames.framer.feed(p, left, part.arrivedMs, items, 1);
                p += n;
                left -= n;
                used += static_cast<int>(n);
                handleItems(link, items);
                full = stopping() || parkIfFull(link);
            }
            if (full)
                break;
        }
        serial->consume(link, used);
        budget -= used;
    }
}

void SerialPathFinder::serve(const SerialInfoType& link)
{
    if (hooks->serial()->isRxEmpty(link))
        return;
    auto it = m_framers.find(keyOf(link));
    if (it == m_framers.end()) {
        const qint64 timeout =
            link.serialType == SerialEnum::BLUETOOTH ? LinkFramer::BLUETOOTH_TIMEOUT_MS : LinkFramer::TIMEOUT_MS;
        it = m_framers.emplace(keyOf(link), LinkFrames{link, LinkFramer(timeout)}).first;
    }
    read(it->second);
    // A link without an open frame needs no framer: links come and go.
    if (it->second.framer.deadline() < 0)
        m_framers.erase(it);
}

void SerialPathFinder::pollDeadlines()
{
    const qint64 now = clock();
    for (auto it = m_framers.begin(); it != m_framers.end();) {
        FramerOutput items;
        // Bytes still waiting in the link's buffer (its turn in the queue
        // not come yet) count before the frame is given up.
        if (!isFull(it->second.link) && it->second.framer.deadline() >= 0 && now > it->second.framer.deadline())
            read(it->second);
        // A link not read for now keeps its frame open: its bytes wait.
        if (!isFull(it->second.link))
            it->second.framer.poll(now, items);
        const SerialInfoType link = it->second.link;
        if (it->second.framer.deadline() < 0)
            it = m_framers.erase(it);
        else
            ++it;
        handleItems(link, items);
    }
}

void SerialPathFinder::handleItems(const SerialInfoType& link, const FramerOutput& items)
{
    for (const auto& item : items) {
        if (stopping())
            return;
        switch (item.kind) {
        case FramerItem::Json:
            handleJson(link, item.bytes);
            break;
        case FramerItem::DisplayText: {
            const QString text = QString::fromLatin1(item.bytes.data(), static_cast<int>(item.bytes.size()));
            inOrder(link, false, text.size(), [this, text] { displayText(text); });
            break;
        }
        case FramerItem::Sync: {
            const std::string frame = item.bytes;
            inOrder(link, links::sync::mayShiftClock(frame), static_cast<qint64>(frame.size()),
                    [this, link, frame] { handleTembra(link, frame); });
            break;
        }
        case FramerItem::TimedOut:
            qDebug().noquote() << QStringLiteral("Link %1: frame of %2 bytes dropped, its next byte came too late")
                                      .arg(link.linkId)
                                      .arg(item.bytes.size());
            break;
        case FramerItem::TooLong:
            qWarning().noquote() << QStringLiteral("Link %1: frame over its size limit refused").arg(link.linkId);
            // Unread, it has no section and no ID to answer with; a command
            // gets the error all the same, a "$" frame the log line only
            // (its peer reads no JSON).
            if (item.bytes == std::string(1, LinkFramer::TAB))
                inOrder(link, false, 0, [this, link] { refuse(link, QString()); });
            break;
        }
    }
}

void SerialPathFinder::handleJson(const SerialInfoType& link, const std::string& bytes)
{
    const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    QString type, section, id;
    QJsonArray data;
    if (!Utils::parseJsonData(text, type, section, id, data))
        return;
    if (type == Utils::JSON_ACK)
        return;
    const remote::Needs needs = remote::needs(type, section, data);
    inOrder(link, needs.mayWait, static_cast<qint64>(bytes.size()), [this, link, type, section, id, data, needs] {
        if (section != DISPLAYBOARD_OUTPUT && !ack(link, id)) {
            refuse(link, section);
            return;
        }
        // Another link's command may hold them; the program's stop ends the
        // wait.
        std::unique_lock<std::timed_mutex> run, documents;
        if (needs.run)
            run = std::unique_lock<std::timed_mutex>(m_runMutex, std::defer_lock);
        if (needs.documents)
            documents = std::unique_lock<std::timed_mutex>(m_documentsMutex, std::defer_lock);
        if (needs.looksUp) {
            if (RemoteTargets* targets = hooks->remoteTargets()) {
                // Its document is looked up before the run's lock is taken
                // (it may be read from a drive), then the command runs under
                // that lock alone, its lookup answered by this one.
                RemoteTargets::Fetched fetched;
                if (!fetch(*targets, needs, documents, &fetched))
                    return;
                std::unique_lock<std::timed_mutex> none;
                if (!lockBoth(run, none))
                    return;
                handleData(link, type, section, data);
                return;
            }
        }
        if (!run.owns_lock() && !lockBoth(run, documents))
            return;
        handleData(link, type, section, data);
    });
}

// Another link's reading of the documents (the list of all sequences, a
// lookup on the drives) has them, without the run's lock, for as long as a
// drive takes: meanwhile a document the device holds is taken without them;
// one it does not hold is looked up everywhere once they are free. False
// when the program stops first or the lookup failed.
bool SerialPathFinder::fetch(RemoteTargets& targets, const remote::Needs& needs,
                             std::unique_lock<std::timed_mutex>& documents, RemoteTargets::Fetched* fetched)
{
    try {
        if (documents.mutex() && !documents.try_lock()) {
            *fetched = targets.fetch(needs.key, needs.value, RemoteTargets::Lookup::Held);
            if (*fetched)
                return true;
            std::unique_lock<std::timed_mutex> none;
            if (!lockBoth(none, documents))
                return false;
        }
        *fetched = targets.fetch(needs.key, needs.value, RemoteTargets::Lookup::Everywhere);
    } catch (const std::exception& e) {
        Exceptions::inlineExceptionHandler(e.what(), "fetch", __FILE__, __LINE__);
    }
    if (documents.owns_lock())
        documents.unlock();
    return *fetched != nullptr;
}

// The run's lock first, then the documents'. The run's is not held while
// the documents' is waited for: a slow read on another link keeps the
// documents, and would hold every remote start through a command that
// waits for both.
bool SerialPathFinder::lockBoth(std::unique_lock<std::timed_mutex>& run, std::unique_lock<std::timed_mutex>& documents)
{
    if (!run.mutex() && !documents.mutex())
        return true;
    const std::chrono::milliseconds slice(50);
    std::unique_lock<std::timed_mutex>* only = !run.mutex() ? &documents : !documents.mutex() ? &run : nullptr;
    // Counted from the first slice that did not get them.
    struct Counted {
        std::atomic<int>& waits;
        bool counted = false;
        void once()
        {
            if (!counted)
                ++waits;
            counted = true;
        }
        ~Counted()
        {
            if (counted)
                --waits;
        }
    } waiting{m_lockWaits};
    while (!stopping()) {
        if (only) {
            if (only->try_lock_for(slice))
                return true;
        } else if (run.try_lock_for(slice)) {
            if (documents.try_lock())
                return true;
            run.unlock();
            // Until the documents are free, then the run's lock again.
            if (documents.try_lock_for(slice))
                documents.unlock();
        }
        waiting.once();
    }
    return false;
}

void SerialPathFinder::inOrder(const SerialInfoType& link, bool mayWait, qint64 bytes, std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_backlogMutex);
        const auto it = m_backlog.find(keyOf(link));
        if (!mayWait && (it == m_backlog.end() || it->second.items == 0)) {
            // Nothing of the link waits: handled here and now.
        } else {
            Backlog& backlog = m_backlog[keyOf(link)];
            ++backlog.items;
            backlog.bytes += bytes;
            m_mostWaiting.items = std::max(m_mostWaiting.items, backlog.items);
            m_mostWaiting.bytes = std::max(m_mostWaiting.bytes, backlog.bytes);
            mayWait = true;
        }
    }
    if (!mayWait) {
        work();
        return;
    }
    const bool posted = m_workers.post(keyOf(link), [this, link, bytes, work = std::move(work)] {
        try {
            if (!stopping())
                work();
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Link %1: a frame's handling failed").arg(link.linkId);
        }
        workDone(link, bytes);
    });
    // Refused only once the interpreter stops: the frame goes with it.
    if (!posted)
        workDone(link, bytes);
}

void SerialPathFinder::workDone(const SerialInfoType& link, qint64 bytes)
{
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(m_backlogMutex);
        const auto it = m_backlog.find(keyOf(link));
        if (it == m_backlog.end())
            return;
        Backlog& backlog = it->second;
        --backlog.items;
        backlog.bytes -= bytes;
        if (backlog.parked && backlog.items < MAX_LINK_BACKLOG && backlog.bytes < MAX_LINK_BACKLOG_BYTES) {
            backlog.parked = false;
            again = true;
        }
        if (backlog.items <= 0 && !backlog.parked)
            m_backlog.erase(it);
    }
    // The link's bytes that waited are read now.
    if (again)
        if (Serial* serial = hooks ? hooks->serial() : nullptr)
            serial->semaDataRx.post(link);
}

bool SerialPathFinder::parkIfFull(const SerialInfoType& link)
{
    std::lock_guard<std::mutex> lock(m_backlogMutex);
    const auto it = m_backlog.find(keyOf(link));
    if (it == m_backlog.end() || (it->second.items < MAX_LINK_BACKLOG && it->second.bytes < MAX_LINK_BACKLOG_BYTES))
        return false;
    it->second.parked = true;
    return true;
}

bool SerialPathFinder::isFull(const SerialInfoType& link) const
{
    std::lock_guard<std::mutex> lock(m_backlogMutex);
    const auto it = m_backlog.find(keyOf(link));
    return it != m_backlog.end() &&
           (it->second.items >= MAX_LINK_BACKLOG || it->second.bytes >= MAX_LINK_BACKLOG_BYTES);
}

bool SerialPathFinder::sendWhole(const SerialInfoType& link, const QString& text)
{
    // hubd refuses a longer packet whole, and says so on its side only.
    if (static_cast<std::size_t>(text.toUtf8().size()) > kv8zmq::LINK_PACKET_MAX_BYTES)
        return false;
    hooks->serial()->serialOutText(link, text);
    return true;
}

bool SerialPathFinder::ack(const SerialInfoType& link, const QString& id)
{
    return sendWhole(link, Utils::createJsonData(Utils::JSON_ACK, QStringLiteral(""), id.isEmpty() ? QString() : id,
                                                 QJsonArray(), true));
}

void SerialPathFinder::reply(const SerialInfoType& link, const QString& section, const QJsonObject& object)
{
    if (!sendWhole(link, Utils::convertToJSonString(QStringLiteral("Sema"), section, object, true)))
        refuse(link, section);
}

void SerialPathFinder::error(const SerialInfoType& link, const QString& section, int code, const QString& text)
{
    QJsonObject object;
    object.insert(QStringLiteral("Error"), text);
    object.insert(QStringLiteral("ErrorIndex"), code);
    // A section too long to go back is left out.
    if (!sendWhole(link, Utils::convertToJSonString(Utils::JSON_ERROR, section, object, true)))
        sendWhole(link, Utils::convertToJSonString(Utils::JSON_ERROR, QString(), object, true));
}

// With the code of the reply that is too long for a link already (the list
// of all sequences): no code beyond the command table.
void SerialPathFinder::refuse(const SerialInfoType& link, const QString& section)
{
    qWarning().noquote()
        << QStringLiteral("Link %1: a frame whose answer a link could not carry refused").arg(link.linkId);
    error(link, section, 14, QCoreApplication::translate("SerialPathFinder", "Error sequence"));
}

void SerialPathFinder::handleData(const SerialInfoType& link, const QString& type, const QString& section,
                                  const QJsonArray& data, RemoteTargets::Lookup lookup)
{
    try {
        RemoteTargets* targets = hooks->remoteTargets();
        if (type == QLatin1String("System")) {
            if (section == QLatin1String("BootToRecoveryMode") && targets)
                targets->bootToRecoveryMode();
            return;
        }
        if (type != QLatin1String("Sema"))
            return;
        if (section == DISPLAYBOARD_OUTPUT) {
            displayboardOutput(data);
        } else if (section == QLatin1String("GetSerialNumber")) {
            QString number;
            gui([&] { number = hooks->serialNumber(); });
            QJsonObject object;
            object.insert(QStringLiteral("SerialNumber"), number);
            reply(link, section, object);
        } else if (targets) {
            const remote::Command command{*targets,
                                          section,
                                          data,
                                          [&](const QJsonObject& object) { reply(link, section, object); },
                                          [&](int code, const QString& text) { error(link, section, code, text); },
                                          lookup,
                                          RemoteHooks::laterError(hooks, link, section)};
            if (!remote::startLightCommand(command) && !remote::documentCommand(command))
                remote::settingsCommand(command);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) + " " +
                                  QString::fromLocal8Bit(e.what());
        Exceptions::inlineExceptionHandler(e.what(), "handleData", __FILE__, __LINE__);
    }
}

void SerialPathFinder::displayText(const QString& text)
{
    try {
        bool shown = false;
        bool active = false;
        gui([&] {
            active = hooks->displayboardMode() == LumoraEnum::DISPLAYBOARD_MODE;
            shown = active && hooks->isInTimingMenu();
            if (active && !shown)
                hooks->showDisplayboardOutputMenu();
        });
        if (!active)
            return;
        if (!shown) {
            QThread::msleep(DISPLAY_MENU_WAIT_MS);
            gui([&] { shown = hooks->isInTimingMenu(); });
        }
        if (!shown)
            return;
        const QString cut = text.left(7);
        gui([&] {
            hooks->drawDisplayText(1, cut, 1);
            hooks->setDisplayboardOutput(shownText(cut));
        });
    } catch (const std::exception& e) {
        Exceptions::inlineExceptionHandler(e.what(), "displayText", __FILE__, __LINE__);
    }
}

void SerialPathFinder::displayboardOutput(const QJsonArray& data)
{
    if (data.isEmpty())
        return;
    const QJsonObject object = data.first().toObject();
    bool active = false;
    gui([&] {
        active = hooks->displayboardMode() == LumoraEnum::DISPLAYBOARD_MODE;
        if (active && !hooks->isInTimingMenu())
            hooks->showDisplayboardOutputMenu();
    });
    if (!active)
        return;
    if (Utils::isValidJson(object.value(QStringLiteral("Text")))) {
        const QString text = object.value(QStringLiteral("Text")).toString().left(7);
        gui([&] {
            hooks->drawDisplayText(0, text, hooks->displayboardTimeColor());
            hooks->setDisplayboardOutput(shownText(text));
        });
    } else if (Utils::isValidJson(object.value(QStringLiteral("Clear")))) {
        gui([&] {
            hooks->clearDisplay();
            hooks->setDisplayboardOutput(QString());
        });
    }
}

void SerialPathFinder::handleTembra(const SerialInfoType& link, const std::string& frame)
{
    try {
        const std::string answer = links::sync::handleFrame(hooks->syncDevice(), link.linkId, frame);
        if (!answer.empty())
            hooks->serial()->serialOutText(link, QString::fromLatin1(answer.data(), static_cast<int>(answer.size())));
    } catch (const std::exception& e) {
        Exceptions::inlineExceptionHandler(e.what(), "handleTembra", __FILE__, __LINE__);
    }
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
