// Figures of the GPS time alignment (printed, not judged):
//  1. a simulated hour with up to 100 ppm oscillator drift, navd messages
//     150 ms +- 100 ms after the edge and 1 % lost or duplicated messages and
//     lost timing-unit pulses: false disables, mis-pairings, largest tick error;
//  2. timing-event latency (frame written -> main loop woken) while
//     corrections run and every attribute acknowledgement takes 100 ms.
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "GpsFakes.h"
#include "calibration/TuGPSSync.h"
#include "gps.pb.h"
#include "protobuf_events.h"
#include "timing_unit.pb.h"
#include "tu_events.h"
#include "tusim/timing_unit_sim.h"

using namespace kv8::gps;
using namespace kv8::gps::test;
using namespace std::chrono;

namespace {

std::string Pulse(bool valid, int64_t unixtime) {
  GPSMessages::EventTimePulse p;
  p.set_is_valid(valid);
  p.set_unixtime(unixtime);
  return p.SerializeAsString();
}

// The timing unit's counter: true ticks plus an offset the corrections move,
// running fast or slow by the drift.
struct Counter : FakeTu {
  double offset = 0;
  void setTickTime(int64_t t, bool abs) override {
    FakeTu::setTickTime(t, abs);
    offset += static_cast<double>(t);
    lastCorrection = t;
  }
  int64_t lastCorrection = 0;
};

void SimulatedHour(double driftPpm, unsigned seed) {
  kv8::LogCapture quiet;  // keeps the hour's log lines out of the figures
  std::mt19937 rng(seed);
  auto clock = std::make_shared<FakeClock>();
  auto tu = std::make_shared<Counter>();
  auto events = std::make_shared<RecordingEvents>();
  auto feed = std::make_shared<FakeFeed>();
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  TuGPSSync sync(gate, events, feed, clock);
  sync.evt_adjust_ticks = [&](const TuGPSSync::EvtAdjustTicks& a) { tu->setTickTime(a.Ticks, a.Absolute); };
  sync.SetMode(TuGPSSync::SM_SYNC_CONTINUOUS);

  const int64_t base = 1700000000;
  tu->offset = 123456789;  // far off before the first alignment
  std::uniform_int_distribution<int> latency(50, 250), readerDelay(0, 2), percent(0, 99);
  int falseDisables = 0, misPairings = 0, firstSyncAt = -1;
  int64_t worst = 0;
  int64_t lastMs = 0;
  for (int s = 0; s < 3600; ++s) {
    // Drift wanders within the limit.
    double drift = driftPpm * std::sin(s / 600.0 + seed);
    int64_t trueTicks = (base + s) * TuGPSSync::TICKS_PER_SEC;
    int64_t tuTicks = static_cast<int64_t>(std::llround(trueTicks + tu->offset));
    tu->offset += drift * 1e-6 * TuGPSSync::TICKS_PER_SEC;  // over the coming second
    std::multimap<int64_t, int> timeline;  // ms in the run -> 0 TU pulse, 1 navd message
    int64_t edgeMs = int64_t(s) * 1000;
    if (percent(rng) != 0) timeline.emplace(edgeMs + readerDelay(rng), 0);
    if (percent(rng) != 0) {
      int64_t at = edgeMs + latency(rng);
      timeline.emplace(at, 1);
      if (percent(rng) == 0) timeline.emplace(at + 5, 1);
    }
    for (auto& [ms, what] : timeline) {
      clock->advance(milliseconds(ms - lastMs));
      lastMs = ms;
      if (what == 0) {
        sync.RouteGnssPulse(tuTicks);
      } else {
        tu->lastCorrection = 0;
        feed->deliver(Pulse(true, base + s + 1));
        if (firstSyncAt >= 0 && std::llabs(tu->lastCorrection) > 14) ++misPairings;
      }
    }
    auto st = sync.GetStatus();
    if (st.state == TuGPSSync::SS_SYNCED && firstSyncAt < 0) firstSyncAt = s;
    if (st.mode == TuGPSSync::SM_DISABLED) {
      ++falseDisables;
      sync.SetMode(TuGPSSync::SM_SYNC_CONTINUOUS);
      firstSyncAt = -1;
    }
    if (firstSyncAt >= 0 && s > firstSyncAt) worst = std::max<int64_t>(worst, std::llabs(tuTicks - trueTicks));
    clock->advance(milliseconds(1000 * (s + 1) - lastMs));
    lastMs = 1000 * (s + 1);
    sync.TimeoutCheck();
  }
  int rejected = 0;
  for (auto& t : quiet.texts()) rejected += t.find("paired with another second") != std::string::npos;
  std::printf(
      "hour at %5.1f ppm: false disables %d, mis-pairings applied %d (rejected %d), largest tick error %lld ticks\n",
      driftPpm, falseDisables, misPairings, rejected, static_cast<long long>(worst));
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Frame written -> event signal readable, for `n` start inputs.
std::vector<double> EventLatency(bool corrections, int n) {
  kv8::LogCapture quiet;
  zmq::context_t ctx;
  auto publisher = std::make_shared<ProtobufEvents>(ctx, "tcp://127.0.0.1:*");
  tusim::TimingUnitSim sim;
  TuEvents events(sim.SlavePath(), publisher);
  auto clock = std::make_shared<FakeClock>();
  auto tu = std::make_shared<FakeTu>();
  tu->delay = milliseconds(100);  // every attribute acknowledgement
  auto feed = std::make_shared<FakeFeed>();
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  auto status = std::make_shared<RecordingEvents>();
  TuGPSSync sync(gate, status, feed, clock);
  sync.evt_adjust_ticks = [&](const TuGPSSync::EvtAdjustTicks& a) { tu->setTickTime(a.Ticks, a.Absolute); };
  events.NewEvent += [&](NotifierSource, std::shared_ptr<EvtQueueItem> item) {
    auto* in = dynamic_cast<TuMessages::EventInput*>(item->msg.get());
    if (in && in->type() == TuMessages::EVTTYPE_GNSS_PULSE) {
      sync.RouteGnssPulse(in->ticks());
      item->HandleEvent = false;
    }
  };
  sync.SetMode(TuGPSSync::SM_SYNC_CONTINUOUS);

  std::atomic<bool> stop{false};
  std::thread gps;
  if (corrections) {
    gps = std::thread([&] {
      for (int64_t s = 1; !stop; ++s) {
        // Each pair is 5 ticks off: a correction that holds the alignment
        // for the 100 ms acknowledgement.
        sim.GnssPulse(s * TuGPSSync::TICKS_PER_SEC - 5);
        std::this_thread::sleep_for(milliseconds(5));
        feed->deliver(Pulse(true, s + 1));
      }
    });
  }
  std::vector<double> lat;
  for (int i = 0; i < n; ++i) {
    events.ReadEventSignal();
    auto t0 = steady_clock::now();
    sim.Input(tusim::kFlagStart);
    for (;;) {
      pollfd p{events.GetEventSignalFd(), POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      if (events.ReadEventSignal() > 0) break;
    }
    lat.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    events.SendEvent();
    std::this_thread::sleep_for(milliseconds(2));
  }
  stop = true;
  if (gps.joinable()) gps.join();
  return lat;
}

}  // namespace

int main() {
  for (double ppm : {0.0, 20.0, 100.0}) SimulatedHour(ppm, 7);
  for (bool corr : {false, true}) {
    auto lat = EventLatency(corr, 1000);
    std::printf("event latency %-28s p50 %.3f ms, p99 %.3f ms, max %.3f ms (goal p99 <= 5 ms)\n",
                corr ? "during 100 ms corrections:" : "without GPS activity:", Percentile(lat, 0.5),
                Percentile(lat, 0.99), Percentile(lat, 1.0));
  }
  return 0;
}
