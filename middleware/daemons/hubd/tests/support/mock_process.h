// Child processes of the D-Bus stand-ins: stopped within a bound, waited
// for with one.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace hubdtest
