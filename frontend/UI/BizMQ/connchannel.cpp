#include "connchannel.h"

#include <QDebug>
#include <QEventLoop>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "bizconn.h"

namespace Vt::Korvex::BizMQ {

namespace {

const QByteArray kSrcPrefix = QByteArrayLiteral("SRCINTF:");

// The background check's first wait: hubd answers at once once the
// subscription is through, which on one machine takes milliseconds.
constexpr int kFirstCheckDelayMs = 25;

// Messages read, at most, when hubd's end went before the end is taken.
constexpr int kReadAtTheEnd = 4096;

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
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    QObject::connect(m_closeTimer, &QTimer::timeout, this, [this] { closeTick(); });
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
                             if (!peerGone(event)) return;
                             const QPointer<ConnChannel> self(this);
                             readSentBefore();
                             if (self) peerWent(true);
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
    m_deleteWhenClosed = false;
    if (m_close == Close::Open) beginClose();
    if (m_close == Close::Waiting) waitClosed();
    // Children go in creation order: the context closes both sockets before
    // it terminates.
}

void ConnChannel::closeWhenSent() {
    if (m_close != Close::Open) return;
    m_deleteWhenClosed = true;
    beginClose();
    closeTick();
}

void ConnChannel::beginClose() {
    m_close = Close::Waiting;
    m_checkTimer->stop();
    m_closeDeadline.setRemainingTime(CLOSE_WAIT_MS);
    // While hubd stops its links read no more, and what they read comes
    // before its end.
    m_closeLinks = m_farewell ? QSet<uint32_t>() : m_links;
    m_closeWritesTaken = m_written == m_taken;
    if (m_closeWritesTaken && m_closeLinks.isEmpty()) {
        endClose(CloseEnd::NothingToWait);
        return;
    }
    if (!connected && !m_farewell && m_closeLinks.isEmpty()) {
        endClose(CloseEnd::Unconfirmed);
        return;
    }
    // A peer that went is not waited for (peerWent ends the close).
    if (drainMonitor(false)) return;
    // hubd stops: the mark behind the last write is the close's check.
    if (m_farewellCheck != 0 && !m_closeCheckSent) {
        m_closeCheck = m_farewellCheck;
        m_closeCheckSent = true;
    }
    sendCloseCheck();
}

bool ConnChannel::leave() {
    if (m_leaveSent || hasLeft()) return true;
    // hubd's end went, or it stops: its links read no more.
    if (m_farewell || (!connected && m_links.isEmpty())) {
        m_leaveDone = true;
        return true;
    }
    try {
        if (!sockPub->sendMessage(nextCheckFrames(0, true))) return false;
    } catch (const std::exception& e) {
        qCritical("ConnChannel leave: %s", e.what());
        m_leaveDone = true;
        return true;
    }
    m_leaveCheck = m_nextCheckId - 1;
    m_leaveSent = true;
    m_leaveLinks = m_links;
    m_leaveDone = m_leaveLinks.isEmpty();
    return true;
}

void ConnChannel::leaveAnswered(const QList<QByteArray>& message) {
    protoHubd::intf::ConnCheck answer;
    // A later check went behind the leave's: its answer comes behind too.
    if (!m_leaveSent || m_leaveDone || !answer.ParseFromArray(message.at(2).constData(), message.at(2).size()) ||
        !answer.from_link() || answer.check_id() < m_leaveCheck || answer.check_id() >= m_nextCheckId) {
        return;
    }
    try {
        const uint32_t linkID = sourceLinkId(message.at(0));
        m_leaveLinks.remove(linkID);
        m_leaveHeld.insert(linkID);
    } catch (const std::exception&) {
        return;
    }
    if (m_leaveLinks.isEmpty()) m_leaveDone = true;
}

bool ConnChannel::sendCloseCheck() {
    if (m_closeCheckSent) return true;
    try {
        const QList<QByteArray> frames = nextCheckFrames(0, true);
        if (!sockPub->sendMessage(frames)) return false;
        m_closeCheck = m_nextCheckId - 1;
        m_closeCheckSent = true;
    } catch (const std::exception& e) {
        qCritical("ConnChannel close: %s", e.what());
        endClose(CloseEnd::NoAnswer);
    }
    return m_closeCheckSent;
}

// The close's timer: a check the queue refused is tried again, every 10 ms,
// until the close's time is up.
void ConnChannel::closeTick() {
    if (m_close != Close::Waiting) return;
    const qint64 left = m_closeDeadline.remainingTime();
    if (left <= 0) {
        endClose(CloseEnd::NoAnswer);
        return;
    }
    const bool sent = sendCloseCheck();
    if (m_close == Close::Waiting) m_closeTimer->start(static_cast<int>(sent ? left : std::min<qint64>(left, 10)));
}

// In place of the event loop, which may not turn any more: the channel's
// subscriber for hubd's answer, its monitor for hubd's end.
void ConnChannel::waitClosed() {
    while (m_close == Close::Waiting) {
        const qint64 left = m_closeDeadline.remainingTime();
        if (left <= 0) {
            endClose(CloseEnd::NoAnswer);
            break;
        }
        const bool sent = sendCloseCheck();
        if (m_close != Close::Waiting) break;
        zmq_pollitem_t items[2] = {{sockSub->handle(), 0, ZMQ_POLLIN, 0}, {sockMonitor->handle(), 0, ZMQ_POLLIN, 0}};
        if (zmq_poll(items, 2, static_cast<long>(std::min<qint64>(left, sent ? 100 : 10))) < 0) {
            if (zmq_errno() == EINTR) continue;
            qCritical("ConnChannel close: %s", zmq_strerror(zmq_errno()));
            endClose(CloseEnd::NoAnswer);
            break;
        }
        if (items[1].revents & ZMQ_POLLIN) drainMonitor(false);
        if (m_close == Close::Waiting && (items[0].revents & ZMQ_POLLIN)) {
            try {
                const QList<QByteArray> message = sockSub->receiveMessage();
                if (!message.isEmpty()) messageReceived(message);
            } catch (const std::exception& e) {
                qCritical("ConnChannel close: %s", e.what());
                endClose(CloseEnd::NoAnswer);
            }
        }
    }
}

void ConnChannel::endClose(CloseEnd how) {
    if (m_close == Close::Done) return;
    m_close = Close::Done;
    m_closeTimer->stop();
    if (how == CloseEnd::Taken || m_closeWritesTaken) m_taken = m_written;
    const uint64_t unconfirmed = m_written - m_taken;
    // Links that did not say they hold may have read more, for nobody.
    const int unheld = how == CloseEnd::PeerWent ? 0 : m_closeLinks.size();
    QString why;
    switch (how) {
    case CloseEnd::PeerWent: why = QStringLiteral("hubd's end went"); break;
    case CloseEnd::NoAnswer: why = QStringLiteral("hubd did not answer within %1 ms").arg(CLOSE_WAIT_MS); break;
    case CloseEnd::Unconfirmed: why = QStringLiteral("the channel was not confirmed"); break;
    case CloseEnd::Taken:
    case CloseEnd::NothingToWait: break;
    }
    // What is still held back goes with the channel (the links closed, the
    // port or hubd gone), and so does what hubd did not confirm; drops
    // whose count was not told yet are told now.
    if (!m_pending.isEmpty() || m_dropped > 0 || m_full > 0 || unconfirmed > 0 || unheld > 0) {
        QString line = QStringLiteral("Channel '%1' closed: %2 writes held back dropped, %3 dropped before")
                           .arg(m_name)
                           .arg(m_pending.size())
                           .arg(m_dropped + m_full);
        if (unconfirmed > 0) line += QStringLiteral(", up to %1 sent ones dropped (%2)").arg(unconfirmed).arg(why);
        if (unheld > 0) {
            line += QStringLiteral("; %1 links did not answer that they hold%2: what they read after it is lost")
                        .arg(unheld)
                        .arg(unconfirmed > 0 ? QString() : QStringLiteral(" (%1)").arg(why));
        }
        qWarning().noquote() << line;
    }
    m_closeLinks.clear();
    m_pending.clear();
    m_dropped = 0;
    m_full = 0;
    m_taken = m_written;
    // On the next turn of the event loop, whichever runs it: a deferred
    // delete would wait for the loop the close was asked in.
    if (m_deleteWhenClosed) QMetaObject::invokeMethod(this, [this] { delete this; }, Qt::QueuedConnection);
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
    // Not while hubd stops: an answer of the hubd that goes is worth nothing.
    if (connected || m_checkTimer->isActive() || m_close != Close::Open || m_farewell) return;
    m_checkDelayMs = std::min(kFirstCheckDelayMs, m_checkPeriodMs);
    sendCheck();
    nextCheck();
}

bool ConnChannel::isChecking() const { return m_checkTimer->isActive(); }

QList<QByteArray> ConnChannel::nextCheckFrames(uint64_t farewell, bool leaving) {
    std::string payload;
    protoHubd::intf::ConnCheck check;
    check.set_enable_loopback(false);
    check.set_check_id(m_nextCheckId++);
    check.set_farewell(farewell);
    check.set_leaving(leaving);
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
                const QPointer<ConnChannel> self(this);
                readSentBefore();
                if (self) peerWent(tellNow);
                return true;
            }
        }
    } catch (const std::exception& e) {
        qCritical("ConnChannel monitor: %s", e.what());
    }
    return false;
}

