// The USB hotplug handler on real libudev, under umockdev: a device tree of
// the board's hub with a modem (a pty behind its tty) and a network adapter,
// added and removed by uevents. The program runs itself again with umockdev's
// preload library when started without it.
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <glib-object.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "channel.h"
#include "hubd_intf.pb.h"
#include "kv8log.h"
#include "link_id.h"
#include "net_tree.h"
#include "router.h"
#include "test_interfaces.h"
#include "usb/usb_hotplug_handler.h"

using namespace std::chrono_literals;
using namespace protoHubd;
using hubd::usb::UsbHotplugHandler;
using hubdtest::NetTree;
using hubdtest::RecvFrames;

namespace {

// umockdev takes sysfs paths, while the handler's constant is a devpath without the "/sys" in
// front.
const std::string kHub = std::string("/sys") + UsbHotplugHandler::devPathUSBHub;
const std::string kModem = kHub + "/1-1.1";
const std::string kModemTty = kModem + "/1-1.1:1.0/ttyUSB0/tty/ttyUSB0";
const std::string kAdapter = kHub + "/1-1.2/1-1.2:1.0/net/eth1";

// The '@' puts the socket in Linux's abstract namespace, so no file is left behind, and the pid
// keeps runs side by side apart.
std::string Ipc(const std::string& tag) { return "ipc://@hubd-udev-" + std::to_string(getpid()) + "-" + tag; }

// The handler is created by Start and not by the constructor, so a test can first add the devices
// that are to be present at start-up.
struct Udev : ::testing::Test {
  Udev() : bed(umockdev_testbed_new()) {
    NetTree::Mkdirs(driver.root + "/drv");
    // Both files start empty, so WasReset stays false until the handler has written to each of
    // them.
    NetTree::Write(driver.root + "/drv/bind", "");
    NetTree::Write(driver.root + "/drv/unbind", "");
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(ctx, router::MODEM));
    router = std::make_unique<hubd::Router2>(ctx, std::move(list), Ipc("rreq"), Ipc("rpub"));
  }
  ~Udev() override {
    // The handler goes first because it was given the router's proxy; the testbed is released
    // last, when nothing looks at its devices any more.
    handler.reset();
    router.reset();
    g_object_unref(bed);
  }
  void Add(const char* file) {
    GError* error = nullptr;
    // ASSERT_TRUE needs a void function and leaves only Add, so the calling test runs on after a
    // failure here.
    const bool ok = umockdev_testbed_add_from_file(bed, (std::string(KV8_UDEV_DEVICES) + "/" + file).c_str(), &error);
    ASSERT_TRUE(ok) << (error ? error->message : file);
  }
  // libudev, as hubd makes it.
  void Start() {
    hubd::usb::UsbOptions o;
    o.reqEndpoint = Ipc("req");
    o.pubEndpoint = Ipc("pub");
    // Points the rebind at plain files in the temporary tree, where WasReset can read what was
    // written.
    o.driverDir = driver.root + "/drv";
    // The subscription travels to the publisher asynchronously after connect, so events sent
    // meanwhile are lost; EnumerateUntilAnEvent makes up for that.
    events.set(zmq::sockopt::subscribe, "");
    handler = std::make_unique<UsbHotplugHandler>(ctx, router->Proxy(), hubd::InterfaceConnectorFactory(ctx), o);
    events.connect(handler->GetPubEndpoint());
  }
  template <typename Q, typename R>
  R Call(const std::string& endpoint, const Q& q) {
    // Each call gets its own socket, as a REQ socket that missed its reply could not send again.
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(endpoint);
    s.send(zmq::buffer(q.SerializeAsString()));
    auto f = RecvFrames(s, 10000);
    R r;
    // ADD_FAILURE doesn't return: the caller goes on with a reply that may be empty, and the test
    // is already marked as failed.
    if (f.size() != 1 || !r.ParseFromString(f[0])) ADD_FAILURE() << "no reply";
    return r;
  }
  std::vector<std::string> Registered() {
    router::Request q;
    q.mutable_getinterfaces();
    std::vector<std::string> out;
    const auto r = Call<router::Request, router::Reply>(Ipc("rreq"), q);
    for (const auto& i : r.getinterfaces().interfaces()) out.push_back(i.name());
    return out;
  }
  usb::Event NextEvent(int ms = 5000) {
    usb::Event e;
    auto f = RecvFrames(events, ms);
    // An event is two frames, the topic and the message. A timeout or another topic leaves `e`
    // unset, which callers see as MSG_NOT_SET.
    if (f.size() == 2 && f[0] == "protoHubd::usb::Event") e.ParseFromString(f[1]);
    return e;
  }
  // Re-enumerates until the subscription is up: the adapter is announced.
  usb::Event EnumerateUntilAnEvent() {
    usb::Request q;
    q.mutable_enumeratedevices();
    // Waits for events for at most 50 * 200 ms = 10 s, then returns an unset event that fails the
    // caller's check.
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE((Call<usb::Request, usb::Reply>(Ipc("req"), q).has_ok()));
      usb::Event e = NextEvent(200);
      if (e.msg_case() != usb::Event::MSG_NOT_SET) return e;
    }
    return {};
  }
  void Drain() {
    // Several enumerations may have announced the adapter; 300 ms of silence counts as the end, so
    // that the next NextEvent sees only what the test causes.
    while (!RecvFrames(events, 300).empty()) {
    }
  }
  bool WasReset() {
    return NetTree::Read(driver.root + "/drv/unbind") == "ci_hdrc.1" &&
           NetTree::Read(driver.root + "/drv/bind") == "ci_hdrc.1";
  }

  UMockdevTestbed* bed;
  NetTree driver;
  kv8::LogCapture log;
  // Members are destroyed in reverse order, so the context must stay declared before the sockets'
  // owners: its termination waits until the sockets are closed.
  zmq::context_t ctx;
  std::unique_ptr<hubd::Router2> router;
  std::unique_ptr<UsbHotplugHandler> handler;
  zmq::socket_t events{ctx, zmq::socket_type::sub};
};

