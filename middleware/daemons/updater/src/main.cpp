// The updater daemon of the recovery system.
#include <signal.h>
#include <syslog.h>

#include <atomic>
#include <cstdio>

#include "kv8log.h"
#include "mass_storage.h"
#include "mortlog.h"
#include "updater_app.h"
#include "serial_handler.h"
#include "zmq_file_stream.h"
#include "zmq/zmq_kv8.h"

// Crash reports from the very start, before any other static object.
struct MortlogInstaller {
  MortlogInstaller() { kv8::Mortlog::install(); }
};
__attribute__((init_priority(101))) MortlogInstaller __installMortlog;

namespace {

std::atomic<bool> do_exit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void signal_handler(int) { do_exit = true; }

}  // namespace

int main(int argc, char** argv) {
  const UpdaterOptions options = ParseUpdaterOptions(argc, argv);
  if (options.exitCode >= 0) return options.exitCode;

  openlog("updater", LOG_PID | LOG_PERROR, LOG_DAEMON);
  setlogmask(LOG_UPTO(options.debug ? LOG_DEBUG : LOG_INFO));
  struct sigaction sa = {};
  sa.sa_handler = signal_handler;
  sigfillset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  // Requests are ours to serve only locally; status and the file stream stay
  // open for the computer tool.
  UpdaterEndpoints endpoints{kv8zmq::localEndpoint(kv8zmq::UPDATER_RPC), kv8zmq::endpoint(kv8zmq::UPDATER_EVT_PUB),
                             kv8zmq::endpoint(kv8zmq::UPDATER_STREAM_SUB), kv8zmq::localEndpoint(kv8zmq::VOLTD_RPC),
                             kv8zmq::localEndpoint(kv8zmq::VOLTD_PUB)};
  kv8::log(LOG_INFO, "updater version %s\n", UPDATER_VERSION);
  kv8::log(LOG_INFO, "RPC endpoint: %s\n", endpoints.rpc.c_str());
  kv8::log(LOG_INFO, "EVT endpoint: %s\n", endpoints.evt.c_str());
  kv8::log(LOG_INFO, "FILE STREAM endpoint: %s\n", endpoints.stream.c_str());

  UpdaterApp::Platform platform;
  platform.makeDrive = [] {
    const UpdaterPaths paths;
    return std::make_unique<MassStorage>(paths.mscDevice, paths.mscMount);
  };
  platform.makeStream = [&endpoints] {
    return std::make_unique<ZmqFileStream>(endpoints.stream, endpoints.rpc);
  };
  platform.makeSerial = [&endpoints] {
    return std::make_unique<SerialHandler>("/dev/ttyGS0", endpoints.rpc,
                                           kv8zmq::localEndpoint(kv8zmq::UPDATER_EVT_PUB));
  };
  UpdaterApp app(options, UpdaterPaths(), endpoints, platform);
  // Before anything is touched: a second instance must leave the drive and
  // the sockets of the first alone.
  if (!app.LockPidFile()) {
    kv8::log(LOG_ERR, "Another updater is running (pid file %s is locked)\n", UpdaterPaths().pidFile.c_str());
    return 1;
  }
  try {
    app.Start();
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Start-up failed: %s\n", e.what());
    return 1;
  }
  const UpdaterApp::ExitState state = app.Run(do_exit);
  return app.End(state);
}
