// TuRPC: chronod's remote-call server on port 6000. Every request of the
// TuMessages schema becomes a call on one of the daemon's services; every
// failure becomes an "RPCError" reply with the request number and the text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device_versions.h"
#include "gps_seams.h"
#include "serialno.h"
#include "tick_clock.h"
#include "timing_unit.pb.h"
#include "tu_calibration.h"
#include "zmq/zmq_rpc.h"

class TuService;
class TuEvents;

class TuRPCException : public ZmqRPCException {
 public:
  explicit TuRPCException(const std::string& text) : ZmqRPCException(text) {}
  explicit TuRPCException(const char* text) : ZmqRPCException(text) {}
};

// Where the device information lives; tests point it elsewhere.
struct DeviceInfoFiles {
  std::string serialno = kv8::SerialNo::SERIALNO_PATH;
  std::string hwcsd = kv8::SerialNo::HWCSD_PATH;
  std::string appVersion = kv8::Version::APP_VERSION_PATH;
  std::string tuVersion = kv8::Version::TU_VERSION_PATH;
  std::string buildDate = kv8::BuildDate::BUILDDATE_PATH;
};

// The device information of GET_DEVICEINFO, read from the device's files.
// A missing or damaged serial number or PCB code throws.
TuMessages::RespDeviceInfo ReadDeviceInfo(const DeviceInfoFiles& files);
inline TuMessages::RespDeviceInfo ReadDeviceInfo() { return ReadDeviceInfo(DeviceInfoFiles()); }

// The platform a dispatcher works on; defaults are the device's.
struct TuRPCPlatform {
  std::shared_ptr<SystemClock> clock = std::make_shared<LinuxClock>();
  std::function<TuMessages::RespDeviceInfo()> deviceInfo = [] { return ReadDeviceInfo(); };
  std::string dacCalibrationFile = TuDACCalibration::kFile;
  std::string rtcCalibrationFile = TuRTCCalibration::kFile;
};

class TuRPC : public ZmqRPC {
 public:
  // The number of a request that has none of its own.
  static constexpr uint32_t kNoRequestType = 2147483647;

  TuRPC(zmq::context_t& ctx, const std::string& endpoint, TuRPCPlatform platform = TuRPCPlatform());

  void SetTuService(TuService* service) { tuService = service; }
  void SetTuEvents(TuEvents* events) { tuEvents = events; }
  void SetTuGPSSync(GpsSyncControl* sync) { tuGPSSync = sync; }
  void SetTuCalibration(CalibrationControl* calib) { tuGPSCalib = calib; }

  // One request → one reply; never throws a std::exception.
  RPCResult Execute(RPCRequest& request) override;

  TuMessages::RespDeviceInfo GetDeviceInfo() const { return platform.deviceInfo(); }

 protected:
  RPCResult ErrorResult(const std::string& method, const std::string& text) override;

 private:
  RPCResult simpleRequest(const TuMessages::RPCSimpleReq& req);
  TuService& service();
  TuEvents& events();

  TuService* tuService = nullptr;
  TuEvents* tuEvents = nullptr;
  GpsSyncControl* tuGPSSync = nullptr;
  CalibrationControl* tuGPSCalib = nullptr;
  TuRPCPlatform platform;
};
