// The bridge on a pseudo-terminal: the test holds the master (the host's
// end) and links the slave where the bridge expects its port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kv8log.h"
#include "serial_handler.h"
#include "temp_dir.h"
#include "updater_rpc.h"
#include "zmq/event_queue.h"
#include "zmq/zmq_kv8.h"

using namespace updtest;
using namespace std::chrono_literals;

namespace {

class SerialHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((root / "update").c_str(), 0755);
    UpdaterRequests::Hooks hooks;
    hooks.status = [] {
      Updater::RespStatus s;
      s.set_update_ready(true);
      return s;
    };
    hooks.sysInfo = [] { return SysInfoData(); };
    hooks.startUpdate = [] {};
    hooks.shutdown = [] {};
    hooks.run = [](const std::vector<std::string>&) { return 0; };
    requests = std::make_unique<UpdaterRequests>(hooks, std::make_unique<FileStream>(root / "update"));
    server = std::make_unique<UpdaterRPC>(ctx, "tcp://127.0.0.1:*", *requests);
    serve = std::thread([this] {
      while (!stop)
        if (server->Poll(50)) server->ReadAndExecute();
    });
    events = std::make_unique<EventQueue>("tcp://127.0.0.1:*");
    ASSERT_NO_FATAL_FAILURE(plug());
  }
  void TearDown() override {
    handler.reset();
    stop = true;
    serve.join();
    if (master >= 0) ::close(master);
    if (opened >= 0) ::close(opened);
  }

  // A new cable: a fresh pty, its slave linked at the port's path.
  void plug() {
    if (master >= 0) ::close(master);
    int slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    // A new cable, never the number of the one pulled: the bridge, trying
    // the old one again, would open the new port before it is watched.
    if (lastPty == name) {
      int again = -1;
      ASSERT_EQ(::openpty(&again, &slave, name, nullptr, nullptr), 0);
      ::close(slave);
      ::close(master);
      master = again;
    }
    lastPty = name;
    // The slave's first open drops what the host wrote before: the host
    // waits for it.
    if (opened >= 0) ::close(opened);
    opened = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(opened, name, IN_OPEN), 0);
    ::unlink((root / "ttyGS0").c_str());
    ASSERT_EQ(::symlink(name, (root / "ttyGS0").c_str()), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  // True once the bridge has opened the port of the last plug().
  bool portOpened(std::chrono::milliseconds limit) {
    struct pollfd p = {opened, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // True once the bridge answers on the port: opened is not yet set up, and
  // what the host writes before the set-up may be lost, so it asks again.
  bool portAnswers(std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      send("GetStatus", "");
      if (HasFatalFailure()) return false;
      if (!receiveUntil("RespStatus", 500ms).empty()) return true;
    }
    return false;
  }

  void startHandler(int writeTimeoutMs = 3000) {
    handler = std::make_unique<SerialHandler>(root / "ttyGS0", kv8zmq::getEndpointFromSocket(server->GetSocket()),
                                              evtEndpoint(), writeTimeoutMs);
    handler->Start();
  }
  std::string evtEndpoint() {
    // The queue's socket lives in its worker; bind a known port instead.
    return evtEp;
  }

  void send(const std::string& type, const std::string& data) {
    const std::string f = SerialProtocol::createFrame(type, data);
    ASSERT_EQ(::write(master, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  }

  // Frames from the bridge until one of `type` arrives (or the time is up).
  std::vector<SerialProtocol::DataFrame> receiveUntil(const std::string& type, std::chrono::milliseconds limit) {
    std::vector<SerialProtocol::DataFrame> frames;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i)
        if (hostParser.parse(buf[i])) {
          frames.push_back(hostParser.getFrame());
          if (frames.back().protoBufTypeName == type) return frames;
        }
    }
    return frames;
  }

  // The bridge's subscription takes a while to reach the queue: probes go
  // out until one comes through, then a last one brings the rest home, so
  // nothing is left on the way.
  void syncEvents() {
    Updater::EvtUpdateInProgress probe;
    probe.set_progress(0);
    bool through = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !through && std::chrono::steady_clock::now() < until;) {
      events->Add(probe);
      through = !receiveUntil("EvtUpdateInProgress", 100ms).empty();
    }
    ASSERT_TRUE(through) << "no event reaches the bridge";
    probe.set_progress(1);
    events->Add(probe);
    for (;;) {
      auto frames = receiveUntil("EvtUpdateInProgress", 5s);
      ASSERT_FALSE(frames.empty());
      ASSERT_TRUE(probe.ParseFromString(frames.back().data));
      if (probe.progress() == 1) return;
    }
  }

  // Tries seen from outside: at the port's path a FIFO, which opens but is
  // no tty, so each try is one open of it. Seen `count` times, it goes.
  void seeTries(int count) {
    const std::string path = root / "ttyGS0";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, path.c_str(), IN_OPEN), 0);
    int seen = 0;
    for (auto until = std::chrono::steady_clock::now() + 20s; seen < count && std::chrono::steady_clock::now() < until;) {
      struct pollfd p = {in, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(struct inotify_event) char buf[4096];
      const ssize_t n = ::read(in, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        seen += (e->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
    ::close(in);
    ::unlink(path.c_str());
    ASSERT_GE(seen, count) << "the port is not tried again";
  }

  TempDir root;
  zmq::context_t ctx;
  std::unique_ptr<UpdaterRequests> requests;
  std::unique_ptr<UpdaterRPC> server;
  std::atomic<bool> stop{false};
  std::thread serve;
  std::string evtEp = kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB);
  std::unique_ptr<EventQueue> events;
  std::unique_ptr<SerialHandler> handler;
  int master = -1;
  int opened = -1;  // inotify on the slave
  std::string lastPty;  // the slave of the last plug()
  SerialProtocol hostParser;
};

TEST_F(SerialHandlerTest, RequestsRepliesAndEvents) {
  // The event queue binds the fixed port; the test runs in its own network namespace.
  events.reset();
  events = std::make_unique<EventQueue>(evtEp);
  startHandler();
  ASSERT_TRUE(portOpened(10s));
  ASSERT_TRUE(portAnswers(10s));
  ASSERT_NO_FATAL_FAILURE(send("GetStatus", ""));
  auto frames = receiveUntil("RespStatus", 5s);
  ASSERT_FALSE(frames.empty());
  Updater::RespStatus s;
  ASSERT_TRUE(s.ParseFromString(frames.back().data));
  EXPECT_TRUE(s.update_ready());

  // A body holding ETX bytes arrives whole.
  Updater::SendFile chunk;
  chunk.set_filename("fwsystem");
  chunk.set_data(std::string("\x03\x03\x02", 3));
  chunk.set_md5("");
  chunk.set_hasmore(true);
  ASSERT_NO_FATAL_FAILURE(send("SendFile", chunk.SerializeAsString()));
  frames = receiveUntil("RPCSuccess", 5s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(readFile(root / ("update/" + FileStream::PartName("fwsystem"))), std::string("\x03\x03\x02", 3));

  // A type no method has is answered, and logged escaped.
  kv8::LogCapture typeLog;
  ASSERT_NO_FATAL_FAILURE(send("Get\rStatus\x1b", ""));
  frames = receiveUntil("RPCError", 5s);
  ASSERT_FALSE(frames.empty());
  Updater::RPCError refused;
  ASSERT_TRUE(refused.ParseFromString(frames.back().data));
  EXPECT_EQ(refused.reqtype(), "Get\rStatus\x1b");
  EXPECT_EQ(refused.message(), "Unknown RPC method Get\rStatus\x1b");
  const auto errors = typeLog.texts(LOG_ERR);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "RPC exception, Unknown RPC method Get?Status?"), errors.end());
  for (const auto& line : typeLog.texts()) EXPECT_EQ(line.find_first_of("\x1b\r"), std::string::npos) << line;

  // A reply too long for a frame is logged, not sent.
  kv8::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(send(std::string(2100, 'M'), ""));
  EXPECT_TRUE(log.waitFor("[SerialHandler] Unable to send response: Serial frame of type RPCError", 5000ms));

  ASSERT_NO_FATAL_FAILURE(syncEvents());
  Updater::EvtUpdateInProgress progress;
  progress.set_progress(42);
  events->Add(progress);
  frames = receiveUntil("EvtUpdateInProgress", 5s);
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(progress.ParseFromString(frames.back().data));
  EXPECT_EQ(progress.progress(), 42u);
}

