// Configuration lines → processes, arguments and start groups.
#include <gtest/gtest.h>

#include "launcher/config.h"

using namespace launcher;

namespace {

// One planned process together with its group. `args` holds what splitArgs returns, so {""} is the
// result for empty arguments: one empty string, not an empty list.
struct Expected {
  int group;
  std::string cfgName, name, path;
  std::vector<std::string> args;
  std::string endpoint;
};

// `errorsNaming` holds, in order, a text that each logged error must contain; an empty list means
// that no error may be logged.
struct Case {
  const char* title;
  std::string text;
  std::vector<Expected> processes;  // in start order: group ascending, then key order
  std::vector<std::string> errorsNaming;
};

// Gives "a1 a2 ... a31", one argument more than the row that uses it expects to be kept.
std::string thirtyOne() {
  std::string s;
  for (int i = 1; i <= 31; ++i) s += (i > 1 ? " a" : "a") + std::to_string(i);
  return s;
}

std::vector<std::string> firstThirty() {
  std::vector<std::string> v;
  for (int i = 1; i <= 30; ++i) v.push_back("a" + std::to_string(i));
  return v;
}

const std::vector<Case>& cases() {
  // The rows show how a key is read: it splits at its last dot, so "d.path.path" sets the path of
  // "d.path". The process name is the part of the path after the last slash. A bad group, such as
  // "0x10" or 99999999999, is reported and the process is still planned in group 0, while an empty
  // path is reported and leaves no process.
  static const std::vector<Case> c = {
      {"x in group 1, y without group", "a.path=/usr/bin/x\na.group=1\nb.path=/usr/bin/y\n",
       {{0, "b", "y", "/usr/bin/y", {""}, ""}, {1, "a", "x", "/usr/bin/x", {""}, ""}}, {}},
      {"blank lines, comments and trimming",
       "\n \t\f\v\n# a.path=/bin/no\n   ; b.path=/bin/no\n \t c.path \t=  \t/bin/c \r\n c.args=  -a  \n",
       {{0, "c", "c", "/bin/c", {"-a"}, ""}}, {}},
      {"line without = is key and value", "d.path\nd.path.path\n",
       {{0, "d", "d.path", "d.path", {""}, ""}, {0, "d.path", "d.path.path", "d.path.path", {""}, ""}}, {}},
      {"repeated key keeps the last value", "e.path=/bin/one\ne.path=/bin/two\n", {{0, "e", "two", "/bin/two", {""}, ""}},
       {}},
      {"double space gives an empty argument", "f.path=/bin/f\nf.args=-d  -v\n",
       {{0, "f", "f", "/bin/f", {"-d", "", "-v"}, ""}}, {}},
      {"31 arguments become 30", "g.path=g\ng.args=" + thirtyOne() + "\n", {{0, "g", "g", "g", firstThirty(), ""}}, {}},
      {"ping endpoint and negative group",
       "h.path=/opt/h\nh.ping_endpoint=tcp://127.0.0.1:6000\nh.group=-2\ni.path=/opt/i\ni.group=+3\n",
       {{-2, "h", "h", "/opt/h", {""}, "tcp://127.0.0.1:6000"}, {3, "i", "i", "/opt/i", {""}, ""}}, {}},
      {"group not decimal counts as 0", "j.path=/bin/j\nj.group=0x10\nk.path=/bin/k\nk.group=2 \n",
       {{0, "j", "j", "/bin/j", {""}, ""}, {2, "k", "k", "/bin/k", {""}, ""}}, {"j.group"}},
      {"group out of range counts as 0", "l.path=/bin/l\nl.group=99999999999\n", {{0, "l", "l", "/bin/l", {""}, ""}},
       {"l.group"}},
      {"empty values", "m.path=/bin/m\nm.group=\nm.args=\nn.path=\n", {{0, "m", "m", "/bin/m", {""}, ""}},
       {"m.group", "n.path"}},
      {"empty key skipped", "=/bin/x\n  = y\n", {}, {}},
      {"other keys ignored, key order", "z.path=/bin/z\nz.other=1\nb.path=b\n",
       {{0, "b", "b", "b", {""}, ""}, {0, "z", "z", "/bin/z", {""}, ""}}, {}},
  };
  return c;
}

}  // namespace

TEST(LauncherConfig, LinesToProcessesAndGroups) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> errors;
    // Keeps errors only, so messages of other priorities do not affect the count compared below.
    Logger log([&](int prio, const std::string& text) {
      if (prio == LOG_ERR) errors.push_back(text);
    });
    const GroupPlan plan = planProcesses(parseConfig(c.text), log);
    std::vector<Expected> got;
    for (const auto& [group, specs] : plan)
      for (const auto& s : specs) {
        // The plan carries the arguments as one string; splitting them here lets the table check
        // both steps together.
        std::vector<std::string> argv = splitArgs(s.args);
        got.push_back({group, s.cfgName, s.name, s.path, argv, s.endpoint});
      }
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // `got`.
    ASSERT_EQ(got.size(), c.processes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].group, c.processes[i].group) << i;
      EXPECT_EQ(got[i].cfgName, c.processes[i].cfgName) << i;
      EXPECT_EQ(got[i].name, c.processes[i].name) << i;
      EXPECT_EQ(got[i].path, c.processes[i].path) << i;
      EXPECT_EQ(got[i].args, c.processes[i].args) << i;
      EXPECT_EQ(got[i].endpoint, c.processes[i].endpoint) << i;
    }
    // Equal counts make an unexpected error fail the row, and also keep the index into
    // errorsNaming in range.
    ASSERT_EQ(errors.size(), c.errorsNaming.size());
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(c.errorsNaming[i]), std::string::npos) << errors[i];
  }
}

TEST(LauncherConfig, KeyAndValueRules) {
  // Blanks go from the ends of keys and values but stay inside them. The first '=' splits the
  // line, so "k=v=w" has the value "v=w", and a line without one is its own value. For a repeated
  // key the last line wins, and "q" with only tabs after the '=' gets an empty value.
  const ConfigData d = parseConfig("a b = c d \n  noeq  \nx=1\nx=2\nk=v=w\n\tq\t=\t\n");
  const ConfigData want = {{"a b", "c d"}, {"noeq", "noeq"}, {"x", "2"}, {"k", "v=w"}, {"q", ""}};
  EXPECT_EQ(d, want);
}
