// The MD5 companion file of a package: digest line and notes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Md5Companion c = ParseMd5Companion(text);
  if (c.digest.find('\n') != std::string::npos || c.digest.size() > MAX_COMPANION_BYTES) abort();
  size_t total = c.digest.size();
  for (const auto& n : c.notes) total += n.size() + 1;
  if (total > MAX_COMPANION_BYTES) abort();
  return 0;
}
