/*
 * Supplies callables that query kv8::SerialNo when invoked, not when built.
 */
#include "serialno.h"
#include "tu_service.h"

TuIdentity TuIdentity::Device() {
  return {[] { return kv8::SerialNo::Get(); }, [] { return kv8::SerialNo::HwCSD(); },
          [] { return kv8::SerialNo::GetProductName(); }};
}
