// Serves a single read-only file, "state", from a background FUSE thread. Callbacks reach the
// object through the FUSE context and keep their handle number in fi->fh. SetPlugged raises a
// generation counter, and each open file remembers the generation it last read, so a poll can tell
// whether something changed. The mutex guards the plug state, the open files and the waiting
// polls, which are shared between the FUSE thread and callers.
#define FUSE_USE_VERSION 35
#include "usbhost_fs.h"

#include <fuse.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace usbhost {

namespace {

// Works just inside a callback; private_data is the pointer that Mount gave to fuse_new.
UsbHostFs& Fs() { return *static_cast<UsbHostFs*>(fuse_get_context()->private_data); }

int FsGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, "/state") == 0) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = 4096;  // as sysfs reports
    return 0;
  }
  return -ENOENT;
}

int FsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "state", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int FsOpen(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, "/state") != 0) return -ENOENT;
  // Matches the 0444 mode, but must be checked here too, since FUSE does not enforce mode bits by
  // itself without default_permissions.
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  fi->fh = Fs().OpenFile();
  fi->direct_io = 1;  // every read sees the current value
  Fs().Handles().Opened();
  return 0;
}

int FsRelease(const char*, fuse_file_info* fi) {
  Fs().CloseFile(fi->fh);
  Fs().Handles().Released();
  return 0;
}

int FsOpendir(const char*, fuse_file_info*) {
  Fs().Handles().Opened();
  return 0;
}

int FsReleasedir(const char*, fuse_file_info*) {
  Fs().Handles().Released();
  return 0;
}

int FsRead(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  // Marked before the text is taken: a change in between causes at worst one extra notification.
  // In the other order it would be marked as read although the old text was returned.
  Fs().MarkRead(fi->fh);
  const std::string text = Fs().Text();
  // An offset at or past the end means end of file. "configured" with its line feed has 11 bytes,
  // so a read at 11 returns 0.
  if (off >= static_cast<off_t>(text.size())) return 0;
  const size_t n = std::min(size, text.size() - static_cast<size_t>(off));
  std::memcpy(buf, text.data() + off, n);
  return static_cast<int>(n);
}

int FsPoll(const char*, fuse_file_info* fi, fuse_pollhandle* ph, unsigned* reventsp) {
  unsigned ev = POLLIN | POLLRDNORM;
  if (Fs().ChangedSinceRead(fi->fh)) ev |= POLLPRI | POLLERR;
  *reventsp = ev;
  // FUSE passes a handle when the caller wants to be woken later. It belongs to this object from
  // here on and is freed by a replacement, a wake-up, a close or the unmount.
  if (ph) Fs().AddPoll(reinterpret_cast<const void*>(fi->fh), ph);
  return 0;
}

fuse_operations MakeOps() {
  fuse_operations ops{};
  ops.getattr = FsGetattr;
  ops.readdir = FsReaddir;
  ops.open = FsOpen;
  ops.release = FsRelease;
  ops.read = FsRead;
  ops.poll = FsPoll;
  ops.opendir = FsOpendir;
  ops.releasedir = FsReleasedir;
  return ops;
}

}  // namespace

UsbHostFs::~UsbHostFs() { Unmount(); }

void UsbHostFs::Mount(const std::string& mountpoint) {
  if (fuse_) throw std::runtime_error("already mounted");
  // Static, so the table is built once and outlives the call.
  static const fuse_operations ops = MakeOps();
  char prog[] = "usbhost";
  char* argv[] = {prog, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  fuse_ = fuse_new(&args, &ops, sizeof ops, this);
  fuse_opt_free_args(&args);
  if (!fuse_) throw std::runtime_error("fuse_new failed");
  if (fuse_mount(fuse_, mountpoint.c_str()) != 0) {
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    throw std::runtime_error("cannot mount the state attribute at " + mountpoint);
  }
  // fuse_loop serves one request at a time, so callbacks do not overlap each other, but they do
  // run alongside the public methods.
  loop_ = std::thread([this] { fuse_loop(fuse_); });
}

void UsbHostFs::Unmount() {
  if (!fuse_) return;
  handles_.WaitIdle(std::chrono::seconds(1));
  // The order matters: the exit flag is set, the unmount makes the blocked loop return, and the
  // join makes sure no callback still uses the session when it is destroyed.
  fuse_exit(fuse_);
  fuse_unmount(fuse_);
  if (loop_.joinable()) loop_.join();
  fuse_destroy(fuse_);
  fuse_ = nullptr;
  // With the loop gone, no callback can consume the remaining poll handles, so they are freed
  // here.
  std::lock_guard<std::mutex> lk(mtx_);
  for (auto& [file, ph] : polls_) fuse_pollhandle_destroy(ph);
  polls_.clear();
  // A release the loop did not serve before the unmount.
  opens_.clear();
}

uint64_t UsbHostFs::OpenFile() {
  std::lock_guard<std::mutex> lk(mtx_);
  // A new file starts at the current generation and so does not report a change at once. Numbers
  // start at 1 and are not reused, even after another mount.
  opens_[++lastFile_] = generation_;
  return lastFile_;
}

void UsbHostFs::CloseFile(uint64_t fh) {
  // DropPoll takes the mutex itself, and std::mutex is not recursive, so this call has to stay
  // above the lock.
  DropPoll(reinterpret_cast<const void*>(fh));
  std::lock_guard<std::mutex> lk(mtx_);
  opens_.erase(fh);
}

void UsbHostFs::MarkRead(uint64_t fh) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = opens_.find(fh);
  if (it != opens_.end()) it->second = generation_;
}

bool UsbHostFs::ChangedSinceRead(uint64_t fh) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = opens_.find(fh);
  // Compares generations, not texts: plugging and unplugging between two reads moves the counter
  // from 4 to 6 and still counts as a change, though the text is the same.
  return it != opens_.end() && it->second != generation_;
}

void UsbHostFs::SetPlugged(bool plugged) {
  std::map<const void*, fuse_pollhandle*> wake;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    // Setting the same state again wakes nobody and leaves the generation alone.
    if (plugged == plugged_) return;
    plugged_ = plugged;
    ++generation_;
    // Taking the whole map under the lock makes this call the sole owner of the handles, so a
    // close at the same time cannot free them twice. The notifications then run unlocked and do
    // not hold up callbacks that need the mutex.
    wake.swap(polls_);
  }
  for (auto& [file, ph] : wake) {
    fuse_notify_poll(ph);
    // A poll handle serves for one notification; the kernel's next poll brings a new one through
    // AddPoll.
    fuse_pollhandle_destroy(ph);
  }
}

bool UsbHostFs::Plugged() {
  std::lock_guard<std::mutex> lk(mtx_);
  return plugged_;
}

std::string UsbHostFs::Text() {
  std::lock_guard<std::mutex> lk(mtx_);
  return plugged_ ? "configured\n" : "not attached\n";
}

uint64_t UsbHostFs::Generation() {
  std::lock_guard<std::mutex> lk(mtx_);
  return generation_;
}

void UsbHostFs::AddPoll(const void* file, fuse_pollhandle* ph) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = polls_.find(file);
  if (it != polls_.end()) {
    // The older handle is freed without a notification, as the newer one stands for the same open
    // file.
    fuse_pollhandle_destroy(it->second);
    it->second = ph;
  } else {
    polls_[file] = ph;
  }
}

void UsbHostFs::DropPoll(const void* file) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = polls_.find(file);
  // Nothing to free if the file was not polled or SetPlugged has already taken its handle.
  if (it == polls_.end()) return;
  fuse_pollhandle_destroy(it->second);
  polls_.erase(it);
}

}  // namespace usbhost
