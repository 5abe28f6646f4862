#pragma once
// The updater process: start-up, the status record and its events, the main
// loop, one update at a time, and the way out (power off or restart).

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kv8gpio.h"
#include "low_battery.h"
#include "update_handler.h"
#include "updater.pb.h"
#include "updater_rpc.h"
#include "update_sources.h"
#include "utils/sysutils.h"
#include "zmq/event_queue.h"

constexpr const char* UPDATER_VERSION = "1.5.4";

struct UpdaterOptions {
  bool debug = false;
  bool autoUpdate = false;
  // -1: go on; otherwise the exit code after printing.
  int exitCode = -1;
};
// Parses the command line; prints version, usage and errors itself.
UpdaterOptions ParseUpdaterOptions(int argc, char** argv);

struct UpdaterPaths {
  std::string pidFile = "/var/run/updater.pid";
  std::string updateDir = "/tmp/update";
  std::string mscDevice = "/dev/mmcblk0p3";
  std::string mscMount = "/mnt/msc";
  std::string syslogFile = "/var/log/messages";
  std::string mountsFile = "/proc/mounts";
  std::string mscUpdateDir() const { return mscMount + "/update"; }
};

struct UpdaterEndpoints {
  std::string rpc;
  std::string evt;
  std::string stream;
  std::string voltdRpc;
  std::string voltdPub;
};

class UpdaterApp {
 public:
  enum ExitState { EXIT_NONE = -1, EXIT_END = 0, EXIT_POWER_OFF = 1, EXIT_RESTART = 2 };

  struct Platform {
    kv8::PowerControl* power = nullptr;
    kv8::GpioBackend* gpio = nullptr;
    std::function<SysInfoData()> sysInfo;
    CommandRunner run;
    UpdatePaths updatePaths;
    DeviceDataPaths devicePaths;
    std::function<void(int)> sleepMs;  // the pause after an update
    // The drive (made at its start-up step: it mounts), the file stream and
    // the serial bridge; null ones when not set.
    std::function<std::unique_ptr<MassStorageDrive>()> makeDrive;
    std::function<std::unique_ptr<UpdateSource>()> makeStream;
    std::function<std::unique_ptr<UpdateSource>()> makeSerial;
  };

  UpdaterApp(UpdaterOptions options, UpdaterPaths paths, UpdaterEndpoints endpoints, Platform platform);
  ~UpdaterApp();

  // Takes the pid file's lock; false when another instance holds it.
  bool LockPidFile();
  // Start-up steps; throws when a socket cannot be bound.
  void Start();
  // Serves requests until a way out is chosen; returns it.
  ExitState Run(const std::atomic<bool>& do_exit);
  // Stops everything and powers off or restarts as the state says.
  int End(ExitState state);

  Updater::RespStatus Status();

  std::unique_ptr<MassStorageDrive> massStorage = std::make_unique<MassStorageDrive>();
  std::unique_ptr<UpdateSource> zmqStream = std::make_unique<UpdateSource>();
  std::unique_ptr<UpdateSource> serialHandler = std::make_unique<UpdateSource>();

 private:
  void update_status(const Updater::RespStatus& status);
  void update_ready_status(bool ready);
  bool execute_update(const std::atomic<bool>& do_exit);
  void WritePidFile();
  void RemovePidFile();

  UpdaterOptions options;
  UpdaterPaths paths;
  UpdaterEndpoints endpoints;
  Platform platform;

  zmq::context_t zmqCtx;
  std::unique_ptr<LowBatteryMonitor> lowBattMonitor;
  std::unique_ptr<EventQueue> evtQueue;
  std::unique_ptr<UpdaterRequests> requests;
  std::unique_ptr<UpdaterRPC> rpc;

  std::mutex currStatusMtx;
  Updater::RespStatus currStatus;
  bool shutdown_req = false;
  bool exec_update_req = false;
  SysUtils::BootDevice rebootFromDevice = SysUtils::BOOT_DEVICE_SD;
  int pidFd = -1;
};
