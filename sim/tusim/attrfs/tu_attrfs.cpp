// Turns FUSE callbacks into calls on a TuConfigDriver. The callbacks are free functions collected
// by MakeOps; they find their TuAttrFs through the private data that Mount hands to fuse_new.
// FsOpen creates an OpenFile whose address travels in fi->fh to read, write, ioctl and release,
// while the open_ map owns it. Mount starts the loop thread that runs the callbacks, and Unmount
// must stop and join that thread before it frees what they use.
#define FUSE_USE_VERSION 35
#include "tu_attrfs.h"

#include <fuse.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace tusim {

// State of one open. The text is kept between reads so that a value read in pieces comes from one
// snapshot.
struct TuAttrFs::OpenFile {
  const AttrDesc* attr = nullptr;  // null: the tick file or the LED mask
  bool ledmem = false;
  std::string text;
  bool filled = false;
};

TuAttrFs::OpenFile* TuAttrFs::Open(std::unique_ptr<OpenFile> file) {
  std::lock_guard<std::mutex> lk(openMtx_);
  OpenFile* raw = file.get();
  open_[raw] = std::move(file);
  return raw;
}

void TuAttrFs::Release(OpenFile* file) {
  std::lock_guard<std::mutex> lk(openMtx_);
  open_.erase(file);
}

namespace {

using OpenFile = TuAttrFs::OpenFile;

// The FUSE context is valid only inside a callback, so this must not be called from Mount, Unmount
// or another thread.
TuAttrFs& Fs() { return *static_cast<TuAttrFs*>(fuse_get_context()->private_data); }
TuConfigDriver& Driver() { return Fs().Driver(); }

// "/" gives two empty strings, "/ticks" gives "ticks" and an empty name, "/config/op_mask" gives
// both parts. A third level such as "/a/b/c" is refused.
bool SplitPath(const char* path, std::string& group, std::string& name) {
  std::string p(path);
  if (p.empty() || p[0] != '/') return false;
  auto slash = p.find('/', 1);
  if (slash == std::string::npos) {
    group = p.substr(1);
    name.clear();
  } else {
    group = p.substr(1, slash - 1);
    name = p.substr(slash + 1);
    if (name.find('/') != std::string::npos) return false;
  }
  return true;
}

// The tick and LED mask files are left out of listings: on the device they
// are nodes of /dev.
const char kTicks[] = "ticks";
const char kLedmem[] = "ledmem";

int FsGetattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  std::string group, name;
  if (!SplitPath(path, group, name)) return -ENOENT;
  if (group.empty() || (name.empty() && (group == "config" || group == "status"))) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (name.empty() && group == kTicks) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    return 0;
  }
  if (name.empty() && group == kLedmem) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = TuConfigDriver::kLedMaskSize;
    return 0;
  }
  const AttrDesc* a = TuConfigDriver::Find(group, name);
  if (!a) return -ENOENT;
  st->st_mode = S_IFREG | a->mode;
  st->st_nlink = 1;
  // A nominal size, as sysfs reports: the real length is known only once Show has run. Readers
  // find the end by FsRead returning 0.
  st->st_size = 4096;
  return 0;
}

int FsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
  std::string group, name;
  if (!SplitPath(path, group, name) || !name.empty()) return -ENOTDIR;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  if (group.empty()) {
    fill(buf, "config", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "status", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
  }
  if (group != "config" && group != "status") return -ENOENT;
  for (const auto& a : TuConfigDriver::Attributes())
    if (group == a.group) fill(buf, a.name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int FsOpen(const char* path, fuse_file_info* fi) {
  std::string group, name;
  if (!SplitPath(path, group, name)) return -ENOENT;
  auto f = std::make_unique<OpenFile>();
  unsigned mode = 0444;
  if (name.empty() && group == kLedmem) {
    f->ledmem = true;
    mode = 0644;
  } else if (!(name.empty() && group == kTicks)) {
    f->attr = TuConfigDriver::Find(group, name);
    if (!f->attr) return -ENOENT;
    mode = f->attr->mode;
  }
  const int acc = fi->flags & O_ACCMODE;
  // The mode is checked here against the file alone, not the caller's identity. A 0200 attribute
  // opened O_RDWR fails this first test, a 0444 one the second.
  if ((acc == O_RDONLY || acc == O_RDWR) && !(mode & 0444)) return -EACCES;
  if ((acc == O_WRONLY || acc == O_RDWR) && !(mode & 0200)) return -EACCES;
  fi->direct_io = 1;  // every read and write reaches the driver, as with sysfs
  // The map now owns the object; fh only borrows the address until FsRelease.
  fi->fh = reinterpret_cast<uint64_t>(Fs().Open(std::move(f)));
  // Counted after the last failing return, because FUSE sends a release only for an open that
  // succeeded.
  Fs().Handles().Opened();
  return 0;
}

int FsRead(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  auto* f = reinterpret_cast<OpenFile*>(fi->fh);
  if (f->ledmem) return static_cast<int>(Driver().LedRead(static_cast<long>(off), buf, size));
  // A read at offset 0 fetches a fresh value, so rewinding works as a refresh and costs a status
  // attribute another exchange. Later offsets use the saved text: "12345\n" read four bytes at a
  // time gives "1234", then "5\n" at offset 4, then 0 at offset 6.
  if (off == 0 || !f->filled) {
    int rc = f->attr ? Driver().Show(*f->attr, f->text) : Driver().ReadTicks(f->text);
    if (rc < 0) return rc;
    f->filled = true;
  }
  if (off < 0 || static_cast<size_t>(off) >= f->text.size()) return 0;
  size_t n = std::min(size, f->text.size() - static_cast<size_t>(off));
  std::memcpy(buf, f->text.data() + off, n);
  return static_cast<int>(n);
}

int FsWrite(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  auto* f = reinterpret_cast<OpenFile*>(fi->fh);
  if (f->ledmem) return static_cast<int>(Driver().LedWrite(static_cast<long>(off), buf, size));
  if (!f->attr) return -EINVAL;
  // The offset is ignored: each write is one complete value, so a number split over two writes
  // would be stored as two numbers.
  return static_cast<int>(Driver().Store(*f->attr, std::string(buf, size)));
}

// Changes nothing, as an attribute has no length to cut; it only reports whether the file may be
// written. "ticks" is not in the attribute table and so gets -EACCES.
int FsTruncate(const char* path, off_t, fuse_file_info*) {
  std::string group, name;
  if (!SplitPath(path, group, name)) return -ENOENT;
  if (name.empty() && group == kLedmem) return 0;  // a character device ignores O_TRUNC
  const AttrDesc* a = TuConfigDriver::Find(group, name);
  if (!a) return -EACCES;
  return (a->mode & 0200) ? 0 : -EACCES;
}

// FUSE hands argument-less ioctls of regular files through: all the LED
// mask needs.
int FsIoctl(const char*, unsigned int cmd, void*, fuse_file_info* fi, unsigned int, void*) {
  auto* f = reinterpret_cast<OpenFile*>(fi->fh);
  if (!f->ledmem) return -ENOTTY;
  return Driver().LedIoctl(cmd);
}

int FsRelease(const char*, fuse_file_info* fi) {
  Fs().Release(reinterpret_cast<OpenFile*>(fi->fh));
  Fs().Handles().Released();
  return 0;
}

// Directories keep no state in fh but count as open handles, so Unmount's wait covers them too.
int FsOpendir(const char*, fuse_file_info*) {
  Fs().Handles().Opened();
  return 0;
}

int FsReleasedir(const char*, fuse_file_info*) {
  Fs().Handles().Released();
  return 0;
}

fuse_operations MakeOps() {
  fuse_operations ops{};
  ops.getattr = FsGetattr;
  ops.readdir = FsReaddir;
  ops.open = FsOpen;
  ops.read = FsRead;
  ops.write = FsWrite;
  ops.truncate = FsTruncate;
  ops.release = FsRelease;
  ops.ioctl = FsIoctl;
  ops.opendir = FsOpendir;
  ops.releasedir = FsReleasedir;
  return ops;
}

}  // namespace

TuAttrFs::TuAttrFs(TuConfigDriver& driver) : driver_(driver) {}

TuAttrFs::~TuAttrFs() { Unmount(); }

void TuAttrFs::Mount(const std::string& mountpoint) {
  if (fuse_) throw std::runtime_error("already mounted");
  static const fuse_operations ops = MakeOps();
  char prog[] = "tu_attrfs";
  char* argv[] = {prog, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  fuse_ = fuse_new(&args, &ops, sizeof ops, this);
  // Needed on success and failure alike, as option parsing may have replaced argv with an
  // allocated copy.
  fuse_opt_free_args(&args);
  if (!fuse_) throw std::runtime_error("fuse_new failed");
  if (fuse_mount(fuse_, mountpoint.c_str()) != 0) {
    fuse_destroy(fuse_);
    // Lets a later Mount try again and makes the destructor's Unmount a no-op.
    fuse_ = nullptr;
    throw std::runtime_error("cannot mount attribute file system at " + mountpoint);
  }
  mountpoint_ = mountpoint;
  // Started last, so the failure paths above have no thread to join. fuse_loop handles one request
  // at a time: an exchange that waits for its timeout holds up every other file of the mount.
  loop_ = std::thread([this] { fuse_loop(fuse_); });
}

void TuAttrFs::Unmount() {
  if (!fuse_) return;
  // Releases can arrive after the close that caused them, so the loop is left running for up to a
  // second to deliver them.
  handles_.WaitIdle(std::chrono::seconds(1));
  fuse_exit(fuse_);
  fuse_unmount(fuse_);  // ends the loop's pending read
  // The loop uses fuse_ until it returns, so the join must come before fuse_destroy. After it no
  // callback can touch open_ either.
  if (loop_.joinable()) loop_.join();
  fuse_destroy(fuse_);
  fuse_ = nullptr;
  std::lock_guard<std::mutex> lk(openMtx_);
  open_.clear();
}

}  // namespace tusim
