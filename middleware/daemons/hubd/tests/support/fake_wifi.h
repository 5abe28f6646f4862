#pragma once
// A Wi-Fi controller for tests: its list and power are changed by jobs that
// run on the handler's worker (through an eventfd in its poll set), as
// connman's signals would.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "net/wifi_control.h"

namespace hubdtest {

class FakeWifi : public hubd::net::WifiControl {
 public:
  FakeWifi() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FakeWifi() override { ::close(fd); }

  bool Enabled() const override { return enabled; }
  void EnableWifi(bool on) override {
    ++enableCalls;
    if (!on && !enabled) throw kv8::GenericException("Error enabling wifi: Already disabled");
    // connman reports the change later, as a signal.
    Post([this, on] {
      enabled = on;
      WifiServicesChanged.Notify();
    });
  }
  void Scan() override { ++scans; }
  std::vector<hubd::net::WifiServiceInfo> GetWifiServices() override { return services; }
  void DisconnectAll() override { ++disconnects; }
  void AddPollingItems(CallbackPoller& poller) override {
    poller.AddFd(fd, ZMQ_POLLIN, nullptr, [this](int, void*) { RunJobs(); });
  }

  // Runs `job` on the worker; `notify` adds a change notification.
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> l(m);
      jobs.push_back(std::move(job));
    }
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  void Change(std::function<void(FakeWifi&)> edit) {
    Post([this, edit] {
      edit(*this);
      WifiServicesChanged.Notify();
    });
  }

  // Before the handler starts, or on the worker only.
  bool enabled = false;
  std::vector<hubd::net::WifiServiceInfo> services;
  std::atomic<int> enableCalls{0};
  std::atomic<int> scans{0};
  std::atomic<int> disconnects{0};

 private:
  void RunJobs() {
    uint64_t v;
    (void)!::read(fd, &v, sizeof v);
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> l(m);
      now.swap(jobs);
    }
    for (auto& j : now) j();
  }
  int fd;
  std::mutex m;
  std::vector<std::function<void()>> jobs;
};

}  // namespace hubdtest
