// The USB hotplug handler on the udev seam: devices of a table, ptys as the
// serial devices behind the hub, a real router and data channel.
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "channel.h"
#include "hubd_intf.pb.h"
#include "kv8log.h"
#include "late_router.h"
#include "link_id.h"
#include "net_tree.h"
#include "router.h"
#include "test_interfaces.h"
#include "usb/usb_hotplug_handler.h"

using namespace std::chrono_literals;
using namespace protoHubd;
using hubd::usb::UdevDevice;
using hubd::usb::UsbHotplugHandler;
using hubdtest::NetTree;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;

namespace {

template <typename F>
bool Eventually(F&& f, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

std::string Ipc(const std::string& tag) { return "ipc://@hubd-usb-" + std::to_string(getpid()) + "-" + tag; }

class FakeUdev : public hubd::usb::UdevSource {
 public:
  FakeUdev(std::vector<UdevDevice> present) : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), present(std::move(present)) {}
  ~FakeUdev() override { ::close(fd); }
  std::vector<UdevDevice> Enumerate() override {
    std::lock_guard<std::mutex> l(m);
    return present;
  }
  int MonitorFd() override { return fd; }
  std::optional<UdevDevice> Receive() override {
    std::lock_guard<std::mutex> l(m);
    if (queue.empty()) {
      uint64_t v;
      (void)!::read(fd, &v, sizeof v);
      return std::nullopt;
    }
    UdevDevice d = queue.front();
    queue.pop_front();
    return d;
  }
  void Push(UdevDevice d) {
    std::lock_guard<std::mutex> l(m);
    queue.push_back(std::move(d));
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }

 private:
  int fd;
  std::mutex m;
  std::vector<UdevDevice> present;
  std::deque<UdevDevice> queue;
};

const std::string kHub = UsbHotplugHandler::devPathUSBHub;
const std::string kPort1 = UsbHotplugHandler::devPathUSBPort1;
const std::string kPort2 = UsbHotplugHandler::devPathUSBPort2;

UdevDevice Hub(const std::string& action = "") { return {action, "usb", kHub, {{"DEVPATH", kHub}}}; }

UdevDevice Tty(const std::string& action, const std::string& node, const std::string& devpath) {
  return {action, "tty", devpath + "/tty/x",
          {{"DEVPATH", devpath + "/tty/x"}, {"DEVNAME", node}, {"ID_BUS", "usb"}, {"ID_VENDOR", "Huawei"},
           {"ID_VENDOR_FROM_DATABASE", "Huawei Technologies Co., Ltd."}, {"ID_MODEL", "E3372"},
           {"ID_VENDOR_ID", "12d1"}, {"ID_MODEL_ID", "1506"}}};
}

struct Pty {
  Pty() {
    char name[64];
    openpty(&master, &slave, name, nullptr, nullptr);
    path = name;
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  int master = -1, slave = -1;
  std::string path;
};

struct Usb : ::testing::Test {
  Usb() {
    NetTree::Mkdirs(driver.root + "/drv");
    ClearResets();
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::MODEM));
    router = std::make_unique<hubd::Router2>(ctx, std::move(list), Ipc("rreq"), Ipc("rpub"));
  }
  ~Usb() override {
    handler.reset();
    late.reset();
    router.reset();
  }
  // With `lateRouter` the handler reaches the router through a LateRouter
  // (holding from the start with `held`).
  void Start(std::vector<UdevDevice> present, bool lateRouter = false, bool held = false) {
    if (lateRouter) {
      late = std::make_unique<hubdtest::LateRouter>(ctx, Ipc("late"), Ipc("rreq"));
      lateProxy = std::make_unique<hubd::RouterProxy2>(ctx, Ipc("late"));
      if (held) late->Hold();
    }
    auto src = std::make_unique<FakeUdev>(std::move(present));
    udev = src.get();
    hubd::usb::UsbOptions o;
    o.reqEndpoint = Ipc("req");
    o.pubEndpoint = Ipc("pub");
    o.driverDir = driver.root + "/drv";
    o.makeSource = [&src] { return std::move(src); };
    events.set(zmq::sockopt::subscribe, "");
    handler = std::make_unique<UsbHotplugHandler>(ctx, late ? *lateProxy : router->Proxy(),
                                                  hubd::InterfaceConnectorFactory(ctx), o);
    events.connect(handler->GetPubEndpoint());
  }
  void ClearResets() {
    NetTree::Write(driver.root + "/drv/bind", "");
    NetTree::Write(driver.root + "/drv/unbind", "");
  }
  bool WasReset() {
    return NetTree::Read(driver.root + "/drv/unbind") == "ci_hdrc.1" &&
           NetTree::Read(driver.root + "/drv/bind") == "ci_hdrc.1";
  }
  usb::Reply Call(const std::string& frame) {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("req"));
    s.send(zmq::buffer(frame));
    auto f = RecvFrames(s, 10000);
    usb::Reply r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  // Routes the channel to the link and returns a client of the channel.
  zmq::socket_t RouteAndListen(router::ChannelId channel, uint32_t link) {
    router::Request route;
    route.mutable_addroute()->set_id(channel);
    route.mutable_addroute()->set_linkid(link);
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("rreq"));
    s.send(zmq::buffer(route.SerializeAsString()));
    EXPECT_EQ(RecvFrames(s).size(), 1u);
    router::Request chq;
    chq.mutable_getchannel()->set_id(channel);
    s.send(zmq::buffer(chq.SerializeAsString()));
    router::Reply chr;
    EXPECT_TRUE(chr.ParseFromString(RecvFrames(s).at(0)));
    zmq::socket_t client(ctx, zmq::socket_type::sub);
    client.set(zmq::sockopt::linger, 0);
    client.set(zmq::sockopt::subscribe, "");
    client.connect(chr.getchannel().channel().endpointpub());
    return client;
  }
  usb::Reply Enumerate() {
    usb::Request q;
    q.mutable_enumeratedevices();
    return Call(q.SerializeAsString());
  }
  std::vector<std::string> Registered() {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(Ipc("rreq"));
    router::Request q;
    q.mutable_getinterfaces();
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s);
    router::Reply r;
    std::vector<std::string> out;
    if (f.size() == 1 && r.ParseFromString(f[0]))
      for (const auto& i : r.getinterfaces().interfaces()) out.push_back(i.name());
    return out;
  }
  // Events arrive only once the subscription has; the handler's first
  // events (start-up enumeration) are checked through their effects.
  usb::Event NextEvent(int ms = 5000) {
    usb::Event e;
    auto f = RecvFrames(events, ms);
    if (f.size() == 2 && f[0] == "protoHubd::usb::Event") e.ParseFromString(f[1]);
    return e;
  }
  void Sync() {
    // A network adapter event is harmless: push until one arrives.
    for (int i = 0; i < 100; ++i) {
      udev->Push({"add", "net", "/x", {{"ID_BUS", "usb"}, {"INTERFACE", "sync0"}}});
      if (!RecvFrames(events, 100).empty()) break;
    }
    while (!RecvFrames(events, 200).empty()) {
    }
  }

  NetTree driver;
  kv8::LogCapture log;
  zmq::context_t ctx;
  std::unique_ptr<hubd::Router2> router;
  std::unique_ptr<hubdtest::LateRouter> late;
  std::unique_ptr<hubd::RouterProxy2> lateProxy;
  std::unique_ptr<UsbHotplugHandler> handler;
  FakeUdev* udev = nullptr;
  zmq::socket_t events{ctx, zmq::socket_type::sub};
};

