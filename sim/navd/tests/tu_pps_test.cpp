/*
 * Drives TimingUnitPps by hand, without a clock, and compares the frames read from the simulated
 * unit's terminal with the expected ones in tick mode, in raw mode and after a lost pulse.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "navdsim/tu_pps.h"
#include "tusim/frames.h"

using namespace navdsim;

namespace {

// Reads what the timing unit wrote, waiting up to 5 s for `n` bytes.
std::string ReadN(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[256];
    // Takes at most the bytes still wanted, so a following frame stays queued for the next call.
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

TEST(TimingUnitPps, EdgeTicksOrRawCountsAndLostPulses) {
  auto ticks = std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
  tusim::TimingUnitSim sim(ticks);
  int fd = open(sim.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  bool raw = false;
  TimingUnitPps pps(sim, [&] { return raw; }, [] { return 41234; }, nullptr);

  ticks->Set(1000);  // the counter is 1000 ticks ahead of its clock
  pps.Edge(1700000000);
  auto expect = tusim::TimingInputFrame(ticks->At(int64_t(1700000000) * kNanosPerSecond), true, tusim::kFlagGnss);
  EXPECT_EQ(expect, ReadN(fd, expect.size()));

  raw = true;
  pps.Edge(1700000001);
  // The first edge, sent in tick mode, had already started the oscillator, so one second later it
  // stands at 19200000.
  expect = tusim::TimingInputFrame(19200000, true, tusim::kFlagGnss);
  EXPECT_EQ(expect, ReadN(fd, expect.size()));

  pps.LoseNext(1);
  pps.Edge(1700000002);  // lost: the oscillator still runs
  pps.Edge(1700000003);
  // Three seconds after the first edge the count is 57600000, with the lost second included.
  expect = tusim::TimingInputFrame(3 * 19200000, true, tusim::kFlagGnss);
  EXPECT_EQ(expect, ReadN(fd, expect.size()));
  close(fd);
}

}  // namespace
