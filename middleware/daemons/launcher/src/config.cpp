/*
 * Turns configuration text into start groups in two steps: parseConfig builds a sorted map of keys
 * and values, and planProcesses picks the keys ending in ".path" from it and gathers their sibling
 * keys into one spec per program. The order of the map carries over into each group. splitArgs
 * stands apart from both and cuts up an argument text that the plan carries unsplit.
 */
#include "launcher/config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace launcher {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\f' || c == '\t' || c == '\v'; }
bool isSpace(char c) { return isBlank(c) || c == '\n' || c == '\r'; }

std::string trimRight(const std::string& s, bool (*pred)(char)) {
  size_t end = s.size();
  while (end > 0 && pred(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string trim(const std::string& s) {
  size_t begin = 0;
  while (begin < s.size() && isSpace(s[begin])) ++begin;
  return trimRight(s.substr(begin), isSpace);
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Decimal integer with an optional sign, nothing else, within int.
bool parseGroup(const std::string& text, int& group) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // strtol reports overflow through errno but never clears it, so a stale ERANGE would reject a
  // good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  group = static_cast<int>(v);
  return true;
}

}  // namespace

ConfigData parseConfig(const std::string& text) {
  ConfigData data;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the end of the text, and pos then moves past it and
    // stops the loop.
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;

    size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first == line.size()) continue;
    if (line[first] == '#' || line[first] == ';') continue;
    // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c". Without one, the line
    // serves as both key and value. A repeated key keeps its last value.
    const size_t eq = line.find('=', first);
    const std::string key = trimRight(line.substr(first, eq == std::string::npos ? std::string::npos : eq - first),
                                      isBlank);
    if (key.empty()) continue;
    data[key] = trim(eq == std::string::npos ? line.substr(first) : line.substr(eq + 1));
  }
  return data;
}

// Empty text gives one empty argument, and a trailing space adds an empty last one. Once kMaxArgs
// pieces are taken, the rest of the text is dropped.
std::vector<std::string> splitArgs(const std::string& text) {
  std::vector<std::string> args;
  size_t pos = 0;
  while (args.size() < kMaxArgs) {
    const size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) {
      args.push_back(text.substr(pos));
      break;
    }
    args.push_back(text.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return args;
}

GroupPlan planProcesses(const ConfigData& data, const Logger& log) {
  static const std::string kPath = ".path";
  GroupPlan plan;
  for (const auto& [key, value] : data) {
    if (!endsWith(key, kPath)) continue;
    ProcessSpec spec;
    spec.cfgName = key.substr(0, key.size() - kPath.size());
    if (value.empty()) {
      // Nothing to execute: it would fail on every pass.
      log(LOG_ERR, "Config key %s has an empty value, entry skipped\n", key.c_str());
      continue;
    }
    spec.path = value;
    const size_t slash = value.rfind('/');
    spec.name = slash == std::string::npos ? value : value.substr(slash + 1);
    // Missing siblings leave the defaults of the spec: no argument text, no pinging, group 0.
    if (auto it = data.find(spec.cfgName + ".args"); it != data.end()) spec.args = it->second;
    if (auto it = data.find(spec.cfgName + ".ping_endpoint"); it != data.end()) spec.endpoint = it->second;
    if (auto it = data.find(spec.cfgName + ".group"); it != data.end() && !parseGroup(it->second, spec.group)) {
      log(LOG_ERR, "Config key %s: '%s' is not a decimal integer, group 0 used\n", it->first.c_str(),
          it->second.c_str());
      spec.group = 0;
    }
    plan[spec.group].push_back(std::move(spec));
  }
  return plan;
}

}  // namespace launcher
