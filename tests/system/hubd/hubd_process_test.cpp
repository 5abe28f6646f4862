// hubd as a process: command line, supervision calls, stop signals, the
// event relay, the router's request port and where it listens.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "hubd_intf.pb.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

using namespace std::chrono_literals;

namespace {

using Frames = std::vector<std::string>;

// The run's scratch folder (the programs' output): removed at exit, printed
// first when a test failed.
struct ScratchDir {
  ScratchDir() {
    char tmpl[] = "/tmp/hubdproc.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() {
    RemoveRunDir(path, ::testing::UnitTest::GetInstance()->Failed());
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

// hubd's TCP server for computers (port 21967), as a computer meets it.
namespace {

protoHubd::net::Reply Net(zmq::context_t& ctx, const protoHubd::net::Request& q) {
  protoHubd::net::Reply r;
  const Frames f = Call(ctx, kv8zmq::HUBD_NET_RPC, {q.SerializeAsString()}, 5000);
  if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
  return r;
}

protoHubd::net::Reply NewServer(zmq::context_t& ctx, uint32_t port) {
  protoHubd::net::Request q;
  q.mutable_newserver()->set_protocol(protoHubd::net::TCP);
  q.mutable_newserver()->set_ip("0.0.0.0");
  q.mutable_newserver()->set_port(port);
  return Net(ctx, q);
}

// The router's network links (the gadget port is always there).
std::vector<std::string> Interfaces(zmq::context_t& ctx) {
  protoHubd::router::Request q;
  q.mutable_getinterfaces();
  std::vector<std::string> out;
  const auto reply = Router(ctx, q.SerializeAsString());
  for (const auto& i : reply.getinterfaces().interfaces())
    if (i.name() != "serialUSB-OTG") out.push_back(i.name());
  return out;
}

// A computer on 21967 from `from` (any address of 127/8); its own port in `port`.
int Computer(const char* from, int* port = nullptr) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  a.sin_port = htons(21967);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  sockaddr_in me{};
  socklen_t len = sizeof me;
  getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
  if (port) *port = ntohs(me.sin_port);
  return s;
}

std::string ClientName(const char* from, int port) {
  return std::string("srv-tcp-0.0.0.0:21967-") + from + ":" + std::to_string(port);
}

template <typename F>
bool Within(std::chrono::milliseconds limit, F&& f) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool Listed(zmq::context_t& ctx, const std::string& name) {
  return Within(5s, [&] {
    const auto l = Interfaces(ctx);
    return std::find(l.begin(), l.end(), name) != l.end();
  });
}

// True when hubd closes the computer's connection within the bound.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// What each of a process's threads has run and waited for a processor so
// far, by thread id (the kernel's count): what a busy machine adds to a time
// the process keeps.
using Scheduling = std::map<std::string, std::chrono::nanoseconds>;
Scheduling Scheduled(const std::string& taskDir) {
  Scheduling out;
  DIR* d = opendir(taskDir.c_str());
  while (d) {
    const dirent* e = readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    std::istringstream in(Proc::Read(taskDir + "/" + e->d_name + "/schedstat"));
    long long ran = 0, waited = 0;
    if (in >> ran >> waited) out[e->d_name] = std::chrono::nanoseconds(ran + waited);
  }
  if (d) closedir(d);
  return out;
}
Scheduling Scheduled(pid_t pid) { return Scheduled("/proc/" + std::to_string(pid) + "/task"); }

// Since `before`: a thread that came meanwhile counts whole.
std::chrono::nanoseconds ScheduledSince(const Scheduling& before, const Scheduling& now) {
  std::chrono::nanoseconds sum{0};
  for (const auto& [tid, t] : now) {
    const auto was = before.find(tid);
    sum += t - (was == before.end() ? std::chrono::nanoseconds(0) : was->second);
  }
  return sum;
}

// How long this thread has waited for a processor so far.
std::chrono::nanoseconds OwnWait() {
  std::istringstream in(Proc::Read("/proc/thread-self/schedstat"));
  long long ran = 0, waited = 0;
  in >> ran >> waited;
  return std::chrono::nanoseconds(waited);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// hubd's own socket of the connection whose far end is the computer's
// `port`, duplicated into this process (pidfd_getfd), or -1.
int HubdSideOf(pid_t hubd, int port) {
  char remote[16];
  std::snprintf(remote, sizeof remote, ":%04X", port);
  std::string inode;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, rem, st, queues, timer, retr, uid, timeout, ino;
    f >> slot >> local >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> ino;
    if (local.size() > 5 && local.substr(local.size() - 5) == ":55CF" && rem.substr(rem.size() - 5) == remote)
      inode = ino;
  }
  if (inode.empty()) return -1;
  const std::string dir = "/proc/" + std::to_string(hubd) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int found = -1;
  while (const dirent* e = readdir(d)) {
    char target[64] = "";
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == "socket:[" + inode + "]") found = std::atoi(e->d_name);
  }
  closedir(d);
  if (found < 0) return -1;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, hubd, 0));
  if (pidfd < 0) return -1;
  const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, found, 0));
  close(pidfd);
  return fd;
}

