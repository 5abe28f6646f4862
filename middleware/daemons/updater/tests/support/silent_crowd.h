#pragma once
// Plain TCP connections from one address of the loopback net that never
// send a byte, each opened again as soon as the other side closes it: what
// a peer does that only means to hold places.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace updtest {

// One connection from `source` to 127.0.0.1:`port`; -1 when it failed.
inline int silentConnection(const std::string& source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

class SilentCrowd {
 public:
  SilentCrowd(const std::string& source, uint16_t port, size_t count)
      : thread([this, source, port, count] {
          std::vector<int> fds(count, -1);
          while (!stop) {
            std::vector<pollfd> p;
            for (int& fd : fds) {
              if (fd < 0) fd = silentConnection(source, port);
              p.push_back({fd, POLLIN, 0});
            }
            ::poll(p.data(), p.size(), 20);
            for (size_t i = 0; i < p.size(); ++i) {
              char b;
              if (fds[i] >= 0 && p[i].revents && ::recv(fds[i], &b, 1, MSG_DONTWAIT) <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
                ++reopened;
              }
            }
          }
          for (int fd : fds)
            if (fd >= 0) ::close(fd);
        }) {}
  ~SilentCrowd() {
    stop = true;
    thread.join();
  }
  SilentCrowd(const SilentCrowd&) = delete;
  SilentCrowd& operator=(const SilentCrowd&) = delete;

  // Connections the other side closed so far (each opened again).
  size_t Reopened() const { return reopened; }

 private:
  std::atomic<bool> stop{false};
  std::atomic<size_t> reopened{0};
  std::thread thread;
};

}  // namespace updtest
