#include "mortlog.h"

#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace kv8 {

Mortlog::CrashUserFunction Mortlog::crashUserFunctionPtr = nullptr;

namespace {

constexpr int kMaxFrames = 64;

void onFatalSignal(int signo) {
  // strsignal() may translate and take locks; the plain description does not.
  Mortlog::crash(sigdescr_np(signo), signo);
}

void append(char* buf, size_t size, size_t& len, const char* text) {
  while (*text && len + 1 < size) buf[len++] = *text++;
  buf[len] = '\0';
}

void appendNumber(char* buf, size_t size, size_t& len, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < static_cast<int>(sizeof digits));
  while (n > 0 && len + 1 < size) buf[len++] = digits[--n];
  buf[len] = '\0';
}

// syslog() takes a lock the crashed thread may be holding (a crash inside a
// log call would then hang for ever), so the record goes to the log socket
// directly, with async-signal-safe calls only.
void crashToSyslog(const char* what) {
  char msg[512];
  size_t len = 0;
  msg[0] = '\0';
  append(msg, sizeof msg, len, "<");
  appendNumber(msg, sizeof msg, len, LOG_USER | LOG_CRIT);
  append(msg, sizeof msg, len, ">");
  append(msg, sizeof msg, len, program_invocation_short_name);
  append(msg, sizeof msg, len, "[");
  appendNumber(msg, sizeof msg, len, static_cast<long>(getpid()));
  append(msg, sizeof msg, len, "]: Crash: ");
  append(msg, sizeof msg, len, what);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  static const char path[] = "/dev/log";
  memcpy(addr.sun_path, path, sizeof path);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!send(fd, msg, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  close(fd);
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
  crashToSyslog(what);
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
