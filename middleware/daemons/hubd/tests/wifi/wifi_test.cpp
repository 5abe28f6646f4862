// Wi-Fi control through connman: the network handler with its connman
// controller against the stand-ins of sim/dbus on a private bus.
#include <unistd.h>

#include <gtest/gtest.h>

#include "connman_mock.h"
#include "kv8log.h"
#include "net/connman_wifi.h"
#include "net/net_handler.h"
#include "net_tree.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
namespace pn = protoHubd::net;
using hubdtest::ConnmanMock;
using hubdtest::NetTree;
using hubdtest::RecvFrames;

namespace {

std::string Ipc(const std::string& tag) { return "ipc://@hubd-wifi-" + std::to_string(getpid()) + "-" + tag; }

// The stand-in's object path of the Wi-Fi network `name`.
std::string WifiPath(const std::string& name) {
  std::string path = "/net/connman/service/wifi_0123456789ab_";
  for (unsigned char c : name) {
    path += "0123456789abcdef"[c >> 4];
    path += "0123456789abcdef"[c & 15];
  }
  return path + "_managed_psk";
}

struct Wifi : ::testing::Test {
  // `provisioned`: the stand-in plays connman's provisioning from the folder
  // hubd copies its files to, with "Clubhouse" among its networks.
  explicit Wifi(bool provisioned = false)
      : mock(KV8_SIM_DBUS_DIR, provisioned ? R"({"Powered": true, "ConfigDir": ")" + tree.paths.connmanDir +
                                                 R"(", "Networks": [["Clubhouse", 80, true, "ready"]]})"
                                           : std::string(R"({"Powered": true})")) {
    tree.AddStandard();
    setlogmask(LOG_UPTO(LOG_DEBUG));
  }
  ~Wifi() override {
    handler.reset();
    setlogmask(LOG_UPTO(LOG_INFO));
  }
  void Start() {
    hubd::net::HandlerOptions o;
    o.reqEndpoint = Ipc("req");
    o.pubEndpoint = Ipc("pub");
    o.paths = tree.paths;
    // Short timer periods: first expiry 100 ms, then every 400 ms.
    o.makeWifi = [] {
      return std::make_unique<hubd::net::ConnmanWifi>(sdbus::createSystemBusConnection(), 100ms, 400ms);
    };
    handler = std::make_unique<hubd::net::Handler>(ctx, proxy, hubd::InterfaceConnectorFactory(ctx), nullptr, o);
    events.set(zmq::sockopt::subscribe, "");
    events.connect(Ipc("pub"));
    // Until the subscription has arrived events are lost; EnableWifi on
    // powered Wi-Fi publishes the status and changes nothing.
    for (int i = 0; i < 100; ++i) {
      Call([](pn::Request& q) { q.mutable_enablewifi(); });
      if (!RecvFrames(events, 100).empty()) break;
    }
    while (!RecvFrames(events, 200).empty()) {
    }
  }
  pn::Reply Call(const std::function<void(pn::Request&)>& make) {
    pn::Request q;
    make(q);
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("req"));
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s, 30000);
    pn::Reply r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  pn::WifiStatus Status() {
    return Call([](pn::Request& q) { q.mutable_wifistatus(); }).wifistatus().status();
  }
  // Waits for a status event that satisfies `want`; others are skipped.
  bool StatusEvent(const std::function<bool(const pn::WifiStatus&)>& want, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      auto f = RecvFrames(events, 200);
      pn::Event e;
      if (f.size() == 2 && e.ParseFromString(f[1]) && e.has_wifistatuschanged() && want(e.wifistatuschanged().status()))
        return true;
    }
    return false;
  }
  void ConfigureClub() {
    NetTree::Write(tree.paths.configDir + "/wifi.config",
                   "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nName = Club\nPassphrase = x\n");
  }

  kv8::LogCapture log;
  NetTree tree;
  ConnmanMock mock{KV8_SIM_DBUS_DIR, R"({"Powered": true})"};
  zmq::context_t ctx;
  hubd::RouterProxy2 proxy{ctx, Ipc("no-router")};
  std::unique_ptr<hubd::net::Handler> handler;
  zmq::socket_t events{ctx, zmq::socket_type::sub};
};

struct ProvisionedWifi : Wifi {
  ProvisionedWifi() : Wifi(true) {}
};

