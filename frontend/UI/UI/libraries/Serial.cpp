/*
 * Carries text between the program and hubd's USB, TCP, Bluetooth and modem links, and keeps those
 * links open. A timer drives tryInit, which puts hubd's requests on a one-thread worker and
 * applies the answers on this object's own thread, where channels are opened and closed. Received
 * bytes gather in one buffer per link under linksMutex until a reader takes them. Outgoing text
 * goes to its channel, is held while the links are in doubt, or is dropped. Nothing opens before
 * init, and leave ends the links in stages before the object is deleted.
 */
#include "Serial.h"

#include "BTDeviceList.h"
#include "DateTime.h"
#include "RemoteHooks.h"
#include "Utils.h"
#include "VtException.h"
#include "bizconn.h"
#include "connchannel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QtConcurrent>

#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using Exceptions::inlineExceptionHandler;
using protoHubd::router::Interface;

const QString Serial::SERVER_ADDRESS = QStringLiteral("0.0.0.0");
// askHubd looks for this name to find a server that is already there. It has to be the name hubd
// gives the server made from SERVER_ADDRESS and SERVER_PORT, or a restart would ask for a second
// one.
const QString Serial::SERVER_NAME = QStringLiteral("srv-tcp-0.0.0.0:21967");
const QString Serial::USB_NAME = QStringLiteral("serialUSB-OTG");
const QString Serial::BLUETOOTH_PREFIX = QStringLiteral("lairdVSP-");
const QString Serial::MODEM_NAME = QStringLiteral("GSM-huawei");

// The steady clock does not follow changes of the system time, so differences between two stamps
// stay right. The value itself is no date.
qint64 Serial::monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

QString nameOf(const Interface& intf)
{
    return QString::fromStdString(intf.name());
}

QString kindName(SerialEnum::SerialType kind)
{
    switch (kind) {
    case SerialEnum::SER_USB: return QStringLiteral("USB");
    case SerialEnum::SERVER_TCP: return QStringLiteral("TCP");
    case SerialEnum::BLUETOOTH: return QStringLiteral("Bluetooth");
    case SerialEnum::MODEM: return QStringLiteral("modem");
    default: return QString::number(kind);
    }
}

// Addresses match on their characters from the 13th on (the last two bytes
// of "xx:xx:xx:xx:xx:xx"), as many as the stored address has.
bool addressesMatch(const QByteArray& stored, const std::string& event)
{
    // An address shorter than 13 characters matches nothing, so an empty stored address cannot
    // match every device.
    if (stored.size() < 13 || event.size() < 13)
        return false;
    // Index 12 is the 13th character: of "aa:bb:cc:dd:ee:ff" the tail is "ee:ff". The comparison
    // is exact, upper and lower case included.
    const QByteArray tail = stored.mid(12);
    return QByteArray::fromStdString(event).mid(12, tail.size()) == tail;
}

}  // namespace

// Made and used on the worker; enlisted, so that the program's stop can cut
// their requests short from its own thread.
struct Serial::HubdCalls {
    // Enlisted before the first request: if the stop has already begun, enlist aborts the calls at
    // once and a request made later does not hold up the worker.
    explicit HubdCalls(Serial& serial) : serial(serial)
    {
        serial.enlist(&router);
        serial.enlist(&net);
    }
    // The body runs before the members are destroyed, so both clients are off the list while they
    // still exist and abortDaemonCalls cannot reach a dead one.
    ~HubdCalls()
    {
        serial.discharge(&net);
        serial.discharge(&router);
    }
    // The list holds the addresses of the two members, so a copy would have clients that were
    // never enlisted.
    HubdCalls(const HubdCalls&) = delete;
    HubdCalls& operator=(const HubdCalls&) = delete;

    QVector<Interface> bluetoothPorts() const
    {
        QVector<Interface> ports;
        for (const auto& intf : router.getInterfaces())
            if (nameOf(intf).startsWith(BLUETOOTH_PREFIX))
                ports.append(intf);
        return ports;
    }
    // The whole set goes to hubd in one call. The list may be empty, as it is for Bluetooth
    // without ports.
    void setRouting(protoHubd::router::ChannelId id, const QVector<Interface>& interfaces) const
    {
        QVector<uint32_t> links;
        for (const auto& intf : interfaces)
            links.append(intf.linkid());
        router.setRoute(id, links);
    }
    Interface findInterface(uint32_t linkId) const
    {
        for (const auto& intf : router.getInterfaces())
            if (intf.linkid() == linkId)
                return intf;
        // Thrown rather than returning an empty record: askHubd turns it into an error and the
        // set-up is tried again.
        throw Exceptions::VtException(QStringLiteral("Interface not found"));
    }

    Serial& serial;
    BizMQ::BizHubdRouterProxy router;
    BizMQ::BizHubdNetProxy net;
};

Serial::Serial(QObject* parent) : QObject(parent)
{
    // One thread makes the pool a queue: set-up, watch, Bluetooth look and routing run one after
    // another in the order they were asked for.
    m_setUpWorker.setMaxThreadCount(1);
    m_retry.setSingleShot(false);
    connect(&m_retry, &QTimer::timeout, this, &Serial::tryInit);
    m_leaveTimer.setInterval(LEAVE_TICK_MS);
    connect(&m_leaveTimer, &QTimer::timeout, this, &Serial::leaveTick);
}

Serial::~Serial()
{
    qDebug() << "********~Serial********";
    // The order matters from here on: no new attempt may start, the request in flight is cut
    // short, and then the worker is waited for, because its jobs use this object.
    m_retry.stop();
    abortDaemonCalls();
    waitForSetUp();
    // Writes that other threads queued before the stop go out (or are held)
    // now: a deleted object's queue would go unseen.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // keys() returns a copy, so dropHeld may erase entries during the loop.
    for (SerialEnum::SerialType kind : m_held.keys())
        dropHeld(kind, QStringLiteral("the program stops"));
    for (BizMQ::ConnChannel* ch : qAsConst(connChannel))
        closeChannel(ch);
    connChannel.clear();
    // What the links wrote reaches hubd before they go: each channel waits
    // in place for hubd's answer, at most ConnChannel::CLOSE_WAIT_MS from
    // the start of its close, so all of them together no longer than that.
    // A channel whose hubd went waits for nothing.
    const QVector<QPointer<BizMQ::ConnChannel>> closing = std::move(m_closing);
    // Emptied before the deletes, so nothing that runs during them finds a channel that is going.
    // Those already deleted are null in the copy, and deleting null does nothing.
    m_closing.clear();
    for (const QPointer<BizMQ::ConnChannel>& ch : closing)
        delete ch.data();
    // closeChannel took the channels away from this parent, so here it cannot delete one a second
    // time.
    delete bizConn;
    if (m_writesAfterLeave > 0)
        qWarning().noquote() << QStringLiteral("Remote links closed at the stop: %1 later writes dropped")
                                    .arg(m_writesAfterLeave);
    // What the links sent that nobody read now (the command worker has
    // stopped, or what came while the channels closed) goes with the
    // program: named, not lost unseen.
    QMutexLocker lock(&linksMutex);
    for (auto it = buffers.cbegin(); it != buffers.cend(); ++it) {
        if (it->unread() > 0) {
            qWarning().noquote()
                << QStringLiteral("Link %1: %2 bytes received and not read at the stop").arg(it.key()).arg(it->unread());
        }
    }
}

