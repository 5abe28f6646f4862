// Request frames through the network handler's request port, with adapters
// of a /sys tree of our own, a fake Wi-Fi controller and interfaces of a fake
// factory (no sockets). Every frame gets exactly one parsable reply; stored
// configuration files keep only their own keys and no value with a line
// break; the handler keeps serving. Input: frames as [length byte][bytes]...
#include <dirent.h>
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "channel.h"
#include "fake_wifi.h"
#include "net/net_handler.h"
#include "net_tree.h"
#include "router.h"
#include "test_interfaces.h"

namespace {

// An interface that only has a name: what NewServer and NewConnection make.
class NameOnly : public hubd::NetInterface {
 public:
  explicit NameOnly(const hubd::EthSettings& s) : NetInterface(s) {}
  bool IsOpen() override { return open; }
  void Open() override { open = true; }
  void Close() override { open = false; }
  size_t Read(hubd::Bytes&) override { return 0; }
  size_t Write(const hubd::Bytes& b) override { return b.size(); }
  bool open = false;
};

struct World {
  World() {
    tree.AddStandard();
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, protoHubd::router::SERVER_TCP));
    router = std::make_unique<hubd::Router2>(ctx, std::move(list), "inproc://fuzz-rreq", "inproc://fuzz-rpub");
    hubd::net::HandlerOptions o;
    o.reqEndpoint = "inproc://fuzz-nreq";
    o.pubEndpoint = "inproc://fuzz-npub";
    o.paths = tree.paths;
    o.makeWifi = [] {
      auto w = std::make_unique<hubdtest::FakeWifi>();
      w->enabled = true;
      w->services = {{"/net/connman/service/wifi_a", "Club", "online", "", 70, true}};
      return w;
    };
    o.makeInterface = [](const hubd::EthSettings& s) { return std::make_unique<NameOnly>(s); };
    handler = std::make_unique<hubd::net::Handler>(ctx, router->Proxy(), hubd::InterfaceConnectorFactory(ctx),
                                                   nullptr, o);
    req.set(zmq::sockopt::linger, 0);
    req.connect("inproc://fuzz-nreq");
  }
  hubdtest::NetTree tree;
  zmq::context_t ctx;
  std::unique_ptr<hubd::Router2> router;
  std::unique_ptr<hubd::net::Handler> handler;
  zmq::socket_t req{ctx, zmq::socket_type::req};
};

protoHubd::net::Reply Exchange(World& w, const std::string& frame) {
  w.req.send(zmq::buffer(frame));
  auto f = hubdtest::RecvFrames(w.req, 20000);
  protoHubd::net::Reply r;
  if (f.size() != 1 || !r.ParseFromString(f[0])) abort();
  return r;
}

void CheckFiles(const std::string& dir) {
  static const std::set<std::string> keys = {"MAC", "TYPE", "NAME", "PASSPHRASE", "IPV4", "_IPV4"};
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < 7 || n.substr(n.size() - 7) != ".config") continue;
    const std::string text = hubdtest::NetTree::Read(dir + "/" + n);
    // Every line: a section, or a known key with " = ".
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '[') continue;
      const size_t eq = line.find(" = ");
      if (eq == std::string::npos) abort();
      std::string key = line.substr(0, eq);
      for (auto& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (!keys.count(key)) abort();
    }
  }
  ::closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setlogmask(LOG_MASK(LOG_EMERG));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  std::vector<uint32_t> made;
  for (size_t i = 0; i < size;) {
    const size_t want = data[i++];
    const size_t n = std::min<size_t>(want, size - i);
    const std::string frame(reinterpret_cast<const char*>(data + i), n);
    i += n;
    const auto r = Exchange(w, frame);
    if (r.has_newserver()) made.push_back(r.newserver().interface_linkid());
    if (r.has_newconnection()) made.push_back(r.newconnection().interface_linkid());
  }
  CheckFiles(w.tree.paths.configDir);
  CheckFiles(w.tree.paths.connmanDir);
  // Interfaces do not pile up across inputs.
  for (uint32_t id : made) {
    protoHubd::net::Request q;
    q.mutable_closeconnection()->set_interface_linkid(id);
    if (!Exchange(w, q.SerializeAsString()).has_ok()) abort();
  }
  // Still serving.
  protoHubd::net::Request q;
  q.mutable_wifistatus();
  if (!Exchange(w, q.SerializeAsString()).has_wifistatus()) abort();
  return 0;
}
