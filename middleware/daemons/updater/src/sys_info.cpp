/*
 * Gathers version, build date and serial number details from two partitions and from the updater's
 * own folder. CollectData mounts each partition in turn, reads its files and unmounts it again,
 * with all paths and the command runner taken from SysInfoSources. Instance does this once per
 * process and hands out copies of the stored result, which Log prints.
 */
#include "sys_info.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <mutex>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "serialno.h"
#include "utils/formatter.h"
#include "utils/sysutils.h"

CommandRunner SystemCommandRunner() {
  return [](const std::vector<std::string>& args) { return SysUtils::ExecAndWait(args, false); };
}

namespace {

// Throws with the exit code of mount when it fails, which makes CollectData skip the reads from
// that partition.
void mountUnlessMounted(const SysInfoSources& s, const std::string& device, const std::string& mountPoint) {
  if (SysUtils::IsMounted(device, s.mountsFile)) return;
  const int code = s.run({"mount", device, mountPoint});
  if (code != 0) throw kv8::SysException("Mount failed, " + device, code);
}

// Reads the digits at the start of the first line: "12abc" gives 12. A missing file, an empty one
// or a line that starts with something else gives 0.
uint32_t leadingNumber(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in.is_open() || !std::getline(in, line)) return 0;
  uint32_t value = 0;
  for (char c : line) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

uint32_t BuildDateSeconds(const kv8::BuildDate& date) {
  // No day of month: the file was missing or did not hold a whole date.
  return date.dt.tm_mday == 0 ? 0 : date.to_unixtime();
}

// A date that was not read shows as "unknown" rather than as a date built from zero fields.
std::string BuildDateText(const kv8::BuildDate& date) {
  return BuildDateSeconds(date) == 0 ? "unknown" : date.to_string();
}

// The two partitions are handled in separate try blocks, so a failure on the first still lets the
// second be read. Fields not reached before a failure keep the defaults of SysInfoData.
SysInfoData SysInfo::CollectData(const SysInfoSources& s) {
  SysInfoData d;
  ::mkdir(s.rootfsMount.c_str(), 0755);
  try {
    mountUnlessMounted(s, s.rootfsDevice, s.rootfsMount);
    d.VersionApp = kv8::Version::FromFile(s.rootfsMount + kv8::Version::APP_VERSION_PATH);
    d.VersionTU = kv8::Version::FromFile(s.rootfsMount + kv8::Version::TU_VERSION_PATH);
    d.BuildSys = kv8::BuildDate::FromFile(s.rootfsMount + kv8::BuildDate::BUILDDATE_PATH);
    s.run({"umount", s.rootfsMount});
  } catch (const kv8::GenericException& e) {
    kv8::log(LOG_ERR, "Failed getting version info from system partition: %s\n", e.what());
    // The failed path unmounts too, since the exception may have come after a successful mount.
    s.run({"umount", s.rootfsMount});
  }
  try {
    mountUnlessMounted(s, s.configDevice, s.configMount);
    d.CSD = leadingNumber(s.configMount + "/hwcsd");
    d.SerialNo = kv8::SerialNo::Read(s.configMount + "/serialno");
    // Derived from the serial number, so it has to follow the read above.
    d.ProductName = kv8::SerialNo::ProductName(d.SerialNo);
    s.run({"umount", s.configMount});
  } catch (const kv8::GenericException& e) {
    kv8::log(LOG_ERR, "Failed reading from config partition: %s\n", e.what());
    s.run({"umount", s.configMount});
  }
  const std::string exeDir = s.executableDir.empty() ? SysUtils::ExecutableDirectory() : s.executableDir;
  d.VersionUpdater = kv8::Version::FromFile(exeDir + "/VERSION");
  d.BuildRecovery = kv8::BuildDate::FromFile(s.recoveryBuildDate);
  // Set even if a partition could not be read, so Instance keeps such a partial result and does
  // not try again.
  d.initialized = true;
  return d;
}

SysInfoData SysInfo::Instance() {
  static std::mutex mtx;
  static SysInfoData data;
  // Held during the collection as well: a second caller waits for the first instead of mounting
  // the same partitions at the same time.
  std::lock_guard<std::mutex> lk(mtx);
  if (!data.initialized) {
    SysInfoSources sources;
    sources.run = SystemCommandRunner();
    data = CollectData(sources);
  }
  return data;
}

void SysInfo::Log(const SysInfoData& d) {
  kv8::log(LOG_INFO, "System info:\n");
  kv8::log(LOG_INFO, "  SN...........: %06i\n", static_cast<int>(d.SerialNo));
  kv8::log(LOG_INFO, "  CSD..........: %03i\n", static_cast<int>(d.CSD));
  kv8::log(LOG_INFO, "  Application..: %s\n", d.VersionApp.to_string().c_str());
  kv8::log(LOG_INFO, "  TU...........: %s\n", d.VersionTU.to_string().c_str());
  kv8::log(LOG_INFO, "  Updater......: %s\n", d.VersionUpdater.to_string().c_str());
  kv8::log(LOG_INFO, "  System build.: %s\n", BuildDateText(d.BuildSys).c_str());
  kv8::log(LOG_INFO, "  Recovery build: %s\n", BuildDateText(d.BuildRecovery).c_str());
}