void Serial::waitForSetUp()
{
    // Waits without a limit. At the stop abortDaemonCalls comes first, or this would last as long
    // as the request in flight.
    m_setUpWorker.waitForDone(-1);
}

void Serial::abortDaemonCalls()
{
    QMutexLocker lock(&m_callsMutex);
    // Set under the mutex that enlist takes: a client is either on the list and aborted here, or
    // comes later and sees the flag. None slips between the two.
    m_stopping = true;
    for (BizMQ::BizMQ* client : qAsConst(m_calls))
        client->abortCalls();
}

void Serial::enlist(BizMQ::BizMQ* client)
{
    QMutexLocker lock(&m_callsMutex);
    if (m_stopping)
        client->abortCalls();
    m_calls.append(client);
}

void Serial::discharge(BizMQ::BizMQ* client)
{
    // The lock also keeps the client alive while abortDaemonCalls works on it, since its owner
    // destroys it only after this returns.
    QMutexLocker lock(&m_callsMutex);
    m_calls.removeAll(client);
}

bool Serial::probeHubd(const QString& host, int timeoutMs, const std::atomic<bool>* stop)
{
    try {
        // A request socket must get its answer before it may send again. A new one for each probe
        // means an unanswered ping leaves nothing behind.
        zmq::context_t ctx(1);
        zmq::socket_t sock(ctx, zmq::socket_type::req);
        // Without this, closing the context could block on a ping that was never delivered.
        sock.set(zmq::sockopt::linger, 0);
        sock.connect("tcp://" + host.toStdString() + ":9000");
        sock.send(zmq::str_buffer("Ping"), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
        sock.send(zmq::str_buffer(""), zmq::send_flags::dontwait);
        zmq::pollitem_t item{static_cast<void*>(sock), 0, ZMQ_POLLIN, 0};
        // In short slices, so that a stop does not wait out the probe.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!(stop && *stop)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // A timeout of 120 ms is waited out in slices of 50, 50 and 20 ms; zero or less gives
            // false without a poll.
            if (left.count() <= 0)
                return false;
            // Something to read is answer enough; its content is not looked at.
            if (zmq::poll(&item, 1, std::min(left, std::chrono::milliseconds(50))) > 0)
                return true;
        }
        return false;
    } catch (const std::exception& e) {
        qWarning() << "hubd probe:" << e.what();
        return false;
    }
}

bool Serial::hubdAnswers() const
{
    if (m_stopping)
        return false;
    // A probe that was set takes the place of the real one. The real one watches m_stopping and so
    // ends within about one slice of the stop.
    return m_probe ? m_probe() : probeHubd(BizMQ::BizMQ::getMQAddress(), PROBE_MS, &m_stopping);
}

void Serial::init()
{
    // The first attempt is made at once; the timer only brings the later ones.
    tryInit();
    // Once linked, the same timer watches the links.
    m_retry.start(m_retryMs);
}

// hubd may answer its ping long before its requests (its command-port
// server still being set up): every request of the set-up goes to the
// worker, one attempt in flight, the result applied here.
void Serial::tryInit()
{
    if (m_stopping)
        return;
    // Done before the busy check, so a tick that finds an attempt in flight still queues the
    // failed routes and the Bluetooth look again.
    if (m_linked)
        redoFailed();
    // Tests and sets in one step. The flag is cleared in the queued call on this thread, so no
    // second attempt starts between an answer and its use.
    if (m_setUpBusy.exchange(true))
        return;
    if (m_linked) {
        const QString server = serialName.value(SerialEnum::SERVER_TCP);
        // The worker gets copies of the channels, the server name and the loss count, because the
        // members may change on this thread while it asks.
        QtConcurrent::run(&m_setUpWorker, [this, channels = m_channels, server, losses = m_losses] {
            const Watch watch = linksLost(channels, server);
            QMetaObject::invokeMethod(this, [this, watch, losses] {
                // Cleared before reopen, which calls tryInit itself; with the flag still set that
                // call would return without doing anything.
                m_setUpBusy = false;
                if (m_stopping || !m_linked)
                    return;
                if (watch.state == Watch::Lost) {
                    reopen(watch.why);
                } else if (watch.state == Watch::Stand && m_suspect && losses == m_losses) {
                    // A loss that came after the look began makes its answer stale. If it started
                    // with a count of 3 and the count is now 4, the links stay suspect and a later
                    // look decides.
                    qInfo().noquote() << "Remote links stand: held writes go out";
                    m_suspect = false;
                    setWatchPeriod(m_retryMs);
                    flushAll();
                }
            }, Qt::QueuedConnection);
        });
        return;
    }
    QtConcurrent::run(&m_setUpWorker, [this] {
        // The worker only gathers records; the channels are made in applySetUp, on the thread that
        // owns them.
        SetUp setUp = askHubd();
        QMetaObject::invokeMethod(this, [this, setUp] {
            applySetUp(setUp);
            m_setUpBusy = false;
        }, Qt::QueuedConnection);
    });
}

