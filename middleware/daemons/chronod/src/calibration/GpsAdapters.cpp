/*
 * Puts the interfaces used by the alignment and calibration code on top of the real services: the
 * timing unit service, the event publisher and the ZMQ channels. Status calls are turned into
 * protobuf events and queued on the publisher. In the other direction, a subscriber passes each
 * message it receives to the handler given to start.
 */
#include "calibration/GpsAdapters.h"

#include "gps.pb.h"
#include "protobuf_events.h"
#include "timing_unit.pb.h"
#include "tu_service.h"

namespace kv8::gps {

void TuServiceControl::setFixedEvtMask(uint32_t p, uint32_t n) { service_->SetFixedEvtMask(p, n); }
void TuServiceControl::clearFixedEvtMask(uint32_t p, uint32_t n) { service_->ClearFixedEvtMask(p, n); }

void TuServiceControl::setPIO(uint32_t niosOutputs) {
  TuMessages::SetPIO m;
  m.set_nios_outputs(niosOutputs);
  service_->SetPIO(m);
}

void TuServiceControl::clearPIO(uint32_t niosOutputs) {
  TuMessages::ClearPIO m;
  m.set_nios_outputs(niosOutputs);
  service_->ClearPIO(m);
}

void TuServiceControl::setTickTime(int64_t ticks, bool absolute) { service_->SetTickTime(ticks, absolute); }

// The numbers are cast straight to the protobuf enum, so the caller's state values must match
// those of GPSSyncStatus. The same holds for the two calibration status events below.
void PublisherEvents::gpsSync(int oldStatus, int newStatus) {
  TuMessages::EventGPSSync e;
  e.set_old_status(static_cast<TuMessages::GPSSyncStatus>(oldStatus));
  e.set_new_status(static_cast<TuMessages::GPSSyncStatus>(newStatus));
  publisher_->AddMessage(ProtobufEventMsg(e));
}

void PublisherEvents::calibCheckStatus(int status, uint32_t timeRemaining) {
  TuMessages::EventCalibCheckStatus e;
  e.set_status(static_cast<TuMessages::CalibCheckStatus>(status));
  e.set_time_remaining(timeRemaining);
  publisher_->AddMessage(ProtobufEventMsg(e));
}

void PublisherEvents::calibCheckResult(bool needs, int32_t offsetNs) {
  TuMessages::EventCalibCheckResult e;
  e.set_needs_recalibration(needs);
  e.set_offset_ns(offsetNs);
  publisher_->AddMessage(ProtobufEventMsg(e));
}

void PublisherEvents::calibCheckError(const std::string& msg) {
  TuMessages::EventCalibCheckError e;
  e.set_error_msg(msg);
  publisher_->AddMessage(ProtobufEventMsg(e));
}

void PublisherEvents::calibStatus(int status, uint32_t timeRemaining) {
  TuMessages::EventCalibStatus e;
  e.set_status(static_cast<TuMessages::CalibStatus>(status));
  e.set_time_remaining(timeRemaining);
  publisher_->AddMessage(ProtobufEventMsg(e));
}

void PublisherEvents::calibResult(int32_t offsetNs) {
  TuMessages::EventCalibResult e;
  e.set_offset_ns(offsetNs);
  publisher_->AddMessage(ProtobufEventMsg(e));
}

void PublisherEvents::calibError(const std::string& msg) {
  TuMessages::EventCalibError e;
  e.set_error_msg(msg);
  publisher_->AddMessage(ProtobufEventMsg(e));
}

ZmqMessageFeed::ZmqMessageFeed(const std::string& endpoint, const std::string& topic, bool recentMessageOnly)
    : sub_(endpoint, topic, ZmqSubscriber::THREADED, recentMessageOnly) {
  // The callback captures this, so the feed must stay alive for as long as the subscriber can
  // deliver.
  sub_.NewMessage += [this](NotifierSource, NewMessageItem item) {
    // The handler is copied under the lock and called outside it, so a slow handler does not block
    // a start call. Without a handler the message is dropped.
    Handler h;
    {
      std::lock_guard<std::mutex> lk(mtx_);
      h = handler_;
    }
    if (h) h(item.Data);
  };
}

ZmqMessageFeed::~ZmqMessageFeed() { sub_.Stop(); }

void ZmqMessageFeed::start(Handler handler) {
  {
    // The handler is stored before the subscriber starts, so the first message already finds it.
    std::lock_guard<std::mutex> lk(mtx_);
    handler_ = std::move(handler);
  }
  sub_.Start();
}

void ZmqMessageFeed::stop() { sub_.Stop(); }

void ZmqNavdRequests::enable(bool on, std::chrono::milliseconds timeout) {
  GPSMessages::Enable req;
  req.set_en_gps(on);
  // Execute takes the timeout as a plain int of milliseconds. The reply is not looked at.
  client_.Execute<GPSMessages::RPCSimpleResp>(req, static_cast<int>(timeout.count()));
}

bool ZmqNavdRequests::statusUtcValid(std::chrono::milliseconds timeout) {
  GPSMessages::RPCSimpleReq req;
  req.set_reqtype(GPSMessages::GPS_STATUS);
  return client_.Execute<GPSMessages::RespStatus>(req, static_cast<int>(timeout.count())).valid_utc_time();
}

}  // namespace kv8::gps
