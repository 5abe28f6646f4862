// Received data-stream messages to the framing's decision. Input: frames as
// [length byte][bytes]..., several messages separated by a zero-length
// marker frame of length 0xff.
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_stream.h"
#include "hubd_intf.pb.h"

namespace {

std::vector<hubd::Frames> Split(const uint8_t* data, size_t size) {
  std::vector<hubd::Frames> out(1);
  size_t i = 0;
  while (i < size) {
    const uint8_t len = data[i++];
    if (len == 0xff) {
      out.emplace_back();
      continue;
    }
    const size_t n = std::min<size_t>(len, size - i);
    out.back().emplace_back(reinterpret_cast<const char*>(data + i), n);
    i += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hubd::DataStreamFramer framer("123");
  for (const auto& frames : Split(data, size)) {
    const bool before = framer.Loopback();
    const auto r = framer.OnMessage(frames);
    const bool addressed = frames.size() == 3 && (frames[0] == "DSTINTF:" || frames[0] == "DSTINTF:123");
    // Only a well-addressed three-frame message of a known type has effect.
    if (r.packet && !(addressed && frames[1] == "DataPacket")) abort();
    if (r.answerConnCheck && !(addressed && frames[1] == "ConnCheck")) abort();
    if (r.packet && r.answerConnCheck) abort();
    if (framer.Loopback() != before && !r.answerConnCheck) abort();
    if (r.answerConnCheck) {
      // The answer repeats the check's id, and says it comes from a link.
      protoHubd::intf::ConnCheck asked, answered;
      const auto answer = framer.ConnCheckMessage(r.checkId);
      if (!asked.ParseFromString(frames[2]) || !answered.ParseFromString(answer[2])) abort();
      if (answered.check_id() != asked.check_id() || !answered.from_link() || answered.enable_loopback()) abort();
    }
    if (r.packet) {
      // What is written to the link is exactly the packet's payload.
      protoHubd::intf::DataPacket p;
      if (!p.ParseFromString(frames[2]) || p.data() != *r.packet) abort();
    }
  }
  const auto answer = framer.ConnCheckMessage();
  if (answer.size() != 3 || answer[0] != "SRCINTF:123") abort();
  return 0;
}
