#pragma once
// Thread-safe text of an errno value (strerror shares one buffer between
// threads; the daemons log from several).

#include <string.h>

#include <string>

namespace kv8 {

namespace detail {
// GNU strerror_r returns the text; the POSIX one fills the buffer.
inline const char* errorTextResult(const char* r, const char*) { return r; }
inline const char* errorTextResult(int, const char* buf) { return buf; }
}  // namespace detail

inline std::string errorText(int err) {
  char buf[256] = {0};
  return detail::errorTextResult(strerror_r(err, buf, sizeof buf), buf);
}

}  // namespace kv8