TEST_F(Usb, StartWithoutTheHubResetsItsController) {
  Start({});
  EXPECT_TRUE(log.waitFor("USB hub not found after startup. Resetting OTG port", 5s));
  EXPECT_TRUE(Eventually([&] { return WasReset(); }, 5000));
}

TEST_F(Usb, HotplugEdgeCases) {
  Pty modem1, modem2, port2, board;
  Start({Hub()});
  Sync();
  EXPECT_FALSE(WasReset());
  const uint32_t usb1 = hubd::CalcLinkIDFromName("serialUSB1");
  const uint32_t usb2 = hubd::CalcLinkIDFromName("serialUSB2");

  // A modem with two serial functions on hub port 1: one interface, one event.
  udev->Push(Tty("add", modem1.path, kPort1 + "1-1.1:1.0"));
  auto e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceadded()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceadded().name(), "Huawei Technologies Co., Ltd. E3372 (12d1:1506)");
  EXPECT_EQ(e.usbdeviceadded().portnumber(), 0);
  EXPECT_EQ(e.usbdeviceadded().serialdevice().interface_linkid(), usb1);
  udev->Push(Tty("add", modem2.path, kPort1 + "1-1.1:1.2"));
  // A network adapter's event, queued behind any the second function gave.
  udev->Push({"add", "net", "/x", {{"ID_BUS", "usb"}, {"INTERFACE", "mark0"}}});
  e = NextEvent();
  EXPECT_EQ(e.usbdeviceadded().networkdevice().netinterface(), "mark0") << e.DebugString();
  EXPECT_EQ(Registered(), (std::vector<std::string>{"serialUSB1"}));

  // Bytes from the modem reach a channel it is routed to.
  zmq::socket_t client = RouteAndListen(router::MODEM, usb1);
  std::string got;
  for (int i = 0; i < 50 && got.empty(); ++i) {
    (void)!::write(modem1.master, "AT\r", 3);
    auto f = RecvFrames(client, 200);
    intf::DataPacket p;
    if (f.size() == 3 && f[0] == "SRCINTF:" + std::to_string(usb1) && p.ParseFromString(f[2])) got = p.data();
  }
  EXPECT_NE(got.find("AT\r"), std::string::npos);

  // Unplugged: unregistered, removal on port 0.
  udev->Push(Tty("remove", modem1.path, kPort1 + "1-1.1:1.0"));
  e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceremoved()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceremoved().portnumber(), 0);
  EXPECT_TRUE(Registered().empty());
  // The second function's removal finds nothing listed.
  udev->Push(Tty("remove", modem2.path, kPort1 + "1-1.1:1.2"));
  udev->Push({"add", "net", "/x", {{"ID_BUS", "usb"}, {"INTERFACE", "mark1"}}});
  e = NextEvent();
  EXPECT_EQ(e.usbdeviceadded().networkdevice().netinterface(), "mark1") << e.DebugString();

  // A serial device on hub port 2: its removal names port 1.
  udev->Push(Tty("add", port2.path, kPort2 + "1-1.2:1.0"));
  e = NextEvent();
  EXPECT_EQ(e.usbdeviceadded().serialdevice().interface_linkid(), usb2);
  EXPECT_EQ(e.usbdeviceadded().portnumber(), 1);
  udev->Push(Tty("remove", port2.path, kPort2 + "1-1.2:1.0"));
  e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceremoved());
  EXPECT_EQ(e.usbdeviceremoved().portnumber(), 1);

  // A serial device of the board, not behind the hub: ignored.
  udev->Push(Tty("add", board.path, "/devices/soc0/soc/30800000.aips-bus/30b10000.usb/ci_hdrc.0/usb2/2-1/2-1:1.0"));
  EXPECT_TRUE(log.waitFor("Could not determine port number of USB serial device", 5s));
  EXPECT_TRUE(log.contains("New USB serial on port -1: " + board.path));
  EXPECT_TRUE(Registered().empty());

  // A tty that is not a USB one (no ID_BUS) is not looked at.
  UdevDevice plain = Tty("add", board.path, kPort1 + "1-1.1:1.0");
  plain.properties.erase("ID_BUS");
  udev->Push(plain);

  // A network adapter on hub port 2, announced again by every enumeration.
  UdevDevice eth{"add", "net", kPort2 + "1-1.2:1.0/net/eth1",
                 {{"DEVPATH", kPort2 + "1-1.2:1.0/net/eth1"}, {"ID_BUS", "usb"}, {"INTERFACE", "eth1"},
                  {"ID_VENDOR", "ASIX"}}};
  udev->Push(eth);
  e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceadded()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceadded().portnumber(), 1);
  EXPECT_EQ(e.usbdeviceadded().networkdevice().netinterface(), "eth1");
  EXPECT_EQ(e.usbdeviceadded().name(), "ASIX");
  EXPECT_TRUE(Registered().empty());

  // Removing the hub resets controller ci_hdrc.1.
  ClearResets();
  udev->Push(Hub("remove"));
  EXPECT_TRUE(log.waitFor("USB hub USB2512B hang-up detected! Resetting 2nd OTG port", 5s));
  EXPECT_TRUE(Eventually([&] { return WasReset(); }, 5000));
}

