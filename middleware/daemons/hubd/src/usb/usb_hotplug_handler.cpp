/*
 * Runs one worker thread that turns udev events for USB devices into router registrations and
 * published events, and answers requests to enumerate again. The constructor binds both sockets
 * and starts the thread; from then on the worker uses the sockets, the device source and the
 * interface lists without a lock, and the destructor touches them after joining it. Devices come
 * from a full enumeration or from the monitor, and both ways meet in ProcessDevice, which picks
 * the handler by subsystem. A stop is signalled through an eventfd that the poll loop and the
 * error pauses watch and that each router registration is given.
 */
#include "usb/usb_hotplug_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "serial_interface.h"
#include "utils/errtext.h"
#include "zmq/zmq_kv8.h"

namespace hubd::usb {

using protoHubd::usb::Event;
using protoHubd::usb::Reply;
using protoHubd::usb::Request;

UsbHotplugHandler::UsbHotplugHandler(zmq::context_t& ctx, const RouterProxy2& proxy,
                                     const InterfaceConnectorFactory& factory, UsbOptions options)
    : routerProxy(proxy),
      connectorFactory(factory),
      opts(std::move(options)),
      repSock(ctx, zmq::socket_type::rep),
      pubSock(ctx, zmq::socket_type::pub) {
  // With linger 0, messages still unsent when the sockets close are dropped, so the context's
  // shutdown does not wait for a peer that reads nothing.
  repSock.set(zmq::sockopt::linger, 0);
  pubSock.set(zmq::sockopt::linger, 0);
  repSock.bind(opts.reqEndpoint.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_USB_RPC) : opts.reqEndpoint);
  pubSock.bind(opts.pubEndpoint.empty() ? kv8zmq::localEndpoint(kv8zmq::HUBD_USB_PUB) : opts.pubEndpoint);
  // Reads back the address really bound, which differs from the configured one when that holds a
  // wildcard, such as a TCP port chosen by the system.
  reqEndpoint = repSock.get(zmq::sockopt::last_endpoint);
  pubEndpoint = pubSock.get(zmq::sockopt::last_endpoint);
  source = opts.makeSource ? opts.makeSource() : MakeLibUdevSource();
  stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) throw kv8::SysException("Error creating eventfd");
  // Comes last because the worker uses stopFd, the source and both endpoint strings as soon as it
  // runs.
  t = std::thread(&UsbHotplugHandler::ThreadWorker, this);
}

