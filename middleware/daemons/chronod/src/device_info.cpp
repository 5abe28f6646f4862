#include <unistd.h>

#include "tu_rpc.h"

#include "device_versions.h"
#include "serialno.h"

TuMessages::RespDeviceInfo ReadDeviceInfo() {
  TuMessages::RespDeviceInfo r;
  r.set_serialno(kv8::SerialNo::Get());
  char host[65] = {};
  gethostname(host, 64);
  r.set_hostname(host);
  const kv8::Version app = kv8::Version::FromFile(kv8::Version::APP_VERSION_PATH);
  r.set_app_ver_major(static_cast<uint32_t>(app.major));
  r.set_app_ver_minor(static_cast<uint32_t>(app.minor));
  r.set_app_ver_revision(static_cast<uint32_t>(app.revision));
  const kv8::Version tu = kv8::Version::FromFile(kv8::Version::TU_VERSION_PATH);
  r.set_tu_ver_major(static_cast<uint32_t>(tu.major));
  r.set_tu_ver_minor(static_cast<uint32_t>(tu.minor));
  r.set_tu_ver_revision(static_cast<uint32_t>(tu.revision));
  r.set_os_build_date(kv8::BuildDate::FromFile(kv8::BuildDate::BUILDDATE_PATH).to_unixtime());
  r.set_product_type("ZQT001");
  r.set_pcb_code(kv8::SerialNo::HwCSD());
  return r;
}
