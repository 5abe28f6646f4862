// Figures of the ways a package arrives: 64 KiB chunks through the file-stream
// port and directly on the request port against a raw TCP sink, also sent
// without pacing (what is stored of them, and how fast), and the serial
// bridge on a pseudo-terminal (round trips and upload rate against the bare
// pty); then what completing a big file costs (1.5 GiB; "completion [MiB]"
// runs only that): how long its last chunk's request takes, how long until
// it is stored and how much the check read, next to md5sum of the same
// file. Files go to a folder beside the program. Prints, never judges.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file_stream.h"
#include "file_utils.h"
#include "serial_handler.h"
#include "updater_rpc.h"
#include "zmq/event_queue.h"
#include "zmq/zmq_kv8.h"
#include "zmq_file_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
constexpr size_t CHUNK = 64 * 1024;
constexpr size_t TOTAL = 64u << 20;

std::string chunkMessage(size_t offset, const std::string& data, bool more) {
  Updater::SendFile c;
  c.set_filename("diskimg.gz");
  c.set_offset(static_cast<uint32_t>(offset));
  c.set_size(static_cast<uint32_t>(data.size()));
  c.set_data(data);
  c.set_hasmore(more);
  return c.SerializeAsString();
}

off_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Bytes over loopback TCP straight into a file: the floor to compare with.
double rawTcp(const std::string& path) {
  const int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(srv, 1);
  std::thread sink([&] {
    const int c = ::accept(srv, nullptr, nullptr);
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(CHUNK);
    ssize_t n;
    while ((n = ::read(c, buf.data(), buf.size())) > 0) (void)!::write(f, buf.data(), static_cast<size_t>(n));
    ::close(f);
    ::close(c);
  });
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const std::string data(CHUNK, 'x');
  const auto t = Clock::now();
  for (size_t done = 0; done < TOTAL; done += CHUNK) (void)!::write(c, data.data(), data.size());
  ::close(c);
  sink.join();
  ::close(srv);
  return TOTAL / 1e6 / seconds(t);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A folder beside the program (never /tmp: the files are big).
std::string benchDir() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string base = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
  base = base.substr(0, base.rfind('/'));
  std::string tmpl = base + "/updater-sources-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* made = ::mkdtemp(buf.data());
  if (!made) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return made;
}

