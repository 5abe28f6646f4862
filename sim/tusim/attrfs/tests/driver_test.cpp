/*
 * Calls TuConfigDriver directly, with no file system in between, and checks the integer parser
 * that decides which written texts count. Each fixture test has its own driver and a tick counter
 * whose clock stands still, so counter values can be compared exactly. Stores signal a code to a
 * simulated firmware; tests read these codes back through Requests() and can make the firmware
 * fall silent to provoke timeouts. Failures come back as negative errno values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "tu_config_driver.h"

using tusim::TuConfigDriver;

namespace {

// For names that exist: the result is a reference, so there is no way to return "not found".
const tusim::AttrDesc& Attr(const char* group, const char* name) {
  const auto* a = TuConfigDriver::Find(group, name);
  EXPECT_NE(a, nullptr) << group << "/" << name;
  return *a;
}

TEST(ParseKernelInt, FollowsKstrtoll) {
  struct Case {
    // Decimal only, with an optional sign and at most one newline at the end; any other space is
    // refused. The smallest 64-bit value still fits, while 9223372036854775808 is one above the
    // largest and gives -ERANGE.
    const char* text;
    int rc;
    int64_t value;
  } cases[] = {
      {"5", 0, 5},
      {"5\n", 0, 5},
      {"-1", 0, -1},
      {"+7", 0, 7},
      {"-9223372036854775808", 0, INT64_MIN},
      {"9223372036854775808", -ERANGE, 0},
      {"99999999999999999999", -ERANGE, 0},
      {"", -EINVAL, 0},
      {"\n", -EINVAL, 0},
      {"-", -EINVAL, 0},
      {" 5", -EINVAL, 0},
      {"5 ", -EINVAL, 0},
      {"5\n\n", -EINVAL, 0},
      {"0x10", -EINVAL, 0},
      {"abc", -EINVAL, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(tusim::ParseKernelInt(c.text, v), c.rc) << '"' << c.text << '"';
    // The value counts only after success; what a failed parse leaves in v is not checked.
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ticks->Set(1000); }
  // A stopped clock: the counter moves only when set or adjusted.
  std::shared_ptr<tusim::TickCounter> ticks =
      std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
  // Has to stay below `ticks`: members are initialised in the order of their declaration.
  TuConfigDriver drv{ticks};

  // For reads that must succeed. Tests that expect an error call drv.Show() themselves.
  std::string Show(const char* group, const char* name) {
    std::string out;
    EXPECT_EQ(drv.Show(Attr(group, name), out), 0);
    return out;
  }
};

TEST_F(DriverTest, WritesAreCutToTheFieldAndSignalTheirCode) {
  // Values are cut to the field's width, not refused: 300 in one byte is 300 - 256 = 44, and -1
  // reads back as all ones, in 64 bits for tim_out_trig and 32 for op_mask.
  struct Case {
    const char* name;
    const char* text;
    const char* shown;
    uint32_t code;
  } cases[] = {
      {"led_brightness", "300", "44\n", 0x200},
      {"tim_out_trig", "-1", "18446744073709551615\n", 0x80},
      {"evt_mask_redg", "19\n", "19\n", 0},
      {"inp_i0_limit_high_mV", "1243", "1243\n", 2},
      {"op_mask", "-1", "4294967295\n", 0x20},
      {"tim_inp_i1_mirror", "3", "3\n", 0x4000},
  };
  for (const auto& c : cases) {
    drv.ClearRequests();
    // A store returns the length of the whole text, newline included: 3 for "19\n".
    EXPECT_EQ(drv.Store(Attr("config", c.name), c.text), static_cast<long>(std::strlen(c.text))) << c.name;
    // Exactly one request per write. Code 0 is a request too, so evt_mask_redg expects a list with
    // one 0, not an empty one.
    EXPECT_EQ(drv.Requests(), std::vector<uint32_t>{c.code}) << c.name;
    EXPECT_EQ(Show("config", c.name), c.shown) << c.name;
  }
  // Reading a configuration attribute asks the firmware nothing.
  EXPECT_EQ(drv.Requests().size(), 1u);
}

TEST_F(DriverTest, RefusedWritesStoreAndSendNothing) {
  for (const char* text : {"abc", "", "1.5", "99999999999999999999"}) {
    drv.ClearRequests();
    long rc = drv.Store(Attr("config", "op_mask"), text);
    EXPECT_TRUE(rc == -EINVAL || rc == -ERANGE) << text;
    EXPECT_TRUE(drv.Requests().empty()) << text;
    EXPECT_EQ(Show("config", "op_mask"), "0\n");
  }
  EXPECT_EQ(drv.Store(Attr("config", "reset_defaults"), "1"), 1);
  EXPECT_EQ(drv.Requests(), std::vector<uint32_t>{16});
  EXPECT_EQ(drv.Store(Attr("config", "reset_defaults"), "x"), -EINVAL);
}

TEST_F(DriverTest, SilentFirmwareTimesOutStatusReadsAndWrites) {
  // Stored while the firmware still answers, so that the last read below has a value to find:
  // configuration reads work without it.
  EXPECT_EQ(drv.Store(Attr("config", "op_mask"), "4"), 1);
  drv.SetAckTimeout(std::chrono::milliseconds(5));
  drv.SetAnswering(false);
  std::string out;
  EXPECT_EQ(drv.Show(Attr("status", "version"), out), -ETIMEDOUT);
  EXPECT_EQ(drv.Store(Attr("config", "tim_out_state"), "1"), -ETIMEDOUT);
  EXPECT_EQ(drv.ReadTicks(out), -ETIMEDOUT);
  EXPECT_EQ(Show("config", "op_mask"), "4\n");

  drv.SetAnswering(true);
  // Only code 2 goes unanswered now. The limit's write waits for it and fails; evt_mask_redg
  // signals 0 and gets through.
  drv.SetUnanswered({2});
  EXPECT_EQ(drv.Store(Attr("config", "inp_i0_limit_low_mV"), "900"), -ETIMEDOUT);
  EXPECT_EQ(drv.Store(Attr("config", "evt_mask_redg"), "3"), 1);
}

TEST_F(DriverTest, StatusReadsRefreshFromTheFirmware) {
  drv.SetVersion("1.2.3.45");
  drv.SetTimingInputs(5);
  EXPECT_EQ(Show("status", "version"), "1.2.3.45\n");
  EXPECT_EQ(Show("status", "ready"), "1\n");
  EXPECT_EQ(Show("status", "timinp_lines"), "5\n");
  drv.SetReady(0);
  EXPECT_EQ(Show("status", "ready"), "0\n");
}

TEST_F(DriverTest, TickAdjustmentFollowsTheSharedWord) {
  std::string text;
  ASSERT_EQ(drv.ReadTicks(text), 0);
  // The length is given because the text ends with a NUL that belongs to it; a plain literal would
  // lose it.
  EXPECT_EQ(text, std::string("1000\0", 5));

  // The flag has to be written first, as the write to adj_ticks_ticks applies the step at once.
  // With 1 the number replaces the counter, with 0 it is added: 47334240000000 - 40000000 =
  // 47334200000000.
  ASSERT_EQ(drv.Store(Attr("config", "adj_ticks_absolute"), "1"), 1);
  ASSERT_EQ(drv.Store(Attr("config", "adj_ticks_ticks"), "47334240000000"), 14);
  EXPECT_EQ(ticks->Now(), 47334240000000);
  ASSERT_EQ(drv.Store(Attr("config", "adj_ticks_absolute"), "0"), 1);
  ASSERT_EQ(drv.Store(Attr("config", "adj_ticks_ticks"), "-40000000"), 9);
  EXPECT_EQ(ticks->Now(), 47334200000000);
}

// The hazard the daemon must lock against: the version answer lands in the
// word of adj_ticks_absolute, so a relative step becomes an absolute one.
TEST_F(DriverTest, VersionReadBetweenTickWritesSetsTheCounter) {
  ticks->Set(47334240000000);
  ASSERT_EQ(drv.Store(Attr("config", "adj_ticks_absolute"), "0"), 1);
  Show("status", "version");
  ASSERT_EQ(drv.Store(Attr("config", "adj_ticks_ticks"), "25"), 2);
  // Without the version read the step would have given 47334240000025.
  EXPECT_EQ(ticks->Now(), 25);
}

// The LED mask window: 768 bytes, shown only once latched.
TEST_F(DriverTest, LedMaskWindowRules) {
  const std::string pixels(800, '\x07');
  EXPECT_EQ(drv.LedWrite(0, pixels.data(), pixels.size()), 768);
  // Only offset 767 is left in the window, so one of the two bytes is taken.
  EXPECT_EQ(drv.LedWrite(767, "\x01\x02", 2), 1);
  EXPECT_EQ(drv.LedWrite(768, "\x01", 1), -ENOMEM);
  char buf[800];
  // 768 - 700 = 68 bytes remain; the last of them, buf[67], is the 1 written at offset 767. At 768
  // a read reports the end with 0, while a write fails.
  EXPECT_EQ(drv.LedRead(700, buf, sizeof buf), 68);
  EXPECT_EQ(buf[67], 1);
  EXPECT_EQ(drv.LedRead(768, buf, sizeof buf), 0);

  // The new position has to lie in 0 to 767: 100 + 5 is fine, 100 - 101 and 100 + 668 = 768 are
  // not. SEEK_END is refused altogether.
  struct Seek {
    long pos, offset;
    int whence;
    long result;
  } seeks[] = {
      {100, 0, SEEK_SET, 0},      {100, 767, SEEK_SET, 767}, {100, 768, SEEK_SET, -EINVAL},
      {100, 5, SEEK_CUR, 105},    {100, -101, SEEK_CUR, -EINVAL}, {100, 668, SEEK_CUR, -EINVAL},
      {100, 0, SEEK_END, -EINVAL}, {0, -1, SEEK_SET, -EINVAL},
  };
  for (const auto& c : seeks)
    EXPECT_EQ(drv.LedSeek(c.pos, c.offset, c.whence), c.result) << c.pos << " " << c.offset << " " << c.whence;

  EXPECT_EQ(drv.ShownMatrix()[49], 0) << "nothing shown before the latch";
  EXPECT_EQ(drv.LedIoctl(0x7401), -EINVAL);
  EXPECT_EQ(drv.Latches(), 0u);
  int seen = 0;
  drv.SetLatchCallback([&seen](const TuConfigDriver::Matrix& m) { seen = m[49]; });
  EXPECT_EQ(drv.LedIoctl(0x7400), 0);
  EXPECT_EQ(drv.ShownMatrix()[49], 7);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(drv.Latches(), 1u);
  EXPECT_EQ(drv.Requests().back(), 0x100u);

  drv.SetAckTimeout(std::chrono::milliseconds(5));
  drv.SetUnanswered({0x100});
  // The window takes the 2 at once, but the unanswered latch leaves the picture at 7. The second
  // latch shows the 2 without another write, so the window outlives the timeout.
  drv.LedWrite(49, "\x02", 1);
  EXPECT_EQ(drv.LedIoctl(0x7400), -ETIMEDOUT);
  EXPECT_EQ(drv.ShownMatrix()[49], 7) << "the old picture stays";
  drv.SetUnanswered({});
  EXPECT_EQ(drv.LedIoctl(0x7400), 0);
  EXPECT_EQ(drv.ShownMatrix()[49], 2);
}

}  // namespace
