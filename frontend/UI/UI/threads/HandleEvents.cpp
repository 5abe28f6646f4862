/*
 * Receives timing events from the daemon client and the event generator, confirms the daemon's and
 * passes the accepted ones to the application through AppHooks. process() connects the sources and
 * createClient() retries until a client exists. An input event goes through eventInputReceived,
 * which drops repeats, and unless its edge is rising on through putRawEvent, which debounces.
 * clientMutex covers swapping the client against abortCalls, eventMutex the repeat and debounce
 * memory.
 */
#include "HandleEvents.h"

#include "AppHooks.h"
#include "BTDeviceList.h"
#include "DateTime.h"
#include "EventGenerator.h"
#include "VtException.h"
#include "biztu.h"

#include <QMutexLocker>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include <cmath>
#include <cstdlib>
#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using Common::EntityPtr;
using Common::Event;
using Vt::Korvex::Exceptions::inlineExceptionHandler;

namespace {

QMutex g_factoryMutex;
HandleEvents::ClientFactory g_factory;

}  // namespace

BizTUIntakeClient::BizTUIntakeClient() : BizTUIntakeClient(Vt::Korvex::BizMQ::BizTU::defaultAddress()) {}

BizTUIntakeClient::BizTUIntakeClient(const kv8zmq::Address& address)
    : m_client(new Vt::Korvex::BizMQ::BizTU(address, Vt::Korvex::BizMQ::BizMQ::Mode::Subscribe, nullptr))
{
    wire();
}

BizTUIntakeClient::~BizTUIntakeClient() = default;

void BizTUIntakeClient::wire()
{
    connect(m_client.get(), &Vt::Korvex::BizMQ::BizTU::eventInputReceived, this,
            &IntakeTimingClient::eventInputReceived);
    connect(m_client.get(), &Vt::Korvex::BizMQ::BizTU::eventBTConnectReceived, this,
            &IntakeTimingClient::eventBTConnectReceived);
    // Turns the peer callback into the daemonUp signal, which HandleEvents answers by registering
    // again.
    m_client->setEventPeerHandler([this](bool up) {
        if (up)
            emit daemonUp();
    });
}

void BizTUIntakeClient::abortCalls()
{
    m_client->abortCalls();
}

void BizTUIntakeClient::confirmEvent(quint32 eventId)
{
    m_client->confirmEvent(eventId, true);
}

void BizTUIntakeClient::registerEventHandler()
{
    m_client->registerEventHandler(QStringLiteral("default_handler"));
}

void HandleEvents::setClientFactory(ClientFactory factory)
{
    QMutexLocker lock(&g_factoryMutex);
    g_factory = std::move(factory);
}

HandleEvents::HandleEvents(QObject* parent) : QObject(parent)
{
    // Queued connections can carry these types between threads only after they are registered.
    Common::registerEventMetaType();
    qRegisterMetaType<TuMessages::EventInput>("TuMessages::EventInput");
    qRegisterMetaType<TuMessages::EventBTConnect>("TuMessages::EventBTConnect");
}

HandleEvents::~HandleEvents() = default;

void HandleEvents::process()
{
    // Queued, so the client is torn down from this object's event loop and not inside the
    // emitter's call.
    connect(this, &HandleEvents::quit, this, &HandleEvents::quitHandler, Qt::QueuedConnection);
    if (const auto app = AppHooks::get()) {
        if (EventGenerator* generator = app->eventGenerator())
            connect(generator, &EventGenerator::signalEvent, this, &HandleEvents::eventInputReceived,
                    Qt::QueuedConnection);
    }
    createClient();
}

void HandleEvents::createClient()
{
    // The retry timer may fire after quitHandler; without this test it would create a client that
    // nobody takes down.
    if (m_quitting || bizTu)
        return;
    ClientFactory factory;
    {
        QMutexLocker lock(&g_factoryMutex);
        factory = g_factory;
    }
    std::unique_ptr<IntakeTimingClient> client;
    try {
        client = factory ? factory() : std::make_unique<BizTUIntakeClient>();
    } catch (const std::exception& e) {
        // Without a client no timing event arrives: keep trying.
        inlineExceptionHandler(e.what(), "HandleEvents::process", __FILE__, __LINE__);
        QTimer::singleShot(CLIENT_RETRY_MS, this, &HandleEvents::createClient);
        return;
    }
    // A factory that returns no client is not an error and is not retried, unlike one that throws.
    if (!client)
        return;
    connect(client.get(), &IntakeTimingClient::eventInputReceived, this, &HandleEvents::eventInputReceived);
    connect(client.get(), &IntakeTimingClient::eventBTConnectReceived, this, &HandleEvents::onEventBTConnectReceived);
    // The registration waits for chronod: it is made once chronod is there,
    // and again whenever it comes back (a restarted chronod).
    connect(client.get(), &IntakeTimingClient::daemonUp, this, &HandleEvents::registerAgain);
    {
        QMutexLocker lock(&clientMutex);
        bizTu = std::move(client);
        // abortCalls may have come while there was no client yet; the flag carries the request
        // over to the new one.
        if (m_aborted)
            bizTu->abortCalls();
    }
    // A new client may meet a daemon that counts its ids from the start, so the remembered id no
    // longer applies.
    forgetLastEventId();
    m_hasClient = true;
}

void HandleEvents::abortCalls()
{
    QMutexLocker lock(&clientMutex);
    m_aborted = true;
    if (bizTu)
        bizTu->abortCalls();
}

void HandleEvents::forgetLastEventId()
{
    QMutexLocker lock(&eventMutex);
    oldEventId = boost::none;
}