UsbHotplugHandler::~UsbHotplugHandler() {
  // An eventfd takes exactly 8 bytes. The counter is not read back here, so the descriptor stays
  // readable and each later poll sees the stop too, not just the first.
  const uint64_t one = 1;
  while (::write(stopFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The worker sees the stop between two steps; each step is bounded (router
  // calls 500 ms, or until this stop at start, the reset's pause 200 ms, the
  // error pause 1 s).
  t.join();
  ::close(stopFd);
  usbSerialInterfaces.clear();
  source.reset();
  repSock.close();
  pubSock.close();
}

// Returns true when the whole time passed, false when the stop came or poll failed. A signal
// restarts the wait with the full time, so it can last longer than ms.
bool UsbHotplugHandler::Pause(int ms) {
  pollfd p{stopFd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

void UsbHotplugHandler::ThreadWorker() {
  kv8::log(LOG_DEBUG, "[UsbHotplugHandler] REP socket: %s\n", reqEndpoint.c_str());
  kv8::log(LOG_DEBUG, "[UsbHotplugHandler] PUB socket: %s\n", pubEndpoint.c_str());
  // ProcessUSBSerialDevice passes this limit to the router. The start value holds for the first
  // enumeration; requests and hotplug events handled by the loop get the normal one.
  registerTimeoutMs = RouterProxy2::START_TIMEOUT_MS;
  EnumerateDevices();
  registerTimeoutMs = RouterProxy2::TIMEOUT_MS;
  while (!exit) {
    try {
      zmq::pollitem_t items[] = {
          {nullptr, stopFd, ZMQ_POLLIN, 0},
          {nullptr, source->MonitorFd(), ZMQ_POLLIN, 0},
          {repSock.handle(), 0, ZMQ_POLLIN, 0},
      };
      // Waits without a limit: the stop descriptor in slot 0 is what ends an idle wait. It is
      // tested first, so a stop goes ahead of devices and requests that are ready in the same
      // round.
      zmq::poll(items, 3, std::chrono::milliseconds(-1));
      if (items[0].revents & ZMQ_POLLIN) break;
      if (items[1].revents & ZMQ_POLLIN) ProcessMonitor();
      if (items[2].revents & ZMQ_POLLIN) ReadRequest();
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;
      kv8::log(LOG_ERR, "[UsbHotplugHandler] zmq error while polling: %s\n", e.what());
      // Keeps an error that persists from spinning the loop and flooding the log; false means the
      // stop came during the wait.
      if (!Pause(1000)) break;
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "[UsbHotplugHandler] Unspecified exception: %s\n", e.what());
      if (!Pause(1000)) break;
    }
  }
  kv8::log(LOG_DEBUG, "[UsbHotplugHandler] Shutdown\n");
}

void UsbHotplugHandler::ReadRequest() {
  zmq::message_t msg;
  if (!repSock.recv(msg, zmq::recv_flags::dontwait)) return;
  bool extra = false;
  // A request is a single frame. The remaining parts are read off so that they do not linger on
  // the socket, and the message is then refused even if its last part would parse. A REP socket
  // has to answer before it can receive again, so the refusal is sent as well.
  while (msg.more()) {
    (void)repSock.recv(msg, zmq::recv_flags::none);
    extra = true;
  }
  Request req;
  Reply reply;
  // "KILL" is no request here: the worker stops only through hubd's own
  // descriptor.
  if (!extra && req.ParseFromArray(msg.data(), static_cast<int>(msg.size()))) {
    reply = HandleRequest(req);
  } else {
    kv8::log(LOG_ERR, "[UsbHotplugHandler] Received invalid Request message\n");
    reply.mutable_error()->set_name("InvalidRequest");
    reply.mutable_error()->set_message("Invalid or unsupported Request message");
  }
  (void)repSock.send(zmq::buffer(reply.SerializeAsString()), zmq::send_flags::dontwait);
}

// Runs on the worker, so monitor events wait until it is done. EnumerateDevices catches the
// failures of single devices, so ok means the enumeration ran, not that each device got an
// interface.
Reply UsbHotplugHandler::HandleRequest(const Request& request) {
  kv8::log(LOG_DEBUG, "[UsbHotplugHandler] Handling request\n");
  Reply reply;
  try {
    if (request.msg_case() == Request::kEnumerateDevices) {
      EnumerateDevices();
      reply.mutable_ok();
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[UsbHotplugHandler] Exception handling request: %s\n", e.what());
    reply.Clear();
    reply.mutable_error()->set_name("RequestFailed");
    reply.mutable_error()->set_message(e.what());
  }
  return reply;
}

void UsbHotplugHandler::SendEvent(const Event& event) {
  kv8::log(LOG_DEBUG, "[UsbHotplugHandler] Sending event\n");
  try {
    static const std::string topic = "protoHubd::usb::Event";
    // Subscribers filter on this first frame. If it could not be queued, the body must not follow
    // alone, or it would be taken for a topic.
    if (!pubSock.send(zmq::buffer(topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) return;
    (void)pubSock.send(zmq::buffer(event.SerializeAsString()), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[UsbHotplugHandler] ZMQ error sending event: %s (%i)\n", e.what(), e.num());
  }
}

// Can be repeated: a port whose serial interface exists is skipped, while network devices are
// announced again on each run.
void UsbHotplugHandler::EnumerateDevices() {
  bool hub = false;
  for (const auto& d : source->Enumerate()) {
    // Noted before the device is processed, so a failure there does not count as a missing hub and
    // cause a reset.
    if (d.devpath == devPathUSBHub) hub = true;
    // One device that fails must not cost the others (nor, at start, the
    // worker): it gets no interface until it is plugged again.
    try {
      ProcessDevice(d);
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "[UsbHotplugHandler] Unspecified exception: %s\n", e.what());
    }
  }
  if (!hub) {
    kv8::log(LOG_WARNING, "USB hub not found after startup. Resetting OTG port\n");
    ResetOTGPort(1);
  }
}

// Takes events until the source has none left. An exception from one device ends the loop;
// ThreadWorker logs it, pauses a second and polls again for the events not yet received.
void UsbHotplugHandler::ProcessMonitor() {
  while (auto d = source->Receive()) ProcessDevice(*d);
}

void UsbHotplugHandler::ProcessDevice(const UdevDevice& d) {
  if (d.subsystem == "usb") {
    ProcessUSBGenericDevice(d);
    return;
  }
  // The tty and net subsystems also hold devices that are not on USB, such as on-board UARTs; the
  // bus property sorts those out.
  const std::string* bus = d.Property("ID_BUS");
  if (!bus || *bus != "usb") return;
  if (d.subsystem == "tty")
    ProcessUSBSerialDevice(d);
  else if (d.subsystem == "net")
    ReportUSBNetDevice(d);
}

// Gives 0 or 1 by the prefix of the device path, and -1 when the path is absent or lies under
// neither port. compare clamps to the string's length, so a path shorter than the prefix is simply
// unequal.
int UsbHotplugHandler::GetUSBPortNumber(const UdevDevice& d) {
  const std::string* p = d.Property("DEVPATH");
  if (!p) return -1;
  if (p->compare(0, std::strlen(devPathUSBPort1), devPathUSBPort1) == 0) return 0;
  if (p->compare(0, std::strlen(devPathUSBPort2), devPathUSBPort2) == 0) return 1;
  return -1;
}

// With all properties present the text looks like "Vendor Model (1234:5678)". Names from the udev
// database win over those the device reports. Without a vendor the text is empty, and without a
// model it is the vendor alone, even if the IDs are known.
std::string UsbHotplugHandler::GetUSBDeviceDescription(const UdevDevice& d) {
  auto either = [&](const char* a, const char* b) {
    const std::string* v = d.Property(a);
    return v ? v : d.Property(b);
  };
  std::string text;
  const std::string* vendor = either("ID_VENDOR_FROM_DATABASE", "ID_VENDOR");
  if (!vendor) return text;
  text += *vendor;
  const std::string* model = either("ID_MODEL_FROM_DATABASE", "ID_MODEL");
  if (!model) return text;
  text += " " + *model;
  const std::string* vid = d.Property("ID_VENDOR_ID");
  if (!vid) return text;
  text += " (" + *vid;
  const std::string* pid = d.Property("ID_MODEL_ID");
  if (!pid) return text;
  return text + ":" + *pid + ")";
}

// The iterator holds until the next insertion or erasure in the list.
std::vector<std::unique_ptr<InterfaceConnector>>::iterator UsbHotplugHandler::FindUsbSerialInterface(
    const std::string& name) {
  for (auto it = usbSerialInterfaces.begin(); it != usbSerialInterfaces.end(); ++it)
    if ((*it)->GetInterface()->Name() == name) return it;
  return usbSerialInterfaces.end();
}

void UsbHotplugHandler::ProcessUSBSerialDevice(const UdevDevice& d) {
  // Any action but "remove" counts as an arrival, also for enumerated devices. The lookup by name
  // below makes a repeated arrival, or a removal of something not listed, do nothing.
  const bool added = d.action != "remove";
  const std::string* node = d.Property("DEVNAME");
  const std::string desc = GetUSBDeviceDescription(d);
  const int port = GetUSBPortNumber(d);
  if (added)
    kv8::log(LOG_INFO, "New USB serial on port %i: %s, %s\n", port, node ? node->c_str() : "", desc.c_str());
  else
    kv8::log(LOG_INFO, "Removed USB serial on port %i: %s\n", port, node ? node->c_str() : "");
  if (!node) return;
  if (port < 0) {
    kv8::log(LOG_WARNING, "Could not determine port number of USB serial device\n");
    return;
  }
  // The name follows from the port, 0 giving serialUSB1 and 1 giving serialUSB2, so each port has
  // at most one interface whatever its device node is called.
  const std::string name = "serialUSB" + std::to_string(port + 1);
  auto it = FindUsbSerialInterface(name);
  if (added && it == usbSerialInterfaces.end()) {
    auto serial = std::make_unique<SerialInterface>(*node, name, false);
    // Opened before anything is registered: if this throws, neither the router nor the lists know
    // of the device.
    serial->Open();
    auto connector = connectorFactory.Create(std::move(serial));
    RouterRegistration registration(routerProxy, InterfaceConnectorInfo(*connector), registerTimeoutMs, stopFd);
    // What the device sends before a channel client listens (it is routed
    // after this registration is announced) waits in its port.
    connector->StartHeld();
    // Read before the move below, which leaves connector null.
    const uint32_t id = connector->GetInterface()->ID();
    usbSerialInterfaces.push_back(std::move(connector));
    // Both vectors share their index: entry i here is the port of connector i, so they must grow
    // and shrink together.
    usbSerialPorts.push_back(port);
    registration.Keep();
    Event e;
    auto* a = e.mutable_usbdeviceadded();
    a->set_name(desc);
    a->set_portnumber(port);
    a->mutable_serialdevice()->set_interface_linkid(id);
    SendEvent(e);
  } else if (!added && it != usbSerialInterfaces.end()) {
    // Copied out first, because the erase destroys the connector while the router call after it
    // still needs these details. The position is taken early too, as the erase invalidates the
    // iterator.
    const InterfaceConnectorInfo info(**it);
    const size_t pos = static_cast<size_t>(it - usbSerialInterfaces.begin());
    const int arrivedOn = usbSerialPorts[pos];
    usbSerialInterfaces.erase(it);
    usbSerialPorts.erase(usbSerialPorts.begin() + static_cast<long>(pos));
    routerProxy.UnregisterInterface(info);
    Event e;
    auto* r = e.mutable_usbdeviceremoved();
    r->set_name(desc);
    // The port the interface was made for, not 0 for every port.
    r->set_portnumber(arrivedOn);
    SendEvent(e);
  }
}

// Network devices are only announced and get no interface. Unlike a serial device, one on an
// unknown port is still reported, with port -1.
void UsbHotplugHandler::ReportUSBNetDevice(const UdevDevice& d) {
  const std::string* p = d.Property("INTERFACE");
  const std::string intf = p ? *p : "";
  const std::string desc = GetUSBDeviceDescription(d);
  const int port = GetUSBPortNumber(d);
  Event e;
  if (d.action != "remove") {
    kv8::log(LOG_INFO, "New USB network device on port %i, %s, %s\n", port, intf.c_str(), desc.c_str());
    auto* a = e.mutable_usbdeviceadded();
    a->set_name(desc);
    a->set_portnumber(port);
    a->mutable_networkdevice()->set_netinterface(intf);
  } else {
    kv8::log(LOG_INFO, "Removed USB network device on port %i, %s\n", port, intf.c_str());
    auto* r = e.mutable_usbdeviceremoved();
    r->set_name(desc);
    r->set_portnumber(port);
  }
  SendEvent(e);
}

void UsbHotplugHandler::ProcessUSBGenericDevice(const UdevDevice& d) {
  if (d.action == "remove" && d.devpath == devPathUSBHub) {
    kv8::log(LOG_WARNING, "USB hub USB2512B hang-up detected! Resetting 2nd OTG port\n");
    ResetOTGPort(1);
  }
}

// Detaches the port's controller from its driver and attaches it again by writing its device name
// to two files in the driver's directory. A failed write is logged and the sequence goes on. A
// port other than 0 or 1 throws before anything is written.
void UsbHotplugHandler::ResetOTGPort(int port) {
  if (port < 0 || port > 1) throw kv8::GenericException("No OTG port " + std::to_string(port));
  const std::string name = port == 1 ? "ci_hdrc.1" : "ci_hdrc.0";
  auto write = [&](const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    ssize_t n = -1;
    if (fd >= 0) {
      do n = ::write(fd, name.data(), name.size());
      while (n < 0 && errno == EINTR);
    }
    // Saved at once, since logging and close may change errno.
    const int err = errno;
    if (fd < 0 || n != static_cast<ssize_t>(name.size()))
      kv8::log(LOG_ERR, "Error writing file %s: %s (%i)\n", path.c_str(), kv8::errorText(err).c_str(), err);
    if (fd >= 0) ::close(fd);
  };
  write(opts.driverDir + "/unbind");
  // This wait does not look at the stop, so bind follows unbind even during shutdown and the port
  // is not left detached.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  write(opts.driverDir + "/bind");
}

}  // namespace hubd::usb
