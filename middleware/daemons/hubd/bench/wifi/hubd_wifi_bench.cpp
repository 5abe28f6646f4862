// "WifiStatus" and "GetNetworkInterfaces" round trips on the network
// handler's request port (loopback, port 39004 so it can run beside a
// simulated device), idle and while the connman stand-in emits 1,000
// property changes that the same worker must process. Goal: p99 <= 50 ms
// under the storm. Figures only.
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "connman_mock.h"
#include "net/connman_wifi.h"
#include "net/net_handler.h"
#include "net_tree.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
namespace pn = protoHubd::net;

namespace {

double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::vector<double> Round(zmq::context_t& ctx, const std::string& ep, void (*make)(pn::Request&), int n,
                          const std::atomic<bool>* until = nullptr) {
  zmq::socket_t s(ctx, zmq::socket_type::req);
  s.set(zmq::sockopt::linger, 0);
  s.connect(ep);
  pn::Request q;
  make(q);
  const std::string bytes = q.SerializeAsString();
  std::vector<double> ms;
  for (int i = 0; i < n || (until && !*until); ++i) {
    if (until && *until) break;
    const auto t0 = std::chrono::steady_clock::now();
    s.send(zmq::buffer(bytes));
    if (hubdtest::RecvFrames(s, 30000).size() != 1) break;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return ms;
}

void Print(const char* what, const std::vector<double>& ms) {
  std::printf("%-40s p50 %7.2f ms  p99 %7.2f ms  (%zu)\n", what, Pct(ms, 0.5), Pct(ms, 0.99), ms.size());
}

}  // namespace

int main() {
  setlogmask(LOG_UPTO(LOG_WARNING));
  hubdtest::NetTree tree;
  tree.AddStandard();
  hubdtest::NetTree::Write(tree.paths.configDir + "/wifi.config",
                           "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nName = Club\n");
  hubdtest::ConnmanMock mock(KV8_SIM_DBUS_DIR, R"({"Powered": true})");
  const std::string club = mock.AddWifi("Club", "online", 60, true);
  for (int i = 0; i < 5; ++i) mock.AddWifi("Net" + std::to_string(i), "idle", 20, false);

  zmq::context_t ctx;
  hubd::RouterProxy2 proxy(ctx, "tcp://127.0.0.1:39002");
  hubd::net::HandlerOptions o;
  o.reqEndpoint = "tcp://127.0.0.1:39004";
  o.pubEndpoint = "tcp://127.0.0.1:39005";
  o.paths = tree.paths;
  o.makeWifi = [] { return std::make_unique<hubd::net::ConnmanWifi>(sdbus::createSystemBusConnection()); };
  hubd::net::Handler handler(ctx, proxy, hubd::InterfaceConnectorFactory(ctx), nullptr, o);
  std::this_thread::sleep_for(500ms);

  auto status = [](pn::Request& q) { q.mutable_wifistatus(); };
  auto adapters = [](pn::Request& q) { q.mutable_getnetworkinterfaces(); };
  Print("WifiStatus, idle", Round(ctx, o.reqEndpoint, status, 500));
  Print("GetNetworkInterfaces, idle", Round(ctx, o.reqEndpoint, adapters, 500));

  for (auto [name, make] : {std::pair<const char*, void (*)(pn::Request&)>{"WifiStatus, 1,000 changes", status},
                            {"GetNetworkInterfaces, 1,000 changes", adapters}}) {
    std::atomic<bool> done{false};  // the stand-in has sent them all
    std::thread storm([&] {
      mock.Storm(club, 1000);
      done = true;
    });
    // Requests from the storm's start on, for as long as the worker may be
    // busy with its backlog.
    const auto ms = Round(ctx, o.reqEndpoint, make, 300);
    storm.join();
    Print(name, ms);
  }
  return 0;
}
