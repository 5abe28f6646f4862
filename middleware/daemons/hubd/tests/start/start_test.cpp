// hubd's start (its process core, with every part of the real daemon) while
// its router thread answers late, as on a starved CPU: a router placed
// between hubd's parts and the router holds the first request, the gadget
// port's registration, for longer than a request of a running hubd waits.
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hubd_process.h"
#include "hubd_router.pb.h"
#include "kv8log.h"
#include "late_router.h"
#include "test_interfaces.h"

using namespace std::chrono_literals;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;
using hubdtest::Within;

namespace {

std::string Ipc(const std::string& tag) { return "ipc://@hubd-start-" + std::to_string(getpid()) + "-" + tag; }

// hubd's core on a thread of its own, stopped through its wake-up descriptor
// as the stop signal does.
struct Hubd {
  Hubd() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    ep.rpc = Ipc("rpc");
    ep.eventPub = Ipc("evt");
    ep.routerReq = Ipc("rreq");
    ep.routerPub = Ipc("rpub");
    ep.netReq = Ipc("nreq");
    ep.netPub = Ipc("npub");
    ep.btReq = Ipc("breq");
    ep.btPub = Ipc("bpub");
    ep.usbReq = Ipc("ureq");
    ep.usbPub = Ipc("upub");
    ep.gadgetDevice = "/dev/hubd-start-test-no-gadget";
    ep.gadgetState = "/dev/hubd-start-test-no-state";
    ep.routerCalls = Ipc("late");
  }
  ~Hubd() {
    Stop();
    ::close(wakeFd);
  }
  void Start() {
    t = std::thread([this] {
      try {
        status = hubd::RunHubd(ctx, wakeFd, ep);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    });
  }
  void Stop() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    if (t.joinable()) t.join();
  }
  bool Pings() {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(ep.rpc);
    SendFrames(s, {"Ping", ""});
    return RecvFrames(s, 200) == std::vector<std::string>{"Pong", ""};
  }
  std::vector<std::string> Interfaces() {
    zmq::socket_t s(ctx, zmq::socket_type::req);
    s.set(zmq::sockopt::linger, 0);
    s.connect(ep.routerReq);
    protoHubd::router::Request q;
    q.mutable_getinterfaces();
    SendFrames(s, {q.SerializeAsString()});
    const auto f = RecvFrames(s, 2000);
    protoHubd::router::Reply r;
    std::vector<std::string> out;
    if (f.size() == 1 && r.ParseFromString(f[0]))
      for (const auto& i : r.getinterfaces().interfaces()) out.push_back(i.name());
    return out;
  }

  zmq::context_t ctx;
  int wakeFd;
  hubd::HubdEndpoints ep;
  std::thread t;
  std::atomic<bool> done{false};
  int status = -1;
  std::string failure;
};

// The router takes the start's registration only late: the
// start waits for it and goes on, the gadget port registered, the
// supervision port answering. Stopped while it waits, hubd ends at once,
// as after a start.
TEST(HubdStart, WaitsForItsRouterHoweverLateItAnswers) {
  const struct {
    const char* what;
    bool stopWhileHeld;
  } rows[] = {{"the router answers late", false}, {"stopped while the start waits", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    kv8::LogCapture log;
    Hubd h;
    hubdtest::LateRouter late(h.ctx, h.ep.routerCalls, h.ep.routerReq);
    late.Hold();
    h.Start();
    ASSERT_TRUE(Within(20s, [&] { return late.Holding() || h.done; })) << h.failure;
    ASSERT_FALSE(h.done) << h.failure;
    if (row.stopWhileHeld) {
      const auto asked = std::chrono::steady_clock::now();
      const uint64_t one = 1;
      ASSERT_EQ(::write(h.wakeFd, &one, sizeof one), 8);
      ASSERT_TRUE(Within(10s, [&] { return h.done.load(); }));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
      EXPECT_EQ(h.failure, "");
      EXPECT_EQ(h.status, 0);
      EXPECT_TRUE(log.contains("Terminating"));
      continue;
    }
    // A router that late: held until a request asked later has given up
    // after twice what a running hubd's requests wait (once more for a
    // starved thread to act on it), timed on a clock as busy as hubd's.
    hubd::RouterProxy probe(h.ctx, h.ep.routerCalls);
    protoHubd::router::Request q;
    q.mutable_getinterfaces();
    EXPECT_THROW(probe.SendRequest(q, 2 * hubd::RouterProxy2::TIMEOUT_MS), kv8::GenericException);
    EXPECT_FALSE(h.done) << "the start gave up: " << h.failure;
    late.Release();
    ASSERT_TRUE(Within(30s, [&] { return h.Pings() || h.done; })) << h.failure;
    ASSERT_FALSE(h.done) << h.failure;
    EXPECT_EQ(h.Interfaces(), std::vector<std::string>{"serialUSB-OTG"});
    h.Stop();
    EXPECT_EQ(h.status, 0) << h.failure;
  }
}

}  // namespace
