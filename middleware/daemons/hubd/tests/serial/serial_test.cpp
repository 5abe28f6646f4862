// Serial interfaces on ptys, and their configuration requests through the
// connector's request endpoint.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "hubd_intf.pb.h"
#include "interface_connector.h"
#include "kv8log.h"
#include "request_handler.h"
#include "serial_interface.h"
#include "test_interfaces.h"
#include "usb_otg_interface.h"

using namespace std::chrono_literals;
using hubd::SerialInterface;
using hubd::SerialSettings;
using protoHubd::intf::CfgIfSerial;

namespace {

// Owns both ends of a pty pair. The slave stays open beside the interface's own descriptor, so a
// test can read or disturb the line's settings even while the interface is closed. A copy would
// close the same descriptors twice.
struct Pty {
  Pty() {
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    // A test that closes an end itself must set it to -1, or this would close a number that may by
    // then belong to another file.
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  int master = -1, slave = -1;
  std::string path;
};

// RS-485 defaults to on, so a row that turns rtscts on has to pass rs485 as false as well, or the
// settings are refused as a forbidden pair.
SerialSettings S(uint32_t baud, uint32_t bits, char parity, uint32_t stop, bool rtscts = false, bool rs485 = true) {
  SerialSettings s;
  s.Baudrate = baud;
  s.DataBits = bits;
  s.Parity = parity;
  s.StopBits = stop;
  s.Rtscts = rtscts;
  s.Rs485 = rs485;
  return s;
}

// A pty keeps speed, stop bits and flow control, but always reads 8 data
// bits without parity: those two show in the termios table below.
TEST(SerialInterface, NewInterfaceOpensAt9600_8N1WithoutFlowControl) {
  Pty p;
  // The line starts with another speed, two stop bits and flow control, so the 9600, one stop bit
  // and no flow control read below must come from Open and not from what the pty happened to have.
  ASSERT_TRUE(hubdtest::SetLine(p.slave, B115200, CSTOPB | CRTSCTS));
  SerialInterface s(p.path, "serialUSB1");
  // The pty's path can differ from run to run, so a fixed number here also requires that the ID
  // does not depend on the path.
  EXPECT_EQ(s.ID(), 548076472u);
  EXPECT_EQ(s.TranspType(), hubd::INTF_TYPE_SERIAL);
  EXPECT_FALSE(s.IsOpen());
  // The descriptor list follows the open state: empty while closed, one entry once open.
  EXPECT_TRUE(s.PollableDescriptors().empty());
  s.Open();
  EXPECT_TRUE(s.IsOpen());
  ASSERT_EQ(s.PollableDescriptors().size(), 1u);
  const SerialSettings got = s.GetSettings();
  EXPECT_EQ(got.Baudrate, 9600u);
  EXPECT_EQ(got.StopBits, 1u);
  EXPECT_FALSE(got.Rtscts);
}

// What settings make of a termios record whose flags all start set.
TEST(SerialInterface, SettingsInTermios) {
  const struct {
    SerialSettings s;
    speed_t speed;
    tcflag_t size, parity;
    bool twoStopBits, rtscts;
  } rows[] = {
      {SerialSettings{}, B9600, CS8, 0, false, false},
      {S(19200, 7, 'E', 2), B19200, CS7, PARENB, true, false},
      {S(1200, 5, 'O', 1), B1200, CS5, PARENB | PARODD, false, false},
      {S(230400, 6, 'N', 1, true, false), B230400, CS6, 0, false, true},
  };
  for (const auto& r : rows) {
    termios t{};
    // Flags start set so that a row expecting them clear proves they were cleared. CSIZE is a mask
    // whose full value equals CS8 on Linux: or-ing CS5 into it without clearing it first would
    // still leave 8 data bits.
    t.c_cflag = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    t.c_lflag = ICANON | ECHO;
    // The result is an error text, and empty means the settings were applied.
    ASSERT_EQ(hubd::ApplyToTermios(r.s, t), "") << r.s.Text();
    EXPECT_EQ(cfgetispeed(&t), r.speed) << r.s.Text();
    EXPECT_EQ(cfgetospeed(&t), r.speed) << r.s.Text();
    EXPECT_EQ(t.c_cflag & CSIZE, r.size) << r.s.Text();
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), r.parity) << r.s.Text();
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.twoStopBits) << r.s.Text();
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, r.rtscts) << r.s.Text();
    // These two were not set at the start, so they must be added: CREAD turns the receiver on, and
    // CLOCAL ignores the modem control lines.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << r.s.Text();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << r.s.Text();  // raw
  }
}