// Unplugging is noticed, costs no CPU while the cable is out, and a new
// cable works.
TEST_F(SerialHandlerTest, UnplugAndReplug) {
  kv8::LogCapture log;
  startHandler();
  ASSERT_TRUE(portOpened(10s));
  // Pulled once the bridge is set up on it.
  ASSERT_TRUE(portAnswers(10s));
  ::close(master);
  master = -1;
  ASSERT_TRUE(log.waitFor("SerialHandler: Hangup detected", 5000ms));
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(2s);
  getrusage(RUSAGE_SELF, &after);
  const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                     ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
  EXPECT_LT(cpu, 1.0) << "the bridge spins while unplugged";
  ASSERT_NO_FATAL_FAILURE(plug());
  ASSERT_TRUE(portOpened(10s));
  EXPECT_TRUE(portAnswers(10s));
}

// A port that cannot be opened (the gadget's tty gone) is tried every
// second, but said once until it is back, and once when it is.
TEST_F(SerialHandlerTest, MissingPortSaidOnce) {
  const std::string opening = "SerialHandler: error, Error opening UART " + root / "ttyGS0";
  kv8::LogCapture log;
  ::unlink((root / "ttyGS0").c_str());
  startHandler();
  ASSERT_TRUE(log.waitFor(opening, 5000ms));
  auto said = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.texts()) n += line.find(text) != std::string::npos;
    return n;
  };
  // Once the third try has begun, the first two have said what they say.
  ASSERT_NO_FATAL_FAILURE(seeTries(3));
  EXPECT_EQ(said(opening), 1u);
  EXPECT_EQ(said("tcgetattr"), 0u);
  ASSERT_NO_FATAL_FAILURE(plug());
  ASSERT_TRUE(log.waitFor("SerialHandler: " + root / "ttyGS0" + " is back", 5000ms));
  ASSERT_TRUE(portOpened(10s));
  EXPECT_TRUE(portAnswers(10s));
  // Gone again: said again, once.
  ::close(master);
  master = -1;
  ::unlink((root / "ttyGS0").c_str());
  ASSERT_TRUE(log.waitFor("SerialHandler: Hangup detected", 5000ms));
  ASSERT_TRUE(log.waitForCount(opening, 2, 5000ms));
  ASSERT_NO_FATAL_FAILURE(seeTries(3));
  EXPECT_EQ(said(opening), 2u);
  EXPECT_EQ(said("tcgetattr"), 0u);
  EXPECT_EQ(said(" is back"), 1u);
}