int Option(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  return getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

TEST(HubdTcpServer, AcceptedComputersGetKeepAliveAndSmallRepliesGoOutAtOnce) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  ASSERT_TRUE(NewServer(ctx, 21967).has_newserver());
  int port = 0;
  const int c = Computer("127.0.0.1", &port);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(Listed(ctx, ClientName("127.0.0.1", port)));
  const int fd = HubdSideOf(h.pid, port);
  ASSERT_GE(fd, 0) << "hubd's socket of the computer not found";
  EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_GE(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 1);
  EXPECT_LE(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_GE(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_LE(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_GE(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 1);
  EXPECT_LE(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
  // An acknowledgement and its reply are two small writes: Nagle would hold
  // the second for the computer's delayed acknowledgement.
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  close(fd);
  close(c);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

TEST(HubdTcpServer, OnePeerHoldsAtMostEightOfTheThirtyTwoSlots) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  ASSERT_TRUE(NewServer(ctx, 21967).has_newserver());
  std::vector<int> held;
  int firstPort = 0;
  const char* peers[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char* from : peers) {
    for (int i = 0; i < 8; ++i) {
      int port = 0;
      held.push_back(Computer(from, &port));
      ASSERT_GE(held.back(), 0);
      if (held.size() == 1) firstPort = port;
      ASSERT_TRUE(Listed(ctx, ClientName(from, port))) << from << " #" << i + 1;
    }
    if (from == peers[3]) break;
    // The ninth from the same address is closed at once; a burst of them is
    // logged once.
    for (int i = 0; i < 3; ++i) {
      const int extra = Computer(from);
      ASSERT_GE(extra, 0);
      EXPECT_TRUE(ClosedWithin(extra, 5s)) << from << " got a ninth slot";
      close(extra);
    }
    EXPECT_EQ(Count(h.Err(), std::string("Limit of 8 connections from ") + from + " reached"), 1u) << h.Err();
  }
  // All 32 slots taken by four peers: a fifth is closed too.
  for (int i = 0; i < 3; ++i) {
    const int fifth = Computer("127.0.0.5");
    ASSERT_GE(fifth, 0);
    EXPECT_TRUE(ClosedWithin(fifth, 5s));
    close(fifth);
  }
  EXPECT_EQ(Count(h.Err(), "Client limit 32 reached"), 1u) << h.Err();
  EXPECT_EQ(Interfaces(ctx).size(), 33u) << ::testing::PrintToString(Interfaces(ctx));
  // A slot freed by one peer is open to it again.
  close(held.front());
  ASSERT_TRUE(Proc::WaitFor(h.errPath, ClientName("127.0.0.1", firstPort) + "] Connection closed", 5s));
  int port = 0;
  const int back = Computer("127.0.0.1", &port);
  EXPECT_TRUE(Listed(ctx, ClientName("127.0.0.1", port)));
  close(back);
  for (size_t i = 1; i < held.size(); ++i) close(held[i]);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

TEST(HubdTcpServer, PortsOutsideTheSixteenBitRangeAreRefused) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  for (uint32_t port : {87503u, 65536u, 0u}) {
    const auto r = NewServer(ctx, port);
    ASSERT_TRUE(r.has_error()) << port;
    EXPECT_EQ(r.error().name(), "RequestFailed");
    EXPECT_EQ(r.error().message(), "Port " + std::to_string(port) + " out of range (1 to 65535)");
    protoHubd::net::Request q;
    q.mutable_newconnection()->set_protocol(protoHubd::net::TCP);
    q.mutable_newconnection()->set_ip("127.0.0.1");
    q.mutable_newconnection()->set_port(port);
    EXPECT_EQ(Net(ctx, q).error().message(), "Port " + std::to_string(port) + " out of range (1 to 65535)");
  }
  // 87503 cut to 16 bits is 21967: nothing listens there.
  EXPECT_EQ(Listeners().count("00000000:55CF"), 0u);
  EXPECT_TRUE(Interfaces(ctx).empty());
  ASSERT_TRUE(NewServer(ctx, 65535).has_newserver());
  EXPECT_EQ(Listeners().count("00000000:FFFF"), 1u);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

// The router's thread alone, stopped (ptrace) and resumed.
class StoppedThread {
 public:
  StoppedThread(pid_t pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    while (d && tid < 0) {
      const dirent* e = readdir(d);
      if (!e) break;
      if (Proc::Read(dir + "/" + e->d_name + "/comm") == name + "\n") tid = std::atoi(e->d_name);
    }
    if (d) closedir(d);
    if (tid < 0 || ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
      tid = -1;
      return;
    }
    int st = 0;
    if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || waitpid(tid, &st, __WALL) != tid) Resume();
  }
  ~StoppedThread() { Resume(); }
  bool Stopped() const { return tid > 0; }
  void Resume() {
    if (tid > 0) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    tid = -1;
  }

 private:
  pid_t tid = -1;
};

// The router takes a computer's registration only after hubd stopped
// waiting for it: the computer is closed and the late record withdrawn, so
// no record stays without a link behind it.
TEST(HubdTcpServer, ARegistrationTheRouterAppliesLateIsWithdrawn) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  ASSERT_TRUE(NewServer(ctx, 21967).has_newserver());
  int port = 0;
  int c = -1;
  {
    StoppedThread router(h.pid, "router");
    ASSERT_TRUE(router.Stopped()) << "hubd's router thread not found or not stopped";
    // hubd gives the router 3 s from the accept, then 0.5 s for the
    // withdrawal. A busy machine adds what hubd's threads ran and waited
    // to run meanwhile, and how late this thread saw the close.
    const Scheduling hubdBefore = Scheduled(h.pid);
    const auto waitedBefore = OwnWait();
    const auto t0 = std::chrono::steady_clock::now();
    c = Computer("127.0.0.1", &port);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(ClosedWithin(c, 30s)) << "served without the router";
    const auto took = std::chrono::steady_clock::now() - t0;
    const auto load = ScheduledSince(hubdBefore, Scheduled(h.pid)) + (OwnWait() - waitedBefore);
    EXPECT_LE(took, 3500ms + load) << "closed after " << took.count() / 1000000 << " ms, of which the machine took "
                                   << load.count() / 1000000 << " ms";
  }
  EXPECT_TRUE(Within(5s, [&] { return Interfaces(ctx) == std::vector<std::string>{"srv-tcp-0.0.0.0:21967"}; }))
      << ::testing::PrintToString(Interfaces(ctx));
  close(c);
  // The next computer is served.
  const int d = Computer("127.0.0.1", &port);
  EXPECT_TRUE(Listed(ctx, ClientName("127.0.0.1", port)));
  close(d);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

// Connections on 21967 waiting for hubd to accept them (the listening
// socket's queue, as the kernel counts it).
int AcceptQueue() {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues;
    in >> slot >> local >> remote >> state >> queues;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == ":55CF")
      return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
  }
  return -1;
}

// A router that a busy CPU runs late, for longer than a short request
// waits, still gets a computer's registration: the computer is served.
TEST(HubdTcpServer, AComputerWaitsForARouterRunLate) {
  zmq::context_t ctx;
  Hubd h;
  ASSERT_TRUE(h.Up(ctx)) << h.Err();
  ASSERT_TRUE(NewServer(ctx, 21967).has_newserver());
  int port = 0;
  int c = -1;
  {
    StoppedThread router(h.pid, "router");
    ASSERT_TRUE(router.Stopped()) << "hubd's router thread not found or not stopped";
    c = Computer("127.0.0.1", &port);
    ASSERT_GE(c, 0);
    // Accepted: hubd asks the router now. The router stays stopped for a
    // second after that, twice a short request's wait.
    ASSERT_TRUE(Within(30s, [] { return AcceptQueue() == 0; }));
    std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(Listed(ctx, ClientName("127.0.0.1", port))) << h.Err();
  EXPECT_FALSE(ClosedWithin(c, 0ms)) << "the computer was let go";
  close(c);
  EXPECT_EQ(h.Stop(SIGTERM), 0);
}

}  // namespace

// What hubd holds for a computer that has not read it yet reaches the
// computer when hubd closes the connection: at hubd's stop, and while it
// runs when the computer's link, its server or an outgoing connection is
// closed. The computer reads nothing while a channel client writes numbered
// lines at full speed, until hubd's own queue holds some of them (the
// kernel's buffers full); it starts reading only when hubd begins to close,
// so that what hubd holds by then is what it must write out. One that reads
// nothing until hubd answered the close holds hubd no longer than the
// close's bound, and what it did not get is named with its count.
namespace {

// hubd's log, read as it grows.
class LogTail {
 public:
  explicit LogTail(std::string path) : path(std::move(path)) {}
  bool Has(const std::string& what) {
    std::ifstream in(path);
    in.seekg(static_cast<std::streamoff>(text.size()));
    std::stringstream more;
    more << in.rdbuf();
    text += more.str();
    return text.find(what) != std::string::npos;
  }
  bool WaitFor(const std::string& what, std::chrono::milliseconds limit) {
    return Within(limit, [&] { return Has(what); });
  }

 private:
  std::string path;
  std::string text;
};

protoHubd::router::Channel ServerTcpChannel(zmq::context_t& ctx) {
  protoHubd::router::Request q;
  q.mutable_getchannels();
  const auto reply = Router(ctx, q.SerializeAsString());
  for (const auto& c : reply.getchannels().channels())
    if (c.id() == protoHubd::router::SERVER_TCP) return c;
  return {};
}

bool AddRoute(zmq::context_t& ctx, uint32_t linkId) {
  protoHubd::router::Request q;
  q.mutable_addroute()->set_id(protoHubd::router::SERVER_TCP);
  q.mutable_addroute()->set_linkid(linkId);
  return Router(ctx, q.SerializeAsString()).has_ok();
}

uint32_t LinkIdOf(zmq::context_t& ctx, const std::string& name) {
  protoHubd::router::Request q;
  q.mutable_getinterfaces();
  const auto reply = Router(ctx, q.SerializeAsString());
  for (const auto& i : reply.getinterfaces().interfaces())
    if (i.name() == name) return i.linkid();
  return 0;
}

// A client of the SERVER_TCP channel as Lumora's link layer is one: it
// writes to every link of the channel and marks its last write when hubd
// says farewell.
struct ChannelClient {
  explicit ChannelClient(zmq::context_t& ctx, const protoHubd::router::Channel& channel)
      : pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub) {
    pub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::linger, 0);
    pub.set(zmq::sockopt::sndhwm, 0);
    sub.set(zmq::sockopt::subscribe, "SRCINTF:");
    pub.connect(channel.endpointsub());
    sub.connect(channel.endpointpub());
  }
  void Send(const std::string& type, const std::string& payload) {
    pub.send(zmq::buffer(std::string("DSTINTF:")), zmq::send_flags::sndmore);
    pub.send(zmq::buffer(type), zmq::send_flags::sndmore);
    pub.send(zmq::buffer(payload), zmq::send_flags::none);
  }
  void Write(const std::string& data) {
    protoHubd::intf::DataPacket p;
    p.set_data(data);
    Send("DataPacket", p.SerializeAsString());
  }
  // Reads what the channel sent; a farewell is answered with the mark.
  void Serve() {
    Frames f;
    zmq::message_t m;
    while (sub.recv(m, zmq::recv_flags::dontwait)) {
      f.push_back(m.to_string());
      if (m.more()) continue;
      protoHubd::intf::ConnCheck stop;
      if (f.size() == 3 && f[1] == "Farewell" && stop.ParseFromString(f[2])) {
        protoHubd::intf::ConnCheck mark;
        mark.set_check_id(1);
        mark.set_farewell(stop.check_id());
        Send("ConnCheck", mark.SerializeAsString());
      }
      f.clear();
    }
  }
  zmq::socket_t pub;
  zmq::socket_t sub;
};

// Bytes the kernel holds of the connection: unsent or unacknowledged at
// hubd's end, unread at the computer's.
long KernelHolds(int computer) {
  sockaddr_in me{}, peer{};
  socklen_t len = sizeof me;
  getsockname(computer, reinterpret_cast<sockaddr*>(&me), &len);
  len = sizeof peer;
  getpeername(computer, reinterpret_cast<sockaddr*>(&peer), &len);
  char local[8], remote[8];
  std::snprintf(local, sizeof local, ":%04X", ntohs(peer.sin_port));
  std::snprintf(remote, sizeof remote, ":%04X", ntohs(me.sin_port));
  long sending = 0;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, l, r, st, queues;
    f >> slot >> l >> r >> st >> queues;
    if (l.size() > 5 && l.substr(l.size() - 5) == local && r.substr(r.size() - 5) == remote)
      sending = std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  int unread = 0;
  ioctl(computer, FIONREAD, &unread);
  return sending + unread;
}

// Lines "NNNNNNNN ..." of `size` bytes.
std::string Line(int number, size_t size) {
  char head[16];
  std::snprintf(head, sizeof head, "%08d ", number);
  std::string l(head);
  l.resize(size - 1, '.');
  return l + "\n";
}

// The numbers of the numbered lines in `text`, in order, and their bytes.
std::vector<int> Numbers(const std::string& text, long& bytes) {
  std::vector<int> out;
  bytes = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() <= 8 || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    out.push_back(std::atoi(line.c_str()));
    bytes += static_cast<long>(line.size()) + 1;
  }
  return out;
}

