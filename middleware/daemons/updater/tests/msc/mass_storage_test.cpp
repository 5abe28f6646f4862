// The drive between the USB host and the local mount, with the host helper
// (controller state and backing file as plain files on a tmpfs over /sys)
// and the stand-ins of mount, umount, fsck.vfat and fatlabel. Runs inside
// tests/system/nsrun: the stand-ins mount for real.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "kv8log.h"
#include "mass_storage.h"
#include "temp_dir.h"
#include "usbgadget_host.h"

namespace {

using namespace std::chrono_literals;
using updtest::exists;
using updtest::readFile;
using updtest::writeFile;

const std::string kPartition = "/dev/mmcblk0p3";

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(::getpid(), 1) << "run inside tests/system/nsrun";
    ASSERT_EQ(::mount("sys", "/sys", "tmpfs", 0, "size=1m"), 0);
    const std::string path = std::string(SYSTOOLS_DIR) + ":" + ::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("SYSTOOLS_PRIVATE_MOUNTS", "1", 1);
  }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Environment);

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool partitionMounted() { return readFile("/proc/mounts").find(kPartition + " ") != std::string::npos; }

class MassStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SYSTOOLS_STATE", dir.path().c_str(), 1);
    ::mkdir((dir / "msc").c_str(), 0755);
    ::mkdir((dir / "parts").c_str(), 0755);
    ::mkdir(drive.c_str(), 0755);
    writeFile(drive + "/README", "on the drive\n");
    host.Create();
  }
  void TearDown() override {
    storage.reset();
    while (::umount2((dir / "msc").c_str(), MNT_DETACH) == 0) {
    }
    ::umount2(usbgadget::GadgetFiles::Under("").lun.c_str(), MNT_DETACH);
  }

  // As the updater starts it: detached and mounted, checked, then enabled.
  void start(bool enable = true) {
    storage = std::make_unique<MassStorage>(kPartition, mountpoint);
    storage->ConnectedChanged = [this](bool c) { (c ? toHost : toLocal)++; };
    storage->Disable();
    storage->CheckFilesystem();
    if (enable) storage->Enable();
  }
  std::string journal() { return readFile(dir / "journal"); }
  size_t count(const std::string& text) {
    const std::string j = journal();
    size_t n = 0;
    for (size_t pos = j.find(text); pos != std::string::npos; pos = j.find(text, pos + 1)) ++n;
    return n;
  }
  size_t logged(const std::string& part) {
    size_t n = 0;
    for (const auto& t : log.texts()) n += t.find(part) != std::string::npos;
    return n;
  }
  void setExit(const std::string& tool, int code) { writeFile(dir / ("exit." + tool), std::to_string(code)); }

  updtest::TempDir dir;
  std::string drive = dir / "parts/mmcblk0p3";
  std::string mountpoint = dir / "msc";
  usbgadget::Host host{usbgadget::GadgetFiles::Under(""), kPartition, drive};
  kv8::LogCapture log;
  std::unique_ptr<MassStorage> storage;
  std::atomic<int> toHost{0}, toLocal{0};
};

// A host at start gets the drive; what it copies there is found locally
// about a second after it lets go.
TEST_F(MassStorageTest, HostAtStartThenUnplug) {
  host.Plug();
  start();
  ASSERT_TRUE(waitUntil([&] { return toHost == 1; }, 5s));
  EXPECT_TRUE(storage->Connected());
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());
  EXPECT_TRUE(log.contains("Mass storage connected"));

  writeFile(dir / "pkg", "IMAGE");
  host.Put(dir / "pkg", "diskimg.gz");
  host.Unplug();
  ASSERT_TRUE(waitUntil([&] { return toLocal == 1; }, 5s));
  EXPECT_FALSE(host.HasMedium());
  EXPECT_TRUE(partitionMounted());
  EXPECT_EQ(readFile(mountpoint + "/update/diskimg.gz"), "IMAGE");
  EXPECT_EQ(readFile(mountpoint + "/README"), "on the drive\n");
  EXPECT_TRUE(log.contains("Mass storage disconnected"));
  EXPECT_EQ(toHost, 1);
}

