// navd-sim: the GPS daemon stand-in. Serves navd's ports on loopback and takes
// one script command per line on standard input (see Usage).
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gps.pb.h"
#include "navdsim/navd_protocol.h"
#include "navdsim/navd_server.h"

namespace {

const char kUsage[] =
    "Usage: navd-sim [options]\n"
    "  -h                         print this text\n"
    "  --latency MS, --jitter MS  time-pulse message delay after the edge\n"
    "  --no-fix, --no-utc, --disabled   start without fix, without UTC, disabled\n"
    "  --delay MS, --fail NAME    start as the commands below would leave it\n"
    "Commands (one per line on standard input):\n";
// Kept apart from kUsage because a bad command line prints this list alone; the help text prints
// the two one after the other.
const char kCommands[] =
    "  fix on|off | utc on|off | enable on|off | antenna on|off   receiver state\n"
    "  sats N                     satellites in use\n"
    "  cno [C ...]                one satellite per CNO value (none: back to sats)\n"
    "  latency MS | jitter MS     time-pulse message delay after the edge\n"
    "  lose N | dup N             drop / duplicate the next N time-pulse messages\n"
    "  step S                     time-pulse messages report S seconds more than the edge\n"
    "  delay MS                   answer requests after MS\n"
    "  fail Enable|GPS_STATUS|GPS_SAT_STATUS on|off   answer with RPCError\n"
    "  status                     publish a status event now; what it says is written here\n"
    "  quit\n";

// The handler does nothing but set this flag, which is what a signal handler may safely write. The
// loops in main test it.
volatile sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

bool OnOff(const std::string& a) {
  if (a == "on") return true;
  if (a == "off") return false;
  // Thrown before the caller assigns the script field, so a mistyped word leaves that field as it
  // was.
  throw std::invalid_argument("expected on or off, got '" + a + "'");
}

// Carries out one command line. It returns false for quit alone; an unknown command, or a missing
// or unreadable number, leaves as an exception, which the loop in main answers with the command
// list.
bool Run(navdsim::State& state, navdsim::NavdServer& server, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg, arg2;
  in >> cmd >> arg >> arg2;
  using navdsim::Script;
  std::chrono::milliseconds ms{0};
  // The three commands that take milliseconds are parsed here, before any Change, so a bad number
  // throws without touching the state.
  if (cmd == "latency" || cmd == "jitter" || cmd == "delay") ms = std::chrono::milliseconds(std::stol(arg));
  // A blank line is accepted and does nothing.
  if (cmd.empty()) return true;
  if (cmd == "quit") return false;
  if (cmd == "fix") state.Change([&](Script& s) { s.validFix = OnOff(arg); });
  else if (cmd == "utc") state.Change([&](Script& s) { s.validUtc = OnOff(arg); });
  else if (cmd == "enable") state.Change([&](Script& s) { s.enabled = OnOff(arg); });
  else if (cmd == "antenna") state.Change([&](Script& s) { s.extAntenna = OnOff(arg); });
  else if (cmd == "sats") state.Change([&](Script& s) { s.satellites = static_cast<uint32_t>(std::stoul(arg)); });
  else if (cmd == "cno") {
    // The line is read again from its start because cno takes any number of values, while the
    // parse above stops after two arguments. The values are collected first, so one bad word
    // throws and the old list stays. A bare cno stores an empty list, which goes back to the sats
    // count.
    std::vector<int32_t> values;
    std::istringstream all(line);
    std::string word;
    all >> word;
    while (all >> word) values.push_back(static_cast<int32_t>(std::stoi(word)));
    state.Change([&](Script& s) { s.cno = values; });
  } else if (cmd == "latency") state.Change([&](Script& s) { s.latency = ms; });
  else if (cmd == "jitter") state.Change([&](Script& s) { s.jitter = ms; });
  else if (cmd == "delay") state.Change([&](Script& s) { s.requestDelay = ms; });
  else if (cmd == "lose") state.Change([&](Script& s) { s.loseMessages = std::stoi(arg); });
  else if (cmd == "dup") state.Change([&](Script& s) { s.duplicateMessages = std::stoi(arg); });
  else if (cmd == "step") state.Change([&](Script& s) { s.timeStep = std::stoll(arg); });
  else if (cmd == "fail") {
    // Here the switch is the second argument: "fail GPS_STATUS on" adds GPS_STATUS to the failing
    // set and "off" removes it. The casts to void give both branches the same type, as insert and
    // erase return different ones.
    bool on = OnOff(arg2);
    state.Change([&](Script& s) { on ? (void)s.failing.insert(arg) : (void)s.failing.erase(arg); });
  } else if (cmd == "status") {
    server.PublishStatus();
    std::cout << "status event published: " << navdsim::StatusOf(state.Get()).ShortDebugString() << std::endl;
  }
  else throw std::invalid_argument("unknown command");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The options are written into the state before the server is created, so it starts out with
  // them already in place.
  auto state = std::make_shared<navdsim::State>();
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      using navdsim::Script;
      // An option given last without its value fails this test and ends in the unknown-option
      // branch with exit status 1.
      if (a == "--latency" && i + 1 < argc) {
        auto v = std::chrono::milliseconds(std::stol(argv[++i]));
        state->Change([&](Script& s) { s.latency = v; });
      } else if (a == "--jitter" && i + 1 < argc) {
        auto v = std::chrono::milliseconds(std::stol(argv[++i]));
        state->Change([&](Script& s) { s.jitter = v; });
      } else if (a == "--no-fix") {
        state->Change([](Script& s) { s.validFix = false; });
      } else if (a == "--no-utc") {
        state->Change([](Script& s) { s.validUtc = false; });
      } else if (a == "--disabled") {
        state->Change([](Script& s) { s.enabled = false; });
      } else if (a == "--delay" && i + 1 < argc) {
        auto v = std::chrono::milliseconds(std::stol(argv[++i]));
        state->Change([&](Script& s) { s.requestDelay = v; });
      } else if (a == "--fail" && i + 1 < argc) {
        std::string name = argv[++i];
        state->Change([&](Script& s) { s.failing.insert(name); });
      } else if (a == "-h" || a == "--help") {
        std::cout << kUsage << kCommands;
        return 0;
      } else {
        std::cerr << "Unknown option '" << a << "'\n";
        std::cout << kUsage << kCommands;
        return 1;
      }
    }
  } catch (const std::exception&) {
    // Reached when std::stol cannot read a number, as in "--latency abc".
    std::cerr << "Bad option value\n";
    std::cout << kUsage << kCommands;
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;  // no SA_RESTART: the poll below returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  try {
    navdsim::NavdServer server(state, navdsim::Endpoints::Device());
    // Written after the server has been constructed and flushed at once, so a program that started
    // this one can wait for the line.
    std::cout << "navd ready" << std::endl;
    // Holds input that has no newline yet. Reads may split a line: "fix o" followed by "ff\nsats
    // 3\n" still runs as two whole commands.
    std::string pending;
    while (!stop) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      // There is no time-out. A signal makes poll fail, and the continue leads back to the test of
      // stop.
      if (poll(&p, 1, -1) < 0) continue;
      char buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) continue;
      if (n == 0) {
        // End of input: keep serving until a signal, as a daemon does.
        while (!stop) pause();
        break;
      }
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      bool more = true;
      // One read can bring several lines. After quit the rest are left unread, since more is then
      // false.
      while (more && (nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        try {
          // When Run throws, more keeps its value of true, so a bad command does not end the
          // program.
          more = Run(*state, server, line);
        } catch (const std::exception&) {
          std::cerr << "navd-sim: bad command '" << line << "'; commands:\n" << kCommands << std::flush;
        }
      }
      if (!more) break;
    }
  } catch (const std::exception& e) {
    std::cerr << "navd-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
