// Our stand-ins and tools speak the daemons' command-line language: -h prints
// the usage and exits 0; an unknown option is named on standard error, the
// usage follows, exit 1. Their command pipes answer a bad command with the
// commands they accept.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

// Both tests declare this before their Proc, so the Proc is destroyed first and the folder is
// deleted only after that. Keep that order when adding a test.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
    // writable array rather than a pointer to a literal.
    char tmpl[] = "/tmp/kv8-tools-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

struct CliCase {
  const char* name;
  std::vector<std::string> argv;
  int exitCode;
  // Matched as a substring. An empty string is found at position 0 of whatever was printed, so ""
  // leaves standard output unchecked, as in remotecmd_unknown.
  const char* out;  // in standard output
  // Stricter than `out` when empty: "" demands that nothing at all was written to standard error.
  const char* err;  // in standard error ("" for none expected)
};

// GoogleTest finds this through the argument's namespace and shows the case by its name in failure
// messages instead of dumping its bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, FollowsTheDaemonsConvention) {
  const CliCase& c = GetParam();
  TempDir dir;
  Proc p;
  p.Start(c.argv, dir.path, "p");
  int status = 0;
  ASSERT_TRUE(p.Wait(status, std::chrono::seconds(20))) << c.name << " did not end";
  // The exit code below has a meaning only after a normal exit; a program killed by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status)) << c.name;
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.name << "\nstdout: " << p.Out() << "\nstderr: " << p.Err();
  // The usage is expected on standard output even when the exit code is 1. For chronod_unknown,
  // "Usage:" must be there while "Unknown option '-x'" is looked for in standard error.
  EXPECT_NE(p.Out().find(c.out), std::string::npos) << c.name << " stdout: " << p.Out();
  if (*c.err)
    EXPECT_NE(p.Err().find(c.err), std::string::npos) << c.name << " stderr: " << p.Err();
  else
    EXPECT_EQ(p.Err(), "") << c.name;
}

