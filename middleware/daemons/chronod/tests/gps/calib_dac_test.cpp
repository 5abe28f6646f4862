/*
 * Steps the DAC search by hand: each Process() call passes one measured offset in ns, and the
 * tests check the state, the bounds and the value written to the attribute file. The search goes
 * from warm-up through bisection and fine tuning to a stability check, which ends in done or
 * failed. Deadlines run on the fake clock, so a test must advance it and then call Process() again
 * before a timeout shows.
 */
#include <gtest/gtest.h>

#include "GpsFakes.h"
#include "TempDir.h"
#include "calibration/CalibrationDAC.h"

using namespace kv8::gps::test;
using namespace std::chrono_literals;
using D = kv8::CalibrationDAC;

namespace {

class DacSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    clock->setUptime(2000);
    // The remaining time is read inside the callback, so a new state's deadline has to be set
    // before the change is announced.
    dac.SetStateChanged([this](D::StateEnum, D::StateEnum n) { seen.push_back({n, dac.TimeRemaining()}); });
  }
  std::string Attr() { return TempDir::read(dir.file("dac")); }
  void To(D::StateEnum s) {
    // The list is cleared after SetState(), so it holds only changes caused by later Process()
    // calls.
    dac.SetState(s);
    seen.clear();
  }

  LogCapture log;
  TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Built from clock and dir, so it has to be declared after both.
  D dac{clock, D::Paths{dir.file("dac"), dir.file("tu_dac_calibration")}};
  std::vector<std::pair<D::StateEnum, int64_t>> seen;  // state and remaining time at each change
};

TEST_F(DacSearch, WarmupWaitsForUptime) {
  clock->setUptime(600);
  dac.Process(0);
  EXPECT_EQ(D::CS_DAC_WARMUP, dac.GetState());
  // Warm-up ends at 900 s of uptime, which leaves 300 s here.
  EXPECT_EQ(300, dac.TimeRemaining());
  clock->setUptime(900);
  dac.Process(0);
  EXPECT_EQ(D::CS_DAC_INIT, dac.GetState());
  // Even with this large offset, the first value written is the lower bound, 36700.
  dac.Process(12345);
  EXPECT_EQ(D::CS_DAC_APPROX, dac.GetState());
  EXPECT_EQ("36700", Attr());
}

TEST_F(DacSearch, BisectionSteps) {
  struct Case {
    int32_t min, curr, max;
    int64_t offset;
    int32_t newMin, newCurr, newMax;
    D::StateEnum state;
  } cases[] = {
      {36700, 49807, 62914, -5, 49807, 56360, 62914, D::CS_DAC_APPROX},
      {36700, 49807, 62914, 5, 36700, 43253, 49807, D::CS_DAC_APPROX},
      {40000, 40001, 40002, 3, 40000, 40000, 40001, D::CS_DAC_FINETUNING},
      {40000, 40000, 40001, -3, 40000, 40000, 40001, D::CS_DAC_FINETUNING},
  };
  // A negative offset moves the lower bound up to the current value, a positive one moves the
  // upper bound down. In the first case (49807 + 62914) / 2 gives 56360, rounded down. Bisection
  // ends when the middle falls on the lower bound, as (40000 + 40001) / 2 = 40000 does.
  for (auto c : cases) {
    SCOPED_TRACE(c.curr);
    To(D::CS_DAC_APPROX);
    dac.SetBounds(c.min, c.curr, c.max);
    dac.Process(c.offset);
    EXPECT_EQ(c.newMin, dac.DacMin());
    EXPECT_EQ(c.newCurr, dac.DacCurr());
    EXPECT_EQ(c.newMax, dac.DacMax());
    EXPECT_EQ(c.state, dac.GetState());
    EXPECT_EQ(std::to_string(c.newCurr), Attr());
  }
  // The change to fine tuning reports the new deadline, not an unset one.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(D::CS_DAC_FINETUNING, seen.back().first);
  // 1800 s of fine tuning plus 900 s of stability check.
  EXPECT_EQ(2700, seen.back().second);
}

TEST_F(DacSearch, FineTuningSteps) {
  struct Case {
    int64_t offset;
    int32_t dacAfter;
    D::StateEnum state;
  } cases[] = {{20, 40000 - 11, D::CS_DAC_FINETUNING}, {-20, 40000 + 11, D::CS_DAC_FINETUNING},
               {25, 40000 - 14, D::CS_DAC_FINETUNING},
               {10, 40000, D::CS_DAC_CHECKSTABLE},     {-10, 40000, D::CS_DAC_CHECKSTABLE}};
  // The DAC moves against the sign of the offset. The expected steps fit half the offset, rounded
  // up, plus one: 20 gives 11 and 25 gives 14. At 10 ns either way the value is kept and the
  // stability check begins.
  for (auto c : cases) {
    SCOPED_TRACE(c.offset);
    To(D::CS_DAC_APPROX);
    dac.SetBounds(40000, 40000, 40001);
    dac.Process(-1);  // ends the bisection at 40000, fine tuning for 30 min
    seen.clear();
    dac.Process(c.offset);
    EXPECT_EQ(c.dacAfter, dac.DacCurr());
    EXPECT_EQ(c.state, dac.GetState());
  }
  EXPECT_EQ(D::CS_DAC_CHECKSTABLE, seen.back().first);
  EXPECT_EQ(900, seen.back().second);
}