void ConnChannel::readSentBefore() {
    const QPointer<ConnChannel> self(this);
    // Bounded: what hubd sent before it went is there already.
    for (int i = 0; i < kReadAtTheEnd && self; ++i) {
        QList<QByteArray> message;
        try {
            message = sockSub->receiveMessage();
        } catch (const std::exception& e) {
            qCritical("ConnChannel end: %s", e.what());
            return;
        }
        if (message.isEmpty()) return;
        messageReceived(message);
    }
}

void ConnChannel::peerWent(bool tellNow) {
    // Answers still on their way (or waiting in the subscriber) came from the
    // end that went, or answer checks it took: none of them counts.
    m_firstLiveCheck = m_nextCheckId;
    m_loopFirstCheck = m_nextCheckId;
    m_noLinkTold = false;
    m_links.clear();
    if (m_leaveSent) m_leaveDone = true;
    const bool farewell = m_farewell;
    m_farewell = false;
    if (m_close == Close::Waiting) endClose(CloseEnd::PeerWent);
    if (m_close != Close::Open) return;
    if (farewell) {
        wentAfterFarewell();
        return;
    }
    setLost(tellNow);
}

void ConnChannel::farewell(const QByteArray& payload) {
    protoHubd::intf::ConnCheck stop;
    if (m_close == Close::Done || m_farewell || !stop.ParseFromArray(payload.constData(), payload.size())) return;
    m_farewell = true;
    if (m_leaveSent) m_leaveDone = true;
    m_checkTimer->stop();
    // Behind the last write: hubd takes everything up to it before it goes,
    // and answers it.
    bool marked = false;
    try {
        marked = sockPub->sendMessage(nextCheckFrames(stop.check_id()));
    } catch (const std::exception& e) {
        qCritical("ConnChannel farewell: %s", e.what());
    }
    if (marked) {
        m_farewellCheck = m_nextCheckId - 1;
        m_farewellWritten = m_written;
    }
    if (m_close == Close::Waiting) {
        // Its links read no more: none is waited for.
        m_closeLinks.clear();
        // The mark answers for the close's check too (hubd may have passed
        // that one on before it stopped, where nobody answers it now).
        if (marked && !m_closeCheckSent) {
            m_closeCheck = m_farewellCheck;
            m_closeCheckSent = true;
        }
        return;
    }
    qInfo().noquote() << QStringLiteral("Channel '%1': hubd stops: writes are held%2")
                             .arg(m_name)
                             .arg(marked ? QString() : QStringLiteral(", and no mark went behind the last one"));
    if (connected) {
        connected = false;
        QMetaObject::invokeMethod(this, [this] { emit lost(); }, Qt::QueuedConnection);
    }
}

