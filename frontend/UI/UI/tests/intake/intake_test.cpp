// The timing-event intake with a fake timing client and a fake application:
// repeats, generator events, suspension, the synchro window, rounding,
// debounce, synchronisation checks, the Bluetooth list and the threads.
#include "EventGenerator.h"
#include "FakeApp.h"
#include "FakeTimingClient.h"
#include "HandleEvents.h"
#include "ReturnsWhileHeld.h"
#include "Utils.h"
#include "Wait.h"
#include "chronod_double.h"
#include "zmq/zmq_kv8.h"

#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

using namespace Vt::Korvex::UI;
using rt::waitFor;

namespace {

// Events with this id are passed on but not confirmed, and they neither count as repeats nor
// replace the last id.
constexpr quint32 GEN = 0x7fffffff;

// The type doubles as the physical channel of the event that is passed on. The default edge is
// rising, which skips both rounding and debounce, so tests about ids and ticks can use instants
// close together.
TuMessages::EventInput input(quint32 id, qint64 ticks, int type = 1, int edge = 1)
{
    TuMessages::EventInput e;
    e.set_eventid(id);
    e.set_ticks(ticks);
    e.set_type(static_cast<TuMessages::EventType>(type));
    e.set_edge(static_cast<TuMessages::EventEdgeType>(edge));
    return e;
}

constexpr int RISING = 1;
constexpr int FALLING = 0;
constexpr int UNDEFINED = 2;

// Runs the intake on the test's own thread and calls its slots directly, so results can be checked
// as soon as a call returns.
class IntakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = rt::FakeApp::install();
        // The factory has to be in place before the intake asks for its client. The intake
        // receives the ownership; the test keeps only a raw pointer for looking inside.
        HandleEvents::setClientFactory([this] {
            auto c = std::make_unique<FakeTimingClient>();
            client = c.get();
            return c;
        });
        intake = std::make_unique<HandleEvents>();
        intake->process();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        // The intake goes first, while the factory and the application provider are still
        // installed. From here on client must not be used until SetUp sets it again.
        intake.reset();
        HandleEvents::setClientFactory({});
        AppHooks::setProvider({});
    }

    // Takes the events out of the fake application, so each call reports only what was passed on
    // since the previous one.
    std::vector<qint64> passedTicks()
    {
        std::vector<qint64> t;
        for (const auto& r : app->takeReceived())
            t.push_back(r.event->Ticks());
        return t;
    }

    std::shared_ptr<rt::FakeApp> app;
    FakeTimingClient* client = nullptr;
    std::unique_ptr<HandleEvents> intake;
};

struct RepeatCase {
    const char* name;
    std::vector<std::pair<quint32, qint64>> events;  // id, ticks
    std::vector<quint32> confirmed;
    std::vector<qint64> passed;  // ticks of the events passed on
};