// A given name wins. Otherwise a leading "/dev/" is cut and the rest kept whole, so "/dev/pts/7"
// keeps its inner slash, and a path without that prefix is used as it stands.
TEST(SerialInterface, NameFromTheDevicePath) {
  EXPECT_EQ(SerialInterface("/dev/ttyUSB3", "").Name(), "ttyUSB3");
  EXPECT_EQ(SerialInterface("/dev/pts/7", "").Name(), "pts/7");
  EXPECT_EQ(SerialInterface("ttyX", "").Name(), "ttyX");
  EXPECT_EQ(SerialInterface("/dev/ttyUSB3", "given").Name(), "given");
}

TEST(SerialInterface, Settings) {
  // 921601 fails the range check, while 921600 passes it and is refused as a speed. The two
  // messages show that the limit is inclusive and that range and support are told apart.
  const struct {
    SerialSettings s;
    std::string error;  // empty: applied and read back
  } cases[] = {
      {S(19200, 7, 'E', 2), ""},
      {S(115200, 8, 'O', 1), ""},
      {S(230400, 5, 'N', 1), ""},
      {S(921601, 8, 'N', 1), "Baudrate 921601 out of range (max 921600)"},
      {S(921600, 8, 'N', 1), "Unsupported baudrate 921600"},
      {S(12345, 8, 'N', 1), "Unsupported baudrate 12345"},
      {S(9600, 9, 'N', 1), "Unsupported databits setting: 9"},
      {S(9600, 8, 'X', 1), "Unsupported parity setting: X"},
      {S(9600, 8, 'N', 3), "Unsupported stopbits setting: 3"},
      {S(9600, 8, 'N', 1, true, true), "Cannot use RTS/CTS flowcontrol with RS485 enabled"},
  };
  for (const auto& c : cases) {
    // A fresh pty for each row keeps one row's line settings from passing for the next one's.
    Pty p;
    SerialInterface s(p.path, "tty");
    s.Open();
    if (c.error.empty()) {
      ASSERT_NO_THROW(s.SetSettings(c.s)) << c.s.Text();
      // A pty keeps speed and stop bits; its driver forces 8 data bits
      // without parity whatever is set.
      const SerialSettings got = s.GetSettings();
      EXPECT_EQ(got.Baudrate, c.s.Baudrate);
      EXPECT_EQ(got.StopBits, c.s.StopBits);
    } else {
      // Away from every refused row's speed, stop bits and flow control.
      ASSERT_NO_THROW(s.SetSettings(S(19200, 8, 'N', 2)));
      try {
        s.SetSettings(c.s);
        ADD_FAILURE() << c.s.Text() << " accepted";
      } catch (const hubd::SerialInterfaceException& e) {
        EXPECT_EQ(std::string(e.what()), "tty: " + c.error);
      }
      // Refused: the line keeps its settings, and opening again applies
      // them again.
      for (const char* when : {"refused", "opened again"}) {
        const SerialSettings got = s.GetSettings();
        EXPECT_EQ(got.Baudrate, 19200u) << c.s.Text() << ", " << when;
        EXPECT_EQ(got.StopBits, 2u) << c.s.Text() << ", " << when;
        EXPECT_FALSE(got.Rtscts) << c.s.Text() << ", " << when;
        s.Close();
        // Goes through the test's own slave descriptor, since the interface is closed here. 115200
        // with one stop bit differs from what the next pass expects.
        ASSERT_TRUE(hubdtest::SetLine(p.slave, B115200, 0));
        ASSERT_NO_THROW(s.Open()) << c.s.Text();
      }
    }
  }
  Pty p;
  SerialInterface closed(p.path, "tty");
  try {
    // These settings are valid in themselves, so the closed port is the reason for the refusal.
    closed.SetSettings(S(9600, 8, 'N', 1));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "tty: Interface is closed");
  }
  SerialInterface missing("/dev/nonexistent-tty", "gone");
  try {
    missing.Open();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "gone: Cannot open /dev/nonexistent-tty No such file or directory (2)");
  }
}

