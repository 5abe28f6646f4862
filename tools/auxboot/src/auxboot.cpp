/*
 * Drives an auxiliary core through masked writes to physical registers and copies a firmware image
 * into its memory. run() checks the arguments, picks a Board row from the cpuinfo text, opens
 * PhysMem and carries out one command. A load has a fixed order: stop the core, enable its clock,
 * read the image, let planLoad place it, copy it, write the two start words at the board's boot
 * address, start the core. PhysMem maps and unmaps around each access and keeps the text of the
 * last failed mapping, which run() prints.
 */
#include "auxboot/auxboot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace auxboot {

namespace {

// Unit of mapping. It is 64 bits wide so that the page masks and the rounded-up lengths below are
// computed without 32-bit overflow.
constexpr uint64_t kPage = 4096;

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  // Longer text is cut to 1023 characters, since vsnprintf stays within the buffer and always ends
  // it with a null.
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Reads the register only in verbose mode, so a quiet run makes fewer bus accesses. A failed read
// is not reported here and prints as 0.
void show(PhysMem& mem, std::ostream& out, bool verbose, const char* label, uint32_t addr) {
  if (!verbose) return;
  uint32_t v = 0;
  mem.read32(addr, v);
  out << fmt("%s (0x%08X): 0x%08X\r\n", label, addr, v);
}

// Read-modify-write: andMask keeps bits, then orValue sets bits. With 0x12345678, mask 0xFFFFFFEF
// and value 0x00400000 the result is 0x12745668. The verbose lines come from separate reads, so
// the second shows what the register holds after the write.
bool modify(PhysMem& mem, std::ostream& out, bool verbose, const char* before, const char* after, uint32_t addr,
            uint32_t andMask, uint32_t orValue) {
  // Address 0 marks a register the board does not have, and the step then counts as done.
  if (addr == 0) return true;
  show(mem, out, verbose, before, addr);
  uint32_t v = 0;
  if (!mem.read32(addr, v) || !mem.write32(addr, (v & andMask) | orValue)) return false;
  show(mem, out, verbose, after, addr);
  return true;
}

bool imx7dClock(PhysMem& mem, std::ostream& out, bool verbose) {
  constexpr uint32_t kPll480 = 0x303600B0, kCcgr1 = 0x30384010;
  if (verbose) out << "i.MX7D specific function for M4 clock enabling!\n";
  // Clears bit 5 and keeps the rest: 0xFFFFFFFF becomes 0xFFFFFFDF.
  if (!modify(mem, out, verbose, "CCM_ANALOG_PLL_480", "CCM_ANALOG_PLL_480", kPll480, ~(1u << 5), 0)) return false;
  if (verbose) out << "CCM_ANALOG_PLL_480 done\n";
  show(mem, out, verbose, "CCM1_CCGR1", kCcgr1);
  // The set alias four bytes above the register.
  if (!mem.write32(kCcgr1 + 4, 3)) return false;
  show(mem, out, verbose, "CCM1_CCGR1", kCcgr1);
  if (verbose) out << "CCM_CCGR1_SET done\n";
  return true;
}

bool imx6sxClock(PhysMem& mem, std::ostream& out, bool verbose) {
  constexpr uint32_t kCcgr3 = 0x020C4074;
  if (verbose) out << "i.MX6SX specific function for M4 clock enabling!\n";
  // The all-ones mask keeps every bit, so this only sets bits 2 and 3.
  if (!modify(mem, out, verbose, "CCM_CCGR3", "CCM_CCGR3", kCcgr3, 0xFFFFFFFF, 0xC)) return false;
  if (verbose) out << "CCM_CCGR3 done\n";
  return true;
}

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void banner(std::ostream& out) { out << "i.MX M4 Loader - M4 firmware loader v. 1.0.0\n"; }

}  // namespace

