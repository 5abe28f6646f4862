#include "connchannel.h"

#include <QDebug>
#include <QEventLoop>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

#include <cctype>
#include <cstring>
#include <limits>

#include "bizconn.h"

namespace Vt::Korvex::BizMQ {

namespace {

const QByteArray kSrcPrefix = QByteArrayLiteral("SRCINTF:");

// The background check's first wait: hubd answers at once once the
// subscription is through, which on one machine takes milliseconds.
constexpr int kFirstCheckDelayMs = 25;

// Far from the end of the range, never 0 (what peers that know no id send).
uint64_t firstCheckId() { return (QRandomGenerator::global()->generate64() >> 2) + 1; }

// Link id of a "SRCINTF:" address: leading white space, then decimal digits
// up to the first other character. Anything else has no sender, and a reply
// to link 0 would reach every interface, so such packets are refused.
uint32_t sourceLinkId(const QByteArray& address) {
    if (!address.startsWith(kSrcPrefix)) {
        throw VtException(QStringLiteral("Data packet without source address"));
    }
    const QByteArray rest = address.mid(kSrcPrefix.size());
    int i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    const int firstDigit = i;
    uint64_t value = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        value = value * 10 + static_cast<uint64_t>(rest[i] - '0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            throw VtException(QStringLiteral("Source link id out of range"));
        }
        ++i;
    }
    if (i == firstDigit) {
        throw VtException(QStringLiteral("Source link id is not a number"));
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

ConnChannel::ConnChannel(const protoHubd::router::Channel& channel, const QString& host, QObject* parent,
                         int checkPeriodMs)
    : QObject(parent),
      m_checkPeriodMs(checkPeriodMs),
      m_name(QString::fromStdString(channel.name())),
      m_nextCheckId(firstCheckId()),
      m_firstLiveCheck(m_nextCheckId) {
    // The signal's argument types, for receivers in other threads.
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<protoHubd::intf::DataPacket>();
    if (channel.endpointpub().empty() || channel.endpointsub().empty()) {
        throw VtException(QStringLiteral("Channel '%1' has no endpoints to connect").arg(m_name));
    }
    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    QObject::connect(m_checkTimer, &QTimer::timeout, this, [this] {
        sendCheck();
        nextCheck();
    });
    try {
        ctx = new nzmqt::PollingZMQContext(this);
        sockPub = ctx->createSocket(nzmqt::ZMQSocket::TYP_PUB, this);
        sockSub = ctx->createSocket(nzmqt::ZMQSocket::TYP_SUB, this);
        sockPub->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
        sockSub->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
        // A full queue refuses a write instead of dropping it unseen.
        const int noDrop = 1;
        if (zmq_setsockopt(sockPub->handle(), ZMQ_XPUB_NODROP, &noDrop, sizeof noDrop) != 0) {
            throw VtException(QStringLiteral("Channel '%1': publisher without its drop option").arg(m_name));
        }
        sockSub->subscribeTo(QByteArray());
        QObject::connect(sockSub, &nzmqt::ZMQSocket::messageReceived, this, &ConnChannel::messageReceived,
                         Qt::DirectConnection);
        // Before the connect, so that no end of it goes unseen.
        const QByteArray monitor = "inproc://connchannel-monitor-" + QByteArray::number(quintptr(this), 16);
        if (zmq_socket_monitor(sockPub->handle(), monitor.constData(), ZMQ_EVENT_DISCONNECTED) != 0) {
            throw VtException(QStringLiteral("Channel '%1': no monitor of its publisher").arg(m_name));
        }
        sockMonitor = ctx->createSocket(nzmqt::ZMQSocket::TYP_PAIR, this);
        sockMonitor->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
        sockMonitor->connectTo(QString::fromLatin1(monitor));
        QObject::connect(sockMonitor, &nzmqt::ZMQSocket::messageReceived, this,
                         [this](const QList<QByteArray>& event) {
                             if (peerGone(event)) peerWent(true);
                         });
        sockPub->connectTo(resolveEndpoint(QString::fromStdString(channel.endpointsub()), host));
        sockSub->connectTo(resolveEndpoint(QString::fromStdString(channel.endpointpub()), host));
        ctx->start();
    } catch (const std::exception& e) {
        exceptionLogger(e);
    }
}

ConnChannel::~ConnChannel() {
    if (m_deletedFlag) *m_deletedFlag = true;
    if (m_checkLoop) m_checkLoop->quit();
    // What is still held back goes with the channel (the links closed, the
    // port or hubd gone), and drops whose count was not told yet are told
    // now.
    if (!m_pending.isEmpty() || m_dropped > 0 || m_full > 0) {
        qWarning().noquote() << QStringLiteral("Channel '%1' closed: %2 writes held back dropped, %3 dropped before")
                                    .arg(m_name)
                                    .arg(m_pending.size())
                                    .arg(m_dropped + m_full);
    }
    // Children go in creation order: the context closes both sockets before
    // it terminates.
}

ConnChannel::CheckResult ConnChannel::runCheck(int timeoutMs) {
    if (m_checkLoop) {
        throw VtException(QStringLiteral("Connection check already running"));
    }
    if (m_inReceive) {
        // The nested loop would poll this channel again while its own
        // delivery is still on the stack.
        throw VtException(QStringLiteral("Connection check refused inside a receiver of this channel"));
    }
    if (timeoutMs <= -1000) return CheckResult::NoAnswer;
    const int attempts = timeoutMs / 1000 + 1;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    // Only answers to the checks sent from here on end it.
    m_loopFirstCheck = m_nextCheckId;
    m_loopAnswered = false;
    bool deleted = false;
    m_deletedFlag = &deleted;
    m_checkLoop = &loop;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        sockPub->sendMessage(nextCheckFrames());
        timer.start(m_checkPeriodMs);
        loop.exec();
        if (deleted) return CheckResult::Deleted;
        if (m_loopAnswered) {
            timer.stop();
            m_checkLoop = nullptr;
            m_deletedFlag = nullptr;
            return CheckResult::Answered;
        }
    }
    m_checkLoop = nullptr;
    m_deletedFlag = nullptr;
    return CheckResult::NoAnswer;
}

bool ConnChannel::awaitConnection(int timeoutMs) {
    // Nothing is sent, so nothing is learnt about the channel either.
    if (timeoutMs <= -1000) return false;
    const CheckResult result = runCheck(timeoutMs);
    if (result == CheckResult::Deleted) return false;
    if (result == CheckResult::Answered) {
        if (!connected) setConfirmed();
    } else {
        connected = false;
    }
    return connected;
}

void ConnChannel::connectChannel() {
    guardedCall("exceptionLogger", [&] {
        if (connected) return;
        const CheckResult result = runCheck(CONNECT_TIMEOUT_MS);
        if (result == CheckResult::Deleted) {
            throw VtException(QStringLiteral("ConnChannel deleted during the connection check"));
        }
        if (result != CheckResult::Answered) throw VtException(QStringLiteral("ConnChannel is not connected"));
        // The background check may have taken an answer meanwhile.
        if (!connected) setConfirmed();
    });
}

void ConnChannel::startCheck() {
    if (connected || m_checkTimer->isActive()) return;
    m_checkDelayMs = std::min(kFirstCheckDelayMs, m_checkPeriodMs);
    sendCheck();
    nextCheck();
}

bool ConnChannel::isChecking() const { return m_checkTimer->isActive(); }

QList<QByteArray> ConnChannel::nextCheckFrames() {
    std::string payload;
    protoHubd::intf::ConnCheck check;
    check.set_enable_loopback(false);
    check.set_check_id(m_nextCheckId++);
    check.SerializeToString(&payload);
    return {QByteArrayLiteral("DSTINTF:"), QByteArrayLiteral("ConnCheck"), QByteArray::fromStdString(payload)};
}

void ConnChannel::sendCheck() {
    try {
        // A PUB socket never blocks: a check it cannot queue is dropped,
        // and the next one follows.
        sockPub->sendMessage(nextCheckFrames());
    } catch (const std::exception& e) {
        qCritical("ConnChannel sendCheck(): %s", e.what());
    }
}

void ConnChannel::nextCheck() {
    m_checkTimer->start(m_checkDelayMs);
    m_checkDelayMs = std::min(m_checkDelayMs * 2, m_checkPeriodMs);
}

void ConnChannel::setConfirmed() {
    m_checkTimer->stop();
    connected = true;
    m_noLinkTold = false;
    const QVector<QList<QByteArray>> pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& frames : pending) send(frames);
    if (!pending.isEmpty() || m_dropped > 0) {
        qInfo().noquote() << QStringLiteral("Channel '%1' answers: %2 writes held back sent, %3 dropped")
                                 .arg(m_name)
                                 .arg(pending.size())
                                 .arg(m_dropped);
    }
    m_dropped = 0;
    emit confirmed();
}

bool ConnChannel::peerGone(const QList<QByteArray>& event) const {
    // Two frames: the event number (16 bits) and its value, then the peer.
    if (event.size() != 2 || event.at(0).size() < 2) return false;
    uint16_t number = 0;
    std::memcpy(&number, event.at(0).constData(), sizeof number);
    return number == ZMQ_EVENT_DISCONNECTED;
}

bool ConnChannel::drainMonitor(bool tellNow) {
    if (!sockMonitor) return false;
    try {
        for (QList<QByteArray> event = sockMonitor->receiveMessage(); !event.isEmpty();
             event = sockMonitor->receiveMessage()) {
            if (peerGone(event)) {
                peerWent(tellNow);
                return true;
            }
        }
    } catch (const std::exception& e) {
        qCritical("ConnChannel monitor: %s", e.what());
    }
    return false;
}

void ConnChannel::peerWent(bool tellNow) {
    // Answers still on their way (or waiting in the subscriber) came from the
    // end that went, or answer checks it took: none of them counts.
    m_firstLiveCheck = m_nextCheckId;
    m_loopFirstCheck = m_nextCheckId;
    m_noLinkTold = false;
    setLost(tellNow);
}

void ConnChannel::setLost(bool tellNow) {
    if (!connected) return;
    connected = false;
    qWarning().noquote() << QStringLiteral("Channel '%1': hubd's end went away; writes are held").arg(m_name);
    startCheck();
    if (tellNow) {
        emit lost();
    } else {
        QMetaObject::invokeMethod(this, [this] { emit lost(); }, Qt::QueuedConnection);
    }
}

bool ConnChannel::isWritable() {
    if (!connected) return false;
    // Told by a queued call: the caller is in the middle of a write.
    return !drainMonitor(false);
}

void ConnChannel::send(const QList<QByteArray>& frames) {
    guardedCall("exceptionLogger", [&] {
        if (sockPub->sendMessage(frames)) {
            if (m_full > 0) {
                qWarning().noquote()
                    << QStringLiteral("Channel '%1' takes writes again: %2 were dropped").arg(m_name).arg(m_full);
            }
            m_full = 0;
            return;
        }
        // hubd does not keep up: the packet is dropped, as a publisher's
        // full queue does, but not unseen.
        if (m_full++ == 0) {
            qWarning().noquote() << QStringLiteral("Channel '%1' is full, hubd does not keep up: writes are dropped "
                                                   "until it takes them again")
                                        .arg(m_name);
        }
    });
}

void ConnChannel::write(const std::string& payload, uint32_t linkID) {
    const QList<QByteArray> frames = guardedCall("exceptionLogger", [&] {
        QByteArray address = QByteArrayLiteral("DSTINTF:");
        if (linkID != 0) address += QByteArray::number(linkID);
        protoHubd::intf::DataPacket packet;
        packet.set_data(payload);
        std::string bytes;
        if (!packet.SerializeToString(&bytes)) throw VtException(QStringLiteral("Malformed message"));
        return QList<QByteArray>{address, QByteArrayLiteral("DataPacket"), QByteArray::fromStdString(bytes)};
    });
    if (isWritable()) {
        send(frames);
        return;
    }
    if (m_pending.size() < MAX_HELD_BACK) {
        m_pending.append(frames);
    } else if (m_dropped++ == 0) {
        qWarning().noquote() << QStringLiteral("Channel '%1' not confirmed yet: %2 writes held back, later ones "
                                               "dropped until it answers")
                                    .arg(m_name)
                                    .arg(m_pending.size());
    }
    startCheck();
}

void ConnChannel::write(const QByteArray& payload, uint32_t linkID) {
    write(payload.toStdString(), linkID);
}

void ConnChannel::messageReceived(const QList<QByteArray>& message) {
    const bool outer = !m_inReceive;
    m_inReceive = true;
    try {
        receive(message);
    } catch (const std::exception& e) {
        qCritical("ConnChannel messageReceived(): %s", e.what());
    }
    if (outer) m_inReceive = false;
}

void ConnChannel::receive(const QList<QByteArray>& message) {
    if (message.size() != 3) throw VtException(QStringLiteral("Malformed message"));
    const QByteArray& type = message.at(1);
    if (type == "DataPacket") {
        const uint32_t linkID = sourceLinkId(message.at(0));
        protoHubd::intf::DataPacket packet;
        const QByteArray& payload = message.at(2);
        if (!packet.ParseFromArray(payload.constData(), payload.size())) {
            throw VtException(QStringLiteral("Invalid DataPacket message received"));
        }
        emit onDataRx(linkID, packet);
    } else if (type == "ConnCheck") {
        const QPointer<ConnChannel> self(this);
        checkAnswered(message.at(2));
        if (!self) return;
        emit onConnCheck();
    }
}

bool ConnChannel::confirms(const QByteArray& payload, uint64_t first) {
    protoHubd::intf::ConnCheck answer;
    if (!answer.ParseFromArray(payload.constData(), payload.size())) return false;
    if (answer.check_id() < first || answer.check_id() >= m_nextCheckId) return false;
    if (!answer.from_link()) {
        // The null interface: the channel stands, but what is written now
        // reaches no link (none routed yet, as the modem's before its route).
        if (!m_noLinkTold) {
            qInfo().noquote()
                << QStringLiteral("Channel '%1' answers, but no link is routed to it: writes are held").arg(m_name);
        }
        m_noLinkTold = true;
        return false;
    }
    return true;
}

void ConnChannel::checkAnswered(const QByteArray& payload) {
    // Whether hubd's end went since it answered is read first: answers that
    // wait in the subscriber outlive the end that sent them.
    drainMonitor(false);
    if (m_checkLoop && !m_loopAnswered && confirms(payload, std::max(m_loopFirstCheck, m_firstLiveCheck))) {
        m_loopAnswered = true;
        m_checkLoop->quit();
    }
    if (!connected && m_checkTimer->isActive() && confirms(payload, m_firstLiveCheck)) setConfirmed();
}

}  // namespace Vt::Korvex::BizMQ
