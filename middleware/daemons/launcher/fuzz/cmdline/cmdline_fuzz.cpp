// Command line from arbitrary bytes: NUL separates the arguments.
#include <cstdlib>
#include <sstream>

#include "launcher/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv{"launcher"};
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  argv.push_back(cur);
  launcher::CmdArgs args;
  std::ostringstream out, err;
  launcher::parseOptions(argv, args, out, err);
  // A value the pinger could not hold, or a zero interval or time-out, never passes.
  if (args.PingIntervalSecs < 1 || args.PingTimeoutSecs < 1) std::abort();
  for (uint32_t v : {args.PingStartupWaitSecs, args.PingIntervalSecs, args.PingTimeoutSecs})
    if (v > 0xFFFFFFFFu / 1000) std::abort();
  return 0;
}
