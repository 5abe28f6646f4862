#pragma once
// chronod's source of timing events: a reader thread takes frames from the
// timing unit's tty, turns them into TuMessages events with the next global
// event id and appends them to every registered client's queue; the main
// loop publishes the queue heads.

#include <google/protobuf/message.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "evt_handler.h"
#include "observer.h"
#include "protobuf_events.h"
#include "timing_unit.pb.h"
#include "tu_frame_assembler.h"
#include "tu_parser.h"

// One event, shared by every client queue that holds it.
struct EvtQueueItem {
  EvtQueueItem(uint32_t eventId, std::unique_ptr<google::protobuf::Message> message);

  uint32_t EventId;
  bool HandleEvent = true;  // an observer clears it to keep the event out of the queues
  std::unique_ptr<google::protobuf::Message> msg;
  std::string msgSerialized;
};

// "EventInput", "EventBrisel" or "EventBTConnect"; GenericException otherwise.
const char* EventName(const EvtQueueItem& item);

// The reader runs from construction on, so the observer list of NewEvent
// is changed under the lock that its notifications hold.
class NewEventNotifier : public Notifier<std::shared_ptr<EvtQueueItem>> {
 public:
  using Base = Notifier<std::shared_ptr<EvtQueueItem>>;
  explicit NewEventNotifier(std::mutex& lock) : lock_(lock) {}
  NewEventNotifier& operator+=(const Observer<std::shared_ptr<EvtQueueItem>>& observer) {
    std::lock_guard<std::mutex> guard(lock_);
    Base::operator+=(observer);
    return *this;
  }
  NewEventNotifier& operator-=(const Observer<std::shared_ptr<EvtQueueItem>>& observer) {
    std::lock_guard<std::mutex> guard(lock_);
    Base::operator-=(observer);
    return *this;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    Base::Clear();
  }

 private:
  std::mutex& lock_;
};

class TuEvents {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int evt_max_buffer_len = TuFrameAssembler::kMaxBufferLen;
  const std::string default_handler = "default_handler";

  // Opens the tty (read-only, non-blocking, no settings applied), starts the
  // reader thread and registers the default handler. `clock` drives the
  // resend times of the queues.
  TuEvents(const std::string& ttyPath, std::shared_ptr<ProtobufEvents> pbEvents,
           Clock clock = std::chrono::steady_clock::now);
  ~TuEvents();
  TuEvents(const TuEvents&) = delete;
  TuEvents& operator=(const TuEvents&) = delete;

  // Main thread. Handlers live as long as this object.
  EvtHandler& RegisterHandler(const std::string& id);
  EvtHandler& GetHandler(const std::string& id);

  // A remote caller's event: a copy gets the next id and is queued like one
  // from the timing unit.
  void AddEvent(const TuMessages::EventInput& event);

  // The single entry of new events: gives the message the next id, tells the
  // NewEvent observers and appends it to every queue, all under one lock so
  // that every client sees ids in ascending order.
  void enqueue(std::unique_ptr<google::protobuf::Message> message);

  // Lets every handler publish its head if it is due (main thread).
  void SendEvent();

  // Readable (an eventfd) while queued events wait to be published. The main
  // loop calls ReadEventSignal() when it is readable, then SendEvent().
  int GetEventSignalFd() const { return event_signal_fd; }
  // Resets the wake-up; returns how many events were queued since the last call.
  uint64_t ReadEventSignal();

  // Publishes one queued event for one client (called by EvtHandler).
  void sendQueueItem(const std::string& handlerId, const EvtQueueItem& item) const;

  // What the reader thread does with received bytes. Tests and the fuzzer call
  // it directly while nothing arrives on the tty; one caller at a time.
  void Feed(const char* data, size_t len);

  std::chrono::steady_clock::time_point Now() const { return clock(); }

  // Observers run on the enqueuing thread with the enqueue lock held: keep
  // them short and never call back into TuEvents from them.
  NewEventNotifier NewEvent{enqueueMutex};

 private:
  void reader_thread_func(int shutdownFd);
  void process_event(const TuFrame& frame);
  bool reopen_tty();
  void close_tty();

  std::string ttyPath;
  std::shared_ptr<ProtobufEvents> pbEvents;
  Clock clock;
  int tty_fd = -1;
  int reader_shutdown_pipe[2] = {-1, -1};
  int event_signal_fd = -1;
  std::thread reader_thread;

  std::mutex enqueueMutex;  // event id counter, handler registry changes, appends
  uint32_t EventIdCnt = 0;
  std::map<std::string, std::unique_ptr<EvtHandler>> handlers;

  TuParser parser;
  TuFrameAssembler assembler;
};