// Built on first use and kept for the life of the program, so pointers to its rows stay valid.
// detectBoard picks rows by index, so the order of the rows must match it.
const std::vector<Board>& boards() {
  static const std::vector<Board> b = {
      {"i.MX7 Dual", 0x3039000C, 0xFFFFFF00, 0x000000AA, 0xFFFFFFFF, 0x00000001, 0x30AA0004, imx7dClock, 0x00180000},
      {"i.MX6 SoloX", 0x020D8000, 0xFFFFFFEF, 0x00400000, 0xFFFFFFFF, 0x00400010, 0x02294004, imx6sxClock,
       0x007F8000},
  };
  return b;
}

const Board* detectBoard(const std::string& cpuinfoPath) {
  std::FILE* f = std::fopen(cpuinfoPath.c_str(), "r");
  if (!f) return nullptr;
  char line[512];
  const Board* found = nullptr;
  while (std::fgets(line, sizeof line, f)) {
    // Lines are searched anywhere for the word, not just at their start.
    if (!std::strstr(line, "Hardware")) continue;
    if (std::strstr(line, "i.MX7 Dual"))
      found = &boards()[0];
    else if (std::strstr(line, "i.MX6 SoloX"))
      found = &boards()[1];
    // The first such line decides, even if it names an unknown board; found is then still null.
    break;
  }
  std::fclose(f);
  return found;
}

PhysMem::~PhysMem() {
  if (fd_ >= 0) ::close(fd_);
}

bool PhysMem::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd_ < 0) return false;
  // Only a regular file gets an end that map() enforces. For a device regular_ stays false and the
  // kernel decides what can be mapped.
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    size_ = static_cast<uint64_t>(st.st_size);
  }
  return true;
}

// Base must be a multiple of the page size, as mmap demands; the callers round down first. On
// failure the reason goes to error_ and null is returned. The caller unmaps with the same length.
void* PhysMem::map(uint64_t base, size_t length) {
  // A file standing in for memory has an end; past it a mapping faults.
  if (regular_ && base + length > size_) {
    error_ = fmt("Address 0x%08llX is outside the memory file\n", static_cast<unsigned long long>(base));
    return nullptr;
  }
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(base));
  if (p == MAP_FAILED) {
    error_ = fmt("Cannot map 0x%08llX: %s\n", static_cast<unsigned long long>(base), std::strerror(errno));
    return nullptr;
  }
  return p;
}

// Maps the page around addr, reads one word and unmaps it. An address that is not a multiple of 4,
// or a device that is not open, is refused before mapping, so error_ is left as it was.
bool PhysMem::read32(uint32_t addr, uint32_t& value) {
  const uint64_t page = addr & ~(kPage - 1);
  if ((addr & 3) != 0 || fd_ < 0) return false;
  void* p = map(page, kPage);
  if (!p) return false;
  // Volatile makes the compiler perform the load as written, which a device register needs.
  value = *reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(p) + (addr - page));
  munmap(p, kPage);
  return true;
}

bool PhysMem::write32(uint32_t addr, uint32_t value) {
  const uint64_t page = addr & ~(kPage - 1);
  if ((addr & 3) != 0 || fd_ < 0) return false;
  void* p = map(page, kPage);
  if (!p) return false;
  *reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(p) + (addr - page)) = value;
  munmap(p, kPage);
  return true;
}

bool PhysMem::writeBytes(uint32_t addr, const uint8_t* data, size_t size) {
  if (fd_ < 0) return false;
  if (size == 0) return true;
  const uint64_t page = addr & ~(kPage - 1);
  // Rounds up to whole pages, counting the lead-in before addr. For 256 bytes at 0x007F8F80 that
  // is 0xF80 + 0x100 = 0x1080 bytes, so two pages are mapped.
  const size_t length = static_cast<size_t>((addr - page + size + kPage - 1) / kPage * kPage);
  void* p = map(page, length);
  if (!p) return false;
  std::memcpy(static_cast<uint8_t*>(p) + (addr - page), data, size);
  munmap(p, length);
  return true;
}

