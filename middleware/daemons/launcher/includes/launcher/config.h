// Configuration file of the launcher: key = value lines, and the processes
// and start groups they describe.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "launcher/log.h"

namespace launcher {

using ConfigData = std::map<std::string, std::string>;

// Most arguments a process gets from its ".args" text.
constexpr size_t kMaxArgs = 30;

ConfigData parseConfig(const std::string& text);

// Splits at every single space; consecutive spaces give empty arguments.
std::vector<std::string> splitArgs(const std::string& text);

struct ProcessSpec {
  std::string cfgName;   // key without ".path"
  std::string name;      // file-name part of the path
  std::string path;
  std::string args;      // argument text as configured
  std::string endpoint;  // empty: never pinged
  int group = 0;
};

// Start groups in ascending order, each in key order of its processes.
using GroupPlan = std::map<int, std::vector<ProcessSpec>>;

// Errors (bad group, empty path) are logged naming the key.
GroupPlan planProcesses(const ConfigData& data, const Logger& log);

}  // namespace launcher
