// usbhost: the computer on the device's USB cable, for the simulated device.
//   usbhost STATE_DIR TTY_LINK SOCKET
// Serves the controller's "state" attribute under STATE_DIR, makes a pty and
// binds its slave over TTY_LINK (an existing file, e.g. /dev/ttyGS0, inside
// the private mount namespace), and bridges the pty's master to the Unix
// socket SOCKET (one computer at a time). Commands on standard input, one
// per line: plug, unplug, quit. SIGTERM and SIGINT end it as quit does: the
// socket is removed, the binds are undone.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "usbhost_fs.h"

namespace {

volatile sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

int ListenUnix(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return -1;
  // Only the owner of the folder may play the computer on the cable.
  const std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) (void)!chown(path.c_str(), st.st_uid, st.st_gid);
  chmod(path.c_str(), 0600);
  return s;
}

void Pump(int from, int to) {
  char buf[4096];
  const ssize_t n = read(from, buf, sizeof buf);
  if (n > 0) (void)!write(to, buf, static_cast<size_t>(n));
}

}  // namespace

const char kUsage[] =
    "Usage: usbhost STATE_DIR TTY_LINK SOCKET\n"
    "  -h   print this text\n";

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::cerr << "Unknown option '" << a << "'\n";
      std::cout << kUsage;
      return 1;
    }
  }
  if (argc != 4) {
    std::cerr << "Expected STATE_DIR TTY_LINK SOCKET\n";
    std::cout << kUsage;
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;  // no SA_RESTART: the poll below returns
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  int master = -1, slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios t{};
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  if (mount(name, argv[2], nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "usbhost: cannot bind %s over %s: %s\n", name, argv[2], std::strerror(errno));
    return 1;
  }
  usbhost::UsbHostFs fs;
  try {
    fs.Mount(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "usbhost: %s\n", e.what());
    return 1;
  }
  const int lsock = ListenUnix(argv[3]);
  if (lsock < 0) {
    std::fprintf(stderr, "usbhost: cannot listen on %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  std::printf("usbhost: state in %s/state, serial port %s over %s, computer on %s; unplugged\n", argv[1], name, argv[2],
              argv[3]);
  std::fflush(stdout);
  int peer = -1;
  std::string line;
  while (!stop) {
    pollfd p[3] = {{STDIN_FILENO, POLLIN, 0}, {peer >= 0 ? peer : lsock, POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(p, 3, -1) < 0) continue;
    if (p[0].revents) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "plug" || line == "unplug") {
        fs.SetPlugged(line == "plug");
        std::printf("usbhost: %s\n", line == "plug" ? "plugged (configured)" : "unplugged");
      } else if (line == "quit") {
        break;
      } else if (!line.empty()) {
        std::printf("usbhost: unknown command '%s'; commands: plug, unplug, quit\n", line.c_str());
      }
      std::fflush(stdout);
      line.clear();
    }
    if (p[1].revents) {
      if (peer < 0) {
        peer = accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
      } else {
        char buf[4096];
        const ssize_t n = read(peer, buf, sizeof buf);
        if (n <= 0) {
          close(peer);
          peer = -1;
        } else {
          (void)!write(master, buf, static_cast<size_t>(n));
        }
      }
    }
    if (p[2].revents & POLLIN) {
      if (peer >= 0) {
        Pump(master, peer);
      } else {
        char buf[4096];
        (void)!read(master, buf, sizeof buf);  // nobody on the cable
      }
    }
  }
  if (peer >= 0) close(peer);
  close(lsock);
  unlink(argv[3]);
  fs.Unmount();
  umount2(argv[2], MNT_DETACH);
  return 0;
}
