/*
 * Formats printf-style messages at their full length before passing them to the sink.
 */
#include "launcher/log.h"

#include <cstdarg>
#include <cstdio>

namespace launcher {

void Logger::operator()(int priority, const char* fmt, ...) const {
  if (!sink_) return;
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  // Measuring uses up a va_list, so the writing pass needs its own.
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
  va_end(ap);
  sink_(priority, text);
}

}  // namespace launcher
