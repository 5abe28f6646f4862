/*
 * Translates the abstract calls of the alignment and the calibration into calls on concrete
 * objects. The timing-unit and publisher adapters share ownership of their target, while the two
 * ZeroMQ adapters hold theirs by value. Received data runs the other way, from the subscription to
 * the handler passed to start.
 */
#pragma once
// The GPS alignment's and the calibration's seams on the daemon's real
// parts: the device service, the publisher, and navd's ports over ZeroMQ.
#include <memory>
#include <mutex>
#include <string>

#include "calibration/Seams.h"
#include "zmq/zmq_rpc.h"
#include "zmq/zmq_subscriber.h"

// Forward declarations are enough here because shared_ptr accepts an incomplete type; code that
// calls into these classes needs their full definitions.
class TuService;
class ProtobufEvents;

namespace kv8::gps {

class TuServiceControl : public TuControl {
 public:
  explicit TuServiceControl(std::shared_ptr<TuService> service) : service_(std::move(service)) {}
  void setFixedEvtMask(uint32_t maskPos, uint32_t maskNeg) override;
  void clearFixedEvtMask(uint32_t maskPos, uint32_t maskNeg) override;
  void setPIO(uint32_t niosOutputs) override;
  void clearPIO(uint32_t niosOutputs) override;
  void setTickTime(int64_t ticks, bool absolute) override;

 private:
  std::shared_ptr<TuService> service_;
};

// Status events under their bare message names.
class PublisherEvents : public StatusEvents {
 public:
  explicit PublisherEvents(std::shared_ptr<ProtobufEvents> publisher) : publisher_(std::move(publisher)) {}
  void gpsSync(int oldStatus, int newStatus) override;
  // The run counts its remaining time in int64_t, so a negative value must not reach this unsigned
  // parameter: -1 would turn into 4294967295.
  void calibCheckStatus(int status, uint32_t timeRemaining) override;
  void calibCheckResult(bool needsRecalibration, int32_t offsetNs) override;
  void calibCheckError(const std::string& msg) override;
  void calibStatus(int status, uint32_t timeRemaining) override;
  void calibResult(int32_t offsetNs) override;
  void calibError(const std::string& msg) override;

 private:
  std::shared_ptr<ProtobufEvents> publisher_;
};

// A threaded subscription of the common library.
class ZmqMessageFeed : public MessageFeed {
 public:
  ZmqMessageFeed(const std::string& endpoint, const std::string& topic, bool recentMessageOnly);
  ~ZmqMessageFeed() override;
  void start(Handler handler) override;
  void stop() override;

 private:
  std::mutex mtx_;
  Handler handler_;
  // Declared last and therefore destroyed first, so handler_ and mtx_ still exist while the
  // subscription is torn down.
  ZmqSubscriber sub_;
};

class ZmqNavdRequests : public NavdRequests {
 public:
  explicit ZmqNavdRequests(const std::string& endpoint) : client_(endpoint) {}
  void enable(bool on, std::chrono::milliseconds timeout) override;
  bool statusUtcValid(std::chrono::milliseconds timeout) override;

 private:
  ZmqRPCClient client_;
};

}  // namespace kv8::gps