TEST_F(DacSearch, FineTuningTimeoutGoesToStabilityCheck) {
  To(D::CS_DAC_APPROX);
  dac.SetBounds(40000, 40000, 40001);
  dac.Process(-1);
  // One second short of the 1800 s limit, so an offset of 50 still counts as fine tuning.
  clock->advance(1799s);
  dac.Process(50);
  EXPECT_EQ(D::CS_DAC_FINETUNING, dac.GetState());
  clock->advance(1s);
  dac.Process(50);
  EXPECT_EQ(D::CS_DAC_CHECKSTABLE, dac.GetState());
  EXPECT_TRUE(log.has(LOG_WARNING, "Calibration: Timeout adjusting DAC; Proceeding with stability check\n"));
}

TEST_F(DacSearch, StabilityThreshold) {
  struct Case {
    int64_t offset;
    D::StateEnum state;
  } cases[] = {{100, D::CS_DAC_CHECKSTABLE}, {-100, D::CS_DAC_CHECKSTABLE}, {101, D::CS_DAC_FAILED},
               {-101, D::CS_DAC_FAILED}};
  // The limit is inclusive: 100 ns either way passes and 101 fails.
  for (auto c : cases) {
    SCOPED_TRACE(c.offset);
    To(D::CS_DAC_APPROX);
    dac.SetBounds(40000, 40000, 40001);
    dac.Process(-1);
    dac.Process(0);  // fine tuning done
    dac.Process(c.offset);
    EXPECT_EQ(c.state, dac.GetState());
  }
  EXPECT_TRUE(log.has(LOG_ERR, "Calibration: Threshold (100 ns) exceeded , DAC: 40000, offset: -101 ns\n"));
}

TEST_F(DacSearch, CompletionStoresTheWrittenValueAtomically) {
  TempDir::write(dir.file("tu_dac_calibration"), "36000\n");
  To(D::CS_DAC_APPROX);
  dac.SetBounds(62913, 62913, 62914);
  dac.Process(-1);  // bisection ends at 62913, written
  // The step is 40 / 2 + 1 = 21. DacCurr() takes the new value although the attribute keeps the
  // old one, so the two differ from here on.
  dac.Process(-40);  // step 21: 62934 is out of range and not written
  EXPECT_EQ(62934, dac.DacCurr());
  EXPECT_EQ("62913", Attr());
  EXPECT_TRUE(log.has(LOG_ERR, "DAC value out of range (62934)\n"));
  dac.Process(5);  // fine tuning done
  clock->advance(899s);
  dac.Process(50);
  EXPECT_EQ(D::CS_DAC_CHECKSTABLE, dac.GetState());
  // The old calibration has to survive until the full 900 s have passed.
  EXPECT_EQ("36000\n", TempDir::read(dir.file("tu_dac_calibration")));
  clock->advance(1s);
  dac.Process(50);
  EXPECT_EQ(D::CS_DAC_DONE, dac.GetState());
  // The stored value is the last one written to the attribute, not DacCurr(), which is still
  // 62934.
  EXPECT_EQ("62913", TempDir::read(dir.file("tu_dac_calibration")));
  EXPECT_FALSE(TempDir::exists(dir.file("tu_dac_calibration.tmp")));
  EXPECT_EQ(0, dac.TimeRemaining());
}

TEST_F(DacSearch, UnwritableCalibrationFileStillEndsDone) {
  // The parent directory does not exist, so storing the result has to fail.
  D other{clock, D::Paths{dir.file("dac"), dir.file("missing/tu_dac_calibration")}};
  other.SetState(D::CS_DAC_INIT);
  other.Process(0);
  other.SetBounds(40000, 40000, 40001);
  other.Process(-1);
  other.Process(0);
  clock->advance(900s);
  other.Process(0);
  EXPECT_EQ(D::CS_DAC_DONE, other.GetState());
  EXPECT_TRUE(log.startsWith("Error writing file " + dir.file("missing/tu_dac_calibration") + ": "));
}

TEST_F(DacSearch, TimeRemainingEstimates) {
  To(D::CS_DAC_INIT);
  clock->setUptime(2000);
  dac.Process(0);  // first call after a clear: no pace yet
  // Without a measured pace the bisection adds nothing, leaving 1800 + 900 s.
  EXPECT_EQ(15 * 0 + 2700, dac.TimeRemaining());
  clock->advance(10s);
  dac.Process(-1);  // 36700 .. 62914, pace 10 s
  // The range is 26214 wide and needs 15 halvings, each taken at the 10 s measured between the
  // last two calls.
  EXPECT_EQ(15 * 10 + 2700, dac.TimeRemaining());
  To(D::CS_DAC_INIT);
  // Back at the start, one more step is counted, and the pace learned before is kept.
  EXPECT_EQ(16 * 10 + 2700, dac.TimeRemaining());
}

}  // namespace