enum class Close { HubdStops, ComputerRemoved, ServerClosed, OutgoingClosed };

TEST(HubdTcpWriteOut, WhatHubdHoldsForAComputerReachesItWhenTheConnectionCloses) {
  const struct {
    Close close;
    bool reads;  // from the moment hubd begins the close, else once it answered
    const char* what;
  } cases[] = {
      {Close::HubdStops, true, "hubd stops"},
      {Close::ComputerRemoved, true, "the computer's link is closed"},
      {Close::ServerClosed, true, "the server is closed"},
      {Close::OutgoingClosed, true, "an outgoing connection is closed"},
      {Close::ComputerRemoved, false, "the computer's link is closed, the computer reads too late"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zmq::context_t ctx;
    Hubd h({"-d"});
    ASSERT_TRUE(h.Up(ctx)) << h.Err();
    LogTail log(h.errPath);

    // The computer: on hubd's server, or the far end of hubd's connection.
    int computer = -1;
    uint32_t linkId = 0;
    std::string name;
    int listener = -1;
    if (c.close == Close::OutgoingClosed) {
      listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      protoHubd::net::Request q;
      q.mutable_newconnection()->set_protocol(protoHubd::net::TCP);
      q.mutable_newconnection()->set_ip("127.0.0.1");
      q.mutable_newconnection()->set_port(ntohs(a.sin_port));
      const auto r = Net(ctx, q);
      ASSERT_TRUE(r.has_newconnection()) << r.DebugString();
      linkId = r.newconnection().interface_linkid();
      name = "tcp-127.0.0.1:" + std::to_string(ntohs(a.sin_port));
      pollfd p{listener, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "hubd did not connect";
      computer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_TRUE(AddRoute(ctx, linkId));
    } else {
      const auto r = NewServer(ctx, 21967);
      ASSERT_TRUE(r.has_newserver()) << r.DebugString();
      ASSERT_TRUE(AddRoute(ctx, r.newserver().interface_linkid()));
      int port = 0;
      computer = Computer("127.0.0.1", &port);
      ASSERT_GE(computer, 0);
      name = ClientName("127.0.0.1", port);
      ASSERT_TRUE(Listed(ctx, name));
      linkId = c.close == Close::ServerClosed ? r.newserver().interface_linkid() : LinkIdOf(ctx, name);
    }
    ASSERT_GE(computer, 0);
    ASSERT_NE(linkId, 0u);

    // Written to the computer once the channel's path to it stands.
    ChannelClient client(ctx, ServerTcpChannel(ctx));
    ASSERT_TRUE(Within(10s, [&] {
      client.Write("probe\n");
      pollfd p{computer, POLLIN, 0};
      return poll(&p, 1, 50) == 1;
    })) << h.Err();
    std::string got;
    std::vector<char> buf(1 << 16);
    const ssize_t probed = recv(computer, buf.data(), buf.size(), MSG_DONTWAIT);
    ASSERT_GT(probed, 0);
    got.assign(buf.data(), static_cast<size_t>(probed));

    // At full speed, never more than hubd keeps for a link ahead of what
    // the kernel took (hubd would drop the rest), until hubd finds the
    // connection full; then more, so that hubd's own queue holds some
    // once all is taken (a mark behind it, told by its length).
    constexpr long kAhead = 512 * 1024;
    constexpr long kHeld = 64 * 1024;
    long written = 0;
    int next = 0;
    auto write = [&](int lines, size_t size) {
      std::string packet;
      for (int i = 0; i < lines; ++i) packet += Line(next++, size);
      client.Write(packet);
      written += static_cast<long>(packet.size());
    };
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!log.Has("[" + name + "] -1 of ")) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "hubd never found the connection full";
      if (written - KernelHolds(computer) < kAhead)
        write(16, 1024);
      else
        std::this_thread::sleep_for(1ms);
    }
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 20) << "the kernel took all: hubd holds nothing of its own";
      for (int i = 0; i < 16; ++i) write(16, 1024);
      const size_t mark = 1000 + static_cast<size_t>(round);
      write(1, mark);
      ASSERT_TRUE(log.WaitFor("[Connector:" + name + "] Write " + std::to_string(mark) + " bytes to interface", 30s));
      if (written - KernelHolds(computer) >= kHeld) break;
    }
    ASSERT_FALSE(log.Has("bytes got lost on write")) << "hubd dropped lines before the close";
    std::printf("[ held     ] %ld bytes written, %ld in the kernel, the rest in hubd\n", written,
                KernelHolds(computer));

    // The close; the computer reads from the moment hubd begins it.
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    std::string begun;
    if (c.close == Close::HubdStops) {
      begun = "[net::Handler] Shutdown";
      h.Signal(SIGTERM);
    } else {
      begun = c.close == Close::ComputerRemoved  ? "Removing client " + name
              : c.close == Close::ServerClosed ? "Removing interface srv-tcp-0.0.0.0:21967 ["
                                               : "Removing interface " + name;
      req.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC));
      protoHubd::net::Request q;
      q.mutable_closeconnection()->set_interface_linkid(linkId);
      req.send(zmq::buffer(q.SerializeAsString()), zmq::send_flags::none);
    }
    bool reading = false;
    bool ended = false;
    protoHubd::net::Reply reply;
    bool replied = c.close == Close::HubdStops;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while ((!ended || !replied) && std::chrono::steady_clock::now() < end) {
      std::vector<zmq::pollitem_t> items{{client.sub.handle(), 0, ZMQ_POLLIN, 0}};
      if (!replied) items.push_back({req.handle(), 0, ZMQ_POLLIN, 0});
      if (reading && !ended) items.push_back({nullptr, computer, ZMQ_POLLIN, 0});
      zmq::poll(items.data(), items.size(), reading ? 100ms : 1ms);
      client.Serve();
      zmq::message_t m;
      if (!replied && req.recv(m, zmq::recv_flags::dontwait)) {
        replied = true;
        reply.ParseFromString(m.to_string());
      }
      if (!reading) reading = c.reads ? log.Has(begun) : replied;
      while (reading && !ended) {
        const ssize_t n = recv(computer, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) got.append(buf.data(), static_cast<size_t>(n));
        if (n == 0) ended = true;
        if (n <= 0) break;
      }
    }
    EXPECT_TRUE(reading) << "hubd did not begin the close";
    EXPECT_TRUE(ended) << "the connection was not closed";
    EXPECT_TRUE(replied) << "the close was not answered";
    if (c.close != Close::HubdStops) {
      EXPECT_TRUE(reply.has_ok()) << reply.DebugString();
    }
    long arrived = 0;
    const std::vector<int> numbers = Numbers(got, arrived);
    std::vector<int> expected(c.reads ? static_cast<size_t>(next) : numbers.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
    EXPECT_TRUE(numbers == expected) << numbers.size() << " of " << next << " lines arrived, in order: "
                                     << (std::is_sorted(numbers.begin(), numbers.end()) ? "yes" : "no");
    const std::string dropped = "[Connector:" + name + "] Closed before all was written: ";
    if (c.reads) {
      EXPECT_FALSE(log.Has("before all was written")) << "hubd dropped what it held";
    } else {
      // What hubd held is named: the lines the computer did not get.
      EXPECT_LT(numbers.size(), static_cast<size_t>(next));
      ASSERT_TRUE(log.Has(dropped));
      const std::string err = h.Err();
      long queued = -1, packets = -1, unread = -1;
      ASSERT_EQ(std::sscanf(err.c_str() + err.find(dropped) + dropped.size(),
                            "%ld bytes queued and %ld packets unread (%ld bytes)", &queued, &packets, &unread),
                3);
      EXPECT_EQ(queued + unread, written - arrived);
    }
    close(computer);
    if (listener >= 0) close(listener);
    if (c.close == Close::HubdStops) {
      int status = -1;
      EXPECT_TRUE(h.Wait(status, 15s));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(h.Up(ctx)) << "hubd went with the connection";
      EXPECT_EQ(h.Stop(SIGTERM), 0);
    }
  }
}

}  // namespace