// The router answers after the 500 ms but applies the registration: it is
// withdrawn, so the modem is registered again when it is plugged again
// instead of being refused as existing.
TEST_F(Usb, AnUnansweredRegistrationIsWithdrawn) {
  Pty modem;
  Start({Hub()}, true);
  Sync();
  late->Hold();
  udev->Push(Tty("add", modem.path, kPort1 + "1-1.1:1.0"));
  EXPECT_TRUE(log.waitFor("[UsbHotplugHandler] Unspecified exception: HubdProxy timeout", 5s));
  late->Release();
  ASSERT_TRUE(late->Idle());
  EXPECT_TRUE(Registered().empty());
  udev->Push(Tty("add", modem.path, kPort1 + "1-1.1:1.0"));
  const auto e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceadded()) << e.DebugString();
  EXPECT_EQ(Registered(), (std::vector<std::string>{"serialUSB1"}));
}

// A serial device present at hubd's start is part of the start: its
// registration waits for a router that answers late (its thread starved of
// the CPU), and the device gets its link.
TEST_F(Usb, ADevicePresentAtStartWaitsForALateRouter) {
  Pty modem;
  Start({Hub(), Tty("", modem.path, kPort1 + "1-1.1:1.0")}, true, true);
  ASSERT_TRUE(Eventually([&] { return late->Holding(); }, 20000));
  // Held until a request asked later has given up after twice the wait of
  // a running hubd's registration (once more for a starved thread to act
  // on it), timed on a clock as busy as hubd's.
  hubd::RouterProxy probe(ctx, Ipc("late"));
  router::Request q;
  q.mutable_getinterfaces();
  EXPECT_THROW(probe.SendRequest(q, 2 * hubd::RouterProxy2::TIMEOUT_MS), kv8::GenericException);
  EXPECT_FALSE(log.contains("HubdProxy")) << "the registration gave up";
  late->Release();
  EXPECT_TRUE(Eventually([&] { return Registered() == std::vector<std::string>{"serialUSB1"}; }, 20000));
  EXPECT_FALSE(log.contains("HubdProxy"));
}

