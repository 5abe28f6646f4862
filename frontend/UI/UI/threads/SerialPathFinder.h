// The remote command interpreter: takes the links with new bytes from the
// link layer, finds their frames (one framer per link, so that a slow link
// never holds up the others), answers JSON commands, shows display texts
// and handles the synchronisation frames. Runs in a thread of its own.
//
// That thread never waits for a drive or a daemon. A frame whose handling
// may (a command of remote::mayWait, a synchronisation frame that may move
// the clock) is handled on a worker of the interpreter's own, and with it
// every later frame of the same link until the worker is done with them:
// a link's frames take effect and are answered in the order they came
// (acknowledgement included), while the other links are served meanwhile.
#pragma once

#include "FacadeWorker.h"
#include "LinkFramer.h"
#include "SerialConstants.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Vt {
namespace Korvex {
namespace UI {

class RemoteHooks;

class SerialPathFinder : public QObject
{
    Q_OBJECT
public:
    // Monotonic milliseconds, the link layer's clock (Serial::monotonicMs);
    // a seam for tests.
    using Clock = std::function<qint64()>;
    static constexpr unsigned long QUEUE_WAIT_MS = 300;
    static constexpr unsigned long DISPLAY_MENU_WAIT_MS = 200;
    // Frames of one link waiting for the worker, beyond which the link is
    // read no further until they are done: its bytes wait in the link
    // layer's buffer, none is dropped here.
    static constexpr int MAX_LINK_BACKLOG = 64;
    static const QString DISPLAYBOARD_OUTPUT;  // "DisplayboardOutput"

    // Takes the application's hooks (none: the worker idles until quit).
    explicit SerialPathFinder(QObject* parent = nullptr);
    SerialPathFinder(std::shared_ptr<RemoteHooks> hooks, Clock clock, QObject* parent = nullptr);
    // Drops what still waits for the worker and ends it once its frame is
    // handled (process() has done so already in the program).
    ~SerialPathFinder() override;

    // One pass of the main loop: waits up to waitMs for a link with new
    // bytes, serves it, and ends the frames whose next byte is overdue.
    void step(unsigned long waitMs);
    // Frames of links still open.
    std::size_t openFrames() const { return m_framers.size(); }
    // Tests: waits (bounded) until the worker has handled what it was given.
    bool waitForWorker(int timeoutMs);

    // These handle one frame in the calling thread.
    void ack(const SerialInfoType& link, const QString& id);
    void handleData(const SerialInfoType& link, const QString& type, const QString& section, const QJsonArray& data);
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

    // Items of a link handed to the worker and not yet done.
    struct Backlog {
        int items = 0;
        bool parked = false;  // taken from the queue but not read: too many wait
    };

    void serve(const SerialInfoType& link);
    void feed(LinkFrames& frames, links::FramerOutput& items);
    void handleItems(const SerialInfoType& link, const links::FramerOutput& items);
    void handleJson(const SerialInfoType& link, const std::string& bytes);
    // Runs work here, or on the worker when it may wait or earlier work of
    // the link is still there.
    void inOrder(const SerialInfoType& link, bool mayWait, std::function<void()> work);
    void workDone(const SerialInfoType& link);
    // The link has too much waiting for the worker: it is not read now, and
    // is queued again once enough is done.
    bool parkIfFull(const SerialInfoType& link);
    bool isFull(const SerialInfoType& link) const;
    void displayText(const QString& text);
    void displayboardOutput(const QJsonArray& data);
    void reply(const SerialInfoType& link, const QString& section, const QJsonObject& object);
    void error(const SerialInfoType& link, const QString& section, int code, const QString& text);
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
    // Last: stopped before the rest goes.
    FacadeWorker m_worker{QStringLiteral("remote commands"), 0};
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
