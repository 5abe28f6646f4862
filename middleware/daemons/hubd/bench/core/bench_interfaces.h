/*
 * Supplies two hubd::Interface implementations that need no hardware, so a benchmark can drive a
 * connector alone. Both offer one descriptor to poll and a Read that returns 0 when nothing is
 * there. One passes bytes through the kernel's terminal layer and leaves the master end to the
 * caller; the other queues written blocks in memory and signals an eventfd until they are read.
 */
#pragma once
// Interfaces for the benchmarks: a pty link (the slave side is the
// interface, the bench writes the master) and an in-memory echo.

#include <fcntl.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "interface.h"

namespace hubdbench {

class PtyInterface : public hubd::Interface {
 public:
  // The caller receives the master and has to close it; this object closes the slave.
  explicit PtyInterface(const std::string& name, int* master) : Interface(name, hubd::INTF_TYPE_SERIAL) {
    int m = -1, s = -1;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios t{};
    tcgetattr(s, &t);
    // Raw mode turns off echo, newline translation and line buffering, so bytes pass unchanged and
    // at once.
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    fcntl(s, F_SETFL, O_NONBLOCK);
    fd = s;
    *master = m;
  }
  ~PtyInterface() override { Close(); }
  bool IsOpen() override { return fd >= 0; }
  void Open() override {}
  void Close() override {
    if (fd >= 0) ::close(fd);
    // Makes a second Close do nothing, as when the destructor follows an explicit one.
    fd = -1;
  }
  std::vector<IPollable::Descriptor> PollableDescriptors() override {
    return fd < 0 ? std::vector<IPollable::Descriptor>{} : std::vector<IPollable::Descriptor>{{fd, 0}};
  }
  size_t Read(hubd::Bytes& b) override {
    // The size of b on entry is the most that is read; afterwards it is what arrived. An error
    // such as EAGAIN counts as no data.
    const ssize_t n = ::read(fd, b.data(), b.size());
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b.size();
  }
  size_t Write(const hubd::Bytes& b) override {
    const ssize_t n = ::write(fd, b.data(), b.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  int fd = -1;
};

// Gives back whatever is written to it; its eventfd wakes the connector.
class EchoInterface : public hubd::Interface {
 public:
  explicit EchoInterface(const std::string& name) : Interface(name, hubd::INTF_TYPE_NET) {
    efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~EchoInterface() override { ::close(efd); }
  bool IsOpen() override { return true; }
  void Open() override {}
  void Close() override {}
  std::vector<IPollable::Descriptor> PollableDescriptors() override { return {{efd, 1}}; }
  size_t Read(hubd::Bytes& b) override {
    // Reading resets the eventfd counter, so several writes may end in a single wake-up.
    uint64_t v;
    (void)!::read(efd, &v, sizeof v);
    std::lock_guard<std::mutex> lk(mtx);
    if (pending.empty()) {
      b.clear();
      return 0;
    }
    b = std::move(pending.front());
    pending.pop_front();
    // One block leaves per call, so the signal is raised again while others wait; without it they
    // could stay queued.
    if (!pending.empty()) Signal();
    return b.size();
  }
  size_t Write(const hubd::Bytes& b) override {
    std::lock_guard<std::mutex> lk(mtx);
    pending.push_back(b);
    Signal();
    return b.size();
  }

 private:
  void Signal() {
    const uint64_t one = 1;
    (void)!::write(efd, &one, sizeof one);
  }
  int efd = -1;
  std::mutex mtx;
  std::deque<hubd::Bytes> pending;
};

}  // namespace hubdbench