TEST_F(IntakeTest, RepeatsAreConfirmedAndDropped)
{
    // An event is a repeat only if both id and ticks equal those of the last non-generator event.
    // With ids 9, 3, 9 the last id is 3 when 9 returns, so all three pass. With id 1 at 10, 20, 20
    // only the third is dropped, yet it is confirmed like the others.
    const RepeatCase cases[] = {
        {"same event twice", {{7, 0}, {7, 0}}, {7, 7}, {0}},
        {"next id", {{7, 0}, {8, 1}}, {7, 8}, {0, 1}},
        {"generator never confirmed nor a repeat", {{GEN, 0}, {GEN, 0}}, {}, {0, 0}},
        {"generator does not become the last id", {{7, 0}, {GEN, 1}, {7, 0}}, {7, 7}, {0, 1}},
        {"a lower id is a restarted daemon", {{9, 0}, {3, 1}, {9, 2}}, {9, 3, 9}, {0, 1, 2}},
        // Restarted, chronod's first event happens to carry the last id.
        {"the last id at another instant is a new event", {{1, 10}, {1, 20}, {1, 20}}, {1, 1, 1}, {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an intake without a last id. The first round replaces the one gtest has
        // already set up, and after the last round gtest's own TearDown finds intake already null,
        // which reset() accepts.
        SetUp();
        for (const auto& e : c.events)
            intake->eventInputReceived(input(e.first, e.second, 1, RISING));
        EXPECT_EQ(client->confirms(), c.confirmed);
        EXPECT_EQ(passedTicks(), c.passed);
        TearDown();
    }
}

TEST_F(IntakeTest, RegisteringAgainForgetsTheLastId)
{
    intake->eventInputReceived(input(1, 10));
    intake->registerAgain();
    EXPECT_EQ(client->registrations, 1);
    // A restarted daemon counts from 1 again: a real start, not a repeat.
    intake->eventInputReceived(input(1, 20));
    EXPECT_EQ(passedTicks(), (std::vector<qint64>{10, 20}));
    EXPECT_EQ(client->confirms(), (std::vector<quint32>{1, 1}));
}

// Registered whenever chronod comes (or comes back after a restart), never
// while the client is built.
TEST_F(IntakeTest, RegistersWhenChronodComes)
{
    EXPECT_EQ(client->registrations, 0);
    intake->eventInputReceived(input(1, 10));
    // Emitted on the intake's own thread, so the registration has happened by the time the emit
    // returns.
    emit client->daemonUp();
    EXPECT_EQ(client->registrations, 1);
    intake->eventInputReceived(input(1, 20));
    emit client->daemonUp();
    EXPECT_EQ(client->registrations, 2);
    EXPECT_EQ(passedTicks(), (std::vector<qint64>{10, 20}));
}

// The id is remembered even if its confirmation fails. When the event is sent again it is
// confirmed once more but not passed on, so ticks 100 arrive once while the client records two
// attempts for id 5.
TEST_F(IntakeTest, FailedConfirmationStillPassesAndTheResendIsDropped)
{
    client->failConfirm = true;
    intake->eventInputReceived(input(5, 100));
    client->failConfirm = false;
    intake->eventInputReceived(input(5, 100));
    EXPECT_EQ(passedTicks(), std::vector<qint64>{100});
    EXPECT_EQ(client->confirms(), (std::vector<quint32>{5, 5}));
}

TEST_F(IntakeTest, SuspendedIntakeConfirmsAndDropsEverything)
{
    intake->suspend();
    intake->eventInputReceived(input(1, 10));
    intake->eventInputReceived(input(GEN, 20));
    intake->eventInputReceived(input(2, 30, 2, FALLING));
    EXPECT_TRUE(passedTicks().empty());
    // The generator event is dropped as well, but without a confirmation. Nothing is kept for
    // later: after resume only the new event at 40 arrives.
    EXPECT_EQ(client->confirms(), (std::vector<quint32>{1, 2}));
    intake->resume();
    intake->eventInputReceived(input(3, 40));
    EXPECT_EQ(passedTicks(), std::vector<qint64>{40});
}

struct SynchroCase {
    const char* name;
    int type;
    qint64 offset;
    bool passes;
};

// The window covers less than 5 ticks on either side of the synchro instant and applies to channel
// 1 only: offsets -4 to 4 are dropped, -5 and 5 pass, and channel 2 passes even at the instant
// itself.
TEST_F(IntakeTest, StartLineEventsAtTheSynchroInstantAreDropped)
{
    const qint64 T = 50000000;
    const SynchroCase cases[] = {
        {"start T-4", 1, -4, false}, {"start T+4", 1, 4, false}, {"start T", 1, 0, false},
        {"start T-5", 1, -5, true},  {"start T+5", 1, 5, true},  {"lap T", 2, 0, true},
    };
    app->setSynchro(T);
    quint32 id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        intake->eventInputReceived(input(id, T + c.offset, c.type, RISING));
        EXPECT_EQ(passedTicks().size(), c.passes ? 1u : 0u);
        // Dropped events are confirmed too. Every case has a fresh id, so the repeat check cannot
        // be what drops them.
        EXPECT_EQ(client->confirms().back(), id);
        ++id;
    }
    // Without a synchro instant there is no window, so the same start event at T now passes.
    app->setSynchro(boost::none);
    intake->eventInputReceived(input(id, T, 1, RISING));
    EXPECT_EQ(passedTicks(), std::vector<qint64>{T});
}

// Ticks are cut to a multiple of 5: 1234567 becomes 1234565. Each event has its own channel and
// lies far enough from the initial last time 0 for the debounce to accept it, including -1007,
// which is more than 50 before it.
TEST_F(IntakeTest, NonRisingEdgesAreRoundedRisingOnesKeepTheirTicks)
{
    intake->eventInputReceived(input(1, 1234567, 1, FALLING));
    intake->eventInputReceived(input(2, 1234567, 2, RISING));
    intake->eventInputReceived(input(3, -1007, 3, UNDEFINED));
    const auto received = app->takeReceived();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].event->Ticks(), 1234565);
    EXPECT_TRUE(received[0].isFalling);
    EXPECT_EQ(received[0].event->PhysicalChannel(), 1);
    EXPECT_EQ(received[1].event->Ticks(), 1234567);
    EXPECT_FALSE(received[1].isFalling);
    // Toward zero.
    EXPECT_EQ(received[2].event->Ticks(), -1005);
    // 36 characters is the length of a UUID written without braces.
    EXPECT_EQ(received[0].event->Id().size(), 36);
    EXPECT_NE(received[0].event->Id(), received[1].event->Id());
}

