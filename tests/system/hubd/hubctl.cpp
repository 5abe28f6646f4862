// hubctl: hubd's router from the simulated device's shell. Reads one command
// per line from a FIFO (or standard input) and prints the answers and every
// event hubd relays on its event port.
//   channels              the channels with their endpoints
//   interfaces            the registered interfaces
//   routes CHANNEL        the link ids routed to a channel (name or number)
//   ping                  the supervision call
//   adapters              the network adapters with their current addresses
//   wifi on|off|scan|status|networks|clear, wifi set NAME PASSPHRASE
// Network (Wi-Fi) events and the USB events hubd relays are printed too,
// unless --no-events; --no-commands reads no commands, for a watcher of
// events alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <zmq.hpp>

#include "hubd_bt.pb.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "hubd_usb.pb.h"
#include "zmq/zmq_kv8.h"

namespace {

using protoHubd::router::Reply;
using protoHubd::router::Request;

// Shared by the request sockets of Call and the subscriber in main. As a global it is destroyed
// after main's locals, which matters because ending a context blocks until its sockets are closed.
zmq::context_t ctx;

// Sends the frames as one multipart request and appends the reply's frames to out, so callers pass
// an empty vector. Each call uses a fresh socket: a REQ socket whose answer never came cannot send
// again. Returns false after two seconds without an answer.
bool Call(int port, const std::vector<std::string>& frames, std::vector<std::string>& out) {
  zmq::socket_t s(ctx, zmq::socket_type::req);
  // Without this an undelivered request would outlive the socket and hold up the end of the
  // context when hubd is not running.
  s.set(zmq::sockopt::linger, 0);
  s.connect(kv8zmq::localEndpoint(port));
  // Every frame but the last carries sndmore: {"Ping", ""} goes out as "Ping" with more to follow,
  // then an empty closing frame.
  for (size_t i = 0; i < frames.size(); ++i)
    s.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, std::chrono::milliseconds(2000)) <= 0) return false;
  zmq::message_t m;
  // ZeroMQ delivers a multipart message whole, so once the poll has reported input the later parts
  // are there too and recv does not wait for them.
  do {
    if (!s.recv(m)) return false;
    out.push_back(m.to_string());
  } while (m.more());
  return true;
}

// Accepts only a single frame that parses as a Reply. Both a missing answer and an error reply are
// printed here, so a caller that gets false just returns.
bool Router(const Request& q, Reply& r) {
  std::vector<std::string> f;
  if (!Call(kv8zmq::HUBD_ROUTER_RPC, {q.SerializeAsString()}, f) || f.size() != 1 || !r.ParseFromString(f[0])) {
    std::cout << "error: no answer from hubd's router" << std::endl;
    return false;
  }
  if (r.has_error()) {
    std::cout << "error: [" << r.error().name() << "] " << r.error().message() << std::endl;
    return false;
  }
  return true;
}

// The counterpart of Router for the network handler's port, with the same contract: on false the
// error has been printed already.
bool Net(const protoHubd::net::Request& q, protoHubd::net::Reply& r) {
  std::vector<std::string> f;
  if (!Call(kv8zmq::HUBD_NET_RPC, {q.SerializeAsString()}, f) || f.size() != 1 || !r.ParseFromString(f[0])) {
    std::cout << "error: no answer from hubd's network handler" << std::endl;
    return false;
  }
  if (r.has_error()) {
    std::cout << "error: [" << r.error().name() << "] " << r.error().message() << std::endl;
    return false;
  }
  return true;
}

// Ends the line without a flush because it is called in loops; the callers flush after the list.
void PrintNetwork(const protoHubd::net::WifiNetworkInfo& n) {
  std::cout << "network " << n.ssid() << " level " << n.signallevel() << (n.selected() ? " selected" : "") << "\n";
}

// Takes the start of the line as `what`, so that the answer to a command and a relayed event share
// one format. Name and level are left out when the status carries no SSID.
void PrintWifiStatus(const char* what, const protoHubd::net::WifiStatus& s) {
  std::cout << what << " " << protoHubd::net::WifiConnectionStatus_Name(s.connstatus());
  if (!s.network().ssid().empty()) std::cout << " " << s.network().ssid() << " level " << s.network().signallevel();
  std::cout << std::endl;
}