TEST(SerialInterface, ReadsAndWritesBytes) {
  Pty p;
  termios t{};
  tcgetattr(p.master, &t);
  // In the default mode a terminal echoes input and holds it until a newline; "xyz" below has none
  // and would not be delivered.
  cfmakeraw(&t);
  tcsetattr(p.master, TCSANOW, &t);
  SerialInterface s(p.path, "tty");
  s.Open();
  hubd::Bytes out{'a', 'b', 'c'};
  EXPECT_EQ(s.Write(out), 3u);
  EXPECT_EQ(hubdtest::ReadFor(p.master, 3), "abc");
  ASSERT_EQ(write(p.master, "xyz", 3), 3);
  hubd::Bytes in(4096);
  // Read returns 0 while nothing has arrived and cuts the buffer to what it got, so the buffer is
  // grown back before the next try. A hundred tries at 10 ms wait about a second in all.
  for (int i = 0; i < 100 && s.Read(in) == 0; ++i) {
    in.resize(4096);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(std::string(in.begin(), in.end()), "xyz");
  s.Close();
  // A closed port takes nothing: its writer names what it drops.
  EXPECT_EQ(s.Write(out), 0u);
}

// Behind the buffering wrapper, what a closed port could not take is named
// with its count at once, and never reaches the line when it opens again.
TEST(SerialInterface, WritesToAClosedPortAreNamedAndNotKeptForTheNextOpen) {
  const struct {
    const char* what;
    bool openedBefore;
  } cases[] = {
      {"never opened", false},
      {"closed after a write", true},
  };
  for (const auto& c : cases) {
    kv8::LogCapture cap;
    Pty p;
    ASSERT_TRUE(hubdtest::SetRaw(p.master)) << c.what;
    hubd::BufferedInterface buf(std::make_unique<SerialInterface>(p.path, "tty"));
    if (c.openedBefore) {
      buf.Open();
      EXPECT_EQ(buf.Write(hubd::Bytes{'a', 'b', 'c'}), 3u) << c.what;
      EXPECT_EQ(hubdtest::ReadFor(p.master, 3), "abc") << c.what;
      // Closes the port beneath the wrapper and not through the wrapper's own Close, so the
      // wrapper has to find out when it next writes.
      buf.GetInternalInterface()->Close();
    }
    // The count is what the wrapper took, not what reached the line: it reports all 7 bytes as
    // written and drops them with a warning.
    EXPECT_EQ(buf.Write(hubd::Bytes(7, 's')), 7u) << c.what;
    // Nothing may stay queued, or a later flush would send stale bytes.
    EXPECT_FALSE(buf.IsWritePending()) << c.what;
    EXPECT_EQ(cap.texts(LOG_WARNING), std::vector<std::string>{"[tty] The link is not open: 7 queued bytes dropped"})
        << c.what;
    buf.Open();
    EXPECT_EQ(buf.Write(hubd::Bytes{'n', 'e', 'w'}), 3u) << c.what;
    // Had the 7 bytes been kept, they would come out first and this would read "sss".
    EXPECT_EQ(hubdtest::ReadFor(p.master, 3), "new") << c.what;
    buf.Close();
    // Still the one warning from the closed port: opening, writing and closing again add none.
    EXPECT_EQ(cap.texts(LOG_WARNING).size(), 1u) << c.what;
  }
}

TEST(SerialInterface, LostMasterIsResetReportedAndPublishesNothing) {
  zmq::context_t ctx;
  kv8::LogCapture cap;
  auto* p = new Pty;
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<SerialInterface>(p->path, "lost"));
  conn->GetInterface()->Open();
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::subscribe, hubd::kChannelTopic);  // as a channel does
  sub.set(zmq::sockopt::subscribe, hubd::kSrcTopic);      // and a client of it
  sub.connect(conn->EndpointPub());
  // A channel's sender, to ask for a check's answer when all is over.
  zmq::socket_t pub(ctx, zmq::socket_type::xpub);
  // Unsent messages are discarded when the socket closes; otherwise ending the context could wait
  // for them.
  pub.set(zmq::sockopt::linger, 0);
  pub.connect(conn->EndpointSub());
  // A publisher drops what it sends before it knows of a subscriber. Without this wait, something
  // published early could be lost and the test would wrongly see silence.
  ASSERT_TRUE(conn->WaitSubscribed(5s));
  conn->Start();
  // An XPUB socket receives subscriptions as messages. One arriving here shows that the connector
  // listens, so the check sent later is not dropped.
  ASSERT_FALSE(hubdtest::RecvFrames(pub).empty()) << "the connector never subscribed";
  // With both ends closed the interface's descriptor is hung up and the pty's path is gone, so the
  // reset that follows the failed read cannot open it again.
  close(p->slave);
  p->slave = -1;
  close(p->master);
  p->master = -1;
  EXPECT_TRUE(cap.waitFor("Read error on interface lost: lost: Cannot open " + p->path, 10s));
  EXPECT_TRUE(cap.contains("[lost] Resetting serial " + p->path));
  // A hung-up terminal may give a read error or an end of file, and either one has to lead to the
  // reset.
  EXPECT_TRUE(cap.contains("[lost]: Read error: ") || cap.contains("[lost]: Read returned EOF"));
  EXPECT_FALSE(conn->GetInterface()->IsOpen());
  // The check's answer comes behind anything the lost link made it publish.
  protoHubd::intf::ConnCheck check;
  check.set_check_id(31);
  hubdtest::SendFrames(pub, {hubd::kDstTopic, hubd::kTypeConnCheck, check.SerializeAsString()});
  std::vector<std::string> published;
  auto f = hubdtest::RecvFrames(sub);
  for (; f.size() == 3 && f[1] != hubd::kTypeConnCheck; f = hubdtest::RecvFrames(sub)) published.push_back(f[1]);
  EXPECT_EQ(f.size() == 3 ? f[1] : "<none>", hubd::kTypeConnCheck) << "the check was not answered";
  EXPECT_EQ(published, std::vector<std::string>{});
  conn.reset();
  delete p;
}

