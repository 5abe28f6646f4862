#include "interface.h"

#include "kv8log.h"

namespace hubd {

void DynamicBuffer::ConsumeFront(size_t n) {
  while (n > 0 && !chunks.empty()) {
    const size_t left = chunks.front().size() - frontOffset;
    if (n < left) {
      frontOffset += n;
      return;
    }
    n -= left;
    total -= chunks.front().size();
    chunks.pop_front();
    frontOffset = 0;
  }
}

BufferedInterface::BufferedInterface(std::unique_ptr<Interface> child, size_t maxQueued)
    : childIntf(std::move(child)), maxQueued(maxQueued) {
  desc = childIntf->Descriptor();
}

BufferedInterface::~BufferedInterface() = default;

void BufferedInterface::SetDescription(const std::string& text) {
  childIntf->SetDescription(text);
  desc.description = text;
}

size_t BufferedInterface::DropQueued() {
  const size_t n = buffer.Bytes();
  buffer.Clear();
  return n;
}

void BufferedInterface::TellDropped(const char* why) {
  const size_t n = DropQueued();
  if (n > 0) kv8::log(LOG_WARNING, "[%s] %s: %zu queued bytes dropped\n", Name().c_str(), why, n);
}

void BufferedInterface::Close() {
  TellDropped("Closed");
  childIntf->Close();
}

size_t BufferedInterface::Write(const Bytes& data) {
  if (data.empty()) return 0;
  // Refused before any byte of it goes: its tail might find no room.
  if (data.size() > maxQueued) return 0;
  if (buffer.Empty()) {
    const size_t taken = childIntf->Write(data);
    if (taken < data.size()) {
      buffer.Append(data.data() + taken, data.size() - taken);
      // A closed link takes nothing and is not written to again until it
      // opens: what it did not take is dropped now, not carried over to
      // whoever is at the other end then.
      if (!childIntf->IsOpen()) TellDropped("The link is not open");
    }
    return data.size();
  }
  // Taken whole while less than the cap waits: a peer that reads slowly
  // still gets the next packet whole; only a link a whole cap behind loses
  // packets.
  if (buffer.Bytes() >= maxQueued) return 0;
  // Nothing may overtake queued bytes, so new data always goes behind them.
  buffer.Append(data.data(), data.size());
  WritePending();
  return data.size();
}

void BufferedInterface::WritePending() {
  if (!childIntf->IsOpen()) {
    TellDropped("The link is not open");
    return;
  }
  if (buffer.Empty()) return;
  Bytes front(buffer.FrontData(), buffer.FrontData() + buffer.FrontSize());
  const size_t taken = childIntf->Write(front);
  if (taken == 0) return;
  buffer.ConsumeFront(taken);
}

}  // namespace hubd