// hubd stops while a device present at its start waits for the router: the
// wait ends at once.
TEST_F(Usb, AStopEndsTheStartsWaitForALateRouter) {
  Pty other;
  Start({Hub(), Tty("", other.path, kPort2 + "1-1.2:1.0")}, true, true);
  ASSERT_TRUE(Eventually([&] { return late->Holding(); }, 20000));
  const auto asked = std::chrono::steady_clock::now();
  handler.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

// What a serial device sends before a channel client listens (it is routed
// after its registration is announced) waits in its port and reaches the
// client once it listens.
TEST_F(Usb, WhatADeviceSendsBeforeAClientListensWaitsForIt) {
  Pty modem;
  ASSERT_TRUE(hubdtest::SetRaw(modem.slave));
  Start({Hub()});
  Sync();
  ASSERT_EQ(::write(modem.master, "+CREG: 1\r\n", 10), 10);
  udev->Push(Tty("add", modem.path, kPort1 + "1-1.1:1.0"));
  ASSERT_TRUE(NextEvent().has_usbdeviceadded());
  // The connector has seen the bytes and holds them (one that reads at once
  // would have published them to nobody by now).
  ASSERT_TRUE(log.waitFor("[Connector:serialUSB1] Held: what the link sends waits there", 20s));
  zmq::socket_t client = RouteAndListen(router::MODEM, hubd::CalcLinkIDFromName("serialUSB1"));
  std::string got;
  for (auto f = RecvFrames(client, 5000); f.size() == 3 && got.size() < 10; f = RecvFrames(client, 5000)) {
    intf::DataPacket p;
    if (p.ParseFromString(f[2])) got += p.data();
  }
  EXPECT_EQ(got, "+CREG: 1\r\n");
}

// Lines "NNNNNNNN ....\n" of 64 bytes.
constexpr size_t kLine = 64;
std::string Lines(int from, int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * kLine);
  char head[16];
  for (int n = from; n < from + count; ++n) {
    std::snprintf(head, sizeof head, "%08d ", n);
    out += head;
    out.append(kLine - 10, '.');
    out += '\n';
  }
  return out;
}

// Checks that `text` is lines 0..count-1, each once, in order; names the
// first line that is not the next one (a packet lost cuts lines anywhere).
::testing::AssertionResult AllLinesInOrder(const std::string& text, int count) {
  const std::string dots(kLine - 10, '.');
  size_t at = 0;
  for (int n = 0; n < count; ++n) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos)
      return ::testing::AssertionFailure() << n << " of " << count << " lines arrived";
    const std::string line = text.substr(at, eol - at);
    char want[16];
    std::snprintf(want, sizeof want, "%08d ", n);
    if (line != want + dots)
      return ::testing::AssertionFailure() << "after line " << n - 1 << " comes '" << line.substr(0, 16) << "'";
    at = eol + 1;
  }
  if (at != text.size()) return ::testing::AssertionFailure() << text.size() - at << " bytes beyond the last line";
  return ::testing::AssertionSuccess();
}