Serial::SetUp Serial::askHubd()
{
    SetUp setUp;
    setUp.answered = hubdAnswers();
    // No answer is not an error: applySetUp logs the wait once and leaves the next attempt to the
    // timer.
    if (!setUp.answered)
        return setUp;
    try {
        HubdCalls hubd(*this);
        setUp.channels = hubd.router.getChannels();
        // A server hubd already has (Lumora started again) is taken as it is,
        // with its routes: the computers connected to it are routed to the
        // channel too (each inherited the server's), and what they sent
        // meanwhile waits for this Lumora.
        if (hubd.router.existsInterface(SERVER_NAME)) {
            setUp.server = hubd.router.findInterface(SERVER_NAME);
            hubd.router.addRoute(protoHubd::router::SERVER_TCP, setUp.server.linkid());
        } else {
            // newServer gives back only a link id, so the full record is looked up before the
            // route is set.
            const uint32_t linkId = hubd.net.newServer(protoHubd::net::TCP, SERVER_ADDRESS, SERVER_PORT);
            setUp.server = hubd.findInterface(linkId);
            hubd.setRouting(protoHubd::router::SERVER_TCP, {setUp.server});
        }
        // Read again by name, so that the record kept is the one hubd has after the routing.
        setUp.server = hubd.router.findInterface(nameOf(setUp.server));
        if (hubd.router.existsInterface(USB_NAME)) {
            setUp.haveUsb = true;
            setUp.usb = hubd.router.findInterface(USB_NAME);
            hubd.setRouting(protoHubd::router::COMPUTER_USB, {setUp.usb});
        }
        setUp.bluetooth = hubd.bluetoothPorts();
        hubd.setRouting(protoHubd::router::BLUETOOTH, setUp.bluetooth);
    } catch (const std::exception& e) {
        // Records gathered before the failure stay in setUp, but applySetUp uses none of them once
        // error is set.
        setUp.error = QString::fromUtf8(e.what());
    }
    return setUp;
}

// The links die with hubd's server or channels: the system facade's
// start-up closes every network interface (on its own worker, so it may
// come after our server), and the launcher starts hubd again when it stops
// answering (other channel endpoints, no server). A hubd that does not
// answer (busy or still starting) or a request that fails says nothing.
Serial::Watch Serial::linksLost(const QVector<protoHubd::router::Channel>& channels, const QString& server)
{
    Watch watch;
    if (!hubdAnswers())
        return watch;
    try {
        HubdCalls hubd(*this);
        const QVector<protoHubd::router::Channel> now = hubd.router.getChannels();
        for (const auto& channel : channels) {
            // The id and both endpoints must agree. Only the remembered channels are looked for,
            // so one that hubd has added does not count as a loss.
            const auto same = std::find_if(now.begin(), now.end(), [&](const protoHubd::router::Channel& c) {
                return c.id() == channel.id() && c.endpointpub() == channel.endpointpub() &&
                       c.endpointsub() == channel.endpointsub();
            });
            if (same == now.end())
                return {Watch::Lost, QStringLiteral("hubd's channels changed")};
        }
        if (!hubd.router.existsInterface(server))
            return {Watch::Lost, QStringLiteral("hubd closed the server %1").arg(server)};
        // Reached only when every remembered channel and the server were found; this is the answer
        // that lets held writes go.
        watch.state = Watch::Stand;
    } catch (const std::exception&) {
    }
    return watch;
}

Serial::Bluetooth Serial::askBluetooth()
{
    Bluetooth found;
    try {
        // Reported as an error, because an empty port list without one means that the last
        // Bluetooth port went.
        if (m_stopping)
            throw Exceptions::VtException(BizMQ::BizMQ::CALLS_ABORTED);
        HubdCalls hubd(*this);
        found.ports = hubd.bluetoothPorts();
        hubd.setRouting(protoHubd::router::BLUETOOTH, found.ports);
    } catch (const std::exception& e) {
        found.error = QString::fromUtf8(e.what());
    }
    return found;
}

void Serial::reopen(const QString& why)
{
    qWarning().noquote() << "Remote links lost (" + why + "): opening them anew";
    // The held writes are not touched by this, so they survive the change and go out on the new
    // channels.
    teardown();
    // Makes the tryInit below take the set-up branch instead of watching links that are gone.
    m_linked = false;
    m_waitLogged = false;
    tryInit();
}

void Serial::applySetUp(const SetUp& setUp)
{
    // An answer may arrive after the stop began. Each early return below leaves m_linked false, so
    // the timer's next tick tries again.
    if (m_linked || m_stopping)
        return;
    if (!setUp.answered) {
        if (!m_waitLogged)
            qWarning().noquote() << "hubd does not answer: the remote links wait for it";
        m_waitLogged = true;
        return;
    }
    if (!setUp.error.isEmpty()) {
        inlineExceptionHandler(setUp.error.toUtf8().constData(), "init", __FILE__, __LINE__);
        return;
    }
    try {
        openLinks(setUp);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "init", __FILE__, __LINE__);
        // openLinks can fail half way; this removes the channels already made, so that the next
        // attempt starts with none.
        teardown();
        return;
    }
    // Set before linked() is emitted, so whoever handles that signal finds the links open.
    m_linked = true;
    m_suspect = false;
    setWatchPeriod(m_retryMs);
    qInfo().noquote() << "Remote links open";
    // What was held for a link that is not there now goes; the rest waits
    // for its channel's confirmation.
    for (SerialEnum::SerialType kind : m_held.keys())
        if (!connChannel.value(kind, nullptr))
            dropHeld(kind, QStringLiteral("no such link now"));
    emit linked();
}

BizMQ::ConnChannel* Serial::openChannel(SerialEnum::SerialType kind, protoHubd::router::ChannelId id)
{
    const auto record = std::find_if(m_channels.cbegin(), m_channels.cend(),
                                     [id](const protoHubd::router::Channel& c) { return c.id() == id; });
    // openLinks fills m_channels before it opens anything; an id hubd did not list ends the
    // attempt.
    if (record == m_channels.cend())
        throw Exceptions::VtException(QStringLiteral("Unknown channel id"));
    auto* ch = new BizMQ::ConnChannel(*record, BizMQ::BizMQ::getMQAddress(), bizConn);
    // What was held goes out first. Writes beyond what could be held were
    // dropped, the start light's status among them: its next status
    // carries every field.
    connect(ch, &BizMQ::ConnChannel::confirmed, this, [this, kind] {
        // A confirmed channel can take writes, so this is the usual moment at which held ones
        // leave.
        flush(kind);
        if (auto hooks = RemoteHooks::get())
            hooks->clearOldStatus();
    });
    connect(ch, &BizMQ::ConnChannel::lost, this, &Serial::onChannelLost);
    // Entered in the map and connected before the check starts, because flush looks the channel up
    // there when the confirmation comes.
    connChannel[kind] = ch;
    ch->startCheck();
    return ch;
}

