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
const QString Serial::SERVER_NAME = QStringLiteral("srv-tcp-0.0.0.0:21967");
const QString Serial::USB_NAME = QStringLiteral("serialUSB-OTG");
const QString Serial::BLUETOOTH_PREFIX = QStringLiteral("lairdVSP-");
const QString Serial::MODEM_NAME = QStringLiteral("GSM-huawei");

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

// Addresses match on their characters from the 13th on (the last two bytes
// of "xx:xx:xx:xx:xx:xx"), as many as the stored address has.
bool addressesMatch(const QByteArray& stored, const std::string& event)
{
    if (stored.size() < 13 || event.size() < 13)
        return false;
    const QByteArray tail = stored.mid(12);
    return QByteArray::fromStdString(event).mid(12, tail.size()) == tail;
}

}  // namespace

Serial::Serial(QObject* parent) : QObject(parent)
{
    m_setUpWorker.setMaxThreadCount(1);
    m_retry.setSingleShot(false);
    connect(&m_retry, &QTimer::timeout, this, &Serial::tryInit);
}

Serial::~Serial()
{
    qDebug() << "********~Serial********";
    m_retry.stop();
    m_stopping = true;
    waitForSetUp();
    delete bizConn;
}

void Serial::waitForSetUp()
{
    m_setUpWorker.waitForDone(-1);
}

bool Serial::probeHubd(const QString& host, int timeoutMs)
{
    try {
        zmq::context_t ctx(1);
        zmq::socket_t sock(ctx, zmq::socket_type::req);
        sock.set(zmq::sockopt::linger, 0);
        sock.connect("tcp://" + host.toStdString() + ":9000");
        sock.send(zmq::str_buffer("Ping"), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
        sock.send(zmq::str_buffer(""), zmq::send_flags::dontwait);
        zmq::pollitem_t item{static_cast<void*>(sock), 0, ZMQ_POLLIN, 0};
        return zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) > 0;
    } catch (const std::exception& e) {
        qWarning() << "hubd probe:" << e.what();
        return false;
    }
}

void Serial::init()
{
    tryInit();
    // Once linked, the same timer watches the links.
    m_retry.start(m_retryMs);
}

// hubd may answer its ping long before its requests (its command-port
// server still being set up): every request of the set-up goes to the
// worker, one attempt in flight, the result applied here.
void Serial::tryInit()
{
    if (m_setUpBusy.exchange(true))
        return;
    if (m_linked) {
        const QString server = serialName.value(SerialEnum::SERVER_TCP);
        QtConcurrent::run(&m_setUpWorker, [this, channels = m_channels, server] {
            const QString lost = linksLost(channels, server);
            QMetaObject::invokeMethod(this, [this, lost] {
                m_setUpBusy = false;
                if (!lost.isEmpty())
                    reopen(lost);
            }, Qt::QueuedConnection);
        });
        return;
    }
    QtConcurrent::run(&m_setUpWorker, [this] {
        SetUp setUp = askHubd();
        QMetaObject::invokeMethod(this, [this, setUp] {
            // Busy until applied: the channels' connection checks turn the
            // event loop, where the retry timer would start another attempt.
            applySetUp(setUp);
            m_setUpBusy = false;
        }, Qt::QueuedConnection);
    });
}

Serial::SetUp Serial::askHubd() const
{
    SetUp setUp;
    setUp.answered = m_probe ? m_probe() : probeHubd(BizMQ::BizMQ::getMQAddress(), PROBE_MS);
    if (!setUp.answered)
        return setUp;
    // Shut-down waits for the attempt: it stops between two requests.
    auto goOn = [this] {
        if (m_stopping)
            throw Exceptions::VtException(QStringLiteral("shutting down"));
    };
    try {
        goOn();
        BizMQ::BizConn conn;
        setUp.channels = conn.routerProxy.getChannels();
        goOn();
        // A server hubd already has (Lumora started again) is taken as it is.
        if (conn.existsInterface(SERVER_NAME)) {
            setUp.server = conn.findInterface(SERVER_NAME);
        } else {
            const uint32_t linkId = conn.netProxy.newServer(protoHubd::net::TCP, SERVER_ADDRESS, SERVER_PORT);
            setUp.server = conn.findInterface(linkId);
        }
        goOn();
        conn.setRouting(protoHubd::router::SERVER_TCP, {setUp.server});
        setUp.server = conn.findInterface(nameOf(setUp.server));
        if (conn.existsInterface(USB_NAME)) {
            setUp.haveUsb = true;
            setUp.usb = conn.findInterface(USB_NAME);
            conn.setRouting(protoHubd::router::COMPUTER_USB, {setUp.usb});
        }
        goOn();
        for (const auto& intf : conn.routerProxy.getInterfaces())
            if (nameOf(intf).startsWith(BLUETOOTH_PREFIX))
                setUp.bluetooth.append(intf);
        conn.setRouting(protoHubd::router::BLUETOOTH, setUp.bluetooth);
    } catch (const std::exception& e) {
        setUp.error = QString::fromUtf8(e.what());
    }
    return setUp;
}

