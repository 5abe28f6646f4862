// ZeroMQ sockets as QObjects, polled from the owning thread's Qt event loop.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QTimer>
#include <QVector>

#include <zmq.h>
#include <zmq.hpp>

namespace nzmqt {

class ZMQContext;

class ZMQSocket : public QObject, public zmq::socket_t {
    Q_OBJECT
    friend class ZMQContext;
    friend class PollingZMQContext;
    friend class PollTicker;

public:
    enum Type {
        TYP_PAIR = ZMQ_PAIR,
        TYP_PUB = ZMQ_PUB,
        TYP_SUB = ZMQ_SUB,
        TYP_REQ = ZMQ_REQ,
        TYP_REP = ZMQ_REP,
        TYP_DEALER = ZMQ_DEALER,
        TYP_ROUTER = ZMQ_ROUTER,
        TYP_PULL = ZMQ_PULL,
        TYP_PUSH = ZMQ_PUSH,
        TYP_XPUB = ZMQ_XPUB,
        TYP_XSUB = ZMQ_XSUB,
    };
    enum Event { EVT_POLLIN = ZMQ_POLLIN, EVT_POLLOUT = ZMQ_POLLOUT, EVT_POLLERR = ZMQ_POLLERR };
    Q_DECLARE_FLAGS(Events, Event)
    enum SendFlag { SND_DONTWAIT = ZMQ_DONTWAIT, SND_MORE = ZMQ_SNDMORE };
    Q_DECLARE_FLAGS(SendFlags, SendFlag)
    enum ReceiveFlag { RCV_DONTWAIT = ZMQ_DONTWAIT };
    Q_DECLARE_FLAGS(ReceiveFlags, ReceiveFlag)
    enum Option {
        OPT_AFFINITY = ZMQ_AFFINITY,
        OPT_IDENTITY = ZMQ_IDENTITY,
        OPT_SUBSCRIBE = ZMQ_SUBSCRIBE,
        OPT_UNSUBSCRIBE = ZMQ_UNSUBSCRIBE,
        OPT_RATE = ZMQ_RATE,
        OPT_RECOVERY_IVL = ZMQ_RECOVERY_IVL,
        OPT_SNDBUF = ZMQ_SNDBUF,
        OPT_RCVBUF = ZMQ_RCVBUF,
        OPT_RCVMORE = ZMQ_RCVMORE,
        OPT_FD = ZMQ_FD,
        OPT_EVENTS = ZMQ_EVENTS,
        OPT_TYPE = ZMQ_TYPE,
        OPT_LINGER = ZMQ_LINGER,
        OPT_RECONNECT_IVL = ZMQ_RECONNECT_IVL,
        OPT_BACKLOG = ZMQ_BACKLOG,
        OPT_RECONNECT_IVL_MAX = ZMQ_RECONNECT_IVL_MAX,
        OPT_MAXMSGSIZE = ZMQ_MAXMSGSIZE,
        OPT_SNDHWM = ZMQ_SNDHWM,
        OPT_RCVHWM = ZMQ_RCVHWM,
        OPT_RCVTIMEO = ZMQ_RCVTIMEO,
        OPT_SNDTIMEO = ZMQ_SNDTIMEO,
        OPT_IMMEDIATE = ZMQ_IMMEDIATE,
        OPT_IPV6 = ZMQ_IPV6,
        OPT_REQ_CORRELATE = ZMQ_REQ_CORRELATE,
        OPT_REQ_RELAXED = ZMQ_REQ_RELAXED,
        OPT_CONFLATE = ZMQ_CONFLATE,
        OPT_TOS = ZMQ_TOS,
    };

    ~ZMQSocket() override;

    ZMQContext* context() const { return m_context; }

    // Sends one frame; false when ZeroMQ reports EAGAIN.
    bool sendMessage(const QByteArray& bytes, SendFlags flags = SND_DONTWAIT);
    // Sends the frames in order; an empty list sends nothing and succeeds.
    bool sendMessage(const QList<QByteArray>& message, SendFlags flags = SND_DONTWAIT);
    // Frames of one message; EAGAIN ends the reading (usually with none).
    QList<QByteArray> receiveMessage(ReceiveFlags flags = RCV_DONTWAIT);

