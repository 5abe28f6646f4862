#pragma once
// The one log sink of the daemons and the common library.
//
//   kv8::log(LOG_ERR, "Error reading file %s: %s (%i)\n", path, text, err);
//
// Priorities are syslog's (LOG_DEBUG ... LOG_ERR). In production the line goes
// to vsyslog, so the program's openlog()/setlogmask() decide ident, facility
// and level. In tests a kv8::LogCapture catches the lines instead of syslog:
//
//   kv8::LogCapture cap;                // from here on lines go to `cap`
//   ...code under test...
//   EXPECT_EQ(cap.texts(), std::vector<std::string>{"Error ..."});
//   cap.waitFor("read error", std::chrono::seconds(5));   // lines from threads
//   cap.lines()[1].at - cap.lines()[0].at;                 // when each was logged
//
// A captured text is what syslog would show: the formatted line with one
// trailing line feed removed. The current setlogmask() applies to captures too.
// One capture is active at a time (the newest); thread-safe.

#include <syslog.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kv8 {

struct LogLine {
  int priority;
  std::string text;
  // Taken in the logging call, on the logging thread: how long the code under
  // test waited between two of its lines, whatever the test thread was doing.
  std::chrono::steady_clock::time_point at{};
};

class LogCapture;

namespace detail {
struct LogState {
  std::mutex mtx;
  LogCapture* capture = nullptr;
};
inline LogState& logState() {
  static LogState s;
  return s;
}
}  // namespace detail

class LogCapture {
 public:
  LogCapture() {
    auto& st = detail::logState();
    std::lock_guard<std::mutex> lk(st.mtx);
    previous_ = st.capture;
    st.capture = this;
  }
  ~LogCapture() {
    auto& st = detail::logState();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.capture = previous_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lk(mtx_);
    return lines_;
  }
  // Texts only, optionally of one priority.
  std::vector<std::string> texts(int priority = -1) const {
    std::lock_guard<std::mutex> lk(mtx_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (priority < 0 || l.priority == priority) out.push_back(l.text);
    return out;
  }
  // True when some captured line contains `part`.
  bool contains(const std::string& part) const {
    std::lock_guard<std::mutex> lk(mtx_);
    return containsLocked(part);
  }
  // Waits until a line containing `part` arrives or the time is up.
  bool waitFor(const std::string& part, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(mtx_);
    return cv_.wait_for(lk, limit, [&] { return containsLocked(part); });
  }
  // Waits until `count` lines contain `part` or the time is up.
  bool waitForCount(const std::string& part, size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(mtx_);
    return cv_.wait_for(lk, limit, [&] {
      size_t n = 0;
      for (const auto& l : lines_) n += l.text.find(part) != std::string::npos;
      return n >= count;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mtx_);
    lines_.clear();
  }

  void add(int priority, std::string text) {
    const auto at = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lk(mtx_);
      lines_.push_back({priority, std::move(text), at});
    }
    cv_.notify_all();
  }

 private:
  bool containsLocked(const std::string& part) const {
    for (const auto& l : lines_)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  mutable std::mutex mtx_;
  mutable std::condition_variable cv_;
  std::vector<LogLine> lines_;
  LogCapture* previous_ = nullptr;
};

inline void vlog(int priority, const char* fmt, va_list ap) {
  auto& st = detail::logState();
  {
    std::lock_guard<std::mutex> lk(st.mtx);
    if (st.capture) {
      if (!(LOG_MASK(LOG_PRI(priority)) & setlogmask(0))) return;
      va_list aq;
      va_copy(aq, ap);
      int n = std::vsnprintf(nullptr, 0, fmt, aq);
      va_end(aq);
      std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
      if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, ap);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      st.capture->add(priority, std::move(text));
      return;
    }
  }
  vsyslog(priority, fmt, ap);
}

__attribute__((format(printf, 2, 3))) inline void log(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(priority, fmt, ap);
  va_end(ap);
}

}  // namespace kv8