void Serial::openLinks(const SetUp& setUp)
{
    // These two come first: openChannel searches m_channels and gives the channel bizConn as its
    // parent.
    m_channels = setUp.channels;
    bizConn = new BizMQ::BizConn(this);

    serialName[SerialEnum::SER_USB] = USB_NAME;
    // The USB channel is opened even when hubd has no USB interface now; haveUsb decides only
    // whether the record is stored.
    connect(openChannel(SerialEnum::SER_USB, protoHubd::router::COMPUTER_USB), &BizMQ::ConnChannel::onDataRx, this,
            &Serial::onUSBDataRx);

    serialName[SerialEnum::SERVER_TCP] = nameOf(setUp.server);
    BizMQ::ConnChannel* tcp = openChannel(SerialEnum::SERVER_TCP, protoHubd::router::SERVER_TCP);
    serverInterface = setUp.server;
    connect(tcp, &BizMQ::ConnChannel::onDataRx, this, &Serial::onServerTCPDataRx);
    if (setUp.haveUsb)
        serialUSBInterface = setUp.usb;

    serialName[SerialEnum::BLUETOOTH] = QStringLiteral("btVSP");
    // Without a port there is no channel yet; applyBluetooth opens one when the first port comes.
    if (!setUp.bluetooth.isEmpty())
        connect(openChannel(SerialEnum::BLUETOOTH, protoHubd::router::BLUETOOTH), &BizMQ::ConnChannel::onDataRx,
                this, &Serial::onBluetoothDataRx);

    connect(bizConn, &BizMQ::BizConn::eventInterfaceRegistered, this, &Serial::onEventInterfaceRegistered);
    connect(bizConn, &BizMQ::BizConn::eventInterfaceUnregistered, this, &Serial::onEventInterfaceUnregistered);
    connect(bizConn, &BizMQ::BizConn::eventUSBDeviceAdded, this, &Serial::onEventUSBDeviceAdded);
    connect(bizConn, &BizMQ::BizConn::eventUSBDeviceRemoved, this, &Serial::onEventUSBDeviceRemoved);
    connect(bizConn, &BizMQ::BizConn::eventBTConnected, this, &Serial::onEventBTConnected);
    connect(bizConn, &BizMQ::BizConn::eventBTDisconnected, this, &Serial::onEventBTDisconnected);
}

void Serial::teardown()
{
    // Makes worker answers for the old links stale: a Bluetooth look started under generation 4 is
    // thrown away once this is 5.
    ++m_generation;
    m_bluetoothAgain = false;
    // Repeats noted for the old links go too, because the next set-up asks for ports and routes
    // afresh.
    m_routesAgain.clear();
    for (BizMQ::ConnChannel* ch : qAsConst(connChannel))
        closeChannel(ch);
    connChannel.clear();
    // Only after closeChannel has given the channels another parent, or they would be deleted with
    // it before their data was sent.
    delete bizConn;
    bizConn = nullptr;
}

void Serial::leave(std::function<bool()> answered, std::function<void()> done)
{
    // Only the first call counts; the functions given to a later one are not kept.
    if (m_leave != Leave::No)
        return;
    m_leave = Leave::Leaving;
    m_leaveAnswered = std::move(answered);
    m_leaveDone = std::move(done);
    // Neither watched nor opened again: the next Lumora opens them.
    m_stopping = true;
    m_retry.stop();
    // One deadline covers both the links' leaving and the answers; the closing phase gets its own.
    m_leaveDeadline.setRemainingTime(LEAVE_WAIT_MS);
    qInfo().noquote() << "Remote links leave: hubd holds them, what came before is answered";
    m_leaveTimer.start();
    // Looked at right away, so that links with nothing to wait for do not lose a tick.
    leaveTick();
}

void Serial::leaveTick()
{
    // The phases go from Leaving to Answered, Closing and Left. A tick acts in Leaving and Closing
    // and does nothing in the others.
    if (m_leave == Leave::Leaving) {
        QStringList waiting;
        for (auto it = connChannel.cbegin(); it != connChannel.cend(); ++it) {
            // A check the publisher's queue refused is sent again.
            if (!it.value()->leave() || !it.value()->hasLeft())
                waiting << kindName(it.key());
        }
        // Channels closed before hand on what their links sent until they
        // end (within their own bound).
        m_closing.removeAll(nullptr);
        if (!m_closing.isEmpty())
            waiting << QStringLiteral("%1 closing").arg(m_closing.size());
        // Without a function to ask, everything counts as answered.
        const bool answered = !m_leaveAnswered || m_leaveAnswered();
        // True only while the links have left and the answers alone are missing.
        m_leaveWaits = waiting.isEmpty() && !answered;
        if (!waiting.isEmpty() || !answered) {
            // After the deadline the leave goes on with a warning, so a silent hubd or an
            // unfinished answer cannot block the stop for good.
            if (!m_leaveDeadline.hasExpired())
                return;
            qWarning().noquote() << QStringLiteral("Remote links leave: %1 within %2 ms")
                                        .arg(!waiting.isEmpty()
                                                 ? QStringLiteral("not held (%1)").arg(waiting.join(QStringLiteral(", ")))
                                                 : QStringLiteral("not everything that came was answered"))
                                        .arg(LEAVE_WAIT_MS);
        }
        // Behind the answers' writes, which other threads queued here
        // before they said they were done.
        m_leaveWaits = false;
        // Set before the call is queued: a tick that comes in between finds neither Leaving nor
        // Closing and cannot queue it twice.
        m_leave = Leave::Answered;
        QMetaObject::invokeMethod(this, [this] { closeForLeave(); }, Qt::QueuedConnection);
        return;
    }
    if (m_leave != Leave::Closing)
        return;
    m_closing.removeAll(nullptr);
    if (!m_closing.isEmpty() && !m_leaveDeadline.hasExpired())
        return;
    // The phase is final and the timer stopped before m_leaveDone runs, so it is called once.
    // Channels still closing stay in m_closing, and the destructor deletes them.
    m_leave = Leave::Left;
    m_leaveTimer.stop();
    qInfo().noquote() << (m_closing.isEmpty() ? QStringLiteral("Remote links left")
                                              : QStringLiteral("Remote links left, %1 channels still closing")
                                                    .arg(m_closing.size()));
    if (m_leaveDone)
        m_leaveDone();
}

void Serial::closeForLeave()
{
    // From here on writeKind counts writes and drops them. It is set before teardown, so that none
    // is held for channels that will not come back.
    m_leave = Leave::Closing;
    // Each closes within its own bound; the turn of the loop that deletes
    // it comes after.
    m_leaveDeadline.setRemainingTime(BizMQ::ConnChannel::CLOSE_WAIT_MS + LEAVE_TICK_MS * 10);
    for (SerialEnum::SerialType kind : m_held.keys())
        dropHeld(kind, QStringLiteral("the program stops"));
    teardown();
    leaveTick();
}

