#include "mass_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <fstream>

#include "file_utils.h"
#include "kv8log.h"
#include "utils/errtext.h"
#include "utils/sysfs.h"
#include "utils/sysutils.h"

namespace {

constexpr int kSettleSeconds = 1;

// No mass-storage function (no gadget, or one without a logical unit): the
// drive is nobody's but ours.
bool gadgetMissing(int err) { return err == ENOENT || err == ENOTDIR || err == ENODEV || err == ENXIO; }

void armOnce(int tfd) {
  struct itimerspec its = {};
  its.it_value.tv_sec = kSettleSeconds;
  ::timerfd_settime(tfd, 0, &its, nullptr);
}

}  // namespace

MassStorage::MassStorage(std::string partition, std::string mount, MassStoragePaths p, CommandRunner r,
                         CommandRunner rl)
    : devPartition(std::move(partition)), mountpoint(std::move(mount)), paths(std::move(p)), run(std::move(r)),
      runLogged(std::move(rl)) {
  if (!run) run = SystemCommandRunner();
  if (!runLogged) runLogged = [](const std::vector<std::string>& args) { return SysUtils::ExecAndWait(args, true); };
  // A medium the host will not give up (it locked it) must not be mounted
  // here as well: it stays the host's until an eject succeeds. Without a
  // mass-storage function there is no host to keep it.
  const int err = WriteLun("\n");
  if (err != 0 && !gadgetMissing(err)) {
    kv8::log(LOG_ERR, "Mass storage: the USB host keeps %s\n", devPartition.c_str());
    connected = true;
    return;
  }
  Mount();
}

int MassStorage::WriteLun(const std::string& value) {
  // An attribute of the gadget, never created here.
  int fd;
  do fd = ::open(paths.lunFile.c_str(), O_WRONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ssize_t n;
    do n = ::write(fd, value.data(), value.size());
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(value.size())) err = n < 0 ? errno : EIO;
    if (::close(fd) != 0 && errno != EINTR && !err) err = errno;
  }
  if (err == 0) {
    lunMissingLogged = false;
  } else if (!gadgetMissing(err) || !lunMissingLogged) {
    lunMissingLogged = gadgetMissing(err);
    kv8::log(LOG_ERR, "Error writing file %s: %s (%i)\n", paths.lunFile.c_str(), kv8::errorText(err).c_str(), err);
  }
  return err;
}

void MassStorage::Report() {
  const bool now = connected;
  if (now == reported) return;
  reported = now;
  if (ConnectedChanged) ConnectedChanged(now);
}

MassStorage::~MassStorage() { Disable(); }

void MassStorage::Enable() {
  if (t) return;
  kv8::log(LOG_DEBUG, "Enabling mass storage\n");
  if (::pipe2(pipefd, O_NONBLOCK | O_CLOEXEC) != 0) {
    kv8::log(LOG_ERR, "Mass storage: no stop pipe, %s\n", kv8::errorText(errno).c_str());
    return;
  }
  t = std::make_unique<std::thread>(&MassStorage::MonitorThread, this);
}

void MassStorage::Disable() {
  if (!t) return;
  kv8::log(LOG_DEBUG, "Disabling mass storage\n");
  const char b = 1;
  while (::write(pipefd[1], &b, 1) < 0 && errno == EINTR) {
  }
  t->join();
  t.reset();
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  pipefd[0] = pipefd[1] = -1;
}

void MassStorage::CheckFilesystem() {
  const bool wasEnabled = static_cast<bool>(t);
  Disable();
  if (connected) {
    // The host still has it (the eject was refused): not ours to repair.
    kv8::log(LOG_ERR, "Filesystem on %s not checked, the USB host holds it\n", devPartition.c_str());
  } else {
    kv8::log(LOG_INFO, "Checking filesystem on %s\n", devPartition.c_str());
    Unmount();
    if (PartitionMounted() == 1) {
      kv8::log(LOG_ERR, "Filesystem on %s not checked, it is still mounted\n", devPartition.c_str());
    } else {
      const int code = runLogged({"fsck.vfat", "-a", "-v", devPartition});
      if (code == 1) {
        run({"fatlabel", devPartition, "CADRIX"});
        kv8::log(LOG_INFO, "MSC filesystem has been repaired\n");
      } else if (code == 0) {
        kv8::log(LOG_INFO, "No errors on MSC filesystem found\n");
      } else {
        kv8::log(LOG_ERR, "fsck.vfat usage error: %i\n", code);
      }
    }
    Mount();
  }
  if (wasEnabled) Enable();
}

int MassStorage::PartitionMounted() {
  std::ifstream mounts(paths.mountsFile);
  if (!mounts) {
    kv8::log(LOG_ERR, "Unable to read %s: %s\n", paths.mountsFile.c_str(), kv8::errorText(errno).c_str());
    return -1;
  }
  std::string line;
  while (std::getline(mounts, line))
    if (line.compare(0, line.find_first_of(" \t"), devPartition) == 0) return 1;
  return 0;
}

