#pragma once
// The computer on the device's USB cable, as the mass-storage gadget sees
// it: it configures the gadget (the controller state file), sees the medium
// the backing file names, copies packages onto it and may lock it so that
// the device cannot eject it.

#include <string>

namespace usbgadget {

struct GadgetFiles {
  std::string state;  // the controller's state attribute
  std::string lun;    // logical unit 0's backing file
  // The files at the board's sysfs paths under `root` ("" for "/").
  static GadgetFiles Under(const std::string& root);
  // "state" and "file" in one folder (the simulated device's copy).
  static GadgetFiles InFolder(const std::string& dir);
};

class Host {
 public:
  // `partition`: the device name the backing file carries while the host
  // has the medium; `drive`: the folder holding that partition's files.
  Host(GadgetFiles files, std::string partition, std::string drive);

  // Creates both files (folders too): unplugged, no medium.
  void Create();

  // Writes the state text in place (the file's inode, and so a watch on
  // it, stays the same).
  void SetState(const std::string& text);
  void Plug() { SetState("configured"); }
  void Unplug() { SetState("not attached"); }
  std::string State() const;

  // What the backing file holds, without its line feed.
  std::string Backing() const;
  // The host sees the partition as its drive.
  bool HasMedium() const { return Backing() == partition; }

  // Copies FILE onto the drive's "update" folder as NAME with its ".md5"
  // companion, as a user would; throws std::runtime_error when the host has
  // no medium.
  void Put(const std::string& file, const std::string& name);

  // Locks the medium: the backing file becomes read-only (a bind of itself),
  // so the device's eject fails. Needs a private mount namespace.
  void Lock();
  void Unlock();

 private:
  GadgetFiles files;
  std::string partition;
  std::string drive;
};

}  // namespace usbgadget
