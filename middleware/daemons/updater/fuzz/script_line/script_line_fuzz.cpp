// One line of an update script's output: progress tokens and the log text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const ScriptLine s = ScanScriptLine(line);
  // The log text is always the end of the line; figures stay in 0..100.
  if (s.text.size() > line.size() || line.compare(line.size() - s.text.size(), s.text.size(), s.text) != 0) abort();
  for (const auto& p : s.progress)
    if (p.first < 0 || p.first > 100) abort();
  return 0;
}
