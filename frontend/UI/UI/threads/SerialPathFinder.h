// The remote command interpreter: takes the links with new bytes from the
// link layer, finds their frames (one framer per link, so that a slow link
// never holds up the others), answers JSON commands, shows display texts
// and handles the synchronisation frames. Runs in a thread of its own.
#pragma once

#include "LinkFramer.h"
#include "SerialConstants.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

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
    static const QString DISPLAYBOARD_OUTPUT;  // "DisplayboardOutput"

    // Takes the application's hooks (none: the worker idles until quit).
    explicit SerialPathFinder(QObject* parent = nullptr);
    SerialPathFinder(std::shared_ptr<RemoteHooks> hooks, Clock clock, QObject* parent = nullptr);

    // One pass of the main loop: waits up to waitMs for a link with new
    // bytes, serves it, and ends the frames whose next byte is overdue.
    void step(unsigned long waitMs);
    // Frames of links still open.
    std::size_t openFrames() const { return m_framers.size(); }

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

    void serve(const SerialInfoType& link);
    void feed(LinkFrames& frames, links::FramerOutput& items);
    void handleItems(const SerialInfoType& link, const links::FramerOutput& items);
    void handleJson(const SerialInfoType& link, const std::string& bytes);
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
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
