// Child processes of the D-Bus stand-ins: stopped within a bound, waited
// for with one.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <sdbus-c++/sdbus-c++.h>

namespace hubdtest {

// SIGTERM, then SIGKILL after 5 s.
inline void StopChild(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Polls f for up to 30 s; a bus error counts as not yet.
template <typename F>
void WaitOnBus(F&& f, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    try {
      if (f()) return;
    } catch (const sdbus::Error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error(what);
}

// A bus's socket file comes with its bind, before the bus listens: the bus
// is up once it takes a connection. Stand-ins started before then would
// find it refusing. Looked at with a plain socket: the bus library keeps
// what a refused connection allocated.
inline std::unique_ptr<sdbus::IConnection> ConnectWhenUp(const std::string& address, const std::string& what) {
  static const std::string kPrefix = "unix:path=";
  if (address.compare(0, kPrefix.size(), kPrefix) != 0) throw std::runtime_error(what + ": not a unix path");
  const std::string path = address.substr(kPrefix.size());
  WaitOnBus(
      [&] {
        sockaddr_un a{};
        if (path.size() >= sizeof a.sun_path) throw std::runtime_error(what + ": path too long");
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return up;
      },
      what);
  return sdbus::createSessionBusConnectionWithAddress(address);
}

}  // namespace hubdtest
