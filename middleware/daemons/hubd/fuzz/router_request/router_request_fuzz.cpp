// Request frames to the router's dispatch over an in-memory registry with
// channels that record their attachments. Input: frames as [length byte]
// [bytes]...; each is one request.
#include <syslog.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "fake_channel.h"
#include "router.h"

using namespace protoHubd::router;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<int, hubdtest::FakeChannel*> fakes;
  hubd::ChannelList list;
  for (auto id : hubdtest::HubdChannelIds()) {
    auto ch = std::make_unique<hubdtest::FakeChannel>(id);
    fakes[id] = ch.get();
    list.push_back(std::move(ch));
  }
  size_t events = 0;
  hubd::RouterRegistry reg(std::move(list), [&](const Event&) { ++events; });
  size_t i = 0;
  while (i < size) {
    const size_t len = data[i++];
    const size_t n = std::min<size_t>(len, size - i);
    const std::string frame(reinterpret_cast<const char*>(data + i), n);
    i += n;
    const size_t eventsBefore = events;
    const size_t registered = reg.Interfaces().size();
    // One parsable reply per request.
    Reply reply;
    if (!reply.ParseFromString(reg.HandleFrame(frame))) abort();
    Request req;
    const bool parsed = req.ParseFromString(frame);
    if (!parsed && !(reply.has_error() && reply.error().name() == "InvalidRequest")) abort();
    if (reply.has_error() && reply.error().name() == "RequestFailed" && events != eventsBefore) abort();
    if (reply.has_error() && reg.Interfaces().size() != registered) abort();
  }
  // Registry invariants: the channels never change, every routed link is
  // registered, and each channel holds exactly the attachments its routes ask.
  if (reg.Channels().size() != 8) abort();
  for (const auto& [ch, links] : reg.Mappings()) {
    if (!reg.ExistsChannel(ch)) abort();
    std::multiset<std::string> want;
    for (auto id : links) {
      if (!reg.ExistsInterface(id)) abort();
      const auto& rec = reg.GetInterface(id);
      want.insert(rec.endpointpub() + "|" + rec.endpointsub());
    }
    const auto& have = fakes[ch]->attached;
    if (std::multiset<std::string>(have.begin(), have.end()) != want) abort();
  }
  for (const auto& [ch, fake] : fakes)
    if (!reg.Mappings().count(ch) && !fake->attached.empty()) abort();
  return 0;
}
