/*
 * Carries one object's traffic with a daemon over ZeroMQ, on two separate contexts. Requests go
 * through exchange on a REQ socket and block the caller; events come in on a SUB socket that is
 * polled and exists only if topics were given. Because the contexts are separate, abortCalls can
 * shut down the request side from another thread and leave events running. The helpers at the top
 * turn a peer's bytes into displayable text.
 */
#include "bizmq.h"

#include <QDebug>
#include <QVariant>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Vt::Korvex::BizMQ {

const QString BizMQ::DEFAULT_ADDRESS = QStringLiteral("127.0.0.1");
const QString BizMQ::CALLS_ABORTED = QStringLiteral("Calls aborted");

// Does not return: catch blocks use it to turn a library exception into a VtException with the
// same text.
void exceptionLogger(const std::exception& e, const char* function) {
    const QString text = QString::fromLocal8Bit(e.what());
    qCritical("%s(): %s", function, qUtf8Printable(text));
    throw VtException(text);
}

QString describePeerBytes(const QByteArray& bytes) {
    constexpr int kExcerpt = 16;
    // 20 bytes give "20 bytes: ", 32 hex digits and "..."; an empty array gives just "0 bytes".
    QString text = QStringLiteral("%1 bytes").arg(bytes.size());
    if (!bytes.isEmpty()) {
        text += QStringLiteral(": ") + QString::fromLatin1(bytes.left(kExcerpt).toHex());
        if (bytes.size() > kExcerpt) text += QStringLiteral("...");
    }
    return text;
}

QString peerName(const QByteArray& bytes) {
    constexpr int kMaxName = 64;
    bool printable = !bytes.isEmpty() && bytes.size() <= kMaxName;
    for (const char c : bytes) {
        // A byte from 0x80 up fails either way: negative where char is signed, above 0x7e where it
        // is not. A space (0x20) fails too.
        if (c < 0x21 || c > 0x7e) {
            printable = false;
            break;
        }
    }
    return printable ? QString::fromLatin1(bytes) : QStringLiteral("<") + describePeerBytes(bytes) + QStringLiteral(">");
}

QString peerText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    for (QChar& c : s) {
        // A line feed becomes "?", so peer text cannot start a new log line; letters beyond ASCII
        // stay.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    }
    return s;
}

QString BizMQ::getMQAddress() {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant v = app->property("MQ_ADDRESS");
        if (v.isValid()) return v.toString();
    }
    return DEFAULT_ADDRESS;
}

int BizMQ::getMQTimeout() {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant v = app->property("MQ_TIMEOUT");
        // Text that is no number converts to 0, which ZeroMQ takes as no waiting at all; -1 waits
        // forever.
        if (v.isValid()) return v.toInt();
    }
    return DEFAULT_TIMEOUT_MS;
}

BizMQ::BizMQ(const kv8zmq::Address& mqAddress, const QVector<QString>& topics, QObject* parent)
    : BizMQ(mqAddress, topics, parent, false) {}

BizMQ::BizMQ(const kv8zmq::Address& mqAddress, const QVector<QString>& topics, QObject* parent, bool watchEventPeer)
    : QObject(parent), rpcMqAddress(QString::fromStdString(mqAddress.rpc)) {
    try {
        // Both contexts are children of this object, so ~QObject frees them if this constructor
        // throws, when ~BizMQ does not run.
        contextRPC = new nzmqt::PollingZMQContext(this);
        contextEvents = new nzmqt::PollingZMQContext(this);
        socketRPC = createReqSocket();
        if (!topics.isEmpty()) {
            socketEvents = contextEvents->createSocket(nzmqt::ZMQSocket::TYP_SUB, this);
            // Only receives: nothing queued on it is worth waiting for at close.
            socketEvents->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
            // Before connecting, so that the first handshake is reported too.
            if (watchEventPeer) watchPeer();
            socketEvents->connectTo(QString::fromStdString(mqAddress.pub));
            // ZeroMQ matches topics by prefix: EventStatus would also let EventStatusX through.
            for (const QString& topic : topics) socketEvents->subscribeTo(topic.toLocal8Bit());
            contextEvents->start();
        }
    } catch (const zmq::error_t& e) {
        exceptionLogger(e);
    }
}