// A serial link behind a connector, and a REQ client of its request endpoint.
struct Configured {
  // The connector is started with its port still closed; a case that needs the port open opens it
  // itself.
  explicit Configured(const std::string& name = "cfg") {
    conn = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<SerialInterface>(pty.path, name));
    conn->Start();
  }
  protoHubd::intf::Reply Call(const std::vector<std::string>& frames) {
    // A REQ socket must alternate sending and receiving, so one left without an answer could not
    // send again. A new socket per call keeps a failed call from blocking the next.
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.connect(conn->EndpointReq());
    hubdtest::SendFrames(req, frames);
    auto f = hubdtest::RecvFrames(req);
    protoHubd::intf::Reply r;
    // A missing or unreadable answer becomes an error reply, so it shows up in the compared text
    // instead of looking like an empty success.
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return r;
  }
  protoHubd::intf::Reply Call(const protoHubd::intf::Request& q) { return Call({q.SerializeAsString()}); }
  // Members are destroyed in reverse order: the connector goes first, then the pty its interface
  // uses, and last the context, which waits for its sockets to be closed.
  zmq::context_t ctx;
  Pty pty;
  std::unique_ptr<hubd::InterfaceConnector> conn;
};

protoHubd::intf::Request SetCfg(uint32_t baud, CfgIfSerial::DataBits d, CfgIfSerial::Parity p, CfgIfSerial::StopBits s) {
  protoHubd::intf::Request q;
  auto* c = q.mutable_setserialcfg()->mutable_config();
  c->set_baudrate(baud);
  c->set_databits(d);
  c->set_parity(p);
  c->set_stopbits(s);
  return q;
}
protoHubd::intf::Request GetCfg() {
  protoHubd::intf::Request q;
  // Touching the body selects it even though it has no fields set. Without this the message would
  // be the bodiless request that is answered with "Unknown request".
  q.mutable_getserialcfg();
  return q;
}
// Flattens a reply to one line so the tables can compare strings, for example "9600 DB_8 PAR_NONE
// SB_ONE". Errors give their name and message.
std::string Text(const protoHubd::intf::Reply& r) {
  if (r.has_error()) return r.error().name() + ": " + r.error().message();
  if (r.has_ok()) return "ok";
  if (r.has_getserialcfg()) {
    const auto& c = r.getserialcfg().config();
    return std::to_string(c.baudrate()) + " " + CfgIfSerial::DataBits_Name(c.databits()) + " " +
           CfgIfSerial::Parity_Name(c.parity()) + " " + CfgIfSerial::StopBits_Name(c.stopbits());
  }
  return "empty";
}

