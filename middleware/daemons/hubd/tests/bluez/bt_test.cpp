// The Bluetooth handler with its peripheral role, agent and serial port
// GATT server against the BlueZ stand-in on a private bus, with a real
// router and data channel.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "bluez/bt_handler.h"
#include "bluez_mock.h"
#include "channel.h"
#include "hubd_intf.pb.h"
#include "hubd_router.pb.h"
#include "kv8log.h"
#include "late_router.h"
#include "link_id.h"
#include "router.h"
#include "test_interfaces.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hubdtest::BluezMock;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;
using protoHubd::bt::Event;
using protoHubd::bt::Reply;
using protoHubd::bt::Request;
namespace router = protoHubd::router;

namespace {
const std::string kDevA = "C4:11:22:33:44:01";
const std::string kDevB = "4A:11:22:33:44:02";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string Ipc(const std::string& tag) { return "ipc://@hubd-bt-" + std::to_string(getpid()) + "-" + tag; }

// The first captured line that `pick` takes.
template <typename P>
std::optional<kv8::LogLine> FirstLine(const kv8::LogCapture& cap, P&& pick) {
  for (const auto& l : cap.lines())
    if (pick(l.text)) return l;
  return std::nullopt;
}
// hubd asks the router for the tablet's link; ...
bool AsksForTheLink(const std::string& t) {
  const std::string head = "[RouterProxy::RegisterInterface] ", tail = ", lairdVSP-" + kDevA;
  return t.rfind(head, 0) == 0 && t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}
// ... and gives up waiting for the answer.
bool GivesUpTheLink(const std::string& t) {
  return t.rfind("[RouterProxy::RegisterInterface] ", 0) == 0 &&
         t.find("lairdVSP-" + kDevA + ": HubdProxy timeout") != std::string::npos;
}

// The bytes the captured lines name as dropped for `link`: those its
// connector found held, and those its port had taken but it never read.
size_t NamedDropped(const kv8::LogCapture& cap, const std::string& link) {
  const std::string held = "[Connector:" + link + "] ", unread = "[" + link + "] ";
  size_t sum = 0;
  for (const auto& t : cap.texts(LOG_WARNING)) {
    const bool isHeld = t.rfind(held, 0) == 0 && t.find(" bytes dropped: the link went before anyone listened") !=
                                                     std::string::npos;
    const bool isUnread = t.rfind(unread, 0) == 0 && t.find(" bytes the central wrote dropped unread") != std::string::npos;
    if (isHeld) sum += std::stoul(t.substr(held.size()));
    if (isUnread) sum += std::stoul(t.substr(unread.size()));
  }
  return sum;
}

// Every event the handler publishes, in order.
class EventLog {
 public:
  EventLog(zmq::context_t& ctx, const std::string& ep) : sub(ctx, zmq::socket_type::sub) {
    sub.set(zmq::sockopt::subscribe, "");
    sub.set(zmq::sockopt::linger, 0);
    sub.connect(ep);
    t = std::thread([this] {
      while (!stop) {
        auto f = RecvFrames(sub, 50);
        if (f.size() != 2) continue;
        Event e;
        if (f[0] != "protoHubd::bt::Event" || !e.ParseFromString(f[1])) continue;
        std::lock_guard<std::mutex> lk(m);
        events.push_back(e);
      }
    });
  }
  ~EventLog() {
    stop = true;
    t.join();
  }
  template <typename P>
  std::optional<Event> Wait(P&& pred, size_t from = 0) {
    std::optional<Event> found;
    BluezMock::Eventually([&] {
      std::lock_guard<std::mutex> lk(m);
      for (size_t i = from; i < events.size(); ++i)
        if (pred(events[i])) {
          found = events[i];
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Event> All() {
    std::lock_guard<std::mutex> lk(m);
    return events;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lk(m);
    return events.size();
  }

 private:
  zmq::socket_t sub;
  std::mutex m;
  std::vector<Event> events;
  std::atomic<bool> stop{false};
  std::thread t;
};

// Removed with the fixture, also when its constructor fails.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/hubd_bt_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A bus whose socket file is there (bound) but that does not listen yet,
// as dbus-daemon is between its bind and its listen: a stand-in started
// then would be refused, so the mocks connect only once the bus takes it.
TEST(BusStandIn, AConnectionWaitsUntilTheBusListens) {
  TempDir dir;
  const std::string path = (dir.path / "bus").string();
  const std::string address = "unix:path=" + path;
  const int early = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(early, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(early, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string arg = "--address=" + address;
  std::atomic<bool> done{false};
  // The bus is the child of this thread, which lives until the bus is
  // stopped (a parent's death ends it).
  std::thread late([&] {
    // The window a busy machine stretches.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(early);
    ::unlink(path.c_str());
    const pid_t bus = ::fork();
    if (bus == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hubdtest::StopChild(bus);
  });
  std::unique_ptr<sdbus::IConnection> conn;
  EXPECT_NO_THROW(conn = hubdtest::ConnectWhenUp(address, "no bus"));
  EXPECT_TRUE(conn);
  conn.reset();
  done = true;
  late.join();
}

struct Bt : ::testing::Test {
  Bt() {
    fs::create_directories(dir / "debug");
    std::ofstream(dir / "serialno") << "4711\n";
    fs::create_directories(dir / "var" / "00:01:02:03:04:05" / kDevA);
    std::ofstream(dir / "var" / "00:01:02:03:04:05" / kDevA / "info") << "[LinkKey]\n";
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::BLUETOOTH));
    routerObj = std::make_unique<hubd::Router2>(ctx, std::move(list), Ipc("rreq"), Ipc("rpub"));
  }
  ~Bt() override {
    events.reset();
    handler.reset();
    late.reset();
    routerObj.reset();
  }
  // With `lateRouter` the handler reaches the router through a LateRouter
  // (holding from the start with `held`).
  void StartHandler(bool lateRouter = false, bool held = false) {
    if (lateRouter) {
      late = std::make_unique<hubdtest::LateRouter>(ctx, Ipc("late"), Ipc("rreq"));
      lateProxy = std::make_unique<hubd::RouterProxy2>(ctx, Ipc("late"));
      if (held) late->Hold();
    }
    hubd::bluez::HandlerOptions o;
    o.reqEndpoint = Ipc("breq");
    o.pubEndpoint = Ipc("bpub");
    o.busAddress = mock.Address();
    o.bondingSource = (dir / "var").string();
    o.bondingCopy = (dir / "config" / "bluetooth").string();
    o.role.debugDir = (dir / "debug").string();
    o.role.serialFile = (dir / "serialno").string();
    o.adapterSearchMs = 100;
    o.role.vspWriteWait = vspWriteWait;
    handler = std::make_unique<hubd::bluez::Handler>(ctx, late ? *lateProxy : routerObj->Proxy(),
                                                     hubd::InterfaceConnectorFactory(ctx), o);
    events = std::make_unique<EventLog>(ctx, handler->GetPubEndpoint());
  }
  // Adapter first, then the handler, then the five registration calls.
  void StartRegistered(bool lateRouter = false) {
    mock.AddAdapter();
    StartHandler(lateRouter);
    ASSERT_TRUE(BluezMock::Eventually([&] { return Calls().size() >= 5; })) << ::testing::PrintToString(Calls());
  }
  std::vector<std::string> Calls() { return mock.Get<std::vector<std::string>>("RegistrationCalls"); }
  // A paired tablet connected before the handler starts, whose router holds
  // every request: the handler waits in the tablet's registration.
  void StartWithATabletAndALateRouter() {
    mock.AddAdapter();
    mock.AddDevice(kDevA, "tablet");
    mock.Connect(kDevA);
    mock.Pair(kDevA);
    StartHandler(true, true);
    ASSERT_TRUE(BluezMock::Eventually([&] { return late->Holding(); }));
  }

  Reply Call(const Request& q) {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("breq"));
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s, 10000);
    Reply r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  Reply Passkey(const std::string& text) {
    Request q;
    q.mutable_passkeyinput()->set_passkey(text);
    return Call(q);
  }
  template <typename F>
  Reply Ask(F&& f) {
    Request q;
    f(q);
    return Call(q);
  }
  router::Reply RouterCall(const router::Request& q) {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("rreq"));
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s);
    router::Reply r;
    if (f.size() == 1) r.ParseFromString(f[0]);
    return r;
  }
  std::vector<std::string> Interfaces() {
    router::Request q;
    q.mutable_getinterfaces();
    std::vector<std::string> out;
    const auto reply = RouterCall(q);
    for (const auto& i : reply.getinterfaces().interfaces()) out.push_back(i.name());
    return out;
  }
  std::vector<std::tuple<std::string, std::string, std::string>> Answers() {
    std::vector<sdbus::Struct<std::string, std::string, std::string>> raw =
        mock.Get<std::vector<sdbus::Struct<std::string, std::string, std::string>>>("AgentAnswers");
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (auto& r : raw) out.emplace_back(std::get<0>(r), std::get<1>(r), std::get<2>(r));
    return out;
  }
  void Agent(const std::string& method, const std::vector<sdbus::Variant>& args) {
    mock.Call("AgentCall", method, args);
  }
  std::string DevicePath(const std::string& address) {
    std::string p = "/org/bluez/hci0/dev_" + address;
    for (auto& c : p)
      if (c == ':') c = '_';
    return p;
  }

  kv8::LogCapture cap;
  std::chrono::milliseconds vspWriteWait = lairdVSP::Channel::DEFAULT_WRITE_WAIT;
  TempDir tmp;
  const fs::path dir = tmp.path;
  BluezMock mock;
  zmq::context_t ctx;
  std::unique_ptr<hubd::Router2> routerObj;
  std::unique_ptr<hubdtest::LateRouter> late;
  std::unique_ptr<hubd::RouterProxy2> lateProxy;
  std::unique_ptr<hubd::bluez::Handler> handler;
  std::unique_ptr<EventLog> events;
};

bool Is(const Event& e, Event::MsgCase c) { return e.msg_case() == c; }
}  // namespace

TEST_F(Bt, BeforeBluezOffersAnAdapter) {
  StartHandler();
  const auto status = Ask([](Request& q) { q.mutable_status(); });
  ASSERT_TRUE(status.has_status());
  EXPECT_FALSE(status.status().enabled());
  const auto enable = Ask([](Request& q) { q.mutable_btenable(); });
  EXPECT_EQ(enable.error().name(), "RequestFailed");
  EXPECT_EQ(enable.error().message(), "BT adapter not ready. Retry later");
  EXPECT_EQ(Passkey("123456").error().message(), "BT adapter not ready. Retry later");
  EXPECT_EQ(Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size(), 0);

  // The search repeats: an adapter that appears later is taken.
  mock.AddAdapter();
  EXPECT_TRUE(BluezMock::Eventually([&] { return Ask([](Request& q) { q.mutable_status(); }).status().enabled(); }));
  EXPECT_TRUE(Ask([](Request& q) { q.mutable_btdisable(); }).has_ok());
  EXPECT_FALSE(mock.GetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered").get<bool>());
}

TEST_F(Bt, StartUpRegistersNameApplicationAgentAndAdvertisement) {
  StartRegistered();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetAlias", "RegisterApplication", "RegisterAgent", "RequestDefaultAgent",
                                              "RegisterAdvertisement"}));
  EXPECT_EQ(mock.GetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Alias").get<std::string>(), "ZQT001004711");
  EXPECT_TRUE(mock.GetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Discoverable").get<bool>());
  EXPECT_TRUE(mock.GetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Pairable").get<bool>());
  EXPECT_EQ(mock.Get<std::string>("AgentCapability"), "DisplayOnly");
  EXPECT_EQ(ReadFile(dir / "debug" / "adv_min_interval"), "400");
  EXPECT_EQ(ReadFile(dir / "debug" / "adv_max_interval"), "800");
  EXPECT_TRUE(cap.waitFor("BT: Advertising data registered", 5s));

  // What BlueZ read of the advertisement.
  auto adv = mock.Get<std::map<std::string, sdbus::Variant>>("AdvertisementProperties");
  EXPECT_EQ(adv["Type"].get<std::string>(), "peripheral");
  EXPECT_EQ(adv["ServiceUUIDs"].get<std::vector<std::string>>(),
            std::vector<std::string>{"569a1101-b87f-490c-92cb-11ba5ea5167c"});
  EXPECT_EQ(adv["LocalName"].get<std::string>(), "ZQT001004711");
  EXPECT_EQ(adv["Appearance"].get<uint16_t>(), 256);
  EXPECT_EQ(adv["Duration"].get<uint16_t>(), 2);
  EXPECT_EQ(adv["Timeout"].get<uint16_t>(), 65535);
  EXPECT_TRUE((adv["ManufacturerData"].get<std::map<uint16_t, sdbus::Variant>>().empty()));
  EXPECT_TRUE((adv["ServiceData"].get<std::map<std::string, sdbus::Variant>>().empty()));
  EXPECT_TRUE(adv["SolicitUUIDs"].get<std::vector<std::string>>().empty());
  EXPECT_TRUE(adv["Includes"].get<std::vector<std::string>>().empty());
  EXPECT_FALSE(adv["IncludeTxPower"].get<bool>());

  // What BlueZ fetched of the application.
  using Objects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;
  auto app = mock.Get<Objects>("ApplicationObjects");
  const std::string svc = "/gatt/serviceVSP";
  const std::string ch = "org.bluez.GattCharacteristic1";
  ASSERT_TRUE(app.count(svc));
  EXPECT_EQ(app[svc]["org.bluez.GattService1"]["UUID"].get<std::string>(), "569a1101-b87f-490c-92cb-11ba5ea5167c");
  EXPECT_TRUE(app[svc]["org.bluez.GattService1"]["Primary"].get<bool>());
  EXPECT_EQ(app[svc]["org.bluez.GattService1"]["Characteristics"].get<std::vector<sdbus::ObjectPath>>().size(), 4u);
  const struct {
    std::string path, uuid;
    std::vector<std::string> flags;
  } rows[] = {
      {svc + "/charTx", "569a2000-b87f-490c-92cb-11ba5ea5167c", {"notify"}},
      {svc + "/charRx", "569a2001-b87f-490c-92cb-11ba5ea5167c", {"encrypt-authenticated-write"}},
      {svc + "/charModemOut", "569a2002-b87f-490c-92cb-11ba5ea5167c", {"notify", "read"}},
      {svc + "/charModemIn", "569a2003-b87f-490c-92cb-11ba5ea5167c", {"encrypt-authenticated-write"}},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(app.count(r.path)) << r.path;
    EXPECT_EQ(app[r.path][ch]["UUID"].get<std::string>(), r.uuid);
    EXPECT_EQ(app[r.path][ch]["Flags"].get<std::vector<std::string>>(), r.flags);
    EXPECT_EQ(app[r.path][ch]["Service"].get<sdbus::ObjectPath>(), svc);
  }
  // Modem status towards the central: always 0x01.
  std::vector<uint8_t> v;
  sdbus::createProxy(mock.Connection(), hubd::bluez::kBusName, svc + "/charModemOut")
      ->callMethod("ReadValue")
      .onInterface(ch)
      .withArguments(std::map<std::string, sdbus::Variant>())
      .storeResultsTo(v);
  EXPECT_EQ(v, std::vector<uint8_t>{0x01});
}

TEST_F(Bt, ARefusedStepIsLoggedAndTheFollowingStepsAreIssued) {
  mock.AddAdapter();
  mock.Call("Refuse", std::string("RegisterAgent"));
  StartHandler();
  ASSERT_TRUE(BluezMock::Eventually([&] { return Calls().size() >= 5; }));
  EXPECT_EQ(Calls().back(), "RegisterAdvertisement");
  EXPECT_TRUE(cap.waitFor("BT: Agent registration failed: RegisterAgent refused by the stand-in", 5s));
  EXPECT_TRUE(cap.waitFor("BT: Default agent registration failed", 5s));  // the agent was never registered
  EXPECT_TRUE(cap.waitFor("BT: Advertising data registered", 5s));
}

TEST_F(Bt, PowerCyclingAnnouncesDevicesWithoutRegisteringAgain) {
  mock.AddAdapter();
  mock.AddDevice(kDevA, "tablet");
  mock.AddDevice(kDevB, "phone");
  StartHandler();
  ASSERT_TRUE(BluezMock::Eventually([&] { return Calls().size() >= 5; }));
  // The handler listens only once the role is built: nothing from then.
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size() == 2; }));
  const auto list = Ask([](Request& q) { q.mutable_getdevices(); }).getdevices();
  EXPECT_EQ(list.device(0).address(), kDevB);  // dev_4A... sorts before dev_C4...
  EXPECT_EQ(list.device(0).address_type(), protoHubd::bt::BTADDRTYPE_PUBLIC);
  EXPECT_EQ(list.device(1).name(), "tablet");
  EXPECT_EQ(list.device(1).rssi(), -79);

