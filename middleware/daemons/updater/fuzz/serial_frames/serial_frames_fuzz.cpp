// The serial bridge's frames: arbitrary bytes through the parser, and a frame
// built from the input's type and data parsed back whole.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kv8exceptions.h"
#include "serial_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setlogmask(LOG_UPTO(LOG_EMERG));
  SerialProtocol parser;
  for (size_t i = 0; i < size; ++i) {
    if (!parser.parse(data[i])) continue;
    const SerialProtocol::DataFrame f = parser.getFrame();
    if (f.frameLength < 7 || f.frameLength > SerialProtocol::MAX_FRAME_LEN || data[i] != SerialProtocol::ETX) abort();
    if (f.protoBufTypeName.size() + f.data.size() + 7 != f.frameLength) abort();
  }
  // Round trip: the type is the input up to the first LF, the data the rest.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string type = input.substr(0, lf);
  const std::string body = lf == std::string::npos ? std::string() : input.substr(lf + 1);
  std::string frame;
  try {
    frame = SerialProtocol::createFrame(type, body);
  } catch (const kv8::GenericException&) {
    if (type.size() + body.size() + 7 <= SerialProtocol::MAX_FRAME_LEN) abort();
    return 0;
  }
  SerialProtocol back;
  int done = 0;
  for (size_t i = 0; i < frame.size(); ++i) done += back.parse(static_cast<uint8_t>(frame[i])) ? 1 : 0;
  if (done != 1 || back.getFrame().protoBufTypeName != type || back.getFrame().data != body) abort();
  return 0;
}
