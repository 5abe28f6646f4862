// The USB gadget serial port with the computer on the cable stood in by
// sim/usbhost: its state attribute signals changes as sysfs does, so the
// connector's reader is woken by the priority signal alone.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "hubd_intf.pb.h"
#include "interface_connector.h"
#include "kv8log.h"
#include "test_interfaces.h"
#include "usb_otg_interface.h"
#include "usbhost_fs.h"

using namespace std::chrono_literals;

namespace {

struct Cable {
  Cable() {
    char tmpl[] = "/tmp/hubd-usbhost-XXXXXX";
    dir = mkdtemp(tmpl);
    fs.Mount(dir);
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    tty = name;
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  ~Cable() {
    fs.Unmount();
    rmdir(dir.c_str());
    if (master >= 0) close(master);
    close(slave);
  }
  std::string dir, tty;
  int master = -1, slave = -1;
  usbhost::UsbHostFs fs;
};

bool WaitOpen(hubd::Interface* i, bool open) {
  for (int n = 0; n < 500; ++n) {
    if (i->IsOpen() == open) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Gadget, ThePlugIsSeenThroughThePrioritySignal) {
  kv8::LogCapture cap;
  Cable cable;
  zmq::context_t ctx;
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(
      std::make_unique<hubd::UsbOtgInterface>(cable.tty, "serialUSB-OTG", cable.dir + "/state"));
  hubd::Interface* otg = conn->GetInterface();
  EXPECT_TRUE(cap.contains("[serialUSB-OTG] USB disconnected"));
  conn->GetOuterInterface()->Open();
  EXPECT_FALSE(otg->IsOpen());
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::subscribe, hubd::kChannelTopic);  // as a channel does
  sub.set(zmq::sockopt::subscribe, hubd::kSrcTopic);      // and a client of it
  sub.connect(conn->EndpointPub());
  ASSERT_TRUE(conn->WaitSubscribed(5s));
  conn->Start();

  cable.fs.SetPlugged(true);
  ASSERT_TRUE(WaitOpen(otg, true)) << "the reader was not woken";
  EXPECT_TRUE(cap.contains("[serialUSB-OTG] USB connected"));
  ASSERT_EQ(write(cable.master, "hello", 5), 5);
  auto f = hubdtest::RecvFrames(sub);
  ASSERT_EQ(f.size(), 3u);
  protoHubd::intf::DataPacket p;
  ASSERT_TRUE(p.ParseFromString(f[2]));
  EXPECT_EQ(p.data(), "hello");

  cable.fs.SetPlugged(false);
  ASSERT_TRUE(WaitOpen(otg, false));
  EXPECT_TRUE(cap.contains("[serialUSB-OTG] USB disconnected"));
  // Plugged again: reopened without any request.
  cable.fs.SetPlugged(true);
  EXPECT_TRUE(WaitOpen(otg, true));
  conn.reset();
}

// The tty fails while a host is attached and cannot be reopened (the reset's
// open fails): the next host connection opens the port again.
TEST(Gadget, TheNextConnectionOpensAgainAfterAFailedReopen) {
  kv8::LogCapture cap;
  Cable cable;
  const std::string link = cable.dir + "-tty";
  ASSERT_EQ(symlink(cable.tty.c_str(), link.c_str()), 0);
  zmq::context_t ctx;
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(
      std::make_unique<hubd::UsbOtgInterface>(link, "serialUSB-OTG", cable.dir + "/state"));
  hubd::Interface* otg = conn->GetInterface();
  conn->GetOuterInterface()->Open();
  conn->Start();
  cable.fs.SetPlugged(true);
  ASSERT_TRUE(WaitOpen(otg, true));

  // The device goes away under the open port: reading fails, the reset's
  // open finds nothing.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink("/dev/hubd-test-no-such-tty", link.c_str()), 0);
  close(cable.master);
  cable.master = -1;
  ASSERT_TRUE(WaitOpen(otg, false));
  EXPECT_TRUE(cap.waitFor("Cannot open", 5s));

  // A working device again, and the host reconnects.
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(name, link.c_str()), 0);
  cap.clear();
  cable.fs.SetPlugged(false);
  ASSERT_TRUE(cap.waitFor("[serialUSB-OTG] USB disconnected", 5s));
  cable.fs.SetPlugged(true);
  EXPECT_TRUE(WaitOpen(otg, true)) << "the port stays closed after one failed reopen";
  conn.reset();
  unlink(link.c_str());
  close(master);
  close(slave);
}

TEST(Gadget, ConfiguredAtStartOpensAt9600_8N1) {
  kv8::LogCapture cap;
  Cable cable;
  cable.fs.SetPlugged(true);
  // The tty starts elsewhere; a pty keeps speed, stop bits and flow control
  // (it always reads 8 data bits without parity).
  ASSERT_TRUE(hubdtest::SetLine(cable.slave, B115200, CSTOPB | CRTSCTS));
  hubd::UsbOtgInterface otg(cable.tty, "serialUSB-OTG", cable.dir + "/state");
  EXPECT_TRUE(cap.contains("[serialUSB-OTG] USB connected"));
  otg.Open();
  EXPECT_TRUE(otg.IsOpen());
  termios t{};
  ASSERT_EQ(tcgetattr(cable.slave, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
}

}  // namespace
