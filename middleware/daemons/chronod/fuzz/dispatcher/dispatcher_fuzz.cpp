// libFuzzer over chronod's request dispatcher: any frames on its REP socket,
// every request type with random bodies. Invariants: nothing escapes, every
// request gets a two-frame reply, and no host clock is touched (the clock
// and the attribute store are recording fakes).
#include <fuzzer/FuzzedDataProvider.h>

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "fake_clock.h"
#include "fake_store.h"
#include "protobuf_events.h"
#include "tu_events.h"
#include "tu_rpc.h"
#include "tu_service.h"
#include "tusim/timing_unit_sim.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

class NullPublisher : public ProtobufEvents {
 public:
  void AddMessage(const ProtobufEventMsg&) override {}
};

// Request names of the schema, so that bodies reach the parsers behind them.
const char* const kMethods[] = {"RPCSimpleReq", "RegisterEventHandler", "ConfirmEvent", "ClearAllEvents",
                                "GPSSetSync", "SetEvtMask", "SetTickTime", "SetPIO", "ClearPIO",
                                "SetAdcTimingLimits", "SetOutputTriggerTime", "SetTimInpMirrorOut",
                                "SetNoiseFilter", "EventInput", "Ping", "Nonsense"};

struct Daemon {
  Daemon() {
    const std::string B = "/tu";
    for (const char* a : {"/config/evt_mask_redg", "/config/evt_mask_fedg", "/config/op_mask", "/config/tim_out_state",
                          "/config/tim_out_trig", "/config/tim_inp_i0_mirror", "/config/tim_inp_i1_mirror",
                          "/config/evt_noise_mask", "/config/nf_time_line0", "/config/nf_time_line1",
                          "/config/inp_i0_limit_high_mV", "/config/inp_i0_limit_low_mV",
                          "/config/inp_i1_limit_high_mV", "/config/inp_i1_limit_low_mV", "/status/timinp_lines"})
      store->values[B + a] = "0";
    store->values[B + "/status/ready"] = "1";
    store->values[B + "/status/version"] = "2.4.1";
    service = std::make_unique<TuService>(B, store, TuIdentity{[] { return 42u; }, [] { return 3u; },
                                                               [] { return std::string("cadrix-000042"); }});
    events = std::make_unique<TuEvents>(sim.SlavePath(), std::make_shared<NullPublisher>());
    TuRPCPlatform platform;
    platform.clock = clock;
    platform.deviceInfo = [] { return TuMessages::RespDeviceInfo(); };
    platform.dacCalibrationFile = "/nonexistent/dac";
    platform.rtcCalibrationFile = "/nonexistent/rtc";
    rpc = std::make_unique<TuRPC>(ctx, "inproc://dispatcher", platform);
    rpc->SetTuService(service.get());
    rpc->SetTuEvents(events.get());
    client.set(zmq::sockopt::linger, 0);
    client.set(zmq::sockopt::rcvtimeo, 2000);
    client.connect("inproc://dispatcher");
  }

  zmq::context_t ctx;
  tusim::TimingUnitSim sim;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<TuService> service;
  std::unique_ptr<TuEvents> events;
  std::unique_ptr<TuRPC> rpc;
  zmq::socket_t client{ctx, zmq::socket_type::dealer};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_UPTO(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Daemon* d = new Daemon();
  FuzzedDataProvider in(data, size);
  // 1 to 3 frames (a request has at least one); the first often names a
  // request of the schema.
  const int frames = in.ConsumeIntegralInRange<int>(1, 3);
  std::vector<std::string> parts;
  for (int i = 0; i < frames; ++i) {
    if (i == 0 && in.ConsumeBool())
      parts.push_back(kMethods[in.ConsumeIntegralInRange<size_t>(0, sizeof kMethods / sizeof *kMethods - 1)]);
    else
      parts.push_back(i + 1 == frames ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(64));
  }
  // A dealer speaks for a REQ: empty delimiter, then the frames.
  d->client.send(zmq::message_t(), zmq::send_flags::sndmore);
  for (size_t i = 0; i < parts.size(); ++i)
    d->client.send(zmq::buffer(parts[i]), i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  try {
    if (!d->rpc->Poll(2000)) Broken("request not seen");
    d->rpc->ReadAndExecute();
  } catch (...) {
    Broken("exception left the dispatcher");
  }
  std::vector<zmq::message_t> reply;
  do {
    zmq::message_t m;
    if (!d->client.recv(m)) Broken("request not answered");
    reply.push_back(std::move(m));
  } while (reply.back().more());
  if (reply.size() != 3 || reply[0].size() != 0) Broken("reply is not two frames");
  // Keep the fakes' records from growing over the run.
  {
    std::lock_guard<std::mutex> lk(d->clock->mtx);
    d->clock->systemClock.clear();
    d->clock->rtc.clear();
  }
  {
    std::lock_guard<std::mutex> lk(d->store->mtx);
    d->store->log.clear();
  }
  return 0;
}
