// The USB device controller's "state" attribute as a one-file FUSE file
// system. Like sysfs, a poll on an open attribute reports POLLPRI|POLLERR
// once the value changed after that file's last read.
#pragma once

#include <cstdint>
#include <mutex>
#include <map>
#include <string>
#include <thread>

#include "fuse_handles.h"

struct fuse;
struct fuse_pollhandle;

namespace usbhost {

class UsbHostFs {
 public:
  UsbHostFs() = default;
  ~UsbHostFs();
  UsbHostFs(const UsbHostFs&) = delete;
  UsbHostFs& operator=(const UsbHostFs&) = delete;

  // Serves "state" under an existing directory; throws std::runtime_error.
  void Mount(const std::string& mountpoint);
  void Unmount();

  // "configured" while plugged, "not attached" while not.
  void SetPlugged(bool plugged);
  bool Plugged();

  // For the file system's callbacks.
  std::string Text();
  uint64_t Generation();
  // Open files by handle, each with the generation it last read.
  uint64_t OpenFile();
  void CloseFile(uint64_t fh);
  void MarkRead(uint64_t fh);
  bool ChangedSinceRead(uint64_t fh);
  // One waiting poll per open file; a newer one replaces it.
  void AddPoll(const void* file, fuse_pollhandle* ph);
  void DropPoll(const void* file);

 simfuse::HandleCount& Handles() { return handles_; }

 private:
  simfuse::HandleCount handles_;
  std::mutex mtx_;
  bool plugged_ = false;
  uint64_t generation_ = 0;
  std::map<const void*, fuse_pollhandle*> polls_;
  std::map<uint64_t, uint64_t> opens_;
  uint64_t lastFile_ = 0;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;
};

}  // namespace usbhost
