// Per-client confirmed queues: head only, resend each second, confirm by id.
#include <gtest/gtest.h>

#include "event_fixtures.h"
#include "kv8log.h"
#include "tusim/timing_unit_sim.h"

namespace {

using namespace std::chrono_literals;

// The order of the members matters: events is built from the simulator's path, the publisher and
// the clock, so it comes last and is destroyed first. The clock moves only when a test moves it,
// which makes every resend decision repeatable.
struct Queues : ::testing::Test {
  Queues() : events(sim.SlavePath(), pub, clock.fn()) {}

  // One start-line event, injected as a remote caller would.
  void Add(int64_t ticks) {
    // The id stays unset because AddEvent() assigns it; the first event of a test gets 0.
    TuMessages::EventInput e;
    e.set_ticks(ticks);
    e.set_type(TuMessages::EVTTYPE_START_LINE);
    events.AddEvent(e);
  }
  // Ids of the published EventInputs, in order.
  std::vector<uint32_t> PublishedIds() {
    std::vector<uint32_t> ids;
    for (const auto& m : pub->Sent()) {
      TuMessages::EventInput e;
      // Parses each recorded message as an EventInput, so this suits only tests that publish no
      // other kind.
      EXPECT_TRUE(e.ParseFromString(m.data));
      ids.push_back(e.eventid());
    }
    return ids;
  }

  tusim::TimingUnitSim sim;
  FakeClock clock;
  std::shared_ptr<RecordingPublisher> pub = std::make_shared<RecordingPublisher>();
  TuEvents events;
};

TEST_F(Queues, HeadIsPublishedAtOnceAndConfirmedByIdOnly) {
  EvtHandler& h = events.RegisterHandler("ui");
  Add(1);
  Add(2);
  events.SendEvent();
  // Each handler gets its own copy of the head under its own topic; the second event stays behind
  // until the first is confirmed.
  EXPECT_EQ(pub->Topics(), (std::vector<std::string>{"default_handler.EventInput", "ui.EventInput"}));
  pub->Clear();

  // Wrong id: error, head stays, nothing sent.
  {
    kv8::LogCapture cap;
    try {
      h.clearEvent(1);
      FAIL() << "no exception";
    } catch (const kv8::GenericException& e) {
      EXPECT_STREQ(e.what(), "EventId mismatch");
    }
    EXPECT_TRUE(cap.contains("EvtHandler (ui): EventId mismatch 0 != 1"));
    // getEvent() only looks at the head, so the failed confirmation has left event 0 in place.
    EXPECT_EQ(h.getEvent()->EventId, 0u);
    // The clock has not moved since the first send, and a refused confirmation does not make the
    // head due early.
    EXPECT_FALSE(h.sendEvent());
  }
  // A negative confirmation changes nothing: the dispatcher just does not clear.
  events.SendEvent();
  EXPECT_TRUE(pub->Sent().empty());

  // Right id: the next event goes out in the same call.
  h.clearEvent(0);
  // Goes out although the clock stands still: clearing the head also clears its resend wait, which
  // belongs to the event and not to the handler.
  EXPECT_TRUE(h.sendEvent());
  EXPECT_EQ(PublishedIds(), std::vector<uint32_t>{1});
  h.clearEvent(1);
  EXPECT_FALSE(h.sendEvent());

  try {
    // A repeated confirmation of the last event finds nothing to compare with and gets its own
    // error.
    h.clearEvent(1);
    FAIL() << "no exception";
  } catch (const kv8::GenericException& e) {
    EXPECT_STREQ(e.what(), "Handlers event queue is empty");
  }
}

TEST_F(Queues, UnconfirmedHeadIsResentEveryOneToTwoSeconds) {
  EvtHandler& h = events.GetHandler("default_handler");
  // The main loop: timer ticks on whole seconds; the event arrives at 0.5 s.
  clock.advance(500ms);
  Add(1);
  events.SendEvent();
  std::vector<int> sentAtMs = {500};
  for (int ms = 1000; ms <= 6000; ms += 1000) {
    // The first send is at 0.5 s. At 1.0 s the head is only 0.5 s old and is skipped; at 2.0 s it
    // is 1.5 s old and goes out. From then on exactly one second has passed at each tick, which is
    // enough.
    clock.now = std::chrono::steady_clock::time_point(1000s) + std::chrono::milliseconds(ms);
    if (h.sendEvent()) sentAtMs.push_back(ms);
  }
  EXPECT_EQ(sentAtMs, (std::vector<int>{500, 2000, 3000, 4000, 5000, 6000}));
  EXPECT_EQ(PublishedIds(), std::vector<uint32_t>(6, 0));

  // An event behind an unconfirmed one waits; re-registering keeps the timing.
  Add(2);
  events.SendEvent();
  // Registering again returns the existing handler. Had it restarted the timing, a seventh message
  // would go out here.
  events.RegisterHandler("default_handler").sendEvent();
  EXPECT_EQ(pub->Sent().size(), 6u);
}

TEST_F(Queues, ClearAllLetsTheNextEventOutAtOnce) {
  EvtHandler& h = events.GetHandler("default_handler");
  Add(1);
  Add(2);
  events.SendEvent();
  h.clearAllEvents();
  EXPECT_EQ(h.queueSize(), 0u);
  Add(3);
  events.SendEvent();
  // Event 1 was dropped unsent, yet its id is not used again, so the next event is 2. It goes out
  // with the clock unmoved, as the wait for event 0 went with the queue.
  EXPECT_EQ(PublishedIds(), (std::vector<uint32_t>{0, 2}));
}

TEST_F(Queues, FullQueueRefusesOnlyForItsClient) {
  // Leaves out debug messages while the queue fills. The mask holds for the whole process, so the
  // old one is put back at the end.
  const int mask = setlogmask(LOG_UPTO(LOG_INFO));
  EvtHandler& stuck = events.GetHandler("default_handler");
  EvtHandler& ui = events.RegisterHandler("ui");
  for (size_t i = 0; i < EvtHandler::kCapacity; ++i) Add(static_cast<int64_t>(i));
  ui.clearAllEvents();
  {
    kv8::LogCapture cap;
    // This event gets the id kCapacity, since the ids before it ran from 0 to kCapacity - 1. The
    // full queue refuses it, while the emptied one takes it.
    Add(-1);
    EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{"EvtHandler (default_handler): Queue is full! Cannot store event"});
  }
  EXPECT_EQ(stuck.queueSize(), EvtHandler::kCapacity);
  // A full queue keeps its oldest event and turns the new one away.
  EXPECT_EQ(stuck.getEvent()->EventId, 0u);
  ASSERT_EQ(ui.queueSize(), 1u);
  EXPECT_EQ(ui.getEvent()->EventId, EvtHandler::kCapacity);
  stuck.clearAllEvents();
  setlogmask(mask);
}

