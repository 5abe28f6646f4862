#pragma once
// The ways a package reaches the updater besides its request port. The
// base classes do nothing: a device without that source.

#include <functional>

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  virtual void Start() {}
  virtual void Stop() {}
};

class MassStorageDrive {
 public:
  virtual ~MassStorageDrive() = default;
  virtual void Enable() {}
  virtual void Disable() {}
  virtual void CheckFilesystem() {}
  // Set by the updater; called with true when a USB host has the drive.
  std::function<void(bool)> ConnectedChanged;
};

