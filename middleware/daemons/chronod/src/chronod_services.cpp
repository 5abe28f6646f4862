#include "chronod_services.h"

ChronodServices::~ChronodServices() {
  events.reset();  // joins the reader thread: no observer runs after this
  gps.calib.reset();
  gps.sync.reset();
  rpc.reset();
  service.reset();
  publisher.reset();
}
