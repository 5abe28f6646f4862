#pragma once
// Per-link configuration requests: a REP socket served by the link's
// connector thread, one frame each way (protoHubd.intf).

#include <string>
#include <vector>

#include <zmq.hpp>

#include "hubd_intf.pb.h"
#include "interface_connector.h"
#include "serial_interface.h"

namespace hubd {

class RequestHandlerBase : public IRequestHandler {
 public:
  // Binds the REP socket on the loopback address, port chosen by the system.
  explicit RequestHandlerBase(zmq::context_t& ctx);
  void SetInterface(Interface* intf) override { interface = intf; }
  zmq::socket_t* Socket() override { return &repSock; }
  std::string EndpointReq() const override { return epRep; }
  void ProcessRequest() override;
  Interface* GetInterface() { return interface; }

  // One received message to one reply frame.
  std::string HandleFrames(const std::vector<std::string>& frames);
  virtual protoHubd::intf::Reply HandleRequest(const protoHubd::intf::Request& request) = 0;

 protected:
  std::string epRep;
  zmq::socket_t repSock;
  Interface* interface = nullptr;
};

// CfgIfSerial <-> SerialSettings.
void ToSettings(const protoHubd::intf::CfgIfSerial& cfg, SerialSettings& s);
protoHubd::intf::CfgIfSerial FromSettings(const SerialSettings& s);

class SerialInterfaceRequestHandler : public RequestHandlerBase {
 public:
  using RequestHandlerBase::RequestHandlerBase;
  protoHubd::intf::Reply HandleRequest(const protoHubd::intf::Request& request) override;
};

}  // namespace hubd
