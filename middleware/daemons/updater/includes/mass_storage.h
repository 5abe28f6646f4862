#pragma once
// The recovery medium's data partition, shared two ways and never both at
// once: as the USB gadget's mass-storage medium while a host has configured
// the gadget, mounted locally otherwise. A monitor thread follows the
// controller's state; hand-overs wait until the state stayed put for 1 s.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "update_sources.h"
#include "updater_seams.h"

struct MassStoragePaths {
  // Backing file of the gadget's logical unit 0.
  std::string lunFile = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/gadget/lun0/file";
  // The device controller's state ("configured" while a host uses it).
  std::string udcState = "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/udc/ci_hdrc.0/state";
  std::string mountsFile = "/proc/mounts";
};

class MassStorage : public MassStorageDrive {
 public:
  // `run` runs mount, umount and fatlabel; `runLogged` runs fsck.vfat and
  // logs its output. Defaults: the system's programs.
  MassStorage(std::string partition, std::string mountpoint, MassStoragePaths paths = MassStoragePaths(),
              CommandRunner run = {}, CommandRunner runLogged = {});
  ~MassStorage() override;

  void Enable() override;
  void Disable() override;
  void CheckFilesystem() override;

  // The partition is with the USB host.
  bool Connected() const { return connected; }

 private:
  // True when the partition now is where `state` says.
  bool SetConnected(bool state);
  void Mount();
  int Unmount();
  // 1 mounted, 0 not, -1 unknown (mounts file unreadable).
  int PartitionMounted();
  bool ReadStateFile(bool& configured);
  void MonitorThread();
  // Writes the backing file; 0 or the error number (logged).
  int WriteLun(const std::string& value);
  // Tells ConnectedChanged where the drive is when that is news.
  void Report();

  std::string devPartition;
  std::string mountpoint;
  MassStoragePaths paths;
  CommandRunner run;
  CommandRunner runLogged;
  std::unique_ptr<std::thread> t;
  int pipefd[2] = {-1, -1};
  std::atomic<bool> connected{false};
  bool reported = false;          // what ConnectedChanged was last told
  bool lunMissingLogged = false;  // "no backing file" said once per streak
};
