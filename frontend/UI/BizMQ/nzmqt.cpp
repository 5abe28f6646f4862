#include "nzmqt.h"

#include <QDebug>

#include <cerrno>

namespace nzmqt {

namespace {

[[noreturn]] void throwZmq() { throw zmq::error_t(); }

const int kSendFlagsMetaType = qRegisterMetaType<ZMQSocket::SendFlags>("nzmqt::ZMQSocket::SendFlags");

constexpr qint64 kErrorLogIntervalMs = 5000;

}  // namespace

// ---------------------------------------------------------------- ZMQSocket

ZMQSocket::ZMQSocket(ZMQContext* context, Type type)
    : QObject(nullptr), zmq::socket_t(*context, static_cast<int>(type)), m_context(context) {
    (void)kSendFlagsMetaType;
    context->m_created.append(this);
}

ZMQSocket::~ZMQSocket() { close(); }

void ZMQSocket::close() {
    if (m_context) {
        m_context->unregisterSocket(this);
        m_context->m_created.removeAll(this);
        m_context = nullptr;
    }
    zmq::socket_t::close();
}

bool ZMQSocket::sendMessage(const QByteArray& bytes, SendFlags flags) {
    if (zmq_send(handle(), bytes.constData(), static_cast<size_t>(bytes.size()), static_cast<int>(flags)) >= 0)
        return true;
    if (zmq_errno() == EAGAIN) return false;
    throwZmq();
}

bool ZMQSocket::sendMessage(const QList<QByteArray>& message, SendFlags flags) {
    for (int i = 0; i < message.size(); ++i) {
        const SendFlags f = (i + 1 < message.size()) ? (flags | SND_MORE) : flags;
        if (!sendMessage(message.at(i), f)) return false;
    }
    return true;
}

QList<QByteArray> ZMQSocket::receiveMessage(ReceiveFlags flags) {
    QList<QByteArray> frames;
    for (;;) {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        if (zmq_msg_recv(&msg, handle(), static_cast<int>(flags)) < 0) {
            const int err = zmq_errno();
            zmq_msg_close(&msg);
            if (err == EAGAIN) break;
            errno = err;
            throwZmq();
        }
        frames.append(QByteArray(static_cast<const char*>(zmq_msg_data(&msg)), static_cast<int>(zmq_msg_size(&msg))));
        const bool more = zmq_msg_more(&msg) != 0;
        zmq_msg_close(&msg);
        if (!more) break;
    }
    return frames;
}

void ZMQSocket::setOption(Option option, int value) {
    if (zmq_setsockopt(handle(), option, &value, sizeof value) != 0) throwZmq();
}

void ZMQSocket::setOption(Option option, const QByteArray& value) {
    if (zmq_setsockopt(handle(), option, value.constData(), static_cast<size_t>(value.size())) != 0) throwZmq();
}

int ZMQSocket::intOption(Option option) const {
    int value = 0;
    size_t size = sizeof value;
    if (zmq_getsockopt(const_cast<void*>(static_cast<const void*>(handle())), option, &value, &size) != 0) throwZmq();
    return value;
}

void ZMQSocket::bindTo(const QString& endpoint) {
    if (zmq_bind(handle(), endpoint.toUtf8().constData()) != 0) throwZmq();
}

void ZMQSocket::connectTo(const QString& endpoint) {
    if (zmq_connect(handle(), endpoint.toUtf8().constData()) != 0) throwZmq();
}

QString ZMQSocket::lastEndpoint() const {
    char buf[256] = {};
    size_t size = sizeof buf;
    if (zmq_getsockopt(const_cast<void*>(static_cast<const void*>(handle())), ZMQ_LAST_ENDPOINT, buf, &size) != 0)
        throwZmq();
    return QString::fromUtf8(buf);
}

// --------------------------------------------------------------- ZMQContext

ZMQContext::ZMQContext(QObject* parent, int ioThreads, int maxSockets)
    : QObject(parent), zmq::context_t(ioThreads, maxSockets) {}

ZMQContext::~ZMQContext() {
    // Close every socket before the ZeroMQ context terminates (base
    // destructor); a socket left open would make termination block.
    const QVector<ZMQSocket*> sockets = m_created;
    m_sockets.clear();
    m_created.clear();
    for (ZMQSocket* socket : sockets) {
        socket->m_context = nullptr;
        socket->close();
    }
}

void ZMQContext::registerSocket(ZMQSocket* socket) { m_sockets.append(socket); }

void ZMQContext::unregisterSocket(ZMQSocket* socket) { m_sockets.removeAll(socket); }

ZMQSocket* ZMQContext::createSocket(ZMQSocket::Type type, QObject* parent) {
    ZMQSocket* socket = createSocketInternal(type);
    registerSocket(socket);
    socket->setParent(parent);
    return socket;
}

// -------------------------------------------------------- PollingZMQContext

PollingZMQContext::PollingZMQContext(QObject* parent, int ioThreads, int maxSockets)
    : ZMQContext(parent, ioThreads, maxSockets), m_timer(this) {
    setAutoDelete(false);
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { run(); });
}

