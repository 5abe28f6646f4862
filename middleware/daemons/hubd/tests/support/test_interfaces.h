#pragma once
// Interfaces for the tests: a scripted child for the buffering rules and a
// socketpair link whose far end the test holds.

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "interface.h"

namespace hubdtest {

// Puts a tty (a pty's slave) at `speed` with the control flags `set`
// added: a line that does not start where an interface should leave it.
inline bool SetLine(int fd, speed_t speed, tcflag_t set) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag |= set;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Puts a tty raw, as a link's device would have it before hubd opens it.
inline bool SetRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Polls until `f` holds, within the bound.
template <typename F>
bool Within(std::chrono::milliseconds limit, F&& f) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An interface that counts its connector's poll passes (a connector asks for
// the descriptors once a pass).
template <class Base>
class CountingPasses : public Base {
 public:
  using Base::Base;
  std::vector<hubd::IPollable::Descriptor> PollableDescriptors() override {
    ++passes;
    return Base::PollableDescriptors();
  }
  std::atomic<int> passes{0};
};

// Takes at most `accept` bytes per write while open; records what it took.
class ScriptedInterface : public hubd::Interface {
 public:
  explicit ScriptedInterface(const std::string& name = "scripted") : Interface(name, hubd::INTF_TYPE_NET) {}
  bool IsOpen() override { return open; }
  void Open() override { open = true; }
  void Close() override { open = false; }
  size_t Read(hubd::Bytes& b) override {
    b.clear();
    return 0;
  }
  size_t Write(const hubd::Bytes& b) override {
    ++writes;
    if (!open) return 0;
    const size_t n = std::min(b.size(), accept);
    taken.append(b.begin(), b.begin() + static_cast<long>(n));
    return n;
  }
  bool open = true;
  size_t accept = SIZE_MAX;
  std::string taken;
  int writes = 0;
};

// One end of a socketpair; the test reads and writes the other end.
class SocketPairInterface : public hubd::Interface {
 public:
  explicit SocketPairInterface(const std::string& name, int* farEnd, int sndbuf = 0)
      : Interface(name, hubd::INTF_TYPE_NET) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    fd = sv[0];
    *farEnd = sv[1];
    fcntl(fd, F_SETFL, O_NONBLOCK);
    if (sndbuf > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  }
  ~SocketPairInterface() override { Close(); }
  bool IsOpen() override { return fd >= 0; }
  void Open() override {}
  void Close() override {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::vector<IPollable::Descriptor> PollableDescriptors() override {
    if (fd < 0) return {};
    return {IPollable::Descriptor{fd, 0}};
  }
  size_t Read(hubd::Bytes& b) override {
    const ssize_t n = ::read(fd, b.data(), b.size());
    if (n <= 0) {
      b.clear();
      if (n == 0) Close();  // peer gone
      return 0;
    }
    b.resize(static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  size_t Write(const hubd::Bytes& b) override {
    if (fd < 0) return 0;
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  int fd = -1;
};

// What the far end of a connection read within a bound: the bytes, and
// whether the peer closed it (end of file or a reset). Time that runs out
// with the peer still there is silence, not an end.
struct Reading {
  std::string bytes;
  bool closed = false;
};

// Reads from fd until `want` bytes arrived, the peer closed or the bound
// passed.
inline Reading ReadSome(int fd, size_t want, std::chrono::milliseconds limit) {
  Reading r;
  const auto end = std::chrono::steady_clock::now() + limit;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (r.bytes.size() < want && std::chrono::steady_clock::now() < end) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno == ECONNRESET) {
      r.closed = true;
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return r;
}

// The bytes read from fd until `want` arrived, the peer closed or the bound
// passed. An empty result tells nothing of the peer: see ClosedWithin.
inline std::string ReadFor(int fd, size_t want, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  return ReadSome(fd, want, limit).bytes;
}

// True when the peer closes fd within the bound with nothing more to read.
inline bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  const Reading r = ReadSome(fd, SIZE_MAX, limit);
  return r.closed && r.bytes.empty();
}

// TCP sockets of this network namespace bound to `port`, in any state.
inline int SocketsOnPort(int port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  int n = 0;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local;
    s >> slot >> local;
    if (local.size() > 5 && local.substr(local.size() - 5) == hex) ++n;
  }
  return n;
}

// Receives one whole message within the bound; empty when none came. By
// default a bound with room for a machine several times slower than a quiet
// one: a test that expects nothing gives its own short time.
inline std::vector<std::string> RecvFrames(zmq::socket_t& s, int timeoutMs = 30000) {
  std::vector<std::string> frames;
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0) return frames;
  zmq::message_t m;
  do {
    if (!s.recv(m, zmq::recv_flags::none)) break;
    frames.push_back(m.to_string());
  } while (m.more());
  return frames;
}

inline void SendFrames(zmq::socket_t& s, const std::vector<std::string>& frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    s.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

}  // namespace hubdtest
