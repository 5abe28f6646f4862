/*
 * Turns one serialized request into one serialized reply. HandleFrame parses the bytes, and
 * HandleRequest acts on the adapter, the role or the bonding callback. A case that cannot be
 * carried out throws, and the exception becomes an error reply, so the requester still gets an
 * answer. Adapter, role and callback may be unset, and each case that needs one decides whether
 * that is an error or an empty result.
 */
#include "bluez/bt_requests.h"

#include <stdexcept>

#include "kv8exceptions.h"
#include "kv8log.h"

namespace hubd::bluez {

using protoHubd::bt::Reply;
using protoHubd::bt::Request;

namespace {
const char kNotReady[] = "BT adapter not ready. Retry later";
const char kNotSupported[] = "Request not supported in peripheral role";

// A oneof's case value equals the field number of the member that is set, so the descriptor can
// name it; 0 is the unset case.
template <typename M>
std::string OneofName(int fieldNumber) {
  if (fieldNumber == 0) return "(notset)";
  const auto* f = M::descriptor()->FindFieldByNumber(fieldNumber);
  return f ? f->name() : "(unknown)";
}
}  // namespace

std::string RequestName(const Request& r) { return OneofName<Request>(static_cast<int>(r.msg_case())); }
std::string ReplyName(const Reply& r) { return OneofName<Reply>(static_cast<int>(r.msg_case())); }
std::string EventName(const protoHubd::bt::Event& e) { return OneofName<protoHubd::bt::Event>(static_cast<int>(e.msg_case())); }

// stoi throws invalid_argument for text without a number and out_of_range for one wider than int,
// both of them logic_errors. Leading zeros do no harm: "012345" gives 12345. "1000000" converts,
// but the range check refuses it.
uint32_t ParsePasskey(const std::string& text) {
  int value;
  try {
    value = std::stoi(text);
  } catch (const std::logic_error&) {
    throw kv8::GenericException("stoi");
  }
  // A wider value would reach BlueZ as a different number ("-1" as
  // 4294967295); a passkey has six digits.
  if (value < 0 || value > 999999) throw kv8::GenericException("Passkey must be a number from 0 to 999999");
  return static_cast<uint32_t>(value);
}

// There is no default case, so a request type without a case here would be answered with an unset
// reply.
Reply RequestDispatcher::HandleRequest(const Request& request) {
  Reply reply;
  try {
    switch (request.msg_case()) {
      case Request::kBTEnable:
      case Request::kBTDisable: {
        if (!adapter) throw kv8::GenericException(kNotReady);
        const bool on = request.msg_case() == Request::kBTEnable;
        kv8::log(LOG_INFO, on ? "Enabling BT\n" : "Disabling BT\n");
        adapter->SetPowered(on);
        reply.mutable_ok();
        break;
      }
      case Request::kDiscoveryEnable:
      case Request::kDiscoveryDisable:
      case Request::kConnect:
      case Request::kTembraResync:
      case Request::kTembraEnable:
      case Request::kTembraComplete:
        throw kv8::GenericException(kNotSupported);
      case Request::kStatus: {
        auto* s = reply.mutable_status();
        // Status is answered without an adapter too, as not enabled, so a client can ask at any
        // time.
        s->set_enabled(adapter ? adapter->Powered() : false);
        s->set_discovery(false);
        s->set_tembra_enabled(false);
        break;
      }
      case Request::kPasskeyInput:
        if (!role) throw kv8::GenericException(kNotReady);
        role->SetPasskey(ParsePasskey(request.passkeyinput().passkey()));
        reply.mutable_ok();
        break;
      case Request::kPasskeyCancel:
        if (!role) throw kv8::GenericException(kNotReady);
        role->CancelPasskeyRequest();
        reply.mutable_ok();
        break;
      case Request::kDisconnect:
        if (!role) throw kv8::GenericException(kNotReady);
        role->RemoveConnectedDevice();
        reply.mutable_ok();
        break;
      case Request::kGetDevices: {
        // Selected before the role is tested: without a role the answer is an empty list, not an
        // unset reply.
        auto* list = reply.mutable_getdevices();
        if (role)
          for (auto& d : role->GetDevices()) *list->add_device() = std::move(d);
        break;
      }
      case Request::kClearBondingAll:
        // The ok says that the clearing was started; the callback does not report how it went.
        if (clearBonding) clearBonding();
        reply.mutable_ok();
        break;
      // A frame of zero bytes parses as a request with nothing set and gets a plain ok.
      case Request::MSG_NOT_SET:
        reply.mutable_ok();
        break;
    }
  } catch (const kv8::GenericException& e) {
    kv8::log(LOG_ERR, "[bluez::Handler] Exception processing request: %s\n", e.what());
    e.StackTraceToSyslog("[bluez::Handler]");
    reply.Clear();
    reply.mutable_error()->set_name("RequestFailed");
    reply.mutable_error()->set_message(e.what());
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[bluez::Handler] Exception processing request: %s\n", e.what());
    // The reply may be partly filled, as when Powered throws after mutable_status, and must not go
    // out mixed with an error.
    reply.Clear();
    reply.mutable_error()->set_name("RequestFailed");
    reply.mutable_error()->set_message(e.what());
  }
  return reply;
}

std::string RequestDispatcher::HandleFrame(const void* data, size_t size) {
  Request request;
  Reply reply;
  // ParseFromArray takes an int, so the size is checked before the cast, which would turn
  // 2147483648 into a negative number.
  if (size > static_cast<size_t>(INT32_MAX) || !request.ParseFromArray(data, static_cast<int>(size))) {
    kv8::log(LOG_ERR, "[bluez::Handler] Received invalid Request message\n");
    reply.mutable_error()->set_name("InvalidRequest");
    reply.mutable_error()->set_message("Invalid or unsupported Request message");
    return reply.SerializeAsString();
  }
  kv8::log(LOG_DEBUG, "[bluez::Handler] Request: %s\n", RequestName(request).c_str());
  reply = HandleRequest(request);
  kv8::log(LOG_DEBUG, "[bluez::Handler] Sending reply: %s\n", ReplyName(reply).c_str());
  return reply.SerializeAsString();
}

}  // namespace hubd::bluez