  const size_t mark = events->Size();
  mock.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", sdbus::Variant(false));
  ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kEnabledChanged) && !e.enabledchanged().enabled(); },
                           mark));
  mock.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", sdbus::Variant(true));
  ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kEnabledChanged) && e.enabledchanged().enabled(); },
                           mark));
  ASSERT_TRUE(BluezMock::Eventually([&] {
    int added = 0;
    for (const auto& e : events->All())
      if (Is(e, Event::kDeviceChanged) && e.devicechanged().action() == protoHubd::bt::EvtDeviceChanged::ADDED) ++added;
    return added == 2;
  }));
  std::vector<Event::MsgCase> order;
  const auto all = events->All();
  for (size_t i = mark; i < all.size(); ++i) order.push_back(all[i].msg_case());
  EXPECT_EQ(order, (std::vector<Event::MsgCase>{Event::kEnabledChanged, Event::kEnabledChanged, Event::kDeviceChanged,
                                                Event::kDeviceChanged}));
  EXPECT_EQ(Calls().size(), 5u);

  // Discoverable switched off behind hubd's back is switched on again.
  mock.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Discoverable", sdbus::Variant(false));
  EXPECT_TRUE(BluezMock::Eventually(
      [&] { return mock.GetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Discoverable").get<bool>(); }));
  EXPECT_TRUE(cap.waitFor("[bluez::Handler] Discoverable got disabled. Re-enabling.", 5s));

  // A device BlueZ drops is announced with only its name and address.
  sdbus::createProxy(mock.Connection(), "org.bluez", "/org/bluez/hci0")
      ->callMethod("RemoveDevice")
      .onInterface("org.bluez.Adapter1")
      .withArguments(sdbus::ObjectPath(DevicePath(kDevA)));
  const auto removed = events->Wait([](const Event& e) {
    return Is(e, Event::kDeviceChanged) && e.devicechanged().action() == protoHubd::bt::EvtDeviceChanged::REMOVED;
  });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->devicechanged().device().address(), kDevA);
  EXPECT_EQ(removed->devicechanged().device().name(), "tablet");
  EXPECT_EQ(removed->devicechanged().device().rssi(), 0);
  EXPECT_EQ(Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size(), 1);
}

// BlueZ drops a device's RSSI (an invalidated property, an empty value in
// the signal): the device is read again and reported with RSSI 0; an
// invalidated adapter property is taken in stride as well.
TEST_F(Bt, AnInvalidatedPropertyIsReadAgain) {
  StartRegistered();
  mock.AddDevice(kDevA, "tablet");
  ASSERT_TRUE(BluezMock::Eventually([&] {
    const auto l = Ask([](Request& q) { q.mutable_getdevices(); }).getdevices();
    return l.device_size() == 1 && l.device(0).rssi() == -79;
  }));
  const size_t mark = events->Size();
  mock.Call("InvalidateProperty", DevicePath(kDevA), std::string("org.bluez.Device1"), std::string("RSSI"));
  const auto updated = events->Wait(
      [](const Event& e) {
        return Is(e, Event::kDeviceChanged) && e.devicechanged().action() == protoHubd::bt::EvtDeviceChanged::UPDATED;
      },
      mark);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->devicechanged().device().rssi(), 0);
  EXPECT_EQ(Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device(0).rssi(), 0);

  mock.Call("InvalidateProperty", std::string("/org/bluez/hci0"), std::string("org.bluez.Adapter1"),
            std::string("Alias"));
  // Still following the adapter: powered off is reported.
  mock.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", sdbus::Variant(false));
  EXPECT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kEnabledChanged) && !e.enabledchanged().enabled(); },
                           mark));
  EXPECT_FALSE(cap.contains("sdbus error processing request"));
}

