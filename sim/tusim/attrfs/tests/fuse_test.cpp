// Through the kernel: what a client of the mounted attributes sees.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "tu_attrfs.h"

namespace {

// Mounts the driver's attributes on a fresh temporary directory for each test. Tests act on both
// sides: through system calls on the mounted files, and directly on `drv` and `ticks` to set up or
// check the state behind them.
class FuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/tuattrfs.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ticks->Set(123456789);
    // Short, so that the tests that provoke ETIMEDOUT end quickly.
    drv.SetAckTimeout(std::chrono::milliseconds(20));
    fs.Mount(dir);
  }
  void TearDown() override {
    // Unmounting comes first: rmdir() fails on a directory that is still a mount point.
    fs.Unmount();
    rmdir(dir.c_str());
  }

  // One write() the way the daemon does it; the errno of a refusal.
  int Write(const std::string& rel, const std::string& text) {
    int fd = open((dir + rel).c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return errno;
    // errno is saved before close(), which could overwrite it.
    int err = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : errno;
    close(fd);
    return err;
  }
  // `chunk` must not exceed the 4096 bytes of buf. `out` keeps its old text if the open fails.
  int Read(const std::string& rel, std::string& out, size_t chunk = 4096) {
    int fd = open((dir + rel).c_str(), O_RDONLY);
    if (fd < 0) return errno;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, chunk)) > 0) out.append(buf, static_cast<size_t>(n));
    int err = n < 0 ? errno : 0;
    close(fd);
    return err;
  }

  // Order matters: `drv` is built from `ticks`, and `fs` from `drv`.
  std::shared_ptr<tusim::TickCounter> ticks =
      std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
  tusim::TuConfigDriver drv{ticks};
  tusim::TuAttrFs fs{drv};
  std::string dir;
};

TEST_F(FuseTest, AttributesBehaveAsTheDriverSays) {
  std::string out;
  EXPECT_EQ(Read("/status/ready", out), 0);
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(Write("/config/op_mask", "12"), 0);
  EXPECT_EQ(Read("/config/op_mask", out), 0);
  EXPECT_EQ(out, "12\n");
  EXPECT_EQ(Write("/config/tim_out_trig", "-1"), 0);
  // The 21 bytes arrive in seven reads of three, then a read of 0 ends the loop.
  EXPECT_EQ(Read("/config/tim_out_trig", out, 3), 0);  // small reads continue the text
  EXPECT_EQ(out, "18446744073709551615\n");

  // The driver's negative codes reach the client as plain errno values.
  EXPECT_EQ(Write("/config/op_mask", "abc"), EINVAL);
  EXPECT_EQ(Write("/status/ready", "1"), EACCES);
  EXPECT_EQ(Read("/config/adj_ticks_ticks", out), EACCES);
  EXPECT_EQ(Write("/config/nosuch", "1"), ENOENT);

  // Code 0x80 is what a write to tim_out_state waits for.
  drv.SetUnanswered({0x80});
  EXPECT_EQ(Write("/config/tim_out_state", "1"), ETIMEDOUT);
  drv.SetAnswering(false);
  EXPECT_EQ(Read("/status/version", out), ETIMEDOUT);
}

TEST_F(FuseTest, TickFileGivesDigitsAndNulThenEnd) {
  int fd = open((dir + "/ticks").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[21];
  // Nine digits and the NUL; the next read gives 0, the end of the file.
  ASSERT_EQ(read(fd, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf, 10), std::string("123456789\0", 10));
  EXPECT_EQ(read(fd, buf, sizeof buf), 0);
  ticks->Set(5);
  // Going back to the start fetches the counter anew on the same descriptor: now "5" and its NUL,
  // two bytes.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(read(fd, buf, sizeof buf), 2);
  EXPECT_EQ(buf[0], '5');
  close(fd);

  // A tick adjustment written through the attributes moves the same counter.
  EXPECT_EQ(Write("/config/adj_ticks_absolute", "0"), 0);
  EXPECT_EQ(Write("/config/adj_ticks_ticks", "10"), 0);
  // The flag is 0, so the step is added: 5 + 10.
  EXPECT_EQ(ticks->Now(), 15);
}

TEST_F(FuseTest, ListingShowsTheGroupsNotTheTickFile) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  // Neither /ticks nor /ledmem is listed, yet both open by path.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "config", "status"}));
  EXPECT_EQ(access((dir + "/ledmem").c_str(), F_OK), 0) << "hidden, not missing";
  EXPECT_EQ(access((dir + "/config/evt_noise_mask").c_str(), F_OK), 0);
}

// The kernel sends the release after close() has returned; an unmount
// right after a listing must still serve it, or libfuse's directory
// handle is lost.
TEST_F(FuseTest, UnmountRightAfterCloseServesTheRelease) {
  // Repeated because the outcome depends on timing; a single round could pass by luck.
  for (int round = 0; round < 100; ++round) {
    DIR* d = opendir((dir + "/config").c_str());
    ASSERT_NE(d, nullptr);
    while (readdir(d)) {
    }
    closedir(d);
    int fd = open((dir + "/status/ready").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    fs.Unmount();
    // A wait of 0 ms gives no grace: all handles must be released by the time Unmount() returns.
    ASSERT_TRUE(fs.Handles().WaitIdle(std::chrono::milliseconds(0))) << "round " << round;
    // The next round needs the mount again, and after the last one TearDown() does.
    fs.Mount(dir);
  }
}

// The LED mask through the kernel, as the renderer uses it: seek, write,
// ioctl; the window's limits hold.
TEST_F(FuseTest, LedMaskWriteAndLatch) {
  const std::string path = dir + "/ledmem";
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::string pixels(800, '\0');
  pixels[49] = 7;
  // 768 of the 800 bytes are taken and the file position moves to 768, where the next write finds
  // no room.
  EXPECT_EQ(write(fd, pixels.data(), pixels.size()), 768);
  // Cleared so that an older error cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(write(fd, "x", 1), -1) << "at position 768";
  EXPECT_EQ(errno, ENOMEM);
  char buf[200];
  // pread() reads at its own offset and leaves the file position alone.
  EXPECT_EQ(pread(fd, buf, sizeof buf, 700), 68);
  EXPECT_EQ(drv.ShownMatrix()[49], 0) << "not shown before the latch";
  EXPECT_EQ(ioctl(fd, 0x7400), 0);
  EXPECT_EQ(drv.ShownMatrix()[49], 7);
  errno = 0;
  EXPECT_EQ(ioctl(fd, 0x7401), -1);
  EXPECT_EQ(errno, EINVAL);

  // 0x100 is the code a latch signals; unanswered, it makes the ioctl fail with the timeout's
  // errno.
  drv.SetUnanswered({0x100});
  errno = 0;
  EXPECT_EQ(ioctl(fd, 0x7400), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  close(fd);
}

}  // namespace
