/*
 * Reads serial number, board code, version and build date from small files and checks the values,
 * the fallbacks and the error texts. The fixture gives a test its own directory, and put() writes
 * a file there and returns its path for the reader under test. A bad or missing serial number is
 * an exception, while the other readers fall back to zeros.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "device_versions.h"
#include "serialno.h"

namespace {

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv8identXXXXXX";
    // A fatal failure in SetUp keeps the test body from running. The name is copied to dir
    // afterwards, once mkdtemp has filled it in.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string put(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the path is returned. Opening it truncates, so cases can reuse one name.
    std::ofstream(dir + "/" + name) << content;
    return dir + "/" + name;
  }
  std::string dir;
};

TEST_F(Identity, SerialNumberTable) {
  // Leading blanks and text after the number are accepted. The largest valid number is 2147483647,
  // one more is refused, and so are negative numbers and files without digits. Zero is valid.
  struct Case {
    const char* content;  // nullptr: no file
    long expected;        // -1: "Invalid serial number"
  } cases[] = {
      {"42\n", 42},
      {"  1234567 trailing\n", 1234567},
      {"2147483647", 2147483647},
      {"0\n", 0},
      {"\n", -1},
      {"", -1},
      {"abc\n", -1},
      {"2147483648\n", -1},
      {"99999999999999\n", -1},
      {"-1\n", -1},
  };
  for (const auto& c : cases) {
    std::string path = put("serialno", c.content);
    if (c.expected >= 0) {
      EXPECT_EQ(kv8::SerialNo::Read(path), static_cast<uint32_t>(c.expected)) << c.content;
      continue;
    }
    // The SysException handler stands first so that a failure to read the file is reported as such
    // and not compared with the text for bad content.
    try {
      kv8::SerialNo::Read(path);
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const kv8::SysException& e) {
      ADD_FAILURE() << e.what();
    } catch (const kv8::GenericException& e) {
      EXPECT_STREQ(e.what(), "Invalid serial number") << c.content;
    }
  }
}

TEST_F(Identity, MissingSerialNumberFile) {
  std::string path = dir + "/none";
  try {
    kv8::SerialNo::Read(path);
    ADD_FAILURE();
  } catch (const kv8::SysException& e) {
    // ErrorCode carries the errno value, which also ends the message: ENOENT is 2 on Linux.
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(std::string(e.what()),
              "Unable to read serialno from " + path + ", " + strerror(ENOENT) + " (2)");
  }
}

// The only test of the process-wide cache.
TEST_F(Identity, SerialNumberIsReadOnceAndRetriedAfterFailure) {
  // The order matters. The missing file throws and leaves nothing cached, the next call reads 42
  // and keeps it, and the change to 7 goes unnoticed. An earlier successful Get in the same
  // process would break the first check.
  std::string path = dir + "/serialno";
  EXPECT_THROW(kv8::SerialNo::Get(path), kv8::SysException);
  put("serialno", "42\n");
  EXPECT_EQ(kv8::SerialNo::Get(path), 42u);
  EXPECT_EQ(kv8::SerialNo::GetProductName(path), "cadrix-000042");
  put("serialno", "7\n");
  EXPECT_EQ(kv8::SerialNo::Get(path), 42u);
}

// Short numbers are padded with zeros, and 1234567 keeps all seven digits.
TEST(ProductName, WidthSixIsAMinimum) {
  EXPECT_EQ(kv8::SerialNo::ProductName(42), "cadrix-000042");
  EXPECT_EQ(kv8::SerialNo::ProductName(0), "cadrix-000000");
  EXPECT_EQ(kv8::SerialNo::ProductName(1234567), "cadrix-1234567");
}

TEST_F(Identity, PcbCode) {
  // Unlike the serial number, a missing or empty file gives 0 without an exception.
  EXPECT_EQ(kv8::SerialNo::HwCSD(dir + "/none"), 0u);
  EXPECT_EQ(kv8::SerialNo::HwCSD(put("hwcsd", "")), 0u);
  EXPECT_EQ(kv8::SerialNo::HwCSD(put("hwcsd", "17\n")), 17u);
}

TEST_F(Identity, Versions) {
  struct Case {
    const char* content;  // nullptr: no file
    int major, minor, revision;
  } cases[] = {
      {"1.5.2\n", 1, 5, 2},
      {"2.1\n", 2, 1, 0},
      {"3\n", 3, 0, 0},
      {"x.y\n", 0, 0, 0},
      {"", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Parts that are absent or unreadable become 0, and a null content selects a path that is
    // never created.
    std::string path = c.content ? put("VERSION", c.content) : dir + "/none";
    kv8::Version v = kv8::Version::FromFile(path);
    EXPECT_EQ(v.major, c.major) << (c.content ? c.content : "missing");
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.revision, c.revision);
  }
  EXPECT_EQ(kv8::Version(1, 5, 2).to_string(), "1.5.2");
  EXPECT_EQ(kv8::Version::zero().to_string(), "0.0.0");
}

TEST_F(Identity, BuildDate) {
  // Taken as UTC whatever the local zone says.
  const char* oldTz = getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  std::string saved = oldTz ? oldTz : "";
  // EST5 is five hours behind UTC. Read as local time, 15:30 would come out 18000 seconds later
  // than the value expected below.
  setenv("TZ", "EST5", 1);
  tzset();
  kv8::BuildDate d = kv8::BuildDate::FromFile(put("BUILDDATE", "202501201530\n"));
  EXPECT_EQ(d.to_unixtime(), 1737387000u);
  EXPECT_EQ(d.to_string(), "2025-01-20 15:30");
  // Eight digits carry no time of day, which then is midnight.
  EXPECT_EQ(kv8::BuildDate("20250120").to_string(), "2025-01-20 00:00");
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  kv8::BuildDate missing = kv8::BuildDate::FromFile(dir + "/none");
  // All fields are zero, although day 0 is no calendar date. The conversion must still give 0 and
  // not a time around 1900.
  EXPECT_EQ(missing.dt.tm_year, 0);
  EXPECT_EQ(missing.dt.tm_mday, 0);
  EXPECT_EQ(missing.to_unixtime(), 0u);
}

}  // namespace
