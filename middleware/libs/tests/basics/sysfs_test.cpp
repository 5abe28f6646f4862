/*
 * Runs sysfs::read and sysfs::write on ordinary files in a temporary directory and on paths that
 * must fail. Each test gets a fresh directory, and the fixture prepares and inspects files with
 * plain streams, not with the functions under test. Failures are checked by the return value and
 * by the exact log line.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "utils/sysfs.h"

namespace {

class Sysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so this has to be a writable array.
    char tmpl[] = "/tmp/kv8sysfsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string put(const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return dir + "/" + name;
  }
  std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string errorLine(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + strerror(err) + " (" + std::to_string(err) + ")";
  }
  std::string dir;
};

TEST_F(Sysfs, ReadDropsTheLastCharacter) {
  // The last character goes whatever it is: "abc" gives "ab". Only one is dropped, so inner line
  // feeds stay.
  struct Case {
    std::string content, expected;
  } cases[] = {{"1\n", "1"}, {"", ""}, {"abc", "ab"}, {"two\nlines\n", "two\nlines"}};
  kv8::LogCapture cap;
  for (const auto& c : cases) {
    // A stale value shows that an empty file really sets the output to empty.
    std::string out = "old";
    EXPECT_TRUE(sysfs::read(put("a", c.content), out));
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_TRUE(cap.texts().empty());
}

TEST_F(Sysfs, ReadFailuresAreReportedAndKeepTheOutput) {
  struct Case {
    std::string path;
    int err;
  } cases[] = {{dir + "/missing", ENOENT}, {dir, EISDIR}};
  for (const auto& c : cases) {
    kv8::LogCapture cap;
    std::string out = "old";
    EXPECT_FALSE(sysfs::read(c.path, out)) << c.path;
    EXPECT_EQ(out, "old");
    EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{errorLine("Error reading file", c.path, c.err)});
  }
}

TEST_F(Sysfs, WriteFormatsLikeAStreamWithoutLineFeed) {
  // Longer than anything written below, so a write that did not truncate would leave a tail
  // behind.
  std::string p = put("attr", "previous longer content\n");
  EXPECT_TRUE(sysfs::write(p, true));
  EXPECT_EQ(content(p), "1");
  EXPECT_TRUE(sysfs::write(p, false));
  EXPECT_EQ(content(p), "0");
  // Needs more than 32 bits, so a narrowing conversion would show.
  EXPECT_TRUE(sysfs::write(p, -1234567890123LL));
  EXPECT_EQ(content(p), "-1234567890123");
  EXPECT_TRUE(sysfs::write(p, std::string("text")));
  EXPECT_EQ(content(p), "text");
}

TEST_F(Sysfs, WriteFailuresAreReported) {
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {"/dev/full", ENOSPC},  // a refused write: success would be a lie
      {dir, EISDIR},
      {dir + "/no/such", ENOENT},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so exactly one line is expected.
    kv8::LogCapture cap;
    EXPECT_FALSE(sysfs::write(c.path, 42)) << c.path;
    EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{errorLine("Error writing file", c.path, c.err)});
  }
}

}  // namespace
