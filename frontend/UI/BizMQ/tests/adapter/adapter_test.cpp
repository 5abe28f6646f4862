// The ZeroMQ-to-Qt adapter: delivery from the event loop, frames intact,
// one timer chain, bounded batches, closing before the context terminates,
// polling that goes on while a receiver turns the event loop, and the ping
// responder served first.
#include <QEventLoop>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "nzmqt.h"
#include "testsupport.h"
#include "watchdogsrv.h"
#include "zmq/zmq_kv8.h"

using namespace bizmqtest;
using nzmqt::PollingZMQContext;
using nzmqt::ZMQSocket;

namespace {

// A PULL socket in a polling context, fed by a raw PUSH socket.
struct Fixture {
    QObject owner;
    PollingZMQContext* context = new PollingZMQContext(&owner);
    ZMQSocket* pull = context->createSocket(ZMQSocket::TYP_PULL, &owner);
    zmq::context_t rawCtx{1};
    zmq::socket_t push{rawCtx, zmq::socket_type::push};
    QList<QList<QByteArray>> received;

    Fixture() {
        pull->bindTo(QStringLiteral("tcp://127.0.0.1:*"));
        push.set(zmq::sockopt::linger, 0);
        push.connect(pull->lastEndpoint().toStdString());
        QObject::connect(pull, &ZMQSocket::messageReceived,
                         [this](const QList<QByteArray>& m) { received.append(m); });
    }

    void send(const QList<QByteArray>& frames) {
        for (int i = 0; i < frames.size(); ++i) {
            const auto flags = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
            push.send(zmq::buffer(frames[i].constData(), static_cast<size_t>(frames[i].size())), flags);
        }
    }

