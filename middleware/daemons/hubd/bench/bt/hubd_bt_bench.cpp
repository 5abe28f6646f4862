// The Bluetooth serial port at MTU 20 through the BlueZ stand-in: central
// writes to the channel (bytes/s), channel to notifications (per second),
// beside plain sdbus-c++ emission of the same signal on that bus (the
// floor); and PasskeyInput to the stand-in's answer (p50/p99). Figures only.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bluez/bt_handler.h"
#include "bluez_mock.h"
#include "channel.h"
#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "link_id.h"
#include "router.h"

using Clock = std::chrono::steady_clock;
using hubdtest::BluezMock;
namespace router = protoHubd::router;

namespace {
// Abstract sockets: nothing of them is left in any folder.
std::string Ipc(const std::string& tag) { return "ipc://@hubd-btbench-" + std::to_string(getpid()) + "-" + tag; }

// The run's folder, removed however the run ends.
struct RunDir {
  // mkdtemp replaces the X characters in place, so the template has to be a writable array. On
  // failure the path stays empty, which main checks before using it.
  RunDir() {
    char tmpl[] = "/tmp/hubd_btbench_XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~RunDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits up to ms for a message and returns its frames; an empty result means none came. ZeroMQ
// delivers multipart messages whole, so once the first frame is there the rest need no further
// wait.
std::vector<std::string> Recv(zmq::socket_t& s, int ms) {
  std::vector<std::string> out;
  zmq::pollitem_t it{s.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&it, 1, std::chrono::milliseconds(ms)) <= 0) return out;
  zmq::message_t m;
  do {
    if (!s.recv(m, zmq::recv_flags::none)) break;
    out.push_back(m.to_string());
  } while (m.more());
  return out;
}

// Every frame but the last is marked sndmore, so the frames arrive as one message. An empty list
// sends nothing.
void Send(zmq::socket_t& s, const std::vector<std::string>& frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    s.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

template <typename R>
R Call(zmq::context_t& ctx, const std::string& ep, const google::protobuf::Message& q) {
  // A new socket for each call: a REQ socket whose request went unanswered could not send again.
  // After 5 s without an answer the caller gets a default reply with empty fields.
  zmq::socket_t s(ctx, zmq::socket_type::req);
  // Without this, an undelivered request could hold up the end of the context.
  s.set(zmq::sockopt::linger, 0);
  s.connect(ep);
  s.send(zmq::buffer(q.SerializeAsString()));
  R r;
  auto f = Recv(s, 5000);
  if (f.size() == 1) r.ParseFromString(f[0]);
  return r;
}

// The floor: one object emitting PropertiesChanged for "Value" as fast as
// sdbus-c++ can on the same bus.
class RawEmitter {
 public:
  explicit RawEmitter(const std::string& address) : conn(sdbus::createSessionBusConnectionWithAddress(address)) {
    obj = sdbus::createObject(*conn, "/raw");
    obj->registerProperty("Value")
        .onInterface("org.bluez.GattCharacteristic1")
        .withGetter([this] { return value; })
        .withUpdateBehavior(sdbus::Flags::EMITS_CHANGE_SIGNAL);
    obj->finishRegistration();
  }
  std::string Name() const { return conn->getUniqueName(); }
  void Emit(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // The signal carries what the getter returns at that moment, so the value is set first. It
      // is 20 bytes of the low eight bits of i, which differ from the round before.
      value.assign(20, static_cast<uint8_t>(i));
      obj->emitPropertiesChangedSignal("org.bluez.GattCharacteristic1", {"Value"});
    }
  }

 private:
  // Declared before the object, so the object is destroyed while its connection still exists.
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IObject> obj;
  std::vector<uint8_t> value;
};
}  // namespace

int main() {
  namespace fs = std::filesystem;
  // Declared first so that the folder is removed last, after the objects using its files, on the
  // early returns too.
  const RunDir run;
  if (run.path.empty()) {
    std::printf("no run folder\n");
    return 1;
  }
  const fs::path& dir = run.path;
  fs::create_directories(dir / "debug");
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // handler is built.
  std::ofstream(dir / "serialno") << "4711\n";

  const std::string address = "C4:11:22:33:44:01";
  BluezMock mock;
  mock.AddAdapter();
  const std::string device = mock.AddDevice(address, "tablet");
  zmq::context_t ctx;
  hubd::ChannelList list;
  list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::BLUETOOTH));
  auto routerObj = std::make_unique<hubd::Router2>(ctx, std::move(list), Ipc("rreq"), Ipc("rpub"));
  hubd::bluez::HandlerOptions o;
  o.reqEndpoint = Ipc("breq");
  o.pubEndpoint = Ipc("bpub");
  o.busAddress = mock.Address();
  o.bondingSource = (dir / "var").string();
  o.bondingCopy = (dir / "copy").string();
  o.role.debugDir = (dir / "debug").string();
  o.role.serialFile = (dir / "serialno").string();
  auto handler = std::make_unique<hubd::bluez::Handler>(ctx, routerObj->Proxy(), hubd::InterfaceConnectorFactory(ctx), o);
  // Connected before the device pairs, because a PUB socket drops what it sends while nobody is
  // subscribed.
  zmq::socket_t events(ctx, zmq::socket_type::sub);
  events.set(zmq::sockopt::subscribe, "");
  events.connect(handler->GetPubEndpoint());

  // Computed from the link's name, which contains the device address, so the route and the
  // DSTINTF: prefix below can use the id without asking for it.
  const uint32_t linkId = hubd::CalcLinkIDFromName("lairdVSP-" + address);
  if (!BluezMock::Eventually([&] { return mock.Get<std::vector<std::string>>("RegistrationCalls").size() == 5; })) {
    std::printf("registration did not complete\n");
    return 1;
  }
  mock.Connect(address);
  mock.Pair(address);
  router::Request ifs;
  ifs.mutable_getinterfaces();
  // The link shows up in the router some time after pairing, so the list is polled before a route
  // to it is added.
  if (!BluezMock::Eventually(
          [&] { return Call<router::Reply>(ctx, Ipc("rreq"), ifs).getinterfaces().interfaces_size() == 1; })) {
    std::printf("no serial port link\n");
    return 1;
  }
  router::Request route;
  route.mutable_addroute()->set_id(router::BLUETOOTH);
  route.mutable_addroute()->set_linkid(linkId);
  Call<router::Reply>(ctx, Ipc("rreq"), route);
  router::Request getCh;
  getCh.mutable_getchannel()->set_id(router::BLUETOOTH);
  const auto channel = Call<router::Reply>(ctx, Ipc("rreq"), getCh).getchannel().channel();
  zmq::socket_t pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub);
  pub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "");
  // The endpoints are named from the channel's side: this PUB goes to the one the channel
  // subscribes on, and the SUB to the one it publishes on.
  pub.connect(channel.endpointsub());
  sub.connect(channel.endpointpub());
  protoHubd::intf::ConnCheck check;
  // Messages sent before the connections stand are lost, so the check is repeated up to 100 times,
  // 50 ms apart, until something comes back.
  for (int i = 0; i < 100; ++i) {
    Send(pub, {"DSTINTF:", "ConnCheck", check.SerializeAsString()});
    if (!Recv(sub, 50).empty()) break;
  }
  // Takes late answers until 100 ms pass in silence, so that none is left in front of the measured
  // data.
  while (!Recv(sub, 100).empty()) {
  }
  mock.Call("CentralStartNotify");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const size_t n = 500;
  // Central writes → channel.
  {
    const std::vector<uint8_t> piece(20, 'w');
    const auto t0 = Clock::now();
    // The pieces queue up at the subscriber until the loop below reads them. 500 messages stay
    // under ZeroMQ's default limit of 1000, beyond which PUB drops.
    for (size_t i = 0; i < n; ++i) mock.Call("CentralWrite", piece);
    size_t got = 0;
    while (got < n) {
      auto f = Recv(sub, 5000);
      if (f.empty()) break;
      // Only messages of three frames count, and each is taken as 20 bytes: 500 pieces in 2 s
      // would print 5000 B/s.
      if (f.size() == 3) ++got;
    }
    const double s = Seconds(Clock::now() - t0);
    std::printf("central writes -> channel: %zu of %zu pieces of 20 B, %.0f B/s\n", got, n, got * 20 / s);
  }
  // Channel → notifications, beside the raw floor.
  double viaHubd = 0, raw = 0;
  {
    protoHubd::intf::DataPacket p;
    p.set_data(std::string(20, 'n'));
    const std::string packet = p.SerializeAsString();
    // The counter is not reset for this phase, so the notifications are counted from here.
    const uint32_t base = mock.Get<uint32_t>("NotificationCount");
    const auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) Send(pub, {"DSTINTF:" + std::to_string(linkId), "DataPacket", packet});
    BluezMock::Eventually([&] { return mock.Get<uint32_t>("NotificationCount") >= base + n; }, std::chrono::seconds(60));
    // Read again after the wait, so losses show as a count below n, and a full 60 s wait lowers
    // the rate.
    const uint32_t got = mock.Get<uint32_t>("NotificationCount") - base;
    viaHubd = got / Seconds(Clock::now() - t0);
    std::printf("channel -> notifications: %u of %zu, %.0f notifications/s\n", got, n, viaHubd);
  }
  {
    RawEmitter emitter(mock.Address());
    // The watch has to stand before the first signal goes out. It is this run's only one, so the
    // count below needs no base.
    mock.Call("WatchSignals", emitter.Name(), std::string("/raw"));
    const auto t0 = Clock::now();
    emitter.Emit(n);
    BluezMock::Eventually([&] { return mock.Get<uint32_t>("WatchedSignals") >= n; }, std::chrono::seconds(60));
    const uint32_t got = mock.Get<uint32_t>("WatchedSignals");
    raw = got / Seconds(Clock::now() - t0);
    std::printf("raw sdbus-c++ emission (floor): %u of %zu, %.0f signals/s; hubd/raw = %.2f (goal >= 0.5)\n", got, n,
                raw, raw > 0 ? viaHubd / raw : 0.0);
  }
  // PasskeyInput → the stand-in's answer.
  {
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
      // Taken before the request, so the answer is recognised by the count rising above it.
      const uint32_t answers = mock.Get<uint32_t>("AnswerCount");
      mock.Call("AgentCall", std::string("RequestPasskey"),
                std::vector<sdbus::Variant>{sdbus::Variant(sdbus::ObjectPath(device))});
      // Wait for the request's event: the passkey is asked for only then.
      bool asked = false;
      // Other events are skipped, for at most 100 receives of up to 100 ms each.
      for (int k = 0; k < 100 && !asked; ++k) {
        auto f = Recv(events, 100);
        protoHubd::bt::Event e;
        asked = f.size() == 2 && e.ParseFromString(f[1]) && e.has_pairingpasskeyrequest();
      }
      // A request that never shows up ends the series, and the figures cover the runs before it.
      if (!asked) break;
      protoHubd::bt::Request q;
      q.mutable_passkeyinput()->set_passkey("123456");
      const auto t0 = Clock::now();
      Call<protoHubd::bt::Reply>(ctx, Ipc("breq"), q);
      // Asked without pause: the figure includes one round trip to the stand-in.
      const auto end = t0 + std::chrono::seconds(5);
      while (mock.Get<uint32_t>("AnswerCount") <= answers && Clock::now() < end) {
      }
      // A run without an answer is kept as well, as about 5000 ms, and so shows in the p99.
      ms.push_back(Seconds(Clock::now() - t0) * 1000);
    }
    // The percentiles are picked by index: with 100 runs, p50 is element 50 and p99 is element 99,
    // the largest.
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
      std::printf("PasskeyInput -> answer at the stand-in: %zu runs, p50 %.2f ms, p99 %.2f ms (goal p99 <= 10 ms)\n",
                  ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
  }
  // The handler was built on the router's proxy, so it has to go before the router.
  handler.reset();
  routerObj.reset();
  return 0;
}