TEST_F(Bt, AgentAnswersEveryCall) {
  StartRegistered();
  const std::string unpaired = mock.AddDevice(kDevA, "tablet");
  const std::string paired = mock.AddDevice(kDevB, "phone");
  mock.Pair(kDevB);
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size() == 2; }));
  using V = sdbus::Variant;
  const sdbus::ObjectPath pa(unpaired), pb(paired);
  Agent("RequestPinCode", {V(pa)});
  Agent("RequestConfirmation", {V(pa), V(uint32_t(123456))});
  Agent("RequestAuthorization", {V(pa)});
  Agent("AuthorizeService", {V(pa), V(std::string("569a1101-b87f-490c-92cb-11ba5ea5167c"))});
  Agent("AuthorizeService", {V(pb), V(std::string("569a1101-b87f-490c-92cb-11ba5ea5167c"))});
  Agent("DisplayPinCode", {V(pa), V(std::string("0000"))});
  Agent("Release", {});
  ASSERT_TRUE(BluezMock::Eventually([&] { return Answers().size() == 7; }));
  const std::string rejected = "org.bluez.Error.Rejected";
  EXPECT_EQ(Answers(), (std::vector<std::tuple<std::string, std::string, std::string>>{
                           {"RequestPinCode", "error", rejected},
                           {"RequestConfirmation", "error", rejected},
                           {"RequestAuthorization", "error", rejected},
                           {"AuthorizeService", "error", rejected},
                           {"AuthorizeService", "ok", ""},
                           {"DisplayPinCode", "ok", ""},
                           {"Release", "ok", ""},
                       }));

  // Passkey entry: the request is announced; numbers outside 0-999999 are
  // refused and keep it pending; the next good number answers it.
  const size_t mark = events->Size();
  Agent("RequestPasskey", {V(pa)});
  const auto req = events->Wait([](const Event& e) { return Is(e, Event::kPairingPasskeyRequest); }, mark);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->pairingpasskeyrequest().device().address(), kDevA);
  const struct {
    const char* text;
    std::string error;
  } bad[] = {{"-1", "Passkey must be a number from 0 to 999999"},
             {"1000000", "Passkey must be a number from 0 to 999999"},
             {"abc", "stoi"}};
  for (const auto& b : bad) {
    const auto r = Passkey(b.text);
    EXPECT_EQ(r.error().name(), "RequestFailed") << b.text;
    EXPECT_EQ(r.error().message(), b.error) << b.text;
  }
  EXPECT_EQ(Answers().size(), 7u);
  EXPECT_TRUE(Passkey("123456").has_ok());
  ASSERT_TRUE(BluezMock::Eventually([&] { return Answers().size() == 8; }));
  EXPECT_EQ(Answers().back(), std::make_tuple(std::string("RequestPasskey"), std::string("ok"), std::string("123456")));
  EXPECT_TRUE(Passkey("654321").has_ok());  // nothing pending: nothing changes

  // A second request replaces the first, which is answered Canceled.
  Agent("RequestPasskey", {V(pa)});
  ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kPairingPasskeyRequest); }, mark + 1));
  Agent("RequestPasskey", {V(pb)});
  ASSERT_TRUE(BluezMock::Eventually([&] { return Answers().size() == 9; }));
  EXPECT_EQ(Answers().back(), std::make_tuple(std::string("RequestPasskey"), std::string("error"),
                                              std::string("org.bluez.Error.Canceled")));
  // The device's user cancels.
  EXPECT_TRUE(Ask([](Request& q) { q.mutable_passkeycancel(); }).has_ok());
  ASSERT_TRUE(BluezMock::Eventually([&] { return Answers().size() == 10; }));
  EXPECT_EQ(std::get<2>(Answers().back()), "org.bluez.Error.Canceled");
  auto canceled = events->Wait([](const Event& e) { return Is(e, Event::kPairingCanceled); }, mark);
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->pairingcanceled().byuser());
  // BlueZ gives up: its stored call is still answered.
  Agent("RequestPasskey", {V(pa)});
  ASSERT_TRUE(BluezMock::Eventually([&] { return cap.contains("[bluez::Agent] Passkey request from " + unpaired); }));
  const size_t beforeCancel = events->Size();
  Agent("Cancel", {});
  ASSERT_TRUE(BluezMock::Eventually([&] { return Answers().size() == 12; }));
  auto answers = Answers();
  EXPECT_EQ(std::get<2>(answers[10]), "org.bluez.Error.Canceled");
  EXPECT_EQ(std::get<0>(answers[11]), "Cancel");
  canceled = events->Wait([](const Event& e) { return Is(e, Event::kPairingCanceled); }, beforeCancel);
  ASSERT_TRUE(canceled);
  EXPECT_FALSE(canceled->pairingcanceled().byuser());

  // Shown passkeys: one event per call, the same number each time.
  const size_t beforeShow = events->Size();
  Agent("DisplayPasskey", {V(pa), V(uint32_t(987654)), V(uint16_t(0))});
  Agent("DisplayPasskey", {V(pa), V(uint32_t(987654)), V(uint16_t(2))});
  ASSERT_TRUE(BluezMock::Eventually([&] {
    int n = 0;
    const auto all = events->All();
    for (size_t i = beforeShow; i < all.size(); ++i)
      if (Is(all[i], Event::kPairingShowPasskey) && all[i].pairingshowpasskey().passkey() == 987654 &&
          all[i].pairingshowpasskey().device().address() == kDevA)
        ++n;
    return n == 2;
  }));
  for (const auto& line : cap.texts()) {
    EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    EXPECT_EQ(line.find("987654"), std::string::npos) << line;
  }
}

