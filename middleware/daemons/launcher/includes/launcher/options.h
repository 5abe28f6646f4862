// Command line of the launcher.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace launcher {

constexpr const char* kVersion = "1.3.0";

struct CmdArgs {
  std::string ConfigFile = "/opt/kv8/app/launcher.conf";
  std::string PidFile = "/var/run/launcher.pid";
  uint32_t PingStartupWaitSecs = 30;
  uint32_t PingIntervalSecs = 3;
  uint32_t PingTimeoutSecs = 3;
  bool debug = false;
};

enum class OptionResult { Run, Exit };

void printUsage(std::ostream& out, const std::string& program);

// Reads the options into `args`; `Exit` after -v or -h (exit code 0).
// Bad options and values are reported on `err` with the usage on `out`;
// reading stops there and the values read so far are kept.
OptionResult parseOptions(const std::vector<std::string>& argv, CmdArgs& args, std::ostream& out,
                          std::ostream& err);

}  // namespace launcher