void Adapters() {
  protoHubd::net::Request q;
  protoHubd::net::Reply r;
  // Calling the mutable accessor is enough to mark the submessage as present; a request without
  // parameters needs nothing more.
  q.mutable_getnetworkinterfaces();
  if (!Net(q, r)) return;
  for (const auto& a : r.getnetworkinterfaces().list()) {
    std::cout << "adapter " << a.name() << " " << a.macaddr() << (a.link_up() ? " up" : " down");
    // An adapter may list several addresses, all printed on its one line; entries with an empty
    // address are skipped.
    for (const auto& i : a.ipaddrs())
      if (!i.ip().empty()) std::cout << " " << i.ip() << "/" << i.netmask();
    if (!a.default_gateway().empty()) std::cout << " gateway " << a.default_gateway();
    std::cout << "\n";
  }
  std::cout << r.getnetworkinterfaces().list_size() << " adapters" << std::endl;
}

// `what` is the word after "wifi"; Command has already taken it from `in`, which now stands at the
// subcommand's own arguments.
void Wifi(std::istringstream& in, const std::string& what) {
  protoHubd::net::Request q;
  protoHubd::net::Reply r;
  std::string name, pass, extra;
  // Only "set" reads further, and it wants exactly two words. "wifi set Home Office secret" gives
  // name "Home" and passphrase "Office", then finds a third word and ends in the usage message, so
  // neither value can contain blanks.
  if (what == "on") q.mutable_enablewifi();
  else if (what == "off") q.mutable_disablewifi();
  else if (what == "scan") q.mutable_wifiscan();
  else if (what == "status") q.mutable_wifistatus();
  else if (what == "networks") q.mutable_wifiscannednetworks();
  else if (what == "clear") q.mutable_clearwifinetwork();
  else if (what == "set" && (in >> name >> pass) && !(in >> extra)) {
    q.mutable_setwifinetwork()->set_ssid(name);
    q.mutable_setwifinetwork()->set_passphrase(pass);
  } else {
    std::cout << "error: wifi on|off|scan|status|networks|clear or wifi set NAME PASSPHRASE" << std::endl;
    return;
  }
  if (!Net(q, r)) return;
  // The kind of reply, not the command, decides what is printed; a reply with neither a status nor
  // a network list ends in the plain "ok" line.
  if (r.has_wifistatus()) return PrintWifiStatus("wifi", r.wifistatus().status());
  if (r.has_wifiscannednetworks()) {
    for (const auto& n : r.wifiscannednetworks().network()) PrintNetwork(n);
    std::cout << r.wifiscannednetworks().network_size() << " networks" << std::endl;
    return;
  }
  // The passphrase is never echoed.
  std::cout << "wifi " << what << (name.empty() ? "" : " " + name) << ": ok" << std::endl;
}

// Runs one line to completion before main polls again, so events that arrive meanwhile wait in the
// subscriber socket. Errors are printed and the next line is still read.
void Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd >> arg;
  // A blank line is ignored without an error message.
  if (cmd.empty()) return;
  Request q;
  Reply r;
  if (cmd == "channels") {
    q.mutable_getchannels();
    if (!Router(q, r)) return;
    for (const auto& c : r.getchannels().channels())
      std::cout << "channel " << c.id() << " " << c.name() << " pub " << c.endpointpub() << " sub " << c.endpointsub()
                << "\n";
    // The closing count tells a reader of the output that the list is complete, and std::endl
    // flushes the lines before it.
    std::cout << r.getchannels().channels_size() << " channels" << std::endl;
  } else if (cmd == "interfaces") {
    q.mutable_getinterfaces();
    if (!Router(q, r)) return;
    for (const auto& i : r.getinterfaces().interfaces())
      std::cout << "interface " << i.linkid() << " " << i.name() << " type " << i.type() << "\n";
    std::cout << r.getinterfaces().interfaces_size() << " interfaces" << std::endl;
  } else if (cmd == "routes") {
    protoHubd::router::ChannelId id;
    // The name is tried first, then a decimal number. For "3" the name lookup fails, strtol yields
    // 3 and stops at the end of the string, and the id is used if the enum has that value; "3x"
    // stops at the 'x' and is refused.
    if (!protoHubd::router::ChannelId_Parse(arg, &id)) {
      char* end = nullptr;
      const long n = std::strtol(arg.c_str(), &end, 10);
      // The test for an empty argument is needed because strtol on an empty string returns 0 with
      // *end at the terminator, which would pass for channel 0.
      if (arg.empty() || *end || !protoHubd::router::ChannelId_IsValid(static_cast<int>(n))) {
        std::cout << "error: unknown channel '" << arg << "'" << std::endl;
        return;
      }
      id = static_cast<protoHubd::router::ChannelId>(n);
    }
    q.mutable_getchannelroutes()->set_id(id);
    if (!Router(q, r)) return;
    // Prints the enum name even when the channel was given as a number.
    std::cout << "routes " << protoHubd::router::ChannelId_Name(id) << ":";
    for (auto l : r.getchannelroutes().interfaces()) std::cout << " " << l;
    std::cout << std::endl;
  } else if (cmd == "ping") {
    std::vector<std::string> f;
    // This call uses plain text frames instead of protobuf messages, so it goes through Call
    // directly. Only the first frame of the answer is compared.
    const bool ok = Call(kv8zmq::HUBD_RPC, {"Ping", ""}, f) && !f.empty() && f[0] == "Pong";
    std::cout << (ok ? "Pong" : "error: no answer from hubd") << std::endl;
  } else if (cmd == "adapters" && arg.empty()) {
    // Reached only without an argument; "adapters eth0" falls through to the unknown command
    // message.
    Adapters();
  } else if (cmd == "wifi") {
    Wifi(in, arg);
  } else {
    std::cout << "error: unknown command '" << cmd
              << "'; commands: channels, interfaces, routes CHANNEL, ping, adapters, wifi ..." << std::endl;
  }
}

