#pragma once
// One client's confirmed event queue: only the head is published, again
// every second until the client confirms it by id; then the next goes out.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

struct EvtQueueItem;
class TuEvents;

class EvtHandler {
 public:
  static constexpr size_t kCapacity = 65535;
  static constexpr std::chrono::nanoseconds kResendPeriod{1000000000};

  EvtHandler(const TuEvents* owner, std::string id);
  ~EvtHandler();
  EvtHandler(const EvtHandler&) = delete;
  EvtHandler& operator=(const EvtHandler&) = delete;

  const std::string& Id() const { return id; }

  // Reader thread (or the injecting thread, under the owner's enqueue lock).
  void addEvent(std::shared_ptr<EvtQueueItem> item);

  // Main thread only from here on.
  std::shared_ptr<EvtQueueItem> getEvent();
  size_t queueSize();
  // Publishes the head if due; true when it did.
  bool sendEvent();
  // Removes the head if it carries eventId; throws otherwise.
  void clearEvent(uint32_t eventId);
  void clearAllEvents();

 private:
  void checkEventId(uint32_t eventId);  // evtMutex held

  const TuEvents* tuEvents;
  std::string id;
  std::chrono::steady_clock::time_point nextSendTime = std::chrono::steady_clock::time_point::min();
  std::deque<std::shared_ptr<EvtQueueItem>> evtQueue;
  std::mutex evtMutex;
};
