#pragma once
// A block device that takes every write and fails only at the end, as one
// whose write cache could not be flushed: its fsync or its close (FUSE
// flush) reports an I/O error. A FUSE file system of its own, mounted for the
// life of the object (needs a private mount namespace).
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace updtest {

class FailingDevice {
 public:
  enum Failure { FSYNC, CLOSE };

  FailingDevice(std::string dir, Failure failure) : mountpoint(std::move(dir)), failure(failure) {
    static const fuse_operations ops = makeOps();
    char prog[] = "failing-device";
    char* argv[] = {prog, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse = fuse_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (!fuse) throw std::runtime_error("fuse_new failed");
    if (fuse_mount(fuse, mountpoint.c_str()) != 0) {
      fuse_destroy(fuse);
      throw std::runtime_error("cannot mount a FUSE file system at " + mountpoint);
    }
    loop = std::thread([this] { fuse_loop(fuse); });
  }
  ~FailingDevice() {
    fuse_exit(fuse);
    fuse_unmount(fuse);
    loop.join();
    fuse_destroy(fuse);
  }
  FailingDevice(const FailingDevice&) = delete;
  FailingDevice& operator=(const FailingDevice&) = delete;

  std::string path() const { return mountpoint + "/disk"; }
  size_t written() const { return bytes; }

 private:
  static FailingDevice& self() { return *static_cast<FailingDevice*>(fuse_get_context()->private_data); }

  static fuse_operations makeOps() {
    fuse_operations ops{};
    ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) {
      std::memset(st, 0, sizeof *st);
      if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
      }
      if (std::strcmp(path, "/disk") != 0) return -ENOENT;
      st->st_mode = S_IFREG | 0644;
      st->st_nlink = 1;
      return 0;
    };
    ops.open = [](const char*, fuse_file_info* fi) {
      fi->direct_io = 1;  // every write reaches us
      return 0;
    };
    ops.write = [](const char*, const char*, size_t size, off_t, fuse_file_info*) {
      self().bytes += size;
      return static_cast<int>(size);
    };
    ops.fsync = [](const char*, int, fuse_file_info*) { return self().failure == FSYNC ? -EIO : 0; };
    ops.flush = [](const char*, fuse_file_info*) { return self().failure == CLOSE ? -EIO : 0; };
    return ops;
  }

  std::string mountpoint;
  Failure failure;
  std::atomic<size_t> bytes{0};
  struct fuse* fuse = nullptr;
  std::thread loop;
};

}  // namespace updtest