// Pure computation, no memory access. TooBig and TooSmall return with the other fields still zero,
// while NoFit comes with all of them filled, because the caller prints room.
LoadPlan planLoad(const uint8_t* image, size_t size, uint32_t loadAddr) {
  LoadPlan plan;
  if (size > kMaxImage) {
    plan.error = LoadError::TooBig;
    return plan;
  }
  // Both start words must be inside the image.
  if (size < 8) {
    plan.error = LoadError::TooSmall;
    return plan;
  }
  plan.stackPointer = le32(image);
  plan.resetVector = le32(image + 4);
  uint32_t offset = loadAddr & 0xFFFF;
  // Address 0 means "take it from the image": a reset vector of 0x001801A1 gives block 0x00180000
  // with offset 0.
  if (loadAddr == 0) {
    loadAddr = plan.resetVector & 0xFFFF0000;
    offset = 0;
  }
  plan.loadAddr = loadAddr;
  plan.window = loadAddr & 0xFFFF0000;
  plan.offset = offset;
  // Offset is at most 0xFFFF, so room is between 1 and 65536. Offset 0xFF80 leaves 128 bytes: an
  // image of 128 fits and one of 129 does not.
  plan.room = kWindow - offset;
  if (size > plan.room) plan.error = LoadError::NoFit;
  return plan;
}

