// The real clock seam, on plain files only: nothing here may reach the
// system clock or an RTC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>

#include "tick_clock.h"

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(LinuxClock, ReadsTheTickDeviceText) {
  char tmpl[] = "/tmp/chronod-ticks.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string ticks = dir + "/ticks";
  struct Case {
    std::string content;
    int64_t value;
    std::string error;
  } cases[] = {
      {std::string("47334240012345\0", 15), 47334240012345, ""},
      {"18446744073709551615", INT64_MAX, ""},  // clamped, never negative
      {"", 0, "Failed reading " + ticks},
  };
  for (const auto& c : cases) {
    std::ofstream(ticks, std::ios::binary) << c.content;
    LinuxClock clock(ticks, dir + "/rtc");
    int64_t v = -1;
    std::string err = ErrorOf([&] { v = clock.ReadTicks(); });
    if (c.error.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    }
  }
  LinuxClock missing(dir + "/none", dir + "/none");
  EXPECT_EQ(ErrorOf([&] { missing.ReadTicks(); }).rfind("Error opening " + dir + "/none, ", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { missing.SetRtc(std::tm{}); }).rfind("Error opening " + dir + "/none, ", 0), 0u);
  // A plain file in place of the RTC refuses the set-time request.
  std::ofstream(dir + "/rtc") << "";
  LinuxClock plain(ticks, dir + "/rtc");
  EXPECT_EQ(ErrorOf([&] { plain.SetRtc(std::tm{}); }).rfind("Error setting RTC time, ", 0), 0u);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