// One scenario in sequence: each stage starts from the devices, registrations and drained events
// that the one before it left.
TEST_F(Udev, TheBoardsTreeThroughLibudev) {
  // At start: the hub and an adapter on its second port are present.
  Add("hub.umockdev");
  Add("usbnet.umockdev");
  Start();
  auto e = EnumerateUntilAnEvent();
  ASSERT_TRUE(e.has_usbdeviceadded()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceadded().networkdevice().netinterface(), "eth1");
  // Port numbers in events count from zero: the adapter at 1-1.2 is on the second port and gives
  // 1, the modem at 1-1.1 gives 0.
  EXPECT_EQ(e.usbdeviceadded().portnumber(), 1);
  EXPECT_EQ(e.usbdeviceadded().name(), "ASIX Electronics Corp. AX88772A Fast Ethernet (0b95:772a)");
  Drain();
  EXPECT_FALSE(log.contains("USB hub not found after startup. Resetting OTG port"));
  EXPECT_FALSE(WasReset());

  // The modem is plugged into port 1: its tty becomes serialUSB1.
  Add("modem.umockdev");
  umockdev_testbed_uevent(bed, kModemTty.c_str(), "add");
  e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceadded()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceadded().name(),
            "Huawei Technologies Co., Ltd. E3372 LTE/UMTS/GSM HiLink Modem/Networkcard (12d1:1506)");
  EXPECT_EQ(e.usbdeviceadded().portnumber(), 0);
  // The link ID follows from the name alone, so the test can compute the expected value without
  // asking the router.
  const uint32_t usb1 = hubd::CalcLinkIDFromName("serialUSB1");
  EXPECT_EQ(e.usbdeviceadded().serialdevice().interface_linkid(), usb1);
  EXPECT_EQ(Registered(), (std::vector<std::string>{"serialUSB1"}));

  // What the modem sends reaches the channel it is routed to.
  router::Request route;
  route.mutable_addroute()->set_id(router::MODEM);
  route.mutable_addroute()->set_linkid(usb1);
  Call<router::Request, router::Reply>(Ipc("rreq"), route);
  router::Request chq;
  chq.mutable_getchannel()->set_id(router::MODEM);
  const auto chr = Call<router::Request, router::Reply>(Ipc("rreq"), chq);
  zmq::socket_t client(ctx, zmq::socket_type::sub);
  client.set(zmq::sockopt::subscribe, "");
  client.connect(chr.getchannel().channel().endpointpub());
  // This is the master end of the pty; what is written here is what the handler's side reads from
  // the tty.
  const int master = umockdev_testbed_get_dev_fd(bed, "/dev/ttyUSB0");
  ASSERT_GE(master, 0);
  std::string got;
  // Writes again on every round because packets published before the client's subscription is up
  // are lost. `got` accumulates, as "AT\r" may arrive split over packets.
  for (int i = 0; i < 50 && got.find("AT\r") == std::string::npos; ++i) {
    (void)!::write(master, "AT\r", 3);
    auto f = RecvFrames(client, 200);
    intf::DataPacket p;
    // A packet has three frames: the first names the source link, the third carries the data.
    if (f.size() == 3 && f[0] == "SRCINTF:" + std::to_string(usb1) && p.ParseFromString(f[2])) got += p.data();
  }
  EXPECT_NE(got.find("AT\r"), std::string::npos);

  // Unplugged: unregistered, the removal names port 1's number.
  umockdev_testbed_uevent(bed, kModemTty.c_str(), "remove");
  e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceremoved()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceremoved().portnumber(), 0);
  EXPECT_TRUE(Registered().empty());
  // Taken out only after its event has been handled, as umockdev raises uevents for devices still
  // in the testbed.
  umockdev_testbed_remove_device(bed, kModem.c_str());

  // The adapter goes: a removal on port 2.
  umockdev_testbed_uevent(bed, kAdapter.c_str(), "remove");
  e = NextEvent();
  ASSERT_TRUE(e.has_usbdeviceremoved()) << e.DebugString();
  EXPECT_EQ(e.usbdeviceremoved().portnumber(), 1);

  // The hub hangs up: its controller is rebound.
  umockdev_testbed_uevent(bed, kHub.c_str(), "remove");
  EXPECT_TRUE(log.waitFor("USB hub USB2512B hang-up detected! Resetting 2nd OTG port", 5s));
  // The log line doesn't prove that both files are written yet, so this polls for up to 100 * 50
  // ms = 5 s.
  for (int i = 0; i < 100 && !WasReset(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(WasReset());
}

// The path of a loaded library whose name holds `part`, or empty.
std::string LoadedLibrary(const char* part) {
  std::string found;
  // dl_iterate_phdr takes a plain function pointer, so the lambda captures nothing and gets the
  // search text and the result through `data`.
  auto cb = [](dl_phdr_info* info, size_t, void* data) {
    auto* p = static_cast<std::pair<const char*, std::string*>*>(data);
    if (info->dlpi_name && std::strstr(info->dlpi_name, p->first)) {
      *p->second = info->dlpi_name;
      // A nonzero return ends the iteration, so the first match wins.
      return 1;
    }
    return 0;
  };
  std::pair<const char*, std::string*> data{part, &found};
  dl_iterate_phdr(cb, &data);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (LoadedLibrary("libumockdev-preload").empty()) {
    // The variable marks the second run: if the library is still absent then, the program fails
    // instead of executing itself forever.
    if (std::getenv("KV8_UMOCKDEV_EXEC")) {
      std::fprintf(stderr, "umockdev's preload library did not load\n");
      return 1;
    }
    setenv("KV8_UMOCKDEV_EXEC", "1", 1);
    // As umockdev-wrapper does; a sanitizer's runtime must stay first.
    std::string preload = "libumockdev-preload.so.0";
    const std::string asan = LoadedLibrary("libasan.so");
    // LD_PRELOAD is loaded in order, so this gives "<asan path>:libumockdev-preload.so.0",
    // followed by any earlier value.
    if (!asan.empty()) preload = asan + ":" + preload;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // Passes argv on untouched, so the test flags reach the second run; execv returns only if it
    // failed.
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
