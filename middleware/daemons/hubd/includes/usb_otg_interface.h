#pragma once
// The USB gadget serial port: a serial interface whose tty is open only
// while a host has configured the gadget (the controller's state attribute
// in sysfs says "configured"). Line settings are fixed.

#include <string>

#include "serial_interface.h"

namespace hubd {

class UsbOtgInterface : public SerialInterface {
 public:
  static constexpr char kStateFile[] =
      "/sys/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/udc/ci_hdrc.0/state";
  static constexpr char kConnectedState[] = "configured";

  UsbOtgInterface(const std::string& devicePath, const std::string& name, const std::string& stateFile = kStateFile);
  ~UsbOtgInterface() override;

  std::vector<IPollable::Descriptor> PollableDescriptors() override;
  void NotifyFd(int fd) override;
  void Open() override;
  void Close() override;
  void SetSettings(const SerialSettings& settings) override;
  SerialSettings GetSettings() override;

  bool Connected() const { return connected_state; }

 private:
  bool IsCableConnected();
  void SetConnectedState(bool connected);

  std::string sysfs_usb_otg_state_file;
  SerialSettings dummySettings;
  int state_fd = -1;
  bool connected_state = false;
  bool open_on_connect = false;
};

}  // namespace hubd
