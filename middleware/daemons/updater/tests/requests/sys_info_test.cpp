// Device information from the two partitions and the running system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kv8log.h"
#include "sys_info.h"
#include "temp_dir.h"
#include "updater_rpc.h"

using namespace updtest;

namespace {

// Collects device information from a directory tree that stands in for the system partition, the
// config partition and the running system. SetUp fills the tree with good values, and a test then
// removes or changes single files or makes a mount fail. Each call of collect() points the sources
// at that tree and records the commands, so the tests can check the values, the order of mounting
// and the log. Nothing is really mounted: the files are already where the mounts would put them.
class SysInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents stand before their children, because mkdir creates one level at a time. Its result
    // is ignored, so SetUp can run again on an existing tree.
    for (const char* d : {"rootfs", "rootfs/opt", "rootfs/opt/app", "rootfs/opt/app/tu", "rootfs/etc", "config", "exe",
                          "etc"})
      ::mkdir((root / d).c_str(), 0755);
    writeFile(root / "mounts", "proc /proc proc rw 0 0\n");
    writeFile(root / "rootfs/opt/app/VERSION", "3.1.4\n");
    writeFile(root / "rootfs/opt/app/tu/VERSION", "1.2\n");
    writeFile(root / "rootfs/etc/BUILDDATE", "202501201530\n");
    writeFile(root / "config/serialno", "815\n");
    writeFile(root / "config/hwcsd", "12 rev b\n");
    writeFile(root / "exe/VERSION", "1.5.4\n");
    writeFile(root / "etc/BUILDDATE", "202412241800\n");
  }

  SysInfoData collect() {
    SysInfoSources s;
    s.rootfsMount = root / "rootfs";
    s.configMount = root / "config";
    s.mountsFile = root / "mounts";
    s.executableDir = root / "exe";
    s.recoveryBuildDate = root / "etc/BUILDDATE";
    // Keeps the first two arguments only: the device for mount, the directory for umount. Both
    // must be present.
    s.run = [this](const std::vector<std::string>& args) {
      commands.push_back(args[0] + " " + args[1]);
      // With failMount empty, mounting either partition succeeds.
      if (args[0] == "mount" && args[1] == failMount) return 32;
      return 0;
    };
    return SysInfo::CollectData(s);
  }

  TempDir root;
  std::vector<std::string> commands;
  std::string failMount;
};

TEST_F(SysInfoTest, EverythingPresent) {
  const SysInfoData d = collect();
  EXPECT_EQ(d.SerialNo, 815u);
  // Only the leading number of "12 rev b" counts.
  EXPECT_EQ(d.CSD, 12u);
  EXPECT_EQ(d.ProductName, "cadrix-000815");
  EXPECT_EQ(d.VersionApp.to_string(), "3.1.4");
  // The file says 1.2; the missing third part reads as 0.
  EXPECT_EQ(d.VersionTU.to_string(), "1.2.0");
  EXPECT_EQ(d.VersionUpdater.to_string(), "1.5.4");
  EXPECT_EQ(d.BuildSys.to_string(), "2025-01-20 15:30");
  EXPECT_EQ(d.BuildRecovery.to_string(), "2024-12-24 18:00");
  // The system partition is released before the config partition is mounted.
  const std::vector<std::string> expected = {"mount /dev/mmcblk2p2", "umount " + root / "rootfs",
                                             "mount /dev/mmcblk2p3", "umount " + root / "config"};
  EXPECT_EQ(commands, expected);
  kv8::LogCapture log;
  SysInfo::Log(d);
  EXPECT_TRUE(log.contains("  SN...........: 000815"));
  EXPECT_TRUE(log.contains("  System build.: 2025-01-20 15:30"));
}

TEST_F(SysInfoTest, Failures) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // A null pointer means that no log text is checked for the case.
    const char* logged;
    uint32_t serial;
    uint32_t csd;
    std::string app;
  };
  // One failure leaves the rest readable. Without the system partition the app version falls back
  // to 0.0.0, although its file exists in the tree, while serial number and CSD are still read.
  // Without the serial number file the CSD is still 12.
  const Case cases[] = {
      {"system not installed", [this] { failMount = "/dev/mmcblk2p2"; },
       "Failed getting version info from system partition: Mount failed, /dev/mmcblk2p2", 815, 12, "0.0.0"},
      {"serial number missing", [this] { ::unlink((root / "config/serialno").c_str()); },
       "Failed reading from config partition: ", 0, 12, "3.1.4"},
      {"mounted elsewhere",
       [this] { writeFile(root / "mounts", "/dev/mmcblk2p2 /media/other ext4 rw 0 0\n"); ::unlink((root / "rootfs/opt/app/VERSION").c_str()); },
       nullptr, 815, 12, "0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once per test, not per row, so it is called again to restore the
    // files the previous row removed or overwrote.
    SetUp();
    commands.clear();
    // Must come before prepare(), which may set it for this row.
    failMount.clear();
    c.prepare();
    kv8::LogCapture log;
    const SysInfoData d = collect();
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    EXPECT_EQ(d.SerialNo, c.serial);
    EXPECT_EQ(d.CSD, c.csd);
    EXPECT_EQ(d.VersionApp.to_string(), c.app);
    // Comes from the executable's directory, so no partition failure touches it.
    EXPECT_EQ(d.VersionUpdater.to_string(), "1.5.4");
    // Both mount points are unmounted whatever happened.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "umount " + root / "rootfs"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "umount " + root / "config"), commands.end());
  }
}

// A build date is one value wherever it shows: the log, the answer the
// panel reads; one that was not read is "unknown" and 0, not a date of 1900
// (whose seconds, cut to 32 bits, would read as 2036).
TEST_F(SysInfoTest, BuildDatesReadOrUnknown) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    uint32_t seconds;
    const char* text;
  };
  // The twelve digits are year, month, day, hour and minute, and the seconds count them as UTC. A
  // year alone is refused as a whole, not completed to a date.
  const Case cases[] = {
      {"a date", "202501201530\n", 1737387000u, "2025-01-20 15:30"},
      {"no file", nullptr, 0, "unknown"},
      {"empty", "\n", 0, "unknown"},
      {"not a date", "yesterday\n", 0, "unknown"},
      {"a year alone", "2025\n", 0, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both dates get the same content, so one expected value serves for the system and the
    // recovery build. Each row writes or removes both files, so nothing is left over from the row
    // before.
    for (const char* file : {"rootfs/etc/BUILDDATE", "etc/BUILDDATE"}) {
      if (c.content)
        writeFile(root / file, c.content);
      else
        ::unlink((root / file).c_str());
    }
    const SysInfoData d = collect();
    EXPECT_EQ(BuildDateSeconds(d.BuildSys), c.seconds);
    EXPECT_EQ(BuildDateText(d.BuildRecovery), c.text);
    // The reply is built straight from the collected data, without a request table.
    const Updater::RespInfoHwSw info = UpdaterRequests::InfoReply(d);
    EXPECT_EQ(info.os_build_date(), c.seconds);
    EXPECT_EQ(info.recovery_os_build_date(), c.seconds);
    kv8::LogCapture log;
    SysInfo::Log(d);
    EXPECT_TRUE(log.contains(std::string("  System build.: ") + c.text));
    EXPECT_TRUE(log.contains(std::string("  Recovery build: ") + c.text));
  }
}

}  // namespace