// The channel goes once hubd has what was written to it (or hubd's end
// went, or it did not answer in time); nothing here waits for that.
void Serial::closeChannel(BizMQ::ConnChannel* ch)
{
    if (!ch)
        return;
    // What its links read before they held is still received.
    disconnect(ch, &BizMQ::ConnChannel::confirmed, this, nullptr);
    disconnect(ch, &BizMQ::ConnChannel::lost, this, nullptr);
    // Off the client, which goes before it.
    ch->setParent(this);
    // Clears out the pointers of channels that have since been deleted, so that the list does not
    // grow with each reopening.
    m_closing.removeAll(nullptr);
    m_closing.append(ch);
    // Last, when the channel has its new parent and its place in m_closing, where leaveTick and
    // the destructor look for it.
    ch->closeWhenSent();
}

// hubd is asked on the worker; its answer, for the links still open,
// opens or closes the channel here. Looks asked for while one waits to
// begin are one: it reads hubd as it is then.
void Serial::checkBTInterface()
{
    if (!m_linked || m_stopping || m_bluetoothQueued.exchange(true))
        return;
    QtConcurrent::run(&m_setUpWorker, [this, generation = m_generation] {
        // Cleared before hubd is asked, not after: a port that comes during the request may be
        // missing from its answer and must be able to queue another look.
        m_bluetoothQueued = false;
        const Bluetooth found = askBluetooth();
        QMetaObject::invokeMethod(this, [this, generation, found] { applyBluetooth(generation, found); },
                                  Qt::QueuedConnection);
    });
}

void Serial::applyBluetooth(quint64 generation, const Bluetooth& found)
{
    // The links may have been opened anew since the question was asked, and then this answer
    // belongs to channels that are gone.
    if (generation != m_generation || !m_linked || m_stopping)
        return;
    if (!found.error.isEmpty()) {
        // Looked at again with the links' next watch: a port that came
        // while hubd did not answer still gets its link.
        m_bluetoothAgain = true;
        inlineExceptionHandler(found.error.toUtf8().constData(), "checkBTInterface", __FILE__, __LINE__);
        return;
    }
    try {
        BizMQ::ConnChannel* bt = connChannel.value(SerialEnum::BLUETOOTH, nullptr);
        // Only a difference acts: ports without a channel open one, a channel without ports is
        // closed. A second port shares the channel that is there.
        if (!found.ports.isEmpty() && !bt) {
            connect(openChannel(SerialEnum::BLUETOOTH, protoHubd::router::BLUETOOTH), &BizMQ::ConnChannel::onDataRx,
                    this, &Serial::onBluetoothDataRx);
        } else if (found.ports.isEmpty() && bt) {
            // Out of the map before it closes, so that no later write picks a channel that is
            // going.
            connChannel.remove(SerialEnum::BLUETOOTH);
            closeChannel(bt);
            dropHeld(SerialEnum::BLUETOOTH, QStringLiteral("the last Bluetooth port went"));
        }
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "checkBTInterface", __FILE__, __LINE__);
    }
}

void Serial::routeOnWorker(protoHubd::router::ChannelId id, const Interface& interface, const char* function)
{
    if (m_stopping)
        return;
    // function is kept as a bare pointer across threads and watches, so callers must pass a string
    // literal or something that lives as long.
    QtConcurrent::run(&m_setUpWorker, [this, id, interface, function, generation = m_generation] {
        try {
            if (m_stopping)
                return;
            HubdCalls hubd(*this);
            hubd.setRouting(id, {interface});
        } catch (const std::exception& e) {
            // The text of the exception dies with the catch block, so the queued call takes its
            // own copy.
            const QByteArray what = e.what();
            QMetaObject::invokeMethod(
                this,
                [this, id, interface, function, generation, what] {
                    if (generation != m_generation || !m_linked || m_stopping)
                        return;
                    // Set again with the links' next watch.
                    m_routesAgain.insert(id, {interface, function});
                    // The entry made above replaces an older one for the same channel, so the next
                    // watch sets just the latest route.
                    inlineExceptionHandler(what.constData(), function, __FILE__, __LINE__);
                },
                Qt::QueuedConnection);
        }
    });
}

void Serial::redoFailed()
{
    if (m_bluetoothAgain) {
        m_bluetoothAgain = false;
        checkBTInterface();
    }
    // Copied and cleared before the jobs are queued. A route that fails again puts itself back and
    // is tried once more with the following watch.
    const auto routes = m_routesAgain;
    m_routesAgain.clear();
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        routeOnWorker(it.key(), it->first, it->second);
}

void Serial::onEventInterfaceRegistered(const protoHubd::router::EventInterfaceRegistered& msg)
{
    try {
        const QString name = nameOf(msg.interface());
        if (name == MODEM_NAME) {
            serialName[SerialEnum::MODEM] = MODEM_NAME;
            // A modem that registers again keeps its open channel, but its new interface is still
            // stored and routed below.
            if (!connChannel.value(SerialEnum::MODEM, nullptr))
                connect(openChannel(SerialEnum::MODEM, protoHubd::router::MODEM), &BizMQ::ConnChannel::onDataRx, this,
                        &Serial::onModemDataRx);
            modemInterface = msg.interface();
            routeOnWorker(protoHubd::router::MODEM, modemInterface, "onEventInterfaceRegistered");
            emit isModemHuaweiEnabledChanged();
            Utils::showInfoMessage(tr("Huawei modem connected"), 3000, QStringLiteral("#007743"));
        } else if (name.startsWith(BLUETOOTH_PREFIX)) {
            checkBTInterface();
        }
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "onEventInterfaceRegistered", __FILE__, __LINE__);
    }
    if (auto hooks = RemoteHooks::get())
        hooks->clearOldStatus();
}

