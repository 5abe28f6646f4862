// hubd's stop (its process core, every real part, stopped through its
// wake-up descriptor as the stop signal does) while a paired tablet writes
// numbered pieces through the BlueZ stand-in at full speed and a channel
// client reads them: every write answered taken reaches the client, every
// other one was refused, so the tablet still has it.
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bluez_mock.h"
#include "hubd_intf.pb.h"
#include "hubd_process.h"
#include "hubd_router.pb.h"
#include "kv8log.h"
#include "link_id.h"
#include "test_interfaces.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hubdtest::BluezMock;
using hubdtest::RecvFrames;
using hubdtest::SendFrames;
namespace router = protoHubd::router;

namespace {

const std::string kDev = "C4:11:22:33:44:01";

std::string Ipc(const std::string& tag) { return "ipc://@hubd-btstop-" + std::to_string(getpid()) + "-" + tag; }

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/hubd_btstop_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The tablet's app: each piece once the last is answered, as a central
// writes; the answers (empty: taken, else the error's name) in order.
class Writer {
 public:
  explicit Writer(const std::string& busAddress) {
    t = std::thread([this, busAddress] {
      auto conn = sdbus::createSessionBusConnectionWithAddress(busAddress);
      auto central = sdbus::createProxy(*conn, "org.bluez", "/");
      for (int n = 0; !stop; ++n) {
        std::string error;
        try {
          central->callMethod("CentralWrite").onInterface("org.bluez.Mock").withArguments(Piece(n));
        } catch (const sdbus::Error& e) {
          error = e.getName();
        }
        std::lock_guard<std::mutex> lk(m);
        answers.push_back(error);
      }
    });
  }
  ~Writer() { Join(); }
  void Join() {
    stop = true;
    if (t.joinable()) t.join();
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lk(m);
    return answers;
  }
  static std::vector<uint8_t> Piece(int n) {
    char text[21];
    std::snprintf(text, sizeof text, "piece %013d\n", n);
    return std::vector<uint8_t>(text, text + 20);
  }

 private:
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<std::string> answers;
  std::thread t;
};

router::Reply RouterCall(zmq::context_t& ctx, const std::string& ep, const router::Request& q) {
  zmq::socket_t s(ctx, zmq::socket_type::req);
  s.set(zmq::sockopt::linger, 0);
  s.connect(ep);
  SendFrames(s, {q.SerializeAsString()});
  const auto f = RecvFrames(s, 5000);
  router::Reply r;
  if (f.size() != 1 || !r.ParseFromString(f[0])) r.mutable_error()->set_name("no reply");
  return r;
}

}  // namespace