// Prints the name of the event and, for some kinds, its details. A body that does not parse prints
// nothing.
void BtEvent(const std::string& body) {
  protoHubd::bt::Event e;
  if (!e.ParseFromString(body)) return;
  // The oneof case value equals the field number, so the descriptor supplies the name and a new
  // event kind needs no code here to be named. With no case set the number is 0, the lookup
  // returns null and "(notset)" is printed.
  const auto* field = protoHubd::bt::Event::descriptor()->FindFieldByNumber(static_cast<int>(e.msg_case()));
  std::cout << "event " << (field ? field->name() : std::string("(notset)"));
  if (e.has_pairingshowpasskey())
    std::cout << " " << e.pairingshowpasskey().device().address() << " passkey " << e.pairingshowpasskey().passkey();
  if (e.has_deviceconnected())
    std::cout << " " << e.deviceconnected().device().address() << " vsp_ready "
              << e.deviceconnected().device().vsp_ready() << " link " << e.deviceconnected().device().vsp_interface_linkid();
  if (e.has_devicedisconnected()) std::cout << " " << e.devicedisconnected().device().address();
  if (e.has_devicechanged()) std::cout << " " << e.devicechanged().device().address();
  if (e.has_enabledchanged()) std::cout << " " << e.enabledchanged().enabled();
  std::cout << std::endl;
}

// Takes one message per call; if more are queued, main's next poll returns at once. The first
// frame names the protobuf type and the second holds the serialized event.
void Event(zmq::socket_t& sub) {
  std::vector<std::string> f;
  zmq::message_t m;
  do {
    // The poll in main has already reported input, so this should not come back empty; if it does,
    // the call returns rather than block the command input.
    if (!sub.recv(m, zmq::recv_flags::dontwait)) return;
    f.push_back(m.to_string());
  } while (m.more());
  if (f.size() == 2 && f[0] == "protoHubd::router::Event") {
    protoHubd::router::Event e;
    if (e.ParseFromString(f[1])) {
      const bool reg = e.has_interfaceregistered();
      // Both branches give a reference into e, so nothing is copied and e must outlive i.
      const auto& i = reg ? e.interfaceregistered().interface() : e.interfaceunregistered().interface();
      std::cout << "event " << (reg ? "InterfaceRegistered " : "InterfaceUnRegistered ") << i.linkid() << " "
                << i.name() << std::endl;
      return;
    }
  }
  if (f.size() == 2 && f[0] == "protoHubd::bt::Event") return BtEvent(f[1]);
  protoHubd::net::Event n;
  if (f.size() == 2 && f[0] == "protoHubd::net::Event" && n.ParseFromString(f[1])) {
    if (n.has_wifistatuschanged()) return PrintWifiStatus("event WifiStatusChanged", n.wifistatuschanged().status());
    std::cout << "event WifiScanResultChanged " << n.wifiscanresultchanged().list_size() << " networks\n";
    for (const auto& w : n.wifiscanresultchanged().list()) PrintNetwork(w);
    // The lines above end in "\n" only; without this flush a reader on a pipe could wait long for
    // them.
    std::cout << std::flush;
    return;
  }
  protoHubd::usb::Event u;
  if (f.size() == 2 && f[0] == "protoHubd::usb::Event" && u.ParseFromString(f[1])) {
    if (u.has_usbdeviceadded()) {
      const auto& a = u.usbdeviceadded();
      std::cout << "event USBDeviceAdded port " << a.portnumber() << " '" << a.name() << "'";
      // The serial link and the network adapter are optional parts of the event and are printed
      // only when present.
      if (a.has_serialdevice()) std::cout << " link " << a.serialdevice().interface_linkid();
      if (a.has_networkdevice()) std::cout << " adapter " << a.networkdevice().netinterface();
    } else {
      std::cout << "event USBDeviceRemoved port " << u.usbdeviceremoved().portnumber() << " '"
                << u.usbdeviceremoved().name() << "'";
    }
    std::cout << std::endl;
    return;
  }
  // Catches types not handled above, and also router, network and USB events with a wrong frame
  // count or a body that does not parse.
  std::cout << "event " << (f.empty() ? std::string() : f[0]) << " (" << f.size() << " frames)" << std::endl;
}

}  // namespace