// A state that leaves and comes back within the settling second causes no
// hand-over, either way. Whether each state lasted less than that second is
// read off the monitor's own stamps: a round in which the machine held the
// test longer proves nothing and is made again.
TEST_F(MassStorageTest, BouncesCauseNoHandOver) {
  for (bool plugged : {false, true}) {
    SCOPED_TRACE(plugged ? "host on the cable" : "no host");
    bool judged = false;
    for (int round = 0; round < 5 && !judged; ++round) {
      if (plugged) host.Plug();
      log.clear();
      toHost = 0;
      toLocal = 0;
      start();
      // The monitor watches the state before the bounces.
      ASSERT_TRUE(log.waitFor("MSC state is", 5000ms));
      // The start's own hand-over is counted once its news has come, which
      // follows the state.
      ASSERT_TRUE(waitUntil([&] { return storage->Connected() == plugged && toHost == (plugged ? 1 : 0); }, 5s));
      const int before = toHost + toLocal;
      const size_t mounts = count("mount -o rw"), umounts = count("umount ");
      // Each state is read before the next is written (the file held the
      // other one before), so the settling second starts again with each; the
      // turn after the last one decides.
      auto set = [&](bool configured) {
        const std::string line = std::string("MSC state changed to ") + (configured ? "configured" : "not attached");
        const size_t read = logged(line);
        configured ? host.Plug() : host.Unplug();
        EXPECT_TRUE(log.waitForCount(line, read + 1, 5000ms));
      };
      for (int i = 0; i < 3; ++i) {
        set(!plugged);
        set(plugged);
      }
      ASSERT_TRUE(log.waitFor("MSC state settled", 5000ms));
      // The longest a state stood before the next came, as the monitor saw it.
      std::chrono::steady_clock::duration longest{};
      std::optional<std::chrono::steady_clock::time_point> previous;
      for (const auto& l : log.lines()) {
        if (l.text.find("MSC state changed to") == std::string::npos) continue;
        if (previous) longest = std::max(longest, l.at - *previous);
        previous = l.at;
      }
      judged = longest < std::chrono::seconds(1);
      if (judged) {
        EXPECT_EQ(toHost + toLocal, before);
        EXPECT_EQ(count("mount -o rw"), mounts);
        EXPECT_EQ(count("umount "), umounts);
        EXPECT_EQ(storage->Connected(), plugged);
      }
      storage.reset();
      host.Unplug();
    }
    EXPECT_TRUE(judged) << "every round was held longer than the settling second";
  }
}

TEST_F(MassStorageTest, FilesystemCheckCodes) {
  struct Case {
    int code;
    bool labelled;
    std::string text;
  };
  const Case cases[] = {
      {0, false, "No errors on MSC filesystem found"},
      {1, true, "MSC filesystem has been repaired"},
      {4, false, "fsck.vfat usage error: 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    setExit("fsck.vfat", c.code);
    ::unlink((dir / "journal").c_str());
    log.clear();
    start(false);
    EXPECT_EQ(count("fsck.vfat -a -v /dev/mmcblk0p3"), 1u);
    EXPECT_EQ(count("fatlabel /dev/mmcblk0p3 CADRIX"), c.labelled ? 1u : 0u);
    EXPECT_TRUE(log.contains(c.text));
    EXPECT_TRUE(log.contains("Checking filesystem on /dev/mmcblk0p3"));
    // Checked while not mounted, mounted again afterwards.
    const std::string j = journal();
    EXPECT_LT(j.rfind("umount "), j.find("fsck.vfat")) << j;
    EXPECT_GT(j.rfind("mount -o rw"), j.find("fsck.vfat")) << j;
    EXPECT_TRUE(partitionMounted());
    storage.reset();
  }
}

// Disable takes the drive back from a host before it returns.
TEST_F(MassStorageTest, DisableWhileTheHostHoldsIt) {
  host.Plug();
  start();
  ASSERT_TRUE(waitUntil([&] { return storage->Connected(); }, 5s));
  storage->Disable();
  EXPECT_FALSE(storage->Connected());
  EXPECT_FALSE(host.HasMedium());
  EXPECT_TRUE(partitionMounted());
  EXPECT_TRUE(exists(mountpoint + "/update"));
  EXPECT_EQ(toLocal, 1);
}

// A local mount that will not go away keeps the drive here; the hand-over
// comes at a later turn once the umount works.
TEST_F(MassStorageTest, RefusedUmountKeepsTheDriveLocal) {
  start();
  ASSERT_TRUE(partitionMounted());
  setExit("umount", 1);
  host.Plug();
  EXPECT_TRUE(log.waitFor("Mass storage not given to the USB host", 5000ms));
  // Tried again a second later, and refused again.
  EXPECT_TRUE(log.waitForCount("Mass storage not given to the USB host", 2, 5000ms));
  EXPECT_FALSE(host.HasMedium());
  EXPECT_TRUE(partitionMounted());
  EXPECT_EQ(toHost, 0);
  EXPECT_GE(count("umount "), 2u);  // tried again

  setExit("umount", 0);
  ASSERT_TRUE(waitUntil([&] { return toHost == 1; }, 5s));
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());
}

