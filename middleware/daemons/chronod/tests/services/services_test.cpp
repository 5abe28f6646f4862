/*
 * Checks that tearing down a ChronodServices stops the event reader before it destroys a service
 * the reader's observers call. A simulated timing unit feeds pulses to TuEvents, whose observer
 * calls a watched GPS service. When the scope ends, that service's destructor notes whether the
 * reader was already gone.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "chronod_services.h"
#include "fake_store.h"
#include "tusim/timing_unit_sim.h"

namespace {

// A GPS service that the reader thread's observer calls for every pulse; it
// notes whether the reader was still there when it was destroyed.
class WatchedGps : public GpsSyncControl {
 public:
  explicit WatchedGps(ChronodServices& s, bool& readerGone) : services(s), gone(readerGone) {}
  // Looks into the struct while it is being torn down, so both references must outlive this
  // object.
  ~WatchedGps() override { gone = services.events == nullptr; }
  void ApplyGPSSetSync(const TuMessages::GPSSetSync&) override {}
  TuMessages::RespGPSSyncStatus GetGPSSyncStatus() override { return {}; }
  void TimeoutCheck() override {}
  void Pulse() { ++pulses; }

  ChronodServices& services;
  bool& gone;
  // Atomic because the reader thread counts while the test thread polls.
  std::atomic<int> pulses{0};
};

TEST(ChronodServices, ReaderStopsBeforeTheServicesItsObserversCall) {
  zmq::context_t ctx;
  tusim::TimingUnitSim sim;
  bool readerGoneFirst = false;
  int pulsesSeen = 0;
  {
    ChronodServices s;
    s.publisher = std::make_shared<ProtobufEvents>(ctx, "tcp://127.0.0.1:*");
    auto store = std::make_shared<FakeStore>();
    store->values["/tu/status/ready"] = "1";
    s.service = std::make_shared<TuService>("/tu", store, TuIdentity{});
    s.events = std::make_unique<TuEvents>(sim.SlavePath(), s.publisher);
    auto gps = std::make_unique<WatchedGps>(s, readerGoneFirst);
    WatchedGps* g = gps.get();
    // The plain pointer keeps nothing alive: a pulse delivered after the service is destroyed
    // would call into freed memory.
    s.events->NewEvent += [g](NotifierSource, std::shared_ptr<EvtQueueItem>) { g->Pulse(); };
    s.gps.sync = std::move(gps);
    s.rpc = std::make_unique<TuRPC>(ctx, "tcp://127.0.0.1:*");
    s.rpc->SetTuEvents(s.events.get());
    s.rpc->SetTuGPSSync(s.gps.sync.get());

    sim.GnssPulse(sim.Ticks().Now());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g->pulses == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Copied before the burst below, so exactly the one pulse sent so far is expected.
    pulsesSeen = g->pulses;
    for (int i = 0; i < 50; ++i) sim.GnssPulse(sim.Ticks().Now());  // still arriving while it stops
  }
  EXPECT_EQ(pulsesSeen, 1);
  EXPECT_TRUE(readerGoneFirst);
}

}  // namespace