struct DebounceStep {
    int channel;
    qint64 ticks;  // raw
    bool accepted;
};

// The rounded ticks are compared with the last accepted, rounded ticks of the same channel. From
// 50 before to 2500 after, both included, the event is dropped. So 102504 becomes 102500, exactly
// 2500 after 100000, and is dropped, while 102505 is 2505 after and passes.
TEST_F(IntakeTest, DebouncePerChannel)
{
    // 100004 is stored rounded as 100000.
    const DebounceStep steps[] = {
        {1, 100004, true},   // first on the channel (last reads 0)
        {1, 102504, false},  // 2500 after: rounded 102500, exactly 2500
        {2, 100100, true},   // other channel
        {1, 102505, true},   // 2501 raw after, 2505 rounded
        {1, 102455, false},  // 50 before the accepted 102505
        {1, 102454, true},   // 51 before (clock set back)
        {1, 104954, false},  // 2500 after the last accepted 102450 (rounded)
        {1, 104955, true},   // the dropped one did not move the last time
        {2, 102600, false},  // 2500 after 100100
        {2, 102605, true},
    };
    quint32 id = 1;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "channel " << s.channel << " ticks " << s.ticks);
        intake->eventInputReceived(input(id++, s.ticks, s.channel, FALLING));
        EXPECT_EQ(passedTicks().size(), s.accepted ? 1u : 0u);
    }
    // Rising edges bypass the debounce.
    intake->eventInputReceived(input(id++, 104956, 1, RISING));
    EXPECT_EQ(passedTicks().size(), 1u);
}

TEST_F(IntakeTest, SynchronisationChecksTakeTheNextNonRisingEvent)
{
    // Both flags behave alike: the first non-rising event is handed to the synchronisation check
    // instead of being passed on, and it clears the flag. Each round needs a fresh fixture because
    // the ids start at 1 again.
    for (auto flag : {&rt::FakeApp::checkSynchro, &rt::FakeApp::testSynchro}) {
        SetUp();
        (app.get()->*flag) = true;
        intake->eventInputReceived(input(1, 300003, 1, RISING));  // bypasses the check
        intake->eventInputReceived(input(2, 400003, 2, FALLING));
        ASSERT_EQ(app->synchroCalls.size(), 1u);
        EXPECT_EQ(app->synchroCalls[0].channel, 2u);
        EXPECT_EQ(app->synchroCalls[0].ticks, 400003);  // unrounded
        EXPECT_EQ(app->tones, 1);
        EXPECT_FALSE((app.get()->*flag).load());
        EXPECT_EQ(passedTicks(), std::vector<qint64>{300003});
        // The next one is an ordinary event, unless the synchro menu is open.
        intake->eventInputReceived(input(3, 500003, 2, FALLING));
        EXPECT_EQ(passedTicks(), std::vector<qint64>{500000});
        app->inSynchroMenu = true;
        // 100000 ticks after the previous event, far outside the debounce, so it is the open menu
        // that holds it back. It is still confirmed.
        intake->eventInputReceived(input(4, 600003, 2, FALLING));
        EXPECT_TRUE(passedTicks().empty());
        EXPECT_EQ(client->confirms(), (std::vector<quint32>{1, 2, 3, 4}));
        TearDown();
    }
}