    // The message waits on the socket, ready for the next poll.
    bool arrived() {
        return waitFor([&] { return pull->intOption(ZMQSocket::OPT_EVENTS) & ZMQ_POLLIN; });
    }
};

// The launcher's side on a thread of its own: one ping on a fresh REQ
// socket, awaited as long as the launcher waits (3 s).
class LauncherPing {
public:
    explicit LauncherPing(const QString& endpoint) : endpoint_(endpoint.toStdString()) {}
    ~LauncherPing() {
        if (thread_.joinable()) thread_.join();
    }
    void send() {
        thread_ = std::thread([this] {
            zmq::context_t ctx(1);
            zmq::socket_t req(ctx, zmq::socket_type::req);
            req.set(zmq::sockopt::linger, 0);
            req.set(zmq::sockopt::rcvtimeo, 3000);
            req.connect(endpoint_);
            req.send(zmq::buffer(std::string("Ping")), zmq::send_flags::sndmore);
            req.send(zmq::message_t(), zmq::send_flags::none);
            zmq::message_t reply;
            answered = req.recv(reply).has_value() && reply.to_string() == "Pong";
            done = true;
        });
    }
    std::atomic<bool> done{false};
    std::atomic<bool> answered{false};

private:
    std::string endpoint_;
    std::thread thread_;
};

TEST(Adapter, QueuedMessagesArriveInOrderEachAsOneSignalWithFramesIntact) {
    Fixture f;
    const QList<QList<QByteArray>> messages = {
        {"first"},
        {"second"},
        {"a", "b", "c"},
        {"", "payload"},
        {"topic", ""},
        {""},
    };
    for (const auto& m : messages) f.send(m);
    f.context->start();
    ASSERT_TRUE(waitFor([&] { return f.received.size() >= messages.size(); }));
    EXPECT_EQ(f.received, messages);
}

TEST(Adapter, StopFromReceiverEndsPollingAndStartResumesWithOneTimerChain) {
    Fixture f;
    QObject::connect(f.pull, &ZMQSocket::messageReceived, [&] { f.context->stop(); });
    f.context->start();
    f.send({"one"});
    ASSERT_TRUE(waitFor([&] { return f.received.size() == 1; }));
    EXPECT_TRUE(f.context->isStopped());

    f.send({"two"});
    ASSERT_TRUE(f.arrived());
    // A context polled in the same ticks delivers a later message: had the
    // stopped one been polled still, "two" would have come with it.
    Fixture marker;
    marker.context->start();
    marker.send({"marker"});
    ASSERT_TRUE(waitFor([&] { return marker.received.size() == 1; }));
    EXPECT_EQ(f.received.size(), 1) << "a stopped context delivers nothing";
    marker.context->stop();

    // Starting twice must not leave two chains of pending runs.
    f.context->start();
    f.context->start();
    ASSERT_TRUE(waitFor([&] { return f.received.size() == 2; }));
    f.context->start();
    EXPECT_EQ(PollingZMQContext::pollingInThisThread(), 1);
    f.context->stop();
    EXPECT_EQ(PollingZMQContext::pollingInThisThread(), 0);
}

TEST(Adapter, ContextsOfAThreadShareOnePollAndEachGetsItsOwnMessages) {
    Fixture a, b;
    a.context->start();
    b.context->start();
    EXPECT_EQ(PollingZMQContext::pollingInThisThread(), 2);
    a.send({"to a"});
    b.send({"to b"});
    ASSERT_TRUE(waitFor([&] { return a.received.size() == 1 && b.received.size() == 1; }));
    EXPECT_EQ(a.received.front().front(), "to a");
    EXPECT_EQ(b.received.front().front(), "to b");
}

TEST(Adapter, FloodIsHandedOverInBoundedBatchesLettingOtherEventsRun) {
    Fixture f;
    const int total = 10 * PollingZMQContext::MAX_MESSAGES_PER_RUN;
    for (int i = 0; i < total; ++i) f.send({QByteArray::number(i)});
    // Let the messages reach the socket before the first run.
    ASSERT_TRUE(waitFor([&] { return f.pull->intOption(ZMQSocket::OPT_EVENTS) & ZMQ_POLLIN; }));

    // An event posted while the first message is handed over runs only when
    // the run gives the event loop its turn.
    int deliveredWhenOtherEventRan = -1;
    QObject::connect(f.pull, &ZMQSocket::messageReceived, [&] {
        if (f.received.size() == 1) QTimer::singleShot(0, [&] { deliveredWhenOtherEventRan = f.received.size(); });
    });
    f.context->start();
    ASSERT_TRUE(waitFor([&] { return f.received.size() == total && deliveredWhenOtherEventRan >= 0; }));
    EXPECT_GT(deliveredWhenOtherEventRan, 0);
    EXPECT_LT(deliveredWhenOtherEventRan, total);
    for (int i = 0; i < total; ++i) ASSERT_EQ(f.received[i].front(), QByteArray::number(i));
}

// A receiver that runs a nested event loop (a modal box, a wait in place)
// holds up neither the ping responder nor the other sockets of its own
// context; its own socket's next message waits for it, so its messages
// keep their order and it is never entered twice.
TEST(Adapter, ReceiverTurningTheEventLoopLeavesEverySocketServed) {
    Vt::Korvex::BizMQ::WatchdogSrv responder(nullptr, QStringLiteral("tcp://127.0.0.1:*"));
    Fixture f;
    // A second socket of the same context.
    ZMQSocket* other = f.context->createSocket(ZMQSocket::TYP_PULL, &f.owner);
    other->bindTo(QStringLiteral("tcp://127.0.0.1:*"));
    zmq::socket_t otherPush(f.rawCtx, zmq::socket_type::push);
    otherPush.set(zmq::sockopt::linger, 0);
    otherPush.connect(other->lastEndpoint().toStdString());
    QList<QByteArray> otherReceived;
    QObject::connect(other, &ZMQSocket::messageReceived,
                     [&](const QList<QByteArray>& m) { otherReceived.append(m.front()); });

    LauncherPing ping(responder.endpoint());
    bool pingAnsweredInside = false, otherServedInside = false;
    int depth = 0, deepest = 0, receivedBeforeLeaving = -1;
    QObject::connect(f.pull, &ZMQSocket::messageReceived, [&](const QList<QByteArray>& m) {
        deepest = std::max(deepest, ++depth);
        if (m.front() == "first") {
            // Meanwhile: the ping, a message for the other socket, the next one for this.
            ping.send();
            otherPush.send(zmq::buffer(std::string("to the other")));
            f.send({"second"});
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, [&] {
                if (ping.done && !otherReceived.isEmpty()) loop.quit();
            });
            check.start(10);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            pingAnsweredInside = ping.answered;
            otherServedInside = !otherReceived.isEmpty();
            receivedBeforeLeaving = f.received.size();
        }
        --depth;
    });
    f.context->start();
    f.send({"first"});
    ASSERT_TRUE(waitFor([&] { return f.received.size() == 2; }, 10000));
    EXPECT_TRUE(pingAnsweredInside) << "the ping waited for the receiver";
    EXPECT_TRUE(otherServedInside) << "the context's other socket waited for the receiver";
    EXPECT_EQ(receivedBeforeLeaving, 1) << "the busy socket's next message came inside its receiver";
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(f.received, (QList<QList<QByteArray>>{{"first"}, {"second"}}));
    EXPECT_EQ(otherReceived, QList<QByteArray>{"to the other"});
}

