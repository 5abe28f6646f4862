// Commands on a sparse file standing in for physical memory (offset = address).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "auxboot/auxboot.h"

using namespace auxboot;

namespace {

// The highest register used is 0x30AA0004, below this end. The file is sparse, so its size costs
// almost no disk space.
constexpr uint64_t kMemSize = 0x30B00000;  // covers every register of both boards

const char* kImx7 = "processor\t: 0\nmodel name\t: ARMv7 Processor rev 5 (v7l)\nHardware\t: Freescale i.MX7 Dual (Device Tree)\n";
const char* kImx6 = "processor\t: 0\nHardware\t: Freescale i.MX6 SoloX (Device Tree)\nRevision\t: 0000\n";
// A Hardware line that names neither board, for the unsupported-board cases.
const char* kOther = "processor\t: 0\nHardware\t: BCM2835\n";

// Temporary directory holding the memory file, the cpuinfo text and the image, removed again on
// destruction. Each accessor opens the memory file anew, so it sees what the loader wrote through
// its shared mappings and does not depend on the loader's descriptor.
class Mem {
 public:
  Mem() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/auxboot-test-XXXXXX";
    dir = mkdtemp(tmpl);
    mem = dir + "/mem";
    cpuinfo = dir + "/cpuinfo";
    int fd = open(mem.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // Extending the new file leaves one large hole that reads as zeros, so registers a test does
    // not set start at 0.
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kMemSize)), 0);
    close(fd);
  }
  ~Mem() {
    unlink(mem.c_str());
    unlink(cpuinfo.c_str());
    // The image may never have been written, in which case this unlink fails without effect. All
    // files must go before rmdir, which removes only empty directories.
    unlink((dir + "/fw.bin").c_str());
    rmdir(dir.c_str());
  }
  void put(uint32_t addr, uint32_t v) {
    int fd = open(mem.c_str(), O_RDWR);
    EXPECT_EQ(pwrite(fd, &v, 4, addr), 4);
    close(fd);
  }
  uint32_t get(uint32_t addr) const {
    uint32_t v = 0;
    int fd = open(mem.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &v, 4, addr), 4);
    close(fd);
    return v;
  }
  std::vector<uint8_t> bytes(uint32_t addr, size_t n) const {
    std::vector<uint8_t> b(n);
    int fd = open(mem.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), n, addr), static_cast<ssize_t>(n));
    close(fd);
    return b;
  }
  // Disk blocks allocated to the memory file. Writing into a hole allocates some, so an unchanged
  // count shows that no untouched area was written; a write into a block already allocated does
  // not show.
  long long blocks() const {
    struct stat st {};
    stat(mem.c_str(), &st);
    return st.st_blocks;
  }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // loader opens it.
  void setCpuinfo(const char* text) { std::ofstream(cpuinfo) << text; }
  // Uses the same name each time, so a second image replaces the first. The returned path goes on
  // the command line.
  std::string writeImage(const std::vector<uint8_t>& image) {
    const std::string path = dir + "/fw.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
  }
  std::string dir, mem, cpuinfo;
};

// Fills the image with a pattern that differs between neighbouring bytes, so a shifted copy is
// noticed, then puts sp and pc in front in little-endian order, as planLoad reads them.
std::vector<uint8_t> image(size_t size, uint32_t sp, uint32_t pc) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  // The bound keeps short images in range: with size 7 the loop ends after i = 2, leaving the
  // second word incomplete.
  for (int i = 0; i < 4 && 4 + i < static_cast<int>(size); ++i) {
    b[i] = static_cast<uint8_t>(sp >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(pc >> (8 * i));
  }
  return b;
}

// Registers each case starts from.
const std::map<uint32_t, uint32_t> kInitial = {
    {0x3039000C, 0x12345600}, {0x303600B0, 0xFFFFFFFF}, {0x30384010, 0x00000000}, {0x30384014, 0x00000000},
    {0x30AA0004, 0x00000000}, {0x020D8000, 0x12345678}, {0x020C4074, 0x00000000}, {0x02294004, 0x00000000},
};

