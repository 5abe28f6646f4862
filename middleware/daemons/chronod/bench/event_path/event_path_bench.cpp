// Figures of the timing-event path (printed, never pass/fail):
//  1. parser frames/s beside a plain scan of the same bytes for CR;
//  2. frame written to the pty master -> EventInput on a SUB socket, p50/p99,
//     beside a raw ZeroMQ PUB->SUB message;
//  3. one full ring of start+lap frames: complete, in order, consecutive ids,
//     and the confirmed throughput to a client that confirms at once.
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "tu_events.h"
#include "zmq/zmq_kv8.h"
#include "tusim/timing_unit_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50, p99;
};
// Sorts its own copy, so the caller's samples keep their order. Needs at least one sample; 3000
// samples give indexes 1500 for p50 and 2970 for p99.
Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

void ParserFigures() {
  const int kFrames = 200000;
  std::string bytes;
  for (int i = 0; i < kFrames; ++i) bytes += tusim::TimingInputFrame(80000000000000 + i, true, 3);

  // The floor: finding the CRs of the same bytes.
  auto t0 = Clock::now();
  // Counts over all ten passes, which is why the printout divides it by 10 just as the time is
  // divided.
  size_t crs = 0;
  for (int rep = 0; rep < 10; ++rep)
    for (const char* p = bytes.data(), *end = p + bytes.size(); (p = static_cast<const char*>(memchr(p, '\r', end - p)));
         ++p)
      ++crs;
  const double scan = Seconds(Clock::now() - t0) / 10;

  // Bytes go in one at a time, as they would from a stream; a line is parsed only when Push
  // reports it complete. The printed ok count shows whether all 200000 frames really took the full
  // path.
  TuFrameAssembler assembler;
  TuParser parser;
  size_t ok = 0;
  t0 = Clock::now();
  for (char c : bytes)
    if (assembler.Push(c) && parser.Parse(assembler.Line())) ++ok;
  const double parse = Seconds(Clock::now() - t0);

  // The ratio is time over time: 0.2 s of parsing against a 0.01 s scan prints 1000000 frames/s
  // and 20.0x.
  printf("1. parser: %.0f frames/s (assembler + checks), CR scan %.0f frames/s, ratio %.1fx (%zu ok, %zu CR)\n",
         kFrames / parse, kFrames / scan, parse / scan, ok, crs / 10);
}

// chronod's main loop in miniature: publishes on its event signal, and the
// client's SUB socket confirms each event at once (what ConfirmEvent does).
struct Stand {
  // Members are built in declaration order: the publisher needs ctx, and events needs both the
  // simulator's path and the publisher. In reverse, sub closes before ctx is destroyed, which
  // would otherwise block on the open socket.
  Stand() : pub(std::make_shared<ProtobufEvents>(ctx, "tcp://127.0.0.1:*")), events(sim.SlavePath(), pub) {
    sub.set(zmq::sockopt::subscribe, "default_handler");
    sub.connect(pub->Endpoint());
  }

  // Runs the loop until `done` returns true; `onEvent` sees every received event.
  template <typename OnEvent, typename Done>
  void Loop(OnEvent onEvent, Done done) {
    EvtHandler& h = events.GetHandler("default_handler");
    zmq::pollitem_t items[] = {{nullptr, events.GetEventSignalFd(), ZMQ_POLLIN, 0}, {sub.handle(), 0, ZMQ_POLLIN, 0}};
    while (!done()) {
      // The time-out lets done() be checked again when nothing arrives, so a deadline can be
      // overrun by up to about 100 ms.
      zmq::poll(items, 2, std::chrono::milliseconds(100));
      if (items[0].revents & ZMQ_POLLIN) {
        // Read before sending: in the other order, a wake-up raised during the send could be
        // consumed without being served.
        events.ReadEventSignal();
        events.SendEvent();
      }
      if (items[1].revents & ZMQ_POLLIN) {
        std::vector<zmq::message_t> frames;
        // Drains everything queued before done() is asked again, so onEvent may run more often
        // than the caller's target. Frame 0 is the topic and frame 1 the serialized event.
        while (zmq::recv_multipart(sub, std::back_inserter(frames), zmq::recv_flags::dontwait)) {
          TuMessages::EventInput e;
          e.ParseFromArray(frames[1].data(), static_cast<int>(frames[1].size()));
          onEvent(e);
          try {
            // Confirms this id, then sends what waits behind it. If clearEvent throws, the
            // sendEvent is skipped as well.
            h.clearEvent(e.eventid());
            h.sendEvent();
          } catch (const std::exception&) {
            // a resent head that was confirmed already
          }
          // The back_inserter appends, so without this frames[1] would stay the payload of the
          // first message.
          frames.clear();
        }
      }
    }
  }

