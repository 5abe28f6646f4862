/*
 * Runs the updater daemon from its options and pid file to its shutdown. Start creates the drive,
 * battery, serial and stream parts and connects their callbacks; Run then serves requests, and
 * flags set by the request hooks make it update or leave. execute_update picks the package folder,
 * lets UpdateHandler do the work and publishes progress and result as events. End stops the parts,
 * saves the log to the drive and powers off or restarts as Run decided. The status is shared with
 * callbacks and is guarded by currStatusMtx.
 */
#include "updater_app.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "file_utils.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/errtext.h"

namespace {

void printUsage(const char* program) {
  std::printf("KV8 firmware updater\n");
  std::printf("Usage: %s [options]\n", program);
  std::printf("  -h\tUsage (this output)\n");
  std::printf("  -v\tVersion\n");
  std::printf("  -d\tEnable debug output\n");
  std::printf("  --auto-update On startup start update automatically if files are present\n");
}

// Translates the handler's codes to those of the protocol, by name rather than by number. A value
// not listed becomes the internal error.
Updater::UpdateResult wireResult(UpdateHandlerException::UpdateResult code) {
  switch (code) {
    case UpdateHandlerException::UPDRES_SUCCESS: return Updater::UPDRES_SUCCESS;
    case UpdateHandlerException::UPDRES_LOWBATTERY: return Updater::UPDRES_LOWBATTERY;
    case UpdateHandlerException::UPDRES_NOFILE: return Updater::UPDRES_NOFILE;
    case UpdateHandlerException::UPDRES_CHKSUM: return Updater::UPDRES_CHKSUM;
    case UpdateHandlerException::UPDRES_INVALIDFILE: return Updater::UPDRES_INVALIDFILE;
    case UpdateHandlerException::UPDRES_INTERNAL: break;
  }
  return Updater::UPDRES_INTERNAL;
}

// An interrupted sleep goes on with the time left. 1500 ms is split into 1 s and 500000000 ns, as
// the nanosecond field must stay below one second.
void sleepMs(int ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Sets exitCode when the program should end at once: 0 after -v or -h, 1 after an unknown option.
// The remaining arguments are then not read.
UpdaterOptions ParseUpdaterOptions(int argc, char** argv) {
  UpdaterOptions o;
  static const struct option longOptions[] = {{"auto-update", no_argument, nullptr, 'a'}, {nullptr, 0, nullptr, 0}};
  // getopt keeps its position in a global, so it is reset to let this function be called more than
  // once.
  optind = 1;
  opterr = 0;
  int c;
  while ((c = ::getopt_long(argc, argv, "vdh", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'v':
        std::printf("%s\n", UPDATER_VERSION);
        o.exitCode = 0;
        return o;
      case 'h':
        printUsage(argv[0]);
        o.exitCode = 0;
        return o;
      case 'd':
        o.debug = true;
        break;
      case 'a':
        o.autoUpdate = true;
        break;
      default:
        // optopt is 0 for an unknown long option, which is then shown as '-'.
        std::fprintf(stderr, "Unknown option '-%c'\n", optopt ? optopt : '-');
        printUsage(argv[0]);
        o.exitCode = 1;
        return o;
    }
  }
  return o;
}

// Fills in the real system for whatever the caller left unset in platform.
UpdaterApp::UpdaterApp(UpdaterOptions o, UpdaterPaths p, UpdaterEndpoints e, Platform pl)
    : options(o), paths(std::move(p)), endpoints(std::move(e)), platform(std::move(pl)) {
  if (!platform.power) platform.power = &SysUtils::SystemPower();
  if (!platform.gpio) platform.gpio = &kv8::DefaultGpioBackend();
  if (!platform.sysInfo) platform.sysInfo = &SysInfo::Instance;
  if (!platform.run) platform.run = SystemCommandRunner();
  if (!platform.sleepMs) platform.sleepMs = sleepMs;
}

UpdaterApp::~UpdaterApp() {
  // rpc was built with a reference to *requests, so it has to go first.
  rpc.reset();
  requests.reset();
  if (pidFd >= 0) ::close(pidFd);
}

// Returns false only if the lock is already held elsewhere. With any other failure it logs the
// error and returns true, so the updater runs without a pid file.
bool UpdaterApp::LockPidFile() {
  // Opened without truncating: until the lock is held, the number inside may belong to a running
  // updater.
  pidFd = ::open(paths.pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (pidFd < 0) {
    kv8::log(LOG_ERR, "Unable to write pid file %s: %s\n", paths.pidFile.c_str(), kv8::errorText(errno).c_str());
    return true;
  }
  if (::flock(pidFd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, and the branches below depend on it.
    const int err = errno;
    ::close(pidFd);
    pidFd = -1;
    if (err == EWOULDBLOCK) return false;
    kv8::log(LOG_ERR, "Unable to lock pid file %s: %s\n", paths.pidFile.c_str(), kv8::errorText(err).c_str());
  }
  return true;
}

void UpdaterApp::WritePidFile() {
  if (pidFd < 0) return;  // the failure was logged when opening
  const std::string pid = std::to_string(::getpid());
  // Emptied first, so a shorter number leaves no old digits behind: 42 written over 1234 would
  // otherwise read 4234.
  if (::ftruncate(pidFd, 0) != 0 || ::pwrite(pidFd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    kv8::log(LOG_ERR, "Unable to write pid file %s: %s\n", paths.pidFile.c_str(), kv8::errorText(errno).c_str());
}

// The name is removed while the lock is still held; closing the descriptor then releases it.
void UpdaterApp::RemovePidFile() {
  if (pidFd < 0) return;
  ::unlink(paths.pidFile.c_str());
  ::close(pidFd);
  pidFd = -1;
}

Updater::RespStatus UpdaterApp::Status() {
  std::lock_guard<std::mutex> lk(currStatusMtx);
  return currStatus;
}

// The caller must hold currStatusMtx, as this neither takes the lock nor could do so again. An
// event goes out only when one of the three compared fields changed, so repeated reports of the
// same state stay quiet.
void UpdaterApp::update_status(const Updater::RespStatus& s) {
  const bool same = s.msc_connected() == currStatus.msc_connected() && s.update_ready() == currStatus.update_ready() &&
                    s.low_battery() == currStatus.low_battery();
  currStatus = s;
  if (same) return;
  kv8::log(LOG_DEBUG, "Status: msc=%i, low_battery=%i, ready=%i\n", s.msc_connected(), s.low_battery(),
           s.update_ready());
  // Gone once the power goes (End).
  if (!evtQueue) return;
  Updater::EvtStatusChanged evt;
  *evt.mutable_status() = s;
  evtQueue->Add(evt);
}

void UpdaterApp::update_ready_status(bool ready) {
  std::lock_guard<std::mutex> lk(currStatusMtx);
  Updater::RespStatus s = currStatus;
  s.set_update_ready(ready);
  update_status(s);
}

// Callbacks are set before the monitor, stream and serial parts start, so early changes are not
// lost. The pid is written last, once everything runs.
void UpdaterApp::Start() {
  lowBattMonitor = std::make_unique<LowBatteryMonitor>(endpoints.voltdRpc, endpoints.voltdPub);
  evtQueue = std::make_unique<EventQueue>(endpoints.evt);
  if (platform.makeDrive) massStorage = platform.makeDrive();
  massStorage->Disable();
  UpdateHandler::CreateUpdaterDir(paths.updateDir);

  UpdaterRequests::Hooks hooks;
  hooks.status = [this] { return Status(); };
  hooks.sysInfo = platform.sysInfo;
  // Only a flag: the update itself runs from Run, after the call that is handling the request has
  // returned.
  hooks.startUpdate = [this] { exec_update_req = true; };
  hooks.shutdown = [this] { shutdown_req = true; };
  hooks.run = platform.run;
  requests = std::make_unique<UpdaterRequests>(hooks, std::make_unique<FileStream>(paths.updateDir),
                                               platform.devicePaths);
  rpc = std::make_unique<UpdaterRPC>(zmqCtx, endpoints.rpc, *requests);
  if (platform.makeStream) zmqStream = platform.makeStream();
  if (platform.makeSerial) serialHandler = platform.makeSerial();

  massStorage->ConnectedChanged = [this](bool connected) {
    std::lock_guard<std::mutex> lk(currStatusMtx);
    Updater::RespStatus s = currStatus;
    s.set_msc_connected(connected);
    // The folder is looked at again when the connection ends, as the host may have changed its
    // files. While connected, the earlier value stays.
    if (!connected) s.set_update_ready(UpdateHandler::UpdateReadyToStart(paths.mscUpdateDir()));
    update_status(s);
  };
  lowBattMonitor->IsBatteryOKChanged = [this](bool ok) {
    std::lock_guard<std::mutex> lk(currStatusMtx);
    Updater::RespStatus s = currStatus;
    s.set_low_battery(!ok);
    update_status(s);
  };
  lowBattMonitor->ShutdownRequested = [] {
    kv8::log(LOG_WARNING, "Battery level critical. Shutdown recommended\n");
  };

  SysInfo::Log(platform.sysInfo());

  lowBattMonitor->Start();
  {
    // A battery already low at start must show in the status at once, not
    // only with the first change voltd publishes.
    std::lock_guard<std::mutex> lk(currStatusMtx);
    Updater::RespStatus s = currStatus;
    s.set_low_battery(!lowBattMonitor->IsBatteryOK());
    update_status(s);
  }
  massStorage->CheckFilesystem();
  zmqStream->Start();
  serialHandler->Start();

  // Looked at before the drive is enabled below. With auto-update the flag is picked up in the
  // first pass of Run.
  if (UpdateHandler::UpdateReadyToStart(paths.mscUpdateDir())) {
    if (options.autoUpdate) {
      kv8::log(LOG_INFO, "Found firmware files on MSC. Starting update automatically\n");
      exec_update_req = true;
    } else {
      update_ready_status(true);
    }
  }
  massStorage->Enable();
  WritePidFile();
}

// Returns the reason to leave, which End takes as its argument. A stop request is checked first
// and so wins over a pending power-off.
UpdaterApp::ExitState UpdaterApp::Run(const std::atomic<bool>& do_exit) {
  for (;;) {
    if (do_exit) return EXIT_END;
    if (shutdown_req) return EXIT_POWER_OFF;
    if (lowBattMonitor->shutdownReq) {
      kv8::log(LOG_WARNING, "Power off due critical battery level\n");
      return EXIT_POWER_OFF;
    }
    try {
      // The wait of at most 1000 ms bounds how long the flags checked above go unnoticed when no
      // request comes in.
      if (rpc->Poll(1000)) rpc->ReadAndExecute();
    } catch (const zmq::error_t& e) {
      // A signal interrupts the poll; that is no error, and do_exit is checked at the top of the
      // next pass.
      if (e.num() != EINTR) kv8::log(LOG_ERR, "ZMQ error in main loop: %s\n", e.what());
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "Exception in main loop: %s\n", e.what());
    }
    if (exec_update_req && execute_update(do_exit)) return EXIT_RESTART;
  }
}

// Returns true when the system must restart. Otherwise the daemon keeps running, whether the
// update succeeded or failed.
bool UpdaterApp::execute_update(const std::atomic<bool>& do_exit) {
  // Cleared before the work, so a request made during the update is kept for the next pass.
  exec_update_req = false;
  Updater::EvtUpdateResult evtUpdRes;
  kv8::log(LOG_INFO, "Performing update...\n");
  // A file still being received is no part of this update, and chunks sent
  // while it runs are lost: its transfer is over. The next one starts afresh.
  FileStream& received = requests->Stream();
  if (received.InProgress()) {
    kv8::log(LOG_WARNING, "FILE-STREAM: Previous file transfer of file %s not completed\n",
             received.FileName().c_str());
    received.AbortTransfer();
  }
  // Files received whole are in the folder once their check is done (one
  // given up after FileStream::SETTLE_LIMIT, or for a stop signal, is
  // removed, and says so).
  received.Settle(FileStream::SETTLE_LIMIT, &do_exit);
  bool fromDrive = false;
  bool reboot_required = false;
  try {
    if (!lowBattMonitor->IsBatteryOK())
      throw UpdateHandlerException(UpdateHandlerException::UPDRES_LOWBATTERY,
                                   kv8::GenericException("Battery level too low"));
    // A file its sender finished that was not stored leaves no package: an
    // older one of its name, or the drive's, is not what was sent. So until
    // a whole file of the name is stored, however often this is asked.
    const std::map<std::string, std::string> unstored = received.Unstored();
    if (!unstored.empty()) {
      std::string files;
      for (const auto& u : unstored) files += (files.empty() ? "" : ", ") + u.first + " (" + u.second + ")";
      throw UpdateHandlerException(UpdateHandlerException::UPDRES_NOFILE,
                                   kv8::GenericException("Not stored whole, to be sent again: " + files));
    }
    // Files received over the stream or the serial port come first.
    const std::string dir =
        UpdateHandler::UpdateReadyToStart(paths.updateDir) ? paths.updateDir : paths.mscUpdateDir();
    // Remembered because the drive must be disabled for the update and enabled again afterwards
    // only if the package came from it.
    fromDrive = dir == paths.mscUpdateDir();
    UpdateHandler handler(dir);
    handler.paths = platform.updatePaths;
    handler.run = platform.run;
    handler.sysInfo = platform.sysInfo;
    handler.rptProgressFunc = [this](int percent, const std::string& type) {
      kv8::log(LOG_DEBUG, "[%s] Progress %i %%\n", type.c_str(), percent);
      Updater::EvtUpdateInProgress evt;
      evt.set_progress(static_cast<uint32_t>(percent));
      evt.set_type(type);
      evtQueue->Add(evt);
    };
    if (fromDrive) massStorage->Disable();
    handler.Execute();
    // Also fills in rebootFromDevice, which End uses to set the boot device.
    reboot_required = handler.IsRebootRequired(rebootFromDevice);
    evtUpdRes.set_reboot(reboot_required);
    evtUpdRes.set_result(Updater::UPDRES_SUCCESS);
  } catch (const UpdateHandlerException& e) {
    kv8::log(LOG_ERR, "Update handler exception: %s\n", e.what());
    evtUpdRes.set_result(wireResult(e.errCode));
    evtUpdRes.set_errmsg(e.what());
    reboot_required = false;
  }
  evtQueue->Add(evtUpdRes);
  // Runs after failures too, since the handler removes the package it tried.
  update_ready_status(false);
  // Before a restart the drive stays disabled; End would disable it again anyway.
  if (!reboot_required && fromDrive) massStorage->Enable();
  // Holds the main loop for three seconds before the restart or the next request.
  platform.sleepMs(3000);
  return reboot_required;
}

// Returns 1 when a power-off or restart was asked for, and 0 for a plain end. The parts that feed
// in data stop first, so the log copied below includes their last messages.
int UpdaterApp::End(ExitState state) {
  kv8::log(LOG_INFO, "Terminating\n");
  serialHandler->Stop();
  zmqStream->Stop();
  massStorage->Disable();
  if (lowBattMonitor) lowBattMonitor->Stop();
  RemovePidFile();
  // Without this check the copy would land in the empty mount folder instead of on the drive.
  if (SysUtils::IsMounted(paths.mscDevice, paths.mountsFile)) {
    try {
      FileUtils::CopyFile(paths.syslogFile, paths.mscMount + "/updater.log", true);
    } catch (const kv8::SysException& e) {
      kv8::log(LOG_ERR, "Failed copying syslog: %s\n", e.what());
    }
  } else {
    kv8::log(LOG_ERR, "Unable to copy syslog, mass storage not mounted\n");
  }
  if (state == EXIT_POWER_OFF || state == EXIT_RESTART) {
    // What the event publisher still holds (the drive's last status among
    // it) goes out before the power goes: its end publishes the queue and
    // gives the socket its linger to deliver it.
    std::unique_ptr<EventQueue> events;
    {
      std::lock_guard<std::mutex> lk(currStatusMtx);
      // Moved out under the lock, so a late status change finds no queue and skips its event. The
      // slow part, ending the queue, then happens without holding the lock.
      events = std::move(evtQueue);
    }
    events.reset();
  }
  if (state == EXIT_POWER_OFF) {
    SysUtils::Shutdown(*platform.power);
    return 1;
  }
  if (state == EXIT_RESTART) {
    kv8::log(LOG_INFO, "Reboot from device: %s\n", rebootFromDevice == SysUtils::BOOT_DEVICE_SD ? "sd" : "emmc");
    // A failure is logged there; the restart follows all the same.
    (void)SysUtils::SetBootDevice(rebootFromDevice, *platform.gpio);
    SysUtils::Restart(*platform.power);
    return 1;
  }
  return 0;
}
