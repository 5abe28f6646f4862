// Console client of the updater: status, device information, sending a
// package (with its MD5 companion), starting the update and following its
// events.
//
//   updctl [-r RPC-ENDPOINT] [-e EVENT-ENDPOINT] status|info|start
//   updctl ... send FILE NAME     (NAME: diskimg.gz, fwsystem or fwupdater)
//   updctl ... watch [SECONDS]    (until an update result, default 600 s)
//   updctl [-s STREAM-ENDPOINT] [-c CHUNK] [-p MS] stream FILE NAME
//                                 (chunks published to port 3002, MS apart,
//                                 once it is let in; with -p 0 a large file
//                                 loses chunks: nothing waits for room)
//   updctl --serial TTY status|info|start|send FILE NAME
//                                 (the same requests framed over a serial line,
//                                 or over a Unix socket bridged to one)
//   updctl [--gadget DIR] [--drive DIR] host create|plug|unplug|status|put FILE [NAME]
//                                 (the computer on the USB cable: the gadget's
//                                 state and backing file, default the board's
//                                 sysfs paths or "state" and "file" in DIR; the
//                                 drive's files, default
//                                 $SYSTOOLS_STATE/parts/mmcblk0p3)
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "file_stream.h"
#include "file_utils.h"
#include "serial_protocol.h"
#include "updater.pb.h"
#include "usbgadget_host.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

namespace {

// Payload bytes in one SendFile message. Option -c replaces it before a command runs, and main
// clamps it to at least 1: with 0 the chunk loops in sendBytes and stream would never move their
// offset forward on a file with content.
size_t CHUNK = 64 * 1024;
// Limit for one request and its reply, not for a whole transfer: when a file is sent, each chunk
// gets a fresh 5 s.
constexpr int TIMEOUT_MS = 5000;

// One request and its reply, over the request port or a serial line.
class Transport {
 public:
  virtual ~Transport() = default;
  // Returns the reply as it came, with its message type in Method and the serialized message in
  // Data. An RPCError reply is returned like the others; Execute turns it into an exception.
  virtual RPCResult Call(const RPCRequest& request) = 0;

  // The message types pick the names on the wire: descriptor()->name() leaves out the package, so
  // Updater::GetStatus is sent as "GetStatus". Callers spell out Resp, since it can't be deduced,
  // and Req follows from the argument.
  template <typename Resp, typename Req>
  Resp Execute(const Req& message) {
    const RPCResult r = Call(RPCRequest(Req::descriptor()->name(), message.SerializeAsString()));
    // Tested before the type comparison below, so the user sees the message carried in the error
    // and not just "unexpected reply RPCError".
    if (r.Method == "RPCError") {
      Updater::RPCError e;
      e.ParseFromString(r.Data);
      throw std::runtime_error("RPCError: " + e.message());
    }
    if (r.Method != Resp::descriptor()->name()) throw std::runtime_error("unexpected reply " + r.Method);
    Resp resp;
    if (!resp.ParseFromString(r.Data)) throw std::runtime_error("malformed reply");
    return resp;
  }
};

class RpcTransport : public Transport {
 public:
  explicit RpcTransport(const std::string& endpoint) : client(endpoint) {}
  RPCResult Call(const RPCRequest& request) override { return client.ExecuteRPC(request, TIMEOUT_MS); }

