// libFuzzer over the intake of navd's time-pulse messages: raw and
// well-formed messages interleaved with the timing unit's pulses, device
// time, mode changes and the main loop's time-out check. Invariants:
// nothing escapes, and the state always fits the mode.
#include <fuzzer/FuzzedDataProvider.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "GpsFakes.h"
#include "calibration/TuGPSSync.h"
#include "gps.pb.h"

using namespace kv8::gps;
using namespace kv8::gps::test;

namespace {

// abort() raises a signal that libFuzzer reports as a crash, keeping the input that led to it.
[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_UPTO(LOG_EMERG));
  return 0;
}

// Everything is built anew for each input, so a failure depends on that input alone and can be
// replayed from it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto clock = std::make_shared<FakeClock>();
  auto tu = std::make_shared<FakeTu>();
  auto events = std::make_shared<RecordingEvents>();
  auto feed = std::make_shared<FakeFeed>();
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  // The cast comes first because the product, 1.6e15 microseconds, does not fit in 32 bits.
  clock->wall = std::chrono::microseconds(int64_t(1600000000) * 1000000);
  TuGPSSync sync(gate, events, feed, clock);
  sync.evt_adjust_ticks = [&](const TuGPSSync::EvtAdjustTicks& a) { tu->setTickTime(a.Ticks, a.Absolute); };
  // Starts out synchronizing, so pulses and messages meet an enabled alignment from the first
  // step; case 6 may change the mode later.
  sync.SetMode(TuGPSSync::SM_SYNC_CONTINUOUS);
  try {
    // At most 64 steps, fewer when the input runs out, which bounds the time for one input.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
      switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
          sync.RouteGnssPulse(in.ConsumeIntegral<int64_t>());
          break;
        case 1:
          feed->deliver(in.ConsumeRandomLengthString(64));
          break;
        case 2: {
          GPSMessages::EventTimePulse p;
          p.set_is_valid(in.ConsumeBool());
          p.set_unixtime(in.ConsumeIntegral<int64_t>());
          feed->deliver(p.SerializeAsString());
          break;
        }
        case 3: {
          // A near-consistent pair: the pulse of a second and its message.
          const int64_t second = in.ConsumeIntegralInRange<int64_t>(0, int64_t(1) << 34);
          // For second 100 the pulse lies within 40 ticks of 100 * TICKS_PER_SEC, and the message
          // that follows carries 101. Random values alone would hardly ever form such a pair.
          sync.RouteGnssPulse(second * TuGPSSync::TICKS_PER_SEC + in.ConsumeIntegralInRange<int>(-40, 40));
          clock->advance(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 600)));
          GPSMessages::EventTimePulse p;
          p.set_is_valid(true);
          p.set_unixtime(second + 1);
          feed->deliver(p.SerializeAsString());
          break;
        }
        case 4:
          clock->advance(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 2000)));
          break;
        case 5:
          sync.TimeoutCheck();
          break;
        case 6:
          sync.SetMode(TuGPSSync::FromModeNumber(in.ConsumeIntegralInRange<int>(-1, 3)));
          break;
        default:
          sync.SetTimezoneOffset(in.ConsumeIntegral<int32_t>());
          break;
      }
      const auto st = sync.GetStatus();
      // Fails in both directions: a disabled mode with an active state, or an active mode with a
      // disabled state. Checking after each step pins the break to the step just taken.
      if ((st.mode == TuGPSSync::SM_DISABLED) != (st.state == TuGPSSync::SS_DISABLED))
        Broken("state does not fit the mode");
      // The recorded calls are not examined here, only dropped so that they don't pile up over the
      // steps.
      tu->takeCalls();
      events->take();
      clock->wallSets.clear();
      clock->rtcSets.clear();
    }
  } catch (...) {
    Broken("exception left the alignment");
  }
  return 0;
}
