/*
 * Turns the byte stream of the timing unit's tty into numbered events and spreads them over the
 * registered handlers. The reader thread runs bytes through the assembler and the parser to
 * process_event, which builds protobuf messages for enqueue. enqueue gives them an id, tells the
 * observers, fills the handler queues and signals the eventfd. The main loop wakes on that
 * descriptor and calls SendEvent, which publishes through pbEvents. enqueueMutex covers the id
 * counter and the handler map, which the reader thread and the main thread share.
 */
#include "tu_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/errtext.h"

namespace {

constexpr uint16_t kCmdTimingInput = 0x0020;
constexpr uint16_t kCmdRadio = 0x0060;
constexpr uint16_t kCmdLongRadio = 0x0061;
constexpr uint16_t kCmdBtConnect = 0xF001;

// While the tty is gone, how often to try it again.
constexpr int kReopenIntervalMs = 1000;

void setEventId(google::protobuf::Message& m, uint32_t id) {
  if (auto* e = dynamic_cast<TuMessages::EventInput*>(&m)) e->set_eventid(id);
  else if (auto* b = dynamic_cast<TuMessages::EventBrisel*>(&m)) b->set_eventid(id);
  else if (auto* c = dynamic_cast<TuMessages::EventBTConnect*>(&m)) c->set_eventid(id);
}

}  // namespace

// The id goes into the message before serialising, so the published bytes carry it. Handlers share
// one item, and the message is serialised once for however many there are.
EvtQueueItem::EvtQueueItem(uint32_t eventId, std::unique_ptr<google::protobuf::Message> message)
    : EventId(eventId), msg(std::move(message)) {
  if (msg) {
    setEventId(*msg, EventId);
    msgSerialized = msg->SerializeAsString();
  }
}

// The result becomes part of the published topic, so changing a string changes what subscribers
// must listen to. A null message fails each cast and ends in the exception.
const char* EventName(const EvtQueueItem& item) {
  const google::protobuf::Message* m = item.msg.get();
  if (dynamic_cast<const TuMessages::EventInput*>(m)) return "EventInput";
  if (dynamic_cast<const TuMessages::EventBrisel*>(m)) return "EventBrisel";
  if (dynamic_cast<const TuMessages::EventBTConnect*>(m)) return "EventBTConnect";
  throw kv8::GenericException("Can't determine event message type for EvtQueueItem");
}

TuEvents::TuEvents(const std::string& path, std::shared_ptr<ProtobufEvents> publisher, Clock clk)
    : ttyPath(path), pbEvents(std::move(publisher)), clock(std::move(clk)) {
  if (!pbEvents) throw kv8::GenericException("TuEvents: no event publisher");
  kv8::log(LOG_INFO, "Event device: %s\n", ttyPath.c_str());
  tty_fd = open(ttyPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (tty_fd < 0) throw kv8::SysException("Unable to open tty device " + ttyPath);
  if (pipe2(reader_shutdown_pipe, O_CLOEXEC) != 0) {
    // Keeps the cause of the failure, which close_tty could overwrite. The destructor does not run
    // when the constructor throws, so the descriptors opened so far are closed by hand.
    const int err = errno;
    close_tty();
    throw kv8::SysException("Error creating pipe", err);
  }
  // An eventfd counts wake-ups instead of queueing bytes: its writer never
  // blocks however long the main loop is busy.
  event_signal_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_signal_fd < 0) {
    const int err = errno;
    close_tty();
    close(reader_shutdown_pipe[0]);
    close(reader_shutdown_pipe[1]);
    throw kv8::SysException("Error creating eventfd", err);
  }
  // Started after the pipe and the eventfd exist, because the thread uses both.
  reader_thread = std::thread(&TuEvents::reader_thread_func, this, reader_shutdown_pipe[0]);
  RegisterHandler(default_handler);
}

// A byte in the pipe wakes the reader's poll, and the descriptors are closed after the join.
// Closed earlier, their numbers could be reused while the thread still polls them.
TuEvents::~TuEvents() {
  try {
    const char zero = 0;
    ssize_t w;
    do {
      w = write(reader_shutdown_pipe[1], &zero, 1);
    } while (w < 0 && errno == EINTR);
    if (w != 1) kv8::log(LOG_ERR, "~TuEvents() exception: %s\n", kv8::errorText(errno).c_str());
    // Never detach: the thread uses this object.
    if (reader_thread.joinable()) reader_thread.join();
    close_tty();
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "~TuEvents() exception: %s\n", e.what());
  }
  close(reader_shutdown_pipe[0]);
  close(reader_shutdown_pipe[1]);
  close(event_signal_fd);
}