namespace {
std::string Packet(const std::string& data) {
  protoHubd::intf::DataPacket p;
  p.set_data(data);
  return p.SerializeAsString();
}
std::string DataOf(const std::vector<std::string>& f) {
  protoHubd::intf::DataPacket p;
  return f.size() == 3 && p.ParseFromString(f[2]) ? p.data() : "<none>";
}
}  // namespace

TEST_F(Bt, OnlyAPairedCentralGetsTheSerialLinkAndBytesFlowBothWays) {
  StartRegistered();
  mock.AddDevice(kDevA, "tablet");
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size() == 1; }));
  const std::string link = "lairdVSP-" + kDevA;
  const uint32_t linkId = hubd::CalcLinkIDFromName(link);

  // Connected but not paired: no link, so no broadcast reaches it.
  mock.Connect(kDevA);
  ASSERT_TRUE(events->Wait([](const Event& e) {
    return Is(e, Event::kDeviceChanged) && e.devicechanged().device().connected();
  }));
  // The change is dealt with in the pass that told it, on the thread that
  // answers requests: once a request asked now is answered, it is over.
  ASSERT_TRUE(Ask([](Request& q) { q.mutable_status(); }).has_status());
  EXPECT_TRUE(Interfaces().empty());
  for (const auto& e : events->All()) EXPECT_FALSE(Is(e, Event::kDeviceConnected));

  // Paired: the link appears, announced with its id.
  const size_t mark = events->Size();
  mock.Pair(kDevA);
  const auto conn = events->Wait([](const Event& e) { return Is(e, Event::kDeviceConnected); }, mark);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->deviceconnected().device().vsp_ready());
  EXPECT_EQ(conn->deviceconnected().device().vsp_interface_linkid(), linkId);
  EXPECT_EQ(conn->deviceconnected().device().status(), protoHubd::bt::BT_CONNECTED);
  EXPECT_EQ(Interfaces(), std::vector<std::string>{link});
  mock.AddDevice(kDevB, "phone");
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size() == 2; }));
  const auto list = Ask([](Request& q) { q.mutable_getdevices(); }).getdevices();
  EXPECT_EQ(list.device(0).address(), kDevB);
  EXPECT_FALSE(list.device(0).vsp_ready());
  EXPECT_EQ(list.device(0).status(), protoHubd::bt::BT_DISCONNECTED);
  EXPECT_TRUE(list.device(1).vsp_ready());
  EXPECT_EQ(list.device(1).vsp_interface_linkid(), linkId);

  // Route the link to the channel and join it.
  router::Request route;
  route.mutable_addroute()->set_id(router::BLUETOOTH);
  route.mutable_addroute()->set_linkid(linkId);
  ASSERT_TRUE(RouterCall(route).has_ok());
  router::Request getCh;
  getCh.mutable_getchannel()->set_id(router::BLUETOOTH);
  const auto channel = RouterCall(getCh).getchannel().channel();
  zmq::socket_t pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub);
  pub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "");
  pub.connect(channel.endpointsub());
  sub.connect(channel.endpointpub());
  protoHubd::intf::ConnCheck check;
  for (int i = 0; i < 100; ++i) {
    SendFrames(pub, {"DSTINTF:", "ConnCheck", check.SerializeAsString()});
    if (!RecvFrames(sub, 50).empty()) break;
  }
  while (!RecvFrames(sub, 100).empty()) {
  }

  // Central → channel. Writes to the other three characteristics go
  // nowhere: the next bytes on the channel are those written to charRx.
  const std::string hello = "Hello";
  mock.Call("CentralWrite", std::vector<uint8_t>(hello.begin(), hello.end()));
  auto f = RecvFrames(sub, 10000);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "SRCINTF:" + std::to_string(linkId));
  EXPECT_EQ(DataOf(f), "Hello");
  for (const char* c : {"/charTx", "/charModemOut", "/charModemIn"})
    sdbus::createProxy(mock.Connection(), hubd::bluez::kBusName, std::string("/gatt/serviceVSP") + c)
        ->callMethod("WriteValue")
        .onInterface("org.bluez.GattCharacteristic1")
        .withArguments(std::vector<uint8_t>{'n', 'o'}, std::map<std::string, sdbus::Variant>());
  mock.Call("CentralWrite", std::vector<uint8_t>{'r', 'x'});
  EXPECT_EQ(DataOf(RecvFrames(sub, 10000)), "rx");

  // Channel → central: pieces of at most 20 bytes, one notification each;
  // pieces sent before StartNotify reach nobody.
  SendFrames(pub, {"DSTINTF:" + std::to_string(linkId), "DataPacket", Packet("before")});
  ASSERT_TRUE(cap.waitFor("[LairdVSP-Server] Writing 6 bytes", 10s));
  // The log line comes before the signal: once hubd has answered a read of
  // the value, the signal is on the bus ahead of the subscription below.
  auto txBefore = sdbus::createProxy(mock.Connection(), hubd::bluez::kBusName, "/gatt/serviceVSP/charTx");
  ASSERT_TRUE(BluezMock::Eventually([&] {
    return txBefore->getProperty("Value").onInterface("org.bluez.GattCharacteristic1").get<std::vector<uint8_t>>() ==
           std::vector<uint8_t>{'b', 'e', 'f', 'o', 'r', 'e'};
  }));
  mock.Call("CentralStartNotify");
  ASSERT_TRUE(BluezMock::Eventually([&] {
    for (const auto& a : Answers())
      if (std::get<0>(a) == "StartNotify") return true;
    return false;
  }));
  const std::string text(45, 'x');
  SendFrames(pub, {"DSTINTF:" + std::to_string(linkId), "DataPacket", Packet(text)});
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return mock.Get<std::vector<std::vector<uint8_t>>>("Notifications").size() >= 3; }));
  auto notes = mock.Get<std::vector<std::vector<uint8_t>>>("Notifications");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].size(), 20u);
  EXPECT_EQ(notes[1].size(), 20u);
  EXPECT_EQ(notes[2].size(), 5u);

  // Reading the value (as GetManagedObjects does) takes nothing from the
  // queue: the next piece still becomes a notification.
  auto tx = sdbus::createProxy(mock.Connection(), hubd::bluez::kBusName, "/gatt/serviceVSP/charTx");
  EXPECT_EQ(tx->getProperty("Value").onInterface("org.bluez.GattCharacteristic1").get<std::vector<uint8_t>>().size(),
            5u);
  sdbus::createProxy(mock.Connection(), hubd::bluez::kBusName, "/")
      ->callMethod("GetManagedObjects")
      .onInterface("org.freedesktop.DBus.ObjectManager");
  SendFrames(pub, {"DSTINTF:" + std::to_string(linkId), "DataPacket", Packet("next")});
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return mock.Get<std::vector<std::vector<uint8_t>>>("Notifications").size() == 4; }));
  notes = mock.Get<std::vector<std::vector<uint8_t>>>("Notifications");
  EXPECT_EQ(std::string(notes[3].begin(), notes[3].end()), "next");

  // Disconnect: the link goes first, then the event with the remembered
  // address and name.
  const size_t beforeOff = events->Size();
  mock.Disconnect(kDevA);
  const auto off = events->Wait([](const Event& e) { return Is(e, Event::kDeviceDisconnected); }, beforeOff);
  ASSERT_TRUE(off);
  EXPECT_TRUE(Interfaces().empty());
  EXPECT_EQ(off->devicedisconnected().device().address(), kDevA);
  EXPECT_EQ(off->devicedisconnected().device().name(), "tablet");
  EXPECT_FALSE(off->devicedisconnected().device().vsp_ready());

  // Disconnect request: BlueZ removes the connected device.
  mock.Connect(kDevA);
  ASSERT_TRUE(BluezMock::Eventually([&] { return Interfaces().size() == 1; }));
  EXPECT_TRUE(Ask([](Request& q) { q.mutable_disconnect(); }).has_ok());
  ASSERT_TRUE(BluezMock::Eventually([&] { return Interfaces().empty(); }));
  EXPECT_EQ(Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size(), 1);
}

