/*
 * Returns a value-initialised GpsServices and uses none of its arguments.
 */
#include "gps_services.h"

GpsServices MakeGpsServices(std::shared_ptr<TuService>, std::shared_ptr<ProtobufEvents>, TuEvents&) {
  return {};
}
