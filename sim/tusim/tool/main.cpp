// tusim: the timing-unit stand-in on a pseudo-terminal. Prints the slave path,
// then takes one command per line on standard input (see Usage).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "tusim/timing_unit_sim.h"

namespace {

const char kUsage[] =
    "Usage: tusim [options]\n"
    "  -h            print this text\n"
    "  --link PATH   make PATH a symbolic link to the slave side\n"
    "Commands (one per line on standard input):\n"
    "  start | lap | both [falling]   timing input now\n"
    "  flags HEX [falling]            timing input with any flag word\n"
    "  gnss [TICKS]                   GNSS pulse (now, or at TICKS)\n"
    "  radio | longradio | bt         radio message, long radio message, Bluetooth connection\n"
    "  corrupt checksum|payload|length|noterm   one broken start frame\n"
    "  split N                        one start frame in N pieces, 10 ms apart\n"
    "  burst [BYTES]                  start+lap frames filling BYTES (default 8191)\n"
    "  raw TEXT                       TEXT as is, \\r for CR\n"
    "  ticks | set TICKS | add DELTA  read or adjust the tick counter\n"
    "  quit\n";

// Turns the two characters \r into a CR. Other backslashes, including one at the end of the text,
// pass through unchanged.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'r') {
      out += '\r';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Executes one command line and returns false just for "quit". An empty line is ignored, and an
// unknown command prints the usage and carries on. Numbers that cannot be parsed throw from the
// std::sto functions; main catches that and keeps reading.
bool Run(tusim::TimingUnitSim& sim, const std::string& line, std::mt19937& rng) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd;
  in >> arg;
  // Read for each command, though it has meaning just for start, lap and both. Any second word
  // other than "falling", or none, counts as rising.
  const bool rising = arg != "falling";
  if (cmd.empty()) return true;
  if (cmd == "quit") return false;
  if (cmd == "start") {
    std::cout << "start " << sim.Input(tusim::kFlagStart, rising) << std::endl;
  } else if (cmd == "lap") {
    std::cout << "lap " << sim.Input(tusim::kFlagLap, rising) << std::endl;
  } else if (cmd == "both") {
    std::cout << "both " << sim.Input(tusim::kFlagStart | tusim::kFlagLap, rising) << std::endl;
  } else if (cmd == "flags") {
    // Here the second word is the flag value, so the edge is the third: "flags 12 falling" sends
    // 0x12, which is kFlagGnss | kFlagLap, with a falling edge.
    std::string edge;
    in >> edge;
    sim.Input(static_cast<uint32_t>(std::stoul(arg, nullptr, 16)), edge != "falling");
  } else if (cmd == "gnss") {
    sim.GnssPulse(arg.empty() ? sim.Ticks().Now() : std::stoll(arg));
  } else if (cmd == "radio") {
    sim.Radio(1, 0x42, {1, 2, 3, 4, 5, 6, 7, 8});
  } else if (cmd == "longradio") {
    // Thirty bytes make RadioFrame choose the long command id; the eight above give the short one.
    sim.Radio(2, 0x43, std::vector<uint8_t>(30, 0x5A));
  } else if (cmd == "bt") {
    sim.BtConnect({0xA1, 0xB2, 0xC3, 0xD4});
  } else if (cmd == "corrupt") {
    tusim::Corruption how = tusim::Corruption::Checksum;
    if (arg == "payload") how = tusim::Corruption::Payload;
    else if (arg == "length") how = tusim::Corruption::Length;
    else if (arg == "noterm") how = tusim::Corruption::NoTerminator;
    else if (arg != "checksum") throw std::invalid_argument("unknown corruption " + arg);
    sim.Write(tusim::Corrupt(tusim::TimingInputFrame(sim.Ticks().Now(), true, tusim::kFlagStart), how));
  } else if (cmd == "split") {
    // Without a number the frame is cut in two. Split caps the count at the 38 characters of the
    // frame, so a larger N sends single characters.
    const size_t n = arg.empty() ? 2 : std::stoul(arg);
    const auto f = tusim::TimingInputFrame(sim.Ticks().Now(), true, tusim::kFlagStart);
    sim.WritePieces(tusim::Split(f, n, rng), std::chrono::milliseconds(10));
  } else if (cmd == "burst") {
    std::cout << "burst " << sim.Burst(arg.empty() ? tusim::kRingCapacity : std::stoul(arg)) << " frames"
              << std::endl;
  } else if (cmd == "raw") {
    // Cuts the text from the line itself, not from the word stream, so inner spaces survive. One
    // separator after "raw" is skipped, and the min keeps substr in range when nothing follows:
    // for "raw" alone pos + 1 is 4 but the size is 3, and an empty string is written.
    const auto pos = line.find("raw") + 3;
    sim.Write(Unescape(line.substr(std::min(line.size(), pos + 1))));
  } else if (cmd == "ticks") {
    std::cout << sim.Ticks().Now() << std::endl;
  } else if (cmd == "set") {
    sim.Ticks().Set(std::stoll(arg));
  } else if (cmd == "add") {
    sim.Ticks().Add(std::stoll(arg));
  } else {
    std::cerr << "tusim: bad command '" << line << "'; " << kUsage;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A --link without a path fails this test and ends up as an unknown option with exit code 1.
    if (a == "--link" && i + 1 < argc) {
      link = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "Unknown option '" << a << "'\n";
      std::cout << kUsage;
      return 1;
    }
  }
  // Output to a closed pipe then fails as a stream error and does not kill the process, so the
  // link can still be removed at the end.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    tusim::TimingUnitSim sim;
    if (!link.empty()) {
      // symlink refuses an existing path, so a link left by an earlier run has to go first. A
      // failure here is ignored because the path usually does not exist.
      unlink(link.c_str());
      if (symlink(sim.SlavePath().c_str(), link.c_str()) != 0) {
        std::cerr << "tusim: cannot link " << link << ": " << std::strerror(errno) << "\n";
        return 1;
      }
    }
    // The flush matters when standard output is a pipe: a parent process waiting for the path
    // would otherwise not see it yet.
    std::cout << "slave " << sim.SlavePath() << std::endl;
    std::mt19937 rng(std::random_device{}());
    std::string line;
    while (std::getline(std::cin, line)) {
      // The inner try keeps one bad command from ending the session; the outer one handles
      // failures while opening the terminal.
      try {
        if (!Run(sim, line, rng)) break;
      } catch (const std::exception& e) {
        std::cerr << "tusim: bad command '" << line << "' (" << e.what() << "); " << kUsage;
      }
    }
    // Reached after "quit" and at end of input alike.
    if (!link.empty()) unlink(link.c_str());
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
