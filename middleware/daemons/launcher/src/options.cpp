/*
 * Turns the launcher's command line into a CmdArgs and prints the usage text. parseOptions walks
 * the arguments once, writes accepted values straight into the caller's CmdArgs and passes the
 * ping options through parseSeconds. An option it cannot accept ends the reading: the error goes
 * to `err`, the usage to `out`, and the result is still Run, so settings made before it stand and
 * arguments after it are not looked at. Only -v and -h give Exit.
 */
#include "launcher/options.h"

#include <limits>

namespace launcher {

namespace {

// Seconds become milliseconds in 32 bits, so larger values cannot be honoured.
constexpr uint64_t kMaxSeconds = std::numeric_limits<uint32_t>::max() / 1000;

// Takes decimal digits only, so a sign, a blank or a suffix as in "5s" fails. `value` is written
// on success alone, which is how a bad option leaves the earlier setting in place.
bool parseSeconds(const std::string& text, uint32_t minimum, uint32_t& value) {
  // Twelve digits stay far below the 64-bit limit, so v cannot wrap before the range check.
  if (text.empty() || text.size() > 12) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // 4294967295 / 1000 is 4294967 in whole numbers: 4294967 passes, 4294968 does not.
  if (v < minimum || v > kMaxSeconds) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

void printUsage(std::ostream& out, const std::string& program) {
  const CmdArgs d;
  out << "KORVEX launcher\n"
      << "Usage: " << program << " [options]\n"
      << "  -h\tUsage (this output)\n"
      << "  -v\tVersion\n"
      << "  -d \tDebug output\n"
      << "  --config <configfile> (dfl: " << d.ConfigFile << ")\n"
      << "  --pidfile <path> (dfl: " << d.PidFile << ")\n"
      << "  --ping-init <seconds> Ping starts after this startup time (dfl: " << d.PingStartupWaitSecs << ")\n"
      << "  --ping-itv <seconds> Ping interval (dfl: " << d.PingIntervalSecs << ")\n"
      << "  --ping-tmo <seconds> Ping timeout (dfl: " << d.PingTimeoutSecs << ")\n";
}

OptionResult parseOptions(const std::vector<std::string>& argv, CmdArgs& args, std::ostream& out,
                          std::ostream& err) {
  const std::string program = argv.empty() ? "launcher" : argv[0];
  std::vector<std::string> operands;
  auto bad = [&](const std::string& option) {
    err << "Unknown option '" << option << "'\n";
    printUsage(out, program);
  };
  auto badValue = [&](const std::string& option, const std::string& value) {
    err << "Invalid value '" << value << "' for option '" << option << "'\n";
    printUsage(out, program);
  };

  size_t i = 1;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // The index steps past "--" here, and the loop after this one takes the rest as operands, even
    // those that start with a dash.
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2), value;
      bool hasValue = false;
      // Split at the first '=': "--config=a=b" gives the value "a=b", and "--config=" counts as
      // having an empty value.
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
      static const char* kLong[] = {"config", "pidfile", "ping-init", "ping-itv", "ping-tmo"};
      bool known = false;
      for (const char* k : kLong) known = known || name == k;
      if (!known) {
        bad("--" + name);
        return OptionResult::Run;
      }
      if (!hasValue) {
        if (i + 1 >= argv.size()) {
          bad("--" + name);
          return OptionResult::Run;
        }
        // The next argument is taken whatever it looks like, so "--ping-itv -1" is a bad value,
        // not an option "-1".
        value = argv[++i];
      }
      if (name == "config") {
        args.ConfigFile = value;
      } else if (name == "pidfile") {
        args.PidFile = value;
      } else {
        uint32_t* target = name == "ping-init"  ? &args.PingStartupWaitSecs
                           : name == "ping-itv" ? &args.PingIntervalSecs
                                                : &args.PingTimeoutSecs;
        // A zero interval or time-out would fail every ping of a healthy program.
        if (!parseSeconds(value, name == "ping-init" ? 0 : 1, *target)) {
          badValue("--" + name, value);
          return OptionResult::Run;
        }
      }
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      // Letters can be bundled and act from left to right: "-dv" sets debug, then prints the
      // version and exits.
      for (size_t j = 1; j < a.size(); ++j) {
        switch (a[j]) {
          case 'v':
            out << kVersion << "\n";
            return OptionResult::Exit;
          case 'h':
            printUsage(out, program);
            return OptionResult::Exit;
          case 'd':
            args.debug = true;
            break;
          default:
            bad(std::string("-") + a[j]);
            return OptionResult::Run;
        }
      }
      continue;
    }
    operands.push_back(a);
  }
  for (; i < argv.size(); ++i) operands.push_back(argv[i]);
  for (const auto& o : operands) out << "Non-option argument " << o << "\n";
  return OptionResult::Run;
}

}  // namespace launcher