TEST(HubdBtStop, EveryWriteTheTabletHadTakenReachesTheClientTheOthersAreRefused) {
  kv8::LogCapture cap;
  TempDir tmp;
  const fs::path dir = tmp.path;
  fs::create_directories(dir / "debug");
  fs::create_directories(dir / "var");
  std::ofstream(dir / "serialno") << "4711\n";
  BluezMock mock;
  mock.AddAdapter();
  mock.AddDevice(kDev, "tablet");
  mock.Connect(kDev);
  mock.Pair(kDev);

  zmq::context_t ctx;
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(wakeFd, 0);
  hubd::HubdEndpoints ep;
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
  ep.gadgetDevice = "/dev/hubd-btstop-test-no-gadget";
  ep.gadgetState = "/dev/hubd-btstop-test-no-state";
  ep.btBus = mock.Address();
  ep.btFiles = dir.string();
  std::atomic<bool> done{false};
  int status = -1;
  std::thread hubd([&] {
    try {
      status = hubd::RunHubd(ctx, wakeFd, ep);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    done = true;
  });
  struct Stopper {
    std::thread& t;
    int fd;
    ~Stopper() {
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
      if (t.joinable()) t.join();
      ::close(fd);
    }
  } stopper{hubd, wakeFd};

  // The tablet's link, routed to the channel; a client as Lumora's link
  // layer is one, which marks its last write at hubd's farewell.
  const std::string link = "lairdVSP-" + kDev;
  const uint32_t linkId = hubd::CalcLinkIDFromName(link);
  router::Request route;
  route.mutable_addroute()->set_id(router::BLUETOOTH);
  route.mutable_addroute()->set_linkid(linkId);
  ASSERT_TRUE(BluezMock::Eventually([&] { return RouterCall(ctx, ep.routerReq, route).has_ok(); }, 30s))
      << "the tablet's link never came";
  router::Request getCh;
  getCh.mutable_getchannel()->set_id(router::BLUETOOTH);
  const auto channel = RouterCall(ctx, ep.routerReq, getCh).getchannel().channel();
  zmq::socket_t pub(ctx, zmq::socket_type::pub), sub(ctx, zmq::socket_type::sub);
  pub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "");
  pub.connect(channel.endpointsub());
  sub.connect(channel.endpointpub());
  std::string got;
  bool marked = false;
  // One message of the channel: pieces are kept, a farewell is marked.
  auto serve = [&](int timeoutMs) {
    const auto f = RecvFrames(sub, timeoutMs);
    if (f.size() != 3) return false;
    protoHubd::intf::ConnCheck farewell;
    if (f[1] == "Farewell" && farewell.ParseFromString(f[2])) {
      protoHubd::intf::ConnCheck mark;
      mark.set_check_id(1);
      mark.set_farewell(farewell.check_id());
      SendFrames(pub, {"DSTINTF:", "ConnCheck", mark.SerializeAsString()});
      marked = true;
    } else if (f[0] == "SRCINTF:" + std::to_string(linkId) && f[1] == "DataPacket") {
      protoHubd::intf::DataPacket p;
      if (p.ParseFromString(f[2])) got += p.data();
    }
    return true;
  };
  protoHubd::intf::ConnCheck check;
  bool answered = false;
  for (int i = 0; i < 200 && !answered; ++i) {
    SendFrames(pub, {"DSTINTF:" + std::to_string(linkId), "ConnCheck", check.SerializeAsString()});
    const auto f = RecvFrames(sub, 50);
    answered = f.size() == 3 && f[1] == "ConnCheck";
  }
  ASSERT_TRUE(answered) << "the channel's path to the link never stood";

  // Full speed until the client has had a good part, then the stop signal,
  // the tablet writing on.
  Writer writer(mock.Address());
  while (got.size() < 200 * 20u) ASSERT_TRUE(serve(10000)) << "the tablet's pieces did not come";
  const uint64_t one = 1;
  ASSERT_EQ(::write(wakeFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  while (!done) serve(20);
  writer.Join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(marked) << "hubd said no farewell";

  const auto answers = writer.Answers();
  size_t taken = 0;
  while (taken < answers.size() && answers[taken].empty()) ++taken;
  size_t takenLater = 0;
  for (size_t i = taken; i < answers.size(); ++i) takenLater += answers[i].empty() ? 1 : 0;
  EXPECT_EQ(takenLater, 0u) << "a write was taken after one was refused";
  EXPECT_LT(taken, answers.size()) << "no write was refused: the stop came after the tablet's last";
  // What hubd passed on before it ended is in the client's queue.
  while (got.size() < taken * 20 && serve(5000)) {
  }
  std::printf("[ pieces   ] %zu written, %zu taken, %zu reached the client, %zu refused\n", answers.size(), taken,
              got.size() / 20, answers.size() - taken);
  std::string want;
  for (size_t n = 0; n < taken; ++n) {
    const auto p = Writer::Piece(static_cast<int>(n));
    want.append(p.begin(), p.end());
  }
  EXPECT_EQ(got.size() / 20, taken) << "pieces taken but not passed on";
  EXPECT_TRUE(got == want) << "the pieces differ";
  EXPECT_FALSE(cap.contains("dropped unread"));
}