  zmq::context_t ctx;
  tusim::TimingUnitSim sim;
  std::shared_ptr<ProtobufEvents> pub;
  TuEvents events;
  zmq::socket_t sub{ctx, zmq::socket_type::sub};
};

void EndToEndFigures() {
  const int kSamples = 3000;
  Stand s;
  // Until the subscription has reached the publisher, events may be lost.
  std::atomic<int> received{0};
  {
    // Set by the loop's thread and read by the writer, which sends a start every 5 ms until one
    // event has come through.
    std::atomic<bool> warm{false};
    std::thread w([&] {
      while (!warm) {
        s.sim.Input(tusim::kFlagStart);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    s.Loop([&](const TuMessages::EventInput&) { warm = true; }, [&] { return warm.load(); });
    w.join();
    // Another 200 ms of looping receives and confirms leftover warm-up events, which would
    // otherwise be taken for the first samples.
    auto settle = Clock::now() + std::chrono::milliseconds(200);
    s.Loop([](const TuMessages::EventInput&) {}, [&] { return Clock::now() > settle; });
  }

  std::vector<Clock::time_point> written(kSamples), got(kSamples);
  std::mutex m;
  std::condition_variable cv;
  std::thread writer([&] {
    for (int i = 0; i < kSamples; ++i) {
      written[i] = Clock::now();
      s.sim.Input(tusim::kFlagStart);
      // The next frame waits until the event of this one has arrived. With one frame in flight,
      // event i belongs to frame i and no queueing time enters the figures.
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return received.load() > i; });
    }
  });
  s.Loop(
      [&](const TuMessages::EventInput&) {
        const int i = received.load();
        // The time is taken before the mutex, so waiting for the lock is not measured. The bound
        // covers extra events in the last drain.
        if (i < kSamples) got[i] = Clock::now();
        {
          // Storing under the mutex keeps the writer from missing the notification between testing
          // its condition and going to sleep.
          std::lock_guard<std::mutex> lock(m);
          received.store(i + 1);
        }
        cv.notify_one();
      },
      [&] { return received.load() >= kSamples; });
  writer.join();
  std::vector<double> ours;
  for (int i = 0; i < kSamples; ++i) ours.push_back(Micros(got[i] - written[i]));

  // Raw ZeroMQ in the same run: one two-frame message PUB -> SUB.
  zmq::socket_t pub(s.ctx, zmq::socket_type::pub), sub(s.ctx, zmq::socket_type::sub);
  pub.bind("tcp://127.0.0.1:*");
  sub.set(zmq::sockopt::subscribe, "default_handler");
  sub.connect(kv8zmq::getEndpointFromSocket(pub));
  // A short time-out lets the warm-up send again when a message was dropped before the
  // subscription arrived; -1 below restores blocking receives.
  sub.set(zmq::sockopt::rcvtimeo, 10);
  for (std::vector<zmq::message_t> f;; f.clear()) {  // warm-up until the subscription holds
    pub.send(zmq::str_buffer("default_handler.warm"), zmq::send_flags::sndmore);
    pub.send(zmq::str_buffer("x"));
    if (zmq::recv_multipart(sub, std::back_inserter(f))) break;
  }
  sub.set(zmq::sockopt::rcvtimeo, -1);
  // Gives late warm-up messages time to arrive so that the next loop can discard them; one left
  // over would answer the first measured send too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (std::vector<zmq::message_t> f; zmq::recv_multipart(sub, std::back_inserter(f), zmq::recv_flags::dontwait);)
    f.clear();
  std::vector<double> raw;
  for (int i = 0; i < kSamples; ++i) {
    std::vector<zmq::message_t> f;
    const auto t0 = Clock::now();
    pub.send(zmq::str_buffer("default_handler.EventInput"), zmq::send_flags::sndmore);
    pub.send(zmq::str_buffer("0123456789abcdef"));
    if (!zmq::recv_multipart(sub, std::back_inserter(f))) break;
    raw.push_back(Micros(Clock::now() - t0));
  }
  const auto a = Of(ours), b = Of(raw);
  printf("2. pty frame -> EventInput on SUB: p50 %.0f us, p99 %.0f us; raw ZeroMQ PUB->SUB: p50 %.0f us, p99 %.0f us;"
         " ratios p50 %.1fx, p99 %.1fx (goal: p99 < 2000 us and within 3x)\n",
         a.p50, a.p99, b.p50, b.p99, a.p50 / b.p50, a.p99 / b.p99);
}

void BurstFigures() {
  const int kRounds = 20;
  Stand s;
  // Warm-up as above.
  {
    bool warm = false;
    std::thread w([&] {
      for (int i = 0; i < 400 && !warm; ++i) {
        s.sim.Input(tusim::kFlagStart);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    s.Loop([&](const TuMessages::EventInput&) { warm = true; }, [&] { return warm; });
    w.join();
    auto settle = Clock::now() + std::chrono::milliseconds(200);
    s.Loop([](const TuMessages::EventInput&) {}, [&] { return Clock::now() > settle; });
  }
  size_t frames = 0;
  // Called only for the frame count of one full ring; the rounds below expect two events from each
  // frame.
  tusim::Burst(tusim::kRingCapacity, 0, 1, &frames);
  double total = 0;
  size_t events = 0;
  bool inOrder = true;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<TuMessages::EventInput> got;
    const auto t0 = Clock::now();
    // Writes from its own thread so that the loop can confirm events while the burst is still
    // going in.
    std::thread w([&] { s.sim.Burst(); });
    // A lost event would keep the count short for good; after 30 s the round ends and is reported
    // as incomplete.
    const auto limit = t0 + std::chrono::seconds(30);
    s.Loop([&](const TuMessages::EventInput& e) { got.push_back(e); },
           [&] { return got.size() >= 2 * frames || Clock::now() > limit; });
    total += Seconds(Clock::now() - t0);
    w.join();
    events += got.size();
    // Ids must rise by exactly one, so 7, 8, 10 fails, while equal ticks pass. One bad round
    // spoils the verdict for the whole run.
    for (size_t i = 1; i < got.size(); ++i)
      if (got[i].eventid() != got[i - 1].eventid() + 1 || got[i].ticks() < got[i - 1].ticks()) inOrder = false;
    if (got.size() != 2 * frames) inOrder = false;
  }
  printf("3. burst: %d rounds of one ring (%zu frames, %zu events): %s; confirmed throughput %.0f events/s"
         " (goal >= 2000)\n",
         kRounds, frames, 2 * frames, inOrder ? "complete, in order, consecutive ids" : "INCOMPLETE OR OUT OF ORDER",
         events / total);
}

}  // namespace

int main() {
  // Line buffering shows each figure as soon as it is ready, even when the output goes to a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setlogmask(LOG_UPTO(LOG_WARNING));
  ParserFigures();
  EndToEndFigures();
  BurstFigures();
  return 0;
}
