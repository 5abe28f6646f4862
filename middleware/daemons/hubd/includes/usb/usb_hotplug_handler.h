#pragma once
// hubd's USB part: serial devices behind the second USB port's hub become
// serial interfaces "serialUSB1"/"serialUSB2" registered with the router,
// network adapters there are announced, and a hub that hangs is recovered by
// rebinding its controller's driver. Requests on its REP port, events on its
// PUB port.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "hubd_proxy.h"
#include "hubd_usb.pb.h"
#include "interface_connector.h"
#include "usb/udev_source.h"

namespace hubd::usb {

struct UsbOptions {
  // Empty: the fixed ports on loopback.
  std::string reqEndpoint;
  std::string pubEndpoint;
  // The USB controller driver's folder with its bind and unbind files.
  std::string driverDir = "/sys/bus/platform/drivers/ci_hdrc";
  // Empty: libudev.
  std::function<std::unique_ptr<UdevSource>()> makeSource;
};

class UsbHotplugHandler {
 public:
  static constexpr const char* devPathUSBHub = "/devices/soc0/soc/30800000.aips-bus/30b20000.usb/ci_hdrc.1/usb1/1-1";
  static constexpr const char* devPathUSBPort1 =
      "/devices/soc0/soc/30800000.aips-bus/30b20000.usb/ci_hdrc.1/usb1/1-1/1-1.1/";
  static constexpr const char* devPathUSBPort2 =
      "/devices/soc0/soc/30800000.aips-bus/30b20000.usb/ci_hdrc.1/usb1/1-1/1-1.2/";

  UsbHotplugHandler(zmq::context_t& ctx, const RouterProxy2& routerProxy, const InterfaceConnectorFactory& factory,
                    UsbOptions options = {});
  ~UsbHotplugHandler();
  UsbHotplugHandler(const UsbHotplugHandler&) = delete;
  UsbHotplugHandler& operator=(const UsbHotplugHandler&) = delete;

  const std::string& GetReqEndpoint() const { return reqEndpoint; }
  const std::string& GetPubEndpoint() const { return pubEndpoint; }

  static int GetUSBPortNumber(const UdevDevice& device);
  static std::string GetUSBDeviceDescription(const UdevDevice& device);

 private:
  void ThreadWorker();
  void ReadRequest();
  protoHubd::usb::Reply HandleRequest(const protoHubd::usb::Request& request);
  void SendEvent(const protoHubd::usb::Event& event);
  void EnumerateDevices();
  void ProcessMonitor();
  void ProcessDevice(const UdevDevice& device);
  void ProcessUSBSerialDevice(const UdevDevice& device);
  void ReportUSBNetDevice(const UdevDevice& device);
  void ProcessUSBGenericDevice(const UdevDevice& device);
  void ResetOTGPort(int port);
  std::vector<std::unique_ptr<InterfaceConnector>>::iterator FindUsbSerialInterface(const std::string& name);
  // Waits up to `ms`; false when hubd asked the worker to stop.
  bool Pause(int ms);

  const RouterProxy2& routerProxy;
  InterfaceConnectorFactory connectorFactory;
  UsbOptions opts;
  zmq::socket_t repSock;
  zmq::socket_t pubSock;
  std::string reqEndpoint;
  std::string pubEndpoint;
  std::unique_ptr<UdevSource> source;
  std::vector<std::unique_ptr<InterfaceConnector>> usbSerialInterfaces;
  // Port number of each serial interface, as computed on its arrival.
  std::vector<int> usbSerialPorts;
  int stopFd = -1;  // only hubd can stop the worker
  // How long a registration waits for the router: a device present at
  // hubd's start is part of the start, and waits as it does.
  int registerTimeoutMs = RouterProxy2::TIMEOUT_MS;
  bool exit = false;
  std::thread t;
};

}  // namespace hubd::usb
