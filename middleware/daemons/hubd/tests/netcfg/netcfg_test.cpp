// The network handler's adapters, configuration files and Wi-Fi status,
// through its request port, over a /sys tree of our own and a fake Wi-Fi
// controller.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "fake_wifi.h"
#include "kv8log.h"
#include "net/net_handler.h"
#include "net_tree.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
using namespace protoHubd;
using hubdtest::NetTree;
using hubdtest::RecvFrames;

namespace {

// Unique per process and fixture: in a pid namespace every run is pid 1, and
// other checkouts run this test at the same time.
std::string Ipc(const std::string& tag);

// Points at the root folder of the most recently built Env that is still alive, null when there is
// none. Ipc dereferences it unchecked, so it may be called only while an Env exists. Because every
// endpoint name starts with that root, a handler and its clients meet in the folder of their own
// tree.
std::string* currentRoot = nullptr;
std::string Ipc(const std::string& tag) { return "ipc://" + *currentRoot + "/" + tag; }

// Everything one handler needs: a device tree, a fake Wi-Fi controller, and the sockets to talk to
// the handler. It is separate from the gtest fixture so that a table test can build a fresh one
// per case while the fixture's own Env is alive. The constructor saves the outer root and the
// destructor puts it back, so Envs have to be destroyed in reverse order of construction.
struct Env {
  Env() {
    tree.AddStandard();
    previousRoot = currentRoot;
    currentRoot = &tree.root;
  }
  virtual ~Env() {
    // The handler goes first, while the tree, the proxy and the context it was given still exist.
    handler.reset();
    currentRoot = previousRoot;
  }
  std::string* previousRoot = nullptr;

  // Builds the handler over the tree as it stands, then waits until events get through.
  // Configuration files, `services` and changed paths have to be in place before the call; later
  // Wi-Fi changes go through wifi->Change. On return the event queue has been drained, so the next
  // event a test sees comes from its own action.
  void Start() {
    hubd::net::HandlerOptions o;
    o.reqEndpoint = Ipc("req");
    o.pubEndpoint = Ipc("pub");
    o.paths = tree.paths;
    auto w = std::make_unique<hubdtest::FakeWifi>();
    // The raw pointer is kept because ownership leaves with the next move. It lets tests change
    // and inspect the controller, and it must not be used once the handler is gone.
    wifi = w.get();
    wifi->enabled = true;
    wifi->services = services;
    // The factory takes the local by reference and moves it out, so it yields a controller once
    // and may be called only while Start is running.
    o.makeWifi = [&w] { return std::move(w); };
    handler = std::make_unique<hubd::net::Handler>(ctx, proxy, hubd::InterfaceConnectorFactory(ctx), nullptr, o);
    events.set(zmq::sockopt::subscribe, "");
    events.connect(Ipc("pub"));
    // Until the subscription has arrived, events are lost: EnableWifi on
    // powered Wi-Fi publishes the status and changes nothing.
    for (int i = 0; i < 100; ++i) {
      // Each round sends the harmless request and waits up to 100 ms for its event. The first one
      // received proves that the subscription works; after 100 rounds without one Start goes on
      // regardless, and the test's own event checks fail.
      net::Request q;
      q.mutable_enablewifi();
      Call(q);
      if (!RecvFrames(events, 100).empty()) break;
    }
    // Several rounds may have left events queued. They are read away until 200 ms pass in silence,
    // otherwise NextEvent would return a stale status.
    while (!RecvFrames(events, 200).empty()) {
    }
  }

  // Sends one request on a fresh REQ socket, so a request that got no answer cannot block the next
  // one through the strict send and receive order of REQ. A missing, multi-frame or unparsable
  // answer becomes an error named "no reply", which makes has_ok() false and differs from the
  // handler's own "RequestFailed".
  net::Reply Call(const net::Request& q) {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    // Without this, an unsent request could keep the context from terminating when the Env is
    // destroyed.
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("req"));
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s);
    net::Reply r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  net::Reply GetCfg(const std::string& name) {
    net::Request q;
    q.mutable_getnetworkinterfaceipcfg()->set_name(name);
    return Call(q);
  }
  // Passes the values on unchecked, including empty and malformed ones, because the handler's own
  // checks are what the tests are after.
  net::Reply SetCfg(const std::string& name, net::PhyIfIPCfgMode mode, const std::string& ip,
                    const std::string& mask = "", const std::string& gw = "") {
    net::Request q;
    auto* r = q.mutable_setnetworkinterfaceipcfg();
    r->set_name(name);
    r->mutable_config()->set_mode(mode);
    r->mutable_config()->set_ip_address(ip);
    r->mutable_config()->set_netmask(mask);
    r->mutable_config()->set_gateway(gw);
    return Call(q);
  }
  // Changes the network through the same request a client would use. The passphrase goes out as
  // given; escaping it for the file is the handler's work.
  net::Reply SetWifi(const std::string& ssid, const std::string& pass) {
    net::Request q;
    q.mutable_setwifinetwork()->set_ssid(ssid);
    q.mutable_setwifinetwork()->set_passphrase(pass);
    return Call(q);
  }
  // For requests that carry no fields: `make` only touches the member of the request that should
  // be set. It is a plain function pointer, so the lambdas passed in cannot capture anything.
  net::Reply Simple(void (*make)(net::Request&)) {
    net::Request q;
    make(q);
    return Call(q);
  }
  // The next event within the limit; an empty one when none came.
  net::Event NextEvent(int ms = 3000) {
    net::Event e;
    auto f = RecvFrames(events, ms);
    // An event has two frames, the type name and the serialized message. Anything else leaves `e`
    // empty, so the has_ checks of the caller fail instead of reading a half-understood message.
    if (f.size() == 2 && f[0] == "protoHubd::net::Event") e.ParseFromString(f[1]);
    return e;
  }
  // Waits the full time when all is well, and takes an event off the queue when one did arrive.
  bool NoEvent(int ms = 400) { return RecvFrames(events, ms).empty(); }
  // File reads the stored configuration and Copy the one in connman's folder. Comparing the two
  // shows whether a save reached both places.
  std::string File(const std::string& n) { return NetTree::Read(tree.paths.configDir + "/" + n); }
  std::string Copy(const std::string& n) { return NetTree::Read(tree.paths.connmanDir + "/" + n); }
  // The name holds the MAC address of the tree's eth0, 00:11:22:33:44:55, without its colons. The
  // section inside the file uses the same digits.
  static constexpr const char* kEthFile = "ethernet_001122334455.config";