TEST(SerialConfiguration, Requests) {
  const struct {
    const char* what;
    bool open;
    std::vector<protoHubd::intf::Request> before;
    std::vector<std::string> frames;  // empty: GetSerialCfg
    std::string expected;
  } cases[] = {
      {"defaults", true, {}, {}, "9600 DB_8 PAR_NONE SB_ONE"},
      // Read back from the pty, whose driver forces 8 data bits, no parity.
      {"set and read back", true, {SetCfg(19200, CfgIfSerial::DB_7, CfgIfSerial::PAR_EVEN, CfgIfSerial::SB_TWO)}, {},
       "19200 DB_8 PAR_NONE SB_TWO"},
      {"one and a half stop bits is one", true,
       {SetCfg(57600, CfgIfSerial::DB_8, CfgIfSerial::PAR_ODD, CfgIfSerial::SB_TWO),
        SetCfg(57600, CfgIfSerial::DB_8, CfgIfSerial::PAR_ODD, CfgIfSerial::SB_ONE_HALF)},
       {}, "57600 DB_8 PAR_NONE SB_ONE"},
      {"nine data bits", true, {},
       {SetCfg(9600, CfgIfSerial::DB_9, CfgIfSerial::PAR_NONE, CfgIfSerial::SB_ONE).SerializeAsString()},
       "RequestFailed: cfg: Unsupported databits setting: 9"},
      {"unsupported speed", true, {},
       {SetCfg(1000000, CfgIfSerial::DB_8, CfgIfSerial::PAR_NONE, CfgIfSerial::SB_ONE).SerializeAsString()},
       "RequestFailed: cfg: Baudrate 1000000 out of range (max 921600)"},
      {"no body", true, {}, {std::string()}, "RequestFailed: Unknown request"},
      {"two frames", true, {}, {"a", "b"}, "InvalidRequest: Invalid or unsupported Request message"},
      {"garbage", true, {}, {std::string("\xff\xff", 2)}, "InvalidRequest: Invalid or unsupported Request message"},
      {"closed adapter", false, {}, {}, "RequestFailed: cfg: Error tcgetattr() Bad file descriptor (9)"},
  };
  for (const auto& c : cases) {
    Configured cfg;
    if (c.open) cfg.conn->GetInterface()->Open();
    for (const auto& q : c.before) EXPECT_EQ(Text(cfg.Call(q)), "ok") << c.what;
    // An empty frame list stands for GetSerialCfg, which is why the "no body" case is a list
    // holding one empty string.
    const auto reply = c.frames.empty() ? cfg.Call(GetCfg()) : cfg.Call(c.frames);
    EXPECT_EQ(Text(reply), c.expected) << c.what;
    // The socket takes the next request.
    if (c.open) {
      // Five characters cover the speed: "9600 " with its space, or "19200". A case without
      // earlier requests must still be at 9600, so a refused request changed nothing; the others
      // must repeat the speed just read. A closed port is skipped, as it cannot answer with
      // settings.
      EXPECT_EQ(Text(cfg.Call(GetCfg())).substr(0, 5), c.before.empty() ? "9600 " : Text(reply).substr(0, 5))
          << c.what;
    }
  }
}

