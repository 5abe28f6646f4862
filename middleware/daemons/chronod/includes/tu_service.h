// TuService: chronod's only access to the timing unit's configuration, the
// decimal text attributes of its configuration driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "attribute_store.h"
#include "kv8exceptions.h"
#include "timing_unit.pb.h"

// Declares the typed front to the timing unit's attributes, with message and plain-value calls on
// one side and text handed to an AttributeStore on the other. The store and the device identity
// are constructor arguments, so tests can supply their own. An object exists only for a unit that
// reported ready, because the constructor throws otherwise.
class TuServiceException : public kv8::GenericException {
 public:
  explicit TuServiceException(const std::string& text) : kv8::GenericException(text) {}
};

// Where GetInfoHwSw takes the device's identity from (kv8::SerialNo by default).
struct TuIdentity {
  // Calling an empty std::function throws std::bad_function_call, so a custom identity should fill
  // all three.
  std::function<uint32_t()> serial;
  std::function<uint32_t()> pcbCode;
  std::function<std::string()> productName;
  static TuIdentity Device();
};

// The mutex member rules out copying and moving, so other code holds the service by pointer, as
// TuRPC and MakeGpsServices do.
class TuService {
 public:
  static constexpr const char* kDefaultPath = "/sys/devices/soc0/bff10000.kv8_tu_cfg";

  // Throws TuServiceException "Timing unit has not been started" unless
  // status/ready reads non-zero.
  explicit TuService(std::string sysfs_path = kDefaultPath,
                     std::shared_ptr<AttributeStore> store = std::make_shared<SysfsAttributeStore>(),
                     TuIdentity identity = TuIdentity::Device());

  // Declared without a body: a T in use needs a definition visible to its caller or an explicit
  // instantiation.
  template <typename T>
  T ReadSysfs(const std::string& path);
  template <typename T>
  void WriteSysfs(const std::string& path, T value);

  void SetEvtMask(uint32_t maskPos, uint32_t maskNeg);
  void SetEvtMask(const TuMessages::SetEvtMask& msg);
  TuMessages::RespGetEvtMask GetEvtMask();
  void SetFixedEvtMask(uint32_t maskPos, uint32_t maskNeg);
  void ClearFixedEvtMask(uint32_t maskPos, uint32_t maskNeg);

  void SetTimingInputMirror(const TuMessages::SetTimInpMirrorOut& msg);
  TuMessages::RespGetTimInpMirrorOut GetTimingInputMirror();

  void SetOutputTriggerTime(const TuMessages::SetOutputTriggerTime& msg);
  TuMessages::RespGetOutputTriggerTime GetOutputTriggerTime();

  void SetNoiseFilter(const TuMessages::SetNoiseFilter& msg);
  TuMessages::RespGetNoiseFilter GetNoiseFilter();

  void SetAdcTimingLimits(const TuMessages::SetAdcTimingLimits& msg);
  TuMessages::RespGetAdcTimingLimits GetAdcTimingLimits();

  void SetPIO(const TuMessages::SetPIO& msg);
  void ClearPIO(const TuMessages::ClearPIO& msg);
  TuMessages::RespGetPIO GetPIO();

  void SetTickTime(int64_t ticks, bool absolute);
  void SetTickTime(const TuMessages::SetTickTime& msg);

  TuMessages::RespGetInfoHwSw GetInfoHwSw();

  // Keeps the low three bits and moves them to bits 2 to 4: 5 becomes 20, and 15 becomes 28
  // because bit 3 is dropped.
  static uint32_t PIONiosMaskToOperationMask(uint32_t niosMask) { return (niosMask & 7u) << 2; }

 private:
  template <typename T>
  T read(const std::string& rel);
  void write(const std::string& rel, const std::string& text);
  // A 64-bit argument would also pick this overload and lose its upper half, so such values have
  // to be turned into text first.
  void write(const std::string& rel, uint32_t value) { write(rel, std::to_string(value)); }
  void setLimits(const char* input, uint32_t high, uint32_t low);
  void changePio(uint32_t nios, uint32_t digio, bool set, const char* who);

  const std::string sysfs_path;
  std::shared_ptr<AttributeStore> store_;
  TuIdentity identity_;
  std::mutex execCmdMtx;
  uint32_t fixedEvtMaskP = 0;
  uint32_t fixedEvtMaskN = 0;
};