// No mass-storage function (no backing file): the drive is ours alone. It is
// checked and mounted, stays mounted when a host configures the gadget for
// its other functions, and nothing is logged again and again.
TEST_F(MassStorageTest, NoGadgetDriveStaysHere) {
  const std::string lun = usbgadget::GadgetFiles::Under("").lun;
  ASSERT_EQ(::unlink(lun.c_str()), 0);
  ASSERT_EQ(::rmdir(lun.substr(0, lun.rfind('/')).c_str()), 0);
  for (bool plugged : {false, true}) {
    SCOPED_TRACE(plugged ? "host on the cable" : "no host");
    if (plugged) host.Plug();
    log.clear();
    ::unlink((dir / "journal").c_str());
    start(false);
    EXPECT_EQ(count("fsck.vfat -a -v /dev/mmcblk0p3"), 1u);
    EXPECT_TRUE(partitionMounted());
    const size_t umounts = count("umount ");
    storage->Enable();
    // The state written again, read once the monitor has acted on the one
    // it found: what that did is all done.
    ASSERT_TRUE(log.waitFor("MSC state is", 5000ms));
    plugged ? host.Plug() : host.Unplug();
    ASSERT_TRUE(log.waitFor("MSC state changed to", 5000ms));
    EXPECT_FALSE(storage->Connected());
    EXPECT_TRUE(partitionMounted());
    EXPECT_EQ(count("umount "), umounts);
    EXPECT_EQ(toHost + toLocal, 0);
    EXPECT_LE(log.texts(LOG_ERR).size(), 1u);
    storage.reset();
  }
}

// A host that locked the medium keeps it: no local mount until an eject
// succeeds, not even after Disable or at the next start.
TEST_F(MassStorageTest, RefusedEjectMountsNothing) {
  host.Plug();
  start();
  ASSERT_TRUE(waitUntil([&] { return toHost == 1; }, 5s));
  host.Lock();
  const size_t mounts = count("mount -o rw");
  host.Unplug();
  ASSERT_TRUE(log.waitFor("eject of /dev/mmcblk0p3 refused", 5000ms));
  storage->Disable();
  EXPECT_TRUE(storage->Connected());
  EXPECT_TRUE(host.HasMedium());
  EXPECT_FALSE(partitionMounted());
  EXPECT_EQ(toLocal, 0);
  EXPECT_EQ(count("mount -o rw"), mounts);

  // Started again while the host still holds it: nothing mounted, nothing
  // checked; once enabled it says where the drive is, with the host on the
  // cable (so the status shows the computer that is there).
  storage.reset();
  log.clear();
  toHost = 0;
  ::unlink((dir / "journal").c_str());
  host.Plug();
  start(false);
  EXPECT_TRUE(storage->Connected());
  EXPECT_TRUE(log.contains("not checked, the USB host holds it"));
  EXPECT_EQ(journal(), "");
  storage->Enable();
  ASSERT_TRUE(waitUntil([&] { return toHost == 1; }, 5s));
  storage->Disable();
  EXPECT_TRUE(storage->Connected());
  EXPECT_EQ(toLocal, 0);
  host.Unplug();

  host.Unlock();
  storage->Enable();
  ASSERT_TRUE(waitUntil([&] { return toLocal == 1; }, 5s));
  EXPECT_FALSE(host.HasMedium());
  EXPECT_TRUE(partitionMounted());
}

}  // namespace
