// The real auxboot in a mount namespace where a sparse file stands in for
// "/dev/mem" (offset = physical address) and a fixture for "/proc/cpuinfo".
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Checks which memory words auxboot changes, what it prints and how it exits for several boards
// and commands. SetUp puts a private tmpfs over /dev and, unless withMemory is off, binds the
// sparse file to /dev/mem; board() then picks the CPU description and run() executes the program.
// Test and program share memory only through that file: put() seeds words before a run, get() and
// bytes() read them afterwards. The size must exceed the highest address used, 0x30AA0004, or
// reads there would come back short.
constexpr off_t kMemSize = 0x30B00000;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AuxbootSystem : public ::testing::Test {
 protected:
  // gtest calls TearDown even after a failed ASSERT in here, so each flag is set only once its
  // mount has succeeded and TearDown undoes just those.
  void SetUp() override {
    // Never near the machine's memory: only inside our own namespaces, and
    // only once the stand-ins are verified to be what the paths now show.
    ASSERT_EQ(getpid(), 1) << "run inside tests/system/nsrun";
    // Private propagation keeps the mounts made below from spreading to the namespace this one was
    // copied from.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    char tmpl[] = "/tmp/auxboot-system-XXXXXX";
    dir = mkdtemp(tmpl);
    mem = dir + "/mem";
    int fd = open(mem.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kMemSize), 0);
    close(fd);
    // A private /dev of our own, so no device node is ever in reach.
    ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "size=64k,mode=755"), 0) << strerror(errno);
    devMounted = true;
    if (!withMemory) return;
    // A bind mount of a file needs an existing file as its target, so an empty one is created in
    // the new tmpfs first.
    close(open("/dev/mem", O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(mount(mem.c_str(), "/dev/mem", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    memBound = true;
    // Matching inode and device numbers prove that both paths name the same file; the empty
    // placeholder or a device node would fail the check.
    struct stat a {}, b {};
    ASSERT_EQ(stat(mem.c_str(), &a), 0);
    ASSERT_EQ(stat("/dev/mem", &b), 0);
    ASSERT_TRUE(S_ISREG(b.st_mode) && a.st_ino == b.st_ino && a.st_dev == b.st_dev);
  }
  // Unmounts in reverse order of mounting, because /dev/mem lies inside /dev.
  void TearDown() override {
    if (cpuinfoBound) umount2("/proc/cpuinfo", MNT_DETACH);
    if (memBound) umount2("/dev/mem", MNT_DETACH);
    if (devMounted) umount2("/dev", MNT_DETACH);
    unlink(mem.c_str());
    unlink((dir + "/fw.bin").c_str());
    unlink((dir + "/out").c_str());
    rmdir(dir.c_str());
  }
  // May be called repeatedly in one test: the previous bind is detached first, so mounts do not
  // pile up. A failed ASSERT only leaves this helper, hence the ASSERT_NO_FATAL_FAILURE around the
  // calls.
  void board(const std::string& fixture) {
    if (cpuinfoBound) umount2("/proc/cpuinfo", MNT_DETACH);
    cpuinfoBound = mount((std::string(CPUINFO_DIR) + "/" + fixture).c_str(), "/proc/cpuinfo", nullptr, MS_BIND,
                         nullptr) == 0;
    ASSERT_TRUE(cpuinfoBound) << strerror(errno);
  }
  // Runs auxboot; its exit code, its output in `out`.
  int run(const std::vector<std::string>& args, std::string& out) {
    if (!devMounted) return -1;
    const std::string outPath = dir + "/out";
    const pid_t pid = fork();
    if (pid == 0) {
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(AUXBOOT_BIN)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    out = readFile(outPath);
    // Death by signal gives -1 and a failed execv gives 127, so neither can pass for the 0 or 1
    // the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The address is the file offset and the value goes out in host byte order, as get() reads it.
  // Comparing get() with image words therefore relies on a little-endian host.
  void put(uint32_t addr, uint32_t v) {
    int fd = open(mem.c_str(), O_RDWR);
    EXPECT_EQ(pwrite(fd, &v, 4, addr), 4);
    close(fd);
  }
  uint32_t get(uint32_t addr) {
    uint32_t v = 0;
    int fd = open(mem.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &v, 4, addr), 4);
    close(fd);
    return v;
  }
  std::vector<uint8_t> bytes(uint32_t addr, size_t n) {
    std::vector<uint8_t> b(n);
    int fd = open(mem.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), n, addr), static_cast<ssize_t>(n));
    close(fd);
    return b;
  }
  // Blocks the memory file holds, once written out: a file system that
  // allocates at write-back (ext4's delayed allocation) may otherwise add
  // the block of a sparse file's extent tree at any moment.
  long long blocks() {
    struct stat st {};
    const int fd = open(mem.c_str(), O_RDONLY);
    EXPECT_EQ(fsync(fd), 0);
    fstat(fd, &st);
    close(fd);
    return st.st_blocks;
  }
  // The temporary stream is flushed and closed at the end of its statement, so the file is
  // complete before its path is handed out. Each call replaces the previous image.
  std::string image(const std::vector<uint8_t>& b) {
    const std::string path = dir + "/fw.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }

  std::string dir, mem;
  bool memBound = false, cpuinfoBound = false, devMounted = false;
  bool withMemory = true;
};

// Bytes follow a pattern that repeats only every 256, so a copy shifted by less than that is
// noticed. The first eight are then overwritten with sp and pc, low byte first: 0x20008000 becomes
// 00 80 00 20. The size must be at least 8.
std::vector<uint8_t> firmware(size_t size, uint32_t sp, uint32_t pc) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(sp >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(pc >> (8 * i));
  }
  return b;
}

}  // namespace

