// What port 3002 does with a message of arbitrary frames (input frames are
// separated by NUL bytes). The checks do not restate the rule; they hold
// whatever form it takes:
//  - a message of other than two frames is dropped;
//  - the body never matters: another body gets the same decision;
//  - what is forwarded is a message of the updater's schema, and no longer
//    forwarded once any byte of its type name changes, or one is added or
//    taken away;
//  - the schema's "SendFile" and "StartUpdate" requests are forwarded with
//    any body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "updater.pb.h"
#include "zmq_file_stream.h"

namespace {

using D = ZmqFileStream::Decision;

D decide(const std::string& type, const std::string& body) { return ZmqFileStream::Decide({type, body}); }

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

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
  const D d = ZmqFileStream::Decide(frames);
  if (frames.size() != 2) {
    check(d == D::Drop);
    return 0;
  }
  const std::string& type = frames[0];
  const std::string& body = frames[1];
  check(d != D::Drop);
  check(decide(type, body + "x") == d && decide(type, "") == d && decide(type, std::string(3, '\xff')) == d);
  if (d == D::Forward) {
    check(Updater::SendFile::descriptor()->file()->FindMessageTypeByName(type) != nullptr);
    for (size_t i = 0; i < type.size(); ++i) {
      std::string changed = type;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);
      check(decide(changed, body) != D::Forward);
      check(decide(type.substr(0, i) + type.substr(i + 1), body) != D::Forward);
    }
    check(decide(type + type.back(), body) != D::Forward);
  }
  for (const auto* request : {Updater::SendFile::descriptor(), Updater::StartUpdate::descriptor()})
    check(decide(request->name(), body) == D::Forward);
  return 0;
}
