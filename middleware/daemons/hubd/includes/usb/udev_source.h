#pragma once
// What the USB hotplug handler needs of udev: the present devices of its
// subsystems, a monitor descriptor and the devices it reports. The real one
// is libudev; tests give a table.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hubd::usb {

struct UdevDevice {
  std::string action;  // empty for a device of the start-up enumeration
  std::string subsystem;
  std::string devpath;  // without "/sys"
  std::map<std::string, std::string> properties;

  const std::string* Property(const std::string& name) const {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : &it->second;
  }
};

class UdevSource {
 public:
  virtual ~UdevSource() = default;
  // Present devices of the subsystems "tty", "net" and "usb", in udev's order.
  virtual std::vector<UdevDevice> Enumerate() = 0;
  // Readable while devices are pending.
  virtual int MonitorFd() = 0;
  // The next pending device, none when nothing is pending.
  virtual std::optional<UdevDevice> Receive() = 0;
};

// libudev: a monitor on the "udev" netlink source filtered to "tty", "net"
// and "usb". Throws kv8::SysException when udev cannot be set up.
std::unique_ptr<UdevSource> MakeLibUdevSource();

}  // namespace hubd::usb
