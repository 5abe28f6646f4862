#pragma once

#include "Event.h"
#include "timing_unit.pb.h"

#include <QHash>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <boost/optional.hpp>
#include <functional>
#include <memory>

namespace kv8zmq {
struct Address;
}
namespace Vt {
namespace Korvex {
namespace BizMQ {
class BizTU;
}
namespace UI {

// What the intake uses of the timing daemon: its two event signals, the
// confirmation and the registration. The program's is a BizTU made in the
// intake's thread; tests give a fake.
class IntakeTimingClient : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Both block up to the client's time-out and throw on failure.
    virtual void confirmEvent(quint32 eventId) = 0;
    virtual void registerEventHandler() = 0;
    // Any thread: the waiting call ends at once, later ones fail at once.
    virtual void abortCalls() {}

signals:
    void eventInputReceived(const TuMessages::EventInput& event);
    void eventBTConnectReceived(const TuMessages::EventBTConnect& event);
    // chronod came, or came back after a restart.
    void daemonUp();
};

// The program's timing client: a BizTU, made in the calling thread without
// any request (it never waits while it is built), at the daemons' address
// or at a given one (benchmarks).
class BizTUIntakeClient : public IntakeTimingClient
{
    Q_OBJECT
public:
    BizTUIntakeClient();
    explicit BizTUIntakeClient(const kv8zmq::Address& address);
    ~BizTUIntakeClient() override;
    void confirmEvent(quint32 eventId) override;
    void registerEventHandler() override;
    void abortCalls() override;

private:
    void wire();
    std::unique_ptr<Vt::Korvex::BizMQ::BizTU> m_client;
};

// The timing-event intake ("HandleEvents thread"): filters, confirms, rounds
// and debounces the timing daemon's events and hands them to the GUI thread.
class HandleEvents : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 GENERATED_EVENT_ID = 0x7fffffff;
    static constexpr qint64 SYNCHRO_WINDOW_TICKS = 5;
    static constexpr qint64 DEBOUNCE_TICKS = 2500;
    static constexpr qint64 CLOCK_BACK_TICKS = 50;
    static constexpr int CLIENT_RETRY_MS = 1000;

    // Creates the timing client in the calling thread; throws when the timing
    // daemon does not answer. An empty factory restores the BizTU one.
    using ClientFactory = std::function<std::unique_ptr<IntakeTimingClient>()>;
    static void setClientFactory(ClientFactory factory);

    explicit HandleEvents(QObject* parent = nullptr);
    ~HandleEvents() override;

    bool putRawEvent(Common::EntityPtr<Common::Event>& event);
    void confirmTUEvent(unsigned eventId);

    // Any thread; never waits for the intake.
    void suspend() { isSuspended = true; }
    void resume() { isSuspended = false; }
    bool suspended() const { return isSuspended; }

    bool hasClient() const { return m_hasClient; }
    // Any thread, before the intake is stopped: a call waiting for chronod
    // (a confirmation, the registration) ends at once, and no later one
    // waits; stopping then never waits out the client's time-out.
    void abortCalls();

public slots:
    void process();
    void quitHandler();
    void eventInputReceived(const TuMessages::EventInput& eventInput);
    void onEventBTConnectReceived(const TuMessages::EventBTConnect& event);
    // Registers at the timing daemon again (a restarted daemon counts its
    // event ids from the start) and forgets the last confirmed id. Runs in
    // the intake's thread, whenever chronod comes (or comes back).
    void registerAgain();

signals:
    void quit();
    void finished();

private:
    void createClient();
    void forgetLastEventId();

    QHash<int, qint64> lastAcceptedEvent;
    std::unique_ptr<IntakeTimingClient> bizTu;
    QMutex clientMutex;  // bizTu's pointer for abortCalls(); never held across a call
    bool m_aborted = false;
    // The last confirmed event of chronod: a repeat carries the same id and
    // the same instant; a restarted chronod may reuse the id, not the instant.
    boost::optional<quint32> oldEventId;
    qint64 oldEventTicks = 0;
    QMutex eventMutex;  // held briefly, never across a call to chronod
    std::atomic<bool> isSuspended{false};
    std::atomic<bool> m_hasClient{false};
    bool m_quitting = false;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
