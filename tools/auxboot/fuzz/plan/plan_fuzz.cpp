// Load plan over arbitrary sizes, start words and load addresses: a planned
// copy never leaves its 64 KiB window.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auxboot/auxboot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t loadAddr, sizeWord;
  std::memcpy(&loadAddr, data, 4);
  std::memcpy(&sizeWord, data + 4, 4);
  // Image length up to a little past the limit; its start words from the input.
  const size_t len = sizeWord % (auxboot::kMaxImage + 64);
  std::vector<uint8_t> image(len);
  for (size_t i = 0; i < len && 8 + i < size; ++i) image[i] = data[8 + i];
  const auxboot::LoadPlan p = auxboot::planLoad(image.data(), image.size(), loadAddr);
  if (p.error == auxboot::LoadError::None) {
    if (len < 8 || len > auxboot::kMaxImage) std::abort();
    if ((p.window & 0xFFFF) != 0) std::abort();
    if (uint64_t(p.offset) + len > auxboot::kWindow) std::abort();
    if (loadAddr != 0 && p.window + p.offset != loadAddr) std::abort();
  }
  uint32_t v;
  auxboot::parseHex(std::string(reinterpret_cast<const char*>(data), size > 16 ? 16 : size), 0xFFFF, v);
  return 0;
}
