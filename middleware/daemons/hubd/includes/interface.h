#pragma once
// The byte-stream links of hubd: what every interface kind offers its
// connector, the descriptor it carries, and the buffering wrapper that keeps
// what a link could not take at once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "link_id.h"
#include "zmq/zmq_kv8.h"

namespace hubd {

enum TransportType {
  INTF_TYPE_SERIAL = 0,
  INTF_TYPE_NET = 1,
  INTF_TYPE_BT = 2,
  INTF_TYPE_VIRTUAL = 3,
};

struct InterfaceDescriptor {
  LinkID id = 0;
  std::string name;
  std::string description;
  TransportType transpType = INTF_TYPE_VIRTUAL;
  std::string endpointPub;
  std::string endpointSub;
  std::string endpointReq;
};

using Bytes = std::vector<uint8_t>;

class IPollable {
 public:
  // pollFlags are ZeroMQ's poll bits; 0 means readable, plus writable while
  // a write is pending.
  struct ZmqSocket {
    zmq::socket_ref socket;
    int pollFlags = 0;
  };
  struct Descriptor {
    int fd = -1;
    int pollFlags = 0;
  };

  virtual std::vector<ZmqSocket> PollableSockets() { return {}; }
  virtual std::vector<Descriptor> PollableDescriptors() { return {}; }
  virtual ~IPollable() = default;
};

class Interface : public IPollable {
 public:
  Interface() = default;
  Interface(const std::string& name, TransportType type) {
    desc.name = name;
    desc.id = CalcLinkIDFromName(name);
    desc.transpType = type;
  }
  ~Interface() override = default;
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  virtual void SetDescription(const std::string& text) { desc.description = text; }
  virtual bool IsOpen() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Reads at most buffer.size() bytes; the buffer shrinks to what was read.
  virtual size_t Read(Bytes& buffer) = 0;
  // Returns how many bytes the link accepted; a link that is not open
  // accepts none.
  virtual size_t Write(const Bytes& buffer) = 0;
  virtual bool IsWritePending() { return false; }
  virtual void WritePending() {}
  virtual void NotifyFd(int /*fd*/) {}
  // True when the link has ended with nothing it sent left unread: a held
  // link whose peer left is found without reading what waits.
  virtual bool HungUp() { return false; }
  virtual Interface* GetInternalInterface() { return this; }

  const InterfaceDescriptor& Descriptor() const { return desc; }
  LinkID ID() const { return desc.id; }
  const std::string& Name() const { return desc.name; }
  const std::string& Description() const { return desc.description; }
  TransportType TranspType() const { return desc.transpType; }
  void SetDescriptor(const InterfaceDescriptor& d) { desc = d; }

 protected:
  InterfaceDescriptor desc;
};

// Queue of byte chunks; the front chunk may have been written in part.
class DynamicBuffer {
 public:
  bool Empty() const { return chunks.empty(); }
  size_t Bytes() const { return total - frontOffset; }
  size_t Chunks() const { return chunks.size(); }
  void Append(const uint8_t* data, size_t n) {
    if (n == 0) return;
    chunks.emplace_back(data, data + n);
    total += n;
  }
  // The unwritten part of the first chunk.
  const uint8_t* FrontData() const { return chunks.front().data() + frontOffset; }
  size_t FrontSize() const { return chunks.front().size() - frontOffset; }
  void ConsumeFront(size_t n);
  void Clear() {
    chunks.clear();
    total = 0;
    frontOffset = 0;
  }

 private:
  std::deque<std::vector<uint8_t>> chunks;
  size_t total = 0;  // bytes of all chunks, including the front's written part
  size_t frontOffset = 0;
};

// Keeps what the child could not take and writes it, in order, when the
// link is writable again. The queue is capped: a link that never drains must
// not grow hubd without limit. A packet is kept whole or refused whole, so a
// peer never gets the head of one without its tail. Queued bytes that are
// dropped (the link closes, or is found no longer open) are named once, with
// their count.
class BufferedInterface : public Interface {
 public:
  static constexpr size_t DEFAULT_MAX_QUEUED = kv8zmq::LINK_PACKET_MAX_BYTES;

  explicit BufferedInterface(std::unique_ptr<Interface> child, size_t maxQueued = DEFAULT_MAX_QUEUED);
  ~BufferedInterface() override;

  std::vector<ZmqSocket> PollableSockets() override { return childIntf->PollableSockets(); }
  std::vector<IPollable::Descriptor> PollableDescriptors() override { return childIntf->PollableDescriptors(); }
  void SetDescription(const std::string& text) override;
  bool IsOpen() override { return childIntf->IsOpen(); }
  void Open() override { childIntf->Open(); }
  // Names what was still queued, then closes the child.
  void Close() override;
  size_t Read(Bytes& buffer) override { return childIntf->Read(buffer); }
  // Reports the full length, or 0 when nothing of the bytes was taken: a
  // packet longer than maxQueued, or any packet while maxQueued bytes or
  // more wait. A packet within maxQueued is taken whole while less waits, so
  // a peer that reads at all gets it (the queue then holds less than twice
  // maxQueued). The shortfall is the caller's to report.
  size_t Write(const Bytes& data) override;
  bool IsWritePending() override { return !buffer.Empty(); }
  void WritePending() override;
  void NotifyFd(int fd) override { childIntf->NotifyFd(fd); }
  bool HungUp() override { return childIntf->HungUp(); }
  Interface* GetInternalInterface() override { return childIntf.get(); }

  size_t QueuedBytes() const { return buffer.Bytes(); }
  size_t MaxQueued() const { return maxQueued; }
  // Empties the queue without a word and returns how many bytes it held:
  // for a caller that names them itself.
  size_t DropQueued();

 private:
  // Empties the queue and names the bytes it held, if any.
  void TellDropped(const char* why);

  DynamicBuffer buffer;
  std::unique_ptr<Interface> childIntf;
  size_t maxQueued;
};

// The router's sink on every data channel: never open, swallows writes.
class NullInterface : public Interface {
 public:
  NullInterface() : Interface("NullInterface", INTF_TYPE_VIRTUAL) {}
  bool IsOpen() override { return false; }
  void Open() override {}
  void Close() override {}
  size_t Read(Bytes& buffer) override {
    buffer.clear();
    return 0;
  }
  size_t Write(const Bytes& buffer) override { return buffer.size(); }
};

}  // namespace hubd
