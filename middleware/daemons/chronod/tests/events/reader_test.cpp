// The event reader: byte streams become queued events with consecutive ids.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <random>

#include "event_fixtures.h"
#include "kv8log.h"
#include "tusim/timing_unit_sim.h"

namespace {

using tusim::Frame;
using tusim::TimingInputFrame;

const std::string kExample = "$00260020000048C2739500000100000003CB\r";
// The tick count that the worked example carries in hexadecimal as 000048C273950000.
constexpr int64_t T = 80000000000000;
const std::string kTs = std::to_string(T);

// A reader on a simulator's pty with the start-up's GNSS observer: pulses
// are taken out of the queues and recorded.
struct Reader {
  Reader() : events(sim.SlavePath(), std::make_shared<RecordingPublisher>()) {
    // Observers run before an item is queued, which lets this one clear HandleEvent and so keep
    // the pulse from every handler. The pulse has its id by then, so the queue shows a gap: with
    // flags 0x13 the pulse takes 0 and the queued events are 1 and 2.
    events.NewEvent += [this](NotifierSource, std::shared_ptr<EvtQueueItem> item) {
      auto* e = dynamic_cast<TuMessages::EventInput*>(item->msg.get());
      // The cast yields null for radio and Bluetooth events, which pass through untouched.
      if (e && e->type() == TuMessages::EVTTYPE_GNSS_PULSE) {
        pulses.push_back(Describe(*item));
        item->HandleEvent = false;
      }
    };
  }
  tusim::TimingUnitSim sim;
  TuEvents events;
  std::vector<std::string> pulses;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Errors and warnings, as "text" lines.
std::vector<std::string> Problems(const kv8::LogCapture& cap) {
  std::vector<std::string> out;
  // Syslog priorities grow as severity falls, so this keeps warnings and everything more severe.
  for (const auto& l : cap.lines())
    if (l.priority <= LOG_WARNING) out.push_back(l.text);
  return out;
}

TEST(TuEventsReader, ByteStreamsWholeAndSplit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> queued;
    std::vector<std::string> pulses;
    std::vector<std::string> problems;  // prefixes of the error and warning lines, in order
  };
  // Flag value 3 yields lap before start although start is the lower bit: a frame's events are
  // numbered from the highest flag down to the lowest.
  const std::vector<std::string> exampleEvents = {"0 lap rising " + kTs, "1 start rising " + kTs};
  // Junk before a start byte is dropped silently, while a second '$' starts a new frame and
  // abandons the unfinished one. The buffer takes 256 bytes before the CR: 245 payload digits with
  // 1 + 4 + 4 digits before them and 2 after make exactly 256, one more overflows. Flag bits
  // without a meaning make no event and use up no id, as 4 and 0x80000000 show. An input frame
  // needs exactly 26 payload digits, so 25 and 27 count as unknown. After each kind of bad frame
  // tested with a good one behind it, the good one still gives both its events.
  const Case cases[] = {
      {"worked example", kExample, exampleEvents, {}, {}},
      {"junk before $", "noise\r\n\x01\xff" + kExample, exampleEvents, {}, {}},
      {"$$ starts over", "$" + kExample, exampleEvents, {}, {}},
      {"missing CR runs into next $", tusim::Corrupt(kExample, tusim::Corruption::NoTerminator) + kExample,
       exampleEvents, {}, {}},
      {"300 characters without CR", "$" + std::string(300, '0') + kExample, exampleEvents, {},
       {"Event buffer overflow (256 bytes)"}},
      {"longest frame 257", Frame(0x1234, std::string(245, '0')), {}, {}, {"TuEvents: Received unknown event, cmdId=4660"}},
      {"frame of 258 overflows", Frame(0x1234, std::string(246, '0')), {}, {}, {"Event buffer overflow (256 bytes)"}},
      {"flags 0x13", TimingInputFrame(T, true, 0x13), {"1 lap rising " + kTs, "2 start rising " + kTs},
       {"0 gnss rising " + kTs}, {}},
      {"flags 0 and 4 take no id", TimingInputFrame(1, true, 0) + TimingInputFrame(2, true, 4) + kExample,
       exampleEvents, {}, {}},
      {"flags 0x80000003", TimingInputFrame(T, true, 0x80000003), exampleEvents, {}, {}},
      {"falling edge", TimingInputFrame(7, false, 1), {"0 start falling 7"}, {}, {}},
      {"payload one short", Frame(0x20, std::string(25, '0')), {}, {}, {"TuEvents: Received unknown event, cmdId=32"}},
      {"payload one long", Frame(0x20, std::string(27, '0')), {}, {}, {"TuEvents: Received unknown event, cmdId=32"}},
      {"bluetooth", tusim::BtConnectFrame(0x1234, {0xA1, 0xB2, 0xC3, 0xD4}), {"0 bt XX:XX:A1:B2:C3:D4 local 4660"}, {}, {}},
      {"bluetooth pair at the end", Frame(0xF001, "0000000000001234A1B2C3"), {"0 bt XX:XX:A1:B2:C3: local 4660"}, {}, {}},
      {"bluetooth pair beyond the end", Frame(0xF001, "0000000000001234A1"), {}, {}, {"Process event error: "}},
      {"radio", tusim::RadioFrame(5, 1, 0x42, {1, 2, 3, 4, 5, 6, 7, 0xFF}), {"0 brisel 1 66 01020304050607FF 5"}, {}, {}},
      {"long radio", tusim::RadioFrame(5, 6, 0x43, std::vector<uint8_t>(30, 0x5A)),
       {"0 brisel 6 67 " + Repeat("5A", 30) + " 5"}, {}, {}},
      {"radio of the wrong length", Frame(0x60, std::string(34, '0')), {}, {}, {"TuEvents: Received unknown event, cmdId=96"}},
      {"other command id", Frame(0x1234, ""), {}, {}, {"TuEvents: Received unknown event, cmdId=4660"}},
      {"bad checksum, then a good frame", tusim::Corrupt(kExample, tusim::Corruption::Checksum) + kExample,
       exampleEvents, {}, {"Parser error: checksum error (calc:cb,is:cc)"}},
      {"tick field not hex", Frame(0x20, std::string(16, 'Z') + "0100000003"), {}, {},
       {"Process event error: hextoi('ZZZZZZZZZZZZZZZZ', 0, 16), invalid argument: stoull"}},
      {"command id not hex", Framed("$000CZZZZ") + kExample, exampleEvents, {},
       {"Process event error: hextoi('ZZZZ', 5, 4), invalid argument: stol"}},
  };
  for (const auto& c : cases) {
    // Seed 0 feeds the bytes in one call; seeds 1 to 5 cut them into pieces, so the result must
    // not depend on where a read ends. Fixed seeds make a failing split repeatable.
    for (unsigned seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(std::string(c.what) + (seed ? ", split with seed " + std::to_string(seed) : ", whole"));
      // The capture starts before the reader, so problems during construction count as well.
      kv8::LogCapture cap;
      // A new reader for every run starts the ids at 0 and carries no half-read frame over.
      Reader r;
      if (seed == 0) {
        r.events.Feed(c.bytes.data(), c.bytes.size());
      } else {
        std::mt19937 rng(seed);
        // The size argument grows with the seed, from 5 at seed 1 to 17 at seed 5.
        for (const auto& piece : tusim::Split(c.bytes, 2 + seed * 3, rng)) r.events.Feed(piece.data(), piece.size());
      }
      EXPECT_EQ(Drain(r.events.GetHandler("default_handler")), c.queued);
      EXPECT_EQ(r.pulses, c.pulses);
      const auto problems = Problems(cap);
      // Must stop the case on a mismatch, because the loop below indexes both lists by the same
      // counter.
      ASSERT_EQ(problems.size(), c.problems.size()) << (problems.empty() ? "" : problems[0]);
      // Compares beginnings only, since some expected texts leave out the variable rest of the
      // line.
      for (size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
    }
  }
}

TEST(TuEventsReader, EveryHandlerGetsTheSameEventsInOrder) {
  Reader r;
  r.events.RegisterHandler("b");
  r.events.RegisterHandler("a");
  r.events.Feed(kExample.data(), kExample.size());
  const std::vector<std::string> expected = {"0 lap rising " + kTs, "1 start rising " + kTs};
  // Each handler has a queue of its own, so draining "a" takes nothing from "b", and the ids are
  // shared and not counted per handler.
  for (const char* id : {"a", "b", "default_handler"}) EXPECT_EQ(Drain(r.events.GetHandler(id)), expected) << id;
}

TEST(TuEventsReader, FramesThroughThePtyAndAFullRing) {
  Reader r;
  EvtHandler& h = r.events.GetHandler("default_handler");
  std::mt19937 rng(7);
  // Split frames with pauses, so the reader sees them in pieces.
  r.sim.WritePieces(tusim::Split(kExample + TimingInputFrame(9, false, 2), 5, rng), std::chrono::milliseconds(3));
  // The worked example gives two events and the falling lap frame a third.
  ASSERT_TRUE(WaitFor([&] { return h.queueSize() == 3; }));
  EXPECT_EQ(Drain(h), (std::vector<std::string>{"0 lap rising " + kTs, "1 start rising " + kTs, "2 lap falling 9"}));

  // One ring full of start+lap frames at once: all arrive, ids consecutive.
  size_t frames = 0;
  const std::string burst = tusim::Burst(tusim::kRingCapacity, 100, 1, &frames);
  r.sim.Write(burst);
  // Every frame of the burst has both start and lap set, hence two events for each.
  ASSERT_TRUE(WaitFor([&] { return h.queueSize() == 2 * frames; })) << h.queueSize();
  std::vector<std::string> got = Drain(h);
  for (size_t i = 0; i < frames; ++i) {
    const std::string t = std::to_string(100 + i);
    // Ids 0 to 2 went to the frames above, so frame i gets 3 + 2i and 4 + 2i; frame 10, with tick
    // 110, gets 23 and 24.
    EXPECT_EQ(got[2 * i], std::to_string(3 + 2 * i) + " lap rising " + t);
    EXPECT_EQ(got[2 * i + 1], std::to_string(4 + 2 * i) + " start rising " + t);
  }
}

double ProcessCpuSeconds() {
  // Counts the CPU time of all threads, so a spinning reader shows up even while the test thread
  // sleeps.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

TEST(TuEventsReader, HangUpNeitherSpinsNorEndsReading) {
  // The reader opens a link, so that a new unit can take its place.
  char dir[] = "/tmp/tuevents.XXXXXX";
  // mkdtemp() writes the unique name into the array, so the link path can be built only after it.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/ttyTU0";
  auto first = std::make_unique<tusim::TimingUnitSim>();
  ASSERT_EQ(symlink(first->SlavePath().c_str(), link.c_str()), 0);
  kv8::LogCapture cap;
  TuEvents events(link, std::make_shared<RecordingPublisher>());
  EvtHandler& h = events.GetHandler("default_handler");

  first->HangUp();
  // Waits until the reader has noticed the hang-up; measuring earlier could time an ordinary idle
  // wait.
  ASSERT_TRUE(cap.waitFor("hang-up or error on " + link, std::chrono::seconds(10)));
  // A reader that polls a hung-up terminal again at once burns a whole core.
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A spinning thread would use close to 1 s of CPU time in this second, an idle one almost none,
  // so half a second tells them apart on a slow machine too.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.5);

  tusim::TimingUnitSim second;
  ASSERT_EQ(unlink(link.c_str()), 0);
  // The name stays the same while its target changes, so the new unit is found only by opening the
  // path again.
  ASSERT_EQ(symlink(second.SlavePath().c_str(), link.c_str()), 0);
  second.Write(kExample);
  // Both events of the example must arrive through the same TuEvents and handler, with no restart.
  EXPECT_TRUE(WaitFor([&] { return h.queueSize() == 2; }));
  unlink(link.c_str());
  rmdir(dir);
}

TEST(TuEventsReader, WakeUpNeverBlocksTheEnqueuingThread) {
  // 100 000 events while the main loop never reads its wake-up: a pipe with
  // one byte per event would fill and stop the reader.
  const int mask = setlogmask(LOG_UPTO(LOG_INFO));
  Reader r;
  EvtHandler& h = r.events.GetHandler("default_handler");
  const std::string frame = TimingInputFrame(1, true, 1);
  for (int i = 0; i < 100000; ++i) {
    r.events.Feed(frame.data(), frame.size());
    // Keeps the queue short, so that only the unread wake-up piles up. The last clearing falls on
    // event 100000 and leaves the queue empty.
    if (h.queueSize() == 10000) h.clearAllEvents();
  }
  // The signal adds up to one count per event, however long it goes unread, and a single read
  // returns the whole sum.
  EXPECT_EQ(r.events.ReadEventSignal(), 100000u);
  EXPECT_EQ(r.events.ReadEventSignal(), 0u);  // reset: the main loop sleeps again
  setlogmask(mask);
}

TEST(TuEventsReader, IdsStayInOrderWithConcurrentInjection) {
  const int mask = setlogmask(LOG_UPTO(LOG_INFO));
  Reader r;
  r.events.RegisterHandler("ui");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const std::string frame = TimingInputFrame(1, true, 3);
    for (int i = 0; i < 5000; ++i) r.events.Feed(frame.data(), frame.size());
    // Set after the last frame, so injection overlaps the whole feeding whenever both threads get
    // to run.
    done = true;
  });
  TuMessages::EventInput key;
  key.set_type(TuMessages::EVTTYPE_START_KEY);
  int injected = 0;
  // Goes on while the reader feeds, with at least 100 injections if the reader is done early and
  // at most 20000 to bound the queues.
  while ((!done || injected < 100) && injected < 20000) {
    r.events.AddEvent(key);
    ++injected;
  }
  reader.join();
  for (const char* id : {"default_handler", "ui"}) {
    EvtHandler& h = r.events.GetHandler(id);
    // 5000 frames with two flags each make 10000 events, to which the injected ones are added.
    ASSERT_EQ(h.queueSize(), 10000u + injected) << id;
    uint32_t expect = 0;
    while (auto head = h.getEvent()) {
      // Counting up from 0 without a gap shows that an id is assigned and queued as one step. If
      // the threads could pass each other in between, a later id would stand before an earlier
      // one.
      ASSERT_EQ(head->EventId, expect) << id;
      h.clearEvent(expect++);
    }
  }
  setlogmask(mask);
}

TEST(TuEventsReader, ObserversMayBeAddedWhileEventsArrive) {
  // The start-up wires its observers after the reader has started.
  const int mask = setlogmask(LOG_UPTO(LOG_INFO));
  Reader r;
  // Atomic because the observers count on the feeding thread while this one reads the result.
  std::atomic<int> calls{0};
  std::atomic<bool> added{false};
  std::thread reader([&] {
    const std::string frame = TimingInputFrame(1, true, 1);
    for (int i = 0; i < 3000; ++i) r.events.Feed(frame.data(), frame.size());
    // A busy machine may run all of them before the first observer: the
    // events go on until the observers are in, and one comes after.
    while (!added) r.events.Feed(frame.data(), frame.size());
    r.events.Feed(frame.data(), frame.size());
  });
  // Each addition changes the observer list while the other thread may be walking it, which is the
  // overlap under test.
  for (int i = 0; i < 300; ++i) r.events.NewEvent += [&](NotifierSource, std::shared_ptr<EvtQueueItem>) { ++calls; };
  // Set only after all 300 are in, so the reader's last frame is sure to meet every one of them.
  added = true;
  reader.join();
  EXPECT_GT(calls.load(), 0) << "an observer added while events arrived never met one";
  setlogmask(mask);
}

TEST(TuEventsReader, InjectedEventsGetTheNextIdAndMeetTheObservers) {
  Reader r;
  r.events.Feed(kExample.data(), kExample.size());
  TuMessages::EventInput in;
  in.set_eventid(12345);  // replaced
  in.set_ticks(42);
  in.set_type(TuMessages::EVTTYPE_START_KEY);
  in.set_edge(TuMessages::EDGE_RISING);
  r.events.AddEvent(in);
  in.set_type(TuMessages::EVTTYPE_GNSS_PULSE);
  r.events.AddEvent(in);
  // The example took ids 0 and 1, so the injected key event becomes 2 in place of 12345. Its type
  // prints as the number 5 because Describe() has words for only three types.
  EXPECT_EQ(Drain(r.events.GetHandler("default_handler")),
            (std::vector<std::string>{"0 lap rising " + kTs, "1 start rising " + kTs, "2 5 rising 42"}));
  // An injected pulse passes the same observers as one from the unit, so it takes id 3 and stays
  // out of the queue.
  EXPECT_EQ(r.pulses, std::vector<std::string>{"3 gnss rising 42"});
}

TEST(TuEventsReader, HandlerRegistry) {
  Reader r;
  r.events.Feed(kExample.data(), kExample.size());
  kv8::LogCapture cap;
  // The user interface registers as the default handler and takes over its queue.
  EvtHandler& h = r.events.RegisterHandler("default_handler");
  // Compares addresses: registering again must give the same object, so references held elsewhere
  // stay good and the two waiting events are kept.
  EXPECT_EQ(&h, &r.events.GetHandler("default_handler"));
  EXPECT_EQ(h.queueSize(), 2u);
  EXPECT_TRUE(cap.contains("TuEvents: Re-registered for handler default_handler"));
  // A handler registered later sees only later events.
  EvtHandler& late = r.events.RegisterHandler("late");
  EXPECT_EQ(late.queueSize(), 0u);

  // Returns a text even when nothing is thrown, so a missing exception shows up as an ordinary
  // mismatch.
  auto message = [](auto f) {
    try {
      f();
    } catch (const kv8::GenericException& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { r.events.RegisterHandler(""); }), "Handler id cannot be empty");
  // Looking up a handler does not create it; only RegisterHandler() does.
  EXPECT_EQ(message([&] { r.events.GetHandler("nobody"); }), "Handler is unknown");
}

TEST(TuEventsReader, MissingTtyFailsConstruction) {
  try {
    TuEvents events("/nonexistent/ttyTU0", std::make_shared<RecordingPublisher>());
    FAIL() << "constructed";
  } catch (const kv8::SysException& e) {
    // Only the beginning is compared, as the system's own error text follows; the exact cause is
    // checked through ErrorCode.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open tty device /nonexistent/ttyTU0, ", 0), 0u) << e.what();
    EXPECT_EQ(e.ErrorCode, ENOENT);
  }
}

}  // namespace