TEST_F(Queues, TopicsAndPayloadOfEveryQueuedKind) {
  events.RegisterHandler("ui");
  for (const auto& f : {tusim::TimingInputFrame(5, true, 1), tusim::RadioFrame(5, 1, 2, std::vector<uint8_t>(8, 0)),
                        tusim::BtConnectFrame(5, {1, 2, 3, 4})}) {
    events.Feed(f.data(), f.size());
    events.SendEvent();
    for (const char* id : {"default_handler", "ui"}) {
      EvtHandler& h = events.GetHandler(id);
      // Each event is confirmed before the next frame, as only the head is sent; otherwise the
      // later kinds would wait behind the first.
      h.clearEvent(h.getEvent()->EventId);
    }
  }
  EXPECT_EQ(pub->Topics(),
            (std::vector<std::string>{"default_handler.EventInput", "ui.EventInput", "default_handler.EventBrisel",
                                      "ui.EventBrisel", "default_handler.EventBTConnect", "ui.EventBTConnect"}));
  TuMessages::EventBTConnect bt;
  ASSERT_TRUE(bt.ParseFromString(pub->Sent().back().data));
  // All kinds draw from one sequence of ids: input 0, radio 1, Bluetooth 2.
  EXPECT_EQ(bt.eventid(), 2u);
  // The frame carries four address bytes, and the first two places are shown as XX.
  EXPECT_EQ(bt.device_address(), "XX:XX:01:02:03:04");
}

TEST_F(Queues, OneFailingHandlerDoesNotStopTheOthers) {
  events.RegisterHandler("a");
  events.RegisterHandler("b");
  // The dot limits the failure to handler "a", as a topic is the handler id, a dot and the type.
  pub->failTopicPrefix = "a.";
  Add(1);
  kv8::LogCapture cap;
  events.SendEvent();
  EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{"TuEvents: Exception on sendEvent() for handler a, boom"});
  // "b" precedes "default_handler", which existed before it, so handlers are not served in the
  // order of registration.
  EXPECT_EQ(pub->Topics(), (std::vector<std::string>{"b.EventInput", "default_handler.EventInput"}));
}

TEST(EvtQueueItemTest, UnknownMessageTypeIsRefused) {
  EvtQueueItem none(1, nullptr);
  // A status message is a valid protobuf message but not one of the kinds that are queued, so it
  // has no event name.
  EvtQueueItem other(2, std::make_unique<TuMessages::EventGPSSync>());
  for (const auto* item : {&none, &other}) {
    try {
      EventName(*item);
      FAIL() << "no exception";
    } catch (const kv8::GenericException& e) {
      EXPECT_STREQ(e.what(), "Can't determine event message type for EvtQueueItem");
    }
  }
}

TEST(EvtHandlerTest, DiscardedEventsAreLogged) {
  tusim::TimingUnitSim sim;
  kv8::LogCapture cap;
  {
    TuEvents events(sim.SlavePath(), std::make_shared<RecordingPublisher>());
    // Flags 0x13 set three event bits, hence three events. No observer is attached here, so the
    // GNSS pulse stays in the queue with the other two.
    const std::string f = tusim::TimingInputFrame(1, true, 0x13);
    events.Feed(f.data(), f.size());
  }
  // The inner scope destroys the TuEvents first, because the warning comes at its end and the
  // capture must still be running.
  EXPECT_EQ(cap.texts(LOG_WARNING), std::vector<std::string>{"EvtHandler (default_handler): 3 queued events discarded"});
}

}  // namespace