void TuEvents::close_tty() {
  if (tty_fd >= 0) close(tty_fd);
  // The reader loop takes -1 as the sign to start reopening.
  tty_fd = -1;
}

bool TuEvents::reopen_tty() {
  tty_fd = open(ttyPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (tty_fd < 0) return false;
  kv8::log(LOG_INFO, "TuEvents: %s reopened\n", ttyPath.c_str());
  // Drops a line cut off by the hang-up, so its first half is not joined to bytes of the new
  // connection.
  assembler.Reset();
  return true;
}

// Registering a known id returns the existing handler with its queue intact, so a restarted client
// continues with its unconfirmed events. A new handler receives just the events that are enqueued
// after it joins. The map holds pointers, so the returned reference survives later insertions.
EvtHandler& TuEvents::RegisterHandler(const std::string& id) {
  if (id.empty()) throw kv8::GenericException("Handler id cannot be empty");
  auto it = handlers.find(id);
  if (it != handlers.end()) {
    kv8::log(LOG_INFO, "TuEvents: Re-registered for handler %s\n", id.c_str());
    return *it->second;
  }
  kv8::log(LOG_DEBUG, "TuEvents: Adding new handler %s\n", id.c_str());
  auto handler = std::make_unique<EvtHandler>(this, id);
  EvtHandler& ref = *handler;
  // The reader thread walks this map in enqueue, so an insertion must not overlap with it.
  std::lock_guard<std::mutex> lock(enqueueMutex);
  handlers.emplace(id, std::move(handler));
  return ref;
}

EvtHandler& TuEvents::GetHandler(const std::string& id) {
  auto it = handlers.find(id);
  if (it == handlers.end()) throw kv8::GenericException("Handler is unknown");
  return *it->second;
}

// Works on a copy whose event id is replaced in enqueue, so an id set by the caller has no effect.
void TuEvents::AddEvent(const TuMessages::EventInput& event) {
  enqueue(std::make_unique<TuMessages::EventInput>(event));
}

void TuEvents::enqueue(std::unique_ptr<google::protobuf::Message> message) {
  {
    // Numbering and queueing share one lock, so handlers receive ids in the order they were given
    // out even when two threads enqueue.
    std::lock_guard<std::mutex> lock(enqueueMutex);
    auto item = std::make_shared<EvtQueueItem>(EventIdCnt++, std::move(message));
    // Runs with enqueueMutex held, which is not recursive: an observer that calls AddEvent from
    // here deadlocks. When HandleEvent is false afterwards, the event skips the handlers and the
    // wake-up, but its id is used up.
    NewEvent.Notify(item);
    if (!item->HandleEvent) return;
    for (auto& h : handlers) h.second->addEvent(item);
  }
  const uint64_t one = 1;
  // Fails only when the counter is near 2^64: the main loop is awake anyway.
  if (write(event_signal_fd, &one, sizeof one) < 0 && errno != EAGAIN)
    kv8::log(LOG_ERR, "TuEvents: event signal failed: %s\n", kv8::errorText(errno).c_str());
}

// Reading resets the counter, so three events enqueued in the meantime give one wake-up and a
// count of 3. With nothing pending the result is 0.
uint64_t TuEvents::ReadEventSignal() {
  uint64_t count = 0;
  if (read(event_signal_fd, &count, sizeof count) != sizeof count) return 0;
  return count;
}

// Also called from the one-second timer, which is what gets unconfirmed events sent again. The try
// block sits inside the loop so that one failing handler does not hold up the others.
void TuEvents::SendEvent() {
  for (auto& h : handlers) {
    try {
      h.second->sendEvent();
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "TuEvents: Exception on sendEvent() for handler %s, %s\n", h.first.c_str(), e.what());
    }
  }
}

void TuEvents::sendQueueItem(const std::string& handlerId, const EvtQueueItem& item) const {
  pbEvents->AddMessage(ProtobufEventMsg(handlerId + "." + EventName(item), item.msgSerialized));
}

void TuEvents::Feed(const char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (!assembler.Push(data[i])) continue;
    // Caught per frame, so a bad one does not cost the remaining bytes of the buffer.
    try {
      if (auto frame = parser.Parse(assembler.Line())) process_event(*frame);
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "Process event error: %s\n", e.what());
    }
  }
}

