// Start-up seam for the GPS time alignment and the calibration supervisor:
// they are built with the service and the publisher and wired to the event
// reader's GNSS pulses.
#pragma once

#include <memory>

#include "gps_seams.h"

class TuService;
class ProtobufEvents;
class TuEvents;

struct GpsServices {
  std::unique_ptr<GpsSyncControl> sync;
  std::unique_ptr<CalibrationControl> calib;  // destroyed first
};

// Both stay empty while the daemon has neither.
GpsServices MakeGpsServices(std::shared_ptr<TuService> service, std::shared_ptr<ProtobufEvents> publisher,
                            TuEvents& events);