TEST(SerialConfiguration, MappingBothWays) {
  // One and a half stop bits is left out because it becomes one and cannot come back. Nine data
  // bits passes here: the mapping does not judge values, and the refusal comes when they are
  // applied.
  for (auto d : {CfgIfSerial::DB_8, CfgIfSerial::DB_7, CfgIfSerial::DB_9})
    for (auto p : {CfgIfSerial::PAR_NONE, CfgIfSerial::PAR_ODD, CfgIfSerial::PAR_EVEN})
      for (auto s : {CfgIfSerial::SB_ONE, CfgIfSerial::SB_TWO}) {
        CfgIfSerial c;
        c.set_baudrate(4800);
        c.set_databits(d);
        c.set_parity(p);
        c.set_stopbits(s);
        SerialSettings set;
        hubd::ToSettings(c, set);
        EXPECT_EQ(hubd::FromSettings(set).SerializeAsString(), c.SerializeAsString());
      }
  SerialSettings s;
  // Both values are the opposite of what a serial port starts with, so a mapping that reset them
  // would show below.
  s.Rtscts = true;
  s.Rs485 = false;
  CfgIfSerial c;
  c.set_stopbits(CfgIfSerial::SB_ONE_HALF);
  hubd::ToSettings(c, s);
  EXPECT_EQ(s.StopBits, 1u);
  EXPECT_TRUE(s.Rtscts);  // flow control and RS-485 are kept
  EXPECT_FALSE(s.Rs485);
}

TEST(SerialConfiguration, OnlySerialLinksHaveARequestEndpoint) {
  zmq::context_t ctx;
  int far = -1;
  auto tcp = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<hubdtest::SocketPairInterface>("net", &far));
  // An empty endpoint string is how a connector tells that it takes no requests.
  EXPECT_EQ(tcp->EndpointReq(), "");
  Pty p;
  auto serial = hubd::InterfaceConnectorFactory(ctx).Create(std::make_unique<SerialInterface>(p.path, "s"));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the port number open.
  EXPECT_EQ(serial->EndpointReq().rfind("tcp://127.0.0.1:", 0), 0u);
  EXPECT_EQ(hubd::InterfaceConnectorInfo(*serial).epReq, serial->EndpointReq());
  tcp.reset();
  close(far);
}

}  // namespace

