#pragma once
// What the updater's cores take from the platform: outside programs and the
// places of the files they read and write. Tests inject their own.

#include <functional>
#include <string>
#include <vector>

// Runs a program (first argument, looked up in the search path) and returns
// its exit code, as SysUtils::ExecAndWait without output logging.
using CommandRunner = std::function<int(const std::vector<std::string>&)>;

CommandRunner SystemCommandRunner();
