// The user-space stand-in against the drivers' attribute table: the files
// its FUSE tree shows, their modes, and what writes leave in them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "attr_table.h"
#include "kv8/kv8_cfg.h"
#include "kv8/kv8_pos.h"
#include "tu_attrfs.h"

namespace {

// Uses the spelling of the table's result column, so a failed write can be compared with it
// directly. Other codes come out as numbers.
std::string ErrnoName(int e) {
  switch (e) {
    case EINVAL: return "EINVAL";
    case ERANGE: return "ERANGE";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EACCES: return "EACCES";
    default: return std::to_string(e);
  }
}

class SimTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv8simtable.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    drv.SetAckTimeout(std::chrono::milliseconds(50));
    fs.Mount(dir);
  }
  void TearDown() override {
    // The unmount has to come first, since a directory that is still a mount point can't be
    // removed.
    fs.Unmount();
    rmdir(dir.c_str());
  }
  // Sends the whole text in a single write, as an attribute takes one value per call. Returns "ok"
  // or the name of the error. The result is worked out before close, which may change errno.
  std::string Write(const std::string& rel, const std::string& text) {
    int fd = open((dir + rel).c_str(), O_WRONLY);
    if (fd < 0) return ErrnoName(errno);
    ssize_t n = write(fd, text.data(), text.size());
    std::string r = n == static_cast<ssize_t>(text.size()) ? "ok" : ErrnoName(errno);
    close(fd);
    return r;
  }
  std::string Read(const std::string& rel) {
    int fd = open((dir + rel).c_str(), O_RDONLY);
    if (fd < 0) return ErrnoName(errno);
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n < 0 ? ErrnoName(errno) : std::string(buf, static_cast<size_t>(n));
  }
  // Names starting with a dot are left out, which drops "." and "..". A directory that can't be
  // opened gives an empty set, so the comparison with the table fails. A set makes the order of
  // readdir irrelevant.
  std::set<std::string> List(const std::string& rel) {
    std::set<std::string> names;
    DIR* d = opendir((dir + rel).c_str());
    if (!d) return names;
    while (auto* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
    return names;
  }

  // The counter's clock is fixed at 0, so no time passes for it during a test.
  std::shared_ptr<tusim::TickCounter> ticks =
      std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
  tusim::TuConfigDriver drv{ticks};
  tusim::TuAttrFs fs{drv};
  std::string dir;
  const kv8test::AttrTable table = kv8test::LoadAttrTable(KV8_ATTR_TABLE);
};

TEST_F(SimTable, TreeShowsTheTablesAttributes) {
  std::set<std::string> want[2];
  for (const auto& a : table.attrs) {
    // The comparison serves as the index: status names go to want[1], all others to want[0].
    want[a.group == "status"].insert(a.name);
    struct stat st{};
    ASSERT_EQ(stat((dir + "/" + a.group + "/" + a.name).c_str(), &st), 0) << a.name;
    // st_mode also holds the file type, which the mask removes: 0100644 becomes 0644.
    EXPECT_EQ(st.st_mode & 0777, a.mode) << a.name;
    const auto* d = tusim::TuConfigDriver::Find(a.group, a.name);
    ASSERT_NE(d, nullptr) << a.name;
    EXPECT_EQ(d->code, a.code) << a.name;
    // The reset attribute has no field, so there is no offset or width to compare.
    if (a.offset >= 0) {
      EXPECT_EQ(static_cast<int>(d->offset), a.offset) << a.name;
      EXPECT_EQ(d->width, a.type) << a.name;
    }
  }
  EXPECT_EQ(List("/config"), want[0]);
  EXPECT_EQ(List("/status"), want[1]);
  EXPECT_EQ(tusim::TuConfigDriver::Attributes().size(), table.attrs.size());
}

