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

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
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

SerialPathFinder::SerialPathFinder(QObject* parent) : SerialPathFinder(RemoteHooks::get(), Clock(), parent) {}

SerialPathFinder::SerialPathFinder(std::shared_ptr<RemoteHooks> hooks, Clock clock, QObject* parent)
    : QObject(parent), hooks(std::move(hooks)), clock(clock ? std::move(clock) : Clock(Serial::monotonicMs))
{
    connect(this, &SerialPathFinder::quit, this, &SerialPathFinder::quitHandler, Qt::DirectConnection);
}

SerialPathFinder::~SerialPathFinder()
{
    // A frame of the worker that waits for the GUI thread gives up.
    isQuit = true;
    m_worker.stop();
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
    // What still waits for the worker goes. The frame it handles ends here,
    // not after this object is deleted: a call it makes into the GUI thread
    // is served while the application stops this thread, and its requests to
    // the daemons were cut short by the program's stop.
    m_worker.stop();
    // What other threads posted to this one (queued calls) goes with it.
    emit finished();
}

bool SerialPathFinder::waitForWorker(int timeoutMs)
{
    return m_worker.waitForIdle(timeoutMs);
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

void SerialPathFinder::feed(LinkFrames& frames, FramerOutput& items)
{
    // Each part at the time it arrived: a frame whose bytes came in time is
    // whole, however long a command held this thread meanwhile.
    for (const Serial::Part& part : hooks->serial()->takeParts(frames.link))
        frames.framer.feed(part.bytes.constData(), static_cast<std::size_t>(part.bytes.size()), part.arrivedMs,
                           items);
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
    FramerOutput items;
    feed(it->second, items);
    // A link without an open frame needs no framer: links come and go.
    if (it->second.framer.deadline() < 0)
        m_framers.erase(it);
    handleItems(link, items);
}

void SerialPathFinder::pollDeadlines()
{
    const qint64 now = clock();
    for (auto it = m_framers.begin(); it != m_framers.end();) {
        FramerOutput items;
        // A link not read for now keeps its frame open: its bytes wait.
        if (isFull(it->second.link)) {
            ++it;
            continue;
        }
        // Bytes still waiting in the link's buffer (its turn in the queue
        // not come yet) count before the frame is given up.
        if (it->second.framer.deadline() >= 0 && now > it->second.framer.deadline())
            feed(it->second, items);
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
            inOrder(link, false, [this, text] { displayText(text); });
            break;
        }
        case FramerItem::Sync: {
            const std::string frame = item.bytes;
            inOrder(link, links::sync::mayShiftClock(frame), [this, link, frame] { handleTembra(link, frame); });
            break;
        }
        case FramerItem::TimedOut:
            qDebug().noquote() << QStringLiteral("Link %1: frame of %2 bytes dropped, its next byte came too late")
                                      .arg(link.linkId)
                                      .arg(item.bytes.size());
            break;
        case FramerItem::TooLong:
            qWarning().noquote() << QStringLiteral("Link %1: frame over its size limit dropped").arg(link.linkId);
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
    inOrder(link, remote::mayWait(type, section), [this, link, type, section, id, data] {
        if (section != DISPLAYBOARD_OUTPUT)
            ack(link, id);
        handleData(link, type, section, data);
    });
}

void SerialPathFinder::inOrder(const SerialInfoType& link, bool mayWait, std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_backlogMutex);
        const auto it = m_backlog.find(keyOf(link));
        if (!mayWait && (it == m_backlog.end() || it->second.items == 0)) {
            // Nothing of the link waits: handled here and now.
        } else {
            ++m_backlog[keyOf(link)].items;
            mayWait = true;
        }
    }
    if (!mayWait) {
        work();
        return;
    }
    const bool posted = m_worker.post([this, link, work = std::move(work)] {
        try {
            if (!stopping())
                work();
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Link %1: a frame's handling failed").arg(link.linkId);
        }
        workDone(link);
    });
    // Refused only once the interpreter stops: the frame goes with it.
    if (!posted)
        workDone(link);
}

void SerialPathFinder::workDone(const SerialInfoType& link)
{
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(m_backlogMutex);
        const auto it = m_backlog.find(keyOf(link));
        if (it == m_backlog.end())
            return;
        Backlog& backlog = it->second;
        --backlog.items;
        if (backlog.parked && backlog.items < MAX_LINK_BACKLOG) {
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
    if (it == m_backlog.end() || it->second.items < MAX_LINK_BACKLOG)
        return false;
    it->second.parked = true;
    return true;
}

bool SerialPathFinder::isFull(const SerialInfoType& link) const
{
    std::lock_guard<std::mutex> lock(m_backlogMutex);
    const auto it = m_backlog.find(keyOf(link));
    return it != m_backlog.end() && it->second.items >= MAX_LINK_BACKLOG;
}

void SerialPathFinder::ack(const SerialInfoType& link, const QString& id)
{
    const QString text =
        Utils::createJsonData(Utils::JSON_ACK, QStringLiteral(""), id.isEmpty() ? QString() : id, QJsonArray(), true);
    hooks->serial()->serialOutText(link, text);
}

void SerialPathFinder::reply(const SerialInfoType& link, const QString& section, const QJsonObject& object)
{
    hooks->serial()->serialOutText(link, Utils::convertToJSonString(QStringLiteral("Sema"), section, object, true));
}

void SerialPathFinder::error(const SerialInfoType& link, const QString& section, int code, const QString& text)
{
    QJsonObject object;
    object.insert(QStringLiteral("Error"), text);
    object.insert(QStringLiteral("ErrorIndex"), code);
    hooks->serial()->serialOutText(link, Utils::convertToJSonString(Utils::JSON_ERROR, section, object, true));
}

void SerialPathFinder::handleData(const SerialInfoType& link, const QString& type, const QString& section,
                                  const QJsonArray& data)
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
            const remote::Command command{
                *targets, section, data, [&](const QJsonObject& object) { reply(link, section, object); },
                [&](int code, const QString& text) { error(link, section, code, text); }};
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
