// The stand-in itself: frame bytes, the raw pty and the tick counter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tusim/timing_unit_sim.h"

namespace {

// Reads from fd until `want` bytes arrived or 10 s passed.
std::string ReadAll(int fd, size_t want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The wait is cut into 100 ms slices so that the deadline is checked again even when no data
    // comes. On a timeout the caller gets the shorter string, and its comparison fails.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(Frames, MatchTheUnitsLayout) {
  struct Case {
    const char* what;
    std::string frame;
    std::string expected;
  };
  // Literal strings pin the layout and checksum, while the other rows compare against Frame
  // itself. For the empty payload the characters of "$000C1234" add up to 449, which is 0x1C1, so
  // the checksum is C1.
  const Case cases[] = {
      {"worked example", tusim::TimingInputFrame(80000000000000, true, 3),
       "$00260020000048C2739500000100000003CB\r"},
      {"no payload", tusim::Frame(0x1234, ""), "$000C1234C1\r"},
      {"bluetooth", tusim::BtConnectFrame(0x1234, {0xA1, 0xB2, 0xC3, 0xD4}),
       tusim::Frame(0xF001, "0000000000001234A1B2C3D4")},
      {"radio", tusim::RadioFrame(1, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8}),
       tusim::Frame(0x0060, "00000000000000010203" "0102030405060708")},
      {"checksum", tusim::Corrupt(tusim::TimingInputFrame(80000000000000, true, 3), tusim::Corruption::Checksum),
       "$00260020000048C2739500000100000003CC\r"},
      {"no terminator", tusim::Corrupt(tusim::Frame(0x20, ""), tusim::Corruption::NoTerminator),
       tusim::Frame(0x20, "").substr(0, 11)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.frame, c.expected) << c.what;
  // Characters 5 to 8 hold the command id, and 30 data bytes must select the long one.
  EXPECT_EQ(tusim::RadioFrame(1, 2, 3, std::vector<uint8_t>(30, 0)).substr(5, 4), "0061");
}

TEST(Frames, BurstFillsTheRingWithWholeFrames) {
  size_t n = 0;
  const std::string b = tusim::Burst(tusim::kRingCapacity, 100, 1, &n);
  const size_t frameLen = tusim::TimingInputFrame(0, true, 3).size();
  EXPECT_EQ(n, tusim::kRingCapacity / frameLen);
  EXPECT_EQ(b.size(), n * frameLen);
  // Ticks start at 100 and rise by 1, so frame n carries 100 + n - 1; with 215 frames the last
  // tick is 314.
  EXPECT_EQ(b.substr(b.size() - frameLen), tusim::TimingInputFrame(100 + static_cast<int64_t>(n) - 1, true, 3));
}

TEST(Pty, DeliversBurstUnchangedAndHangsUp) {
  tusim::TimingUnitSim sim;
  int fd = open(sim.SlavePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A ring full of frames: every CR stays a CR, nothing is echoed or lost.
  const std::string burst = tusim::Burst(tusim::kRingCapacity, 1, 1);
  // Write can block until the reader makes room, so it runs on its own thread while this one
  // drains the slave.
  std::thread writer([&] { sim.Write(burst); });
  EXPECT_EQ(ReadAll(fd, burst.size()), burst);
  writer.join();

  sim.HangUp();
  pollfd p{fd, POLLIN, 0};
  // All data has been read by now, so the poll can return just for the hang-up, which POLLHUP
  // reports without being asked for.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  close(fd);
}

TEST(TickCounter, FollowsItsClockAndAdjustments) {
  int64_t nanos = 1'000'000'000;  // 1 s
  tusim::TickCounter t([&] { return nanos; });
  EXPECT_EQ(t.Now(), 50000);
  // 159999 ns is one short of eight ticks, so the count must round down to seven.
  nanos += 20000 * 7 + 19999;  // seven whole ticks and a bit
  EXPECT_EQ(t.Now(), 50007);
  t.Set(80000000000000);
  EXPECT_EQ(t.Now(), 80000000000000);
  nanos += 1'000'000'000;
  EXPECT_EQ(t.Now(), 80000000050000);
  t.Add(-50000);
  EXPECT_EQ(t.Now(), 80000000000000);
  // 40000 ns ahead is two ticks. At takes the reading as its argument, so the captured clock does
  // not move.
  EXPECT_EQ(t.At(nanos + 40000), 80000000000002);
}

}  // namespace
