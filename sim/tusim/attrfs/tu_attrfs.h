// Serves a TuConfigDriver as a small FUSE file system: "config/" and
// "status/" hold the attributes, the hidden files "ticks" and "ledmem" are
// what the simulated device binds over "/dev/ticks" and "/dev/ledmem".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fuse_handles.h"

#include "tu_config_driver.h"

struct fuse;

namespace tusim {

class TuAttrFs {
 public:
  explicit TuAttrFs(TuConfigDriver& driver);
  ~TuAttrFs();
  TuAttrFs(const TuAttrFs&) = delete;
  TuAttrFs& operator=(const TuAttrFs&) = delete;

  // Mounts at an existing directory and serves on a thread of its own;
  // throws std::runtime_error when the mount fails.
  void Mount(const std::string& mountpoint);
  // Unmounts and joins the thread; also done by the destructor.
  void Unmount();

  TuConfigDriver& Driver() { return driver_; }
  simfuse::HandleCount& Handles() { return handles_; }

  // Open files of the mount; those whose release never came are freed at
  // unmount.
  struct OpenFile;
  OpenFile* Open(std::unique_ptr<OpenFile> file);
  void Release(OpenFile* file);

 private:
  TuConfigDriver& driver_;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;
  std::string mountpoint_;
  std::mutex openMtx_;
  std::map<OpenFile*, std::unique_ptr<OpenFile>> open_;
  simfuse::HandleCount handles_;
};

}  // namespace tusim
