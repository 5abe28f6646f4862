#pragma once
// Software versions and the operating system's build date.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace kv8 {

namespace detail {
inline bool firstLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  return in.is_open() && std::getline(in, line) && !line.empty();
}
}  // namespace detail

struct Version {
  static constexpr const char* APP_VERSION_PATH = "/opt/app/VERSION";
  static constexpr const char* TU_VERSION_PATH = "/opt/app/tu/VERSION";

  Version() = default;
  // Assigned in the body: <sys/sysmacros.h> has function-like macros major()
  // and minor().
  Version(int ma, int mi, int rev) {
    this->major = ma;
    this->minor = mi;
    this->revision = rev;
  }
  // "%d.%d.%d"; fields the text does not give stay 0.
  explicit Version(const std::string& text) { std::sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &revision); }
  static Version zero() { return Version(); }
  static Version FromFile(const std::string& path) {
    std::string line;
    return detail::firstLine(path, line) ? Version(line) : zero();
  }
  std::string to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
  }

  int major = 0;
  int minor = 0;
  int revision = 0;
};

struct BuildDate {
  static constexpr const char* BUILDDATE_PATH = "/etc/BUILDDATE";

  BuildDate() { std::memset(&dt, 0, sizeof dt); }
  // "%Y%m%d%H%M"; fields not matched stay 0.
  explicit BuildDate(const std::string& text) : BuildDate() { strptime(text.c_str(), "%Y%m%d%H%M", &dt); }
  static BuildDate zero() { return BuildDate(); }
  static BuildDate FromFile(const std::string& path) {
    std::string line;
    return detail::firstLine(path, line) ? BuildDate(line) : zero();
  }
  // The calendar time taken as UTC; 0 for a time before 1970.
  uint32_t to_unixtime() const {
    struct tm t = dt;
    time_t s = timegm(&t);
    return s < 0 ? 0 : static_cast<uint32_t>(s);
  }
  std::string to_string() const {
    char buf[32];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &dt);
    return std::string(buf, n);
  }

  struct tm dt;
};

}  // namespace kv8
