// Figures of the updater against the plain tools and sockets: MD5 of a large
// file, writing a compressed disk image, unpacking a package, "GetStatus"
// round trips, and the idle daemon's CPU use. Prints, never judges.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file_utils.h"
#include "update_handler.h"
#include "updater_app.h"
#include "updater_rpc.h"
#include "zmq/zmq_kv8.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The time includes starting the shell. A failing command is reported on stderr, but its time is
// still returned and shows up in the table.
double timeShell(const std::string& cmd) {
  const auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
  return seconds(t);
}

// Text-like data: compresses about as well as a root file system.
void writeData(const std::string& path, size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The fixed seed gives the same data in each run, so figures of different runs can be compared.
  std::mt19937 rng(1);
  std::string block;
  while (block.size() < (1 << 20)) block += "line " + std::to_string(rng() % 100000) + " of some file content\n";
  // The block ends with the first line that reaches 1 MiB, so it is usually a little larger and
  // the total is no multiple of it. The min() cuts the last write to give exactly the requested
  // size.
  for (size_t done = 0; done < bytes; done += block.size()) std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
  std::fclose(f);
}

// The ratio is the tool's time over ours, so above 1 means the updater is faster: 2.0 s against
// 1.8 s prints 0.90. The goal is only printed, not compared.
void row(const char* what, double ours, double theirs, const char* goal) {
  std::printf("%-34s ours %8.3f s   tool %8.3f s   speed ratio %.2f (goal %s)\n", what, ours, theirs, theirs / ours,
              goal);
}

}  // namespace

