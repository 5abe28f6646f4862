// Console client of the updater: status, device information, sending a
// package (with its MD5 companion), starting the update and following its
// events.
//
//   updctl [-r RPC-ENDPOINT] [-e EVENT-ENDPOINT] status|info|start
//   updctl ... send FILE NAME     (NAME: diskimg.gz, fwsystem or fwupdater)
//   updctl ... watch [SECONDS]    (until an update result, default 600 s)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "file_stream.h"
#include "file_utils.h"
#include "updater.pb.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr int TIMEOUT_MS = 5000;

int usage() {
  std::fprintf(stderr,
               "usage: updctl [-r RPC-ENDPOINT] [-e EVENT-ENDPOINT] status|info|start|send FILE NAME|watch [SECONDS]\n");
  return 2;
}

bool sendBytes(ZmqRPCClient& client, const std::string& name, const std::string& data) {
  const std::string md5 = [&] {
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
  do {
    Updater::SendFile chunk;
    const std::string part = data.substr(offset, CHUNK);
    chunk.set_filename(name);
    chunk.set_offset(static_cast<uint32_t>(offset));
    chunk.set_size(static_cast<uint32_t>(part.size()));
    chunk.set_data(part);
    offset += part.size();
    chunk.set_hasmore(offset < data.size());
    if (!chunk.hasmore()) chunk.set_md5(md5);
    client.Execute<Updater::RPCSuccess>(chunk, TIMEOUT_MS);
  } while (offset < data.size());
  std::printf("sent %s (%zu bytes, md5 %s)\n", name.c_str(), data.size(), md5.c_str());
  return true;
}

int send(ZmqRPCClient& client, const std::string& file, const std::string& name) {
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
  std::string text;
  if (companion) {
    text.assign((std::istreambuf_iterator<char>(companion)), std::istreambuf_iterator<char>());
  } else {
    text = MD5Util::FromFile(file) + "\n";
  }
  sendBytes(client, name + ".md5", text);
  return 0;
}

int watch(const std::string& endpoint, int seconds) {
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "");
  sub.connect(endpoint);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, std::chrono::milliseconds(200)) <= 0) continue;
    zmq::message_t topic, body;
    if (!sub.recv(topic) || !topic.more() || !sub.recv(body)) continue;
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
      std::fflush(stdout);
      return e.result() == Updater::UPDRES_SUCCESS ? 0 : 1;
    }
    std::fflush(stdout);
  }
  std::fprintf(stderr, "updctl: no update result within %d s\n", seconds);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string rpc = kv8zmq::localEndpoint(kv8zmq::UPDATER_RPC);
  std::string evt = kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB);
  int opt;
  while ((opt = ::getopt(argc, argv, "r:e:")) != -1) {
    if (opt == 'r') rpc = optarg;
    else if (opt == 'e') evt = optarg;
    else return usage();
  }
  if (optind >= argc) return usage();
  const std::string cmd = argv[optind];
  try {
    ZmqRPCClient client(rpc);
    if (cmd == "status") {
      const auto s = client.Execute<Updater::RespStatus>(Updater::GetStatus(), TIMEOUT_MS);
      std::printf("msc_connected=%d update_ready=%d low_battery=%d\n", s.msc_connected(), s.update_ready(),
                  s.low_battery());
      return 0;
    }
    if (cmd == "info") {
      const auto i = client.Execute<Updater::RespInfoHwSw>(Updater::GetInfoHwSw(), TIMEOUT_MS);
      std::printf("serialno=%u hostname=%s csd=%u\napp=%u.%u.%u updater=%u.%u.%u tu=%u.%u.%u\n"
                  "os_build_date=%u recovery_os_build_date=%u\n",
                  i.serialno(), i.hostname().c_str(), i.csd(), i.app_ver_major(), i.app_ver_minor(),
                  i.app_ver_revision(), i.updater_ver_major(), i.updater_ver_minor(), i.updater_ver_revision(),
                  i.tu_ver_major(), i.tu_ver_minor(), i.tu_ver_revision(), i.os_build_date(),
                  i.recovery_os_build_date());
      return 0;
    }
    if (cmd == "start") {
      client.Execute<Updater::RPCSuccess>(Updater::StartUpdate(), TIMEOUT_MS);
      std::printf("update started\n");
      return 0;
    }
    if (cmd == "send" && optind + 2 < argc) return send(client, argv[optind + 1], argv[optind + 2]);
    if (cmd == "watch") return watch(evt, optind + 1 < argc ? std::atoi(argv[optind + 1]) : 600);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "updctl: %s\n", e.what());
    return 1;
  }
  return usage();
}
