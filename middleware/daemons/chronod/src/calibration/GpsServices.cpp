// The daemon's GPS time alignment and calibration supervisor, built on the
// device service and the publisher and wired to the event reader's pulses.
#include "gps_services.h"

#include "calibration/GpsAdapters.h"
#include "calibration/TuGPSCalibration.h"
#include "calibration/TuGPSSync.h"
#include "kv8exceptions.h"
#include "timing_unit.pb.h"
#include "tu_calibration.h"
#include "tu_events.h"
#include "tu_service.h"
#include "zmq/zmq_kv8.h"

namespace {

using namespace kv8::gps;

// Translates between the protobuf requests of the daemon's interface and TuGPSSync, which it owns.
class SyncService : public GpsSyncControl {
 public:
  explicit SyncService(std::unique_ptr<TuGPSSync> s) : sync(std::move(s)) {}
  void ApplyGPSSetSync(const TuMessages::GPSSetSync& request) override {
    // The offset goes first because SetMode restarts the alignment, and the first pair after that
    // must already be computed with the new offset.
    sync->SetTimezoneOffset(request.tz_offset());
    sync->SetMode(TuGPSSync::FromModeNumber(request.mode()));
  }
  TuMessages::RespGPSSyncStatus GetGPSSyncStatus() override {
    auto st = sync->GetStatus();
    TuMessages::RespGPSSyncStatus r;
    // Mode and state are cast by number, so the enums of TuGPSSync and the protobuf definitions
    // must keep equal values.
    r.set_mode(static_cast<TuMessages::GPSSyncMode>(st.mode));
    r.set_tz_offset(st.tzOffset);
    r.set_sync_status(static_cast<TuMessages::GPSSyncStatus>(st.state));
    r.set_sync_count(static_cast<uint32_t>(st.syncCount));
    r.set_last_tick_diff(st.lastTickDiff);
    return r;
  }
  void TimeoutCheck() override { sync->TimeoutCheck(); }
  TuGPSSync& Sync() { return *sync; }

 private:
  std::unique_ptr<TuGPSSync> sync;
};

class CalibService : public CalibrationControl {
 public:
  explicit CalibService(std::unique_ptr<TuGPSCalibration> c) : calib(std::move(c)) {}
  void StartTest() override { calib->StartTest(); }
  void StartCalibration() override { calib->StartCalibration(); }
  void Stop() override { calib->Stop(); }

 private:
  std::unique_ptr<TuGPSCalibration> calib;
};

}  // namespace

GpsServices MakeGpsServices(std::shared_ptr<TuService> service, std::shared_ptr<ProtobufEvents> publisher,
                            TuEvents& events) {
  auto clock = std::make_shared<DeviceClock>();
  auto tu = std::make_shared<TuServiceControl>(service);
  // Alignment and calibration share this one gate. With separate gates, the end of a calibration
  // would switch off the pulses the alignment still needs.
  auto gate = std::make_shared<GnssPulseGate>(tu, clock);
  auto status = std::make_shared<PublisherEvents>(publisher);

  auto pulses =
      std::make_shared<ZmqMessageFeed>(kv8zmq::localEndpoint(kv8zmq::NAVD_TIMEPULSE_PUB), "", /*recent*/ true);
  auto sync = std::make_unique<TuGPSSync>(gate, status, pulses, clock);
  sync->evt_adjust_ticks = [service](const TuGPSSync::EvtAdjustTicks& a) {
    // A failed tick adjustment is logged here. If it escaped, it would unwind through the pair
    // handling and skip the clock setting and state change that follow.
    try {
      service->SetTickTime(a.Ticks, a.Absolute);
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "Exception in TuGPSSync::SetAdjustTicksEvent handler: %s\n", e.what());
    }
  };

  TuGPSCalibration::Platform cp;
  cp.clock = clock;
  // These are factories, not objects, because every calibration run gets its own request client
  // and status feed.
  cp.navd = [] { return std::make_shared<ZmqNavdRequests>(kv8zmq::localEndpoint(kv8zmq::NAVD_RPC)); };
  cp.statusFeed = [] {
    return std::make_shared<ZmqMessageFeed>(kv8zmq::localEndpoint(kv8zmq::NAVD_EVT_PUB), "EventStatus", false);
  };
  // Called when a recalibration aborts, to put back the stored DAC value. A mere check does not
  // use it.
  cp.restoreDac = [] { TuDACCalibration::SetFromFile(); };
  auto calib = std::make_unique<TuGPSCalibration>(tu, gate, status, cp);

  // GNSS pulses go to the alignment and the calibration, never to a client
  // queue. This runs under the reader's enqueue lock: nothing here waits.
  TuGPSSync* syncPtr = sync.get();
  // The handler shares ownership of the timer but holds only a plain pointer to the alignment, so
  // the returned sync service must outlive event delivery.
  std::shared_ptr<kv8::GPSTimer> timer = calib->Timer();
  events.NewEvent += [syncPtr, timer](NotifierSource, std::shared_ptr<EvtQueueItem> item) {
    try {
      EventName(*item);
      auto* input = dynamic_cast<TuMessages::EventInput*>(item->msg.get());
      // Any other event leaves with HandleEvent untouched and takes its normal way.
      if (!input || input->type() != TuMessages::EVTTYPE_GNSS_PULSE) return;
      kv8::log(LOG_DEBUG, "EVTTYPE_GNSS_PULSE: %lld\n", static_cast<long long>(input->ticks()));
      syncPtr->RouteGnssPulse(input->ticks());
      // The timer gets the count in either form, whereas RouteGnssPulse drops it while the raw
      // counter is on.
      timer->lastTick = kv8::GPSTick{input->ticks()};
      item->HandleEvent = false;
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "Exception in GPS time pulse event handler: %s\n", e.what());
    }
  };

  GpsServices out;
  // Moving the unique_ptr does not move the object, so syncPtr in the event handler stays valid.
  out.sync = std::make_unique<SyncService>(std::move(sync));
  out.calib = std::make_unique<CalibService>(std::move(calib));
  return out;
}