namespace {
// A tablet's app writing through the central, on a bus connection of its
// own: each piece once the last is answered, as a central does. The pieces
// are numbered; the answers (empty: taken, else the error's name) are kept.
class Writer {
 public:
  Writer(const std::string& busAddress, int count) {
    t = std::thread([this, busAddress, count] {
      auto conn = sdbus::createSessionBusConnectionWithAddress(busAddress);
      auto central = sdbus::createProxy(*conn, "org.bluez", "/");
      for (int n = 0; n < count && !stop; ++n) {
        std::string error;
        try {
          central->callMethod("CentralWrite").onInterface("org.bluez.Mock").withArguments(Piece(n));
        } catch (const sdbus::Error& e) {
          error = e.getName();
        }
        std::lock_guard<std::mutex> lk(m);
        answers.push_back(error);
      }
    });
  }
  ~Writer() { Join(); }
  void Join() {
    if (t.joinable()) t.join();
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lk(m);
    return answers;
  }
  static std::vector<uint8_t> Piece(int n) {
    char text[21];
    std::snprintf(text, sizeof text, "piece %013d\n", n);
    return std::vector<uint8_t>(text, text + 20);
  }
  std::atomic<bool> stop{false};

 private:
  std::mutex m;
  std::vector<std::string> answers;
  std::thread t;
};
}  // namespace

