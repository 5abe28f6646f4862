// hubd as a process: command line, supervision calls, stop signals, the
// event relay, the router's request port and where it listens.
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hubd_router.pb.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

using namespace std::chrono_literals;

namespace {

using Frames = std::vector<std::string>;

// The run's scratch folder (the programs' output): removed at exit unless a
// test failed.
struct ScratchDir {
  ScratchDir() {
    char tmpl[] = "/tmp/hubdproc.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() {
    if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(path);
  }
  std::string path;
};

std::string Dir() {
  static ScratchDir d;
  return d.path;
}

Frames Call(zmq::context_t& ctx, int port, const Frames& request, int timeoutMs = 3000) {
  zmq::socket_t s(ctx, zmq::socket_type::req);
  s.set(zmq::sockopt::linger, 0);
  s.connect(kv8zmq::localEndpoint(port));
  for (size_t i = 0; i < request.size(); ++i)
    s.send(zmq::buffer(request[i]), i + 1 < request.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  Frames out;
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0) return out;
  zmq::message_t m;
  do {
    if (!s.recv(m)) break;
    out.push_back(m.to_string());
  } while (m.more());
  return out;
}

bool Pings(zmq::context_t& ctx) { return Call(ctx, kv8zmq::HUBD_RPC, {"Ping", ""}, 500) == Frames{"Pong", ""}; }

protoHubd::router::Reply Router(zmq::context_t& ctx, const std::string& frame) {
  protoHubd::router::Reply r;
  const Frames f = Call(ctx, kv8zmq::HUBD_ROUTER_RPC, {frame});
  if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
  return r;
}

struct Hubd : Proc {
  explicit Hubd(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{HUBD_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Start(argv, Dir(), "hubd");
  }
  bool Up(zmq::context_t& ctx) {
    for (int i = 0; i < 100; ++i) {
      if (Pings(ctx)) return true;
      int st;
      if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
    }
    return false;
  }
  int Stop(int sig) {
    Signal(sig);
    int status = -1;
    if (!Wait(status, 15s)) return -1;
    return status;
  }
};

TEST(HubdCommandLine, Options) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-v"}, 0, "1.6.5\n", ""},
      {{"-h"}, 0,
       std::string("KV8 connection daemon\nUsage: ") + HUBD_BIN +
           " [options]\n  -h\tUsage (this output)\n  -v\tVersion\n  -d\tDebug output\n",
       ""},
      {{"-x"}, 1,
       std::string("KV8 connection daemon\nUsage: ") + HUBD_BIN +
           " [options]\n  -h\tUsage (this output)\n  -v\tVersion\n  -d\tDebug output\n",
       "Unknown option '-x'\n"},
      {{"--debug"}, 1, "", "Unknown option '--'\n"},
  };
  for (const auto& c : cases) {
    Hubd h(c.args);
    int status = -1;
    ASSERT_TRUE(h.Wait(status, 10s)) << c.args[0];
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
    if (!c.out.empty()) {
      EXPECT_EQ(h.Out(), c.out) << c.args[0];
    }
    if (!c.err.empty()) {
      EXPECT_EQ(h.Err().substr(0, c.err.size()), c.err) << c.args[0];
    }
  }
}

TEST(HubdCommandLine, ExtraArgumentIsReportedAndHubdRuns) {
  zmq::context_t ctx;
  Hubd h({"extra", "more"});
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  EXPECT_NE(h.Out().find("Non-option argument extra\n"), std::string::npos);
  EXPECT_EQ(h.Out().find("more"), std::string::npos);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

TEST(HubdSupervision, PingAnsweredOtherCallsUnsupported) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  EXPECT_EQ(Call(ctx, kv8zmq::HUBD_RPC, {"Ping", ""}), (Frames{"Pong", ""}));
  EXPECT_EQ(Call(ctx, kv8zmq::HUBD_RPC, {"GetStatus", ""}), (Frames{"UnsupportedRequest", ""}));
  EXPECT_EQ(Call(ctx, kv8zmq::HUBD_RPC, {"a", "b", "c"}), (Frames{"UnsupportedRequest", ""}));
  EXPECT_EQ(Call(ctx, kv8zmq::HUBD_RPC, {"Ping", ""}), (Frames{"Pong", ""}));
  EXPECT_TRUE(Proc::WaitFor(h.errPath, "Unsupported RPC request 'GetStatus'. Send request to hubd submodules.", 5s))
      << h.Err();
  EXPECT_NE(h.Err().find("hubd version 1.6.5"), std::string::npos);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

TEST(HubdSupervision, StopSignalsEndWithTerminatingAndZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    zmq::context_t ctx;
    Hubd h;
    ASSERT_TRUE(h.Up(ctx)) << h.Err();
    const int status = h.Stop(sig);
    EXPECT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    EXPECT_NE(h.Err().find("Terminating"), std::string::npos) << sig << h.Err();
  }
}

