// A private /tmp for tests that run in their own mount namespace.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// A tmpfs over /tmp for a test's private mount namespace. A checkout that
// lies below the host's /tmp stays in its place, so the built-in paths of
// the programs, stand-ins and their configuration still lead to them.
inline bool MountPrivateTmp(const char* name, const char* options = "mode=755") {
  std::string top;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    const std::string path(exe, static_cast<size_t>(n));
    if (path.rfind("/tmp/", 0) == 0) top = path.substr(0, path.find('/', 5));
  }
  const int keep = top.empty() ? -1 : open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool ok = mount(name, "/tmp", "tmpfs", 0, options) == 0;
  if (ok && keep >= 0) {
    mkdir(top.c_str(), 0755);
    ok = mount(("/proc/self/fd/" + std::to_string(keep)).c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }
  if (keep >= 0) close(keep);
  return ok;
}

// Xvfb compiles its keymap to /var/lib/xkb/server-<display>.xkm, reads it and
// removes it. Two tests' servers of the same display number would share the
// file: each test's servers get a folder of their own.
inline bool MountPrivateXkb() {
  struct stat st;
  if (stat("/var/lib/xkb", &st) != 0) return true;
  return mount("test-xkb", "/var/lib/xkb", "tmpfs", 0, "mode=755") == 0;
}
