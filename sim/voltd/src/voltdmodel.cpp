/*
 * Answers power requests and keeps the battery values behind them, with no locking or sending of
 * its own. A request passes through handle, which logs it, looks for an injected failure, and only
 * then parses it and changes state; simple requests go on to handleSimple, where a second failure
 * check uses the enum name. Every write to a value goes through setValue or setString, which also
 * put its name on the changed list. The caller empties that list with takeChanged to learn what to
 * publish, so a value changed by a request is announced in the same way as one set from outside.
 */
#include <algorithm>

#include "voltdsim.h"

namespace voltdsim {

using PowerMessages::RespBatteryValue;

VoltdModel::VoltdModel() {
  // A healthy device on external supply.
  const std::pair<const char*, int32_t> defaults[] = {
      {"battPerc", 80},          {"extSupplyValid", 1},       {"battIsLowBattery", 0},
      {"shutdownRequired", 0},   {"battCalibrationMode", 0},  {"battIsCalibrated", 1},
      {"battCalibrationResult", 0}, {"battPresent", 1},       {"battVoltage_mV", 3950},
      {"extSupplyVoltage_mV", 5050}, {"battCurrent_mA", 120}, {"battChargeCurrent_mA", 120},
      {"extSupplyCurrent_mA", 450}, {"battChargeCnt", 17},    {"qcountCalibrated", 1},
      {"cpuDieTemp_0C1", 452},   {"battDieTemp_0C1", 310},    {"battTemp_0C1", 265},
  };
  // Going through setValue gives each entry its name and type as well as its number, but also
  // marks it changed. The list is therefore cleared afterwards, so that the first takeChanged
  // returns nothing until something really changes.
  for (const auto& [name, v] : defaults) setValue(name, v);
  changed_.clear();
}

// Keeps each name once, at the place of its first change. Changing A, B, A leaves the list A, B,
// and takeChanged then reads the latest value of A. The name must already be in values_, because
// takeChanged looks it up with at(), which throws for a missing key.
void VoltdModel::touch(const std::string& name) {
  if (std::find(changed_.begin(), changed_.end(), name) == changed_.end()) changed_.push_back(name);
}

// Creates the value if the name is new. It counts as changed even when the number stays the same,
// so setting 80 over 80 is still published.
void VoltdModel::setValue(const std::string& name, int32_t value) {
  RespBatteryValue& v = values_[name];
  v.set_name(name);
  v.set_data_type(RespBatteryValue::INT);
  v.set_value_int(value);
  // The name may have held a string before; its text must not travel along with the number.
  v.clear_value_str();
  touch(name);
}

void VoltdModel::setString(const std::string& name, const std::string& value) {
  RespBatteryValue& v = values_[name];
  v.set_name(name);
  v.set_data_type(RespBatteryValue::STRING);
  v.set_value_str(value);
  v.set_value_int(0);
  touch(name);
}

// A null `out` only asks whether the name exists. On an unknown name `out` is left untouched.
bool VoltdModel::value(const std::string& name, RespBatteryValue* out) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return false;
  if (out) *out = it->second;
  return true;
}

std::vector<std::string> VoltdModel::names() const {
  std::vector<std::string> out;
  for (const auto& kv : values_) out.push_back(kv.first);
  return out;
}

std::vector<RespBatteryValue> VoltdModel::takeChanged() {
  std::vector<RespBatteryValue> out;
  // Copies are taken now, not at the time of the change, so several changes between two calls
  // yield one message with the last value.
  for (const auto& name : changed_) out.push_back(values_.at(name));
  changed_.clear();
  return out;
}

std::vector<RespBatteryValue> VoltdModel::all() const {
  std::vector<RespBatteryValue> out;
  for (const auto& kv : values_) out.push_back(kv.second);
  return out;
}

// `type` tells the client which request failed. Where the request could not be identified, callers
// pass GETBATTERYVALUE as a filler.
Frames VoltdModel::error(PowerMessages::RPCRequestType type, const std::string& message) const {
  PowerMessages::RPCError err;
  err.set_reqtype(type);
  err.set_message(message);
  return {"RPCError", err.SerializeAsString()};
}

Frames VoltdModel::simple(PowerMessages::RPCRequestType type) const {
  PowerMessages::RPCSimpleResp resp;
  resp.set_reqtype(type);
  return {"RPCSimpleResp", resp.SerializeAsString()};
}

void VoltdModel::setFailure(const std::string& request, Failure failure) {
  // None removes the entry, so the map holds active failures only and failureOf treats a missing
  // name as None.
  if (failure == Failure::None)
    failures_.erase(request);
  else
    failures_[request] = failure;
}