void TuEvents::process_event(const TuFrame& frame) {
  const std::string& d = frame.dataHex;
  const size_t n = d.size();
  // 26 hex digits: 16 for the ticks, 2 for the edge and 8 for the flags.
  if (frame.cmdId == kCmdTimingInput && n == 26) {
    const auto ticks = static_cast<int64_t>(TuParser::hextoull(d, 0, 16));
    const auto edge = TuParser::hextoi(d, 16, 2) != 0 ? TuMessages::EDGE_RISING : TuMessages::EDGE_FALLING;
    // The flag word is unsigned: its high bit must not fail the frame.
    const auto flags = static_cast<uint32_t>(TuParser::hextoull(d, 18, 8));
    // A frame yields one event per flag set here, in table order and with the same ticks and edge.
    // Flags 0x03 give a lap line event and then a start line event; flags with none of these bits
    // give nothing.
    static const std::pair<uint32_t, TuMessages::EventType> kBits[] = {
        {0x10, TuMessages::EVTTYPE_GNSS_PULSE},
        {0x02, TuMessages::EVTTYPE_LAP_LINE},
        {0x01, TuMessages::EVTTYPE_START_LINE},
    };
    for (const auto& b : kBits) {
      if (!(flags & b.first)) continue;
      auto e = std::make_unique<TuMessages::EventInput>();
      e->set_ticks(ticks);
      e->set_type(b.second);
      e->set_edge(edge);
      enqueue(std::move(e));
    }
  } else if ((frame.cmdId == kCmdRadio && n == 36) || (frame.cmdId == kCmdLongRadio && n == 80)) {
    // Both forms share one layout: 16 digits of ticks, 2 of radio input, 2 of header code, then
    // the payload. 36 digits leave 8 payload bytes and 80 leave 30.
    auto e = std::make_unique<TuMessages::EventBrisel>();
    e->set_ticks(static_cast<int64_t>(TuParser::hextoull(d, 0, 16)));
    e->set_radio_input(static_cast<TuMessages::EventBrisel::RadioInput>(TuParser::hextoi(d, 16, 2)));
    e->set_header_code(static_cast<uint32_t>(TuParser::hextoi(d, 18, 2)));
    std::string data;
    for (size_t i = 20; i < n; i += 2)
      data += static_cast<char>(static_cast<uint8_t>(TuParser::hextoi(d, static_cast<int>(i), 2)));
    e->set_data(data);
    enqueue(std::move(e));
  } else if (frame.cmdId == kCmdBtConnect) {
    auto e = std::make_unique<TuMessages::EventBTConnect>();
    e->set_ticks(static_cast<int64_t>(TuParser::hextoull(d, 0, 16)));
    e->set_source_local(true);
    // Four address bytes follow the ticks and the first two are masked: digits 0A1B2C3D become
    // XX:XX:0A:1B:2C:3D.
    e->set_device_address("XX:XX:" + d.substr(16, 2) + ":" + d.substr(18, 2) + ":" + d.substr(20, 2) + ":" +
                          d.substr(22, 2));
    enqueue(std::move(e));
  } else {
    kv8::log(LOG_WARNING, "TuEvents: Received unknown event, cmdId=%i\n", frame.cmdId);
  }
}

void TuEvents::reader_thread_func(int shutdownFd) {
  try {
    char buf[512];
    for (;;) {
      // Without a tty the pipe alone is polled, with a timeout. That timeout paces the reopening,
      // and a shutdown still ends the wait at once.
      pollfd fds[2] = {{shutdownFd, POLLIN, 0}, {tty_fd, POLLIN, 0}};
      const bool haveTty = tty_fd >= 0;
      const int r = poll(fds, haveTty ? 2 : 1, haveTty ? -1 : kReopenIntervalMs);
      if (r < 0) {
        if (errno != EINTR)
          kv8::log(LOG_ERR, "TuEvents poll() error: %s (%i)\n", kv8::errorText(errno).c_str(), errno);
        continue;
      }
      if (fds[0].revents) return;
      if (!haveTty) {
        if (r == 0) reopen_tty();
        continue;
      }
      if (!fds[1].revents) continue;
      bool gone = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      // Reads until the tty has no more, even after a hang-up was flagged, so bytes that arrived
      // before it are still processed.
      for (;;) {
        const ssize_t got = read(tty_fd, buf, sizeof buf);
        if (got > 0) {
          Feed(buf, static_cast<size_t>(got));
          continue;
        }
        // Readable but end of file or an error other than "no more now":
        // the terminal is gone, and polling it again would spin.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) gone = true;
        if (got < 0 && errno == EINTR) continue;
        break;
      }
      if (gone) {
        kv8::log(LOG_ERR, "TuEvents: hang-up or error on %s, reopening it every %i ms\n", ttyPath.c_str(),
                 kReopenIntervalMs);
        close_tty();
      }
    }
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "TuEvents fatal exception: %s\nEvent handling stopped!\n", e.what());
  }
}