// Ticks tell whether a known device has connected anew. Equal ticks leave the entry as it is;
// other ticks are stored and set the link id to 0. An unknown address is appended with link id 0
// and not used for sync.
TEST_F(IntakeTest, BluetoothConnectUpdatesTheList)
{
    app->bt.modify([](QList<BTDeviceConnected>& l) {
        l.append({"AA:BB", 7, 1000, true});
        l.append({"CC:DD", 9, 2000, false});
    });
    auto bt = [](quint32 id, const char* address, qint64 ticks) {
        TuMessages::EventBTConnect e;
        e.set_eventid(id);
        e.set_ticks(ticks);
        e.set_device_address(address);
        return e;
    };
    intake->onEventBTConnectReceived(bt(1, "AA:BB", 1000));  // same ticks: link kept
    intake->onEventBTConnectReceived(bt(2, "CC:DD", 2500));  // new ticks: link reset
    intake->onEventBTConnectReceived(bt(3, "EE:FF", 3000));  // unknown: appended
    const auto list = app->bt.snapshot();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].linkId, 7u);
    EXPECT_TRUE(list[0].isUsedForSync);
    EXPECT_EQ(list[1].linkId, 0u);
    EXPECT_EQ(list[1].ticks, 2500);
    EXPECT_EQ(list[2].address, QByteArray("EE:FF"));
    EXPECT_EQ(list[2].linkId, 0u);
    EXPECT_EQ(list[2].ticks, 3000);
    EXPECT_FALSE(list[2].isUsedForSync);
    EXPECT_EQ(client->confirms(), (std::vector<quint32>{1, 2, 3}));
}

TEST_F(IntakeTest, WithoutApplicationEventsAreNeitherConfirmedNorPassed)
{
    auto keep = app;
    // Removed only after the intake was built, so this also shows that the application is looked
    // up for each event rather than remembered from the start.
    AppHooks::setProvider({});
    intake->eventInputReceived(input(1, 10));
    EXPECT_TRUE(client->confirms().empty());
    EXPECT_TRUE(keep->takeReceived().empty());
}

// The intake on its own thread, as the program runs it.
class IntakeThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = rt::FakeApp::install();
        // The fixture makes no connection itself; the intake finds the generator through the
        // application, so the pointer is set before the worker starts.
        app->generator = &generator;
        HandleEvents::setClientFactory([this] {
            auto c = std::make_unique<FakeTimingClient>();
            client = c.get();
            return c;
        });
        worker = Utils::createThread<HandleEvents>(QStringLiteral("HandleEvents thread"));
        worker->thread()->start();
        // The client is built after the thread has started. Without this wait a test could load a
        // null pointer.
        ASSERT_TRUE(waitFor([this] { return worker->hasClient(); }));
    }
    void TearDown() override
    {
        // A test may have ended early with the gate still closed. Opening it first lets a hanging
        // confirmation return, so that stopping the thread does not wait on it. The pointer is
        // null if SetUp failed before the client was built.
        if (client)
            client.load()->openGate();
        Utils::stopThread(&worker, true);
        HandleEvents::setClientFactory({});
        AppHooks::setProvider({});
    }
    // Queued, so it returns at once and the event is handled in the client's thread. Events
    // delivered while a confirmation hangs wait in that thread's event loop and are handled in
    // order.
    void deliver(const TuMessages::EventInput& e)
    {
        QMetaObject::invokeMethod(client.load(), "deliver", Qt::QueuedConnection, Q_ARG(TuMessages::EventInput, e));
    }

    std::shared_ptr<rt::FakeApp> app;
    EventGenerator generator;
    // Written by the factory while the worker starts and read by the test thread, hence atomic.
    std::atomic<FakeTimingClient*> client{nullptr};
    HandleEvents* worker = nullptr;
};

TEST_F(IntakeThreadTest, SuspendDoesNotWaitForABlockedConfirmation)
{
    client.load()->closeGate();
    deliver(input(1, 10));
    // From here the worker is known to be inside the confirmation of the first event, past the
    // decision to accept it.
    ASSERT_TRUE(waitFor([this] { return client.load()->confirming.load(); }));
    // The GUI thread suspends while the confirmation still hangs.
    worker->suspend();
    EXPECT_TRUE(client.load()->confirming);
    client.load()->openGate();
    deliver(input(2, 20));
    // One thread handles both events in turn, so once the second confirmation is recorded the
    // first event has gone all the way through and the count below is final.
    ASSERT_TRUE(waitFor([this] { return client.load()->confirms().size() == 2; }));
    EXPECT_EQ(app->takeReceived().size(), 1u);  // only the first, accepted before
}

