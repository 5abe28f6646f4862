// voltdsim: the power daemon stand-in as a program for the simulated device.
// Values are set with --set name=value at start and with lines on standard
// input: "set <name> <int>", "setstr <name> <text>", "publish", "show",
// "fail <request> error|silent|none", "calibration-end <result>".
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "voltdsim.h"

namespace {

// Written by the signal handler and read by the main loop, hence the type that may be accessed
// from both.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

const char kCommands[] =
    "set NAME INT | setstr NAME TEXT | publish | show | fail REQUEST error|silent|none | calibration-end RESULT";

void usage() {
  std::printf(
      "Usage: voltdsim [options]\n"
      "  -h                print this text\n"
      "  --rpc ENDPOINT    requests (default %s)\n"
      "  --pub ENDPOINT    published values (default %s)\n"
      "  --period MS       values published every MS (default 5000)\n"
      "  --set NAME=VALUE  a value at start (may be repeated)\n"
      "Commands, one per line on standard input: %s\n",
      kv8zmq::localEndpoint(kv8zmq::VOLTD_RPC).c_str(), kv8zmq::localEndpoint(kv8zmq::VOLTD_PUB).c_str(), kCommands);
}

// The reason goes to standard error and the usage text to standard output. The return value is
// meant to be passed straight on as the exit status of main.
int usageError(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  usage();
  return 1;
}

// Accepts a whole decimal number that fits into 32 bits and writes `out` only on success. "12x"
// fails because the parse stops at the x, and 3000000000 fails as out of range. The empty text
// needs its own check: strtol returns 0 for it with `end` on the terminator, which would pass as a
// valid 0.
bool parseInt(const std::string& text, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Runs one line of input. A branch returns as soon as its command has been carried out; a known
// command with missing or bad arguments drops out of its branch and reaches the same error message
// at the end as an unknown one. Blank lines are ignored.
void command(voltdsim::VoltdSim& sim, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, name;
  in >> cmd;
  if (cmd.empty()) return;
  if (cmd == "set") {
    std::string text;
    int32_t v;
    if (in >> name >> text && parseInt(text, &v)) {
      sim.setValue(name, v);
      return;
    }
  } else if (cmd == "setstr") {
    std::string text;
    // The text is the rest of the line, inner spaces included: "setstr a b c" stores "b c" under
    // a. std::ws skips the gap after the name, which getline would otherwise keep.
    if (in >> name && std::getline(in >> std::ws, text)) {
      sim.setString(name, text);
      return;
    }
  } else if (cmd == "fail") {
    std::string how;
    if (in >> name >> how) {
      using F = voltdsim::VoltdModel::Failure;
      // The word is checked before it is mapped, because the mapping below turns everything other
      // than error and silent into None.
      if (how == "error" || how == "silent" || how == "none") {
        sim.setFailure(name, how == "error" ? F::Error : how == "silent" ? F::Silent : F::None);
        return;
      }
    }
  } else if (cmd == "calibration-end") {
    std::string text;
    int32_t v;
    if (in >> text && parseInt(text, &v)) {
      sim.calibrationEnd(v);
      return;
    }
  } else if (cmd == "publish") {
    sim.publishAll();
    return;
  } else if (cmd == "show") {
    for (const auto& mode : sim.pmSystemRequests())
      std::printf("PmSystem %s (recorded, not acted on)\n", PowerMessages::PmSystem::PmSystemMode_Name(mode).c_str());
    std::printf("power sources 0x%x\n", sim.powerSources());
    std::fflush(stdout);
    return;
  }
  std::string names;
  // Read from the simulator at this moment, so names added by earlier commands are listed too.
  for (const auto& n : sim.names()) names += (names.empty() ? "" : " ") + n;
  std::fprintf(stderr, "voltdsim: bad command '%s'; commands: %s; names: %s\n", line.c_str(), kCommands,
               names.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string rpc = kv8zmq::localEndpoint(kv8zmq::VOLTD_RPC);
  std::string pub = kv8zmq::localEndpoint(kv8zmq::VOLTD_PUB);
  int period = 5000;
  std::vector<std::pair<std::string, int32_t>> initial;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches below and ends as
    // an unknown option, so argv is not read past its end.
    const bool hasValue = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else if (arg == "--rpc" && hasValue) {
      rpc = argv[++i];
    } else if (arg == "--pub" && hasValue) {
      pub = argv[++i];
    } else if (arg == "--period" && hasValue) {
      int32_t v;
      // 0 is allowed and turns the periodic publishing off; changes are still published.
      if (!parseInt(argv[++i], &v) || v < 0) return usageError("Bad period '" + std::string(argv[i]) + "'");
      period = v;
    } else if (arg == "--set" && hasValue) {
      const std::string kv = argv[++i];
      // Splits at the first equals sign: "battPerc=12" gives the name battPerc and the value 12,
      // while "a=b=3" is refused because "b=3" is not a number.
      const auto eq = kv.find('=');
      int32_t v;
      if (eq == std::string::npos || !parseInt(kv.substr(eq + 1), &v)) return usageError("Bad value '" + kv + "'");
      initial.emplace_back(kv.substr(0, eq), v);
    } else {
      return usageError("Unknown option '" + arg + "'");
    }
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;  // no SA_RESTART: a blocked read ends on a signal
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  try {
    // Lives inside the try block: a port already in use throws from here and ends the program with
    // status 1, and leaving the block in the normal way stops and joins the serving thread.
    voltdsim::VoltdSim sim(rpc, pub, period);
    for (const auto& [name, v] : initial) sim.setValue(name, v);
    std::fprintf(stderr, "voltdsim: serving %s, publishing on %s\n", sim.rpcEndpoint().c_str(),
                 sim.pubEndpoint().c_str());
    // Standard input may be closed (started in the background): then just serve.
    // Read in blocks, not through a stream: lines a stream buffered would wait
    // for the next input.
    std::string pending;
    bool input = true;
    size_t reported = 0;
    size_t reportedPwr = 0;
    while (!g_stop) {
      pollfd in{0, POLLIN, 0};
      // Waits at most 200 ms, so newly recorded requests are reported soon even without input.
      // Once input has ended the descriptor count is 0 and the poll is only a pause; a closed
      // descriptor would otherwise report ready at once and keep the loop spinning.
      const int ready = poll(&in, input ? 1 : 0, 200);
      if (ready > 0 && input) {
        char buf[512];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
          // End of input (0) or a real error stops the reading for good, but not the serving. Only
          // an interrupted read is tried again.
          input = n < 0 && errno == EINTR;
        } else {
          pending.append(buf, static_cast<size_t>(n));
          // One block may hold several lines or a part of one. From "publish\nse" the first line
          // is run, and "se" stays in `pending` until its newline arrives.
          for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            command(sim, pending.substr(0, nl));
            pending.erase(0, nl + 1);
          }
        }
      }
      const auto modes = sim.pmSystemRequests();
      // The simulator returns the full list each time and only ever adds to it, so the counter
      // marks how far it has been printed. With 2 reported and 3 in the list, only the third is
      // printed.
      for (; reported < modes.size(); ++reported)
        std::fprintf(stderr, "voltdsim: PmSystem %s recorded, not acted on\n",
                     PowerMessages::PmSystem::PmSystemMode_Name(modes[reported]).c_str());
      const auto pwr = sim.pwrOnOffRequests();
      for (; reportedPwr < pwr.size(); ++reportedPwr)
        std::fprintf(stderr, "voltdsim: PwrOnOff %s mask 0x%x\n", pwr[reportedPwr].on() ? "on" : "off",
                     pwr[reportedPwr].mask());
    }
  } catch (const zmq::error_t& e) {
    std::fprintf(stderr, "voltdsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
