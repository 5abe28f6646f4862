// Configuration text and argument split on arbitrary bytes.
#include <cstdlib>

#include "launcher/config.h"

// Feeds the input as one text through parsing and planning and, separately, straight into the
// argument splitter, aborting on an empty key, an empty path or too many arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  launcher::Logger log([](int, const std::string&) {});
  const auto config = launcher::parseConfig(text);
  for (const auto& [key, value] : config) {
    if (key.empty()) std::abort();
    (void)value;
  }
  for (const auto& [group, specs] : launcher::planProcesses(config, log)) {
    (void)group;
    for (const auto& s : specs) {
      if (s.path.empty()) std::abort();
      if (launcher::splitArgs(s.args).size() > launcher::kMaxArgs) std::abort();
    }
  }
  const auto args = launcher::splitArgs(text);
  // Even empty text splits into one empty argument, so no input may give an empty list.
  if (args.empty() || args.size() > launcher::kMaxArgs) std::abort();
  return 0;
}