void HandleEvents::registerAgain()
{
    if (!bizTu)
        return;
    try {
        bizTu->registerEventHandler();
        // Reached only when the registration went through; after an exception the old id stays in
        // force.
        forgetLastEventId();
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "registerAgain", __FILE__, __LINE__);
    }
}

void HandleEvents::quitHandler()
{
    m_quitting = true;
    m_hasClient = false;
    std::unique_ptr<IntakeTimingClient> client;
    {
        QMutexLocker lock(&clientMutex);
        // Moved out under the lock but destroyed after it, so abortCalls in another thread does
        // not have to wait for the destructor.
        client = std::move(bizTu);
    }
    client.reset();
    emit finished();
}

void HandleEvents::confirmTUEvent(unsigned eventId)
{
    try {
        if (!bizTu)
            throw Vt::Korvex::Exceptions::VtException(QStringLiteral("no timing daemon client"));
        // Called without clientMutex on purpose: the confirmation may wait for the daemon, and
        // abortCalls needs that mutex to reach the client meanwhile. A missing client ends in the
        // handler below like a failed call.
        bizTu->confirmEvent(eventId);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "confirmTUEvent", __FILE__, __LINE__);
    }
}

void HandleEvents::eventInputReceived(const TuMessages::EventInput& eventInput)
{
    auto event = EntityPtr<Event>::create();
    const std::shared_ptr<AppHooks> app = AppHooks::get();
    if (!app)
        return;
    try {
        const quint32 eventId = eventInput.eventid();
        const qint64 ticks = eventInput.ticks();
        // Generated events have no daemon behind them, so they are neither confirmed nor checked
        // for repeats.
        const bool fromDaemon = eventId != GENERATED_EVENT_ID;
        // Decided under the lock, confirmed after it: the confirmation may
        // wait for chronod for seconds.
        bool pass = true;
        if (isSuspended) {
            pass = false;
        } else if (const boost::optional<qint64> synchro = app->synchroAtTime();
                   synchro && eventInput.type() == TuMessages::EVTTYPE_START_LINE
                   && static_cast<qint64>(std::fabs(static_cast<double>(*synchro) - static_cast<double>(ticks)))
                          < SYNCHRO_WINDOW_TICKS) {
            // Only start line events closer to the synchro time than SYNCHRO_WINDOW_TICKS are
            // dropped; other channels pass at the same instant.
            pass = false;
        } else if (fromDaemon) {
            QMutexLocker lock(&eventMutex);
            // A repeat is chronod delivering the confirmed event again: same
            // id, same instant. Ids of one daemon run only grow; a restarted
            // daemon counts again, so the id alone proves nothing.
            if (oldEventId && eventId == *oldEventId && ticks == oldEventTicks) {
                pass = false;
            } else {
                oldEventId = eventId;
                oldEventTicks = ticks;
            }
        }
        // Dropped events are confirmed too, whether suspended, in the synchro window or repeated.
        if (fromDaemon)
            confirmTUEvent(eventId);
        if (!pass)
            return;
        event->setTicks(ticks);
        event->setPhysicalChannel(static_cast<qint64>(static_cast<qint32>(eventInput.type())));
        // A rising edge is reported directly with false and its ticks unrounded; any other edge
        // takes the path with rounding and debounce.
        if (eventInput.edge() == TuMessages::EDGE_RISING)
            app->emitEventReceived(QVariant::fromValue(event), false);
        else
            putRawEvent(event);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "eventInputReceived", __FILE__, __LINE__);
    }
}

bool HandleEvents::putRawEvent(EntityPtr<Event>& event)
{
    const std::shared_ptr<AppHooks> app = AppHooks::get();
    if (!app)
        return false;
    try {
        const uint channel = static_cast<uint>(event->PhysicalChannel() & 0xffffffff);
        // The second call is not made when the first returns true. A synchro event gets the
        // unrounded ticks and returns before the debounce, so it leaves lastAcceptedEvent alone.
        if (app->takeCheckSynchro() || app->takeTestSynchro()) {
            app->soundStart();
            app->emitSynchroEvent(channel, event->Ticks());
            return false;
        }
        if (app->isInSynchroMenu())
            return false;
        // Rounded in the shared event itself, so the debounce and the receivers see the same
        // value.
        event->setTicks(DateTime::roundTimeLowPrecision(event->Ticks()));
        const int key = static_cast<int>(channel);
        {
            QMutexLocker lock(&eventMutex);
            qint64& last = lastAcceptedEvent[key];
            const qint64 ticks = event->Ticks();
            const qint64 diff = ticks - last;
            // Passes an event more than DEBOUNCE_TICKS after the last accepted one, or more than
            // CLOCK_BACK_TICKS before it, which lets events through again after the clock was set
            // back. Both limits are exclusive: exactly last + DEBOUNCE_TICKS is dropped, one tick
            // later passes. A dropped event does not move last, so a bouncing contact cannot
            // extend its own window.
            if (!(diff > DEBOUNCE_TICKS || ticks < last - CLOCK_BACK_TICKS))
                return false;
            last = ticks;
        }
        app->emitEventReceived(QVariant::fromValue(event), true);
        return true;
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "putRawEvent", __FILE__, __LINE__);
        return false;
    }
}

void HandleEvents::onEventBTConnectReceived(const TuMessages::EventBTConnect& event)
{
    // Confirmed first, so it happens even without application hooks. Suspension and the repeat
    // check do not apply here, so onConnect may see the same connection twice.
    confirmTUEvent(event.eventid());
    if (const auto app = AppHooks::get())
        app->btDevices().onConnect(QByteArray::fromStdString(event.device_address()), event.ticks());
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
