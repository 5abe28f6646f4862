#include "tu_service.h"

#if __has_include("serialno.h")
#include "serialno.h"

TuIdentity TuIdentity::Device() {
  return {[] { return kv8::SerialNo::Get(); }, [] { return kv8::SerialNo::HwCSD(); },
          [] { return kv8::SerialNo::GetProductName(); }};
}
#else
// The identity files arrive with the common library's device identity.
TuIdentity TuIdentity::Device() {
  return {[]() -> uint32_t { throw TuServiceException("Device identity not available"); },
          [] { return 0u; }, []() -> std::string { throw TuServiceException("Device identity not available"); }};
}
#endif
