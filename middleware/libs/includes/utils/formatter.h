/*
 * Both styles collect their text in one string stream, and the implicit conversion hands a copy to
 * code expecting a std::string.
 */
#pragma once
// Text builder: printf-style (cut at 255 characters) or stream-style.

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>

class Formatter {
 public:
  Formatter() = default;

  // The implicit this counts as argument 1, so fmt is 2.
  __attribute__((format(printf, 2, 3))) explicit Formatter(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // n is the uncut length, 300 for 300 characters though buf holds 255; negative means a
    // formatting error, and buf is not read.
    if (n > 0) stream_ << buf;
  }

  template <typename T>
  Formatter& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  std::string str() const { return stream_.str(); }
  operator std::string() const { return stream_.str(); }

 private:
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  std::ostringstream stream_;
};