 private:
  ZmqRPCClient client;
};

// Frames on a tty; event frames that arrive meanwhile are printed.
class SerialTransport : public Transport {
 public:
  explicit SerialTransport(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a socket counts as one. When stat fails the code
    // goes on to open, which then reports the path.
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // The simulated device's cable: a socket bridged to the port's pty.
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un a = {};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (fd < 0 || ::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to " + path);
      // A socket has no line settings, so the terminal setup below is skipped.
      return;
    }
    // O_NOCTTY keeps the serial line from becoming this process's controlling terminal, where a
    // hangup or an interrupt character on the line could raise a signal here.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct termios tio;
    // Raw mode turns off echo, line buffering and newline translation, which would hold back or
    // alter the bytes of a binary frame. The line speed stays as it was. A path that is not a
    // terminal fails tcgetattr and is used unchanged.
    if (::tcgetattr(fd, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd, TCSANOW, &tio);
    }
  }
  ~SerialTransport() override { ::close(fd); }
  RPCResult Call(const RPCRequest& request) override {
    const std::string frame = SerialProtocol::createFrame(request.Method, request.Data);
    // write may take just a part of the frame, so the loop goes on from the first byte not yet
    // taken.
    for (size_t done = 0; done < frame.size();) {
      const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
      if (n <= 0) throw std::runtime_error("write error");
      done += static_cast<size_t>(n);
    }
    // The clock starts after the frame has been written, so time spent blocked in write doesn't
    // shorten the wait for the reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {fd, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at again on a silent line.
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t byte;
      // One byte at a time: reading stops exactly at the end of the reply frame, and whatever
      // follows stays in the descriptor for the next call.
      if (::read(fd, &byte, 1) != 1) throw std::runtime_error("read error");
      if (!parser.parse(byte)) continue;
      const SerialProtocol::DataFrame f = parser.getFrame();
      // Events share the line with replies and can arrive between a request and its answer. They
      // are told apart by the "Evt" prefix of the type name, and skipping one does not extend the
      // deadline.
      if (f.protoBufTypeName.compare(0, 3, "Evt") == 0) {
        std::printf("event %s\n", f.protoBufTypeName.c_str());
        continue;
      }
      return RPCResult(f.protoBufTypeName, f.data);
    }
    throw std::runtime_error("Timeout waiting for response");
  }

 private:
  int fd = -1;
  // A member and not a local of Call, so the state of a partly received frame lives on between
  // calls.
  SerialProtocol parser;
};

int usage() {
  std::fprintf(stderr,
               "usage: updctl [-r RPC-ENDPOINT] [-e EVENT-ENDPOINT] [--serial TTY] status|info|start|send FILE NAME|watch [SECONDS]\n"
               "       updctl [-s STREAM-ENDPOINT] [-c CHUNK-BYTES] [-p PACE-MS] stream FILE NAME\n"
               "       updctl [--gadget DIR] [--drive DIR] host create|plug|unplug|status|put FILE [NAME]\n");
  // Exit status for a wrong command line or package name; 1 stands for a failed operation or
  // update, 0 for success.
  return 2;
}

// Prints one event; the result's code when it is an update result.
std::optional<int> printEvent(zmq::socket_t& sub) {
  zmq::message_t topic, body;
  // An event is a two-part message, topic first and body second. A message with a single part is
  // dropped without output.
  if (!sub.recv(topic) || !topic.more() || !sub.recv(body)) return std::nullopt;
  const std::string t = topic.to_string();
  if (t == "EvtStatusChanged") {
    Updater::EvtStatusChanged e;
    e.ParseFromString(body.to_string());
    std::printf("EvtStatusChanged msc_connected=%d update_ready=%d low_battery=%d\n", e.status().msc_connected(),
                e.status().update_ready(), e.status().low_battery());
  } else if (t == "EvtUpdateInProgress") {
    Updater::EvtUpdateInProgress e;
    e.ParseFromString(body.to_string());
    std::printf("EvtUpdateInProgress %u%% %s\n", e.progress(), e.type().c_str());
  } else if (t == "EvtUpdateResult") {
    Updater::EvtUpdateResult e;
    e.ParseFromString(body.to_string());
    std::printf("EvtUpdateResult result=%d reboot=%d %s\n", e.result(), e.reboot(), e.errmsg().c_str());
    // Flushed here as well because this branch returns before the flush below. When stdout is a
    // pipe or a file, the line would otherwise sit in the buffer.
    std::fflush(stdout);
    // Success maps to 0 and every other result code to 1, so watch can hand the value on as the
    // exit status.
    return e.result() == Updater::UPDRES_SUCCESS ? 0 : 1;
  }
  std::fflush(stdout);
  return std::nullopt;
}

struct EventSub {
  explicit EventSub(const std::string& endpoint) {
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(endpoint);
  }
  // Prints what arrives until the time is up or an update result came.
  std::optional<int> printFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The time is read anew before each pass, so the remaining time is positive inside the loop. A
    // limit of 0 skips the body and returns at once, without printing events that are waiting.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
      // Waits for the remaining time but no more than 200 ms: with 3000 ms left it polls for 200,
      // with 50 ms left for 50.
      if (zmq::poll(&item, 1, std::min(left, std::chrono::milliseconds(200))) <= 0) continue;
      if (const auto r = printEvent(sub)) return r;
    }
    return std::nullopt;
  }
  // Declared before the socket, which is built from it. Members are destroyed in reverse order, so
  // the socket closes first; ending the context with a socket still open would block.
  zmq::context_t ctx;
  zmq::socket_t sub{ctx, zmq::socket_type::sub};
};

