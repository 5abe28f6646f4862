#pragma once
// Stand-in for the crash-handler library: reports fatal signals with a
// back-trace on standard error and syslog, and supplies back-traces of the
// calling thread (glibc backtrace).

#include <string>
#include <vector>

namespace kv8 {

class Mortlog {
 public:
  using CrashUserFunction = void (*)(const char* description);

  // Installs the fatal-signal handlers; safe to call more than once.
  static void install();
  // The caller's stack, one text line per frame; `skip` more frames left out.
  // Never throws; may return no lines.
  static std::vector<std::string> backtraceToList(int skip);
  static void backtraceToSyslog(int skip);
  // Records a crash (text and signal number, 0 when none) and ends the
  // process; used by the signal handlers and by programs' own handlers.
  [[noreturn]] static void crash(const char* text, int signo);

  static CrashUserFunction crashUserFunctionPtr;
};

}  // namespace kv8
