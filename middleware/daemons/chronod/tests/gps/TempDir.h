/*
 * Gives a test its own scratch directory, created on construction and deleted on destruction, with
 * helpers to read, write and probe files by full path.
 */
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace kv8::gps::test {

// A private directory under /tmp, removed with its content.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/kv8gpsXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  // A file that cannot be opened reads as empty; exists() tells the two apart.
  static std::string read(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
  static bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
  }
  std::string path;
};

}  // namespace kv8::gps::test