// Sends one file as consecutive chunks, each confirmed by an RPCSuccess before the next one
// leaves. A refusal or timeout is thrown by Execute and abandons the rest of the file.
bool sendBytes(Transport& client, const std::string& name, const std::string& data) {
  const std::string md5 = [&] {
    // A writable array, because mkstemp puts the generated name into it.
    char tmpl[] = "/tmp/updctl-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return std::string();
    ::unlink(tmpl);
    (void)!::write(fd, data.data(), data.size());
    std::string d = MD5Util::FromFd(fd, name);
    ::close(fd);
    return d;
  }();
  size_t offset = 0;
  // The body runs before the test, so an empty file still produces one chunk: size 0, no more to
  // follow, digest included.
  do {
    Updater::SendFile chunk;
    // substr shortens the last part by itself. With the default chunk size, 150000 bytes go out as
    // 65536, 65536 and 18928 bytes at offsets 0, 65536 and 131072.
    const std::string part = data.substr(offset, CHUNK);
    chunk.set_filename(name);
    chunk.set_offset(static_cast<uint32_t>(offset));
    chunk.set_size(static_cast<uint32_t>(part.size()));
    chunk.set_data(part);
    offset += part.size();
    // Computed after the offset has moved past this part, so it turns false on the last chunk
    // itself. A file of exactly 131072 bytes takes two default chunks, with no empty one after
    // them.
    chunk.set_hasmore(offset < data.size());
    if (!chunk.hasmore()) chunk.set_md5(md5);
    client.Execute<Updater::RPCSuccess>(chunk);
  } while (offset < data.size());
  std::printf("sent %s (%zu bytes, md5 %s)\n", name.c_str(), data.size(), md5.c_str());
  return true;
}

// Sends the package first and its MD5 companion second, under the same name plus ".md5". An
// exception during the package means the companion is not sent.
int send(Transport& client, const std::string& file, const std::string& name) {
  // The companion is sent by this function, so its name is refused as an argument. The length test
  // has to come before the suffix comparison, since size() - 4 would wrap around on a shorter
  // name.
  if (!FileStream::AcceptedName(name) || name.size() < 4 || name.compare(name.size() - 4, 4, ".md5") == 0) {
    std::fprintf(stderr, "updctl: %s is not a package name (diskimg.gz, fwsystem, fwupdater)\n", name.c_str());
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "updctl: cannot read %s\n", file.c_str());
    return 1;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sendBytes(client, name, data);
  // The companion: the package's own next to it, or just the digest.
  std::ifstream companion(file + ".md5", std::ios::binary);
  // The companion is looked for beside the local file, not under the target name: sending
  // build/out.gz as diskimg.gz reads build/out.gz.md5.
  std::string text;
  if (companion) {
    text.assign((std::istreambuf_iterator<char>(companion)), std::istreambuf_iterator<char>());
  } else {
    text = MD5Util::FromFile(file) + "\n";
  }
  sendBytes(client, name + ".md5", text);
  return 0;
}

