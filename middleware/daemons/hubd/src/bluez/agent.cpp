/*
 * Answers BlueZ's pairing-agent calls from D-Bus by passing them to a core that decides, then
 * turns the verdict into a D-Bus outcome. A refusal comes back from the core as an AgentError and
 * is thrown as sdbus::Error; no error lets the call succeed. Passkey requests differ: their reply
 * object is parked in the core and answered later, after the handler has returned.
 */
#include "bluez/agent.h"

#include "bluez/bluez_objects.h"
#include "kv8log.h"

namespace hubd::bluez {

namespace {
// Carries the reply of one D-Bus call past the handler's return, so the caller keeps waiting until
// Return or Fail. Call just one of them, once: a D-Bus call takes a single reply.
class DbusPendingPasskey : public PendingPasskey {
 public:
  explicit DbusPendingPasskey(sdbus::Result<uint32_t>&& r) : result(std::move(r)) {}
  void Return(uint32_t passkey) override { result.returnResults(passkey); }
  void Fail(const AgentError& e) override { result.returnError(sdbus::Error(e.name, e.message)); }

 private:
  sdbus::Result<uint32_t> result;
};

[[noreturn]] void Throw(const AgentError& e) { throw sdbus::Error(e.name, e.message); }
}  // namespace

MyBluezAgentAdaptor::MyBluezAgentAdaptor(sdbus::IConnection& c, std::string path)
    : AdaptorInterfaces(c, std::move(path)),
      connection(c),
      core([this](const std::string& p) { return AddressOf(p); }, [this](const std::string& p) { return IsPaired(p); }) {
  // Comes last so that core exists before the first call can reach it. The lookups given to core
  // capture this, so the object must stay at its address.
  registerAdaptor();
}

// Unregistering precedes the destruction of core, which then cancels a passkey request still
// pending.
MyBluezAgentAdaptor::~MyBluezAgentAdaptor() { unregisterAdaptor(); }

std::string MyBluezAgentAdaptor::AddressOf(const std::string& path) {
  try {
    org::bluez::DeviceProxy device(connection, path);
    return device.Address();
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "Error getting device address from %s: %s\n", path.c_str(), e.what());
    // The passkey notification still goes out after a failed lookup, with this empty address.
    return "";
  }
}

bool MyBluezAgentAdaptor::IsPaired(const std::string& path) {
  try {
    org::bluez::DeviceProxy device(connection, path);
    return device.Paired();
  } catch (const sdbus::Error& e) {
    kv8::log(LOG_ERR, "Error getting pairing state from %s: %s\n", path.c_str(), e.what());
    // An unreadable state counts as unpaired, so AuthorizeService refuses the service.
    return false;
  }
}

// Dereferenced without a check: this relies on the core returning an error in every case. A core
// that accepted PINs would need a return value here.
std::string MyBluezAgentAdaptor::RequestPinCode(const sdbus::ObjectPath& device) { Throw(*core.RequestPinCode(device)); }

void MyBluezAgentAdaptor::RequestPasskey(sdbus::Result<uint32_t>&& result, sdbus::ObjectPath device) {
  core.RequestPasskey(std::make_unique<DbusPendingPasskey>(std::move(result)), device);
}

void MyBluezAgentAdaptor::DisplayPasskey(const sdbus::ObjectPath& device, const uint32_t& passkey,
                                         const uint16_t& entered) {
  core.DisplayPasskey(device, passkey, entered);
}

void MyBluezAgentAdaptor::RequestConfirmation(const sdbus::ObjectPath& device, const uint32_t& /*passkey*/) {
  if (auto e = core.RequestConfirmation(device)) Throw(*e);
}

void MyBluezAgentAdaptor::RequestAuthorization(const sdbus::ObjectPath& device) {
  if (auto e = core.RequestAuthorization(device)) Throw(*e);
}

void MyBluezAgentAdaptor::AuthorizeService(const sdbus::ObjectPath& device, const std::string& uuid) {
  if (auto e = core.AuthorizeService(device, uuid)) Throw(*e);
}

LEAdvertisementAdaptor::LEAdvertisementAdaptor(sdbus::IConnection& c, std::string path, std::string name)
    : AdaptorInterfaces(c, std::move(path)), localName(std::move(name)) {
  registerAdaptor();
}

LEAdvertisementAdaptor::~LEAdvertisementAdaptor() { unregisterAdaptor(); }

}  // namespace hubd::bluez