// A paired tablet writes at once and on: its port keeps what it writes while
// nobody listens, up to its queue's bound; beyond, the tablet's write is
// held unanswered (so it waits, as a TCP sender does). Lumora routes the
// port and then joins the channel: everything arrives, in order, once, and
// every write was taken.
TEST_F(Bt, WhatATabletWritesWaitsForAListenerAndBeyondTheBoundTheTabletWaits) {
  StartRegistered();
  mock.AddDevice(kDevA, "tablet");
  mock.Connect(kDevA);
  mock.Pair(kDevA);
  ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kDeviceConnected); }));
  const uint32_t linkId = hubd::CalcLinkIDFromName("lairdVSP-" + kDevA);

  constexpr int kPieces = 3000;  // beyond the port's queue
  Writer writer(mock.Address(), kPieces);
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return cap.contains("the write waits") || writer.Answers().size() == kPieces; }, 60s));
  ASSERT_TRUE(cap.contains("the write waits")) << "no bound: all " << kPieces << " writes taken";
  const size_t held = writer.Answers().size();
  std::printf("[  bound   ] %zu writes of 20 bytes kept while nobody listened\n", held);
  EXPECT_LT(held, static_cast<size_t>(kPieces));

  router::Request route;
  route.mutable_addroute()->set_id(router::BLUETOOTH);
  route.mutable_addroute()->set_linkid(linkId);
  ASSERT_TRUE(RouterCall(route).has_ok());
  // Routed (the channel's mark has reached the port), nobody listening yet.
  ASSERT_TRUE(cap.waitFor("[DataStreamConnector:" + std::to_string(linkId) + "] Subscribed '(channel)'", 10s));
  router::Request getCh;
  getCh.mutable_getchannel()->set_id(router::BLUETOOTH);
  const auto channel = RouterCall(getCh).getchannel().channel();
  zmq::socket_t client(ctx, zmq::socket_type::sub);
  client.set(zmq::sockopt::linger, 0);
  client.set(zmq::sockopt::subscribe, "");
  client.connect(channel.endpointpub());

  std::string got;
  while (got.size() < kPieces * 20u) {
    const auto f = RecvFrames(client);
    ASSERT_EQ(f.size(), 3u) << "after " << got.size() / 20 << " pieces";
    ASSERT_EQ(f[0], "SRCINTF:" + std::to_string(linkId));
    got += DataOf(f);
  }
  writer.Join();
  std::string want;
  for (int n = 0; n < kPieces; ++n) {
    const auto p = Writer::Piece(n);
    want.append(p.begin(), p.end());
  }
  EXPECT_TRUE(got == want) << "the pieces differ, first at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  EXPECT_EQ(writer.Answers(), std::vector<std::string>(kPieces, "")) << "a write was refused";
}