// Chunks published to the file-stream port; nothing answers there.
int stream(const std::string& endpoint, const std::string& evtEndpoint, const std::string& file,
           const std::string& name, int paceMs) {
  if (!FileStream::AcceptedName(name) || name.size() < 4 || name.compare(name.size() - 4, 4, ".md5") == 0) {
    std::fprintf(stderr, "updctl: %s is not a package name (diskimg.gz, fwsystem, fwupdater)\n", name.c_str());
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "updctl: cannot read %s\n", file.c_str());
    return 1;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zmq::context_t ctx;
  // An XPUB is told when the updater's subscription arrives: before that
  // (not let in yet) whatever it publishes is dropped.
  zmq::socket_t pub(ctx, zmq::socket_type::xpub);
  // Closing the socket may wait up to 2 s for chunks still queued; with 0 the end of the stream
  // could be thrown away at exit.
  pub.set(zmq::sockopt::linger, 2000);
  pub.connect(endpoint);
  EventSub events(evtEndpoint);
  // The publisher becomes readable when a subscription message reaches it, which is the sign
  // waited for here.
  zmq::pollitem_t letIn{pub.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&letIn, 1, std::chrono::milliseconds(5000)) <= 0) {
    std::fprintf(stderr, "updctl: not let in at %s within 5 s\n", endpoint.c_str());
    return 1;
  }
  zmq::message_t subscription;
  (void)pub.recv(subscription, zmq::recv_flags::dontwait);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the events' subscription is made
  // Cuts a file into the same chunks as sendBytes, but publishes them without a confirmation, so
  // the pause after each chunk is all that holds the sender back.
  auto publishFile = [&](const std::string& fileName, const std::string& bytes) {
    const std::string md5 = [&] {
      char tmpl[] = "/tmp/updctl-XXXXXX";
      const int fd = ::mkstemp(tmpl);
      ::unlink(tmpl);
      (void)!::write(fd, bytes.data(), bytes.size());
      std::string d = MD5Util::FromFd(fd, fileName);
      ::close(fd);
      return d;
    }();
    size_t offset = 0;
    do {
      Updater::SendFile chunk;
      const std::string part = bytes.substr(offset, CHUNK);
      chunk.set_filename(fileName);
      chunk.set_offset(static_cast<uint32_t>(offset));
      chunk.set_size(static_cast<uint32_t>(part.size()));
      chunk.set_data(part);
      offset += part.size();
      chunk.set_hasmore(offset < bytes.size());
      if (!chunk.hasmore()) chunk.set_md5(md5);
      // Topic and body form one message, which ZeroMQ delivers whole or not at all, so a lost
      // chunk can't leave a topic without its body.
      pub.send(zmq::buffer(std::string("SendFile")), zmq::send_flags::sndmore);
      pub.send(zmq::buffer(chunk.SerializeAsString()));
      // Serves as the pause and prints events meanwhile; an update result ends it early. At the
      // default 20 ms, a 10 MiB file is 160 chunks and takes about 3.2 s.
      events.printFor(std::chrono::milliseconds(paceMs));
    } while (offset < bytes.size());
    std::printf("streamed %s (%zu bytes, md5 %s)\n", fileName.c_str(), bytes.size(), md5.c_str());
  };
  publishFile(name, data);
  // Unlike send, this computes the digest from the file and doesn't look for a companion lying
  // next to it.
  publishFile(name + ".md5", MD5Util::FromFile(file) + "\n");
  // Gives events caused by the last chunks time to be printed. The 0 returned below means the file
  // was published, not that it was received.
  events.printFor(std::chrono::milliseconds(300));
  return 0;
}

int watch(const std::string& endpoint, int seconds) {
  EventSub events(endpoint);
  // Other events are printed and the waiting goes on; the first update result ends it and supplies
  // the exit status.
  if (const auto r = events.printFor(std::chrono::seconds(seconds))) return *r;
  std::fprintf(stderr, "updctl: no update result within %d s\n", seconds);
  return 1;
}

