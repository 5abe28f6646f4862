// chronod: owner of the timing unit. Builds its services in a fixed order,
// applies the default input settings and runs one poll loop on the main
// thread until SIGTERM, SIGINT or SIGHUP.
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "chronod_services.h"
#include "kv8exceptions.h"
#include "kv8log.h"
#include "mortlog.h"
#include "protobuf_events.h"
#include "tu_calibration.h"
#include "tu_events.h"
#include "tu_rpc.h"
#include "tu_service.h"
#include "zmq/zmq_kv8.h"

// Before every other static initialiser: a crash from the first instruction
// on leaves its back-trace in the log.
__attribute__((constructor(101))) static void __installMortlog() { kv8::Mortlog::install(); }

namespace {

constexpr char kVersion[] = "1.5.2";
constexpr char kTtyPath[] = "/dev/ttyTU0";

bool debug = false;
volatile sig_atomic_t do_exit = 0;
volatile sig_atomic_t debug_requested = 0;
int timer_fd = -1;
zmq::context_t zmqCtx;

void usage(const char* prog) {
  std::printf("KV8 timing unit communication\n");
  std::printf("Usage: %s [options]\n", prog);
  std::printf("  -h\tUsage (this output)\n");
  std::printf("  -v\tVersion\n");
  std::printf("  -d\tEnable debug output\n");
}

void onStop(int) { do_exit = 1; }
// Only a flag: the log mask changes in the main loop, not in the handler.
void onDebug(int) { debug_requested = 1; }

void installSignals() {
  struct sigaction sa {};
  sigfillset(&sa.sa_mask);
  // Restart interrupted reads and writes (attribute files on FUSE would
  // otherwise fail start-up with EINTR); poll() is never restarted, so the
  // main loop still wakes at once.
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = onDebug;
  sigaction(SIGUSR2, &sa, nullptr);
}

void applyDebugRequest() {
  if (debug_requested && !debug) {
    debug = true;
    setlogmask(LOG_UPTO(LOG_DEBUG));
    kv8::log(LOG_INFO, "Debug output enabled\n");
  }
}

// A wait that a signal does not cut short.
void sleepFully(time_t seconds) {
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int run() {
  ChronodServices s;
  // Internal ports bind loopback only: nobody on the device's network may set
  // the tick time or inject events.
  s.publisher = std::make_shared<ProtobufEvents>(zmqCtx, kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
  s.service = std::make_shared<TuService>(TuService::kDefaultPath);
  s.events = std::make_unique<TuEvents>(kTtyPath, s.publisher);
  s.gps = MakeGpsServices(s.service, s.publisher, *s.events);
  s.rpc = std::make_unique<TuRPC>(zmqCtx, kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
  s.rpc->SetTuService(s.service.get());
  s.rpc->SetTuEvents(s.events.get());
  s.rpc->SetTuGPSSync(s.gps.sync.get());
  s.rpc->SetTuCalibration(s.gps.calib.get());
  TuService& tuService = *s.service;
  TuEvents& tuEvents = *s.events;
  TuRPC& tuRPC = *s.rpc;

  if (!TuDACCalibration::SetFromFile()) kv8::log(LOG_ERR, "Oscillator NOT calibrated!\n");
  if (!TuRTCCalibration::SetFromFile()) kv8::log(LOG_ERR, "RTC NOT calibrated!\n");

  sleepFully(1);

  TuMessages::SetAdcTimingLimits limits;
  limits.set_an_start_high(1243);
  limits.set_an_start_low(922);
  limits.set_an_lap_high(1243);
  limits.set_an_lap_low(922);
  tuService.SetAdcTimingLimits(limits);
  tuService.SetEvtMask(3, 3);

  zmq::pollitem_t items[] = {
      {nullptr, tuEvents.GetEventSignalFd(), ZMQ_POLLIN, 0},
      {tuRPC.GetSocket().handle(), 0, ZMQ_POLLIN, 0},
      {nullptr, timer_fd, ZMQ_POLLIN, 0},
  };
  while (!do_exit) {
    try {
      zmq::poll(items, 3, std::chrono::milliseconds(-1));
      if (items[0].revents & ZMQ_POLLIN) {
        tuEvents.ReadEventSignal();
        tuEvents.SendEvent();
      }
      if (items[1].revents & ZMQ_POLLIN) tuRPC.ReadAndExecute();
      if (items[2].revents & ZMQ_POLLIN) {
        uint64_t expirations = 0;
        if (read(timer_fd, &expirations, sizeof expirations) < 0 && errno != EAGAIN) {
          kv8::log(LOG_ERR, "Timer read failed\n");
        }
        tuEvents.SendEvent();
        if (s.gps.sync) s.gps.sync->TimeoutCheck();
      }
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) kv8::log(LOG_ERR, "ZMQ error in main loop: %s\n", e.what());
    } catch (const std::exception&) {
      kv8::LogException("Exception in poll_on_fds");
    }
    applyDebugRequest();
  }
  kv8::log(LOG_INFO, "Terminating\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  opterr = 0;
  int opt;
  while ((opt = getopt(argc, argv, "hvd")) != -1) {
    switch (opt) {
      case 'h':
        usage(argv[0]);
        return 0;
      case 'v':
        std::printf("%s\n", kVersion);
        return 0;
      case 'd':
        debug = true;
        break;
      default:
        std::fprintf(stderr, "Unknown option '-%c'\n", optopt);
        usage(argv[0]);
        return 1;
    }
  }
  openlog("chronod", LOG_PID | LOG_PERROR, LOG_DAEMON);
  setlogmask(LOG_UPTO(debug ? LOG_DEBUG : LOG_INFO));
  installSignals();
  kv8::log(LOG_INFO, "chronod version %s\n", kVersion);

  timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  itimerspec every{{1, 0}, {1, 0}};
  if (timer_fd < 0 || timerfd_settime(timer_fd, 0, &every, nullptr) != 0) {
    kv8::log(LOG_ERR, "Cannot create the one-second timer: %s\n", std::strerror(errno));
    return 1;
  }
  int rc;
  try {
    rc = run();
  } catch (const std::exception& e) {
    // The launcher starts the daemon again; until the timing unit runs, this
    // is how chronod waits for it.
    kv8::log(LOG_ERR, "chronod not started: %s\n", e.what());
    rc = 1;
  }
  close(timer_fd);
  return rc;
}