    void setOption(Option option, int value);
    void setOption(Option option, const QByteArray& value);
    int intOption(Option option) const;
    void subscribeTo(const QByteArray& topic) { setOption(OPT_SUBSCRIBE, topic); }
    void bindTo(const QString& endpoint);
    void connectTo(const QString& endpoint);
    // The endpoint ZeroMQ reports for the last bind (port chosen by the system).
    QString lastEndpoint() const;

public slots:
    void close();

signals:
    void messageReceived(const QList<QByteArray>& message);

protected:
    ZMQSocket(ZMQContext* context, Type type);

private:
    ZMQContext* m_context;
    // A receiver of this socket's message is running (it may turn the event
    // loop): the socket's next message waits for it, the others are served.
    bool m_delivering = false;
};

class ZMQContext : public QObject, public zmq::context_t {
    Q_OBJECT
    friend class ZMQSocket;

public:
    explicit ZMQContext(QObject* parent = nullptr, int ioThreads = 1, int maxSockets = 1023);
    ~ZMQContext() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isStopped() const = 0;
    virtual ZMQSocket* createSocketInternal(ZMQSocket::Type type) = 0;
    virtual void registerSocket(ZMQSocket* socket);
    virtual void unregisterSocket(ZMQSocket* socket);
    virtual const QVector<ZMQSocket*>& registeredSockets() const { return m_sockets; }

    // createSocketInternal + registerSocket + setParent in one step.
    ZMQSocket* createSocket(ZMQSocket::Type type, QObject* parent);

signals:
    void pollError(int errorNum, const QString& errorMsg);

protected:
    QVector<ZMQSocket*> m_sockets;
    // Every socket made here, registered or not: all are closed before the
    // ZeroMQ context terminates, so termination cannot block on one.
    QVector<ZMQSocket*> m_created;
};

class PollingZMQSocket : public ZMQSocket {
    Q_OBJECT
    friend class PollingZMQContext;

protected:
    PollingZMQSocket(ZMQContext* context, Type type) : ZMQSocket(context, type) {}
};

class PollTicker;

class PollingZMQContext : public ZMQContext, public QRunnable {
    Q_OBJECT
    friend class PollTicker;

public:
    // At most this many messages are handed over per run; more ready
    // messages wait for the next run, which is armed at once, so one
    // flooding socket cannot starve the thread's other events.
    static constexpr int MAX_MESSAGES_PER_RUN = 64;

    explicit PollingZMQContext(QObject* parent = nullptr, int ioThreads = 1, int maxSockets = 1023);
    ~PollingZMQContext() override;

    void start() override;
    void stop() override;
    bool isStopped() const override { return m_stopped; }
    ZMQSocket* createSocketInternal(ZMQSocket::Type type) override;
    void registerSocket(ZMQSocket* socket) override;
    void unregisterSocket(ZMQSocket* socket) override;
    // One polling run; the thread's ticker calls it every interval.
    void run() override;

    int interval() const { return m_interval; }
    void setInterval(int ms);
    // Polled before the thread's other contexts on every tick (the ping
    // responder: the launcher's ping is answered first, whatever waits).
    void setServedFirst(bool first);
    bool servedFirst() const { return m_servedFirst; }

    // Started contexts of the calling thread (each polled once per tick).
    static int pollingInThisThread(int interval = 10);

public slots:
    void poll(long timeout = 0);

private:
    // Returns true when the batch bound ended the passes with messages left.
    bool pollPasses(long firstTimeout);
    bool runOnce();
    void reportError(const zmq::error_t& error);

    QVector<zmq_pollitem_t> m_pollItems;
    QRecursiveMutex m_pollItemsMutex;
    int m_interval = 10;
    bool m_servedFirst = false;
    volatile bool m_stopped = true;
    QElapsedTimer m_lastErrorLog;
    int m_suppressedErrors = 0;
};

}  // namespace nzmqt

Q_DECLARE_OPERATORS_FOR_FLAGS(nzmqt::ZMQSocket::Events)
Q_DECLARE_OPERATORS_FOR_FLAGS(nzmqt::ZMQSocket::SendFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(nzmqt::ZMQSocket::ReceiveFlags)
Q_DECLARE_METATYPE(nzmqt::ZMQSocket::SendFlags)
