// Bulk rate of a computer's data through hubd (TCP server on 21967, channel
// SERVER_TCP) to a client that reads at once, beside raw TCP loopback in
// the same run. Prints figures; run it inside tests/system/nsrun.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "hubd_intf.pb.h"
#include "hubd_net.pb.h"
#include "hubd_router.pb.h"
#include "hubd_flow_support.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"

using namespace std::chrono_literals;

namespace {

using hubdflow::Computer;
using hubdflow::Frames;
using hubdflow::Router;
using hubdflow::ServeComputers;
using hubdflow::Within;

// Ties a temporary directory to the object's lifetime; the destructor passes the path to
// RemoveRunDir.
struct ScratchDir {
  ScratchDir() {
    char tmpl[] = "/tmp/hubdflow.XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() { RemoveRunDir(path, false); }
  std::string path;
};

// The static is made on the first call and destroyed after main has returned, hence after main's
// Hubd, which was started with this directory.
std::string Dir() {
  static ScratchDir d;
  return d.path;
}

struct Hubd : hubdflow::FlowHubd {
  explicit Hubd(const std::string& bin) : FlowHubd(bin, Dir()) {}
};


// The amount for the raw run and for each hubd round, so their rates compare directly. It is
// 67108864 bytes; shifted right by 20 it prints as 64 MiB.
constexpr size_t kTotal = 64u * 1024 * 1024;

// send may take less than a chunk, so progress follows its return value. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the process.
void WriteAll(int fd) {
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  while (sent < kTotal) {
    const ssize_t w = send(fd, chunk.data(), std::min(chunk.size(), kTotal - sent), MSG_NOSIGNAL);
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}

double RawLoopback() {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(l, reinterpret_cast<sockaddr*>(&a), len);
  listen(l, 1);
  // The bind left the port at 0, so the kernel chose one; this reads it back for the connect.
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards.
  connect(c, reinterpret_cast<sockaddr*>(&a), len);
  const int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  const auto t0 = std::chrono::steady_clock::now();
  // Writing needs its own thread: the socket buffers cannot be counted on to hold 64 MiB, and a
  // single thread would block in send with nobody reading.
  std::thread w([c] { WriteAll(c); });
  std::vector<char> buf(1 << 16);
  size_t got = 0;
  while (got < kTotal) {
    const ssize_t n = recv(s, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  w.join();
  close(c);
  close(s);
  close(l);
  // The rate is in units of 10^6 bytes although the amount is in MiB: 67108864 bytes in 0.1 s give
  // 671.1 MB/s.
  return static_cast<double>(got) / secs / 1e6;
}

}  // namespace

// An older hubd binary may be given, to compare with in the same run.
int main(int argc, char** argv) {
  const std::string bin = argc > 1 ? argv[1] : HUBD_BIN;
  // Runs before hubd is started, so the two do not compete for the processor.
  std::printf("raw TCP loopback, %zu MiB: %.1f MB/s\n", kTotal >> 20, RawLoopback());
  std::printf("hubd: %s\n", bin.c_str());
  zmq::context_t ctx;
  Hubd h(bin);
  if (!h.Up(ctx)) {
    std::fprintf(stderr, "hubd did not start\n");
    return 1;
  }
  const auto channel = ServeComputers(ctx);
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "SRCINTF:");
  sub.connect("tcp://127.0.0.1" + channel.endpointpub().substr(channel.endpointpub().rfind(':')));
  const int computer = Computer(ctx);
  if (computer < 0) {
    std::fprintf(stderr, "no computer link\n");
    return 1;
  }
  // The rounds share one connection and one subscriber, so setup is not part of the measured time.
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    std::thread w([computer] { WriteAll(computer); });
    size_t got = 0;
    size_t messages = 0;
    zmq::message_t m;
    std::vector<std::string> f;
    while (got < kTotal) {
      zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
      // Ten seconds without a message end the round instead of hanging; the byte count printed
      // below then shows the shortfall.
      if (zmq::poll(&item, 1, 10s) <= 0) break;
      // Empties the queue before polling again. Frames gather in f until the last part; only a
      // three-frame message whose third frame parses as a DataPacket adds to the bytes, while
      // every complete message is counted.
      while (sub.recv(m, zmq::recv_flags::dontwait)) {
        f.push_back(m.to_string());
        if (m.more()) continue;
        protoHubd::intf::DataPacket p;
        if (f.size() == 3 && p.ParseFromString(f[2])) got += p.data().size();
        ++messages;
        f.clear();
      }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    w.join();
    std::printf("computer -> hubd -> client, %zu MiB: %.1f MB/s (%zu bytes in %zu messages)\n", kTotal >> 20,
                static_cast<double>(got) / secs / 1e6, got, messages);
  }
  close(computer);
  h.Signal(SIGTERM);
  int status = -1;
  // The status is not examined, so the exit code says nothing about how hubd ended.
  h.Wait(status, 15s);
  return 0;
}