BizMQ::~BizMQ() {
    // Contexts first: each closes its sockets before terminating.
    {
        // Lets abortCalls on another thread find either a whole context or null.
        std::lock_guard<std::mutex> lock(m_abortMutex);
        delete contextRPC;
        contextRPC = nullptr;
        socketRPC = nullptr;
    }
    if (contextEvents) {
        contextEvents->stop();
        delete contextEvents;
        contextEvents = nullptr;
        socketEvents = nullptr;
    }
}

nzmqt::ZMQSocket* BizMQ::createReqSocket() {
    nzmqt::ZMQSocket* socket = contextRPC->createSocket(nzmqt::ZMQSocket::TYP_REQ, this);
    socket->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
    // Read once, when the socket is made: a later change of MQ_TIMEOUT does not reach it,
    // setCallTimeout does.
    const int timeout = getMQTimeout();
    socket->setOption(nzmqt::ZMQSocket::OPT_SNDTIMEO, timeout);
    socket->setOption(nzmqt::ZMQSocket::OPT_RCVTIMEO, timeout);
    // Relaxed lets a call follow one that got no reply; correlation makes
    // the socket drop that late reply instead of handing it to the next call.
    socket->setOption(nzmqt::ZMQSocket::OPT_REQ_CORRELATE, 1);
    socket->setOption(nzmqt::ZMQSocket::OPT_REQ_RELAXED, 1);
    socket->connectTo(rpcMqAddress);
    return socket;
}

QList<QByteArray> BizMQ::exchange(const QList<QByteArray>& request, const QString& sendErrorText) const {
    if (m_callsAborted) throw VtException(CALLS_ABORTED);
    try {
        if (!socketRPC->sendMessage(request, nzmqt::ZMQSocket::SendFlags()))
            throw VtException(sendErrorText);
        // An empty list means that no reply came in time.
        return socketRPC->receiveMessage(nzmqt::ZMQSocket::ReceiveFlags());
    } catch (const zmq::error_t& e) {
        // The context was shut down under the waiting call.
        if (e.num() == ETERM) throw VtException(CALLS_ABORTED);
        throw;
    }
}

// Send and receive are limited separately, so with 500 ms one call can take about 1000. Use the
// thread that makes the calls: a ZeroMQ socket must not be used by two threads at once.
void BizMQ::setCallTimeout(int ms) {
    socketRPC->setOption(nzmqt::ZMQSocket::OPT_SNDTIMEO, ms);
    socketRPC->setOption(nzmqt::ZMQSocket::OPT_RCVTIMEO, ms);
}

void BizMQ::abortCalls() {
    std::lock_guard<std::mutex> lock(m_abortMutex);
    // The flag goes up before the shutdown, so exchange refuses later calls without touching the
    // dead context. A repeated abort ends here.
    if (m_callsAborted.exchange(true)) return;
    // Makes a blocking send or receive of the owner's thread return ETERM.
    if (contextRPC) contextRPC->shutdown();
}

// ZeroMQ reports the event socket's connections on an in-process pair
// socket, polled like the events themselves.
void BizMQ::watchPeer() {
    static std::atomic<unsigned> serial{0};
    const QByteArray endpoint = "inproc://bizmq-peer-" + QByteArray::number(++serial);
    if (zmq_socket_monitor(socketEvents->handle(), endpoint.constData(),
                           ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED) != 0)
        throw zmq::error_t();
    // Made in the watched socket's context, since an inproc endpoint can be reached only from
    // within its own context.
    socketPeer = contextEvents->createSocket(nzmqt::ZMQSocket::TYP_PAIR, this);
    socketPeer->setOption(nzmqt::ZMQSocket::OPT_LINGER, 0);
    socketPeer->connectTo(QString::fromLatin1(endpoint));
    connect(socketPeer, &nzmqt::ZMQSocket::messageReceived, this, &BizMQ::peerEvent);
}

void BizMQ::peerEvent(const QList<QByteArray>& message) {
    // Frame 1: the event (16 bits) and its value (32 bits); frame 2: the endpoint.
    if (message.isEmpty() || message.at(0).size() < 2) return;
    uint16_t event = 0;
    // Copied out because the frame's bytes need not be aligned for a 16-bit read.
    std::memcpy(&event, message.at(0).constData(), sizeof event);
    if (event != ZMQ_EVENT_HANDSHAKE_SUCCEEDED && event != ZMQ_EVENT_DISCONNECTED) return;
    if (m_peerHandler) m_peerHandler(event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED);
}

}  // namespace Vt::Korvex::BizMQ