// The device behind a serial link: writes `count` lines to its end of the
// pty at full speed with blocking writes, so a port that is not read holds
// it back.
struct DeviceWriter {
  DeviceWriter(Pty& pty, int count) : pty(pty) {
    thread = std::thread([this, count] {
      constexpr int kPerWrite = 1024;
      for (int n = 0; n < count && !stop; n += kPerWrite) {
        const std::string chunk = Lines(n, std::min(kPerWrite, count - n));
        size_t off = 0;
        while (off < chunk.size() && !stop) {
          const ssize_t w = ::write(this->pty.master, chunk.data() + off, chunk.size() - off);
          if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            finished = true;
            return;
          }
          off += static_cast<size_t>(w);
          written += w;
        }
      }
      done = !stop;
      finished = true;
    });
  }
  // A writer still blocked (the test failed) is freed by taking what waits
  // in the port.
  ~DeviceWriter() {
    stop = true;
    char buf[65536];
    while (!finished) {
      pollfd p{pty.slave, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) (void)!::read(pty.slave, buf, sizeof buf);
    }
    thread.join();
  }
  Pty& pty;
  std::atomic<long> written{0};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::thread thread;
};

// What a channel client has: the data packets' bytes, read `limit`
// messages at most once one waits (within `wait`).
void ReadPackets(zmq::socket_t& client, std::string& got, int limit, std::chrono::milliseconds wait) {
  zmq::pollitem_t item{client.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, wait) <= 0) return;
  std::vector<std::string> f;
  zmq::message_t m;
  for (int n = 0; n < limit && client.recv(m, zmq::recv_flags::dontwait);) {
    f.push_back(m.to_string());
    if (m.more()) continue;
    intf::DataPacket p;
    if (f.size() == 3 && p.ParseFromString(f[2])) got += p.data();
    f.clear();
    ++n;
  }
}

// What the way from a port to a channel's client holds at most: the
// library's queues (1000 messages of at most 4 KiB at each end of the link's
// pipe to the channel and of the channel's to the client), the sockets'
// kernel buffers, which grow with the traffic, and the pty's own. A device
// that runs further ahead of the client than this was not held back.
constexpr long kWayHolds = 48L * 1024 * 1024;

// A device streams lines at full speed into its port while the channel's
// client reads late or slowly: every line reaches the client once, in
// order, and the device is held back by its port meanwhile.
TEST_F(Usb, ADevicesLinesAllReachALateOrSlowClientAndTheDeviceIsHeldBack) {
  const struct {
    const char* what;
    int lines;
    std::chrono::milliseconds pause;  // reads nothing for that long first
    bool slow;                        // then reads a little at a time
  } cases[] = {
      {"reads nothing for 3 s, then at once", 64 * 1024 * 1024 / static_cast<int>(kLine), 3000ms, false},
      {"reads slowly throughout", 64 * 1024 * 1024 / static_cast<int>(kLine), 0ms, true},
  };
  Start({Hub()});
  Sync();
  const uint32_t usb1 = hubd::CalcLinkIDFromName("serialUSB1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty modem;
    ASSERT_TRUE(hubdtest::SetRaw(modem.slave));
    udev->Push(Tty("add", modem.path, kPort1 + "1-1.1:1.0"));
    ASSERT_TRUE(NextEvent().has_usbdeviceadded());
    zmq::socket_t client = RouteAndListen(router::MODEM, usb1);
    ASSERT_TRUE(log.waitFor("[Connector:serialUSB1] A client listens: reading the link", 20s));
    const size_t want = static_cast<size_t>(c.lines) * kLine;
    std::string got;
    long ahead = 0;  // how far the device ran ahead of the client at most
    {
      DeviceWriter device(modem, c.lines);
      // The client's behaviour, not a wait for an event.
      std::this_thread::sleep_for(c.pause);
      if (c.pause.count() > 0) {
        EXPECT_FALSE(device.done) << "the device wrote all before the client read";
        std::printf("[ progress ] %s: the device had written %ld of %zu bytes when the client began to read\n",
                    c.what, device.written.load(), want);
      }
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (got.size() < want && std::chrono::steady_clock::now() < end) {
        ahead = std::max(ahead, device.written - static_cast<long>(got.size()));
        if (c.slow) {
          ReadPackets(client, got, 16, 50ms);
          std::this_thread::sleep_for(4ms);
        } else {
          ReadPackets(client, got, 1 << 20, 100ms);
        }
      }
      EXPECT_TRUE(device.done) << device.written << " bytes written";
    }
    EXPECT_TRUE(AllLinesInOrder(got, c.lines));
    EXPECT_LE(ahead, kWayHolds) << "the device was not held back";
    std::printf("[ progress ] %s: the device ran %ld bytes ahead of the client at most\n", c.what, ahead);
    udev->Push(Tty("remove", modem.path, kPort1 + "1-1.1:1.0"));
    ASSERT_TRUE(NextEvent().has_usbdeviceremoved());
    log.clear();
  }
}