void MassStorage::Mount() {
  if (PartitionMounted() == 1) Unmount();
  if (run({"mount", "-o", "rw", "-t", "vfat", devPartition, mountpoint}) != 0) return;
  const std::string dir = mountpoint + "/update";
  try {
    FileUtils::CreateDirectory(dir, 0755);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Creating directory %s failed: %s\n", dir.c_str(), e.what());
  }
}

int MassStorage::Unmount() { return run({"umount", mountpoint}); }

bool MassStorage::SetConnected(bool state) {
  // Every change is told; so is, once, a drive that stayed with a host from
  // before our start.
  struct ReportOnReturn {
    MassStorage* self;
    ~ReportOnReturn() { self->Report(); }
  } report{this};
  if (state == connected) return true;
  if (state) {
    // A host configured a gadget without a mass-storage function: nothing to
    // hand over, now or at a later try.
    if (::access(paths.lunFile.c_str(), F_OK) != 0 && gadgetMissing(errno)) {
      if (!lunMissingLogged)
        kv8::log(LOG_INFO, "Mass storage: no USB mass-storage function (%s), the drive stays here\n",
                 paths.lunFile.c_str());
      lunMissingLogged = true;
      return true;
    }
    // Never two writers on one FAT: the host gets it only once it is no
    // longer mounted here.
    const int code = Unmount();
    const int mounted = PartitionMounted();
    if (mounted == 1 || (mounted < 0 && code != 0)) {
      kv8::log(LOG_ERR, "Mass storage not given to the USB host: %s is still mounted\n", devPartition.c_str());
      return false;
    }
    const int err = WriteLun(devPartition);
    if (err != 0) {
      Mount();  // not given: ours again
      return gadgetMissing(err);
    }
  } else {
    // A refused eject (a host that locked the medium) leaves it the host's.
    const int err = WriteLun("\n");
    if (err != 0 && !gadgetMissing(err)) {
      kv8::log(LOG_ERR, "Mass storage not taken from the USB host: eject of %s refused\n", devPartition.c_str());
      return false;
    }
    Mount();
  }
  connected = state;
  kv8::log(LOG_INFO, "Mass storage %s\n", state ? "connected" : "disconnected");
  reported = state;
  if (ConnectedChanged) ConnectedChanged(state);
  return true;
}

bool MassStorage::ReadStateFile(bool& configured) {
  std::string state;
  if (!sysfs::read(paths.udcState, state)) return false;
  kv8::log(LOG_DEBUG, "MSC state changed to %s\n", state.c_str());
  configured = state == "configured";
  return true;
}

void MassStorage::MonitorThread() {
  // Watch first, then read: a host that arrives in between is then either in
  // the state read or in an event, never lost.
  const int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int wd = ifd < 0 ? -1 : ::inotify_add_watch(ifd, paths.udcState.c_str(), IN_MODIFY);
  if (wd < 0) {
    kv8::log(LOG_ERR, "Failed adding inotify watch, file %s, %s\n", paths.udcState.c_str(),
             kv8::errorText(errno).c_str());
    if (ifd >= 0) ::close(ifd);
    return;
  }
  std::string state;
  sysfs::read(paths.udcState, state);
  kv8::log(LOG_DEBUG, "MSC state is %s\n", state.c_str());
  bool usb_connected = state == "configured";
  const int tfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tfd < 0) {
    kv8::log(LOG_ERR, "Failed to create timerfd, %s\n", kv8::errorText(errno).c_str());
    ::inotify_rm_watch(ifd, wd);
    ::close(ifd);
    return;
  }

  // A hand-over that could not be made is tried again at the next turn.
  if (!SetConnected(usb_connected)) armOnce(tfd);
  for (;;) {
    struct pollfd p[3] = {{pipefd[0], POLLIN, 0}, {ifd, POLLIN, 0}, {tfd, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) continue;
    if (p[0].revents) break;
    if (p[1].revents) {
      alignas(struct inotify_event) char buf[4096];
      while (::read(ifd, buf, sizeof buf) > 0) {
      }
      bool configured = false;
      if (ReadStateFile(configured)) {
        if (configured != usb_connected) armOnce(tfd);
        usb_connected = configured;
      }
    }
    if (p[2].revents) {
      uint64_t expirations;
      (void)!::read(tfd, &expirations, sizeof expirations);
      if (!SetConnected(usb_connected)) armOnce(tfd);
      kv8::log(LOG_DEBUG, "MSC state settled, %s\n", usb_connected ? "configured" : "not configured");
    }
  }
  ::inotify_rm_watch(ifd, wd);
  ::close(ifd);
  ::close(tfd);
  if (!SetConnected(false)) kv8::log(LOG_ERR, "Mass storage stays with the USB host\n");
}