void Serial::onEventInterfaceUnregistered(const protoHubd::router::EventInterfaceUnregistered& msg)
{
    const QString name = nameOf(msg.interface());
    // A closing channel waits for no answer of a link that went.
    for (BizMQ::ConnChannel* ch : qAsConst(connChannel))
        ch->forgetLink(msg.interface().linkid());
    // Closing channels may already be deleted, so their pointers are tested; those in connChannel
    // are not.
    for (const QPointer<BizMQ::ConnChannel>& ch : qAsConst(m_closing))
        if (ch)
            ch->forgetLink(msg.interface().linkid());
    // The link's buffer stays: a peer that sent and closed at once still has
    // its command read (the buffer goes when it is drained), and bytes that
    // come after this event need no link to land in.
    if (name.startsWith(BLUETOOTH_PREFIX)) {
        checkBTInterface();
    } else if (name == MODEM_NAME) {
        // A route still waiting to be repeated would otherwise be set for a modem that is gone.
        m_routesAgain.remove(protoHubd::router::MODEM);
        // The message and the signal come only if a channel was open, so a repeated event shows
        // nothing.
        if (BizMQ::ConnChannel* modem = connChannel.value(SerialEnum::MODEM, nullptr)) {
            connChannel.remove(SerialEnum::MODEM);
            closeChannel(modem);
            dropHeld(SerialEnum::MODEM, QStringLiteral("the modem went"));
            Utils::showInfoMessage(tr("Huawei modem disconnected"), 3000, QStringLiteral("#d29730"));
            emit isModemHuaweiEnabledChanged();
        }
    }
}

void Serial::onEventUSBDeviceAdded(const protoHubd::usb::EvtUSBDeviceAdded& msg)
{
    Utils::showInfoMessage(tr("%1 Connected").arg(QString::fromStdString(msg.name())), 1500,
                           QStringLiteral("#007743"));
}

void Serial::onEventUSBDeviceRemoved(const protoHubd::usb::EvtUSBDeviceRemoved& msg)
{
    Utils::showInfoMessage(tr("%1 Disconnected").arg(QString::fromStdString(msg.name())), 1500,
                           QStringLiteral("#d12f2f"));
}

void Serial::onEventBTConnected(const protoHubd::bt::EvtDeviceConnected& msg)
{
    auto hooks = RemoteHooks::get();
    if (!hooks)
        return;
    const std::string address = msg.device().address();
    const quint32 linkId = msg.device().vsp_interface_linkid();
    // Only the first matching device gets the new link id. A device that is not on the list is not
    // added.
    hooks->btDevices().modify([&](QList<BTDeviceConnected>& list) {
        for (auto& device : list) {
            if (addressesMatch(device.address, address)) {
                device.linkId = linkId;
                return;
            }
        }
    });
}

void Serial::onEventBTDisconnected(const protoHubd::bt::EvtDeviceDisconnected& msg)
{
    auto hooks = RemoteHooks::get();
    if (!hooks)
        return;
    const std::string address = msg.device().address();
    // Carried out of the lambda, so that clearSyncDifference is called after modify has returned
    // and not from inside it.
    bool usedForSync = false;
    hooks->btDevices().modify([&](QList<BTDeviceConnected>& list) {
        for (int i = 0; i < list.size(); ++i) {
            if (addressesMatch(list[i].address, address)) {
                usedForSync = list[i].isUsedForSync;
                // The indexes shift with the removal, so the loop ends here; at most one device
                // goes for each event.
                list.removeAt(i);
                return;
            }
        }
    });
    if (usedForSync)
        hooks->clearSyncDifference();
}

void Serial::receive(SerialEnum::SerialType kind, quint32 linkId, const protoHubd::intf::DataPacket& packet)
{
    const std::string& data = packet.data();
    // An empty packet makes no buffer and wakes no reader.
    if (data.empty())
        return;
    {
        QMutexLocker lock(&linksMutex);
        // Stamped under the lock: bytes the command thread has not taken
        // are never older than what it took.
        const qint64 arrived = m_clock();
        auto it = buffers.find(linkId);
        const int unread = it == buffers.end() ? 0 : it->unread();
        // Added in 64 bits so that the sum cannot overflow. A packet that does not fit is dropped
        // whole, never cut, and what already waits is kept.
        if (static_cast<qint64>(unread) + static_cast<qint64>(data.size()) > MAX_LINK_BUFFER) {
            qWarning().noquote() << QStringLiteral("Link %1: %2 bytes dropped, %3 unread bytes already waiting")
                                        .arg(linkId)
                                        .arg(data.size())
                                        .arg(unread);
            return;
        }
        if (it == buffers.end())
            it = buffers.insert(linkId, Buffer());
        Buffer& buffer = *it;
        // A part is the offset where it starts and its arrival time. Ten bytes and then five at
        // time 100, then four at 103, give the parts (0, 100) and (15, 103). At the limit of parts
        // the last one grows and takes the newer time.
        if (buffer.parts.isEmpty() || buffer.parts.last().second != arrived) {
            if (buffer.parts.size() < MAX_LINK_PARTS)
                buffer.parts.append(qMakePair(buffer.bytes.size(), arrived));
            else
                buffer.parts.last().second = arrived;
        }
        // Appended after the part is noted, because the size before the append is the offset at
        // which the part starts.
        buffer.bytes.append(data.data(), static_cast<int>(data.size()));
    }
    // Posted once the lock is released. There is one post for each packet, so a reader that took
    // several packets at once may later be called for a link with nothing left.
    SerialInfoType link;
    link.linkId = linkId;
    link.serialType = kind;
    semaDataRx.post(link);
}

// This handler and the next three differ only in the kind they post; the buffers go by link id
// alone.
void Serial::onUSBDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet)
{
    receive(SerialEnum::SER_USB, linkID, packet);
}

void Serial::onServerTCPDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet)
{
    receive(SerialEnum::SERVER_TCP, linkID, packet);
}

void Serial::onBluetoothDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet)
{
    receive(SerialEnum::BLUETOOTH, linkID, packet);
}

void Serial::onModemDataRx(uint32_t linkID, protoHubd::intf::DataPacket packet)
{
    receive(SerialEnum::MODEM, linkID, packet);
}

bool Serial::isRxEmpty(const SerialInfoType& link) const
{
    QMutexLocker lock(&linksMutex);
    auto it = buffers.constFind(link.linkId);
    // A drained buffer is erased, so a link without one counts as empty.
    return it == buffers.constEnd() || it->unread() == 0;
}

bool Serial::getDataRx(const SerialInfoType& link, char* out)
{
    QMutexLocker lock(&linksMutex);
    auto it = buffers.find(link.linkId);
    // On false, *out is left as it was.
    if (it == buffers.end() || it->unread() == 0)
        return false;
    *out = it->bytes.at(it->readPos++);
    if (it->readPos == it->bytes.size())
        buffers.erase(it);
    return true;
}

QByteArray Serial::takeDataRx(const SerialInfoType& link)
{
    QByteArray out;
    // Joins the parts in order and drops their arrival times; use takeParts where those matter.
    for (const Part& part : takeParts(link))
        out.append(part.bytes);
    return out;
}

