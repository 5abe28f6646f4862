#include "mortlog.h"

#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

namespace kv8 {

Mortlog::CrashUserFunction Mortlog::crashUserFunctionPtr = nullptr;

namespace {

constexpr int kMaxFrames = 64;

void onFatalSignal(int signo) {
  Mortlog::crash(strsignal(signo), signo);
}

}  // namespace

void Mortlog::install() {
  // The first backtrace() loads libgcc; do it now, not inside a signal handler.
  void* frames[4];
  backtrace(frames, 4);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}

std::vector<std::string> Mortlog::backtraceToList(int skip) {
  std::vector<std::string> lines;
  try {
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    int first = 1 + (skip > 0 ? skip : 0);  // leave out this function
    if (n <= first) return lines;
    char** symbols = backtrace_symbols(frames + first, n - first);
    if (!symbols) return lines;
    for (int i = 0; i < n - first; ++i) lines.emplace_back(symbols[i]);
    free(symbols);
  } catch (...) {
    lines.clear();
  }
  return lines;
}

void Mortlog::backtraceToSyslog(int skip) {
  for (const auto& line : backtraceToList(skip + 1)) syslog(LOG_ERR, "%s", line.c_str());
}

void Mortlog::crash(const char* text, int signo) {
  // Only async-signal-safe calls up to the user function: we may be in a handler.
  const char* what = text ? text : "unknown";
  static const char head[] = "Crash: ";
  ssize_t r = write(STDERR_FILENO, head, sizeof head - 1);
  r = write(STDERR_FILENO, what, strlen(what));
  r = write(STDERR_FILENO, "\n", 1);
  (void)r;
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  syslog(LOG_CRIT, "Crash: %s", what);
  if (crashUserFunctionPtr) crashUserFunctionPtr(what);

  int sig = signo > 0 ? signo : SIGABRT;
  signal(sig, SIG_DFL);
  // Inside a handler the signal is blocked; let the default action happen.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace kv8