TEST_F(Usb, EveryEnumerationAnnouncesNetworkAdaptersAgain) {
  UdevDevice eth{"", "net", kPort2 + "1-1.2:1.0/net/eth1",
                 {{"DEVPATH", kPort2 + "1-1.2:1.0/net/eth1"}, {"ID_BUS", "usb"}, {"INTERFACE", "eth1"}}};
  Start({Hub(), eth});
  Sync();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Enumerate().has_ok());
    const auto e = NextEvent();
    ASSERT_TRUE(e.has_usbdeviceadded()) << i;
    EXPECT_EQ(e.usbdeviceadded().networkdevice().netinterface(), "eth1");
  }
}

TEST_F(Usb, AFailingDeviceAtStartCostsNeitherTheOthersNorTheWorker) {
  Pty good;
  Start({Hub(), Tty("", "/dev/hubd-test-no-such-tty", kPort1 + "1-1.1:1.0"), Tty("", good.path, kPort2 + "1-1.2:1.0")});
  EXPECT_TRUE(Eventually([&] { return Registered() == std::vector<std::string>{"serialUSB2"}; }, 10000));
  EXPECT_TRUE(log.contains("[UsbHotplugHandler] Unspecified exception"));
  // Still serving.
  EXPECT_TRUE(Enumerate().has_ok());
}

TEST_F(Usb, OddFramesAreAnsweredAndKillStopsNothing) {
  Start({Hub()});
  auto r = Call("KILL");
  ASSERT_TRUE(r.has_error());
  EXPECT_EQ(r.error().name(), "InvalidRequest");
  EXPECT_EQ(Call("").msg_case(), usb::Reply::MSG_NOT_SET);
  EXPECT_TRUE(Enumerate().has_ok());
}

TEST(UsbDescription, StopsAtTheFirstMissingProperty) {
  struct Case {
    std::map<std::string, std::string> props;
    const char* text;
  };
  const Case cases[] = {
      {{{"ID_VENDOR", "V"}, {"ID_MODEL", "M"}, {"ID_VENDOR_ID", "1"}, {"ID_MODEL_ID", "2"}}, "V M (1:2)"},
      {{{"ID_VENDOR_FROM_DATABASE", "VD"}, {"ID_VENDOR", "V"}, {"ID_MODEL_FROM_DATABASE", "MD"}, {"ID_MODEL", "M"}},
       "VD MD"},
      {{{"ID_VENDOR", "V"}, {"ID_VENDOR_ID", "1"}, {"ID_MODEL_ID", "2"}}, "V"},
      {{{"ID_VENDOR", "V"}, {"ID_MODEL", "M"}, {"ID_MODEL_ID", "2"}}, "V M"},
      {{{"ID_VENDOR", "V"}, {"ID_MODEL", "M"}, {"ID_VENDOR_ID", "1"}}, "V M (1"},
      {{{"ID_MODEL", "M"}}, ""},
  };
  for (const auto& c : cases) {
    UdevDevice d{"add", "tty", "/x", c.props};
    EXPECT_EQ(UsbHotplugHandler::GetUSBDeviceDescription(d), c.text);
  }
  const std::pair<std::string, int> ports[] = {
      {kPort1 + "1-1.1:1.0/tty", 0}, {kPort2 + "x", 1}, {kHub + "/1-1.3/x", -1}, {kPort1.substr(0, 60), -1}};
  for (const auto& [p, n] : ports) EXPECT_EQ(UsbHotplugHandler::GetUSBPortNumber({"add", "tty", p, {{"DEVPATH", p}}}), n) << p;
  EXPECT_EQ(UsbHotplugHandler::GetUSBPortNumber({"add", "tty", "/x", {}}), -1);
}

}  // namespace