TEST(HubdRouter, EventsAreRelayedAndAClientsKillStopsNothing) {
  zmq::context_t ctx;
  Hubd h({"-d"});
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  zmq::socket_t events(ctx, zmq::socket_type::sub);
  events.set(zmq::sockopt::subscribe, "");
  events.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_PUB));

  protoHubd::router::Request reg;
  auto* i = reg.mutable_registerinterface()->mutable_interface();
  i->set_name("probe");
  i->set_endpointpub("tcp://127.0.0.1:1");
  i->set_endpointsub("tcp://127.0.0.1:2");
  // The subscription travels to the router through the relay: register
  // fresh ids until one event arrives.
  Frames ev;
  for (uint32_t id = 1; id < 50 && ev.empty(); ++id) {
    i->set_linkid(id);
    ASSERT_TRUE(Router(ctx, reg.SerializeAsString()).has_ok());
    zmq::pollitem_t item{events.handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, 200ms) > 0) {
      zmq::message_t m;
      do {
        (void)events.recv(m);
        ev.push_back(m.to_string());
      } while (m.more());
    }
  }
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], "protoHubd::router::Event");
  protoHubd::router::Event e;
  ASSERT_TRUE(e.ParseFromString(ev[1]));
  EXPECT_EQ(e.interfaceregistered().interface().name(), "probe");

  const auto kill = Router(ctx, "KILL");
  EXPECT_EQ(kill.error().name(), "InvalidRequest");
  protoHubd::router::Request q;
  q.mutable_getchannels();
  EXPECT_EQ(Router(ctx, q.SerializeAsString()).getchannels().channels_size(), 8);
  EXPECT_TRUE(Pings(ctx));
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

// Listening TCP sockets of this namespace: "address:port" in hex as the
// kernel lists them.
std::set<std::string> Listeners() {
  std::set<std::string> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state;
    s >> slot >> local >> remote >> state;
    if (state == "0A") out.insert(local);
  }
  return out;
}

TEST(HubdRouter, EveryListenerIsOnLoopback) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  const auto l = Listeners();
  // 9000 to 9005, two per channel, two for the null interface.
  EXPECT_GE(l.size(), 6u + 16u + 2u);
  for (const char* port : {":2328", ":2329", ":232A", ":232B", ":232C", ":232D"}) EXPECT_TRUE(l.count(std::string("0100007F") + port)) << port;
  for (const auto& a : l) EXPECT_EQ(a.substr(0, 8), "0100007F") << a;
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

TEST(HubdRouter, AFailedNetworkHandlerEndsHubdNonZero) {
  zmq::context_t ctx;
  zmq::socket_t squatter(ctx, zmq::socket_type::rep);
  squatter.set(zmq::sockopt::linger, 0);
  squatter.bind(kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC));
  Hubd h;
  int status = -1;
  ASSERT_TRUE(h.Wait(status, 20s)) << "hubd kept running without its network handler";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(h.Err().find("[net::Handler] Unspecified exception"), std::string::npos) << h.Err();
}

TEST(HubdRouter, AFailedRouterEndsHubdNonZero) {
  zmq::context_t ctx;
  zmq::socket_t squatter(ctx, zmq::socket_type::rep);
  squatter.set(zmq::sockopt::linger, 0);
  squatter.bind(kv8zmq::localEndpoint(kv8zmq::HUBD_ROUTER_RPC));
  Hubd h;
  int status = -1;
  ASSERT_TRUE(h.Wait(status, 20s)) << "hubd kept running without its router";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(h.Err().find("[Router] Fatal exception in thread"), std::string::npos) << h.Err();
}

}  // namespace

namespace {

TEST(Hubctl, ListsTheChannelsAndPrintsEvents) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  const std::string fifo = Dir() + "/hubctl.cmd";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Proc ctl;
  ctl.Start({HUBCTL_BIN, "--commands", fifo}, Dir(), "hubctl");
  {
    std::ofstream cmd(fifo);
    cmd << "channels\nbogus\nroutes COMPUTER_USB\nadapters\nwifi status\nwifi set Net\nwifi on\n" << std::flush;
  }
  EXPECT_TRUE(Proc::WaitFor(ctl.outPath, "Error enabling wifi", 10s)) << ctl.Out() << ctl.Err();
  const std::string out = ctl.Out();
  EXPECT_NE(out.find("8 channels\n"), std::string::npos) << out;
  for (const char* name : {"COMPUTER_A", "COMPUTER_B", "TAB", "MODEM", "COMPUTER_USB", "SERVER_TCP", "BLUETOOTH",
                           "TESTMACHINE"})
    EXPECT_NE(out.find(std::string(" ") + name + " pub tcp://127.0.0.1:"), std::string::npos) << name;
  EXPECT_NE(out.find("error: unknown command 'bogus'"), std::string::npos);
  // The network handler: adapters of the host's /sys (none of the board's
  // kinds), Wi-Fi without a system bus.
  EXPECT_NE(out.find("0 adapters\n"), std::string::npos) << out;
  EXPECT_NE(out.find("wifi DISABLED\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error: wifi on|off|scan|status|networks|clear or wifi set NAME PASSPHRASE\n"), std::string::npos);
  EXPECT_NE(out.find("error: [RequestFailed] Error enabling wifi: no connection to the system bus"), std::string::npos)
      << out;
  // Events reach it once its subscription has travelled through the relay.
  protoHubd::router::Request reg;
  auto* i = reg.mutable_registerinterface()->mutable_interface();
  i->set_name("seen");
  i->set_endpointpub("tcp://127.0.0.1:1");
  i->set_endpointsub("tcp://127.0.0.1:2");
  for (uint32_t id = 1; id < 50 && ctl.Out().find("event InterfaceRegistered") == std::string::npos; ++id) {
    i->set_linkid(id);
    Router(ctx, reg.SerializeAsString());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(ctl.Out().find(" seen\n"), std::string::npos) << ctl.Out();
  ctl.Kill();
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

}  // namespace
