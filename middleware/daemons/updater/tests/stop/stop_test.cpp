// What the updater's stops do with what is still queued: the file stream's
// requests that wait for their forward are counted as they go, and the
// events of the last moment before the power goes reach the subscribers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kv8log.h"
#include "temp_dir.h"
#include "updater_app.h"
#include "zmq/zmq_kv8.h"
#include "zmq_file_stream.h"

using namespace updtest;
using namespace std::chrono_literals;

namespace {

void publish(zmq::socket_t& pub, const std::string& type, const std::string& body) {
  pub.send(zmq::buffer(type), zmq::send_flags::sndmore);
  pub.send(zmq::buffer(body));
}

// The stream stops while requests wait for their forward (the updater, busy
// with an update, does not answer the one forwarded): they go, and one log
// line counts them.
TEST(UpdaterStop, RequestsTheStreamStillHoldsAreCountedAsTheyGo) {
  zmq::context_t ctx;
  // The updater's request port, taking requests and answering none.
  zmq::socket_t updater(ctx, zmq::socket_type::router);
  updater.set(zmq::sockopt::linger, 0);
  updater.bind("tcp://127.0.0.1:*");
  kv8::LogCapture log;
  ZmqFileStream stream("tcp://127.0.0.1:*", kv8zmq::getEndpointFromSocket(updater));
  stream.Start();
  zmq::socket_t pub(ctx, zmq::socket_type::xpub);
  pub.set(zmq::sockopt::linger, 0);
  pub.connect(stream.BoundEndpoint());
  zmq::message_t subscription;
  ASSERT_TRUE(pub.recv(subscription)) << "the stream did not subscribe";

  publish(pub, "StartUpdate", "");
  zmq::message_t frame;
  updater.set(zmq::sockopt::rcvtimeo, 30000);
  ASSERT_TRUE(updater.recv(frame)) << "the first request was not forwarded";
  for (int i = 0; i < 3; ++i) publish(pub, "SendFile", "chunk");
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (stream.Queued() < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(stream.Queued(), 3u);
  stream.Stop();
  EXPECT_TRUE(log.contains("[ZmqFileStream] Stopped: 3 received requests not forwarded"));
}

// A drive whose host comes and goes as the updater enables and disables it.
class Drive : public MassStorageDrive {
 public:
  void Enable() override { Tell(true); }
  void Disable() override { Tell(false); }
  void Tell(bool connected) {
    if (ConnectedChanged) ConnectedChanged(connected);
  }
};

// The power goes at once, and everything with it, as on the device.
class SuddenPower : public kv8::PowerControl {
 public:
  void Sync() override {}
  int Reboot(int) override { ::_exit(0); }
};

// The updater powers the device off (a request, the battery): the drive's
// last status, published in the stop itself, reaches the subscribers before
// the power goes. The updater runs in a child process, which the power-off
// ends at once.
TEST(UpdaterStop, TheLastStatusReachesTheSubscribersBeforeThePowerGoes) {
  TempDir dir;
  const std::string evt = kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB);
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    UpdaterPaths paths;
    paths.pidFile = dir / "updater.pid";
    paths.updateDir = dir / "update";
    paths.mscMount = dir / "msc";
    paths.mscDevice = "/dev/stop-test-none";
    UpdaterEndpoints eps{"tcp://127.0.0.1:*", evt, "tcp://127.0.0.1:*", "tcp://127.0.0.1:1", "tcp://127.0.0.1:1"};
    SuddenPower power;
    Drive* drive = nullptr;
    UpdaterApp::Platform platform;
    platform.power = &power;
    platform.sysInfo = [] { return SysInfoData(); };
    platform.run = [](const std::vector<std::string>&) { return 0; };
    platform.makeDrive = [&drive] {
      auto d = std::make_unique<Drive>();
      drive = d.get();
      return std::unique_ptr<MassStorageDrive>(std::move(d));
    };
    UpdaterApp app(UpdaterOptions(), paths, eps, platform);
    app.Start();
    // The host's drive comes and goes until the test has heard a status:
    // its subscription has reached the publisher.
    char byte = 0;
    bool connected = true;
    for (;;) {
      pollfd p{go[0], POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) break;
      connected = !connected;
      drive->Tell(connected);
    }
    (void)!::read(go[0], &byte, 1);
    drive->Tell(true);
    (void)!::write(ready[1], "r", 1);
    // The power goes once the test has heard the drive there.
    (void)!::read(go[0], &byte, 1);
    app.End(UpdaterApp::EXIT_POWER_OFF);
    ::_exit(3);  // the power did not go
  }
  ::close(go[0]);
  ::close(ready[1]);
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "EvtStatusChanged");
  sub.set(zmq::sockopt::rcvtimeo, 100);
  sub.connect(evt);
  // The statuses come so far (waiting up to 100 ms for the first); the
  // last one heard.
  auto take = [&](Updater::RespStatus& last) {
    bool any = false;
    zmq::message_t topic, body;
    while (sub.recv(topic, any ? zmq::recv_flags::dontwait : zmq::recv_flags::none)) {
      if (!topic.more() || !sub.recv(body)) continue;
      Updater::EvtStatusChanged e;
      if (e.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
        last = e.status();
        any = true;
      }
    }
    return any;
  };
  Updater::RespStatus last;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!take(last) && std::chrono::steady_clock::now() < end) {
  }
  (void)!::write(go[1], "g", 1);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the updater ended early";
  const auto heard = std::chrono::steady_clock::now() + 30s;
  while (!last.msc_connected() && std::chrono::steady_clock::now() < heard) take(last);
  ASSERT_TRUE(last.msc_connected()) << "the drive's coming was not heard";
  (void)!::write(go[1], "e", 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the power did not go";
  take(last);
  EXPECT_FALSE(last.msc_connected()) << "the drive's last status did not come";
  ::close(go[1]);
  ::close(ready[0]);
}

}  // namespace