// argc and argv hold just the words after "host", so argv[0] is the action. Each action checks the
// exact number of words, and a missing, unknown or overlong one ends in the usage text.
int host(const std::string& gadget, const std::string& drive, int argc, char** argv) {
  const usbgadget::GadgetFiles files =
      gadget.empty() ? usbgadget::GadgetFiles::Under("") : usbgadget::GadgetFiles::InFolder(gadget);
  usbgadget::Host h(files, "/dev/mmcblk0p3", drive);
  const std::string what = argc > 0 ? argv[0] : "";
  if (what == "create" && argc == 1) {
    h.Create();
    std::printf("host: gadget files made, unplugged\n");
  } else if (what == "plug" && argc == 1) {
    h.Plug();
    std::printf("host: plugged (configured)\n");
  } else if (what == "unplug" && argc == 1) {
    h.Unplug();
    std::printf("host: unplugged\n");
  } else if (what == "status" && argc == 1) {
    std::printf("host: state=%s drive=%s\n", h.State().c_str(), h.HasMedium() ? "seen" : "none");
  } else if (what == "put" && (argc == 2 || argc == 3)) {
    const std::string file = argv[1];
    // Without NAME the last path component is used: /tmp/a/diskimg.gz gives diskimg.gz. With no
    // slash, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string. The check
    // below covers this derived name too.
    const std::string name = argc == 3 ? argv[2] : file.substr(file.rfind('/') + 1);
    if (!FileStream::AcceptedName(name) || name.size() < 4 || name.compare(name.size() - 4, 4, ".md5") == 0) {
      std::fprintf(stderr, "updctl: %s is not a package name (diskimg.gz, fwsystem, fwupdater)\n", name.c_str());
      return 2;
    }
    if (drive.empty()) {
      std::fprintf(stderr, "updctl: no drive folder (--drive or SYSTOOLS_STATE)\n");
      return 2;
    }
    h.Put(file, name);
    std::printf("host: put %s and %s.md5 on the drive\n", name.c_str(), name.c_str());
  } else {
    return usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string rpc = kv8zmq::localEndpoint(kv8zmq::UPDATER_RPC);
  std::string evt = kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB);
  std::string streamEp = kv8zmq::localEndpoint(kv8zmq::UPDATER_STREAM_SUB);
  std::string serial, gadget;
  const char* systools = ::getenv("SYSTOOLS_STATE");
  // A default that --drive can replace later. The null test is needed because a std::string can't
  // be built from a null pointer.
  std::string drive = systools ? std::string(systools) + "/parts/mmcblk0p3" : "";
  int paceMs = 20;
  // The long options return capital letters that are absent from the short option string, so
  // --serial ('S') stays apart from -s, and -S alone leads to usage.
  static const struct option longOptions[] = {{"serial", required_argument, nullptr, 'S'},
                                              {"gadget", required_argument, nullptr, 'G'},
                                              {"drive", required_argument, nullptr, 'D'},
                                              {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = ::getopt_long(argc, argv, "r:e:s:c:p:", longOptions, nullptr)) != -1) {
    if (opt == 'r') rpc = optarg;
    else if (opt == 'e') evt = optarg;
    else if (opt == 's') streamEp = optarg;
    else if (opt == 'c') CHUNK = static_cast<size_t>(std::max(1, std::atoi(optarg)));
    else if (opt == 'p') paceMs = std::max(0, std::atoi(optarg));
    else if (opt == 'S') serial = optarg;
    else if (opt == 'G') gadget = optarg;
    else if (opt == 'D') drive = optarg;
    else return usage();
  }
  // After parsing, optind is the index of the command word. For "updctl -p 0 stream f diskimg.gz"
  // it is 3, which puts the file at optind + 1 and the name at optind + 2.
  if (optind >= argc) return usage();
  const std::string cmd = argv[optind];
  try {
    // watch, stream and host come before the transport is made, since they don't use the request
    // port or the serial line.
    if (cmd == "watch") return watch(evt, optind + 1 < argc ? std::atoi(argv[optind + 1]) : 600);
    if (cmd == "stream" && optind + 2 < argc)
      return stream(streamEp, evt, argv[optind + 1], argv[optind + 2], paceMs);
    if (cmd == "host") return host(gadget, drive, argc - optind - 1, argv + optind + 1);
    // Held through the base class so that the commands below are the same over either connection.
    // It is closed when the block is left, also by an exception.
    std::unique_ptr<Transport> transport;
    if (serial.empty()) {
      transport = std::make_unique<RpcTransport>(rpc);
    } else {
      transport = std::make_unique<SerialTransport>(serial);
    }
    Transport& client = *transport;
    if (cmd == "status") {
      const auto s = client.Execute<Updater::RespStatus>(Updater::GetStatus());
      std::printf("msc_connected=%d update_ready=%d low_battery=%d\n", s.msc_connected(), s.update_ready(),
                  s.low_battery());
      return 0;
    }
    if (cmd == "info") {
      const auto i = client.Execute<Updater::RespInfoHwSw>(Updater::GetInfoHwSw());
      std::printf("serialno=%u hostname=%s csd=%u\napp=%u.%u.%u updater=%u.%u.%u tu=%u.%u.%u\n"
                  "os_build_date=%u recovery_os_build_date=%u\n",
                  i.serialno(), i.hostname().c_str(), i.csd(), i.app_ver_major(), i.app_ver_minor(),
                  i.app_ver_revision(), i.updater_ver_major(), i.updater_ver_minor(), i.updater_ver_revision(),
                  i.tu_ver_major(), i.tu_ver_minor(), i.tu_ver_revision(), i.os_build_date(),
                  i.recovery_os_build_date());
      return 0;
    }
    if (cmd == "start") {
      // The reply confirms the request alone. Progress and the result arrive as events, which
      // watch follows.
      client.Execute<Updater::RPCSuccess>(Updater::StartUpdate());
      std::printf("update started\n");
      return 0;
    }
    if (cmd == "send" && optind + 2 < argc) return send(client, argv[optind + 1], argv[optind + 2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "updctl: %s\n", e.what());
    return 1;
  }
  // Reached by an unknown command, and by stream or send with too few words, since their
  // conditions above then don't match.
  return usage();
}
