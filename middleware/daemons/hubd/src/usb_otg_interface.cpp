/*
 * Serial interface on the USB device port that is opened when a host is connected and a client
 * wants it open. The cable state comes from a sysfs attribute whose descriptor is added to the
 * polled ones; a change arrives in NotifyFd and goes on to SetConnectedState, which opens or
 * closes the port. Open and Close keep the client's wish in open_on_connect, so it outlasts an
 * unplugged cable.
 */
#include "usb_otg_interface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kv8log.h"
#include "utils/errtext.h"

namespace hubd {

UsbOtgInterface::UsbOtgInterface(const std::string& devicePath, const std::string& name, const std::string& stateFile)
    : SerialInterface(devicePath, name, false), sysfs_usb_otg_state_file(stateFile) {
  dummySettings.Baudrate = 9600;
  dummySettings.DataBits = 8;
  dummySettings.Parity = 'N';
  dummySettings.StopBits = 1;
  dummySettings.Rtscts = false;
  dummySettings.Rs485 = true;
  currSettings = dummySettings;
  state_fd = ::open(stateFile.c_str(), O_RDONLY | O_CLOEXEC);
  // Not fatal: the interface then stays disconnected, its state is not polled, and Open merely
  // records the wish.
  if (state_fd < 0)
    kv8::log(LOG_ERR, "[%s] Unable to open %s: %s\n", Name().c_str(), stateFile.c_str(), kv8::errorText(errno).c_str());
  connected_state = state_fd >= 0 && IsCableConnected();
  kv8::log(LOG_INFO, "[%s] USB %s\n", Name().c_str(), connected_state ? "connected" : "disconnected");
}

UsbOtgInterface::~UsbOtgInterface() {
  if (state_fd >= 0) ::close(state_fd);
}

bool UsbOtgInterface::IsCableConnected() {
  char buf[64];
  const ssize_t n = ::pread(state_fd, buf, sizeof buf, 0);
  if (n < 0) {
    const int e = errno;
    kv8::log(LOG_ERR, "Error reading file %s: %s (%i)\n", sysfs_usb_otg_state_file.c_str(), kv8::errorText(e).c_str(),
             e);
    return false;
  }
  std::string text(buf, static_cast<size_t>(n));
  // Cuts the newline that ends a sysfs value, as the comparison below is exact.
  if (!text.empty()) text.pop_back();
  return text == kConnectedState;
}

std::vector<IPollable::Descriptor> UsbOtgInterface::PollableDescriptors() {
  auto list = SerialInterface::PollableDescriptors();
  // sysfs signals a changed attribute with error and priority.
  if (state_fd >= 0) list.push_back(IPollable::Descriptor{state_fd, ZMQ_POLLERR | ZMQ_POLLPRI});
  return list;
}

// Reading from offset 0 fetches the new value and also acknowledges the change; without the read,
// poll would report the same change again at once. The prefix comparison makes the trailing
// newline harmless.
void UsbOtgInterface::NotifyFd(int fd) {
  if (fd != state_fd || state_fd < 0) return;
  char buf[64];
  ::lseek(state_fd, 0, SEEK_SET);
  const ssize_t n = ::read(state_fd, buf, sizeof buf);
  if (n <= 0) return;
  const std::string text(buf, static_cast<size_t>(n));
  SetConnectedState(text.rfind(kConnectedState, 0) == 0);
}

void UsbOtgInterface::SetConnectedState(bool connected) {
  // A notice that repeats the known state must not close or reopen a port in use.
  if (connected == connected_state) return;
  kv8::log(LOG_INFO, "[%s] USB %s\n", Name().c_str(), connected ? "connected" : "disconnected");
  connected_state = connected;
  if (!connected || !open_on_connect) {
    SerialInterface::Close();
    return;
  }
  try {
    SerialInterface::Open();
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[%s] Opening usb-otg serial device failed: %s\n", Name().c_str(), e.what());
  }
}

void UsbOtgInterface::Open() {
  // Wanted open from now on, even when this open fails (a failed reset):
  // the next host connection opens it again.
  open_on_connect = true;
  if (connected_state && !SerialInterface::IsOpen()) SerialInterface::Open();
}

void UsbOtgInterface::Close() {
  open_on_connect = false;
  SerialInterface::Close();
}

// The caller's values are dropped in favour of the fixed set, which GetSettings reports too.
void UsbOtgInterface::SetSettings(const SerialSettings& /*settings*/) { SerialInterface::SetSettings(dummySettings); }

SerialSettings UsbOtgInterface::GetSettings() { return dummySettings; }

}  // namespace hubd
