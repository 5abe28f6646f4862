// Serves a TuConfigDriver as a small FUSE file system: "config/" and
// "status/" hold the attributes, the hidden file "ticks" is what the
// simulated device binds over "/dev/ticks".
#pragma once

#include <string>
#include <thread>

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

 private:
  TuConfigDriver& driver_;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;
  std::string mountpoint_;
};

}  // namespace tusim