namespace {

// The controller's state attribute as a plain file; sysfs's change signal is
// stood in for by calling NotifyFd as the connector would.
struct Gadget {
  Gadget(const std::string& initial) {
    char tmpl[] = "/tmp/hubd-udc-XXXXXX";
    // mkstemp fills in the template and creates the file. Only the name is needed afterwards, so
    // the descriptor is closed at once.
    const int fd = mkstemp(tmpl);
    close(fd);
    state = tmpl;
    if (!initial.empty()) Set(initial);
  }
  ~Gadget() { unlink(state.c_str()); }
  void Set(const std::string& text) {
    // Opening for writing empties the same file instead of replacing it, so a descriptor the
    // interface already holds sees the new text.
    FILE* f = fopen(state.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
  // Relies on the state descriptor being last in the list: behind the port's while open, and alone
  // while closed.
  static int StateFd(hubd::UsbOtgInterface& g) { return g.PollableDescriptors().back().fd; }
  Pty pty;
  std::string state;
};

TEST(UsbOtgInterface, FollowsTheHostAndKeepsItsLineSettings) {
  kv8::LogCapture cap;
  Gadget g("configured\n");
  hubd::UsbOtgInterface otg(g.pty.path, "serialUSB-OTG", g.state);
  EXPECT_EQ(otg.ID(), 502741663u);
  // The state is read during construction, so the host is known before Open; knowing it does not
  // open the port.
  EXPECT_TRUE(cap.contains("[serialUSB-OTG] USB connected"));
  EXPECT_FALSE(otg.IsOpen());
  otg.Open();
  ASSERT_TRUE(otg.IsOpen());
  const auto polled = otg.PollableDescriptors();
  ASSERT_EQ(polled.size(), 2u);
  // sysfs signals a changed attribute with these two events and not with ordinary readability.
  EXPECT_EQ(polled.back().pollFlags, ZMQ_POLLERR | ZMQ_POLLPRI);
  // Whatever is asked, the line stays at 9600, one stop bit, no flow
  // control (data bits and parity a pty does not keep).
  otg.SetSettings(S(115200, 7, 'E', 2, true, false));
  termios t{};
  // Asks the line itself through the slave, not the interface, which could report values it never
  // applied.
  ASSERT_EQ(tcgetattr(g.pty.slave, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);

  g.Set("not attached\n");
  otg.NotifyFd(Gadget::StateFd(otg));
  EXPECT_TRUE(cap.contains("[serialUSB-OTG] USB disconnected"));
  EXPECT_FALSE(otg.IsOpen());
  ASSERT_EQ(otg.PollableDescriptors().size(), 1u);  // only the state attribute
  g.Set("configured\n");
  otg.NotifyFd(Gadget::StateFd(otg));
  // The port reopens by itself because its owner had opened it and the host's leaving does not
  // count as a Close.
  EXPECT_TRUE(otg.IsOpen());
  otg.Close();
  EXPECT_FALSE(otg.IsOpen());
  // Closed by its owner: a host connecting again does not open it.
  g.Set("suspended\n");
  otg.NotifyFd(Gadget::StateFd(otg));
  g.Set("configured\n");
  otg.NotifyFd(Gadget::StateFd(otg));
  EXPECT_FALSE(otg.IsOpen());
}

TEST(UsbOtgInterface, WithoutTheStateAttributeItNeverOpens) {
  kv8::LogCapture cap;
  Pty p;
  hubd::UsbOtgInterface otg(p.path, "serialUSB-OTG", "/nonexistent/state");
  otg.Open();
  EXPECT_FALSE(otg.IsOpen());
  // Without the attribute there is nothing to poll, so no later host could be noticed. The failure
  // is logged as exactly one error and does not throw.
  EXPECT_TRUE(otg.PollableDescriptors().empty());
  EXPECT_EQ(cap.texts(LOG_ERR),
            std::vector<std::string>{"[serialUSB-OTG] Unable to open /nonexistent/state: No such file or directory"});
}

TEST(UsbOtgInterface, ConfigurationRequests) {
  zmq::context_t ctx;
  // The state file is empty, so no host is connected and the Open below leaves the port closed.
  Gadget g("");
  auto conn = hubd::InterfaceConnectorFactory(ctx).Create(
      std::make_unique<hubd::UsbOtgInterface>(g.pty.path, "serialUSB-OTG", g.state));
  conn->GetOuterInterface()->Open();
  conn->Start();
  auto call = [&](const protoHubd::intf::Request& q) {
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.connect(conn->EndpointReq());
    req.send(zmq::buffer(q.SerializeAsString()));
    auto f = hubdtest::RecvFrames(req);
    protoHubd::intf::Reply r;
    if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
    return Text(r);
  };
  const auto set = SetCfg(115200, CfgIfSerial::DB_8, CfgIfSerial::PAR_NONE, CfgIfSerial::SB_ONE);
  // Reading the settings works although the port is closed, where a plain serial interface fails
  // in tcgetattr. Changing them is still refused.
  EXPECT_EQ(call(GetCfg()), "9600 DB_8 PAR_NONE SB_ONE");
  EXPECT_EQ(call(set), "RequestFailed: serialUSB-OTG: Interface is closed");
  conn.reset();
}

}  // namespace