bool parseHex(const std::string& text, uint32_t max, uint32_t& value) {
  // The prefix is skipped only if something follows it. A bare "0x" is therefore read from its
  // start and refused at the 'x'.
  size_t i = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint64_t>(d);
    // Checking after each digit keeps v no larger than a 32-bit maximum, so the next
    // multiplication by 16 cannot overflow 64 bits however long the text is. On false, value is
    // untouched.
    if (v > max) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

int run(const std::vector<std::string>& argv, const std::string& memPath, const std::string& cpuinfoPath,
        std::ostream& out) {
  const std::string prog = argv.empty() ? "auxboot" : argv[0];
  const char* name = kLoaderName;
  if (argv.size() < 2) {
    banner(out);
    out << fmt("-- %s -- \nUsage:\n%s [filename.bin] [0xLOADADDR] [--verbose]  # loads new firmware\n"
               "or: %s stop                    # holds the auxiliary core in reset\n"
               "or: %s start                   # releases the auxiliary core from reset\n"
               "or: %s kick [n]                # triggers interrupt on RPMsg virtqueue n\n",
               name, prog.c_str(), prog.c_str(), prog.c_str(), prog.c_str());
    return 1;
  }
  // Any first argument other than the three command words is taken as an image file name.
  const std::string cmd = argv[1];
  enum { Stop, Start, Kick, Load } what;
  uint32_t number = 0;
  bool verbose = false;
  if (cmd == "stop") {
    what = Stop;
  } else if (cmd == "start") {
    what = Start;
  } else if (cmd == "kick") {
    what = Kick;
    // The kick register takes the queue number in its upper half-word.
    if (argv.size() < 3 || !parseHex(argv[2], 0xFFFF, number)) {
      banner(out);
      out << fmt("%s - Usage: %s kick {vq_id to kick}\n", name, prog.c_str());
      return 1;
    }
  } else {
    what = Load;
    // The last argument is checked only when there are exactly four; with more, the extra ones are
    // ignored and verbose stays off.
    if (argv.size() < 3 || (argv.size() == 4 && argv[3] != "--verbose") || !parseHex(argv[2], 0xFFFFFFFF, number)) {
      banner(out);
      out << fmt("%s - Usage: %s [yourfwname.bin] [0xLOADADDR] [--verbose]\n", name, prog.c_str());
      return 1;
    }
    verbose = argv.size() == 4;
  }

  // All argument errors have returned by now, so a mistyped command never reaches the hardware.
  const Board* board = detectBoard(cpuinfoPath);
  if (!board) {
    banner(out);
    out << "Board is not supported.\n";
    return 1;
  }
  PhysMem mem;
  if (!mem.open(memPath)) {
    banner(out);
    out << "Could not open /dev/mem, are you root?\n";
    return 1;
  }
  auto fail = [&]() {
    out << mem.error();
    return 1;
  };

  switch (what) {
    case Stop:
      return modify(mem, out, verbose, "STOP - before", "STOP - after", board->resetReg, board->stopAnd, board->stopOr)
                 ? 0
                 : fail();
    case Start:
      return modify(mem, out, verbose, "START - before", "START -after", board->resetReg, board->startAnd,
                    board->startOr)
                 ? 0
                 : fail();
    case Kick:
      // A board without a kick register has nothing to trigger, which counts as success.
      if (board->kickReg == 0) return 0;
      // Number is at most 0xFFFF here, so the shift loses no bits: queue 1 is written as
      // 0x00010000.
      return mem.write32(board->kickReg, number << 16) ? 0 : fail();
    case Load:
      break;
  }

  const std::string& file = argv[1];
  // Opened before the core is stopped, so a wrong file name leaves a running core alone.
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    out << fmt("File %s not found.\n", file.c_str());
    return 1;
  }
  if (verbose) out << fmt("LoadAddr is: %X\n", number) << "Will stop CPU now...\n";
  if (!modify(mem, out, verbose, "STOP - before", "STOP - after", board->resetReg, board->stopAnd, board->stopOr)) {
    std::fclose(f);
    return fail();
  }
  if (verbose) out << "Will ungate M4 clock source...\n";
  if (board->clockEnable && !board->clockEnable(mem, out, verbose)) {
    std::fclose(f);
    return fail();
  }
  if (verbose) out << "Will load M4 firmware...\n";

  bool loaded = false;
  // One byte more than the limit, so that an oversized file shows up in the count read even if its
  // length is unknown.
  std::vector<uint8_t> image(kMaxImage + 1);
  const size_t got = std::fread(image.data(), 1, image.size(), f);
  const bool readError = std::ferror(f) != 0;
  struct stat st {};
  // -1 stands for an unknown length, and the length comparison for a short read is then skipped.
  const long long length = fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  std::fclose(f);
  if (length > static_cast<long long>(kMaxImage) || got > kMaxImage) {
    out << fmt("%s - File size too big, can't load: %lld > %d \n", name,
               length > static_cast<long long>(got) ? length : static_cast<long long>(got), int(kMaxImage));
  } else if (readError || (length >= 0 && static_cast<long long>(got) != length)) {
    out << fmt("%s - Short read of %s: %zu of %lld bytes, can't load\n", name, file.c_str(), got, length);
  } else {
    const LoadPlan plan = planLoad(image.data(), got, number);
    if (plan.error == LoadError::TooSmall) {
      out << fmt("%s - File size too small, can't load: %zu < %d \n", name, got, 8);
    } else if (plan.error == LoadError::NoFit) {
      out << fmt("%s - File size too big, can't load: %zu > %u \n", name, got, plan.room);
    } else {
      if (verbose) {
        out << fmt("%s - FILENAME = %s; loadaddr = 0x%08x\n", name, file.c_str(), plan.loadAddr);
        out << fmt("%s - start - end (0x%08x - 0x%08x)\n", name, plan.window, plan.window + kWindow);
        out << "Will set PC and STACK...";
      }
      // The image goes in first, then the stack pointer and the reset vector at the boot address.
      // The first failure stops the chain and loaded stays false, yet the start below is still
      // attempted.
      if (!mem.writeBytes(plan.window + plan.offset, image.data(), got) ||
          !mem.write32(board->bootAddr, plan.stackPointer) || !mem.write32(board->bootAddr + 4, plan.resetVector)) {
        if (verbose) out << "\n";
        out << mem.error();
      } else {
        if (verbose) out << "...Done\n";
        loaded = true;
      }
    }
  }

  // The core runs again even after a given-up load, as it did before the stop.
  if (verbose) out << "Will start CPU now...\n";
  if (!modify(mem, out, verbose, "START - before", "START -after", board->resetReg, board->startAnd, board->startOr))
    return fail();
  if (verbose) out << "Done!\n";
  // A load given up above still returns 1, even though the core was started.
  return loaded ? 0 : 1;
}

}  // namespace auxboot