  // Declaration order matters here: the context and the proxy are built after the tree, whose root
  // the proxy's endpoint needs, and the event socket comes last so that it closes before the
  // context it belongs to is terminated.
  NetTree tree;
  zmq::context_t ctx;
  // Takes the root from the tree directly, because members are initialized before the constructor
  // body sets currentRoot; Ipc would see the outer Env's root or null at this point.
  hubd::RouterProxy2 proxy{ctx, "ipc://" + tree.root + "/no-router"};
  std::vector<hubd::net::WifiServiceInfo> services;
  hubdtest::FakeWifi* wifi = nullptr;
  std::unique_ptr<hubd::net::Handler> handler;
  zmq::socket_t events{ctx, zmq::socket_type::sub};
};

struct NetCfg : Env, ::testing::Test {};

// Compares a whole configuration reply. The ASSERT leaves only this helper when the reply is of
// another kind, so the calling test continues.
void ExpectCfg(const net::Reply& r, net::PhyIfIPCfgMode mode, const std::string& ip, const std::string& mask,
               const std::string& gw) {
  ASSERT_TRUE(r.has_getnetworkinterfaceipcfg()) << r.DebugString();
  const auto& c = r.getnetworkinterfaceipcfg().config();
  EXPECT_EQ(c.mode(), mode);
  EXPECT_EQ(c.ip_address(), ip);
  EXPECT_EQ(c.netmask(), mask);
  EXPECT_EQ(c.gateway(), gw);
}

