#pragma once
// Outside bytes (names, type names, methods) as they may appear in the log,
// which is later copied onto the drive: printable ASCII only, every other
// byte a '?', at most `max` of them.

#include <cstddef>
#include <string>

inline std::string LogText(const std::string& text, size_t max = 64) {
  std::string out;
  for (char c : text.substr(0, max)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}