// The tablet goes while its write waits for room: the write is refused at
// once (not after the wait) and what its port kept unheard is dropped,
// each with one line.
TEST_F(Bt, ATabletThatGoesWhileItsWriteWaitsHasItRefused) {
  vspWriteWait = std::chrono::minutes(10);
  StartRegistered();
  mock.AddDevice(kDevA, "tablet");
  mock.Connect(kDevA);
  mock.Pair(kDevA);
  ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kDeviceConnected); }));
  Writer writer(mock.Address(), 5000);
  ASSERT_TRUE(cap.waitFor("the write waits", 60s));
  const size_t held = writer.Answers().size();
  writer.stop = true;
  mock.Disconnect(kDevA);
  ASSERT_TRUE(BluezMock::Eventually([&] { return writer.Answers().size() == held + 1; }));
  EXPECT_EQ(writer.Answers().back(), "org.bluez.Error.Failed");
  writer.Join();
  EXPECT_TRUE(cap.contains("[LairdVSP-Server] 1 waiting writes of the central refused: the central went"));
  // Named once the link has had its time to read what the port took.
  EXPECT_TRUE(cap.waitFor("[Connector:lairdVSP-" + kDevA + "] " + std::to_string(held * 20) +
                              " bytes dropped: the link went before anyone listened",
                          10s))
      << ::testing::PrintToString(cap.texts(LOG_WARNING));
}

// A tablet writes numbered pieces and disconnects right after its last
// write was answered. Every piece answered taken reaches the channel's
// client: one that listened all along, one that joins only after the
// disconnect (the link still reads what the port took before it leaves
// the routes, within the leave's bound; past it the rest is named); with
// no client at all they are counted by name.
TEST_F(Bt, ATabletThatGoesRightAfterWritingHasWhatWasTakenRead) {
  enum class Client { Listens, JoinsAfter, Never };
  const struct {
    Client client;
    const char* what;
  } cases[] = {
      {Client::Listens, "a client listens all along"},
      {Client::JoinsAfter, "a client joins after the disconnect"},
      {Client::Never, "no client listens"},
  };
  StartRegistered();
  mock.AddDevice(kDevA, "tablet");
  mock.Pair(kDevA);
  const std::string link = "lairdVSP-" + kDevA;
  const uint32_t linkId = hubd::CalcLinkIDFromName(link);
  router::Request getCh;
  getCh.mutable_getchannel()->set_id(router::BLUETOOTH);
  const auto channel = RouterCall(getCh).getchannel().channel();
  constexpr int kPieces = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t mark = events->Size();
    mock.Connect(kDevA);
    ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kDeviceConnected); }, mark));
    router::Request route;
    route.mutable_addroute()->set_id(router::BLUETOOTH);
    route.mutable_addroute()->set_linkid(linkId);
    ASSERT_TRUE(RouterCall(route).has_ok());
    zmq::socket_t pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub);
    pub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "SRCINTF:" + std::to_string(linkId));
    auto join = [&] {
      pub.connect(channel.endpointsub());
      sub.connect(channel.endpointpub());
    };
    if (c.client == Client::Listens) {
      join();
      // The path stands once the link answers a check.
      protoHubd::intf::ConnCheck check;
      bool answered = false;
      for (int i = 0; i < 200 && !answered; ++i) {
        SendFrames(pub, {"DSTINTF:" + std::to_string(linkId), "ConnCheck", check.SerializeAsString()});
        const auto f = RecvFrames(sub, 50);
        answered = f.size() == 3 && f[1] == "ConnCheck";
      }
      ASSERT_TRUE(answered);
    }

    Writer writer(mock.Address(), kPieces);
    writer.Join();
    ASSERT_EQ(writer.Answers(), std::vector<std::string>(kPieces, "")) << "a write was refused";
    const size_t beforeOff = events->Size();
    mock.Disconnect(kDevA);
    if (c.client == Client::JoinsAfter) {
      ASSERT_TRUE(cap.waitFor("[bluez::Handler] The central went", 10s));
      join();
    }
    if (c.client == Client::Never) {
      EXPECT_TRUE(cap.waitFor("[Connector:" + link + "] " + std::to_string(kPieces * 20) +
                                  " bytes dropped: the link went before anyone listened",
                              10s))
          << ::testing::PrintToString(cap.texts(LOG_WARNING));
    } else {
      // A client that joins after the disconnect races the leave's bound:
      // past it, what the link had not passed on is named as it goes, and
      // only then is the tablet reported gone.
      size_t named = 0;
      if (c.client == Client::JoinsAfter) {
        ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kDeviceDisconnected); }, beforeOff));
        if (cap.contains("[bluez::Handler] The link of the central that went did not read all in")) {
          named = NamedDropped(cap, link);
        } else {
          EXPECT_EQ(NamedDropped(cap, link), 0u) << "dropped though the link read all in time";
        }
      }
      std::string got;
      while (got.size() + named < kPieces * 20u) {
        const auto f = RecvFrames(sub, 10000);
        if (f.size() != 3) break;
        if (f[1] == "DataPacket") got += DataOf(f);
      }
      std::string want;
      for (int n = 0; n < kPieces; ++n) {
        const auto p = Writer::Piece(n);
        want.append(p.begin(), p.end());
      }
      // Each piece reached the client, or was named: never lost unseen.
      EXPECT_EQ((got.size() + named) / 20, static_cast<size_t>(kPieces))
          << "pieces taken but neither read nor named (" << got.size() / 20 << " read, " << named / 20 << " named) "
          << ::testing::PrintToString(cap.texts(LOG_WARNING));
      EXPECT_TRUE(got == want.substr(0, got.size())) << "the pieces differ";
      if (c.client == Client::Listens) {
        EXPECT_FALSE(cap.contains("dropped unread"));
      }
    }
    ASSERT_TRUE(events->Wait([](const Event& e) { return Is(e, Event::kDeviceDisconnected); }, beforeOff));
    EXPECT_TRUE(Interfaces().empty());
    cap.clear();
  }
}

