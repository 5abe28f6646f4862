#pragma once
// An interface connector binds one interface to its data-stream sockets: a
// reader thread moves what the link reads into messages and what arrives
// for the link into writes, and serves the link's configuration requests.
//
// A connector is built idle: its owner registers and routes it, may wait
// until a channel has subscribed, and only then starts it, so the link's
// first bytes are not published to nobody.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "data_stream.h"
#include "interface.h"

namespace hubd {

class IDataStreamEndpoints {
 public:
  virtual ~IDataStreamEndpoints() = default;
  virtual std::string EndpointPub() const = 0;
  virtual std::string EndpointSub() const = 0;
};

class IRequestEndpoint {
 public:
  virtual ~IRequestEndpoint() = default;
  virtual std::string EndpointReq() const = 0;
};

// Serves an interface's configuration requests on the connector's thread.
class IRequestHandler {
 public:
  virtual ~IRequestHandler() = default;
  virtual void SetInterface(Interface* intf) = 0;
  // The request socket to poll, or none.
  virtual zmq::socket_t* Socket() = 0;
  virtual void ProcessRequest() = 0;
  virtual std::string EndpointReq() const = 0;
};

class NullRequestHandler : public IRequestHandler {
 public:
  void SetInterface(Interface*) override {}
  zmq::socket_t* Socket() override { return nullptr; }
  void ProcessRequest() override {}
  std::string EndpointReq() const override { return ""; }
};

// hubd's orderly stop, as its connectors see it: from Begin on they read
// nothing more from their links, and one that is destroyed first writes out
// what its channels passed on to it, until the deadline.
class ConnectorStop {
 public:
  ConnectorStop();
  ~ConnectorStop();
  ConnectorStop(const ConnectorStop&) = delete;
  ConnectorStop& operator=(const ConnectorStop&) = delete;

  void Begin(std::chrono::milliseconds limit);
  bool Begun() const { return begun; }
  std::chrono::steady_clock::time_point Deadline() const;
  // Readable once begun (never read: every connector polls it).
  int Fd() const { return fd; }

 private:
  int fd = -1;
  std::atomic<bool> begun{false};
  std::atomic<int64_t> deadline{0};
};

class InterfaceConnector : public IDataStreamEndpoints, public IRequestEndpoint {
 public:
  static constexpr size_t READ_CHUNK = 4096;
  // The write-out of a link closed while hubd runs: whoever asked for the
  // close waits that long at most for its answer (a call waits 5 s), and
  // a computer that reads at all takes a full queue in far less.
  static constexpr std::chrono::milliseconds CLOSE_WRITE_OUT{1000};

  InterfaceConnector(zmq::context_t& ctx, std::unique_ptr<Interface> intf);
  // `answer`: how the connector answers connection checks; only the router's
  // null interface answers as what it is. `stop`: the process's orderly
  // stop, if the connector takes part in it.
  InterfaceConnector(zmq::context_t& ctx, std::unique_ptr<Interface> intf, std::unique_ptr<IRequestHandler> handler,
                     CheckAnswer answer = CheckAnswer::AsLink, std::shared_ptr<ConnectorStop> stop = nullptr);
  ~InterfaceConnector() override;
  InterfaceConnector(const InterfaceConnector&) = delete;
  InterfaceConnector& operator=(const InterfaceConnector&) = delete;

  // Starts the reader thread; a second call does nothing.
  void Start();
  // Begins the connector's end (its link is to close): it reads nothing
  // more from the link and writes out what its channels passed on, for at
  // most `limit` (at hubd's orderly stop, until the stop's deadline). The
  // destructor waits for it, so that connectors told first write out at
  // once.
  void Leave(std::chrono::milliseconds limit);
  // Starts it reading nothing from the link while no channel client
  // listens (at first, and whenever the last one has gone): what the link
  // has meanwhile waits there, bounded by the link's own queue, and goes
  // out in order once one listens.
  void StartHeld();
  bool Started() const { return threadReader.joinable(); }
  // Before Start: waits at most `limit` for a channel's subscription.
  bool WaitSubscribed(std::chrono::milliseconds limit, int count = 1) { return ds->WaitSubscribed(limit, count); }

