// tudevice: the whole timing unit as the simulated device sees it, in one
// process so that one tick counter stamps the frames, answers "/dev/ticks"
// and takes the tick adjustments: frames on a pseudo-terminal, attributes on
// FUSE. With --bind-tty, --bind-ticks and --bind-ledmem (inside a private
// mount namespace) it binds the pty's slave, the tick file and the LED mask
// over the device nodes, and takes the binds away again before it unmounts.
// With --matrix-out DIR each latched picture of the LED matrix lands in
// DIR/matrix.txt, .ansi and .png (at most ten a second). Prints "slave PATH" and "mounted",
// then takes one command per line on standard input until "quit" or end of
// input; SIGINT/SIGTERM/SIGHUP end it the same way.
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <set>

#include "ledmatrix.h"
#include "navdsim/tu_pps.h"
#include "tu_attrfs.h"
#include "tusim/timing_unit_sim.h"

namespace {

const char kUsage[] =
    "Usage: tudevice MOUNTPOINT [options]\n"
    "  -h             print this text\n"
    "  --ready N      the driver's ready attribute\n"
    "  --version TEXT the firmware version it reports\n"
    "  --silent       the firmware does not answer\n"
    "  --pps          a GNSS pulse at every whole second (the navd stand-in's timeline);\n"
    "                 raw oscillator counts, following the DAC in PATH, while op_mask has the raw counter on\n"
    "  --dac PATH     the DAC attribute the oscillator follows\n"
    "  --bind-tty PATH, --bind-ticks PATH, --bind-ledmem PATH   bind the pty's slave, the tick file and\n"
    "                 the LED matrix memory over PATH\n"
    "  --matrix-out DIR   each latched picture of the LED matrix lands in DIR\n"
    "Commands, one per line on standard input (pps delay MS: each GNSS pulse frame leaves MS after\n"
    "its edge, still carrying the edge's ticks; unanswered: request codes the firmware leaves\n"
    "unanswered, e.g. 0x100: the LED matrix latch):\n";
const char kCommands[] =
    "start | lap | both [falling], many N, gnss, pps lose N, pps delay MS, ticks, unanswered [CODE...], quit";

std::unique_ptr<navdsim::TimingUnitPps> pps;

volatile sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

// Bind mounts made here and removed on the way out, newest first.
class Binds {
 public:
  ~Binds() {
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  void Add(const std::string& source, const std::string& target) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot bind " + source + " over " + target + ": " + std::strerror(errno));
    targets_.push_back(target);
  }

