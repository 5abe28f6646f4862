// Signals without pause at one thread: a stop signal may arrive while a
// daemon sets up its sockets, and libzmq gives EINTR whatever SA_RESTART says.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace kv8test {

// SIGUSR1 goes to the thread that made the storm until the storm ends; its
// handler does nothing and asks for restarts, as the daemons' handlers do.
class SignalStorm {
 public:
  SignalStorm() : target_(pthread_self()) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, &old_);
    sender_ = std::thread([this] {
      while (!stop_) pthread_kill(target_, SIGUSR1);
    });
  }
  ~SignalStorm() {
    stop_ = true;
    sender_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

 private:
  const pthread_t target_;
  struct sigaction old_ {};
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

struct StormResult {
  int failures = 0;
  std::string lastError;
};

// Runs `setUp` `rounds` times under a storm; counts the rounds that threw.
inline StormResult UnderSignalStorm(int rounds, const std::function<void()>& setUp) {
  StormResult result;
  SignalStorm storm;
  for (int i = 0; i < rounds; ++i) {
    try {
      setUp();
    } catch (const std::exception& e) {
      ++result.failures;
      result.lastError = e.what();
    }
  }
  return result;
}

}  // namespace kv8test
