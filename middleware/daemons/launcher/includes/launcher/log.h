// Log seam: the daemon sends lines to syslog, tests collect them.
#pragma once

#include <syslog.h>

#include <chrono>
#include <functional>
#include <string>

namespace launcher {

class Logger {
 public:
  using Sink = std::function<void(int priority, const std::string& text)>;
  Logger() = default;
  explicit Logger(Sink sink) : sink_(std::move(sink)) {}
  void operator()(int priority, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

 private:
  Sink sink_;
};

// Steady clock seam, so rate limits and ping time-outs can be tested without waiting.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
inline Clock steadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace launcher
