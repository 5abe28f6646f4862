/*
 * Loads the stored oscillator DAC value and RTC offset from text files and writes them to sysfs
 * attributes. For both, ReadFromFile parses and checks the first line, and SetFromFile applies the
 * result. They differ on failure: the DAC is given its default, while the RTC attribute is left
 * untouched.
 */
#include "tu_calibration.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "kv8log.h"
#include "utils/errtext.h"
#include "utils/sysfs.h"

namespace {

// Returns true for an empty file too, with an empty line, so callers must check the content
// themselves.
bool firstLine(const std::string& file, std::string& line, const char* what) {
  std::ifstream in(file);
  if (!in) {
    const int err = errno;
    kv8::log(LOG_DEBUG, "Could not open %s calibration file %s: %s\n", what, file.c_str(), kv8::errorText(err).c_str());
    return false;
  }
  line.clear();
  std::getline(in, line);
  return true;
}

}  // namespace

bool TuDACCalibration::ReadFromFile(uint32_t& value, const std::string& file) {
  value = kDefault;
  kv8::log(LOG_DEBUG, "Reading DAC calibration from %s\n", file.c_str());
  std::string line;
  if (!firstLine(file, line, "DAC")) return false;
  if (line.empty()) {
    kv8::log(LOG_ERR, "Invalid empty DAC calibration file %s\n", file.c_str());
    return false;
  }
  // strtoul rules: leading blanks and a sign, digits, anything after ignored.
  const char* start = line.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(start, &end, 10);
  // A minus sign wraps in strtoul: where unsigned long has 64 bits, -1 becomes
  // 18446744073709551615 and fails the UINT32_MAX test.
  if (end == start || errno == ERANGE || v > UINT32_MAX) {
    kv8::log(LOG_ERR, "Invalid DAC calibration value: %s\n", line.c_str());
    return false;
  }
  if (v < kMin || v > kMax) {
    // Not what the oscillator runs with: SetFromFile applies the default.
    kv8::log(LOG_ERR, "DAC calibration value %lu out of range (%u to %u)\n", v, kMin, kMax);
    return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool TuDACCalibration::SetFromFile(const std::string& file, const std::string& attribute) {
  uint32_t value = kDefault;
  const bool ok = ReadFromFile(value, file);
  kv8::log(LOG_INFO, "DAC calibration: %u %s\n", value, ok ? "" : "(default!)");
  if (!sysfs::write(attribute, value)) {
    kv8::log(LOG_ERR, "Could not write DAC value to %s\n", attribute.c_str());
    return false;
  }
  // A stored value that could not be used means the oscillator is not
  // calibrated, though it runs with the default.
  return ok || !StoredValueRejected(file);
}

// Has meaning only after ReadFromFile failed: a file that opens must then have held an unusable
// value. One that cannot be opened counts as no stored value, and SetFromFile then reports success
// with the default.
bool TuDACCalibration::StoredValueRejected(const std::string& file) {
  std::ifstream in(file);
  return static_cast<bool>(in);
}

bool TuRTCCalibration::ReadFromFile(int32_t& offset, const std::string& file) {
  offset = 0;
  kv8::log(LOG_DEBUG, "Reading RTC calibration offset from %s\n", file.c_str());
  std::string line;
  if (!firstLine(file, line, "RTC")) return false;
  const char* start = line.c_str();
  char* end = nullptr;
  long v = std::strtol(start, &end, 10);
  // Clamping before the cast keeps a huge number from wrapping into the valid range: 4294967296
  // would otherwise become 0.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  offset = static_cast<int32_t>(v);
  // Stricter than the DAC parser: 12abc is refused here, and so is a trailing blank.
  if (line.empty() || end == start || *end != '\0') {
    kv8::log(LOG_ERR, "Invalid RTC offset value %s\n", line.c_str());
    return false;
  }
  // On this failure offset keeps the parsed number, say 100, so the caller must look at the result
  // before using it.
  if (offset < -64 || offset > 63) {
    kv8::log(LOG_ERR, "RTC offset %i out of range\n", offset);
    return false;
  }
  return true;
}

bool TuRTCCalibration::SetFromFile(const std::string& file, const std::string& attribute) {
  int32_t offset = 0;
  if (!ReadFromFile(offset, file)) return false;
  kv8::log(LOG_INFO, "RTC calibration: %i\n", offset);
  if (!sysfs::write(attribute, offset)) {
    kv8::log(LOG_ERR, "Could not write RTC offset value to %s\n", attribute.c_str());
    return false;
  }
  return true;
}
