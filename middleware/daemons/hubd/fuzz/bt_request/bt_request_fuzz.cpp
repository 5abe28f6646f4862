// Request frames to the Bluetooth handler's dispatch with a fake adapter and
// role. Input: frames as [length byte][bytes]...; the first byte chooses
// whether adapter and role exist. Each frame gets exactly one parsable
// reply; a passkey reaches the role only as 0 to 999999, and only when the
// request was a well-formed PasskeyInput answered Ok.
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bluez/bt_requests.h"

using namespace hubd::bluez;
using protoHubd::bt::Reply;
using protoHubd::bt::Request;

namespace {
struct FakeAdapter : IBtAdapter {
  bool powered = false;
  bool Powered() override { return powered; }
  void SetPowered(bool on) override { powered = on; }
};
struct FakeRole : IBtRole {
  std::vector<uint32_t> passkeys;
  void SetPasskey(uint32_t p) override { passkeys.push_back(p); }
  void CancelPasskeyRequest() override {}
  void RemoveConnectedDevice() override {}
  std::vector<protoHubd::bt::BTDeviceInfo> GetDevices() override { return {protoHubd::bt::BTDeviceInfo()}; }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeAdapter adapter;
  FakeRole role;
  RequestDispatcher d;
  int cleared = 0;
  d.clearBonding = [&cleared] { ++cleared; };
  d.adapter = (data[0] & 1) ? &adapter : nullptr;
  d.role = (data[0] & 2) ? &role : nullptr;
  size_t pos = 1;
  while (pos < size) {
    const size_t len = std::min<size_t>(data[pos], size - pos - 1);
    const uint8_t* frame = data + pos + 1;
    pos += 1 + len;
    const size_t before = role.passkeys.size();
    Reply reply;
    if (!reply.ParseFromString(d.HandleFrame(frame, len))) abort();
    Request request;
    const bool parsed = request.ParseFromArray(frame, static_cast<int>(len));
    if (!parsed && !(reply.has_error() && reply.error().name() == "InvalidRequest")) abort();
    if (role.passkeys.size() != before) {
      if (role.passkeys.size() != before + 1 || !parsed || !request.has_passkeyinput() || !reply.has_ok()) abort();
      if (role.passkeys.back() > 999999) abort();
    }
    if (parsed && request.has_passkeyinput() && d.role && reply.has_error() &&
        reply.error().message() != "stoi" && reply.error().message() != "Passkey must be a number from 0 to 999999")
      abort();
  }
  return 0;
}
