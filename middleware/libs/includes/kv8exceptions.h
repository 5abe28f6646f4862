#pragma once
// The daemons' exception family. General exceptions carry their message and
// the thrower's back-trace lines; kv8::LogException logs whatever is in flight.

#include <cxxabi.h>
#include <errno.h>
#include <stdlib.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "kv8log.h"
#include "mortlog.h"
#include "utils/errtext.h"

namespace kv8 {

class SimpleException : public std::exception {
 public:
  SimpleException() = default;
  explicit SimpleException(std::string text) : s(std::move(text)) {}
  ~SimpleException() override = default;
  const char* what() const noexcept override { return s.c_str(); }

 protected:
  std::string s;
};

class StackTraceException {
 public:
  StackTraceException() : traceLines(Mortlog::backtraceToList(0)) {}

  void StackTraceToSyslog(const std::string& prefix) const {
    for (const auto& line : traceLines) kv8::log(LOG_ERR, "%s %s\n", prefix.c_str(), line.c_str());
  }

  std::vector<std::string> traceLines;
};

class GenericException : public StackTraceException, public SimpleException {
 public:
  explicit GenericException(const std::string& text) : SimpleException(text) {}

  // Message "<class of T>: text"; the pointer only selects T.
  template <typename T>
  GenericException(const T* /*source*/, const std::string& text)
      : SimpleException(demangle(typeid(T).name()) + ": " + text) {}

  ~GenericException() override = default;

 private:
  static std::string demangle(const char* mangled) {
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !d) {
      free(d);
      return mangled;
    }
    std::string out(d);
    free(d);
    return out;
  }
};

class SysException : public GenericException {
 public:
  // errno is read here, as an argument, before the back-trace is taken.
  explicit SysException(const std::string& text) : SysException(text, errno) {}
  SysException(const std::string& text, int code) : GenericException(text) { AddErrno(code); }
  ~SysException() override = default;

  void AddErrno(int code) {
    ErrorCode = code;
    s += ", " + errorText(code) + " (" + std::to_string(code) + ")";
  }

  int ErrorCode = 0;
};

// Call inside a catch handler: logs the exception in flight. Anything that is
// not a std::exception is thrown on.
inline void LogException(const std::string& prefix) {
  std::exception_ptr ep = std::current_exception();
  if (!ep) {
    // Outside a handler there is nothing to rethrow; say so instead of terminating.
    kv8::log(LOG_ERR, "%s: %s\n", prefix.c_str(), "no exception in flight");
    return;
  }
  try {
    std::rethrow_exception(ep);
  } catch (const GenericException& e) {
    kv8::log(LOG_ERR, "%s: %s\n", prefix.c_str(), e.what());
    e.StackTraceToSyslog("  ");
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "%s: %s\n", prefix.c_str(), e.what());
  }
}

}  // namespace kv8
