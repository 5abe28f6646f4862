// The bridge on a pseudo-terminal: the test holds the master (the host's
// end) and links the slave where the bridge expects its port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    plug();
  }
  void TearDown() override {
    handler.reset();
    stop = true;
    serve.join();
    if (master >= 0) ::close(master);
  }

  // A new cable: a fresh pty, its slave linked at the port's path.
  void plug() {
    if (master >= 0) ::close(master);
    int slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    ::unlink((root / "ttyGS0").c_str());
    ASSERT_EQ(::symlink(name, (root / "ttyGS0").c_str()), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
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
  SerialProtocol hostParser;
};

TEST_F(SerialHandlerTest, RequestsRepliesAndEvents) {
  // The event queue binds the fixed port; the test runs in its own network namespace.
  events.reset();
  events = std::make_unique<EventQueue>(evtEp);
  startHandler();
  std::this_thread::sleep_for(300ms);
  send("GetStatus", "");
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
  send("SendFile", chunk.SerializeAsString());
  frames = receiveUntil("RPCSuccess", 5s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(readFile(root / ("update/" + FileStream::PartName("fwsystem"))), std::string("\x03\x03\x02", 3));

  // A type no method has is answered, and logged escaped.
  kv8::LogCapture typeLog;
  send("Get\rStatus\x1b", "");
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
  send(std::string(2100, 'M'), "");
  EXPECT_TRUE(log.waitFor("[SerialHandler] Unable to send response: Serial frame of type RPCError", 5000ms));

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
  std::this_thread::sleep_for(300ms);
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
  plug();
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) {
    send("GetStatus", "");
    answered = !receiveUntil("RespStatus", 1500ms).empty();
  }
  EXPECT_TRUE(answered);
}

// A port that cannot be opened (the gadget's tty gone) is tried every
// second, but said once until it is back, and once when it is.
TEST_F(SerialHandlerTest, MissingPortSaidOnce) {
  const std::string opening = "SerialHandler: error, Error opening UART " + root / "ttyGS0";
  kv8::LogCapture log;
  ::unlink((root / "ttyGS0").c_str());
  startHandler();
  ASSERT_TRUE(log.waitFor(opening, 5000ms));
  std::this_thread::sleep_for(3500ms);  // three more tries
  auto said = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.texts()) n += line.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(said(opening), 1u);
  plug();
  ASSERT_TRUE(log.waitFor("SerialHandler: " + root / "ttyGS0" + " is back", 5000ms));
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) {
    send("GetStatus", "");
    answered = !receiveUntil("RespStatus", 1500ms).empty();
  }
  EXPECT_TRUE(answered);
  // Gone again: said again, once.
  ::close(master);
  master = -1;
  ::unlink((root / "ttyGS0").c_str());
  ASSERT_TRUE(log.waitFor("SerialHandler: Hangup detected", 5000ms));
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(said(opening), 2u);
  EXPECT_EQ(said(" is back"), 1u);
}

// A host that pauses reading gets whole frames only: the bridge waits for
// room instead of cutting a frame. A host that stops for longer than the
// deadline costs the port, which is opened again.
TEST_F(SerialHandlerTest, PausingHostGetsWholeFrames) {
  events.reset();
  events = std::make_unique<EventQueue>(evtEp);
  kv8::LogCapture log;
  startHandler(3000);
  std::this_thread::sleep_for(300ms);
  Updater::EvtUpdateResult big;
  big.set_errmsg(std::string(3000, 'e'));
  for (int i = 0; i < 20; ++i) events->Add(big);
  std::this_thread::sleep_for(1000ms);  // far more than the pty holds is waiting now
  std::string bytes;
  auto quiet = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < quiet) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      bytes.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      quiet = std::chrono::steady_clock::now() + 1500ms;
    }
  }
  SerialProtocol p;
  size_t framed = 0, frames = 0;
  for (unsigned char b : bytes)
    if (p.parse(b)) {
      framed += p.getFrame().frameLength;
      ++frames;
    }
  EXPECT_EQ(frames, 20u);
  EXPECT_EQ(framed, bytes.size());
  EXPECT_FALSE(log.contains("Error writing to file-descriptor"));

  // Stalled beyond the deadline: the port is given up and opened again.
  startHandler(300);
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 20; ++i) events->Add(big);
  EXPECT_TRUE(log.waitFor("SerialHandler: error, Error writing to file-descriptor", 10000ms));
}

}  // namespace
