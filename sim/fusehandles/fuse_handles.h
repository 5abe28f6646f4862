// Open handles of a FUSE mount. The kernel sends a release after close()
// has returned, so an unmount right after a close can cut the release off,
// and libfuse's directory handle is lost with it. Unmount waits, bounded,
// until every handle is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace simfuse {

class HandleCount {
 public:
  void Opened() {
    std::lock_guard<std::mutex> lk(mtx_);
    ++open_;
  }
  void Released() {
    std::lock_guard<std::mutex> lk(mtx_);
    if (open_ > 0 && --open_ == 0) idle_.notify_all();
  }
  // False when handles were still open at the bound.
  bool WaitIdle(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lk(mtx_);
    return idle_.wait_for(lk, bound, [this] { return open_ == 0; });
  }

 private:
  std::mutex mtx_;
  std::condition_variable idle_;
  int open_ = 0;
};

}  // namespace simfuse