void ConnChannel::wentAfterFarewell() {
    const uint64_t unconfirmed = m_written - m_taken;
    m_taken = m_written;
    m_farewellCheck = 0;
    if (unconfirmed > 0) {
        qWarning().noquote()
            << QStringLiteral("Channel '%1': hubd's end went away without confirming the last %2 writes sent to it: "
                              "they may be lost")
                   .arg(m_name)
                   .arg(unconfirmed);
    } else {
        qInfo().noquote()
            << QStringLiteral("Channel '%1': hubd's end went away, having taken every write").arg(m_name);
    }
    startCheck();
}

void ConnChannel::setLost(bool tellNow) {
    if (!connected) return;
    connected = false;
    // What was sent went to hubd's end or with it: nothing to wait for.
    m_taken = m_written;
    qWarning().noquote() << QStringLiteral("Channel '%1': hubd's end went away; writes are held").arg(m_name);
    startCheck();
    if (tellNow) {
        emit lost();
    } else {
        QMetaObject::invokeMethod(this, [this] { emit lost(); }, Qt::QueuedConnection);
    }
}

bool ConnChannel::isWritable() {
    if (!connected || m_close != Close::Open) return false;
    // Told by a queued call: the caller is in the middle of a write.
    return !drainMonitor(false);
}