// connman knows networks only from the files hubd gives it: with none
// configured nothing is connected, and status and log agree from the start;
// configured, the network connects and both say so; cleared, both say so.
TEST_F(ProvisionedWifi, StatusAndLogAgreeFromTheStart) {
  Start();
  // connman's provisioning runs once more, then the stand-in signals a
  // change behind what it changed: once hubd has read that, it has read all
  // connman told it since its start. Without a favourite hubd runs no timer
  // that could connect one.
  sdbus::createProxy(sdbus::createSystemBusConnection(), "net.connman", "/")
      ->callMethod("Provision")
      .onInterface("net.connman.Mock");
  mock.Set(WifiPath("Clubhouse"), "Strength", sdbus::Variant(uint8_t{81}));
  ASSERT_TRUE(log.waitFor("[net::ConnmanWifi] Property changed, Strength", 20s));
  EXPECT_EQ(Status().connstatus(), pn::NOTCONFIGURED);
  EXPECT_FALSE(log.contains("New favorite service")) << "a network nobody configured is hubd's favourite";
  EXPECT_FALSE(log.contains("Wifi connected")) << "the log says connected while the status says not configured";
  ASSERT_TRUE(Call([](pn::Request& q) {
                q.mutable_setwifinetwork()->set_ssid("Clubhouse");
                q.mutable_setwifinetwork()->set_passphrase("secret");
              }).has_ok());
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) {
    return s.connstatus() == pn::CONNECTED && s.network().ssid() == "Clubhouse";
  }));
  EXPECT_TRUE(log.waitFor("Wifi connected", 10s));
  ASSERT_TRUE(Call([](pn::Request& q) { q.mutable_clearwifinetwork(); }).has_ok());
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) { return s.connstatus() == pn::NOTCONFIGURED; }));
  EXPECT_TRUE(log.waitFor("Wifi disconnected", 10s));
  EXPECT_EQ(Status().connstatus(), pn::NOTCONFIGURED);
}

TEST_F(Wifi, PoweringOnTwiceIsNoErrorOffTwiceIs) {
  Start();
  EXPECT_EQ(Status().connstatus(), pn::NOTCONFIGURED);
  EXPECT_TRUE(Call([](pn::Request& q) { q.mutable_enablewifi(); }).has_ok());
  EXPECT_TRUE(Call([](pn::Request& q) { q.mutable_disablewifi(); }).has_ok());
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) { return s.connstatus() == pn::DISABLED; }));
  EXPECT_TRUE(log.waitFor("Wifi disabled", 5s));
  const auto r = Call([](pn::Request& q) { q.mutable_disablewifi(); });
  ASSERT_TRUE(r.has_error());
  EXPECT_EQ(r.error().name(), "RequestFailed");
  EXPECT_EQ(r.error().message(), "Error enabling wifi: Already disabled");
  EXPECT_TRUE(Call([](pn::Request& q) { q.mutable_enablewifi(); }).has_ok());
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) { return s.connstatus() == pn::NOTCONFIGURED; }));
}

TEST_F(Wifi, AnIdleFavouriteIsConnectedAndItsLevelFollowsWpaSupplicant) {
  ConfigureClub();
  const std::string club = mock.AddWifi("Club", "idle", 40, true);
  mock.AddWifi("Cafe", "idle", 20, false);
  mock.SetRssi(-50);
  Start();
  EXPECT_EQ(Status().connstatus(), pn::DISCONNECTED);
  // Sent Connect at every expiry while it stays idle.
  EXPECT_TRUE(ConnmanMock::Eventually([&] { return mock.Count("Connect", club) >= 2; }));
  EXPECT_EQ(mock.Count("Connect"), mock.Count("Connect", club));
  mock.ConnectGoesTo(club, "ready");
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) {
    return s.connstatus() == pn::CONNECTED && s.network().ssid() == "Club" && s.network().signallevel() == 70;
  }));
  EXPECT_TRUE(log.waitFor("Wifi connected", 5s));
  // While connected a new level is published with the same status.
  mock.SetRssi(-40);
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) {
    return s.connstatus() == pn::CONNECTED && s.network().signallevel() == 80;
  }));
  EXPECT_EQ(Status().network().signallevel(), 80);
}

TEST_F(Wifi, AFailedFavouriteIsClearedThenConnectedAgain) {
  ConfigureClub();
  const std::string club = mock.AddWifi("Club", "failure", 40, true);
  mock.Set(club, "Error", sdbus::Variant(std::string("invalid-key")));
  Start();
  // The stand-in goes to idle once its error is cleared.
  EXPECT_TRUE(ConnmanMock::Eventually([&] { return mock.Count("ClearProperty", club) >= 1; }));
  EXPECT_TRUE(ConnmanMock::Eventually([&] { return mock.Count("Connect", club) >= 1; }));
  EXPECT_TRUE(log.contains("Clearing error state"));
}

