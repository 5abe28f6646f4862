#pragma once
// Kernel attribute files: the whole text in one read, values in one write.
// Errors of reading, writing and closing are all reported (a kernel attribute
// refusing a value may say so only at close).

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "kv8log.h"
#include "utils/errtext.h"

struct sysfs {
  // The file's text without its last character (the attribute's line feed).
  // On failure logs one error line, returns false and leaves `out` unchanged.
  static bool read(const std::string& path, std::string& out) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("Error reading file %s: %s (%i)\n", path);
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        int err = errno;
        ::close(fd);
        errno = err;
        return fail("Error reading file %s: %s (%i)\n", path);
      }
    }
    ::close(fd);
    if (!text.empty()) text.pop_back();
    out = std::move(text);
    return true;
  }

  // Writes the value as a stream formats it (bool as 1/0), no line feed.
  template <typename T>
  static bool write(const std::string& path, const T& value) {
    std::ostringstream os;
    os << value;
    const std::string text = os.str();
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("Error writing file %s: %s (%i)\n", path);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        int err = n < 0 ? errno : EIO;
        ::close(fd);
        errno = err;
        return fail("Error writing file %s: %s (%i)\n", path);
      }
    }
    if (::close(fd) != 0 && errno != EINTR) return fail("Error writing file %s: %s (%i)\n", path);
    return true;
  }

 private:
  static bool fail(const char* fmt, const std::string& path) {
    int err = errno;
    kv8::log(LOG_ERR, fmt, path.c_str(), kv8::errorText(err).c_str(), err);
    return false;
  }
};
