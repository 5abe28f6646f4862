#pragma once
// Identity and software versions of the device, gathered once per run.

#include <cstdint>
#include <string>

#include "device_versions.h"
#include "updater_seams.h"

struct SysInfoData {
  bool initialized = false;
  uint32_t SerialNo = 0;
  uint32_t CSD = 0;
  std::string ProductName;
  kv8::Version VersionApp;
  kv8::Version VersionTU;
  kv8::Version VersionUpdater;
  kv8::BuildDate BuildSys;
  kv8::BuildDate BuildRecovery;
};

struct SysInfoSources {
  std::string rootfsDevice = "/dev/mmcblk2p2";
  std::string rootfsMount = "/tmp/sysinfo-rootfs";
  std::string configDevice = "/dev/mmcblk2p3";
  std::string configMount = "/mnt/config";
  std::string mountsFile = "/proc/mounts";
  // Empty: the directory of the running program.
  std::string executableDir;
  std::string recoveryBuildDate = "/etc/BUILDDATE";
  CommandRunner run;
};

// A build date as the updater shows it: seconds since 1970 (UTC) and the
// log's "%Y-%m-%d %H:%M"; a date that was not read (or not whole) is 0 and
// "unknown" everywhere.
uint32_t BuildDateSeconds(const kv8::BuildDate& date);
std::string BuildDateText(const kv8::BuildDate& date);

class SysInfo {
 public:
  // The values of this run, collected at the first call.
  static SysInfoData Instance();
  static SysInfoData CollectData(const SysInfoSources& sources);
  static void Log(const SysInfoData& info);
};