// The links die with hubd's server or channels: the system facade's
// start-up closes every network interface (on its own worker, so it may
// come after our server), and the launcher starts hubd again when it stops
// answering (other channel endpoints, no server). A hubd that does not
// answer (busy or still starting) or a request that fails says nothing.
QString Serial::linksLost(const QVector<protoHubd::router::Channel>& channels, const QString& server) const
{
    if (m_stopping)
        return QString();
    if (!(m_probe ? m_probe() : probeHubd(BizMQ::BizMQ::getMQAddress(), PROBE_MS)))
        return QString();
    try {
        BizMQ::BizHubdRouterProxy router;
        const QVector<protoHubd::router::Channel> now = router.getChannels();
        for (const auto& channel : channels) {
            const auto same = std::find_if(now.begin(), now.end(), [&](const protoHubd::router::Channel& c) {
                return c.id() == channel.id() && c.endpointpub() == channel.endpointpub() &&
                       c.endpointsub() == channel.endpointsub();
            });
            if (same == now.end())
                return QStringLiteral("hubd's channels changed");
        }
        if (!router.existsInterface(server))
            return QStringLiteral("hubd closed the server %1").arg(server);
    } catch (const std::exception&) {
    }
    return QString();
}

void Serial::reopen(const QString& why)
{
    qWarning().noquote() << "Remote links lost (" + why + "): opening them anew";
    teardown();
    m_linked = false;
    m_waitLogged = false;
    tryInit();
}

void Serial::applySetUp(const SetUp& setUp)
{
    if (m_linked)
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
        teardown();
        return;
    }
    m_linked = true;
    m_channels = setUp.channels;
    qInfo().noquote() << "Remote links open";
    emit linked();
}

BizMQ::ConnChannel* Serial::openChannel(SerialEnum::SerialType kind, protoHubd::router::ChannelId id)
{
    BizMQ::ConnChannel* ch = bizConn->createConnChannel(id);
    connChannel[kind] = ch;
    ch->connectChannel();
    return ch;
}

BizMQ::ConnChannel* Serial::openChannel(SerialEnum::SerialType kind, const protoHubd::router::Channel& channel)
{
    auto* ch = new BizMQ::ConnChannel(channel, BizMQ::BizMQ::getMQAddress(), bizConn);
    connChannel[kind] = ch;
    ch->connectChannel();
    return ch;
}

void Serial::openLinks(const SetUp& setUp)
{
    auto channelOf = [&setUp](protoHubd::router::ChannelId id) {
        for (const auto& channel : setUp.channels)
            if (channel.id() == id)
                return channel;
        throw Exceptions::VtException(QStringLiteral("Unknown channel id"));
    };
    bizConn = new BizMQ::BizConn(this);

    serialName[SerialEnum::SER_USB] = USB_NAME;
    connect(openChannel(SerialEnum::SER_USB, channelOf(protoHubd::router::COMPUTER_USB)),
            &BizMQ::ConnChannel::onDataRx, this, &Serial::onUSBDataRx);

    serialName[SerialEnum::SERVER_TCP] = nameOf(setUp.server);
    BizMQ::ConnChannel* tcp = openChannel(SerialEnum::SERVER_TCP, channelOf(protoHubd::router::SERVER_TCP));
    serverInterface = setUp.server;
    connect(tcp, &BizMQ::ConnChannel::onDataRx, this, &Serial::onServerTCPDataRx);
    if (setUp.haveUsb)
        serialUSBInterface = setUp.usb;

    serialName[SerialEnum::BLUETOOTH] = QStringLiteral("btVSP");
    if (!setUp.bluetooth.isEmpty())
        connect(openChannel(SerialEnum::BLUETOOTH, channelOf(protoHubd::router::BLUETOOTH)),
                &BizMQ::ConnChannel::onDataRx, this, &Serial::onBluetoothDataRx);

    connect(bizConn, &BizMQ::BizConn::eventInterfaceRegistered, this, &Serial::onEventInterfaceRegistered);
    connect(bizConn, &BizMQ::BizConn::eventInterfaceUnregistered, this, &Serial::onEventInterfaceUnregistered);
    connect(bizConn, &BizMQ::BizConn::eventUSBDeviceAdded, this, &Serial::onEventUSBDeviceAdded);
    connect(bizConn, &BizMQ::BizConn::eventUSBDeviceRemoved, this, &Serial::onEventUSBDeviceRemoved);
    connect(bizConn, &BizMQ::BizConn::eventBTConnected, this, &Serial::onEventBTConnected);
    connect(bizConn, &BizMQ::BizConn::eventBTDisconnected, this, &Serial::onEventBTDisconnected);
}

void Serial::teardown()
{
    connChannel.clear();
    // The channels are children of the client.
    delete bizConn;
    bizConn = nullptr;
}