  Interface* GetInterface() { return interface->GetInternalInterface(); }
  // The outermost interface (the buffering wrapper when built by the factory).
  Interface* GetOuterInterface() { return interface.get(); }
  bool HasRequestHandler() const { return reqHandler != nullptr; }
  std::string EndpointPub() const override { return ds->EndpointPub(); }
  std::string EndpointSub() const override { return ds->EndpointSub(); }
  std::string EndpointReq() const override { return reqHandler ? reqHandler->EndpointReq() : std::string(); }

 private:
  void threadReaderWork();
  void TransferToInterface();
  void TransferFromInterface();
  void WriteToInterface(const std::string& data);
  // The link's write queue holds its bound: nothing more is taken for it.
  bool LinkFull();
  // A link whose queue stays full this long without the peer taking any
  // holds its channel back no longer: what comes for it is dropped, named.
  static constexpr std::chrono::milliseconds LINK_STUCK_CUT{30000};
  std::optional<std::chrono::steady_clock::time_point> fullSince;
  size_t fullQueued = 0;
  bool stuckTold = false;
  // How soon a packet that found no room toward the channels is tried again.
  static constexpr std::chrono::milliseconds PENDING_RETRY{1};
  // What a link still held had read, counted and logged as it goes.
  void DropHeld();
  // At an orderly stop: everything the channels passed on is written.
  bool WrittenOut();
  // At the deadline: what could not be written, named.
  void TellUnwritten();
  // Leaving: until when it may write out.
  std::chrono::steady_clock::time_point LeaveDeadline() const;

  std::unique_ptr<Interface> interface;
  std::unique_ptr<DataStreamConnector> ds;
  std::unique_ptr<IRequestHandler> reqHandler;
  std::thread threadReader;
  int reader_evt_fd = -1;
  std::shared_ptr<ConnectorStop> stop;
  std::atomic<bool> leaveAsked{false};
  std::atomic<int64_t> leaveBy{0};
  bool holdable = false;
  bool holding = false;  // reader thread's own after Start
  // Held, and the link has something waiting (or said something that is
  // not its end): no longer watched until a client listens.
  bool heldWaiting = false;
  // Held because a client closes its channel: until a client subscribes
  // again, the leaving one's subscriptions go while another listens, or
  // LEAVE_HOLD_MAX has passed. The counts when it began tell which. A
  // client that comes on the topic the leaving one still holds is not
  // passed on by its channel, nor is the leaving one's end then: the bound
  // ends that hold, once the leaving one has closed.
  bool heldForLeave = false;
  uint64_t leaveSubscribes = 0;
  int leaveCovering = 0;
  std::chrono::steady_clock::time_point leaveHoldEnd;
  // Longer than a client's close may last.
  static constexpr std::chrono::milliseconds LEAVE_HOLD_MAX{3000};
  // Whether a client listens again, after DrainSubscriptions or a leave.
  void UpdateHold();
};

// What the router needs to know of a connector to register it.
struct InterfaceConnectorInfo {
  explicit InterfaceConnectorInfo(InterfaceConnector& connector);
  InterfaceDescriptor intfDesc;
  std::string epPub;
  std::string epSub;
  std::string epReq;
};

class InterfaceConnectorFactory {
 public:
  explicit InterfaceConnectorFactory(zmq::context_t& ctx)
      : zmqCtx(&ctx), stop(std::make_shared<ConnectorStop>()) {}
  // Wraps the interface into a BufferedInterface with its request handler;
  // the connector comes back idle.
  std::unique_ptr<InterfaceConnector> Create(std::unique_ptr<Interface> intf) const;
  // The orderly stop of every connector made by this factory or its copies.
  ConnectorStop& Stop() const { return *stop; }

 private:
  zmq::context_t* zmqCtx;
  std::shared_ptr<ConnectorStop> stop;
};

}  // namespace hubd