// With messages waiting everywhere, the responder's context is polled before
// those that started earlier: a flood never makes the launcher's ping wait.
TEST(Adapter, ContextServedFirstRunsBeforeTheOthers) {
    Fixture flood, ping;
    ping.context->setServedFirst(true);
    QStringList order;
    QObject::connect(flood.pull, &ZMQSocket::messageReceived, [&] { order << "flood"; });
    QObject::connect(ping.pull, &ZMQSocket::messageReceived, [&] { order << "ping"; });
    for (int i = 0; i < 3; ++i) flood.send({"x"});
    ping.send({"Ping"});
    ASSERT_TRUE(flood.arrived());
    ASSERT_TRUE(ping.arrived());
    flood.context->start();
    ping.context->start();
    ASSERT_TRUE(waitFor([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (QStringList{"ping", "flood", "flood", "flood"}));
}

TEST(Adapter, SendingAnEmptyListSendsNothingAndSucceeds) {
    Fixture f;
    zmq::socket_t pull(f.rawCtx, zmq::socket_type::pull);
    pull.bind("tcp://127.0.0.1:*");
    QObject owner;
    ZMQSocket* push = f.context->createSocket(ZMQSocket::TYP_PUSH, &owner);
    push->setOption(ZMQSocket::OPT_LINGER, 0);
    push->connectTo(QString::fromStdString(kv8zmq::getEndpointFromSocket(pull)));
    EXPECT_TRUE(push->sendMessage(QList<QByteArray>{}));
    EXPECT_TRUE(push->sendMessage(QList<QByteArray>{"x", "y"}, ZMQSocket::SendFlags()));
    zmq::message_t m;
    ASSERT_TRUE(pull.recv(m));
    EXPECT_EQ(m.to_string(), "x") << "the empty list put nothing before the next message";
}

TEST(Adapter, ReceiveWithoutMessageGivesNoFrames) {
    Fixture f;
    EXPECT_TRUE(f.pull->receiveMessage(ZMQSocket::RCV_DONTWAIT).isEmpty());
}

TEST(Adapter, ClosedSocketLeavesThePollAndDestroyingTheContextClosesTheRest) {
    auto owner = std::make_unique<QObject>();
    auto* context = new PollingZMQContext(owner.get());
    ZMQSocket* a = context->createSocket(ZMQSocket::TYP_SUB, owner.get());
    ZMQSocket* b = context->createSocket(ZMQSocket::TYP_REQ, owner.get());
    // An open socket would block termination; the context closes both
    // first. The REQ socket is set up as the clients do it (linger 0).
    a->subscribeTo("x");
    a->connectTo(QStringLiteral("tcp://127.0.0.1:1"));
    b->setOption(ZMQSocket::OPT_LINGER, 0);
    b->connectTo(QStringLiteral("tcp://127.0.0.1:1"));
    b->sendMessage(QList<QByteArray>{"req", ""});
    context->start();
    a->close();
    EXPECT_EQ(context->registeredSockets().size(), 1);
    EXPECT_EQ(a->context(), nullptr);
    delete context;  // must return: termination does not wait for b's request
    EXPECT_EQ(b->context(), nullptr);
    owner.reset();
}

TEST(Adapter, PersistentPollErrorIsSignalledEachRunLoggedRarelyAndSparesOtherContexts) {
    Fixture broken, healthy;
    QSignalSpy errors(broken.context, &nzmqt::ZMQContext::pollError);
    broken.context->start();
    healthy.context->start();
    LogCapture log;
    // Every poll of a shut-down context fails with ETERM, run after run.
    broken.context->shutdown();
    ASSERT_TRUE(waitFor([&] { return errors.count() >= 20; }));
    EXPECT_EQ(errors.front().at(0).toInt(), ETERM);
    EXPECT_LT(log.warnings().size(), errors.count());
    ASSERT_FALSE(log.warnings().isEmpty());
    EXPECT_TRUE(log.warnings().front().startsWith("Exception during poll: "));
    healthy.send({"still here"});
    EXPECT_TRUE(waitFor([&] { return healthy.received.size() == 1; }));
}

// Clients may live in any thread that runs an event loop; each thread polls
// its own contexts.
TEST(Adapter, ContextInAWorkerThreadDeliversInThatThread) {
    QThread worker;
    worker.start();
    std::atomic<QThread*> deliveredIn{nullptr};
    std::atomic<bool> ready{false};
    std::string endpoint;
    QObject* owner = new QObject;
    owner->moveToThread(&worker);
    QMetaObject::invokeMethod(owner, [&, owner] {
        auto* context = new PollingZMQContext(owner);
        ZMQSocket* pull = context->createSocket(ZMQSocket::TYP_PULL, owner);
        pull->bindTo(QStringLiteral("tcp://127.0.0.1:*"));
        endpoint = pull->lastEndpoint().toStdString();
        QObject::connect(pull, &ZMQSocket::messageReceived, [&] { deliveredIn = QThread::currentThread(); });
        context->start();
        ready = true;
    });
    ASSERT_TRUE(waitFor([&] { return ready.load(); }));
    zmq::context_t ctx(1);
    zmq::socket_t push(ctx, zmq::socket_type::push);
    push.set(zmq::sockopt::linger, 0);
    push.connect(endpoint);
    push.send(zmq::buffer(std::string("x")));
    EXPECT_TRUE(waitFor([&] { return deliveredIn.load() != nullptr; }));
    EXPECT_EQ(deliveredIn.load(), &worker);
    QMetaObject::invokeMethod(owner, [owner] { delete owner; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

}  // namespace