PollingZMQContext::~PollingZMQContext() { m_timer.stop(); }

void PollingZMQContext::start() {
    m_stopped = false;
    m_timer.start(0);
}

void PollingZMQContext::stop() {
    m_stopped = true;
    m_timer.stop();
}

ZMQSocket* PollingZMQContext::createSocketInternal(ZMQSocket::Type type) {
    return new PollingZMQSocket(this, type);
}

void PollingZMQContext::registerSocket(ZMQSocket* socket) {
    QMutexLocker lock(&m_pollItemsMutex);
    zmq_pollitem_t item{};
    item.socket = socket->handle();
    item.events = ZMQ_POLLIN;
    m_pollItems.append(item);
    ZMQContext::registerSocket(socket);
}

void PollingZMQContext::unregisterSocket(ZMQSocket* socket) {
    QMutexLocker lock(&m_pollItemsMutex);
    const int i = m_sockets.indexOf(socket);
    if (i < 0) return;
    m_sockets.remove(i);
    m_pollItems.remove(i);
}

bool PollingZMQContext::pollPasses(long firstTimeout) {
    QMutexLocker lock(&m_pollItemsMutex);
    int budget = MAX_MESSAGES_PER_RUN;
    long timeout = firstTimeout;
    for (;;) {
        if (m_pollItems.isEmpty()) return false;
        const int ready = zmq_poll(m_pollItems.data(), m_pollItems.size(), timeout);
        timeout = 0;
        if (ready < 0) throwZmq();
        if (ready == 0) return false;
        const int count = m_pollItems.size();
        int served = 0;
        for (int i = 0; i < count && served < ready; ++i) {
            if (!(m_pollItems[i].revents & ZMQ_POLLIN)) continue;
            ++served;
            ZMQSocket* socket = m_sockets[i];
            const QList<QByteArray> message = socket->receiveMessage(ZMQSocket::RCV_DONTWAIT);
            if (!message.isEmpty()) {
                emit socket->messageReceived(message);
                --budget;
            }
            // A receiver changed the socket list: the walk is no longer in step.
            if (m_pollItems.size() != count) break;
        }
        if (budget <= 0) return true;
    }
}

void PollingZMQContext::reportError(const zmq::error_t& error) {
    // A persistent error repeats every interval: log it at a limited rate.
    if (!m_lastErrorLog.isValid() || m_lastErrorLog.elapsed() >= kErrorLogIntervalMs) {
        if (m_suppressedErrors > 0)
            qWarning("Exception during poll: %s (%d more since the last report)", error.what(), m_suppressedErrors);
        else
            qWarning("Exception during poll: %s", error.what());
        m_suppressedErrors = 0;
        m_lastErrorLog.start();
    } else {
        ++m_suppressedErrors;
    }
    emit pollError(error.num(), QString::fromLocal8Bit(error.what()));
}

void PollingZMQContext::run() {
    if (m_stopped) return;
    bool more = false;
    try {
        more = pollPasses(0);
    } catch (const zmq::error_t& e) {
        reportError(e);
    }
    if (m_stopped) return;
    m_timer.setTimerType(m_interval < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer);
    m_timer.start(more ? 0 : m_interval);
}

void PollingZMQContext::poll(long timeout) {
    try {
        pollPasses(timeout);
    } catch (const zmq::error_t& e) {
        reportError(e);
    }
}

}  // namespace nzmqt