VoltdModel::Failure VoltdModel::failureOf(const std::string& request) const {
  const auto it = failures_.find(request);
  return it == failures_.end() ? Failure::None : it->second;
}

void VoltdModel::calibrationEnd(int32_t result) {
  setValue("battCalibrationResult", result);
  setValue("battCalibrationMode", 0);
}

Frames VoltdModel::handleSimple(const std::string& payload) {
  PowerMessages::RPCSimpleReq req;
  if (!req.ParseFromString(payload)) return error(PowerMessages::GETBATTERYVALUE, "Malformed request message");
  // Checked before the switch below, so an injected failure leaves the calibration mode as it was.
  switch (failureOf(PowerMessages::RPCRequestType_Name(req.reqtype()))) {
    case Failure::Error:
      return error(req.reqtype(), "Injected failure");
    case Failure::Silent:
      return {};
    case Failure::None:
      break;
  }
  switch (req.reqtype()) {
    case PowerMessages::GETPWRSTATUS: {
      PowerMessages::RespPwrStatus resp;
      resp.set_sources(sources_);
      return {"RespPwrStatus", resp.SerializeAsString()};
    }
    case PowerMessages::SETBATTCALIBRATION:
      setValue("battCalibrationMode", 1);
      return simple(req.reqtype());
    case PowerMessages::STOPBATTCALIBRATION:
      setValue("battCalibrationMode", 0);
      return simple(req.reqtype());
    default:
      return error(req.reqtype(), "Unsupported request type");
  }
}

// Runs the whole life of one request. Each call adds exactly one entry to requests_, an empty
// string when the frame count is not two, so the log also shows requests that were malformed or
// made to fail.
Frames VoltdModel::handle(const Frames& request) {
  if (request.size() != 2) {
    requests_.push_back("");
    return error(PowerMessages::GETBATTERYVALUE, "Malformed request");
  }
  const std::string& type = request[0];
  const std::string& payload = request[1];
  requests_.push_back(type);
  // Comes before the parsing and recording below: a PmSystem or PwrOnOff request that is made to
  // fail appears in the log but not in its own list, and the power sources stay unchanged.
  switch (failureOf(type)) {
    case Failure::Error:
      return error(PowerMessages::GETBATTERYVALUE, "Injected failure");
    case Failure::Silent:
      return {};
    case Failure::None:
      break;
  }
  if (type == "Ping") return {"Pong", ""};
  if (type == "RPCSimpleReq") return handleSimple(payload);
  if (type == "GetBatteryValue" || type == "PublishValue") {
    PowerMessages::GetBatteryValue req;  // same layout as PublishValue
    const auto reqType = type == "GetBatteryValue" ? PowerMessages::GETBATTERYVALUE : PowerMessages::PUBLISHVALUE;
    if (!req.ParseFromString(payload)) return error(reqType, "Malformed request message");
    RespBatteryValue v;
    if (!value(req.name(), &v)) return error(reqType, "Unknown value name");
    if (reqType == PowerMessages::PUBLISHVALUE) {
      // The value itself stays the same; putting it on the changed list is what gets it published
      // again.
      touch(req.name());
      return simple(reqType);
    }
    return {"RespBatteryValue", v.SerializeAsString()};
  }
  if (type == "PwrOnOff") {
    PowerMessages::PwrOnOff req;
    if (!req.ParseFromString(payload)) return error(PowerMessages::PWRONOFF, "Malformed request message");
    pwrOnOff_.push_back(req);
    // Only the bits in the mask move. With sources 0x5, switching on mask 0x2 gives 0x7, and
    // switching off mask 0x1 then gives 0x6.
    sources_ = req.on() ? (sources_ | req.mask()) : (sources_ & ~req.mask());
    return simple(PowerMessages::PWRONOFF);
  }
  if (type == "PmSystem") {
    PowerMessages::PmSystem req;
    if (!req.ParseFromString(payload)) return error(PowerMessages::PMSYSTEM, "Malformed request message");
    // Recorded only: a stand-in never shuts down or restarts the host.
    pmSystem_.push_back(req.mode());
    return simple(PowerMessages::PMSYSTEM);
  }
  if (type == "BuzzerOn") {
    PowerMessages::BuzzerOn req;
    if (!req.ParseFromString(payload)) return error(PowerMessages::BUZZERON, "Malformed request message");
    buzzer_.push_back(req);
    return simple(PowerMessages::BUZZERON);
  }
  if (type == "SetLED") {
    PowerMessages::SetLED req;
    if (!req.ParseFromString(payload)) return error(PowerMessages::SETLEDS, "Malformed request message");
    return simple(PowerMessages::SETLEDS);
  }
  return error(PowerMessages::GETBATTERYVALUE, "Unsupported request");
}

}  // namespace voltdsim
