// Command line: values, bad values kept at their defaults, -v and -h.
#include <gtest/gtest.h>

#include <sstream>

#include "launcher/options.h"

using namespace launcher;

namespace {

// One command line with the complete CmdArgs expected after it, so a row also shows which settings
// must stay untouched. `outText` is the whole of standard output, while `errText` need only occur
// in the error output; nullptr leaves standard output unchecked but requires the error output to
// be empty.
struct Case {
  const char* title;
  std::vector<std::string> argv;
  OptionResult result;
  std::string config, pidfile;
  uint32_t init, itv, tmo;
  bool debug;
  const char* errText;  // expected on standard error, nullptr for none
  bool usage;
  const char* outText;
};

}  // namespace

TEST(LauncherOptions, Table) {
  // The built-in defaults, repeated by hand: a changed default has to be changed here and in the
  // usage test below.
  const std::string dc = "/opt/kv8/app/launcher.conf", dp = "/var/run/launcher.pid";
  // Bad input gives Run, not Exit, and keeps what came before it: in "unknown short stops reading"
  // the interval 5 stands, but the time-out remains 3 because "-x" ends the reading before the 9.
  // The two --ping-init limits lie on both sides of 4294967, the most seconds whose milliseconds
  // fit in 32 bits. In "non-option argument" the "-d" after "extra" still counts, as operands do
  // not end the options.
  const std::vector<Case> cases = {
      {"defaults", {"l"}, OptionResult::Run, dc, dp, 30, 3, 3, false, nullptr, false, nullptr},
      {"all values", {"l", "-d", "--config", "/c", "--pidfile=/p", "--ping-init", "0", "--ping-itv", "1", "--ping-tmo", "7"},
       OptionResult::Run, "/c", "/p", 0, 1, 7, true, nullptr, false, nullptr},
      {"version", {"l", "-v"}, OptionResult::Exit, dc, dp, 30, 3, 3, false, nullptr, false, "1.3.0\n"},
      {"help", {"l", "-h"}, OptionResult::Exit, dc, dp, 30, 3, 3, false, nullptr, true, nullptr},
      {"bundled", {"l", "-dv"}, OptionResult::Exit, dc, dp, 30, 3, 3, true, nullptr, false, "1.3.0\n"},
      {"unknown short stops reading", {"l", "--ping-itv", "5", "-x", "--ping-tmo", "9"}, OptionResult::Run, dc, dp, 30, 5,
       3, false, "Unknown option '-x'", true, nullptr},
      {"unknown long", {"l", "--nope", "1"}, OptionResult::Run, dc, dp, 30, 3, 3, false, "Unknown option '--nope'", true,
       nullptr},
      {"missing operand", {"l", "--config"}, OptionResult::Run, dc, dp, 30, 3, 3, false, "Unknown option '--config'",
       true, nullptr},
      {"time-out 0 keeps default", {"l", "--ping-tmo", "0"}, OptionResult::Run, dc, dp, 30, 3, 3, false,
       "Invalid value '0' for option '--ping-tmo'", true, nullptr},
      {"interval 0 keeps default", {"l", "--ping-itv=0"}, OptionResult::Run, dc, dp, 30, 3, 3, false,
       "Invalid value '0'", true, nullptr},
      {"time-out not a number", {"l", "--ping-tmo", "abc"}, OptionResult::Run, dc, dp, 30, 3, 3, false,
       "Invalid value 'abc'", true, nullptr},
      {"trailing junk", {"l", "--ping-init", "5s"}, OptionResult::Run, dc, dp, 30, 3, 3, false, "Invalid value '5s'",
       true, nullptr},
      {"negative", {"l", "--ping-itv", "-1"}, OptionResult::Run, dc, dp, 30, 3, 3, false, "Invalid value '-1'", true,
       nullptr},
      {"too large for milliseconds", {"l", "--ping-init", "4294968"}, OptionResult::Run, dc, dp, 30, 3, 3, false,
       "Invalid value '4294968'", true, nullptr},
      {"largest", {"l", "--ping-init", "4294967"}, OptionResult::Run, dc, dp, 4294967, 3, 3, false, nullptr, false,
       nullptr},
      {"non-option argument", {"l", "extra", "-d"}, OptionResult::Run, dc, dp, 30, 3, 3, true, nullptr, false,
       "Non-option argument extra\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Fresh for each row, since parseOptions changes only what the arguments name and would
    // otherwise carry values over.
    CmdArgs a;
    std::ostringstream out, err;
    EXPECT_EQ(parseOptions(c.argv, a, out, err), c.result);
    EXPECT_EQ(a.ConfigFile, c.config);
    EXPECT_EQ(a.PidFile, c.pidfile);
    EXPECT_EQ(a.PingStartupWaitSecs, c.init);
    EXPECT_EQ(a.PingIntervalSecs, c.itv);
    EXPECT_EQ(a.PingTimeoutSecs, c.tmo);
    EXPECT_EQ(a.debug, c.debug);
    if (c.errText) {
      EXPECT_NE(err.str().find(c.errText), std::string::npos) << err.str();
    } else {
      EXPECT_EQ(err.str(), "");
    }
    // Compared with a bool, so usage text that appears without being expected fails as well. The
    // "l" in it is argv[0] of the rows.
    EXPECT_EQ(out.str().find("Usage: l [options]") != std::string::npos, c.usage) << out.str();
    if (c.outText) {
      EXPECT_EQ(out.str(), c.outText);
    }
  }
}

TEST(LauncherOptions, UsageShowsBuiltInDefaults) {
  std::ostringstream out;
  printUsage(out, "launcher");
  // Compares the full text, so a change in wording, order or tabs in printUsage must be made here
  // too.
  EXPECT_EQ(out.str(),
            "KORVEX launcher\nUsage: launcher [options]\n  -h\tUsage (this output)\n  -v\tVersion\n  -d \tDebug output\n"
            "  --config <configfile> (dfl: /opt/kv8/app/launcher.conf)\n  --pidfile <path> (dfl: /var/run/launcher.pid)\n"
            "  --ping-init <seconds> Ping starts after this startup time (dfl: 30)\n"
            "  --ping-itv <seconds> Ping interval (dfl: 3)\n  --ping-tmo <seconds> Ping timeout (dfl: 3)\n");
}
