#pragma once
// Stand-in for the outside power daemon voltd: answers PowerMessages
// requests (REP, port 5000) and publishes battery values under
// "RespBatteryValue." + name (PUB, port 5001). Values are set by tests and by
// the simulated device; PmSystem requests are recorded and never acted on.

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "voltd.pb.h"
#include "zmq/zmq_kv8.h"

namespace voltdsim {

using Frames = std::vector<std::string>;

// The protocol: frames in, frames out; knows no sockets or threads.
class VoltdModel {
 public:
  // What a named request gets instead of its answer: an RPCError, or no
  // answer at all (the client's time-out).
  enum class Failure { None, Error, Silent };

  VoltdModel();

  // One reply for every request, malformed ones too; empty for a request
  // that is to stay unanswered (Failure::Silent).
  Frames handle(const Frames& request);

  // `request` is the request's type name ("PwrOnOff", "PmSystem",
  // "GetBatteryValue") or, for simple requests, the request type
  // ("SETBATTCALIBRATION"). Lasts until set back to None.
  void setFailure(const std::string& request, Failure failure);
  // The end of a battery calibration: the result first, then the mode 0.
  void calibrationEnd(int32_t result);

  void setValue(const std::string& name, int32_t value);
  void setString(const std::string& name, const std::string& value);
  bool value(const std::string& name, PowerMessages::RespBatteryValue* out) const;
  std::vector<std::string> names() const;

  // Values changed since the last call, to be published.
  std::vector<PowerMessages::RespBatteryValue> takeChanged();
  std::vector<PowerMessages::RespBatteryValue> all() const;

  const std::vector<PowerMessages::PmSystem::PmSystemMode>& pmSystemRequests() const { return pmSystem_; }
  // Every request's type name, in arrival order.
  const std::vector<std::string>& requestLog() const { return requests_; }
  uint32_t powerSources() const { return sources_; }
  std::vector<PowerMessages::BuzzerOn> buzzerRequests() const { return buzzer_; }
  const std::vector<PowerMessages::PwrOnOff>& pwrOnOffRequests() const { return pwrOnOff_; }

  static std::string topicOf(const std::string& name) { return "RespBatteryValue." + name; }

 private:
  Frames error(PowerMessages::RPCRequestType type, const std::string& message) const;
  Frames simple(PowerMessages::RPCRequestType type) const;
  Frames handleSimple(const std::string& payload);
  void touch(const std::string& name);
  Failure failureOf(const std::string& request) const;

  std::map<std::string, Failure> failures_;
  std::vector<PowerMessages::PwrOnOff> pwrOnOff_;
  std::map<std::string, PowerMessages::RespBatteryValue> values_;
  std::vector<std::string> changed_;
  std::vector<PowerMessages::PmSystem::PmSystemMode> pmSystem_;
  std::vector<PowerMessages::BuzzerOn> buzzer_;
  std::vector<std::string> requests_;
  uint32_t sources_ = 0;
};

// The model on sockets, served by a thread of its own.
class VoltdSim {
 public:
  // Binds both sockets (zmq::error_t when a port is taken) and starts serving.
  explicit VoltdSim(const std::string& rpcEndpoint = kv8zmq::localEndpoint(kv8zmq::VOLTD_RPC),
                    const std::string& pubEndpoint = kv8zmq::localEndpoint(kv8zmq::VOLTD_PUB),
                    int publishPeriodMs = 0);
  ~VoltdSim();
  VoltdSim(const VoltdSim&) = delete;
  VoltdSim& operator=(const VoltdSim&) = delete;

  // Bound endpoints, with the ports the system chose for "*".
  std::string rpcEndpoint() const { return rpcEndpoint_; }
  std::string pubEndpoint() const { return pubEndpoint_; }

  // Changes are published at once.
  void setValue(const std::string& name, int32_t value);
  void setString(const std::string& name, const std::string& value);
  // Publishes every value once.
  void publishAll();
  void setFailure(const std::string& request, VoltdModel::Failure failure);
  void calibrationEnd(int32_t result);
  // How long an unanswered request waits before the late error reply that
  // frees the socket (longer than the clients' time-out).
  void setSilenceMs(int ms) { silenceMs_ = ms; }
  std::vector<PowerMessages::PwrOnOff> pwrOnOffRequests() const;
  // Runs on the serving thread when a PmSystem request arrives, before it is
  // answered: sees the moment of the request (set before the client asks).
  void setPmSystemHook(std::function<void(PowerMessages::PmSystem::PmSystemMode)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    pmHook_ = std::move(hook);
  }

  bool value(const std::string& name, PowerMessages::RespBatteryValue* out) const;
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.names();
  }
  std::vector<PowerMessages::PmSystem::PmSystemMode> pmSystemRequests() const;
  std::vector<std::string> requestLog() const;
  uint32_t powerSources() const;

 private:
  void loop();
  void wake();
  void publish(const std::vector<PowerMessages::RespBatteryValue>& values);

  mutable std::mutex mutex_;
  VoltdModel model_;
  bool publishAll_ = false;
  zmq::context_t ctx_{1};
  zmq::socket_t rep_;
  zmq::socket_t pub_;
  std::string rpcEndpoint_;
  std::string pubEndpoint_;
  int publishPeriodMs_;
  std::atomic<int> silenceMs_{6000};
  std::function<void(PowerMessages::PmSystem::PmSystemMode)> pmHook_;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace voltdsim