// Lists the options main parses and the commands Command accepts; a change to either belongs here
// too.
const char kUsage[] =
    "Usage: hubctl [options]\n"
    "  -h               print this text\n"
    "  --commands FIFO  read the commands from FIFO instead of standard input\n"
    "  --no-commands    read no commands: print hubd's events only\n"
    "  --no-events      print the answers to the commands only\n"
    "Commands, one per line: channels, interfaces, routes CHANNEL, ping, adapters,\n"
    "  wifi on|off|scan|status|networks|clear, wifi set NAME PASSPHRASE\n";

// Parses the options, then waits on hubd's events and the command input in one thread. Returns 0
// at the end of the input and 1 for bad options; with --no-commands the loop has no end of its
// own.
int main(int argc, char** argv) {
  int fd = STDIN_FILENO;
  bool commands = true, events = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--no-commands") {
      commands = false;
    } else if (a == "--no-events") {
      events = false;
    } else if (a == "--commands" && i + 1 < argc) {
      // Read and write: a writer closing the FIFO is never the end of input.
      fd = open(argv[++i], O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        // The index was advanced in the open call, so argv[i] is the FIFO's path here.
        std::cerr << "hubctl: " << argv[i] << ": " << std::strerror(errno) << "\n";
        return 1;
      }
    } else {
      // "--commands" as the last argument also lands here, because the branch above requires a
      // value after it.
      std::cerr << (a == "--commands" ? "Missing value of '" + a + "'" : "Unknown option '" + a + "'") << "\n";
      std::cout << kUsage;
      return 1;
    }
  }
  if (!commands && !events) {
    std::cerr << "Nothing to do with both --no-commands and --no-events\n";
    std::cout << kUsage;
    return 1;
  }
  // Created even with --no-events: left unconnected it never reports input, and the poll array
  // below keeps the same layout.
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  if (events) {
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_PUB));
  }
  // Holds the start of a line whose newline has not been read yet.
  std::string pending;
  for (;;) {
    // The descriptor must stay second: with --no-commands a count of 1 leaves it out of the poll.
    // A timeout of -1 waits without limit.
    zmq::pollitem_t items[] = {{sub.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, fd, ZMQ_POLLIN, 0}};
    try {
      zmq::poll(items, commands ? 2 : 1, std::chrono::milliseconds(-1));
    } catch (const zmq::error_t& e) {
      // A signal that interrupts the wait is no failure; the poll is simply started again.
      if (e.num() == EINTR) continue;
      throw;
    }
    if (items[0].revents & ZMQ_POLLIN) Event(sub);
    // ZeroMQ reports a hangup on a plain descriptor as ZMQ_POLLERR, so it must lead to the read
    // too, which then returns 0 at the end of the input.
    if (commands && (items[1].revents & (ZMQ_POLLIN | ZMQ_POLLERR))) {
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0) return 0;  // standard input closed
      if (n < 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      // One read may bring several lines or part of one: "ping\nwifi st" runs "ping" and keeps
      // "wifi st" until the rest arrives.
      while ((nl = pending.find('\n')) != std::string::npos) {
        Command(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
}
