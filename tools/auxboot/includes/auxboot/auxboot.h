// Loader of the auxiliary core's firmware: board table, physical memory
// access through a memory device, the load plan and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace auxboot {

constexpr const char* kLoaderName = "i.MX M4 Loader";
constexpr size_t kMaxImage = 65536;
constexpr uint32_t kWindow = 0x10000;

class PhysMem;

struct Board {
  const char* name;
  uint32_t resetReg;
  uint32_t startAnd, startOr;
  uint32_t stopAnd, stopOr;
  uint32_t kickReg;
  bool (*clockEnable)(PhysMem& mem, std::ostream& out, bool verbose);
  uint32_t bootAddr;
};

const std::vector<Board>& boards();

// Board named by the first "Hardware" line of the cpuinfo file, or null.
const Board* detectBoard(const std::string& cpuinfoPath);

// Words and bytes at physical addresses, one mapped page (or window) at a
// time. A regular file may stand in for the memory device: offset = address.
class PhysMem {
 public:
  ~PhysMem();
  bool open(const std::string& path);
  bool read32(uint32_t addr, uint32_t& value);
  bool write32(uint32_t addr, uint32_t value);
  bool writeBytes(uint32_t addr, const uint8_t* data, size_t size);
  const std::string& error() const { return error_; }

 private:
  void* map(uint64_t base, size_t length);
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0;
  std::string error_;
};

enum class LoadError { None, TooBig, TooSmall, NoFit };

struct LoadPlan {
  LoadError error = LoadError::None;
  uint32_t stackPointer = 0, resetVector = 0;
  uint32_t loadAddr = 0;  // as used (derived from the reset vector when 0 was given)
  uint32_t window = 0;    // start of the 64 KiB block
  uint32_t offset = 0;    // where the image goes inside the block
  uint32_t room = 0;      // bytes from offset to the end of the block
};

LoadPlan planLoad(const uint8_t* image, size_t size, uint32_t loadAddr);

// Hexadecimal with or without "0x", up to `max`; false for anything else.
bool parseHex(const std::string& text, uint32_t max, uint32_t& value);

// The whole program over the given memory device and cpuinfo file.
int run(const std::vector<std::string>& argv, const std::string& memPath, const std::string& cpuinfoPath,
        std::ostream& out);

}  // namespace auxboot
