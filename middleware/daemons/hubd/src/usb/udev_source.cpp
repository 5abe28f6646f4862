/*
 * Lists the tty, net and usb devices present and then reports their changes, using libudev and
 * copying every device into a plain UdevDevice. The monitor is already receiving when the
 * constructor returns, so a device that appears before Enumerate runs is not lost but may be seen
 * twice, in the list and through Receive.
 */
#include "usb/udev_source.h"

#include <libudev.h>

#include "kv8exceptions.h"

namespace hubd::usb {

namespace {

// Copies all strings, because libudev's own belong to the device and go with its last reference.
// Values that are null become empty; a device from Enumerate has no action.
UdevDevice Convert(udev_device* d) {
  UdevDevice out;
  if (const char* a = udev_device_get_action(d)) out.action = a;
  if (const char* s = udev_device_get_subsystem(d)) out.subsystem = s;
  if (const char* p = udev_device_get_devpath(d)) out.devpath = p;
  for (udev_list_entry* e = udev_device_get_properties_list_entry(d); e; e = udev_list_entry_get_next(e)) {
    const char* v = udev_list_entry_get_value(e);
    out.properties[udev_list_entry_get_name(e)] = v ? v : "";
  }
  return out;
}

class LibUdevSource : public UdevSource {
 public:
  LibUdevSource() {
    udevPtr = udev_new();
    if (!udevPtr) throw kv8::SysException("udev_new() failed");
    // "udev" selects events sent after the udev rules have run, not the raw kernel ones.
    monitorPtr = udev_monitor_new_from_netlink(udevPtr, "udev");
    if (!monitorPtr) {
      // A constructor that throws gets no destructor call, so the context is released by hand.
      udev_unref(udevPtr);
      throw kv8::SysException("udev_monitor_new_from_netlink() failed");
    }
    for (const char* s : {"tty", "net", "usb"}) udev_monitor_filter_add_match_subsystem_devtype(monitorPtr, s, nullptr);
    udev_monitor_enable_receiving(monitorPtr);
  }
  ~LibUdevSource() override {
    udev_monitor_unref(monitorPtr);
    udev_unref(udevPtr);
  }

  std::vector<UdevDevice> Enumerate() override {
    std::vector<UdevDevice> out;
    udev_enumerate* en = udev_enumerate_new(udevPtr);
    if (!en) return out;
    for (const char* s : {"tty", "net", "usb"}) udev_enumerate_add_match_subsystem(en, s);
    udev_enumerate_scan_devices(en);
    for (udev_list_entry* e = udev_enumerate_get_list_entry(en); e; e = udev_list_entry_get_next(e)) {
      udev_device* d = udev_device_new_from_syspath(udevPtr, udev_list_entry_get_name(e));
      // A device can vanish between the scan and this lookup; it is left out.
      if (!d) continue;
      out.push_back(Convert(d));
      udev_device_unref(d);
    }
    udev_enumerate_unref(en);
    return out;
  }

  // The descriptor belongs to the monitor, so callers poll it but must not close it.
  int MonitorFd() override { return udev_monitor_get_fd(monitorPtr); }

  // Takes one event per call, or nullopt if none could be received.
  std::optional<UdevDevice> Receive() override {
    udev_device* d = udev_monitor_receive_device(monitorPtr);
    if (!d) return std::nullopt;
    UdevDevice out = Convert(d);
    udev_device_unref(d);
    return out;
  }

 private:
  udev* udevPtr = nullptr;
  udev_monitor* monitorPtr = nullptr;
};

}  // namespace

std::unique_ptr<UdevSource> MakeLibUdevSource() { return std::make_unique<LibUdevSource>(); }

}  // namespace hubd::usb