 private:
  std::vector<std::string> targets_;
};

bool Run(tusim::TimingUnitSim& sim, tusim::TuConfigDriver& driver, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd >> arg;
  const bool rising = arg != "falling";
  if (cmd == "quit") return false;
  if (cmd == "start") {
    sim.Input(tusim::kFlagStart, rising);
  } else if (cmd == "lap") {
    sim.Input(tusim::kFlagLap, rising);
  } else if (cmd == "both") {
    sim.Input(tusim::kFlagStart | tusim::kFlagLap, rising);
  } else if (cmd == "many") {
    // N frames with both lines, back to back: load for benchmarks.
    const long n = arg.empty() ? 1 : std::stol(arg);
    for (long i = 0; i < n; ++i) sim.Input(tusim::kFlagStart | tusim::kFlagLap, true);
    std::cout << "sent " << n << std::endl;
  } else if (cmd == "gnss") {
    sim.GnssPulse(sim.Ticks().Now());
  } else if (cmd == "pps" && arg == "lose" && pps) {
    int n = 1;
    in >> n;
    pps->LoseNext(n);
  } else if (cmd == "pps" && arg == "delay" && pps) {
    int ms = 0;
    in >> ms;
    pps->DelayFrames(std::chrono::milliseconds(ms));
  } else if (cmd == "unanswered") {
    std::set<uint32_t> codes;
    for (std::string word = arg; !word.empty(); word.clear(), in >> word)
      codes.insert(static_cast<uint32_t>(std::stoul(word, nullptr, 0)));
    driver.SetUnanswered(codes);
    std::cout << "unanswered " << codes.size() << std::endl;
  } else if (cmd == "ticks") {
    std::cout << sim.Ticks().Now() << std::endl;
  } else if (!cmd.empty()) {
    throw std::invalid_argument("unknown command");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage << "  " << kCommands << "\n";
      return 0;
    }
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << (argc < 2 ? std::string("Missing MOUNTPOINT") : "Unknown option '" + std::string(argv[1]) + "'")
              << "\n";
    std::cout << kUsage << "  " << kCommands << "\n";
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;  // no SA_RESTART: the poll below returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    tusim::TimingUnitSim sim;
    tusim::TuConfigDriver driver(sim.SharedTicks());
    bool withPps = false;
    std::string bindTty, bindTicks, bindLedmem, matrixOut;
    std::string dacPath = "/sys/bus/iio/devices/iio:device0/out_voltage0_raw";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--ready" && i + 1 < argc) {
        driver.SetReady(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
      } else if (a == "--version" && i + 1 < argc) {
        driver.SetVersion(argv[++i]);
      } else if (a == "--silent") {
        driver.SetAnswering(false);
      } else if (a == "--bind-tty" && i + 1 < argc) {
        bindTty = argv[++i];
      } else if (a == "--bind-ticks" && i + 1 < argc) {
        bindTicks = argv[++i];
      } else if (a == "--bind-ledmem" && i + 1 < argc) {
        bindLedmem = argv[++i];
      } else if (a == "--matrix-out" && i + 1 < argc) {
        matrixOut = argv[++i];
      } else if (a == "--pps") {
        withPps = true;
      } else if (a == "--dac" && i + 1 < argc) {
        dacPath = argv[++i];
      } else {
        std::cerr << "Unknown option '" << a << "'\n";
        std::cout << kUsage << "  " << kCommands << "\n";
        return 1;
      }
    }
    std::unique_ptr<ledmatrix::Recorder> recorder;
    if (!matrixOut.empty()) {
      recorder = std::make_unique<ledmatrix::Recorder>(matrixOut, 10);
      recorder->Offer(ledmatrix::Frame{});  // blank until the first latch
      driver.SetLatchCallback([&recorder](const tusim::TuConfigDriver::Matrix& m) { recorder->Offer(m); });
    }
    tusim::TuAttrFs fs(driver);
    fs.Mount(argv[1]);
    Binds binds;  // gone before the file system unmounts
    if (!bindTty.empty()) binds.Add(sim.SlavePath(), bindTty);
    if (!bindTicks.empty()) binds.Add(std::string(argv[1]) + "/ticks", bindTicks);
    if (!bindLedmem.empty()) binds.Add(std::string(argv[1]) + "/ledmem", bindLedmem);
    if (withPps) {
      const tusim::AttrDesc* opMask = tusim::TuConfigDriver::Find("config", "op_mask");
      pps = std::make_unique<navdsim::TimingUnitPps>(
          sim, [&driver, opMask] { return (driver.Field(opMask->offset, opMask->width) & 8u) != 0; },
          [dacPath] { return navdsim::ReadDacFile(dacPath); });
    }
    std::cout << "slave " << sim.SlavePath() << "\nmounted" << std::endl;
    std::string pending;
    while (!stop) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;  // a signal: check stop
      char buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      bool more = true;
      while (more && (nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        try {
          more = Run(sim, driver, line);
        } catch (const std::exception&) {
          std::cerr << "tudevice: bad command '" << line << "'; commands: " << kCommands << std::endl;
        }
      }
      if (!more) break;
    }
    pps.reset();  // its thread writes to the simulator
    driver.SetLatchCallback({});
  } catch (const std::exception& e) {
    pps.reset();
    std::cerr << "tudevice: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