TEST_F(AuxbootSystem, CommandsOnBoards) {
  const auto fw = firmware(1024, 0x20008000, 0x00180409);
  struct Case {
    const char* title;
    const char* cpuinfo;
    std::vector<std::string> args;  // "IMG": the image's path
    std::vector<uint8_t> img;
    int rc;
    // Expected words by address after the run; an address left out is not checked.
    std::map<uint32_t, uint32_t> words;
    bool imageAtBlock;
    // Text that must occur somewhere in the output; an empty one demands no output at all.
    const char* text;
  } cases[] = {
      {"kick 1", "cpuinfo-imx7d", {"kick", "1"}, {}, 0, {{0x30AA0004, 0x00010000}}, false, ""},
      {"stop i.MX7", "cpuinfo-imx7d", {"stop"}, {}, 0, {{0x3039000C, 0x000000F1}}, false, ""},
      {"start SoloX", "cpuinfo-imx6sx", {"start"}, {}, 0, {{0x020D8000, 0x80400FEF}}, false, ""},
      {"load 0", "cpuinfo-imx7d", {"IMG", "0"}, fw, 0,
       {{0x3039000C, 0x000000AA}, {0x303600B0, 0xFFFFFFDF}, {0x30384014, 3}, {0x00180000, 0x20008000},
        {0x00180004, 0x00180409}},
       true, ""},
      {"70000 bytes", "cpuinfo-imx7d", {"IMG", "0"}, firmware(70000, 1, 0x00180000), 1,
       {{0x3039000C, 0x000000AA}, {0x00180000, 0}, {0x00180004, 0}}, false,
       "i.MX M4 Loader - File size too big, can't load: 70000 > 65536 \n"},
      {"unknown board", "cpuinfo-other", {"IMG", "0"}, fw, 1,
       {{0x3039000C, 0x000000F0}, {0x30AA0004, 0}, {0x303600B0, 0xFFFFFFFF}, {0x00180000, 0}}, false,
       "Board is not supported.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_NO_FATAL_FAILURE(board(c.cpuinfo));
    // The cases share one memory file, so words left by the case before are cleared. Otherwise the
    // image loaded by "load 0" would still be there when the 70000-byte case expects zeros.
    for (uint32_t a : {0x3039000Cu, 0x30AA0004u, 0x303600B0u, 0x30384014u, 0x020D8000u, 0x00180000u, 0x00180004u})
      put(a, 0);
    // Non-zero seeds make single-bit changes visible: stop turns 0xF0 into 0xF1, start on SoloX
    // clears bit 4 of 0x80400FFF to give 0x80400FEF, and the load clears bit 5 of 0xFFFFFFFF to
    // give 0xFFFFFFDF.
    put(0x3039000C, 0x000000F0);
    put(0x303600B0, 0xFFFFFFFF);
    put(0x020D8000, 0x80400FFF);
    const long long before = blocks();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "IMG" ? image(c.img) : a);
    std::string out;
    EXPECT_EQ(run(args, out), c.rc);
    if (*c.text) {
      EXPECT_NE(out.find(c.text), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    for (const auto& [a, v] : c.words) EXPECT_EQ(get(a), v) << std::hex << a;
    if (c.imageAtBlock) {
      EXPECT_EQ(bytes(0x00180000, c.img.size()), c.img);
    }
    // Adds to the word checks: a write to a part of the sparse file that held no block yet would
    // raise the count.
    if (std::string(c.cpuinfo) == "cpuinfo-other") {
      EXPECT_EQ(blocks(), before);
    }
  }
}

class AuxbootNoMemory : public AuxbootSystem {
 protected:
  // Set in the constructor because gtest runs SetUp only after construction, and SetUp reads the
  // flag.
  AuxbootNoMemory() { withMemory = false; }
};

TEST_F(AuxbootNoMemory, MessageAndOne) {
  ASSERT_NO_FATAL_FAILURE(board("cpuinfo-imx7d"));
  struct stat st {};
  ASSERT_NE(stat("/dev/mem", &st), 0);
  std::string out;
  EXPECT_EQ(run({"start"}, out), 1);
  EXPECT_EQ(out, "i.MX M4 Loader - M4 firmware loader v. 1.0.0\nCould not open /dev/mem, are you root?\n");
}