TEST_F(Wifi, RemovingTheConnectedFavouriteStopsTheTimer) {
  ConfigureClub();
  const std::string club = mock.AddWifi("Club", "online", 40, true);
  Start();
  EXPECT_TRUE(log.waitFor("Wifi connected", 10s));
  mock.Remove(club);
  EXPECT_TRUE(log.waitFor("Removing favorite service: " + club, 10s));
  EXPECT_TRUE(log.waitFor("Wifi disconnected", 10s));
  EXPECT_TRUE(log.waitFor("StopTimer", 10s));
  EXPECT_TRUE(StatusEvent([](const pn::WifiStatus& s) { return s.connstatus() == pn::DISCONNECTED; }));
}

TEST_F(Wifi, WithoutWpaSupplicantTheLevelIsZero) {
  ConfigureClub();
  mock.StopWpaSupplicant();
  mock.AddWifi("Club", "ready", 40, true);
  Start();
  EXPECT_EQ(Status().connstatus(), pn::CONNECTED);
  EXPECT_EQ(Status().network().signallevel(), 0);
  EXPECT_TRUE(log.contains("d-bus error calling wpa_supplicant SignalPoll"));
}

TEST_F(Wifi, ServicesOutsideTheWifiPathAreNeverMonitored) {
  const std::map<std::string, sdbus::Variant> odd{{"Type", sdbus::Variant(std::string("wifi"))},
                                                  {"Name", sdbus::Variant(std::string("Odd"))},
                                                  {"State", sdbus::Variant(std::string("idle"))},
                                                  {"Favorite", sdbus::Variant(true)}};
  const std::string path = "/net/connman/service/ethernet_001122334455_cable";
  mock.AddService(path, odd);
  Start();
  // Changed after the start, then a Wi-Fi service added: hubd takes the
  // signals in order, so the odd one's was handled once the new one is
  // monitored.
  mock.AddService(path, odd);
  const std::string club = mock.AddWifi("Club", "idle", 40, false);
  ASSERT_TRUE(log.waitFor("Monitor service " + club, 20s));
  EXPECT_FALSE(log.contains("Monitor service " + path));
  // A connect would follow its being taken as the favorite.
  EXPECT_FALSE(log.contains("New favorite service: " + path));
  EXPECT_EQ(mock.Count("Connect"), 0);
}

TEST_F(Wifi, ScanResultsFollowEveryChangeAfterAScan) {
  mock.AddWifi("Club", "idle", 40, false);
  Start();
  EXPECT_TRUE(Call([](pn::Request& q) { q.mutable_wifiscan(); }).has_ok());
  EXPECT_TRUE(ConnmanMock::Eventually([&] { return mock.Count("Scan") == 1; }));
  mock.AddWifi("Cafe", "idle", 20, false);
  bool seen = false;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!seen && std::chrono::steady_clock::now() < end) {
    auto f = RecvFrames(events, 200);
    pn::Event e;
    if (f.size() == 2 && e.ParseFromString(f[1]) && e.has_wifiscanresultchanged() &&
        e.wifiscanresultchanged().list_size() == 2) {
      seen = true;
      EXPECT_EQ(e.wifiscanresultchanged().list(1).ssid(), "Cafe");
      EXPECT_EQ(e.wifiscanresultchanged().list(1).signallevel(), 20);
    }
  }
  EXPECT_TRUE(seen);
  const auto list = Call([](pn::Request& q) { q.mutable_wifiscannednetworks(); });
  ASSERT_EQ(list.wifiscannednetworks().network_size(), 2);
  EXPECT_EQ(list.wifiscannednetworks().network(0).ssid(), "Club");
}

TEST_F(Wifi, ANewNetworkDisconnectsTheConnectedOneFirst) {
  const std::string cafe = mock.AddWifi("Cafe", "online", 40, false);
  Start();
  ASSERT_TRUE(Call([](pn::Request& q) {
                auto* w = q.mutable_setwifinetwork();
                w->set_ssid("Club");
                w->set_passphrase("club-pass");
              }).has_ok());
  EXPECT_EQ(mock.Count("Disconnect", cafe), 1);
  EXPECT_NE(NetTree::Read(tree.paths.connmanDir + "/wifi.config").find("Name = Club\n"), std::string::npos);
}

TEST(WifiWithoutBus, RequestsAreRefusedAndTheRestServes) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/hubd-test-bus", 1);
  auto w = hubd::net::MakeSystemWifi();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_FALSE(w->Enabled());
  EXPECT_THROW(w->EnableWifi(true), kv8::GenericException);
  EXPECT_TRUE(w->GetWifiServices().empty());
}

}  // namespace