// Each name becomes the end of a test's name, such as
// Tools/CommandLine.FollowsTheDaemonsConvention/tusim_help, so names must be unique and hold only
// letters, digits and underscores.
std::vector<CliCase> Cases() {
  std::vector<CliCase> cases = {
      // The daemon whose convention the others follow.
      {"chronod_help", {CHRONOD_BIN, "-h"}, 0, "Usage:", ""},
      {"chronod_unknown", {CHRONOD_BIN, "-x"}, 1, "Usage:", "Unknown option '-x'"},
      {"tudevice_help", {TUDEVICE_BIN, "-h"}, 0, "Usage: tudevice", ""},
      {"tudevice_unknown", {TUDEVICE_BIN, "/nowhere", "--bogus"}, 1, "Usage: tudevice", "Unknown option '--bogus'"},
      {"tudevice_no_mountpoint", {TUDEVICE_BIN}, 1, "Usage: tudevice", "Missing MOUNTPOINT"},
      {"tusim_help", {TUSIM_BIN, "-h"}, 0, "Usage: tusim", ""},
      {"tusim_unknown", {TUSIM_BIN, "--bogus"}, 1, "Usage: tusim", "Unknown option '--bogus'"},
      {"navd_help", {NAVDSIM_BIN, "-h"}, 0, "Usage: navd-sim", ""},
      {"navd_unknown", {NAVDSIM_BIN, "--bogus"}, 1, "Usage: navd-sim", "Unknown option '--bogus'"},
      {"voltd_help", {VOLTDSIM_BIN, "-h"}, 0, "Usage: voltdsim", ""},
      {"voltd_unknown", {VOLTDSIM_BIN, "--bogus"}, 1, "Usage: voltdsim", "Unknown option '--bogus'"},
      {"voltd_bad_value", {VOLTDSIM_BIN, "--period", "soon"}, 1, "Usage: voltdsim", "Bad period 'soon'"},
      {"tuconsole_help", {TUCONSOLE_BIN, "-h"}, 0, "Usage: tuconsole", ""},
      {"tuconsole_unknown", {TUCONSOLE_BIN, "--bogus"}, 1, "Usage: tuconsole", "Unknown option '--bogus'"},
      {"gpsctl_help", {GPSCTL_BIN, "-h"}, 0, "Usage: gpsctl", ""},
      {"gpsctl_unknown", {GPSCTL_BIN, "--bogus"}, 1, "Usage: gpsctl", "Unknown option '--bogus'"},
      {"gpsctl_no_command", {GPSCTL_BIN}, 1, "Usage: gpsctl", "Missing COMMAND"},
      {"gpsctl_bad_mode", {GPSCTL_BIN, "sync", "sometimes"}, 1, "Usage: gpsctl", "Unknown sync mode 'sometimes'"},
      {"nsrun_help", {NSRUN_BIN, "-h"}, 0, "Usage: nsrun", ""},
      {"nsrun_no_command", {NSRUN_BIN}, 1, "Usage: nsrun", "Missing COMMAND"},
      {"simdevice_help", {SIMDEVICE_BIN, "-h"}, 0, "Usage: simdevice", ""},
      {"simdevice_unknown", {SIMDEVICE_BIN, "--bogus", "/nowhere"}, 1, "Usage: simdevice", "Unknown option '--bogus'"},
      {"simdevice_no_build", {SIMDEVICE_BIN}, 1, "Usage: simdevice", "Missing BUILD_DIR"},
      {"setup_help", {SETUP_BIN, "-h"}, 0, "Usage:", ""},
      {"setup_no_command", {SETUP_BIN}, 1, "Usage:", "Missing command"},
      {"setup_run_unknown", {SETUP_BIN, "run", "--bogus"}, 1, "Usage:", "Unknown option '--bogus'"},
  };
#ifdef USBHOST_BIN
  // Cases for tools whose path macro may be undefined are appended here, so a build without the
  // macro still compiles and just has fewer tests.
  cases.push_back({"usbhost_help", {USBHOST_BIN, "-h"}, 0, "Usage: usbhost", ""});
  cases.push_back({"usbhost_unknown", {USBHOST_BIN, "--bogus"}, 1, "Usage: usbhost", "Unknown option '--bogus'"});
  cases.push_back({"usbhost_missing", {USBHOST_BIN, "/nowhere"}, 1, "Usage: usbhost", "Expected STATE_DIR"});
#endif
#ifdef HUBCTL_BIN
  cases.push_back({"hubctl_help", {HUBCTL_BIN, "-h"}, 0, "Usage: hubctl", ""});
  cases.push_back({"hubctl_unknown", {HUBCTL_BIN, "--bogus"}, 1, "Usage: hubctl", "Unknown option '--bogus'"});
  // The option stands last with no value after it, and the message must name the option.
  cases.push_back({"hubctl_no_fifo", {HUBCTL_BIN, "--commands"}, 1, "Usage: hubctl", "Missing value of '--commands'"});
  cases.push_back({"hubctl_nothing", {HUBCTL_BIN, "--no-commands", "--no-events"}, 1, "Usage: hubctl",
                   "Nothing to do with both --no-commands and --no-events"});
#endif
#ifdef REMOTECMD_BIN
  cases.push_back({"remotecmd_help", {REMOTECMD_BIN, "-h"}, 0, "Usage: remotecmd", ""});
  cases.push_back({"remotecmd_unknown", {REMOTECMD_BIN, "--bogus"}, 1, "", "Unknown option '--bogus'"});
  // The option has its value here, so what is missing is the positional argument.
  cases.push_back({"remotecmd_no_section", {REMOTECMD_BIN, "--timeout", "100"}, 1, "", "Missing SECTION"});
#endif
#ifdef XWD2PNG_BIN
  cases.push_back({"xwd2png_help", {XWD2PNG_BIN, "-h"}, 0, "Usage: xwd2png", ""});
  cases.push_back({"xwd2png_unknown", {XWD2PNG_BIN, "--bogus"}, 1, "Usage: xwd2png", "Unknown option '--bogus'"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, CommandLine, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct PipeCase {
  const char* name;
  std::vector<std::string> argv;  // "@DIR" is replaced by a fresh folder
  const char* ready;              // in stdout or stderr once commands are read
  const char* accepted;           // one of the accepted commands, in the answer
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class CommandPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(CommandPipe, AnswersABadCommandWithTheAcceptedOnes) {
  const PipeCase& c = GetParam();
  TempDir dir;
  // The parameter is const and shared, so the placeholder is replaced in a copy.
  std::vector<std::string> argv = c.argv;
  // The comma joins the assignment and the mkdir under the one if. An argument equal to "@DIR"
  // becomes, say, /tmp/kv8-tools-Ab12Cd/mnt, and that folder then exists before the program
  // starts.
  for (auto& a : argv)
    if (a == "@DIR") a = dir.path + "/mnt", mkdir(a.c_str(), 0755);
  Proc p;
  p.Start(argv, dir.path, "p", true);
  // Both streams are searched because the programs need not announce readiness on the same one.
  const auto seen = [&](const std::string& text) {
    return p.Out().find(text) != std::string::npos || p.Err().find(text) != std::string::npos;
  };
  const auto waitSeen = [&](const std::string& text) {
    // Looks before each sleep, so text already there costs no delay; otherwise it gives up after
    // 2000 rounds of 10 ms, about 20 seconds.
    for (int i = 0; i < 2000 && !seen(text); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One more look, for text that came during the last sleep.
    return seen(text);
  };
  ASSERT_TRUE(waitSeen(c.ready)) << c.name << "\nstdout: " << p.Out() << "\nstderr: " << p.Err();
  // Two lines in one write: the second must not wait for more input.
  ASSERT_TRUE(p.Send("bogus 1\nfrobnicate\n"));
  // The answer must quote the whole line, argument included, not just its first word.
  EXPECT_TRUE(waitSeen("bad command 'bogus 1'")) << c.name << " stderr: " << p.Err();
  EXPECT_TRUE(waitSeen("bad command 'frobnicate'")) << c.name << " stderr: " << p.Err();
  // Checked once without waiting, and in standard error only: the accepted commands must have been
  // printed there by the time both refusals were seen.
  EXPECT_NE(p.Err().find(c.accepted), std::string::npos) << c.name << " stderr: " << p.Err();
  p.Signal(SIGTERM);
  int status = 0;
  // Only the end within 20 seconds counts; how the program ended is not examined.
  EXPECT_TRUE(p.Wait(status, std::chrono::seconds(20))) << c.name << " did not stop";
}

// PipeCase is spelled out in each entry because Values is a template and cannot deduce a type from
// bare braces.
INSTANTIATE_TEST_SUITE_P(
    Tools, CommandPipe,
    ::testing::Values(PipeCase{"tudevice", {TUDEVICE_BIN, "@DIR"}, "mounted", "many N"},
                      PipeCase{"tusim", {TUSIM_BIN}, "slave ", "corrupt checksum"},
                      PipeCase{"navd", {NAVDSIM_BIN}, "navd ready", "fix on|off"},
                      PipeCase{"voltd", {VOLTDSIM_BIN}, "serving", "set NAME INT"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
