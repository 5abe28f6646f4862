#pragma once
// A fresh folder per test, removed with everything in it. Inside a private
// namespace (the test runs as PID 1 there) it is a tmpfs of its own, so
// device nodes an archive creates never reach the host's disk.

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace updtest {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/updater-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    if (::getpid() == 1) mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=512m") == 0;
  }
  ~TempDir() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool isPrivate() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline int sh(const std::string& command) { return std::system(command.c_str()); }

}  // namespace updtest