// A host that pauses reading gets whole frames only: the bridge waits for
// room instead of cutting a frame. A host that stops for longer than the
// deadline costs the port, which is opened again.
TEST_F(SerialHandlerTest, PausingHostGetsWholeFrames) {
  events.reset();
  events = std::make_unique<EventQueue>(evtEp);
  // A deadline far beyond the host's pause: what this half shows is the
  // wait for room, not the giving up.
  startHandler(20000);
  ASSERT_NO_FATAL_FAILURE(syncEvents());
  Updater::EvtUpdateResult big;
  big.set_errmsg(std::string(3000, 'e'));
  const std::string frame = SerialProtocol::createFrame("EvtUpdateResult", big.SerializeAsString());
  // Whole frames a pty holds for a host that does not read, set and written
  // as the bridge does.
  size_t fitting = 0;
  {
    int m = -1, sl = -1;
    ASSERT_EQ(::openpty(&m, &sl, nullptr, nullptr, nullptr), 0);
    struct termios tio;
    ::tcgetattr(sl, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(sl, TCSANOW, &tio);
    ::fcntl(sl, F_SETFL, O_NONBLOCK);
    while (::write(sl, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) ++fitting;
    ::close(sl);
    ::close(m);
  }
  ASSERT_LT(fitting, 20u) << "the pty holds all frames";
  kv8::LogCapture log;
  for (int i = 0; i < 20; ++i) events->Add(big);
  Updater::EvtUpdateInProgress last;
  last.set_progress(2);
  events->Add(last);
  // The host reads nothing until the bridge is on a frame the pty has no
  // room for (or has been stuck a while, should the pty hold less now).
  log.waitForCount("[SerialHandler] Tx EvtUpdateResult", fitting + 1, 5000ms);
  std::string bytes;
  SerialProtocol p;
  size_t framed = 0, frames = 0;
  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !ended && std::chrono::steady_clock::now() < until;) {
    struct pollfd pfd = {master, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      bytes.push_back(static_cast<char>(buf[i]));
      if (!p.parse(buf[i])) continue;
      framed += p.getFrame().frameLength;
      if (p.getFrame().protoBufTypeName == "EvtUpdateInProgress") {
        ended = true;
      } else {
        ++frames;
      }
    }
  }
  EXPECT_TRUE(ended) << "the frame queued last never came";
  EXPECT_EQ(frames, 20u);
  EXPECT_EQ(framed, bytes.size());
  EXPECT_FALSE(log.contains("Error writing to file-descriptor"));

  // Stalled beyond the deadline: the port is given up and opened again.
  startHandler(300);
  ASSERT_NO_FATAL_FAILURE(syncEvents());
  for (int i = 0; i < 20; ++i) events->Add(big);
  EXPECT_TRUE(log.waitFor("SerialHandler: error, Error writing to file-descriptor", 10000ms));
}

}  // namespace
