#pragma once
// The device's serial number and PCB code from the configuration partition.

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "kv8exceptions.h"
#include "utils/formatter.h"

namespace kv8 {

class SerialNo {
 public:
  static constexpr const char* SERIALNO_PATH = "/mnt/config/serialno";
  static constexpr const char* HWCSD_PATH = "/mnt/config/hwcsd";
  static constexpr uint32_t NOT_READ = 0xFFFFFFFFu;

  // The first line as a decimal number (leading blanks skipped, text behind
  // the number ignored). Anything that is not a number from 0 to INT_MAX is
  // an "Invalid serial number".
  static uint32_t Read(const std::string& path = SERIALNO_PATH) {
    std::ifstream in(path);
    if (!in.is_open()) throw SysException(Formatter("Unable to read serialno from %s", path.c_str()));
    std::string line;
    std::getline(in, line);
    if (line.empty()) throw GenericException("Invalid serial number");
    int value;
    try {
      value = std::stoi(line);
    } catch (const std::logic_error&) {  // not a number, out of range
      throw GenericException("Invalid serial number");
    }
    if (value < 0) throw GenericException("Invalid serial number");
    return static_cast<uint32_t>(value);
  }

  // Read once per process; a failed read is tried again next time.
  static uint32_t Get(const std::string& path = SERIALNO_PATH) {
    uint32_t v = cache().load();
    if (v == NOT_READ) {
      v = Read(path);
      cache().store(v);
    }
    return v;
  }

  static std::string GetProductName(const std::string& path = SERIALNO_PATH) {
    return ProductName(Get(path));
  }

  // "cadrix-%06i": the host name of the device with this serial number.
  static std::string ProductName(uint32_t serial) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s-%06i", "cadrix", static_cast<int>(serial));
    return buf;
  }

  // 0 when the file is missing or empty; text that is no number throws.
  static uint32_t HwCSD(const std::string& path = HWCSD_PATH) {
    std::ifstream in(path);
    std::string line;
    if (!in.is_open() || !std::getline(in, line) || line.empty()) return 0;
    return static_cast<uint32_t>(std::stoi(line));
  }

 private:
  static std::atomic<uint32_t>& cache() {
    static std::atomic<uint32_t> value{NOT_READ};
    return value;
  }
};

}  // namespace kv8
