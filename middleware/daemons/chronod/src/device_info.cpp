/*
 * Collects what the device knows about itself into one protobuf reply. The paths in
 * DeviceInfoFiles choose the sources, so other files can be read in place of the device's own. The
 * host name is the exception: it comes from the running system.
 */
#include <unistd.h>

#include "tu_rpc.h"

#include "device_versions.h"
#include "serialno.h"

TuMessages::RespDeviceInfo ReadDeviceInfo(const DeviceInfoFiles& files) {
  TuMessages::RespDeviceInfo r;
  // The process-wide cache serves the device's own file only.
  r.set_serialno(files.serialno == kv8::SerialNo::SERIALNO_PATH ? kv8::SerialNo::Get()
                                                                 : kv8::SerialNo::Read(files.serialno));
  // One byte more than gethostname may fill, so a name cut off at 64 characters still ends in a
  // zero.
  char host[65] = {};
  gethostname(host, 64);
  r.set_hostname(host);
  const kv8::Version app = kv8::Version::FromFile(files.appVersion);
  r.set_app_ver_major(static_cast<uint32_t>(app.major));
  r.set_app_ver_minor(static_cast<uint32_t>(app.minor));
  r.set_app_ver_revision(static_cast<uint32_t>(app.revision));
  const kv8::Version tu = kv8::Version::FromFile(files.tuVersion);
  r.set_tu_ver_major(static_cast<uint32_t>(tu.major));
  r.set_tu_ver_minor(static_cast<uint32_t>(tu.minor));
  r.set_tu_ver_revision(static_cast<uint32_t>(tu.revision));
  r.set_os_build_date(kv8::BuildDate::FromFile(files.buildDate).to_unixtime());
  r.set_product_type("ZQT001");
  r.set_pcb_code(kv8::SerialNo::HwCSD(files.hwcsd));
  return r;
}
