// The daemon's process-wide services, built in the start-up's order. Teardown
// stops the event reader (and with it every NewEvent observer) before the GPS
// services those observers call are destroyed.
#pragma once

#include <memory>

#include "gps_services.h"
#include "protobuf_events.h"
#include "tu_events.h"
#include "tu_rpc.h"
#include "tu_service.h"

struct ChronodServices {
  std::shared_ptr<ProtobufEvents> publisher;
  std::shared_ptr<TuService> service;
  std::unique_ptr<TuEvents> events;
  GpsServices gps;
  std::unique_ptr<TuRPC> rpc;

  ChronodServices() = default;
  ChronodServices(const ChronodServices&) = delete;
  ChronodServices& operator=(const ChronodServices&) = delete;
  ~ChronodServices();
};
