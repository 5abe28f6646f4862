// hubd: the connection daemon. Everything but the context, the stop signal
// and the log set-up lives in the core library.
#include <signal.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hubd_process.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "mortlog.h"

namespace {

zmq::context_t zmqCtx;
int wakeFd = -1;

struct CrashHandler {
  CrashHandler() { kv8::Mortlog::install(); }
} crashHandler;

void onStop(int) {
  const uint64_t one = 1;
  const int saved = errno;
  if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  errno = saved;
}

void installStopSignal() {
  struct sigaction sa {};
  sigfillset(&sa.sa_mask);
  sa.sa_handler = onStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const hubd::HubdOptions opts = hubd::ParseOptions(argc, argv);
  if (opts.exitCode >= 0) return opts.exitCode;
  // Blocked until the wake-up descriptor exists, so an early signal is not lost.
  sigset_t stopSet, old;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGTERM);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSet, &old);
  installStopSignal();
  openlog("hubd", LOG_PID | LOG_PERROR, LOG_DAEMON);
  setlogmask(opts.debug ? LOG_UPTO(LOG_DEBUG) : LOG_UPTO(LOG_INFO));
  kv8::log(LOG_INFO, "hubd version %s %s\n", hubd::kVersion, opts.debug ? "(debug)" : "");
  wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    kv8::log(LOG_ERR, "Error creating eventfd: %s\n", strerror(errno));
    return 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  try {
    return hubd::RunHubd(zmqCtx, wakeFd, hubd::HubdEndpoints::Defaults());
  } catch (...) {
    kv8::LogException("Start-up failed");
    return 1;
  }
}