int main() {
  setlogmask(LOG_UPTO(LOG_ERR));
  char tmpl[] = "/tmp/updater-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);

  // MD5 of 256 MiB.
  writeData(dir + "/big", 256u << 20);
  auto t = Clock::now();
  const std::string digest = MD5Util::FromFile(dir + "/big");
  const double md5Ours = seconds(t);
  row("MD5 of 256 MiB vs md5sum", md5Ours, timeShell("md5sum '" + dir + "/big' > /dev/null"), ">= 0.9");

  // Compressed image to a file.
  {
    // The image is packed at level 6 before the clock starts, so both sides are timed on unpacking
    // alone.
    gzFile gz = gzopen((dir + "/diskimg.gz").c_str(), "wb6");
    std::FILE* in = std::fopen((dir + "/big").c_str(), "rb");
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) gzwrite(gz, buf.data(), static_cast<unsigned>(n));
    std::fclose(in);
    gzclose(gz);
  }
  // Creates the empty target outside the measured time.
  std::FILE* disk = std::fopen((dir + "/disk").c_str(), "wb");
  std::fclose(disk);
  UpdateHandler h(dir);
  t = Clock::now();
  h.RawCopy(dir + "/diskimg.gz", dir + "/disk");
  // Taken before row() is called, because the tool runs while the arguments of that call are
  // worked out.
  const double rawOurs = seconds(t);
  row("gz image to file vs zcat", rawOurs, timeShell("zcat '" + dir + "/diskimg.gz' > '" + dir + "/disk2'"), ">= 0.8");
  ::unlink((dir + "/disk").c_str());
  ::unlink((dir + "/disk2").c_str());

  // Unpacking a package of 64 MiB.
  std::system(("mkdir -p '" + dir + "/stage' && head -c 67108864 '" + dir + "/big' > '" + dir +
               "/stage/rootfs.img' && tar -cJf '" + dir + "/fwsystem' -C '" + dir + "/stage' .")
                  .c_str());
  // Started only after the stage folder has been filled and packed, as the xz compression would
  // otherwise count as unpacking time.
  t = Clock::now();
  h.ExtractArchive(dir + "/fwsystem", dir + "/unpack");
  const double tarOurs = seconds(t);
  row("unpacking 64 MiB vs tar -xJf", tarOurs,
      timeShell("mkdir -p '" + dir + "/unpack2' && tar -xJf '" + dir + "/fwsystem' -C '" + dir + "/unpack2'"),
      ">= 0.95");

  // GetStatus round trips against a bare REQ/REP echo.
  {
    // Shared by the client and the echo thread below. With different counts one of them would wait
    // forever for a message.
    constexpr int N = 5000;
    // Scales by the last index, so p = 1 stays in range: for 5000 samples p50 reads index 2499 and
    // p99 index 4949.
    auto percentile = [](std::vector<double> v, double p) {
      std::sort(v.begin(), v.end());
      return v[static_cast<size_t>(p * (v.size() - 1))];
    };
    // Sends one request at a time, as a REQ socket must have its reply before it may send again. A
    // sample runs from the first send until both parts of the reply are in, so the server needs to
    // answer with exactly two parts.
    auto measure = [&](const std::string& endpoint, const std::string& method, const std::string& body) {
      zmq::context_t ctx;
      zmq::socket_t req(ctx, zmq::socket_type::req);
      req.set(zmq::sockopt::linger, 0);
      req.connect(endpoint);
      std::vector<double> us;
      for (int i = 0; i < N; ++i) {
        const auto s = Clock::now();
        req.send(zmq::buffer(method), zmq::send_flags::sndmore);
        req.send(zmq::buffer(body));
        zmq::message_t a, b;
        (void)req.recv(a);
        (void)req.recv(b);
        us.push_back(seconds(s) * 1e6);
      }
      return std::make_pair(percentile(us, 0.5), percentile(us, 0.99));
    };
    ::mkdir((dir + "/update").c_str(), 0755);
    // The hooks return empty data at once, so the figure shows the cost of messaging and dispatch,
    // not of gathering a status.
    UpdaterRequests::Hooks hooks;
    hooks.status = [] { return Updater::RespStatus(); };
    hooks.sysInfo = [] { return SysInfoData(); };
    hooks.startUpdate = [] {};
    hooks.shutdown = [] {};
    hooks.run = [](const std::vector<std::string>&) { return 0; };
    UpdaterRequests requests(hooks, std::make_unique<FileStream>(dir + "/update"));
    zmq::context_t ctx;
    // The wildcard lets the system pick a free port, which is why the endpoint is read back from
    // the socket for the client.
    UpdaterRPC server(ctx, "tcp://127.0.0.1:*", requests);
    const std::string ep = kv8zmq::getEndpointFromSocket(server.GetSocket());
    std::atomic<bool> stop{false};
    std::thread serve([&] {
      // The flag is looked at between polls, so the thread ends only after the poll in progress
      // has returned.
      while (!stop)
        if (server.Poll(100)) server.ReadAndExecute();
    });
    const auto ours = measure(ep, "GetStatus", "");
    stop = true;
    serve.join();

    zmq::socket_t rep(ctx, zmq::socket_type::rep);
    rep.set(zmq::sockopt::linger, 0);
    rep.bind("tcp://127.0.0.1:*");
    const std::string repEp = kv8zmq::getEndpointFromSocket(rep);
    std::thread echo([&] {
      // Answers exactly as many requests as measure() sends and then ends by itself, so this
      // thread needs no stop flag.
      for (int i = 0; i < N; ++i) {
        zmq::message_t a, b;
        (void)rep.recv(a);
        (void)rep.recv(b);
        // Two parts, a name and an empty body, because the client reads two for each request.
        rep.send(zmq::buffer(std::string("RespStatus")), zmq::send_flags::sndmore);
        rep.send(zmq::buffer(std::string()));
      }
    });
    const auto raw = measure(repEp, "GetStatus", "");
    echo.join();
    std::printf("%-34s ours p50 %.0f us p99 %.0f us   raw REQ/REP p50 %.0f us p99 %.0f us (goal p99 < 5000 us)\n",
                "GetStatus round trip", ours.first, ours.second, raw.first, raw.second);
  }

  // The idle daemon: its main loop, event queue and battery subscriber.
  {
    UpdaterPaths paths;
    paths.pidFile = dir + "/updater.pid";
    paths.updateDir = dir + "/idle-update";
    paths.mscMount = dir + "/msc";
    paths.mscDevice = "/dev/bench-none";
    UpdaterEndpoints eps{"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:1",
                         "tcp://127.0.0.1:1"};
    UpdaterApp::Platform platform;
    platform.sysInfo = [] { return SysInfoData(); };
    platform.run = [](const std::vector<std::string>&) { return 0; };
    UpdaterApp app(UpdaterOptions(), paths, eps, platform);
    app.Start();
    std::atomic<bool> exit{false};
    std::thread loop([&] { app.Run(exit); });
    // Gives the start-up work a second to finish, so that it stays out of the idle figure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    struct rusage before, after;
    // Counts all threads of the process. This one only sleeps in between, and CPU time used by the
    // earlier benchmarks drops out in the subtraction.
    getrusage(RUSAGE_SELF, &before);
    const auto wall = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    getrusage(RUSAGE_SELF, &after);
    // User plus system time. The microsecond part may be negative and still adds up: from 1.9 s to
    // 2.1 s gives 1 s and -800000 us, together 0.2 s.
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    // As a share of one core, 0.05 s of CPU time over 10 s prints 0.500 %.
    std::printf("%-34s %.3f %% of one core over %.0f s (goal < 0.5 %%)\n", "idle CPU", 100.0 * cpu / seconds(wall),
                seconds(wall));
    // The flag has to be set before the join, which would otherwise wait for a loop that was never
    // told to leave. End() follows once Run() has returned.
    exit = true;
    loop.join();
    app.End(UpdaterApp::EXIT_END);
  }
  (void)digest;
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