QVector<Serial::Part> Serial::takeParts(const SerialInfoType& link)
{
    QVector<Part> out;
    QMutexLocker lock(&linksMutex);
    auto it = buffers.find(link.linkId);
    if (it == buffers.end())
        return out;
    const Buffer& buffer = *it;
    for (int i = 0; i < buffer.parts.size(); ++i) {
        // Bytes already read are left out. With parts at 0 and 15, 19 bytes in all and readPos 4,
        // the result is 11 bytes and then 4.
        const int begin = qMax(buffer.parts[i].first, buffer.readPos);
        const int end = i + 1 < buffer.parts.size() ? buffer.parts[i + 1].first : buffer.bytes.size();
        // A part that was read to its end gives nothing. If one part is the whole buffer, the
        // array is shared instead of copied.
        if (end > begin)
            out.append({buffer.parts[i].second,
                        begin == 0 && end == buffer.bytes.size() ? buffer.bytes : buffer.bytes.mid(begin, end - begin)});
    }
    // Drained: the link keeps nothing, and a burst's memory goes with it.
    buffers.erase(it);
    return out;
}

QVector<Serial::Part> Serial::peekParts(const SerialInfoType& link, int maxBytes) const
{
    QVector<Part> out;
    QMutexLocker lock(&linksMutex);
    const auto it = buffers.constFind(link.linkId);
    if (it == buffers.constEnd())
        return out;
    const Buffer& buffer = *it;
    // A limit of zero or less returns nothing. The buffer is not changed; the reader calls consume
    // with the number of bytes it used.
    int left = maxBytes;
    for (int i = 0; i < buffer.parts.size() && left > 0; ++i) {
        const int begin = qMax(buffer.parts[i].first, buffer.readPos);
        const int end = i + 1 < buffer.parts.size() ? buffer.parts[i + 1].first : buffer.bytes.size();
        if (end <= begin)
            continue;
        // The last part may be cut: parts of 11 and 4 bytes with a limit of 13 give 11 and 2, each
        // with its own arrival time.
        const int n = qMin(end - begin, left);
        out.append({buffer.parts[i].second, buffer.bytes.mid(begin, n)});
        left -= n;
    }
    return out;
}

void Serial::consume(const SerialInfoType& link, int n)
{
    QMutexLocker lock(&linksMutex);
    const auto it = buffers.find(link.linkId);
    if (it == buffers.end() || n <= 0)
        return;
    Buffer& buffer = *it;
    // More than what waits counts as all of it, which drains the link.
    buffer.readPos = qMin(buffer.readPos + n, buffer.bytes.size());
    // Drained: the link keeps nothing, and a burst's memory goes with it.
    if (buffer.readPos == buffer.bytes.size()) {
        buffers.erase(it);
        return;
    }
    // A link read a frame at a time keeps no more than twice what waits.
    if (buffer.readPos < 64 * 1024 || buffer.readPos * 2 < buffer.bytes.size())
        return;
    // The read bytes are cut off once they are at least 64 KiB and half the buffer: 100000 read of
    // 150000 leaves 50000, while 100000 read of 250000 stays as it is.
    QVector<QPair<int, qint64>> parts;
    for (int i = 0; i < buffer.parts.size(); ++i) {
        const int end = i + 1 < buffer.parts.size() ? buffer.parts[i + 1].first : buffer.bytes.size();
        // Offsets move with the cut: after 100000 bytes, a part that began at 90000 and is partly
        // unread now begins at 0, and one at 120000 begins at 20000. Fully read parts go.
        if (end > buffer.readPos)
            parts.append(qMakePair(qMax(buffer.parts[i].first - buffer.readPos, 0), buffer.parts[i].second));
    }
    // Only after the loop, which needs the old size as the end of the last part.
    buffer.bytes.remove(0, buffer.readPos);
    // remove may keep the capacity; this gives the memory back.
    buffer.bytes.squeeze();
    buffer.parts = parts;
    buffer.readPos = 0;
}

int Serial::bufferCount() const
{
    QMutexLocker lock(&linksMutex);
    // Counts the links with unread bytes, since a buffer is erased as soon as it is drained.
    return buffers.size();
}

bool Serial::hasBuffer(quint32 linkId) const
{
    QMutexLocker lock(&linksMutex);
    return buffers.contains(linkId);
}

SerialEnum::SerialChannelType Serial::getUARTFromSerialType(SerialEnum::SerialType type)
{
    switch (type) {
    case SerialEnum::SER_PCA: return SerialEnum::SERIAL_CHANNEL_PCA;
    case SerialEnum::SER_PCB: return SerialEnum::SERIAL_CHANNEL_PCB;
    case SerialEnum::SER_USB: return SerialEnum::SERIAL_CHANNEL_USB;
    case SerialEnum::SERVER_TCP: return SerialEnum::SERIAL_CHANNEL_SERVER_TCP;
    case SerialEnum::BLUETOOTH: return SerialEnum::SERIAL_CHANNEL_BLUETOOTH;
    case SerialEnum::MAX_SERIAL_TYPE: return SerialEnum::SERIAL_CHANNEL_PCA;
    case SerialEnum::SER_VIRTUAL: return SerialEnum::SERIAL_CHANNEL_NONE;
    case SerialEnum::MODEM: return SerialEnum::SERIAL_CHANNEL_MODEM;
    case SerialEnum::SER_ALL: return SerialEnum::SERIAL_CHANNEL_ALL;
    case SerialEnum::SER_NONE: return SerialEnum::SERIAL_CHANNEL_NONE;
    }
    return SerialEnum::SERIAL_CHANNEL_PCA;
}

void Serial::serialOutText(const SerialInfoType& link, const QString& text)
{
    serialOutText(getUARTFromSerialType(link.serialType), link.linkId, text);
}

void Serial::serialOutText(SerialEnum::SerialChannelType mask, quint32 linkId, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // A write from this object's own thread goes out at once, so it can pass writes that other
    // threads queued earlier; those keep their order among themselves.
    if (QThread::currentThread() == thread()) {
        write(mask, linkId, bytes);
        return;
    }
    // The GUI thread opens, checks and deletes the channels: writes of
    // other threads join its queue, in their order.
    QMetaObject::invokeMethod(
        this, [this, mask, linkId, bytes] { write(mask, linkId, bytes); }, Qt::QueuedConnection);
}