void ConnChannel::send(const QList<QByteArray>& frames) {
    guardedCall("exceptionLogger", [&] {
        if (sockPub->sendMessage(frames)) {
            ++m_written;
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
    if (m_close != Close::Open) {
        qWarning().noquote() << QStringLiteral("Channel '%1' is closed: a write dropped").arg(m_name);
        return;
    }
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
    if (message.size() == 3 && message.at(1) == "Farewell") {
        farewell(message.at(2));
        return;
    }
    if (m_close == Close::Done) return;
    if (message.size() != 3) throw VtException(QStringLiteral("Malformed message"));
    const QByteArray& type = message.at(1);
    if (m_close == Close::Waiting && type == "ConnCheck") {
        // Only the answers to the close's check count now.
        closeAnswered(message);
        return;
    }
    if (type == "DataPacket") {
        const uint32_t linkID = sourceLinkId(message.at(0));
        protoHubd::intf::DataPacket packet;
        const QByteArray& payload = message.at(2);
        if (!packet.ParseFromArray(payload.constData(), payload.size())) {
            throw VtException(QStringLiteral("Invalid DataPacket message received"));
        }
        if (m_close == Close::Open) {
            m_links.insert(linkID);
            // A link the leave had not heard from: its answer comes behind
            // this.
            if (m_leaveSent && !m_leaveDone && !m_leaveHeld.contains(linkID)) m_leaveLinks.insert(linkID);
        } else if (m_closeCheckSent && !m_closeHeld.contains(linkID) && !m_farewell) {
            // A link the close had not heard from: its answer comes
            // behind this.
            m_closeLinks.insert(linkID);
        }
        // What a link read before it held still reaches the receivers
        // while the channel closes.
        emit onDataRx(linkID, packet);
    } else if (type == "ConnCheck") {
        protoHubd::intf::ConnCheck answer;
        if (m_farewellCheck != 0 && answer.ParseFromArray(message.at(2).constData(), message.at(2).size()) &&
            answer.check_id() == m_farewellCheck) {
            // hubd took everything written before its farewell.
            m_taken = std::max(m_taken, m_farewellWritten);
            m_farewellCheck = 0;
            return;
        }
        if (answer.ParseFromArray(message.at(2).constData(), message.at(2).size()) && answer.from_link()) {
            try {
                m_links.insert(sourceLinkId(message.at(0)));
            } catch (const std::exception&) {
            }
        }
        leaveAnswered(message);
        const QPointer<ConnChannel> self(this);
        checkAnswered(message.at(2));
        if (!self) return;
        emit onConnCheck();
    }
}

void ConnChannel::closeAnswered(const QList<QByteArray>& message) {
    protoHubd::intf::ConnCheck answer;
    if (!m_closeCheckSent || !answer.ParseFromArray(message.at(2).constData(), message.at(2).size()) ||
        answer.check_id() < m_closeCheck || answer.check_id() >= m_nextCheckId) {
        return;
    }
    // Any answer comes behind the writes: hubd took them.
    m_closeWritesTaken = true;
    if (answer.from_link()) {
        try {
            const uint32_t linkID = sourceLinkId(message.at(0));
            m_closeLinks.remove(linkID);
            m_closeHeld.insert(linkID);
        } catch (const std::exception&) {
        }
    }
    if (m_closeLinks.isEmpty()) endClose(CloseEnd::Taken);
}

void ConnChannel::forgetLink(uint32_t linkID) {
    m_links.remove(linkID);
    if (m_leaveSent && !m_leaveDone && m_leaveLinks.remove(linkID) && m_leaveLinks.isEmpty()) m_leaveDone = true;
    if (m_close != Close::Waiting || !m_closeLinks.remove(linkID)) return;
    if (m_closeWritesTaken && m_closeLinks.isEmpty()) endClose(CloseEnd::Taken);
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