// One command line with its expected result. Registers of kInitial not listed in changed must keep
// their starting value, so an unintended write to one of them fails the case.
struct Case {
  const char* title;
  const char* cpuinfo;
  std::vector<std::string> args;  // "IMG" stands for the image's path
  // Written to disk only if args contains "IMG".
  std::vector<uint8_t> img;
  int rc;
  // May also name addresses outside kInitial, such as the two start words at the boot address.
  std::map<uint32_t, uint32_t> changed;  // registers that differ from kInitial afterwards
  uint32_t imageAt;                      // where the image must be; 0: not copied anywhere checked
  // Text that must occur in the output; an empty string demands that there is no output at all.
  const char* outText;
};

}  // namespace

// Runs each command on a fresh memory file and checks the return code, the output, the registers
// and the copied image.
TEST(Auxboot, CommandsOnBoards) {
  // The upper half of this reset vector gives block 0x00180000 when the load address is 0. That is
  // also the i.MX7 boot address, so the start words land on the image's own first eight bytes and
  // leave them unchanged.
  const auto fw = image(256, 0x20008000, 0x001801A1);
  // Loaded at 0x00910100 although its reset vector points to 0x007F8409, which shows that a given
  // address wins and that the start words still go to the board's boot address.
  const auto fwSx = image(512, 0x20010000, 0x007F8409);
  // Expected values follow from kInitial and the board masks. Stopping the i.MX7 sets bit 0,
  // 0x12345600 to 0x12345601; starting it replaces the low byte, giving 0x123456AA. A load stops
  // and then starts, so it ends on the start value, including loads refused for their size.
  const std::vector<Case> cases = {
      {"stop i.MX7", kImx7, {"stop"}, {}, 0, {{0x3039000C, 0x12345601}}, 0, ""},
      {"start i.MX7", kImx7, {"start"}, {}, 0, {{0x3039000C, 0x123456AA}}, 0, ""},
      {"stop SoloX", kImx6, {"stop"}, {}, 0, {{0x020D8000, 0x12745678}}, 0, ""},
      {"start SoloX clears bit 4, sets bit 22", kImx6, {"start"}, {}, 0, {{0x020D8000, 0x12745668}}, 0, ""},
      {"kick 1 i.MX7", kImx7, {"kick", "1"}, {}, 0, {{0x30AA0004, 0x00010000}}, 0, ""},
      {"kick 0xffff SoloX", kImx6, {"kick", "0xffff"}, {}, 0, {{0x02294004, 0xFFFF0000}}, 0, ""},
      {"kick above 0xFFFF", kImx7, {"kick", "10000"}, {}, 1, {}, 0, "Usage: auxboot kick {vq_id to kick}"},
      {"kick not hexadecimal", kImx7, {"kick", "1g"}, {}, 1, {}, 0, "Usage: auxboot kick"},
      {"kick without n", kImx7, {"kick"}, {}, 1, {}, 0, "Usage: auxboot kick"},
      {"load address 0 on i.MX7", kImx7, {"IMG", "0"}, fw, 0,
       {{0x3039000C, 0x123456AA}, {0x303600B0, 0xFFFFFFDF}, {0x30384014, 3}, {0x00180000, 0x20008000},
        {0x00180004, 0x001801A1}},
       0x00180000, ""},
      {"load at given address, SoloX", kImx6, {"IMG", "0x00910100"}, fwSx, 0,
       {{0x020D8000, 0x12745668}, {0x020C4074, 0xC}, {0x007F8000, 0x20010000}, {0x007F8004, 0x007F8409}},
       0x00910100, ""},
      {"70000 bytes: size error, core started", kImx7, {"IMG", "0x00180000"}, image(70000, 1, 0x00180000), 1,
       {{0x3039000C, 0x123456AA}, {0x303600B0, 0xFFFFFFDF}, {0x30384014, 3}}, 0,
       "i.MX M4 Loader - File size too big, can't load: 70000 > 65536 \n"},
      {"start words past the end", kImx7, {"IMG", "0"}, image(7, 0, 0), 1,
       {{0x3039000C, 0x123456AA}, {0x303600B0, 0xFFFFFFDF}, {0x30384014, 3}}, 0, "File size too small"},
      {"image past its window", kImx7, {"IMG", "0x0018FF80"}, image(256, 1, 2), 1,
       {{0x3039000C, 0x123456AA}, {0x303600B0, 0xFFFFFFDF}, {0x30384014, 3}}, 0,
       "File size too big, can't load: 256 > 128 \n"},
      {"image filling its window", kImx6, {"IMG", "0x00910000"}, image(65536, 5, 6), 0,
       {{0x020D8000, 0x12745668}, {0x020C4074, 0xC}, {0x007F8000, 5}, {0x007F8004, 6}}, 0x00910000, ""},
      {"missing image", kImx7, {"/nonexistent/fw.bin", "0"}, {}, 1, {}, 0, "File /nonexistent/fw.bin not found.\n"},
      {"bad load address", kImx7, {"IMG", "0x1234567890"}, fw, 1, {}, 0, "Usage: auxboot [yourfwname.bin]"},
      {"only the file name", kImx7, {"IMG"}, fw, 1, {}, 0, "Usage: auxboot [yourfwname.bin]"},
      {"third argument not --verbose", kImx7, {"IMG", "0", "-v"}, fw, 1, {}, 0, "Usage: auxboot [yourfwname.bin]"},
      {"more arguments: verbose stays off", kImx7, {"IMG", "0", "--verbose", "x"}, fw, 0,
       {{0x3039000C, 0x123456AA}, {0x303600B0, 0xFFFFFFDF}, {0x30384014, 3}, {0x00180000, 0x20008000},
        {0x00180004, 0x001801A1}},
       0x00180000, ""},
      {"unknown board", kOther, {"stop"}, {}, 1, {}, 0, "Board is not supported.\n"},
      {"unknown board, load", kOther, {"IMG", "0"}, fw, 1, {}, 0, "Board is not supported.\n"},
      {"no Hardware line", "processor\t: 0\n", {"kick", "1"}, {}, 1, {}, 0, "Board is not supported.\n"},
      {"no argument", kImx7, {}, {}, 1, {}, 0,
       "i.MX M4 Loader - M4 firmware loader v. 1.0.0\n-- i.MX M4 Loader -- \nUsage:\n"
       "auxboot [filename.bin] [0xLOADADDR] [--verbose]  # loads new firmware\n"
       "or: auxboot stop                    # holds the auxiliary core in reset\n"
       "or: auxboot start                   # releases the auxiliary core from reset\n"
       "or: auxboot kick [n]                # triggers interrupt on RPMsg virtqueue n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Mem m;
    m.setCpuinfo(c.cpuinfo);
    for (const auto& [a, v] : kInitial) m.put(a, v);
    // Taken after the registers are set, so their blocks are part of the baseline.
    const long long blocksBefore = m.blocks();
    std::vector<std::string> argv = {"auxboot"};
    // The image is a separate file, so writing it here does not alter the block count of the
    // memory file.
    for (const auto& a : c.args) argv.push_back(a == "IMG" ? m.writeImage(c.img) : a);
    std::ostringstream out;
    EXPECT_EQ(run(argv, m.mem, m.cpuinfo, out), c.rc);
    if (*c.outText) {
      EXPECT_NE(out.str().find(c.outText), std::string::npos) << out.str();
    } else {
      // Without --verbose a successful command must be silent.
      EXPECT_EQ(out.str(), "");
    }
    for (const auto& [a, v] : kInitial)
      if (!c.changed.count(a)) {
        // Catches a write to the wrong board's registers as well as one made after a refused
        // command.
        EXPECT_EQ(m.get(a), v) << std::hex << a;
      }
    // Checks the exact value, so bits that the masks should preserve are covered too.
    for (const auto& [a, v] : c.changed) EXPECT_EQ(m.get(a), v) << std::hex << a;
    if (c.imageAt) {
      // Compares the whole image, which for the 65536-byte case covers the block up to its last
      // byte.
      EXPECT_EQ(m.bytes(c.imageAt, c.img.size()), c.img);
    } else if (c.changed.empty()) {
      // Nothing but the registers set up above was written anywhere.
      EXPECT_EQ(m.blocks(), blocksBefore);
    }
    // Applies to cases that supply an image but expect no copy. The start of the i.MX7 block must
    // still read as zeros from the hole.
    if (!c.img.empty() && !c.imageAt) {
      // Not copied to its block either.
      EXPECT_EQ(m.bytes(0x00180000, 16), std::vector<uint8_t>(16, 0));
    }
  }
}

// Compares the complete verbose output, so the order of the steps is checked along with the
// register values before and after each one.
TEST(Auxboot, VerboseLoadShowsStepsAndRegisters) {
  Mem m;
  m.setCpuinfo(kImx6);
  // Bit 4 is set at the start. Stop adds bit 22, giving 0x00400010, and start clears bit 4, giving
  // 0x00400000.
  m.put(0x020D8000, 0x00000010);
  const auto fw = image(64, 0x20000100, 0x007F8041);
  std::ostringstream out;
  // The address has no "0x" prefix, which parseHex accepts. It is not on a 64 KiB boundary: the
  // block starts at 0x007F0000 and the image sits 0x8000 bytes into it.
  ASSERT_EQ(run({"auxboot", m.writeImage(fw), "7f8000", "--verbose"}, m.mem, m.cpuinfo, out), 0);
  // Register lines end in "\r\n" and the others in "\n". The six dots come from two outputs, three
  // before the copy and three after it.
  const std::string want =
      "LoadAddr is: 7F8000\nWill stop CPU now...\n"
      "STOP - before (0x020D8000): 0x00000010\r\nSTOP - after (0x020D8000): 0x00400010\r\n"
      "Will ungate M4 clock source...\ni.MX6SX specific function for M4 clock enabling!\n"
      "CCM_CCGR3 (0x020C4074): 0x00000000\r\nCCM_CCGR3 (0x020C4074): 0x0000000C\r\nCCM_CCGR3 done\n"
      "Will load M4 firmware...\n"
      "i.MX M4 Loader - FILENAME = " + m.dir + "/fw.bin; loadaddr = 0x007f8000\n"
      "i.MX M4 Loader - start - end (0x007f0000 - 0x00800000)\n"
      "Will set PC and STACK......Done\nWill start CPU now...\n"
      "START - before (0x020D8000): 0x00400010\r\nSTART -after (0x020D8000): 0x00400000\r\nDone!\n";
  EXPECT_EQ(out.str(), want);
}

// Two set-up failures that return 1 before any register is touched.
TEST(Auxboot, MissingMemoryDevice) {
  Mem m;
  m.setCpuinfo(kImx7);
  std::ostringstream out;
  // The board is recognised first, so the failure comes from opening the memory file, which does
  // not exist.
  EXPECT_EQ(run({"auxboot", "start"}, m.dir + "/nomem", m.cpuinfo, out), 1);
  EXPECT_EQ(out.str(), "i.MX M4 Loader - M4 firmware loader v. 1.0.0\nCould not open /dev/mem, are you root?\n");
  std::ostringstream out2;
  // A cpuinfo file that cannot be opened gives no board, the same result as an unknown one.
  EXPECT_EQ(run({"auxboot", "start"}, m.mem, m.dir + "/nocpuinfo", out2), 1);
  EXPECT_NE(out2.str().find("Board is not supported."), std::string::npos);
}

// Checks planLoad alone at its limits: the largest and smallest sizes, an address derived from the
// reset vector, and images that end exactly at the block's end or one byte past it.
TEST(Auxboot, LoadPlanWindows) {
  // Where loadAddr is 0, pc decides the window: 0x0018FFFF gives 0x00180000 and 0xFFFFFFFF gives
  // 0xFFFF0000. The last two rows start at 0xFFFFFF80, where 0x80 bytes remain, so 0x81 is refused
  // and 0x80 fits.
  struct Case {
    size_t size;
    uint32_t pc, loadAddr;
    LoadError error;
    uint32_t window, offset;
  } cases[] = {
      {256, 0x001801A1, 0, LoadError::None, 0x00180000, 0},
      {256, 0x001801A1, 0x00180000, LoadError::None, 0x00180000, 0},
      {256, 0, 0x20201234, LoadError::None, 0x20200000, 0x1234},
      {65536, 0x0018FFFF, 0, LoadError::None, 0x00180000, 0},
      {65537, 0, 0x00180000, LoadError::TooBig, 0, 0},
      {7, 0, 0x00180000, LoadError::TooSmall, 0, 0},
      {8, 0xFFFFFFFF, 0, LoadError::None, 0xFFFF0000, 0},
      {0x81, 0, 0xFFFFFF80, LoadError::NoFit, 0xFFFF0000, 0xFF80},
      {0x80, 0, 0xFFFFFF80, LoadError::None, 0xFFFF0000, 0xFF80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto img = image(c.size, 0x1, c.pc);
    const LoadPlan p = planLoad(img.data(), img.size(), c.loadAddr);
    EXPECT_EQ(p.error, c.error);
    // The two size errors return before the window is worked out, so their window and offset are
    // not compared. NoFit is decided last and has both.
    if (c.error == LoadError::None || c.error == LoadError::NoFit) {
      EXPECT_EQ(p.window, c.window);
      EXPECT_EQ(p.offset, c.offset);
    }
  }
}