// The router answers the link's registration after the 500 ms but applies
// it: it is withdrawn, the device is not reported ready, and the next change
// of the connection gives the link.
TEST_F(Bt, AnUnansweredLinkRegistrationIsWithdrawn) {
  StartRegistered(true);
  mock.AddDevice(kDevA, "tablet");
  mock.Connect(kDevA);
  ASSERT_TRUE(events->Wait([](const Event& e) {
    return Is(e, Event::kDeviceChanged) && e.devicechanged().device().connected();
  }));
  late->Hold();
  mock.Pair(kDevA);
  EXPECT_TRUE(cap.waitFor("ConnectedDeviceChanged()", 10s));
  late->Release();
  ASSERT_TRUE(late->Idle());
  EXPECT_TRUE(Interfaces().empty());
  const auto list = Ask([](Request& q) { q.mutable_getdevices(); }).getdevices();
  ASSERT_EQ(list.device_size(), 1);
  EXPECT_FALSE(list.device(0).vsp_ready());

  const size_t mark = events->Size();
  mock.Disconnect(kDevA);
  // Seen apart, or the re-read of the first change finds it connected again.
  ASSERT_TRUE(events->Wait(
      [](const Event& e) { return Is(e, Event::kDeviceChanged) && !e.devicechanged().device().connected(); }, mark));
  mock.Connect(kDevA);
  const auto conn = events->Wait([](const Event& e) { return Is(e, Event::kDeviceConnected); }, mark);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->deviceconnected().device().vsp_ready());
  EXPECT_EQ(Interfaces(), std::vector<std::string>{"lairdVSP-" + kDevA});
}

// A paired tablet connected when hubd starts gets its link as part of the
// start: the registration waits for a router that answers late (its thread
// starved of the CPU), here well beyond what a running hubd's registration
// waits, counted from hubd's own line.
TEST_F(Bt, APairedTabletConnectedAtStartWaitsForALateRouter) {
  StartWithATabletAndALateRouter();
  const auto asked = FirstLine(cap, AsksForTheLink);
  ASSERT_TRUE(asked) << ::testing::PrintToString(cap.texts());
  std::this_thread::sleep_until(asked->at + 4 * std::chrono::milliseconds(hubd::RouterProxy2::TIMEOUT_MS));
  late->Release();
  // Answered by the thread that registers, once the start is done.
  const auto list = Ask([](Request& q) { q.mutable_getdevices(); });
  ASSERT_EQ(list.getdevices().device_size(), 1) << list.DebugString();
  EXPECT_TRUE(list.getdevices().device(0).vsp_ready()) << ::testing::PrintToString(cap.texts());
  EXPECT_EQ(Interfaces(), std::vector<std::string>{"lairdVSP-" + kDevA});
  EXPECT_FALSE(cap.contains("ConnectedDeviceChanged()"));
}

// A router that never answers: the start's registration gives up only after
// the start's whole wait. Measured between hubd's own lines, stamped as it
// logs them, so a starved test thread neither shortens nor hides it.
TEST_F(Bt, AStartsLinkRegistrationWaitsTheStartsWholeTimeOut) {
  StartWithATabletAndALateRouter();
  const std::chrono::milliseconds bound(hubd::RouterProxy2::START_TIMEOUT_MS);
  ASSERT_TRUE(cap.waitFor("lairdVSP-" + kDevA + ": HubdProxy timeout", bound + 60s))
      << ::testing::PrintToString(cap.texts());
  const auto asked = FirstLine(cap, AsksForTheLink);
  const auto gaveUp = FirstLine(cap, GivesUpTheLink);
  ASSERT_TRUE(asked && gaveUp) << ::testing::PrintToString(cap.texts());
  // The product counts what is left in whole milliseconds: its wait may end
  // less than one short.
  EXPECT_GT(gaveUp->at - asked->at, bound - 1ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(gaveUp->at - asked->at).count() << " ms";
  EXPECT_TRUE(late->Holding());
}

// hubd stops while that registration waits: the stop ends the wait, which
// otherwise lasts until the start's time-out (the router is never released).
TEST_F(Bt, AStopEndsTheStartsWaitForALateRouter) {
  StartWithATabletAndALateRouter();
  events.reset();
  handler.reset();
  EXPECT_TRUE(cap.contains("ConnectedDeviceChanged(): HubdProxy stopped waiting"));
  EXPECT_FALSE(cap.contains("ConnectedDeviceChanged(): HubdProxy timeout"));
}

TEST_F(Bt, StoppingSavesBondingDataAndAClientsKillStopsNothing) {
  StartRegistered();
  zmq::socket_t s(ctx, zmq::socket_type::req);
  s.set(zmq::sockopt::linger, 0);
  s.connect(Ipc("breq"));
  s.send(zmq::str_buffer("KILL"));
  auto f = RecvFrames(s);
  Reply r;
  ASSERT_EQ(f.size(), 1u);
  ASSERT_TRUE(r.ParseFromString(f[0]));
  EXPECT_EQ(r.error().name(), "InvalidRequest");
  EXPECT_TRUE(Ask([](Request& q) { q.mutable_status(); }).has_status());
  EXPECT_TRUE(Call(Request()).has_ok());

  // ClearBondingAll: BlueZ forgets its devices and the copy goes. BlueZ's
  // answer to the removal is still out when hubd stops.
  mock.AddDevice(kDevB, "phone");
  mock.Call("HoldRemovals");
  fs::create_directories(dir / "config" / "bluetooth" / "old");
  ASSERT_TRUE(BluezMock::Eventually(
      [&] { return Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size() == 1; }));
  EXPECT_TRUE(Ask([](Request& q) { q.mutable_clearbondingall(); }).has_ok());
  EXPECT_FALSE(fs::exists(dir / "config" / "bluetooth"));
  EXPECT_TRUE(BluezMock::Eventually(
      [&] { return Ask([](Request& q) { q.mutable_getdevices(); }).getdevices().device_size() == 0; }));

  // Stopping writes the copy: info files and directories, private modes.
  // The one call the stop waits for was answered, not timed out.
  handler.reset();
  EXPECT_TRUE(cap.contains("BT: Application unregistered from bluez"));
  const fs::path info = dir / "config" / "bluetooth" / "00:01:02:03:04:05" / kDevA / "info";
  EXPECT_EQ(ReadFile(info), "[LinkKey]\n");
  struct stat st;
  ASSERT_EQ(::stat(info.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "config" / "bluetooth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(cap.contains("[bluez::Handler] Shutdown"));
}

TEST_F(Bt, AWorkerThatDiedStillStops) {
  fs::remove(dir / "serialno");  // the role cannot be built
  mock.AddAdapter();
  StartHandler();
  ASSERT_TRUE(cap.waitFor("bluez::Handler::WorkerThread fatal", 20s));
  ASSERT_TRUE(BluezMock::Eventually([&] { return handler->Ended(); }));
  handler.reset();
  // Ended without saving.
  EXPECT_FALSE(fs::exists(dir / "config" / "bluetooth"));
}
