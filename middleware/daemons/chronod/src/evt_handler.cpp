/*
 * Keeps the events one subscriber has yet to confirm and publishes them one at a time. addEvent
 * appends, sendEvent publishes the head without removing it, and clearEvent drops the head once
 * its id is confirmed. Until then the same event goes out again after kResendPeriod. evtMutex
 * guards the queue because events may arrive from the reader thread.
 */
#include "evt_handler.h"

#include "kv8exceptions.h"
#include "kv8log.h"
#include "tu_events.h"

EvtHandler::EvtHandler(const TuEvents* owner, std::string id_) : tuEvents(owner), id(std::move(id_)) {}

EvtHandler::~EvtHandler() {
  if (!evtQueue.empty())
    kv8::log(LOG_WARNING, "EvtHandler (%s): %zu queued events discarded\n", id.c_str(), evtQueue.size());
}

void EvtHandler::addEvent(std::shared_ptr<EvtQueueItem> item) {
  const char* name = EventName(*item);
  kv8::log(LOG_DEBUG, "EvtHandler (%s): Adding event %u (%s)\n", id.c_str(), item->EventId, name);
  std::lock_guard<std::mutex> lock(evtMutex);
  // A full queue refuses the newcomer, so the older events keep their order.
  if (evtQueue.size() >= kCapacity) {
    kv8::log(LOG_ERR, "EvtHandler (%s): Queue is full! Cannot store event\n", id.c_str());
    return;
  }
  evtQueue.push_back(std::move(item));
}

std::shared_ptr<EvtQueueItem> EvtHandler::getEvent() {
  std::lock_guard<std::mutex> lock(evtMutex);
  return evtQueue.empty() ? nullptr : evtQueue.front();
}

size_t EvtHandler::queueSize() {
  std::lock_guard<std::mutex> lock(evtMutex);
  return evtQueue.size();
}

bool EvtHandler::sendEvent() {
  if (tuEvents->Now() < nextSendTime) return false;
  auto head = getEvent();
  if (!head) return false;
  kv8::log(LOG_DEBUG, "EvtHandler (%s): Sending event %u (%s)\n", id.c_str(), head->EventId, EventName(*head));
  tuEvents->sendQueueItem(id, *head);
  // Set after the send: if that throws, the event stays due.
  nextSendTime = tuEvents->Now() + kResendPeriod;
  return true;
}

// The caller must hold evtMutex; it is not taken here.
void EvtHandler::checkEventId(uint32_t eventId) {
  if (evtQueue.empty()) throw kv8::GenericException("Handlers event queue is empty");
  const uint32_t head = evtQueue.front()->EventId;
  if (head != eventId) {
    kv8::log(LOG_DEBUG, "EvtHandler (%s): EventId mismatch %u != %u\n", id.c_str(), head, eventId);
    throw kv8::GenericException("EventId mismatch");
  }
}

void EvtHandler::clearEvent(uint32_t eventId) {
  kv8::log(LOG_DEBUG, "EvtHandler (%s): Removing event %i\n", id.c_str(), static_cast<int>(eventId));
  std::lock_guard<std::mutex> lock(evtMutex);
  // Throws before the pop, so a repeated confirmation of event 7 cannot remove event 8.
  checkEventId(eventId);
  evtQueue.pop_front();
  // Makes the next event due at once instead of after the rest of the resend period.
  nextSendTime = std::chrono::steady_clock::time_point::min();
}

void EvtHandler::clearAllEvents() {
  kv8::log(LOG_DEBUG, "EvtHandler (%s): Removing all events\n", id.c_str());
  std::lock_guard<std::mutex> lock(evtMutex);
  evtQueue.clear();
  nextSendTime = std::chrono::steady_clock::time_point::min();
}
