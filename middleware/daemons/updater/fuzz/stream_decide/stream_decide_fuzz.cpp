// What port 3002 does with a message of arbitrary frames (input frames are
// separated by NUL bytes): only two-frame "SendFile" and "StartUpdate" are
// forwarded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zmq_file_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> frames;
  size_t start = 0;
  for (;;) {
    const size_t nul = input.find('\0', start);
    frames.push_back(input.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  const auto d = ZmqFileStream::Decide(frames);
  const bool forwardable = frames.size() == 2 && (frames[0] == "SendFile" || frames[0] == "StartUpdate");
  if ((d == ZmqFileStream::Decision::Forward) != forwardable) abort();
  if (frames.size() != 2 && d != ZmqFileStream::Decision::Drop) abort();
  return 0;
}
