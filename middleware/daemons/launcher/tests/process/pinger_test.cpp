// Ping exchange against an in-process responder, on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <zmq.hpp>

#include "fake_clock.h"
#include "launcher/pinger.h"
#include "launcher/process.h"

using namespace launcher;
using namespace std::chrono_literals;

namespace {

// REP socket on a free loopback port answering each request with `reply`
// (no frames: silent).
class Responder {
 public:
  // The thread starts last, once the socket is bound and the endpoint is known. From then on only
  // run() uses the socket, as a ZeroMQ socket must not be shared between threads without care.
  explicit Responder(std::vector<std::string> reply) : reply_(std::move(reply)), sock_(ctx_, zmq::socket_type::rep) {
    sock_.set(zmq::sockopt::linger, 0);
    // The system picks a free port; last_endpoint then gives the real address for the pinger to
    // connect to.
    sock_.bind("tcp://127.0.0.1:*");
    endpoint = sock_.get(zmq::sockopt::last_endpoint);
    thread_ = std::thread([this] { run(); });
  }
  // The flag must be set before the join, or run() would not end. The join comes before the
  // members go, so the thread cannot touch a destroyed socket.
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  std::string endpoint;
  std::atomic<int> requests{0};

 private:
  void run() {
    while (!stop_) {
      zmq::pollitem_t item{static_cast<void*>(sock_), 0, ZMQ_POLLIN, 0};
      // The limit of 20 ms lets the loop look at stop_ again even when no request comes.
      if (zmq::poll(&item, 1, std::chrono::milliseconds(20)) <= 0) continue;
      zmq::message_t m;
      bool more = true;
      while (more && sock_.recv(m, zmq::recv_flags::dontwait)) more = m.more();
      ++requests;
      for (size_t i = 0; i < reply_.size(); ++i)
        sock_.send(zmq::buffer(reply_[i]), i + 1 < reply_.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
  }
  std::vector<std::string> reply_;
  // Declared before the socket, so it is destroyed after it; a context cannot finish while one of
  // its sockets is open.
  zmq::context_t ctx_;
  zmq::socket_t sock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs process() until the state leaves PING_WAIT_RESP or `limit` passes in
// real time (the fake clock stays put, so no time-out can happen meanwhile).
void settle(Pinger& p, std::chrono::milliseconds limit = 5s) {
  // The limit uses the real clock, because the answer crosses a real socket while the pinger's own
  // time stands still.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (p.state() == PING_WAIT_RESP && std::chrono::steady_clock::now() < end) {
    p.process();
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

TEST(LauncherPinger, AnswersDecideFailures) {
  // Two rounds are played for each reply. A good answer sets the count to 0, so the result is
  // either 0 or one failure for each round.
  struct Case {
    const char* title;
    std::vector<std::string> reply;
    uint32_t failuresAfterTwoRounds;
  } cases[] = {
      {"Pong with a second frame", {"Pong", ""}, 0},
      {"Pong with a non-empty second frame", {"Pong", "x"}, 0},
      {"three frames", {"Pong", "", ""}, 0},
      {"one frame only", {"Pong"}, 2},
      {"other topic", {"Pang", ""}, 2},
      {"silent", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Responder r(c.reply);
    FakeClock clock;
    std::vector<std::string> warnings;
    Logger log([&](int prio, const std::string& t) {
      if (prio == LOG_WARNING) warnings.push_back(t);
    });
    // Initial wait, interval and time-out are 1000 ms each, so the steps of 999 ms and 1 ms below
    // test the exact limits.
    Pinger p("prog", r.endpoint, PingTimes{1000, 1000, 1000}, log, clock.clock());
    p.reset_state();
    p.process();
    EXPECT_EQ(p.state(), PING_INIT);
    // At 999 ms the wait is not over; the next millisecond reaches it, as the limit itself counts
    // as elapsed.
    clock.advance(999ms);
    p.process();
    EXPECT_EQ(p.state(), PING_INIT);
    clock.advance(1ms);
    p.process();
    ASSERT_EQ(p.state(), PING_NOTSENT);
    for (int round = 0; round < 2; ++round) {
      clock.advance(1000ms);
      p.process();
      ASSERT_EQ(p.state(), PING_WAIT_RESP);
      // Replies with two or more frames get up to 5 s to arrive on a slow machine. The "Pang" row
      // uses up all of it, since its answer is read but not accepted. The others can never succeed
      // and need only a short wait.
      settle(p, c.reply.size() >= 2 ? 5s : 300ms);
      // Still waiting means no valid answer came: the state must hold at 999 ms and give up at
      // 1000 ms.
      if (p.state() == PING_WAIT_RESP) {
        clock.advance(999ms);
        p.process();
        EXPECT_EQ(p.state(), PING_WAIT_RESP);
        clock.advance(1ms);
        p.process();
      }
      EXPECT_EQ(p.state(), PING_NOTSENT);
    }
    EXPECT_EQ(p.failures(), c.failuresAfterTwoRounds);
    // Each time-out logs one warning, so both counts agree.
    EXPECT_EQ(warnings.size(), c.failuresAfterTwoRounds);
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0], "Ping to prog (" + r.endpoint + ") timed out\n");
    }
  }
}

// A good answer clears the count; the process check fails from two on.
TEST(LauncherPinger, ProcessPingFailsAfterTwoTimeOuts) {
  FakeClock clock;
  std::vector<std::string> errors;
  Logger log([&](int prio, const std::string& t) {
    if (prio == LOG_ERR) errors.push_back(t);
  });
  // Nobody listens on this port: sends queue, answers never come.
  auto pinger = std::make_shared<Pinger>("prog", "tcp://127.0.0.1:9", PingTimes{0, 1000, 1000}, log, clock.clock());
  ProcessSpec s;
  s.name = "prog";
  s.path = "/bin/true";
  // Never started: ping() needs only the pinger, and the pid in the message below is therefore -1.
  Process proc(s, pinger, log, clock.clock());
  pinger->reset_state();
  EXPECT_TRUE(proc.ping());  // init over
  EXPECT_TRUE(proc.ping());  // not sent yet: the interval starts at the process start
  clock.advance(1000ms);
  EXPECT_TRUE(proc.ping());  // sent
  clock.advance(1000ms);
  // The time-out does not move last_sent_, so the interval has already passed too and the next
  // call can send.
  EXPECT_TRUE(proc.ping());  // first time-out
  EXPECT_EQ(pinger->failures(), 1u);
  EXPECT_TRUE(proc.ping());  // sent at once
  clock.advance(1000ms);
  // The count reaches 2 in this very call, and ping() reads it after process() has run, so the
  // failure shows at once.
  EXPECT_FALSE(proc.ping());  // second time-out
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "prog (pid -1) didn't respond to ping after 2 attempts\n");
  pinger->reset_state();
  EXPECT_EQ(pinger->failures(), 0u);
  EXPECT_EQ(pinger->state(), PING_INIT);
}

// ZeroMQ refuses the unknown protocol when connecting. That throws inside send_ping(), which logs
// it and returns false, so the pinger never waits for an answer and no time-out can be counted.
TEST(LauncherPinger, BadEndpointIsLoggedAndNotCounted) {
  FakeClock clock;
  std::vector<std::string> errors;
  Logger log([&](int prio, const std::string& t) {
    if (prio == LOG_ERR) errors.push_back(t);
  });
  Pinger p("prog", "nonsense://x", PingTimes{0, 0, 1000}, log, clock.clock());
  // With all waits but the time-out at 0, the first call only leaves PING_INIT; the second and
  // third each try to send, which gives the two errors expected below.
  p.process();
  p.process();
  EXPECT_EQ(p.state(), PING_NOTSENT);
  p.process();
  EXPECT_EQ(p.failures(), 0u);
  ASSERT_EQ(errors.size(), 2u);
  // rfind from position 0 tests the start of the line only; the rest is ZeroMQ's own error text.
  EXPECT_EQ(errors[0].rfind("Error sending ping to prog (nonsense://x): ", 0), 0u) << errors[0];
}