// Runs each case against a handler and tree of its own, so that files left by one case cannot
// influence the next. `before` prepares the stored files and `check` looks at replies, files and
// the fake controller. The fixture's own handler is never started here.
TEST_F(NetCfg, FileEdgeCases) {
  struct Case {
    const char* what;
    std::function<void(Env&)> before;  // runs before the handler starts
    std::function<void(Env&)> check;
  };
  const std::string cfg = "/config/network/";
  const Case cases[] = {
      {"no stored file: dhcp and empty addresses", nullptr,
       [](Env& f) { ExpectCfg(f.GetCfg("eth0"), net::DHCP, "", "", ""); }},
      {"a section whose MAC differs counts as absent",
       [cfg](Env& f) {
         NetTree::Write(f.tree.root + cfg + kEthFile,
                        "[service_001122334455]\nMAC = 00:11:22:33:44:56\nType = ethernet\nIPv4 = 10.0.0.2/255.0.0.0\n");
       },
       [](Env& f) { ExpectCfg(f.GetCfg("eth0"), net::DHCP, "", "", ""); }},
      {"address/netmask/gateway is static with all three; case of keys ignored",
       [cfg](Env& f) {
         // Both the section name and the keys differ in case from what the handler writes itself;
         // the three parts of the value are split at the slashes.
         NetTree::Write(f.tree.root + cfg + kEthFile,
                        "[Service_001122334455]\nmac = 00:11:22:33:44:55\nType = ethernet\n"
                        "ipv4 = 192.0.2.7/255.255.255.0/192.0.2.1\n");
       },
       [](Env& f) { ExpectCfg(f.GetCfg("eth0"), net::STATIC, "192.0.2.7", "255.255.255.0", "192.0.2.1"); }},
      {"an address alone gives only the address",
       [cfg](Env& f) {
         NetTree::Write(f.tree.root + cfg + kEthFile,
                        "[service_001122334455]\nMAC = 00:11:22:33:44:55\nIPv4 = 192.0.2.7\n");
       },
       [](Env& f) { ExpectCfg(f.GetCfg("eth0"), net::STATIC, "192.0.2.7", "", ""); }},
      {"off reads as static with the kept address",
       [cfg](Env& f) {
         NetTree::Write(f.tree.root + cfg + kEthFile,
                        "[service_001122334455]\nMAC = 00:11:22:33:44:55\nIPv4 = off\n_IPv4 = 192.0.2.9/255.255.0.0\n");
       },
       [](Env& f) { ExpectCfg(f.GetCfg("eth0"), net::STATIC, "192.0.2.9", "255.255.0.0", ""); }},
      {"static with an address, no netmask and a gateway stores the address alone", nullptr,
       [](Env& f) {
         ASSERT_TRUE(f.SetCfg("eth0", net::STATIC, "192.0.2.5", "", "192.0.2.1").has_ok());
         EXPECT_EQ(f.File(kEthFile), "[service_001122334455]\nMAC = 00:11:22:33:44:55\nType = ethernet\n"
                                     "IPv4 = 192.0.2.5\n");
         // The save also has to reach connman's folder, byte for byte.
         EXPECT_EQ(f.Copy(kEthFile), f.File(kEthFile));
       }},
      {"KORVEXNET stores dhcp and keeps the address in _IPv4", nullptr,
       [](Env& f) {
         // The mode does not survive the round trip: the file says dhcp, and reading it back gives
         // DHCP. The address does survive, because _IPv4 carries it for the reply.
         ASSERT_TRUE(f.SetCfg("eth0", net::KORVEXNET, "192.0.2.5", "255.255.255.0", "192.0.2.1").has_ok());
         EXPECT_EQ(f.File(kEthFile), "[service_001122334455]\nMAC = 00:11:22:33:44:55\nType = ethernet\n"
                                     "IPv4 = dhcp\n_IPv4 = 192.0.2.5/255.255.255.0/192.0.2.1\n");
         ExpectCfg(f.GetCfg("eth0"), net::DHCP, "192.0.2.5", "255.255.255.0", "192.0.2.1");
       }},
      {"other sections of the file stay",
       [cfg](Env& f) {
         // The stored MAC is unusable on purpose. Saving finds the section by its name and
         // corrects the MAC, while the [global] section around it has to remain.
         NetTree::Write(f.tree.root + cfg + kEthFile, "[global]\nName = mine\n\n[service_001122334455]\nMAC = x\n");
       },
       [](Env& f) {
         ASSERT_TRUE(f.SetCfg("eth0", net::DHCP, "").has_ok());
         EXPECT_NE(f.File(kEthFile).find("[global]\nName = mine\n"), std::string::npos) << f.File(kEthFile);
         // DHCP with an empty address still writes the _IPv4 key, with nothing after the equals
         // sign.
         EXPECT_NE(f.File(kEthFile).find("MAC = 00:11:22:33:44:55\nType = ethernet\nIPv4 = dhcp\n_IPv4 = \n"),
                   std::string::npos)
             << f.File(kEthFile);
       }},
      {"an address configuration for wlan0 rewrites Name and Passphrase unchanged, no disconnect",
       [cfg](Env& f) {
         NetTree::Write(f.tree.root + cfg + "wifi.config",
                        "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nName = Club\n"
                        "Passphrase = s3cret-pass\nIPv4 = dhcp\n");
       },
       [](Env& f) {
         // Only the address half of the section changes. The request carries no SSID or
         // passphrase, so both must be taken over from the stored file, or the device would lose
         // its network by getting a new address.
         ASSERT_TRUE(f.SetCfg("wlan0", net::STATIC, "192.0.2.20", "255.255.255.0").has_ok());
         EXPECT_EQ(f.File("wifi.config"), "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\n"
                                          "Name = Club\nPassphrase = s3cret-pass\nIPv4 = 192.0.2.20/255.255.255.0\n");
         EXPECT_EQ(f.wifi->disconnects, 0);
       }},
      {"a new Wi-Fi network disconnects first, the same one again does not", nullptr,
       [](Env& f) {
         ASSERT_TRUE(f.SetWifi("Club", "s3cret-pass").has_ok());
         // One disconnect is expected although nothing was configured before. The repeated pair
         // leaves the count at 1, and a changed passphrase alone raises it to 2, so the comparison
         // covers the SSID and the passphrase together.
         EXPECT_EQ(f.wifi->disconnects, 1);
         ASSERT_TRUE(f.SetWifi("Club", "s3cret-pass").has_ok());
         EXPECT_EQ(f.wifi->disconnects, 1);
         ASSERT_TRUE(f.SetWifi("Club", "other-pass").has_ok());
         EXPECT_EQ(f.wifi->disconnects, 2);
         EXPECT_EQ(f.Copy("wifi.config"), f.File("wifi.config"));
       }},
      {"clearing the Wi-Fi network keeps MAC, Type and the address keys",
       [cfg](Env& f) {
         NetTree::Write(f.tree.root + cfg + "wifi.config",
                        "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nName = Club\n"
                        "Passphrase = s3cret-pass\nIPv4 = dhcp\n_IPv4 = 192.0.2.3\n");
       },
       [](Env& f) {
         ASSERT_TRUE(f.Simple([](net::Request& q) { q.mutable_clearwifinetwork(); }).has_ok());
         // Name and Passphrase are gone while both address keys stay, so a network set later
         // starts out with the same IP settings.
         EXPECT_EQ(f.File("wifi.config"),
                   "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nIPv4 = dhcp\n_IPv4 = 192.0.2.3\n");
       }},
      {"a Wi-Fi section without a network stays without one after an address change",
       [cfg](Env& f) {
         NetTree::Write(f.tree.root + cfg + "wifi.config",
                        "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nIPv4 = dhcp\n");
       },
       [](Env& f) {
         ASSERT_TRUE(f.SetCfg("wlan0", net::STATIC, "192.0.2.20").has_ok());
         // No empty Name or Passphrase line may appear: a section with such a line could pass for
         // a configured network, and the status below would no longer be NOTCONFIGURED.
         EXPECT_EQ(f.File("wifi.config"),
                   "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nIPv4 = 192.0.2.20\n");
         EXPECT_EQ(f.Simple([](net::Request& q) { q.mutable_wifistatus(); }).wifistatus().status().connstatus(),
                   net::NOTCONFIGURED);
       }},
      {"clearing without a configured network writes nothing", nullptr,
       [](Env& f) {
         ASSERT_TRUE(f.Simple([](net::Request& q) { q.mutable_clearwifinetwork(); }).has_ok());
         struct stat st{};
         // A failing stat means the file does not exist, so clearing did not create an empty one
         // either.
         EXPECT_NE(::stat((f.tree.paths.configDir + "/wifi.config").c_str(), &st), 0);
       }},
      {"only files with the extension .config are copied at start",
       [cfg](Env& f) {
         // Each file holds its own name as content, which lets the check see that the right file
         // was copied. The other names come close to the pattern: ".config" in the middle, a
         // trailing tilde, or no dot at all.
         NetTree::Mkdirs(f.tree.root + cfg);
         for (const char* n : {"a.config", "b.config.bak", "c.conf", "d.config~", "config"})
           NetTree::Write(f.tree.root + cfg + n, n);
       },
       [](Env& f) {
         EXPECT_EQ(f.Copy("a.config"), "a.config");
         for (const char* n : {"b.config.bak", "c.conf", "d.config~", "config"}) {
           struct stat st{};
           EXPECT_NE(::stat((f.tree.paths.connmanDir + "/" + n).c_str(), &st), 0) << n;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The new Env takes over currentRoot until the end of the iteration. A failed ASSERT inside
    // `check` leaves only that lambda, so the remaining cases still run.
    auto f = std::make_unique<Env>();
    if (c.before) c.before(*f);
    f->Start();
    c.check(*f);
  }
}

// Sends bad values to a single handler and expects the exact error text for each. The checks after
// the loop show that a refusal happens before any file is written and before Wi-Fi is
// disconnected. The line break cases matter because such a value could otherwise add keys or
// sections to the configuration file.
TEST_F(NetCfg, RefusedValuesWriteNothing) {
  Start();
  // One byte over each limit. Dropping the first character at the end of the test gives exactly 32
  // and 64 bytes, which must be accepted.
  const std::string longSsid(33, 's'), longPass(65, 'p');
  struct Case {
    const char* what;
    std::function<net::Reply(NetCfg&)> call;
    const char* text;
  };
  const Case cases[] = {
      {"line break in the SSID", [](NetCfg& f) { return f.SetWifi("Club\n[service_x]\nIPv4 = off", "pass1234"); },
       "SSID contains control characters"},
      {"SSID over 32 bytes", [&](NetCfg& f) { return f.SetWifi(longSsid, "pass1234"); }, "SSID is longer than 32 bytes"},
      {"passphrase over 64", [&](NetCfg& f) { return f.SetWifi("Club", longPass); },
       "Passphrase is longer than 64 bytes"},
      {"carriage return in the passphrase", [](NetCfg& f) { return f.SetWifi("Club", "pass\rword"); },
       "Passphrase contains control characters"},
      {"address with a line break",
       [](NetCfg& f) { return f.SetCfg("eth0", net::STATIC, "192.0.2.1\nIPv6 = off"); },
       "IP address is not a dotted quad"},
      {"three-part address", [](NetCfg& f) { return f.SetCfg("eth0", net::STATIC, "192.0.2"); },
       "IP address is not a dotted quad"},
      {"netmask with a slash", [](NetCfg& f) { return f.SetCfg("eth0", net::STATIC, "192.0.2.1", "255.0.0.0/8"); },
       "Netmask is not a dotted quad"},
      {"gateway as a name", [](NetCfg& f) { return f.SetCfg("eth0", net::STATIC, "192.0.2.1", "255.0.0.0", "gw"); },
       "Gateway is not a dotted quad"},
      {"static without an address", [](NetCfg& f) { return f.SetCfg("eth0", net::STATIC, ""); },
       "Static mode needs an IP address"},
      {"static with a netmask only", [](NetCfg& f) { return f.SetCfg("eth0", net::STATIC, "", "255.0.0.0"); },
       "Static mode needs an IP address"},
      {"unknown adapter", [](NetCfg& f) { return f.GetCfg("eth7"); }, "Interface eth7 does not exist"},
      {"a path as the name", [](NetCfg& f) { return f.SetCfg("../../etc", net::DHCP, ""); },
       "Interface ../../etc does not exist"},
      {"a name over 15 bytes", [](NetCfg& f) { return f.GetCfg("eth0aaaaaaaaaaaaaaa"); },
       "Interface eth0aaaaaaaaaaaaaaa does not exist"},
      {"the folder itself", [](NetCfg& f) { return f.GetCfg("."); }, "Interface . does not exist"},
      {"an empty name", [](NetCfg& f) { return f.GetCfg(""); }, "Interface  does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = c.call(*this);
    ASSERT_TRUE(r.has_error());
    EXPECT_EQ(r.error().name(), "RequestFailed");
    EXPECT_EQ(r.error().message(), c.text);
  }
  struct stat st{};
  // Neither the Wi-Fi file nor eth0's file may exist, since none of the requests so far was
  // accepted.
  EXPECT_NE(::stat((tree.paths.configDir + "/wifi.config").c_str(), &st), 0);
  EXPECT_NE(::stat((tree.paths.configDir + "/" + kEthFile).c_str(), &st), 0);
  // A disconnect for a refused network would cost the user the working connection.
  EXPECT_EQ(wifi->disconnects, 0);
  // 32 and 64 bytes are allowed.
  EXPECT_TRUE(SetWifi(longSsid.substr(1), longPass.substr(1)).has_ok());
}

// Saves Wi-Fi and address settings, then checks the mode of both copies of each file and searches
// the captured log for the passphrase.
TEST_F(NetCfg, FilesAre0600AndNoLogLineHoldsThePassphrase) {
  kv8::LogCapture log;
  // Lets debug messages through as well, so that a passphrase logged at the lowest level would
  // also be caught. The previous mask is put back at the end because it applies to the whole
  // process.
  const int mask = setlogmask(LOG_UPTO(LOG_DEBUG));
  Start();
  ASSERT_TRUE(SetWifi("Club", "Pa55-phrase-xyz").has_ok());
  ASSERT_TRUE(SetCfg("wlan0", net::STATIC, "192.0.2.20").has_ok());
  ASSERT_TRUE(SetCfg("eth0", net::DHCP, "").has_ok());
  for (const std::string& p : {tree.paths.configDir + "/wifi.config", tree.paths.connmanDir + "/wifi.config",
                              tree.paths.configDir + "/" + kEthFile, tree.paths.connmanDir + "/" + kEthFile}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask 07777 removes the file type and keeps the permission, set-id and sticky bits, so
    // any extra bit fails the comparison with 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
  }
  // The passphrase must really be in the file and the expected lines really in the log; only then
  // does its absence from the log below say anything.
  EXPECT_NE(File("wifi.config").find("Passphrase = Pa55-phrase-xyz\n"), std::string::npos);
  EXPECT_TRUE(log.contains("Configuring wifi network: Club"));
  EXPECT_TRUE(log.contains("Writing network config"));
  EXPECT_FALSE(log.contains("Pa55-phrase-xyz"));
  setlogmask(mask);
}

// What GLib's key-file reader (connman's) makes of `key` in `section` of
// `file`, through python3-gi; nullopt when it refuses the value.
std::optional<std::string> GLibValue(const std::string& file, const std::string& section, const std::string& key) {
  // The script contains only double quotes because the shell gets it in single quotes, and for the
  // same reason the three arguments must not contain a single quote. A value is printed after "=",
  // a refused one as "!". So an empty value gives "=" and stays distinct from a failure. Loading
  // is outside the try: if it fails, nothing is printed.
  const std::string cmd = "/usr/bin/python3 -c '"
                          "import sys\n"
                          "from gi.repository import GLib\n"
                          "k = GLib.KeyFile()\n"
                          "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                          "try:\n"
                          "    sys.stdout.buffer.write(b\"=\" + k.get_string(sys.argv[2], sys.argv[3]).encode())\n"
                          "except GLib.Error:\n"
                          "    sys.stdout.write(\"!\")\n"
                          "' '" + file + "' '" + section + "' '" + key + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  // No output means that Python or the loading failed, anything without "=" that the value was
  // refused. Both become nullopt, which equals no expected string in the comparisons.
  if (out.empty() || out[0] != '=') return std::nullopt;
  return out.substr(1);
}

bool HaveGLibReader() { return std::system("/usr/bin/python3 -c 'from gi.repository import GLib' 2>/dev/null") == 0; }

// Backslashes and blanks at either end reach connman as they were given:
// the key-file escapes GLib's reader undoes, and our own reader agrees.
TEST_F(NetCfg, WifiValuesReachConnmanAsGiven) {
  // The third column is doubled by C++ escaping: two leading blanks are written as \s\s, and one
  // backslash as two. Blanks inside a value stay as they are. In the row with "\s not a blank" the
  // backslash itself is doubled, so the reader does not turn the pair into a blank.
  const struct {
    std::string ssid, passphrase, written;  // the passphrase as the file holds it
  } rows[] = {
      {"Club", "back\\slash", "back\\\\slash"},
      {" Club", "  lead", "\\s\\slead"},
      {"Club ", "trail  ", "trail\\s\\s"},
      {"C l u b", " in side ", "\\sin side\\s"},
      {"Club", "\\s not a blank", "\\\\s not a blank"},
      {"Club", "end\\", "end\\\\"},
      {"Club", ";#=[x]", ";#=[x]"},
      {"Club", "   ", "\\s\\s\\s"},
  };
  Start();
  // Asked once for all rows. Without the Python module the test still checks the written form and
  // the handler's own reader.
  const bool glib = HaveGLibReader();
  if (!glib) std::printf("python3-gi missing: GLib's reader not asked, escaped forms checked only\n");
  for (const auto& r : rows) {
    SCOPED_TRACE("passphrase [" + r.passphrase + "]");
    ASSERT_TRUE(SetWifi(r.ssid, r.passphrase).has_ok());
    // The search includes the key and the line end, so additional or missing characters on either
    // side of the value are noticed.
    EXPECT_NE(File("wifi.config").find("Passphrase = " + r.written + "\n"), std::string::npos) << File("wifi.config");
    const auto stored = hubd::net::ReadStoredConfig(tree.paths.configDir + "/wifi.config", "66:77:88:99:aa:bb");
    // Has to stop here when no network was read, because the next lines dereference it.
    ASSERT_TRUE(stored.WifiCfg);
    EXPECT_EQ(stored.WifiCfg->SSID, r.ssid);
    EXPECT_EQ(stored.WifiCfg->Passphrase, r.passphrase);
    if (glib) {
      const std::string copy = tree.paths.connmanDir + "/wifi.config";
      // connman reads its own copy, so that file is given to GLib, not the stored one.
      EXPECT_EQ(GLibValue(copy, "service_66778899aabb", "Passphrase"), r.passphrase);
      EXPECT_EQ(GLibValue(copy, "service_66778899aabb", "Name"), r.ssid);
    }
  }
}

// Writes of more than a few bytes to any file fail while a FullDisk lasts
// (the file size limit of the process; SIGXFSZ ignored): what a full
// configuration partition does to a save.
struct FileLimit {
  // The signal is ignored before the limit drops. By default SIGXFSZ ends the process; ignored, it
  // lets the write fail with an error the handler can report.
  FileLimit() {
    getrlimit(RLIMIT_FSIZE, &old);
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the destructor may raise it again without privileges.
    // With 16 bytes, even the section line of a configuration file does not fit.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileLimit() {
    // The reverse order of the constructor: the limit is lifted before the signal gets its old
    // action back, so no write meets the limit with the default action.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
  rlimit old{};
  sighandler_t oldHandler;
};

// Makes a save fail in two places, first at the stored file and then at connman's copy, and checks
// the error text and that the earlier content is still readable. The second half mounts a file
// system, so the test needs the right to do that.
TEST_F(NetCfg, AFailedWriteAnswersRequestFailedAndKeepsTheOldFile) {
  Start();
  ASSERT_TRUE(SetWifi("Club", "first-pass").has_ok());
  const std::string before = File("wifi.config");
  ASSERT_EQ(Copy("wifi.config"), before);
  net::Reply r;
  {
    // The limit applies to the whole process, including the handler and gtest's output when that
    // goes to a file. The block therefore holds just the one request, and the assertions follow
    // after the limit is lifted.
    FileLimit full;
    r = SetWifi("Other", "second-pass");
  }
  ASSERT_TRUE(r.has_error()) << r.DebugString();
  EXPECT_EQ(r.error().name(), "RequestFailed");
  EXPECT_NE(r.error().message().find("Error saving connman config " + tree.paths.configDir + "/wifi.config"),
            std::string::npos)
      << r.error().message();
  // A save that truncated the old file before writing would leave at most 16 bytes here.
  EXPECT_EQ(File("wifi.config"), before);
  EXPECT_EQ(Copy("wifi.config"), before);

  // connman's copy cannot be replaced: refused, connman keeps its file. The
  // stored file is written first; the copy fails on a read-only folder.
  ASSERT_EQ(::mount("hubd-test", tree.paths.connmanDir.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
  // The new mount is empty and hides the folder's earlier content, so the old copy has to be put
  // there before the mount becomes read-only.
  NetTree::Write(tree.paths.connmanDir + "/wifi.config", before);
  ASSERT_EQ(::mount(nullptr, tree.paths.connmanDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  r = SetWifi("Other", "second-pass");
  ASSERT_TRUE(r.has_error()) << r.DebugString();
  EXPECT_NE(r.error().message().find("Error writing to file " + tree.paths.connmanDir + "/wifi.config"),
            std::string::npos)
      << r.error().message();
  EXPECT_EQ(Copy("wifi.config"), before);
  ::umount2(tree.paths.connmanDir.c_str(), MNT_DETACH);
  // No temporary file is left behind.
  EXPECT_EQ(std::system(("test $(ls -A '" + tree.paths.configDir + "' | wc -l) -eq 1").c_str()), 0);
}

// Covers the adapter list twice: Adapters directly for kinds and descriptions, then the handler's
// reply for names, MAC addresses and gateways. The routes come from a table written here, not from
// the machine running the test.
TEST_F(NetCfg, AdaptersAreListedWithKindDescriptionAndGateway) {
  tree.AddUsb("eth2", 2, "", "Maker", "Dongle");  // unreadable address: left out
  // Has a readable address but a device path of no known kind, so it must be TYPE_UNKNOWN and
  // missing from the list.
  tree.Add("sit0", "soc0/soc/somewhere.else", "00:00:00:00:00:01");
  NetTree::Write(tree.paths.procNetRoute,
                 "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                 "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                 "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                 "wlan0\t00000000\t010300C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  kv8::LogCapture log;
  hubd::net::Adapters a(tree.paths);
  using T = hubd::net::InterfaceConfig;
  const std::pair<const char*, T::Type> kinds[] = {
      {"eth0", T::TYPE_WIRED_PLATFORM}, {"wlan0", T::TYPE_WIFI_PLATFORM}, {"eth1", T::TYPE_WIRED_USB},
      {"lo", T::TYPE_UNKNOWN},          {"sit0", T::TYPE_UNKNOWN},        {"none", T::TYPE_UNKNOWN}};
  // "none" is not in the tree at all and still gets an answer, TYPE_UNKNOWN, instead of an error.
  for (const auto& [n, k] : kinds) EXPECT_EQ(a.GetInterfaceType(n), k) << n;
  EXPECT_EQ(a.GetAdapterDescription("eth1"), "USB1: ASIX AX88179");
  EXPECT_EQ(a.GetAdapterDescription("eth2"), "USB2: Maker Dongle");
  EXPECT_EQ(a.GetAdapterDescription("wlan0"), "WLAN");
  EXPECT_EQ(a.GetAdapterDescription("eth0"), "");

  Start();
  const auto r = Simple([](net::Request& q) { q.mutable_getnetworkinterfaces(); });
  ASSERT_TRUE(r.has_getnetworkinterfaces()) << r.DebugString();
  std::vector<std::string> names;
  for (const auto& p : r.getnetworkinterfaces().list()) {
    names.push_back(p.name());
    EXPECT_EQ(p.ipaddrs_size(), 1);
    EXPECT_EQ(p.aliases_size(), 0);
    if (p.name() == "eth0") {
      EXPECT_EQ(p.macaddr(), "00:11:22:33:44:55");
      EXPECT_EQ(p.default_gateway(), "192.0.2.1");
    } else {
      // Only the first default route counts.
      EXPECT_EQ(p.default_gateway(), "") << p.name();
    }
  }
  // Compares the order too. The entries lo, sit0 and eth2 are in the tree but must not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth1", "wlan0"}));
  // One unreadable adapter is logged and skipped; the others are still listed.
  EXPECT_TRUE(log.contains("Unable to read " + tree.paths.sysClassNet + "/eth2/address"));
}

// Counts the descriptors of this process. The directory iterator's own descriptor is included in
// each call, so results can be compared with each other but are not exact totals.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// An adapter that is gone by the time its configuration is read (here: a
// name the configuration lookup refuses) fails the listing and leaks nothing.
TEST_F(NetCfg, AnAdapterGoneWhileListingLeaksNoSocket) {
  // The name has 16 characters, one more than an interface name may have. Listing the folder finds
  // it, but the lookup that follows refuses it, and that stands in for an adapter that has just
  // vanished.
  tree.Add("eth0123456789abc", NetTree::kEth, "00:11:22:33:44:99");
  hubd::net::Adapters a(tree.paths);
  // Taken after Adapters is built and without starting a handler, so nothing else opens
  // descriptors in between. A leak of one per call would show as three more at the end.
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 3; ++i) EXPECT_THROW(a.GetInterfaces(), std::exception);
  EXPECT_EQ(OpenDescriptors(), before);
}

// The current addresses, link state and default gateway come from the
// kernel: veth pairs named as the device's adapters in the test's own network
// namespace (nsrun), the kind and description from the /sys tree.
TEST_F(NetCfg, CurrentAddressesComeFromTheKernelsAdapters) {
  // Only in a namespace of the test's own, where nothing but loopback exists.
  if (struct if_nameindex* l = if_nameindex()) {
    bool others = false;
    for (auto* i = l; i->if_index; ++i) others |= std::string(i->if_name) != "lo";
    // Freed before the skip, because GTEST_SKIP returns from the test at once.
    if_freenameindex(l);
    if (others) {
      GTEST_SKIP() << "needs a private network namespace (nsrun)";
    }
  }
  auto sh = [](const std::string& c) { return std::system(c.c_str()) == 0; };
  struct Veth {
    const char* name;
    const char* mac;
    const char* cidr;  // empty: no address, left down
  };
  // The names and MAC addresses match the adapters of the tree, since the handler combines both
  // sources. The /25 is there to get a netmask that does not end at a byte: 255.255.255.128.
  const Veth veths[] = {{"eth0", "00:11:22:33:44:55", "192.0.2.10/24"},
                        {"wlan0", "66:77:88:99:aa:bb", "198.51.100.20/25"},
                        {"eth1", "00:0e:c6:01:02:03", ""}};
  // Removes the links even when an ASSERT leaves the test early; deleting one end of a veth pair
  // takes its peer along. It holds pointers into `veths`, so it must be declared after that array.
  // Errors are ignored because a link may not have been created yet.
  struct Cleanup {
    const Veth* begin;
    const Veth* end;
    ~Cleanup() {
      for (auto* v = begin; v != end; ++v)
        (void)!std::system((std::string("ip link del ") + v->name + " 2>/dev/null").c_str());
    }
  } cleanup{std::begin(veths), std::end(veths)};
  for (const auto& v : veths) {
    const std::string n = v.name;
    ASSERT_TRUE(sh("ip link add " + n + " address " + v.mac + " type veth peer name p-" + n)) << n;
    // A veth end has carrier only while its peer is up too, so both ends are raised. eth1 stays
    // down without an address to give the empty case.
    if (*v.cidr) {
      ASSERT_TRUE(sh("ip addr add " + std::string(v.cidr) + " dev " + n + " && ip link set p-" + n +
                     " up && ip link set " + n + " up"));
    }
  }
  ASSERT_TRUE(sh("ip route add default via 192.0.2.1 dev eth0"));
  // Replaces the tree's route table with the kernel's. It has to happen before Start, which hands
  // the paths to the handler.
  tree.paths.procNetRoute = "/proc/net/route";
  Start();
  const auto r = Simple([](net::Request& q) { q.mutable_getnetworkinterfaces(); });
  ASSERT_TRUE(r.has_getnetworkinterfaces()) << r.DebugString();
  struct Want {
    const char* ip;
    const char* mask;
    const char* gateway;
    bool up;
  };
  const std::map<std::string, Want> want = {{"eth0", {"192.0.2.10", "255.255.255.0", "192.0.2.1", true}},
                                            {"wlan0", {"198.51.100.20", "255.255.255.128", "", true}},
                                            {"eth1", {"", "", "", false}}};
  std::vector<std::string> names;
  for (const auto& p : r.getnetworkinterfaces().list()) {
    names.push_back(p.name());
    // An adapter that is not expected makes at() throw, which gtest reports as a failure.
    const auto& w = want.at(p.name());
    // eth1 has no address and still gets one entry, with empty strings in it.
    ASSERT_EQ(p.ipaddrs_size(), 1) << p.name();
    EXPECT_EQ(p.ipaddrs(0).ip(), w.ip) << p.name();
    EXPECT_EQ(p.ipaddrs(0).netmask(), w.mask) << p.name();
    EXPECT_EQ(p.default_gateway(), w.gateway) << p.name();
    EXPECT_EQ(p.link_up(), w.up) << p.name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth1", "wlan0"}));
  // The peer going down takes eth0's carrier: no longer running.
  ASSERT_TRUE(sh("ip link set p-eth0 down"));
  // A second request to the same handler, so this also shows that the link state is read anew and
  // not kept from the first listing.
  const auto down = Simple([](net::Request& q) { q.mutable_getnetworkinterfaces(); });
  ASSERT_TRUE(down.has_getnetworkinterfaces());
  for (const auto& p : down.getnetworkinterfaces().list())
    if (p.name() == "eth0") {
      EXPECT_FALSE(p.link_up());
    }
}

// Steps the configured network through connman's states and checks both the status reply and the
// event. An event is expected only when the status differs from the previous one, so the order of
// the table matters: "failure" after "invalid-key" stays CONNECT_FAILED and "online" after "ready"
// stays CONNECTED, and both must be silent.
TEST_F(NetCfg, WifiStateGivesTheConnectionStatus) {
  struct Case {
    const char* state;
    const char* error;
    net::WifiConnectionStatus status;
  };
  const Case cases[] = {
      {"idle", "", net::DISCONNECTED},
      {"idle", "invalid-key", net::CONNECT_FAILED},
      {"failure", "", net::CONNECT_FAILED},
      {"association", "", net::ASSOCIATION},
      {"configuration", "", net::CONFIGURATION},
      {"ready", "", net::CONNECTED},
      {"online", "", net::CONNECTED},
      {"disconnect", "", net::DISCONNECTED},
      {"whatever", "", net::DISCONNECTED},
  };
  NetTree::Mkdirs(tree.paths.configDir);
  NetTree::Write(tree.paths.configDir + "/wifi.config",
                 "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nName = Club\nPassphrase = x\n");
  // This service is online but is not the configured network, so it must not make the status
  // CONNECTED.
  services = {{"/net/connman/service/wifi_a", "Other", "online", "", 90, false}};
  Start();
  auto status = [&] {
    return Simple([](net::Request& q) { q.mutable_wifistatus(); }).wifistatus().status();
  };
  // Configured, but connman has no service of that name.
  EXPECT_EQ(status().connstatus(), net::DISCONNECTED);
  // The network in the status comes from the stored configuration, even while connman offers no
  // such service.
  EXPECT_EQ(status().network().ssid(), "Club");
  EXPECT_TRUE(status().network().selected());
  net::WifiConnectionStatus last = net::DISCONNECTED;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.error);
    // Copied into strings and captured by value, so the function passed to Change owns its data
    // whenever it is run.
    const std::string state = c.state, error = c.error;
    wifi->Change([state, error](hubdtest::FakeWifi& w) {
      // "Other" is listed first and has the stronger signal. A handler that took the first or the
      // strongest service would report the wrong state and a level of 90 where 50 is expected.
      w.services = {{"/net/connman/service/wifi_a", "Other", "online", "", 90, false},
                    {"/net/connman/service/wifi_b", "Club", state, error, 50, true}};
    });
    if (c.status != last) {
      const auto e = NextEvent();
      ASSERT_TRUE(e.has_wifistatuschanged()) << e.DebugString();
      EXPECT_EQ(e.wifistatuschanged().status().connstatus(), c.status);
      EXPECT_EQ(e.wifistatuschanged().status().network().signallevel(), 50);
    } else {
      EXPECT_TRUE(NoEvent());
    }
    EXPECT_EQ(status().connstatus(), c.status);
    // Kept in step with the handler's view, since the next round decides from it whether to expect
    // an event.
    last = c.status;
  }
  // Not configured, and off.
  wifi->Change([](hubdtest::FakeWifi&) {});
  ::unlink((tree.paths.configDir + "/wifi.config").c_str());
  // Changes no service, but makes the handler look again; the removed file then turns DISCONNECTED
  // into NOTCONFIGURED.
  wifi->Change([](hubdtest::FakeWifi&) {});
  EXPECT_EQ(NextEvent().wifistatuschanged().status().connstatus(), net::NOTCONFIGURED);
  EXPECT_FALSE(status().has_network());
  wifi->Change([](hubdtest::FakeWifi& w) { w.enabled = false; });
  EXPECT_EQ(NextEvent().wifistatuschanged().status().connstatus(), net::DISABLED);
}

// Tells three reasons for events apart: a new status, a new signal level while connected, and a
// finished or running scan.
TEST_F(NetCfg, LevelEventsOnlyWhileConnectedAndScanEventsAfterAScan) {
  NetTree::Mkdirs(tree.paths.configDir);
  NetTree::Write(tree.paths.configDir + "/wifi.config",
                 "[service_66778899aabb]\nMAC = 66:77:88:99:aa:bb\nType = wifi\nName = Club\nPassphrase = x\n");
  services = {{"/net/connman/service/wifi_b", "Club", "idle", "", 40, true}};
  Start();
  // Returns a change that sets Club's level and state. It captures `state` as a pointer, so
  // callers must pass a string literal or something that lives as long.
  auto level = [](int l, const char* state) {
    return [l, state](hubdtest::FakeWifi& w) {
      w.services = {{"/net/connman/service/wifi_b", "Club", state, "", static_cast<uint8_t>(l), true},
                    {"/net/connman/service/wifi_c", "Cafe", "idle", "", 20, false}};
    };
  };
  // From 40 to 45 while idle: the level alone is no reason for an event as long as the network is
  // not connected.
  wifi->Change(level(45, "idle"));
  EXPECT_TRUE(NoEvent());
  wifi->Change(level(60, "ready"));
  auto e = NextEvent();
  EXPECT_EQ(e.wifistatuschanged().status().connstatus(), net::CONNECTED);
  // Same status as before, but connected now, so going from 60 to 70 is published. Repeating 70
  // right after is not.
  wifi->Change(level(70, "ready"));
  e = NextEvent();
  EXPECT_EQ(e.wifistatuschanged().status().connstatus(), net::CONNECTED);
  EXPECT_EQ(e.wifistatuschanged().status().network().signallevel(), 70);
  wifi->Change(level(70, "ready"));
  EXPECT_TRUE(NoEvent());

  // After WifiScan every change also publishes the scan result.
  ASSERT_TRUE(Simple([](net::Request& q) { q.mutable_wifiscan(); }).has_ok());
  EXPECT_EQ(wifi->scans, 1);
  // Level and state are the same as in the silent change above; only the scan in between explains
  // the event.
  wifi->Change(level(70, "ready"));
  e = NextEvent();
  ASSERT_TRUE(e.has_wifiscanresultchanged()) << e.DebugString();
  ASSERT_EQ(e.wifiscanresultchanged().list_size(), 2);
  EXPECT_EQ(e.wifiscanresultchanged().list(0).ssid(), "Club");
  EXPECT_TRUE(e.wifiscanresultchanged().list(0).selected());
  EXPECT_EQ(e.wifiscanresultchanged().list(1).ssid(), "Cafe");
  EXPECT_EQ(e.wifiscanresultchanged().list(1).signallevel(), 20);
  EXPECT_FALSE(e.wifiscanresultchanged().list(1).selected());
  // The list can also be asked for; it has the same two networks as the event.
  const auto list = Simple([](net::Request& q) { q.mutable_wifiscannednetworks(); });
  EXPECT_EQ(list.wifiscannednetworks().network_size(), 2);
}

// Switches Wi-Fi off and on and reads the events in order. Each successful request gives two of
// them, the status before and the status after, so a client must not take the first event as the
// result.
TEST_F(NetCfg, PowerRequestsPublishTheLastStatusThenTheChange) {
  Start();
  ASSERT_TRUE(Simple([](net::Request& q) { q.mutable_disablewifi(); }).has_ok());
  // First the unchanged status, then the one after connman's power change.
  EXPECT_EQ(NextEvent().wifistatuschanged().status().connstatus(), net::NOTCONFIGURED);
  EXPECT_EQ(NextEvent().wifistatuschanged().status().connstatus(), net::DISABLED);
  // Off when already off: connman's error reaches the requester.
  auto r = Simple([](net::Request& q) { q.mutable_disablewifi(); });
  ASSERT_TRUE(r.has_error());
  EXPECT_EQ(r.error().name(), "RequestFailed");
  EXPECT_EQ(r.error().message(), "Error enabling wifi: Already disabled");
  ASSERT_TRUE(Simple([](net::Request& q) { q.mutable_enablewifi(); }).has_ok());
  // DISABLED followed by NOTCONFIGURED also shows that the refused request above published
  // nothing, since another DISABLED in the queue would take the second place.
  EXPECT_EQ(NextEvent().wifistatuschanged().status().connstatus(), net::DISABLED);
  EXPECT_EQ(NextEvent().wifistatuschanged().status().connstatus(), net::NOTCONFIGURED);
  // An empty request gets an empty reply.
  const auto empty = Call(net::Request());
  // Call puts an error into the reply when none arrives, so an unset message proves that the
  // handler did answer.
  EXPECT_EQ(empty.msg_case(), net::Reply::MSG_NOT_SET);
}

}  // namespace
