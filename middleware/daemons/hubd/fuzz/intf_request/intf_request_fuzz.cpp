// Configuration requests to the serial handler over a settings model: the
// settings are validated as for a real line (termios record in memory) and
// kept, no device is touched. Input: frames as [length byte][bytes]...;
// several requests separated by a length byte 0xff.
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "request_handler.h"
#include "serial_interface.h"

namespace {

class ModelSerial : public hubd::SerialInterface {
 public:
  ModelSerial() : SerialInterface("/dev/null", "model") {}
  void SetSettings(const hubd::SerialSettings& s) override {
    termios t{};
    const std::string err = hubd::ApplyToTermios(s, t);
    if (!err.empty()) throw hubd::SerialInterfaceException(*this, err);
    model = s;
  }
  hubd::SerialSettings GetSettings() override { return model; }
  hubd::SerialSettings model;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zmq::context_t ctx;
  static hubd::SerialInterfaceRequestHandler handler(ctx);
  ModelSerial serial;
  handler.SetInterface(&serial);
  std::vector<std::vector<std::string>> requests(1);
  for (size_t i = 0; i < size;) {
    const size_t len = data[i++];
    if (len == 0xff) {
      requests.emplace_back();
      continue;
    }
    const size_t n = std::min(len, size - i);
    requests.back().emplace_back(reinterpret_cast<const char*>(data + i), n);
    i += n;
  }
  for (const auto& frames : requests) {
    const hubd::SerialSettings before = serial.model;
    protoHubd::intf::Reply reply;
    if (!reply.ParseFromString(handler.HandleFrames(frames))) abort();
    // One reply of a known kind; a refusal changes nothing; what is kept
    // always passes the validation.
    if (reply.msg_case() == protoHubd::intf::Reply::MSG_NOT_SET) abort();
    if (reply.has_error() && !(serial.model == before)) abort();
    termios t{};
    if (!hubd::ApplyToTermios(serial.model, t).empty()) abort();
    if (reply.has_getserialcfg()) {
      hubd::SerialSettings back = serial.model;
      hubd::ToSettings(reply.getserialcfg().config(), back);
      if (!(back == serial.model)) abort();
    }
  }
  handler.SetInterface(nullptr);
  return 0;
}
