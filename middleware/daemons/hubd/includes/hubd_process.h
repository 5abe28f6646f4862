#pragma once
// hubd's process: options, the supervision remote call, the event relay and
// the main loop. main() only supplies the context and the stop signal.

#include <memory>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "interface_connector.h"
#include "zmq/zmq_rpc.h"

namespace hubd {

constexpr char kVersion[] = "1.6.5";

struct HubdOptions {
  bool debug = false;
  // -1: run; otherwise exit with this status at once.
  int exitCode = -1;
};

// Prints usage, version and option errors as the command line asks.
HubdOptions ParseOptions(int argc, char** argv);

// Port 9000: pings are answered by the base; every other call belongs to
// hubd's request ports.
class HubdRPC : public ZmqRPC {
 public:
  using ZmqRPC::ZmqRPC;

 protected:
  RPCResult Execute(RPCRequest& request) override;
  RPCResult ErrorResult(const std::string& method, const std::string& text) override;
};

struct HubdEndpoints {
  std::string rpc;
  std::string eventPub;
  std::string routerReq;
  std::string routerPub;
  // Where hubd's own parts send their router requests; empty: routerReq
  // (tests put a slow router in between).
  std::string routerCalls;
  std::string netReq;
  std::string netPub;
  std::string btReq;
  std::string btPub;
  std::string usbReq;
  std::string usbPub;
  // The USB gadget serial port and its controller's state attribute.
  std::string gadgetDevice = "/dev/ttyGS0";
  std::string gadgetState;
  // The Bluetooth part's bus and its files (serialno, debug/, var/,
  // config/bluetooth in one folder); empty: the system bus and the device's.
  std::string btBus;
  std::string btFiles;
  // The fixed ports, on the loopback address.
  static HubdEndpoints Defaults();
};

// Builds hubd in its start order and runs the main loop until wakeFd is
// written (stop signal) or the router fails. Returns the exit status.
int RunHubd(zmq::context_t& ctx, int wakeFd, const HubdEndpoints& endpoints);

// Relays one whole message from `from` to `to`; a write that would block is
// skipped.
void RelayMessage(zmq::socket_t& from, zmq::socket_t& to);

}  // namespace hubd
