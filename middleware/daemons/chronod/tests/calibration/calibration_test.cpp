/*
 * Checks how stored DAC and RTC calibration values are read from a file, validated and passed on
 * to a device attribute. The fixture replaces both ends with plain files in a fresh temporary
 * directory and captures the log. Each table row stores one content, then runs ReadFromFile and
 * SetFromFile on it and compares the result, the value, the attribute and the logged text. The two
 * kinds differ in what they do with a bad value: the DAC falls back to a default and writes that,
 * the RTC writes nothing.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kv8log.h"
#include "tu_calibration.h"

namespace {

class CalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/chronod-calib.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/stored";
    attr = dir + "/attr";
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // A null content leaves no file at all, which is a different case from the empty string, where
  // an empty file exists.
  void Store(const char* content) {
    unlink(file.c_str());
    if (content) std::ofstream(file) << content;
  }
  // What the attribute holds: "-" when it was never written.
  std::string Attr() {
    std::ifstream in(attr);
    if (!in) return "-";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Compares whole lines, so a trailing space or \r in an expected text counts.
  bool Logged(const std::string& text) {
    for (const auto& t : cap.texts())
      if (t == text) return true;
    return false;
  }

  kv8::LogCapture cap;
  std::string dir, file, attr;
};

TEST_F(CalibrationTest, DacFileContents) {
  // Outside the calibration's search range a stored value is not applied:
  // it is reported invalid with the default that is applied instead.
  struct Case {
    // Only the first line counts, and text after its digits is ignored, so "34567abc" passes but a
    // leading blank line reads as empty. 4294967295 still fits 32 bits and fails the range check;
    // 4294967296 does not fit and is reported as invalid.
    const char* content;  // nullptr: no file
    bool valid;
    uint32_t value;  // read, and applied
    const char* error;  // the error line, with %s for the line or the path
  } cases[] = {
      {nullptr, false, 36000, nullptr},
      {"34567", true, 34567, nullptr},
      {"34567\n", true, 34567, nullptr},
      {"34567\r\nmore\n", true, 34567, nullptr},
      {"  34567", true, 34567, nullptr},
      {"34567abc", true, 34567, nullptr},
      {"+34567", true, 34567, nullptr},
      {"10486", true, 10486, nullptr},
      {"62914", true, 62914, nullptr},
      {"70000", false, 36000, "DAC calibration value 70000 out of range (10486 to 62914)"},
      {"10485", false, 36000, "DAC calibration value 10485 out of range (10486 to 62914)"},
      {"4294967295", false, 36000, "DAC calibration value 4294967295 out of range (10486 to 62914)"},
      {"4294967296", false, 36000, "Invalid DAC calibration value: 4294967296"},
      {"abc", false, 36000, "Invalid DAC calibration value: abc"},
      {"", false, 36000, "Invalid empty DAC calibration file %s"},
      {"\n34567\n", false, 36000, "Invalid empty DAC calibration file %s"},
  };
  for (const auto& c : cases) {
    const std::string label = c.content ? c.content : "(missing)";
    Store(c.content);
    // Removing the attribute and clearing the log keeps one row's results from satisfying the next
    // row's checks.
    unlink(attr.c_str());
    cap.clear();
    // No row expects 1, so a ReadFromFile that leaves the value alone is noticed.
    uint32_t value = 1;
    EXPECT_EQ(TuDACCalibration::ReadFromFile(value, file), c.valid) << label;
    EXPECT_EQ(value, c.value) << label;
    // The default is always applied; only a device never calibrated (no
    // file) counts that as success, so start-up says "NOT calibrated" when a
    // stored value had to be replaced.
    EXPECT_EQ(TuDACCalibration::SetFromFile(file, attr), c.valid || !c.content) << label;
    EXPECT_EQ(Attr(), std::to_string(c.value)) << label;
    EXPECT_TRUE(Logged("DAC calibration: " + std::to_string(c.value) + (c.valid ? " " : " (default!)"))) << label;
    if (c.error) {
      std::string e = c.error;
      // The path contains the random directory name, so it can be filled in only at run time.
      auto at = e.find("%s");
      if (at != std::string::npos) e.replace(at, 2, file);
      EXPECT_TRUE(Logged(e)) << label;
      EXPECT_EQ(cap.texts(LOG_ERR).size(), 2u) << label;  // once per read
    } else {
      EXPECT_TRUE(cap.texts(LOG_ERR).empty()) << label;
    }
  }
}

TEST_F(CalibrationTest, DacAttributeThatCannotBeWritten) {
  // The stored value is valid, so the false result can come only from the failed attribute write.
  Store("34567");
  const std::string missing = dir + "/no/such/attr";
  EXPECT_FALSE(TuDACCalibration::SetFromFile(file, missing));
  EXPECT_TRUE(Logged("Could not write DAC value to " + missing));
}

TEST_F(CalibrationTest, RtcFileContents) {
  // The accepted range is -64 to 63. Unlike the DAC, a number out of range is still handed back,
  // and characters after the number make it invalid, even a space or the \r of a Windows line end.
  struct Case {
    const char* content;
    bool valid;
    int32_t offset;
    const char* error;
  } cases[] = {
      {nullptr, false, 0, nullptr},
      {"-64", true, -64, nullptr},
      {"63\n", true, 63, nullptr},
      {"+5", true, 5, nullptr},
      {"  7", true, 7, nullptr},
      {"64", false, 64, "RTC offset 64 out of range"},
      {"70", false, 70, "RTC offset 70 out of range"},
      {"-65", false, -65, "RTC offset -65 out of range"},
      {"5 ", false, 5, "Invalid RTC offset value 5 "},
      {"5\r\n", false, 5, "Invalid RTC offset value 5\r"},
      {"5x", false, 5, "Invalid RTC offset value 5x"},
      {"abc", false, 0, "Invalid RTC offset value abc"},
      {"", false, 0, "Invalid RTC offset value "},
  };
  for (const auto& c : cases) {
    const std::string label = c.content ? c.content : "(missing)";
    Store(c.content);
    unlink(attr.c_str());
    cap.clear();
    // No row expects 99, so an offset left unset shows up.
    int32_t offset = 99;
    EXPECT_EQ(TuRTCCalibration::ReadFromFile(offset, file), c.valid) << label;
    EXPECT_EQ(offset, c.offset) << label;
    // A missing file counts as failure here, whereas SetFromFile for the DAC reports success for
    // it.
    EXPECT_EQ(TuRTCCalibration::SetFromFile(file, attr), c.valid) << label;
    // After a failure the attribute must not exist: a rejected 64 is returned to the caller but
    // not applied.
    EXPECT_EQ(Attr(), c.valid ? std::to_string(c.offset) : "-") << label;
    if (c.error) {
      EXPECT_TRUE(Logged(c.error)) << label;
    } else {
      EXPECT_TRUE(cap.texts(LOG_ERR).empty()) << label;
    }
  }
}

}  // namespace
