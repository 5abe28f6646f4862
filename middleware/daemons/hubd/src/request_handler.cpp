/*
 * Answers protobuf requests about an interface on a ZeroMQ reply socket bound to loopback.
 * ProcessRequest collects the frames of one message, HandleFrames parses them, and the derived
 * handler's HandleRequest does the work, here reading or changing serial settings. Bad input and
 * failed requests are turned into error replies, because a reply socket must send an answer before
 * it can receive again.
 */
#include "request_handler.h"

#include "kv8log.h"
#include "zmq/zmq_kv8.h"

namespace hubd {

using protoHubd::intf::CfgIfSerial;
using protoHubd::intf::Reply;
using protoHubd::intf::Request;

RequestHandlerBase::RequestHandlerBase(zmq::context_t& ctx) : repSock(ctx, zmq::socket_type::rep) {
  // With no linger, closing the context does not wait for replies that were never delivered.
  repSock.set(zmq::sockopt::linger, 0);
  // The system picks a free port, so the real endpoint is read back from the socket afterwards.
  repSock.bind("tcp://127.0.0.1:*");
  epRep = kv8zmq::getEndpointFromSocket(repSock);
}

std::string RequestHandlerBase::HandleFrames(const std::vector<std::string>& frames) {
  Request req;
  bool ok = false;
  if (frames.size() != 1) {
    kv8::log(LOG_ERR, "[RequestHandler] received invalid frame length\n");
  } else if (!req.ParseFromString(frames[0])) {
    kv8::log(LOG_ERR, "[RequestHandler] Malformed InterfaceRequest message\n");
  } else {
    ok = true;
  }
  Reply reply;
  if (ok) {
    reply = HandleRequest(req);
  } else {
    reply.mutable_error()->set_name("InvalidRequest");
    reply.mutable_error()->set_message("Invalid or unsupported Request message");
  }
  return reply.SerializeAsString();
}

void RequestHandlerBase::ProcessRequest() {
  std::vector<std::string> frames;
  try {
    zmq::message_t m;
    // Returns at once if nothing is waiting. The frames that follow belong to the same message,
    // which ZeroMQ delivers whole, so receiving them does not wait.
    if (!repSock.recv(m, zmq::recv_flags::dontwait)) return;
    frames.push_back(m.to_string());
    while (m.more()) {
      if (!repSock.recv(m, zmq::recv_flags::none)) break;
      frames.push_back(m.to_string());
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[RequestHandler] socket recv() error: %s (%i)\n", e.what(), e.num());
    return;
  }
  const std::string reply = HandleFrames(frames);
  try {
    repSock.send(zmq::buffer(reply), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[RequestHandler] send() error sending reply: %s (%i)\n", e.what(), e.num());
  }
}

// Values without a match fall back to 8 data bits, no parity and one stop bit. FromSettings uses
// the same defaults in the other direction.
void ToSettings(const CfgIfSerial& cfg, SerialSettings& s) {
  s.Baudrate = cfg.baudrate();
  s.DataBits = cfg.databits() == CfgIfSerial::DB_7 ? 7 : cfg.databits() == CfgIfSerial::DB_9 ? 9 : 8;
  s.Parity = cfg.parity() == CfgIfSerial::PAR_ODD ? 'O' : cfg.parity() == CfgIfSerial::PAR_EVEN ? 'E' : 'N';
  s.StopBits = cfg.stopbits() == CfgIfSerial::SB_TWO ? 2 : 1;
}

CfgIfSerial FromSettings(const SerialSettings& s) {
  CfgIfSerial c;
  c.set_baudrate(s.Baudrate);
  c.set_databits(s.DataBits == 7 ? CfgIfSerial::DB_7 : s.DataBits == 9 ? CfgIfSerial::DB_9 : CfgIfSerial::DB_8);
  c.set_parity(s.Parity == 'E' ? CfgIfSerial::PAR_EVEN : s.Parity == 'O' ? CfgIfSerial::PAR_ODD : CfgIfSerial::PAR_NONE);
  c.set_stopbits(s.StopBits == 2 ? CfgIfSerial::SB_TWO : CfgIfSerial::SB_ONE);
  return c;
}

Reply SerialInterfaceRequestHandler::HandleRequest(const Request& request) {
  Reply reply;
  try {
    auto* serial = dynamic_cast<SerialInterface*>(interface);
    if (!serial) throw kv8::GenericException("SerialInterfaceRequestHandler can only be used on a SerialInterface");
    switch (request.msg_case()) {
      case Request::kGetSerialCfg:
        *reply.mutable_getserialcfg()->mutable_config() = FromSettings(serial->GetSettings());
        break;
      case Request::kSetSerialCfg: {
        // Starts from the current settings, so fields that the request does not carry keep their
        // values.
        SerialSettings s = serial->GetSettings();
        ToSettings(request.setserialcfg().config(), s);
        serial->SetSettings(s);
        reply.mutable_ok();
        break;
      }
      default:
        // Also reached by an empty frame, which parses as a valid Request with nothing set.
        throw kv8::GenericException("Unknown request");
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[SerialInterface] Exception handling request: %s\n", e.what());
    // Drops a partly built answer, so the client sees only the error.
    reply.Clear();
    reply.mutable_error()->set_name("RequestFailed");
    reply.mutable_error()->set_message(e.what());
  }
  return reply;
}

}  // namespace hubd