TEST_F(SimTable, WritesLeaveWhatTheDriverLeaves) {
  for (const auto& w : table.writes) {
    const auto* a = table.Find(w.name);
    ASSERT_NE(a, nullptr) << w.name;
    const std::string path = "/" + a->group + "/" + a->name;
    // Empties the request log, so that the checks below see only what this write caused.
    drv.ClearRequests();
    std::string rc = Write(path, w.text);
    if (w.result == "EINVAL" || w.result == "ERANGE") {
      EXPECT_EQ(rc, w.result) << w.name << " " << w.text;
      // A refused text must fail before any request is issued.
      EXPECT_TRUE(drv.Requests().empty()) << w.name << " " << w.text;
      continue;
    }
    EXPECT_EQ(rc, "ok") << w.name << " " << w.text;
    // An accepted write issues exactly one request, carrying the attribute's own code.
    EXPECT_EQ(drv.Requests(), std::vector<uint32_t>{a->code}) << w.name;
    // An "ok" row names no text to read back, so only the write and its request are checked.
    if (w.result != "ok") {
      EXPECT_EQ(Read(path), w.result + "\n") << w.name << " " << w.text;
    }
  }
}

TEST_F(SimTable, ParseAgreesWithTheDriversParse) {
  // Only agreement is tested here; the expected codes for most of these texts are fixed in the
  // parse test of the kernel-free logic. The values on both sides of the 64-bit limits are where
  // two parsers are most likely to differ.
  for (const char* text : {"300", "1\n", "-1", "+7", "abc", "", "\n", "1\n\n", " 1", "0x10",
                           "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                           "-9223372036854775809", "18446744073709551616", "-", "+", "1\r"}) {
    int64_t a = 0, b = 0;
    int ra = kv8_parse_s64(text, &a);
    int rb = tusim::ParseKernelInt(text, b);
    EXPECT_EQ(ra, rb) << '"' << text << '"';
    if (ra == 0) {
      EXPECT_EQ(a, b) << text;
    }
  }
}

// "/dev/ledmem" in the stand-in keeps the driver's position rules.
TEST(SimLedMem, PositionsAsTheDriver) {
  auto ticks = std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
  tusim::TuConfigDriver drv{ticks};
  std::vector<char> buf(1000, 'a');
  // The positions surround the 768-byte window: 767 is its last byte, 768 its end and 800 lies
  // beyond. From 700, a count of 68 fills the window exactly and 800 has to be shortened.
  for (long pos : {0L, 1L, 700L, 767L, 768L, 800L}) {
    for (size_t count : {size_t(0), size_t(1), size_t(68), size_t(800)}) {
      EXPECT_EQ(drv.LedWrite(pos, buf.data(), count), kv8_window_write_len(pos, KV8_CFG_LED_MASK_LEN, count))
          << pos << " " << count;
      EXPECT_EQ(drv.LedRead(pos, buf.data(), count),
                static_cast<long>(kv8_window_read_len(pos, KV8_CFG_LED_MASK_LEN, count)))
          << pos << " " << count;
    }
  }
  // Seeks by their results: the stand-in seeks through the driver's own
  // helper, so comparing the two would prove nothing.
  struct Case {
    long cur, offset;
    int whence;
    long result;
  } seeks[] = {{0, 767, SEEK_SET, 767},         {0, 768, SEEK_SET, -EINVAL},
               {0, -1, SEEK_SET, -EINVAL},      {100, -100, SEEK_CUR, 0},
               {100, -101, SEEK_CUR, -EINVAL},  {700, 67, SEEK_CUR, 767},
               {700, 68, SEEK_CUR, -EINVAL},    {0, 0, SEEK_END, -EINVAL},
               {700, LONG_MAX, SEEK_CUR, -EINVAL}, {700, LONG_MIN, SEEK_CUR, -EINVAL}};
  // The accepted range ends at 767, so 700 + 67 passes and 700 + 68 doesn't. LONG_MAX added to 700
  // would overflow and must come back as -EINVAL.
  for (const auto& c : seeks)
    EXPECT_EQ(drv.LedSeek(c.cur, c.offset, c.whence), c.result)
        << c.cur << " " << c.offset << " " << c.whence;
}

}  // namespace
