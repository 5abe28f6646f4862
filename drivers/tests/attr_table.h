// The attribute table of attributes.tsv, for tests on both sides of the
// drivers (the kernel-free logic and the user-space stand-in).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv8test {

struct AttrRow {
  std::string name, group;
  unsigned mode = 0;
  int offset = -1;  // -1: no field
  int type = -1;    // width in bytes, 0 text, -1 none
  uint32_t code = 0;
};

struct WriteRow {
  std::string name, text, result;
};

struct AttrTable {
  std::vector<AttrRow> attrs;
  std::vector<WriteRow> writes;

  // Returns a pointer into attrs, so it holds only while the table lives and attrs is not changed.
  // Names are compared without the group, and the first match wins.
  const AttrRow* Find(const std::string& name) const {
    for (const auto& a : attrs)
      if (a.name == name) return &a;
    return nullptr;
  }
};

// Turns a backslash followed by n into a newline. A table field can't hold a real one, because the
// loader splits its lines at whitespace: the four characters 12\n come out as "12" and a newline.
// Any other backslash is kept as it is.
inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline AttrTable LoadAttrTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  AttrTable t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "attr") {
      AttrRow r;
      std::string mode, off, type, code;
      ls >> r.name >> r.group >> mode >> off >> type >> code;
      // The mode is read as octal, so 644 gives 0644, and the code below as hex, with or without
      // 0x. A row cut short leaves these strings empty, and std::stoul then throws instead of
      // loading half a row.
      r.mode = static_cast<unsigned>(std::stoul(mode, nullptr, 8));
      r.offset = off == "-" ? -1 : std::stoi(off);
      r.type = type == "-" ? -1 : std::stoi(type);
      r.code = static_cast<uint32_t>(std::stoul(code, nullptr, 16));
      t.attrs.push_back(r);
    } else if (kind == "write") {
      WriteRow w;
      ls >> w.name >> w.text >> w.result;
      w.text = Unescape(w.text);
      t.writes.push_back(w);
    } else {
      throw std::runtime_error("bad line: " + line);
    }
  }
  return t;
}

}  // namespace kv8test