void Serial::checkBTInterface()
{
    try {
        if (!bizConn)
            return;
        QVector<Interface> found;
        for (const auto& intf : bizConn->routerProxy.getInterfaces())
            if (nameOf(intf).startsWith(BLUETOOTH_PREFIX))
                found.append(intf);
        bizConn->setRouting(protoHubd::router::BLUETOOTH, found);
        BizMQ::ConnChannel* bt = connChannel.value(SerialEnum::BLUETOOTH, nullptr);
        if (!found.isEmpty() && !bt) {
            connect(openChannel(SerialEnum::BLUETOOTH, protoHubd::router::BLUETOOTH), &BizMQ::ConnChannel::onDataRx,
                    this, &Serial::onBluetoothDataRx);
        } else if (found.isEmpty() && bt) {
            bt->deleteLater();
            connChannel.remove(SerialEnum::BLUETOOTH);
        }
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "checkBTInterface", __FILE__, __LINE__);
    }
}

void Serial::onEventInterfaceRegistered(const protoHubd::router::EventInterfaceRegistered& msg)
{
    try {
        const QString name = nameOf(msg.interface());
        if (name == MODEM_NAME) {
            serialName[SerialEnum::MODEM] = MODEM_NAME;
            if (!connChannel.value(SerialEnum::MODEM, nullptr))
                connect(openChannel(SerialEnum::MODEM, protoHubd::router::MODEM), &BizMQ::ConnChannel::onDataRx,
                        this, &Serial::onModemDataRx);
            modemInterface = msg.interface();
            bizConn->setRouting(protoHubd::router::MODEM, {modemInterface});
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
    // The link's buffer stays: a peer that sent and closed at once still has
    // its command read (the buffer goes when it is drained), and bytes that
    // come after this event need no link to land in.
    if (name.startsWith(BLUETOOTH_PREFIX)) {
        checkBTInterface();
    } else if (name == MODEM_NAME) {
        if (BizMQ::ConnChannel* modem = connChannel.value(SerialEnum::MODEM, nullptr)) {
            disconnect(modem, &BizMQ::ConnChannel::onDataRx, this, &Serial::onModemDataRx);
            connChannel.remove(SerialEnum::MODEM);
            modem->deleteLater();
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
    bool usedForSync = false;
    hooks->btDevices().modify([&](QList<BTDeviceConnected>& list) {
        for (int i = 0; i < list.size(); ++i) {
            if (addressesMatch(list[i].address, address)) {
                usedForSync = list[i].isUsedForSync;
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
    if (data.empty())
        return;
    {
        QMutexLocker lock(&linksMutex);
        // Stamped under the lock: bytes the command thread has not taken
        // are never older than what it took.
        const qint64 arrived = m_clock();
        auto it = buffers.find(linkId);
        const int unread = it == buffers.end() ? 0 : it->unread();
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
        if (buffer.parts.isEmpty() || buffer.parts.last().second != arrived) {
            if (buffer.parts.size() < MAX_LINK_PARTS)
                buffer.parts.append(qMakePair(buffer.bytes.size(), arrived));
            else
                buffer.parts.last().second = arrived;
        }
        buffer.bytes.append(data.data(), static_cast<int>(data.size()));
    }
    SerialInfoType link;
    link.linkId = linkId;
    link.serialType = kind;
    semaDataRx.post(link);
}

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
    return it == buffers.constEnd() || it->unread() == 0;
}

bool Serial::getDataRx(const SerialInfoType& link, char* out)
{
    QMutexLocker lock(&linksMutex);
    auto it = buffers.find(link.linkId);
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
        const int begin = qMax(buffer.parts[i].first, buffer.readPos);
        const int end = i + 1 < buffer.parts.size() ? buffer.parts[i + 1].first : buffer.bytes.size();
        if (end > begin)
            out.append({buffer.parts[i].second,
                        begin == 0 && end == buffer.bytes.size() ? buffer.bytes : buffer.bytes.mid(begin, end - begin)});
    }
    // Drained: the link keeps nothing, and a burst's memory goes with it.
    buffers.erase(it);
    return out;
}

int Serial::bufferCount() const
{
    QMutexLocker lock(&linksMutex);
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
        if ((kind == SerialEnum::SERVER_TCP || kind == SerialEnum::BLUETOOTH) && linkId != SerialEnum::SER_ALL)
            addressed = linkId;
        writeKind(kind, addressed, bytes);
    }
}

void Serial::writeKind(SerialEnum::SerialType kind, quint32 linkId, const QByteArray& bytes)
{
    try {
        if (m_writer) {
            m_writer(kind, linkId, bytes);
            return;
        }
        if (BizMQ::ConnChannel* ch = connChannel.value(kind, nullptr))
            ch->write(bytes, linkId);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "serialOutText", __FILE__, __LINE__);
    }
}

void Serial::serialOutEvent(const Common::EntityPtr<Common::Event>& event)
{
    if (!event)
        return;
    QJsonObject data;
    data.insert(QStringLiteral("Id"), event->Id());
    data.insert(QStringLiteral("BibNumber"), event->BibNumber() ? *event->BibNumber() : 0);
    data.insert(QStringLiteral("PhysicalChannel"), static_cast<qint64>(event->PhysicalChannel()));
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
