#include "nzmqt.h"

#include <QDebug>
#include <QPointer>

#include <cerrno>
#include <map>
#include <memory>

namespace nzmqt {

namespace {

[[noreturn]] void throwZmq() { throw zmq::error_t(); }

const int kSendFlagsMetaType = qRegisterMetaType<ZMQSocket::SendFlags>("nzmqt::ZMQSocket::SendFlags");

constexpr qint64 kErrorLogIntervalMs = 5000;

// Delay to the next multiple of the interval on the monotonic clock: the
// contexts of a thread then fire together, one wake-up of the thread per
// interval instead of one per context.
int alignedDelay(int interval) {
    if (interval <= 1) return interval;
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const qint64 now = clock.elapsed();
    return static_cast<int>(interval - now % interval);
}

}  // namespace

// ---------------------------------------------------------------- PollTicker

// The polling timer of one thread, shared by its started contexts: one
// wake-up and one zero-time-out poll over every socket per interval, and a
// context runs only when one of its sockets is ready. Each context polled on
// a timer of its own costs a wake-up and a poll per context and interval.
// Starting a context twice keeps it once: there is only ever one chain.
//
// The next tick is armed before any receiver runs: a receiver that turns
// the event loop (a nested loop) does not stop the polling, and the ticks
// inside it serve every socket but those whose receiver is still running.
class PollTicker : public QObject {
public:
    explicit PollTicker(int interval) : m_interval(interval) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(interval < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    static PollTicker* forInterval(int interval) {
        thread_local std::map<int, std::unique_ptr<PollTicker>> tickers;
        auto& t = tickers[interval];
        if (!t) t = std::make_unique<PollTicker>(interval);
        return t.get();
    }

    static int countInThisThread(int interval) { return forInterval(interval)->m_contexts.size(); }

    void add(PollingZMQContext* context) {
        if (!m_contexts.contains(context)) {
            // Contexts served first stay ahead of the others.
            int at = m_contexts.size();
            if (context->servedFirst()) {
                at = 0;
                while (at < m_contexts.size() && m_contexts[at]->servedFirst()) ++at;
            }
            m_contexts.insert(at, context);
        }
        // The first poll on the next turn of the event loop.
        m_timer.start(0);
    }

    void remove(PollingZMQContext* context) {
        m_contexts.removeAll(context);
        if (m_contexts.isEmpty()) m_timer.stop();
    }

private:
    void tick() {
        const QVector<PollingZMQContext*> contexts = m_contexts;
        // Which contexts have a ready socket, decided before any receiver runs.
        QVector<zmq_pollitem_t> items;
        QVector<int> first;
        for (PollingZMQContext* c : contexts) {
            QMutexLocker lock(&c->m_pollItemsMutex);
            first.append(items.size());
            for (int k = 0; k < c->m_pollItems.size(); ++k)
                if (!c->m_sockets[k]->m_delivering) items.append(c->m_pollItems[k]);
        }
        first.append(items.size());
        const int ready = items.isEmpty() ? 0 : zmq_poll(items.data(), items.size(), 0);
        QVector<bool> due(contexts.size(), ready < 0);  // an error: each context reports its own
        for (int i = 0; ready > 0 && i < contexts.size(); ++i)
            for (int k = first[i]; k < first[i + 1]; ++k)
                if (items[k].revents & ZMQ_POLLIN) due[i] = true;
        if (!m_contexts.isEmpty()) m_timer.start(alignedDelay(m_interval));
        bool more = false;
        for (int i = 0; i < contexts.size(); ++i) {
            // A receiver may have stopped or destroyed a later context.
            if (!due[i] || !m_contexts.contains(contexts[i])) continue;
            more = contexts[i]->runOnce() || more;
        }
        if (more && !m_contexts.isEmpty()) m_timer.start(0);
    }

    QVector<PollingZMQContext*> m_contexts;
    QTimer m_timer;
    int m_interval;
};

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
    : ZMQContext(parent, ioThreads, maxSockets) {
    setAutoDelete(false);
}

PollingZMQContext::~PollingZMQContext() { stop(); }

void PollingZMQContext::start() {
    m_stopped = false;
    PollTicker::forInterval(m_interval)->add(this);
}

void PollingZMQContext::stop() {
    m_stopped = true;
    PollTicker::forInterval(m_interval)->remove(this);
}

void PollingZMQContext::setInterval(int ms) {
    if (ms == m_interval) return;
    const bool polling = !m_stopped;
    if (polling) stop();
    m_interval = ms;
    if (polling) start();
}

int PollingZMQContext::pollingInThisThread(int interval) { return PollTicker::countInThisThread(interval); }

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

void PollingZMQContext::setServedFirst(bool first) {
    if (first == m_servedFirst) return;
    const bool polling = !m_stopped;
    if (polling) stop();
    m_servedFirst = first;
    if (polling) start();
}

bool PollingZMQContext::pollPasses(long firstTimeout) {
    // Receivers may close sockets, destroy this context or turn the event
    // loop, which polls again: each pass polls its own copy of the items,
    // and nothing is held while a receiver runs.
    const QPointer<PollingZMQContext> self(this);
    int budget = MAX_MESSAGES_PER_RUN;
    long timeout = firstTimeout;
    for (;;) {
        QVector<zmq_pollitem_t> items;
        QVector<QPointer<ZMQSocket>> sockets;
        {
            QMutexLocker lock(&m_pollItemsMutex);
            for (int i = 0; i < m_pollItems.size(); ++i) {
                if (m_sockets[i]->m_delivering) continue;
                items.append(m_pollItems[i]);
                sockets.append(m_sockets[i]);
            }
        }
        if (items.isEmpty()) return false;
        const int ready = zmq_poll(items.data(), items.size(), timeout);
        timeout = 0;
        if (ready < 0) throwZmq();
        if (ready == 0) return false;
        for (int i = 0; i < items.size(); ++i) {
            if (!(items[i].revents & ZMQ_POLLIN)) continue;
            ZMQSocket* socket = sockets[i];
            // Closed, deleted or taken up by a nested pass meanwhile.
            if (!socket || socket->m_context != this || socket->m_delivering) continue;
            const QList<QByteArray> message = socket->receiveMessage(ZMQSocket::RCV_DONTWAIT);
            if (message.isEmpty()) continue;
            {
                // Cleared however the receiver leaves, unless it deleted the socket.
                struct Delivering {
                    QPointer<ZMQSocket> socket;
                    ~Delivering() {
                        if (socket) socket->m_delivering = false;
                    }
                } delivering{socket};
                socket->m_delivering = true;
                emit socket->messageReceived(message);
            }
            if (!self) return false;
            --budget;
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

bool PollingZMQContext::runOnce() {
    if (m_stopped) return false;
    try {
        return pollPasses(0);
    } catch (const zmq::error_t& e) {
        reportError(e);
    }
    return false;
}

void PollingZMQContext::run() { runOnce(); }

void PollingZMQContext::poll(long timeout) {
    try {
        pollPasses(timeout);
    } catch (const zmq::error_t& e) {
        reportError(e);
    }
}

}  // namespace nzmqt