// The intake's lock guards only its own decisions: while a confirmation
// waits for chronod, another caller of the debounce is not held up.
TEST_F(IntakeThreadTest, TheLockIsNotHeldWhileAConfirmationWaits)
{
    client.load()->closeGate();
    deliver(input(1, 10));
    ASSERT_TRUE(waitFor([this] { return client.load()->confirming.load(); }));
    auto event = Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>::create();
    event->setTicks(500000);
    event->setPhysicalChannel(3);
    // A separate thread makes the call, so a debounce that blocks shows up as a timeout after 10
    // seconds instead of hanging the test.
    auto other = std::async(std::launch::async, [&] { return worker->putRawEvent(event); });
    const bool returned = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(client.load()->confirming);
    // Opened before the result is fetched: get() waits without a limit, and so would the future's
    // destructor.
    client.load()->openGate();
    EXPECT_TRUE(returned) << "the debounce waited for the confirmation";
    // Accepted as the first event on channel 3, since 500000 is more than 2500 after the initial
    // 0.
    EXPECT_TRUE(other.get());
}

TEST_F(IntakeThreadTest, GeneratorEventsArriveQueuedAndAreNotConfirmed)
{
    emit generator.signalEvent(input(GEN, 77, 5, RISING));
    ASSERT_TRUE(waitFor([this] {
        // The list is read directly while the worker may be appending to it, so the fake's mutex
        // is needed here.
        QMutexLocker lock(&app->mutex);
        return !app->received.empty();
    }));
    const auto received = app->takeReceived();
    EXPECT_EQ(received[0].event->Ticks(), 77);
    EXPECT_EQ(received[0].event->PhysicalChannel(), 5);
    EXPECT_TRUE(client.load()->confirms().empty());
}

// The program's client against a chronod that holds every answer: the
// intake starts without waiting, registers once chronod is there, and a
// stop cuts the held registration short instead of waiting for it.
TEST(IntakeWithChronod, StartsWithoutWaitingAndStopsWithoutWaiting)
{
    // Far beyond the bound of returnsWhileHeld.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    auto app = rt::FakeApp::install();
    rt::AnswerGate gate;
    gate.close();
    // Declared after the gate, so it is destroyed first: its handler refers to the gate and may
    // still be using it.
    kv8test::ChronodDouble chronod(kv8test::ChronodDoubleOptions::anyPorts());
    chronod.setHandler([&](const kv8test::ChronodRequest&) {
        gate.pass();
        return kv8test::ChronodDouble::simpleReply();
    });
    const kv8zmq::Address address{chronod.endpoint(), chronod.pubEndpoint()};
    HandleEvents::setClientFactory([address] { return std::make_unique<BizTUIntakeClient>(address); });
    HandleEvents* worker = Utils::createThread<HandleEvents>(QStringLiteral("HandleEvents thread"));
    QThread* thread = worker->thread();
    thread->start();
    EXPECT_TRUE(waitFor([&] { return worker->hasClient(); }));
    // The request is counted when it arrives, before its answer, so the worker is now waiting in a
    // registration that the gate holds.
    ASSERT_TRUE(waitFor([&] { return chronod.requestsNamed("RegisterEventHandler").size() == 1; }));
    EXPECT_TRUE(rt::returnsWhileHeld(
        [&] {
            // The abort comes first: the worker sits in the held call, and wait() can return only
            // after that call has ended.
            worker->abortCalls();
            emit worker->quit();
            thread->wait();
        },
        [&] { gate.open(); }));
    // On the good path the gate is still closed here, and the handler has to get out before
    // chronod is destroyed.
    gate.open();
    // Returns at once if the thread has already finished. Neither the worker nor the QThread may
    // be deleted while it runs.
    thread->wait();
    delete worker;
    delete thread;
    HandleEvents::setClientFactory({});
    AppHooks::setProvider({});
    // An invalid QVariant removes the dynamic property, so the long timeout does not carry over to
    // other tests sharing qApp.
    qApp->setProperty("MQ_TIMEOUT", QVariant());
}

}  // namespace