void Serial::write(SerialEnum::SerialChannelType mask, quint32 linkId, const QByteArray& bytes)
{
    // Compared for equality, so a mask that joins the modem with other kinds does not take this
    // branch.
    if (mask == SerialEnum::SERIAL_CHANNEL_MODEM) {
        writeKind(SerialEnum::MODEM, 0, bytes);
        return;
    }
    // No channel is ever opened for the two serial ports SER_PCA, SER_PCB.
    for (int k = SerialEnum::SER_USB; k <= SerialEnum::BLUETOOTH; ++k) {
        const auto kind = static_cast<SerialEnum::SerialType>(k);
        if (!(mask & getUARTFromSerialType(kind)))
            continue;
        quint32 addressed = 0;
        // Only TCP and Bluetooth keep a link id. For USB, and for SER_ALL on any kind, the write
        // goes on with 0.
        if ((kind == SerialEnum::SERVER_TCP || kind == SerialEnum::BLUETOOTH) && linkId != SerialEnum::SER_ALL)
            addressed = linkId;
        writeKind(kind, addressed, bytes);
    }
}

void Serial::writeKind(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes)
{
    try {
        // The two phases before these still let writes through, because the answers that leave
        // waits for are sent then.
        if (m_leave == Leave::Closing || m_leave == Leave::Left) {
            ++m_writesAfterLeave;
            return;
        }
        // A writer that was set takes every write in place of the channels, so nothing is held or
        // checked for it.
        if (m_writer) {
            m_writer(kind, linkId, bytes);
            return;
        }
        BizMQ::ConnChannel* ch = connChannel.value(kind, nullptr);
        // Links that stand without one of this kind have no such peer.
        if (!ch && m_linked && !m_suspect)
            return;
        // A publisher without its peer would drop the write unseen.
        if (ch && !m_suspect && !m_held.contains(kind) && ch->isWritable()) {
            // The test for held writes keeps the order: while older ones wait for this kind, a new
            // one joins them even if the channel could take it.
            ch->write(bytes, linkId);
            return;
        }
        // What is left is a link that may still come: not linked yet, suspect, or its channel not
        // ready.
        hold(kind, linkId, bytes);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "serialOutText", __FILE__, __LINE__);
    }
}

void Serial::hold(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes)
{
    Held& held = m_held[kind];
    // Both limits apply and the oldest writes are the ones kept. A small write can still fit after
    // a larger one was refused for its size.
    if (held.writes.size() < MAX_HELD_WRITES && held.bytes + bytes.size() <= MAX_HELD_BYTES) {
        held.writes.append({linkId, bytes});
        held.bytes += bytes.size();
        return;
    }
    // Warns at the first drop only. flush and dropHeld erase the entry, so the next time of
    // holding warns again.
    if (held.dropped++ == 0)
        qWarning().noquote() << QStringLiteral("Remote links (%1) not open: %2 writes held, later ones dropped "
                                               "until they open")
                                    .arg(kindName(kind))
                                    .arg(held.writes.size());
}

void Serial::flush(SerialEnum::SerialType kind)
{
    const auto it = m_held.find(kind);
    BizMQ::ConnChannel* ch = connChannel.value(kind, nullptr);
    // Nothing is lost by returning here: the writes stay until the channel is confirmed or a look
    // finds that the links stand.
    if (it == m_held.end() || !ch || m_suspect || !ch->isWritable())
        return;
    const Held held = std::move(*it);
    // Erased before the writes go out, so that this kind no longer counts as held and later writes
    // take the direct way.
    m_held.erase(it);
    for (const auto& w : held.writes)
        ch->write(w.second, w.first);
    qInfo().noquote() << QStringLiteral("Remote links (%1) open: %2 held writes sent, %3 dropped")
                             .arg(kindName(kind))
                             .arg(held.writes.size())
                             .arg(held.dropped);
}

void Serial::flushAll()
{
    // keys() is a copy, which flush needs because it erases the entries it sends.
    for (SerialEnum::SerialType kind : m_held.keys())
        flush(kind);
}

void Serial::dropHeld(SerialEnum::SerialType kind, const QString& why)
{
    const auto it = m_held.find(kind);
    if (it == m_held.end())
        return;
    // Counts the refused writes too: five held and three refused are logged as 8.
    const int dropped = it->writes.size() + it->dropped;
    m_held.erase(it);
    qWarning().noquote()
        << QStringLiteral("Remote links (%1): %2 held writes dropped, %3").arg(kindName(kind)).arg(dropped).arg(why);
}

void Serial::onChannelLost()
{
    // Counted even when the links are already suspect, so that a look begun before this loss
    // cannot clear the suspicion.
    ++m_losses;
    if (m_suspect || !m_linked || m_stopping)
        return;
    m_suspect = true;
    qWarning().noquote() << "hubd's end of the remote links went away: writes are held until they stand again";
    // hubd started again is found as soon as it answers.
    setWatchPeriod(LOST_RETRY_MS);
    // If an attempt is in flight this returns at once, and the timer's shorter period brings the
    // next look.
    tryInit();
}

void Serial::setWatchPeriod(int ms)
{
    // Starting the timer again with the same period would only put off its next tick. A stopped
    // timer stays stopped, so this cannot revive the watch after leave.
    if (m_retry.isActive() && m_retry.interval() != ms)
        m_retry.start(ms);
}

void Serial::serialOutEvent(const Common::EntityPtr<Common::Event>& event)
{
    if (!event)
        return;
    QJsonObject data;
    data.insert(QStringLiteral("Id"), event->Id());
    // An event without a bib number is sent with 0, so the field is there in each message.
    data.insert(QStringLiteral("BibNumber"), event->BibNumber() ? *event->BibNumber() : 0);
    data.insert(QStringLiteral("PhysicalChannel"), static_cast<qint64>(event->PhysicalChannel()));
    // Time and date are both made from the same ticks, so the two fields belong to one moment.
    data.insert(QStringLiteral("Time"), DateTime::displayTime(event->Ticks(), 0));
    data.insert(QStringLiteral("Date"), DateTime::displayDate(event->Ticks()));
    data.insert(QStringLiteral("IsAuto"), event->IsAuto());
    data.insert(QStringLiteral("IsSkipped"), event->IsSkipped());
    data.insert(QStringLiteral("IsScartIn"), event->IsScartIn());
    const QString text = Utils::convertToJSonString(QStringLiteral("Sema"), QStringLiteral("Event"), data, true);
    serialOutText(SerialEnum::SERIAL_CHANNEL_ALL, 0, text);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
