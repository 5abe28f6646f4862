/*
 * Lets the event tests watch the path from received bytes to published message. RecordingPublisher
 * takes the publisher's place and FakeClock the time source of TuEvents, while Describe and Drain
 * turn the contents of a handler's queue into strings that one comparison can check. WaitFor
 * bridges the gap to events that arrive on another thread, and Framed builds frames whose checksum
 * is right even when their fields are not.
 */
#pragma once
// Shared pieces of the event-path tests: a publisher that records instead of
// sending, a hand-driven clock, and readable descriptions of queued events.

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tu_events.h"

class RecordingPublisher : public ProtobufEvents {
 public:
  void AddMessage(const ProtobufEventMsg& m) override {
    std::lock_guard<std::mutex> lock(mtx_);
    // The throw comes before the store, so Sent() holds only messages that went through. An empty
    // prefix would match every topic, hence the test for it.
    if (!failTopicPrefix.empty() && m.topic.rfind(failTopicPrefix, 0) == 0) throw std::runtime_error("boom");
    sent_.push_back(m);
  }
  std::vector<ProtobufEventMsg> Sent() {
    // Hands out a copy made under the lock, so callers can walk it while another thread publishes.
    std::lock_guard<std::mutex> lock(mtx_);
    return sent_;
  }
  std::vector<std::string> Topics() {
    std::vector<std::string> t;
    for (const auto& m : Sent()) t.push_back(m.topic);
    return t;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mtx_);
    sent_.clear();
  }
  std::string failTopicPrefix;

 private:
  std::mutex mtx_;
  std::vector<ProtobufEventMsg> sent_;
};

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  // The returned function keeps a pointer to this clock, which therefore must stay in place and
  // outlive its user.
  TuEvents::Clock fn() {
    return [this] { return now; };
  }
  void advance(std::chrono::milliseconds d) { now += d; }
};

// "<id> <kind> ..." of one queued event.
inline std::string Describe(const EvtQueueItem& item) {
  using namespace TuMessages;
  const std::string id = std::to_string(item.EventId) + " ";
  // A null message fails all three casts and ends as "?".
  if (auto* e = dynamic_cast<const EventInput*>(item.msg.get())) {
    std::string type = e->type() == EVTTYPE_START_LINE   ? "start"
                       : e->type() == EVTTYPE_LAP_LINE   ? "lap"
                       : e->type() == EVTTYPE_GNSS_PULSE ? "gnss"
                                                         : std::to_string(e->type());
    std::string edge = e->edge() == EDGE_RISING ? "rising" : e->edge() == EDGE_FALLING ? "falling" : "undefined";
    return id + type + " " + edge + " " + std::to_string(e->ticks());
  }
  if (auto* b = dynamic_cast<const EventBrisel*>(item.msg.get())) {
    std::string hex;
    for (unsigned char c : b->data()) {
      char h[3];
      snprintf(h, sizeof h, "%02X", c);
      hex += h;
    }
    return id + "brisel " + std::to_string(b->radio_input()) + " " + std::to_string(b->header_code()) + " " + hex +
           " " + std::to_string(b->ticks());
  }
  if (auto* t = dynamic_cast<const EventBTConnect*>(item.msg.get()))
    return id + "bt " + t->device_address() + (t->source_local() ? " local " : " remote ") +
           std::to_string(t->ticks());
  return id + "?";
}

// Empties a queue the way confirming clients do; returns what it held.
inline std::vector<std::string> Drain(EvtHandler& h) {
  std::vector<std::string> out;
  while (auto head = h.getEvent()) {
    out.push_back(Describe(*head));
    // Confirming the head by its own id is what brings the next event forward; without it the loop
    // would not end.
    h.clearEvent(head->EventId);
  }
  return out;
}

// Waits up to 10 s for a condition that another thread makes true.
template <typename Pred>
bool WaitFor(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Appends checksum and CR to everything before them.
inline std::string Framed(const std::string& body) {
  // For "$000C1234" the bytes add up to 0x1C1, of which the low eight bits give "C1".
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  char cs[3];
  snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
  return body + cs + "\r";
}