// Completing a file of `mib` MiB sent in 64 KiB chunks: in order, in order
// over most of a longer one of its name, and with its second chunk sent
// again after its third (read once at the end).
void completion(const std::string& dir, size_t mib) {
  const std::string update = dir + "/completion";
  ::mkdir(update.c_str(), 0755);
  const size_t size = mib << 20;
  std::string block(CHUNK, '\0');
  std::mt19937 gen(7);
  for (auto& c : block) c = static_cast<char>(gen());
  auto chunkOf = [&](size_t i, unsigned salt) {
    std::string c = block;
    const uint64_t stamp = i * 2654435761u + salt;
    c.replace(0, sizeof stamp, reinterpret_cast<const char*>(&stamp), sizeof stamp);
    return c;
  };
  const size_t chunks = size / CHUNK;
  // The file's digest, from the same chunks.
  std::string md5;
  {
    Md5Digest d;
    for (size_t i = 0; i < chunks; ++i) {
      const std::string c = chunkOf(i, 0);
      d.Update(c.data(), c.size());
    }
    md5 = d.Hex();
  }
  std::vector<size_t> inOrder(chunks);
  for (size_t i = 0; i < chunks; ++i) inOrder[i] = i;
  std::vector<size_t> again = inOrder;
  again.insert(again.begin() + 3, 1);
  struct Row {
    const char* name;
    bool staleTail;
    std::vector<size_t> order;
  };
  const Row rows[] = {
      {"in order", false, inOrder},
      {"in order over a stale tail", true, inOrder},
      {"chunk 1 sent again after 2", false, again},
  };
  std::printf("completion of a %zu MiB file in 64 KiB chunks (load %s)\n", mib, loadAverage().c_str());
  for (const auto& row : rows) {
    FileStream stream(update);
    std::atomic<uint64_t> read{0};
    stream.beforeCheckRead = [&](uint64_t, size_t n) { read += n; };
    auto send = [&](size_t i, unsigned salt, bool more) {
      Updater::SendFile c;
      c.set_filename("fwsystem");
      c.set_offset(static_cast<uint32_t>(i * CHUNK));
      c.set_data(chunkOf(i, salt));
      c.set_hasmore(more);
      if (!more) c.set_md5(md5);
      stream.HandleSendFile(c);
    };
    if (row.staleTail) {
      // Most of a longer build: 1/16 more than this one.
      for (size_t i = 0; i < chunks + chunks / 16; ++i) send(i, 1, true);
    }
    for (size_t k = 0; k + 1 < row.order.size(); ++k) send(row.order[k], 0, true);
    const auto t = Clock::now();
    send(row.order.back(), 0, false);
    const double request = seconds(t);
    stream.Settle(std::chrono::minutes(10));
    const double stored = seconds(t);
    const std::string path = update + "/fwsystem";
    const bool ok = fileSize(path) == static_cast<off_t>(size);
    const auto m = Clock::now();
    const std::string sum = "md5sum '" + path + "' > /dev/null";
    const int rc = std::system(sum.c_str());
    const double md5sum = seconds(m);
    std::printf("  %-28s last request %7.3f s, stored after %7.3f s, read %5.0f MiB%s; md5sum %6.3f s%s\n", row.name,
                request, stored, static_cast<double>(read) / (1 << 20), ok ? "" : " (NOT STORED)", md5sum,
                rc == 0 ? "" : " (md5sum failed)");
    ::unlink(path.c_str());
  }
  ::rmdir(update.c_str());
  std::printf("  (load after %s)\n", loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setlogmask(LOG_UPTO(LOG_ERR));
  const std::string dir = benchDir();
  if (argc > 1 && std::string(argv[1]) == "completion") {
    completion(dir, argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 1536);
    ::rmdir(dir.c_str());
    return 0;
  }
  ::mkdir((dir + "/update").c_str(), 0755);
  UpdaterRequests::Hooks hooks;
  hooks.status = [] { return Updater::RespStatus(); };
  hooks.sysInfo = [] { return SysInfoData(); };
  hooks.startUpdate = [] {};
  hooks.shutdown = [] {};
  hooks.run = [](const std::vector<std::string>&) { return 0; };
  UpdaterRequests requests(hooks, std::make_unique<FileStream>(dir + "/update"));
  zmq::context_t ctx;
  UpdaterRPC server(ctx, "tcp://127.0.0.1:*", requests);
  const std::string rpcEp = kv8zmq::getEndpointFromSocket(server.GetSocket());
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop)
      if (server.Poll(100)) server.ReadAndExecute();
  });
  const std::string data(CHUNK, 'x');
  // Chunks with more to come: the file grows under its part name.
  const std::string target = dir + "/update/" + FileStream::PartName("diskimg.gz");

  const double raw = rawTcp(dir + "/raw");

  // Directly on the request port.
  {
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.connect(rpcEp);
    const auto t = Clock::now();
    for (size_t off = 0; off < TOTAL; off += CHUNK) {
      req.send(zmq::buffer(std::string("SendFile")), zmq::send_flags::sndmore);
      req.send(zmq::buffer(chunkMessage(off, data, true)));
      zmq::message_t a, b;
      (void)req.recv(a);
      (void)req.recv(b);
    }
    const double rate = TOTAL / 1e6 / seconds(t);
    std::printf("%-40s %8.1f MB/s   raw TCP %8.1f MB/s   ratio %.2f (goal >= 0.5)\n", "SendFile on the request port",
                rate, raw, rate / raw);
    requests.Stream().AbortTransfer();
  }

  // Through the file-stream port, paced by the receiver's progress, then unpaced.
  for (bool paced : {true, false}) {
    ZmqFileStream stream("tcp://127.0.0.1:*", rpcEp);
    stream.Start();
    zmq::socket_t pub(ctx, zmq::socket_type::pub);
    pub.set(zmq::sockopt::sndhwm, 100000);
    pub.connect(stream.BoundEndpoint());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t = Clock::now();
    size_t sent = 0;
    for (size_t off = 0; off < TOTAL; off += CHUNK) {
      pub.send(zmq::buffer(std::string("SendFile")), zmq::send_flags::sndmore);
      pub.send(zmq::buffer(chunkMessage(off, data, true)));
      ++sent;
      if (paced)
        while (static_cast<size_t>(fileSize(target)) < off + CHUNK && seconds(t) < 120)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Wait until nothing more arrives.
    off_t last = -1;
    while (fileSize(target) != last) {
      last = fileSize(target);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double elapsed = seconds(t) - 0.5;  // the last wait, in which nothing came
    const double rate = static_cast<double>(last) / 1e6 / elapsed;
    if (paced) {
      std::printf("%-40s %8.1f MB/s   raw TCP %8.1f MB/s   ratio %.2f (goal >= 0.5)\n",
                  "SendFile through the file-stream port", rate, raw, rate / raw);
    } else {
      // Chunks are written at their offsets; the highest one present tells
      // little of what was lost, so count the bytes actually there.
      struct stat st;
      ::stat(target.c_str(), &st);
      const long long stored = static_cast<long long>(st.st_blocks) * 512;
      const double storedRate = static_cast<double>(stored) / 1e6 / elapsed;
      std::printf("%-40s %8.1f MB/s   raw TCP %8.1f MB/s   ratio %.2f; %zu chunks sent, about %lld stored\n",
                  "unpaced through the file-stream port", storedRate, raw, storedRate / raw, sent,
                  stored / static_cast<long long>(CHUNK));
    }
    stream.Stop();
    requests.Stream().AbortTransfer();
  }

  // The serial bridge on a pty.
  {
    int master = -1, slave = -1;
    char name[128];
    openpty(&master, &slave, name, nullptr, nullptr);
    struct termios tio;
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    ::close(slave);
    EventQueue events("tcp://127.0.0.1:*");
    SerialHandler bridge(name, rpcEp, "tcp://127.0.0.1:1");
    bridge.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SerialProtocol parser;
    auto roundTrip = [&](const std::string& type, const std::string& body) {
      const std::string f = SerialProtocol::createFrame(type, body);
      for (size_t done = 0; done < f.size();) {
        const ssize_t n = ::write(master, f.data() + done, f.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
      }
      for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        uint8_t buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
          if (parser.parse(buf[i])) return true;
      }
    };
    std::vector<double> us;
    for (int i = 0; i < 500; ++i) {
      const auto t = Clock::now();
      if (!roundTrip("GetStatus", "")) break;
      us.push_back(seconds(t) * 1e6);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty())
      std::printf("%-40s p50 %.0f us p99 %.0f us (goal p99 < 20000 us)\n", "GetStatus over the serial bridge",
                  us[us.size() / 2], us[us.size() * 99 / 100]);
    const size_t serialTotal = 4u << 20, serialChunk = 3900;
    const std::string part(serialChunk, 'y');
    auto t = Clock::now();
    for (size_t off = 0; off < serialTotal; off += serialChunk) roundTrip("SendFile", chunkMessage(off, part, true).substr(0, 4030));
    const double bridgeRate = serialTotal / 1e6 / seconds(t);
    bridge.Stop();
    // The bare pty: the same bytes written by one side, read by the other.
    int m2 = -1, s2 = -1;
    openpty(&m2, &s2, nullptr, nullptr, nullptr);
    tcgetattr(s2, &tio);
    cfmakeraw(&tio);
    tcsetattr(s2, TCSANOW, &tio);
    std::thread reader([&] {
      std::vector<char> buf(65536);
      size_t got = 0;
      while (got < serialTotal) {
        const ssize_t n = ::read(s2, buf.data(), buf.size());
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    });
    t = Clock::now();
    for (size_t off = 0; off < serialTotal; off += serialChunk) (void)!::write(m2, part.data(), part.size());
    reader.join();
    const double ptyRate = serialTotal / 1e6 / seconds(t);
    std::printf("%-40s %8.2f MB/s   bare pty %8.2f MB/s   ratio %.2f (goal >= 0.5)\n", "upload over the serial bridge",
                bridgeRate, ptyRate, bridgeRate / ptyRate);
    ::close(master);
    ::close(m2);
    ::close(s2);
  }
  stop = true;
  serve.join();
  completion(dir, 1536);
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  return 0;
}
