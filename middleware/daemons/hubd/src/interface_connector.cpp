#include "interface_connector.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "request_handler.h"

namespace hubd {

ConnectorStop::ConnectorStop() {
  fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw kv8::SysException("Error creating eventfd");
}

ConnectorStop::~ConnectorStop() { ::close(fd); }

void ConnectorStop::Begin(std::chrono::milliseconds limit) {
  deadline = (std::chrono::steady_clock::now() + limit).time_since_epoch().count();
  begun = true;
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::chrono::steady_clock::time_point ConnectorStop::Deadline() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline.load()));
}

InterfaceConnector::InterfaceConnector(zmq::context_t& ctx, std::unique_ptr<Interface> intf)
    : InterfaceConnector(ctx, std::move(intf), nullptr) {}

InterfaceConnector::InterfaceConnector(zmq::context_t& ctx, std::unique_ptr<Interface> intf,
                                       std::unique_ptr<IRequestHandler> handler, CheckAnswer answer,
                                       std::shared_ptr<ConnectorStop> stopping)
    : interface(std::move(intf)), reqHandler(std::move(handler)), stop(std::move(stopping)) {
  ds = std::make_unique<DataStreamConnector>(ctx, std::to_string(interface->ID()), answer);
  reader_evt_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (reader_evt_fd < 0) throw kv8::SysException("Error creating eventfd");
  if (reqHandler) reqHandler->SetInterface(interface->GetInternalInterface());
}

InterfaceConnector::~InterfaceConnector() {
  if (threadReader.joinable()) {
    const uint64_t one = 1;
    while (::write(reader_evt_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    threadReader.join();
    // At an orderly stop what waits in the link stays there: the cable
    // outlives hubd, and the next one reads it.
    if (holding && !(stop && stop->Begun())) DropHeld();
  }
  if (stop && stop->Begun()) {
    // The channels have ended: read from the link, never taken by one.
    if (ds->Pending())
      kv8::log(LOG_WARNING, "[Connector:%s] %zu messages read from the link dropped: no room toward the channels\n",
               interface->Name().c_str(), ds->PendingMessages());
  } else {
    // While hubd runs, its channels take all it sent, up to the end mark,
    // however late their clients read.
    DataStreamConnector::End(std::move(ds));
  }
  ::close(reader_evt_fd);
  reqHandler.reset();
  ds.reset();
  try {
    interface->Close();
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "[Connector:%s] Close error: %s\n", interface->Name().c_str(), e.what());
  }
  interface.reset();
}

void InterfaceConnector::Start() {
  if (threadReader.joinable()) return;
  threadReader = std::thread(&InterfaceConnector::threadReaderWork, this);
}

void InterfaceConnector::Leave(std::chrono::milliseconds limit) {
  leaveBy = (std::chrono::steady_clock::now() + limit).time_since_epoch().count();
  leaveAsked = true;
  const uint64_t one = 1;
  while (::write(reader_evt_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::chrono::steady_clock::time_point InterfaceConnector::LeaveDeadline() const {
  // At the stop every link has the same time, however it came to leave.
  if (stop && stop->Begun()) return stop->Deadline();
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(leaveBy.load()));
}

void InterfaceConnector::StartHeld() {
  if (threadReader.joinable()) return;
  holdable = true;
  holding = true;
  Start();
}

bool InterfaceConnector::WrittenOut() {
  if (stop && stop->Begun()) {
    // Each channel's end comes behind all it passed on.
    if (ds->ChannelEnds() < ds->Channels() || ds->Waiting()) return false;
  } else {
    // The link is taken off the routes: each channel's connection toward it
    // ends behind all it passed on, which then waits in the subscriber.
    // (From the link the channels read on, up to its end mark.)
    ds->ReadFeeders();
    if (ds->Feeders() > 0 || ds->Waiting()) return false;
  }
  return !interface->IsOpen() || !interface->IsWritePending();
}

void InterfaceConnector::TellUnwritten() {
  size_t packets = 0;
  size_t unread = 0;
  std::string packet;
  for (int i = 0; i < 100000; ++i) {
    if (ds->Recv(packet)) {
      ++packets;
      unread += packet.size();
    } else if (!ds->LastRead()) {
      break;
    }
  }
  // Taken out of the queue as they are named: the close that follows finds
  // nothing to name again.
  auto* buffered = dynamic_cast<BufferedInterface*>(interface.get());
  const size_t queued = buffered ? buffered->DropQueued() : 0;
  if (packets > 0 || queued > 0 || ds->ChannelEnds() < ds->Channels())
    kv8::log(LOG_WARNING,
             "[Connector:%s] %s before all was written: %zu bytes queued and %zu packets unread (%zu bytes) "
             "dropped, %d of %d channels ended\n",
             interface->Name().c_str(), stop && stop->Begun() ? "Stopped" : "Closed", queued, packets, unread,
             ds->ChannelEnds(), ds->Channels());
}

void InterfaceConnector::DropHeld() {
  // Bounded: a link that keeps producing is not read for ever.
  size_t dropped = 0;
  try {
    for (int reads = 0; reads < 65536 && interface->IsOpen(); ++reads) {
      Bytes buf(READ_CHUNK);
      const size_t n = interface->Read(buf);
      if (n == 0) break;
      dropped += n;
    }
  } catch (const std::exception&) {
  }
  if (dropped > 0)
    kv8::log(LOG_WARNING, "[Connector:%s] %zu bytes dropped: the link went before anyone listened\n",
             interface->Name().c_str(), dropped);
}

void InterfaceConnector::threadReaderWork() {
  const char* name = interface->Name().c_str();
  kv8::log(LOG_DEBUG, "[Connector:%s] PUB endpoint: %s\n", name, ds->EndpointPub().c_str());
  kv8::log(LOG_DEBUG, "[Connector:%s] SUB endpoint: %s\n", name, ds->EndpointSub().c_str());
  const std::string req = EndpointReq();
  kv8::log(LOG_DEBUG, "[Connector:%s] REQ endpoint: %s\n", name, req.empty() ? "NONE" : req.c_str());

  zmq::socket_t* handlerSock = reqHandler ? reqHandler->Socket() : nullptr;
  std::vector<zmq::pollitem_t> items;
  bool end = false;
  // hubd stops: nothing more is read from the link; once the connector is
  // to go, it writes out what its channels passed on, until the deadline.
  bool finishing = false;
  bool leaving = false;
  while (!end) {
    if (stop && !finishing && stop->Begun()) {
      finishing = true;
      kv8::log(LOG_DEBUG, "[Connector:%s] hubd stops: the link is read no more\n", name);
    }
    if (leaving) {
      if (WrittenOut()) break;
      if (std::chrono::steady_clock::now() >= LeaveDeadline()) {
        TellUnwritten();
        break;
      }
    }
    // What the link read last and found no room toward the channels goes
    // first; until it has gone the link is not read, so that a computer
    // is held back by its own connection and nothing is dropped.
    const bool blocked = ds->Pending() && !ds->RetryPending();
    // Likewise toward the link: while its queue is full, what the channels
    // pass on waits in them.
    const bool linkFull = LinkFull();
    // Rebuilt every pass: the interface's descriptors change as it opens
    // and closes.
    items.clear();
    items.push_back({nullptr, reader_evt_fd, ZMQ_POLLIN, 0});
    items.push_back({ds->PollableSocket().handle(), 0, static_cast<short>(linkFull ? 0 : ZMQ_POLLIN), 0});
    // Subscription messages of the publisher; read so they do not pile up.
    items.push_back({ds->PublisherSocket().handle(), 0, ZMQ_POLLIN, 0});
    const size_t handlerIdx = items.size();
    if (handlerSock) items.push_back({handlerSock->handle(), 0, ZMQ_POLLIN, 0});
    const size_t intfIdx = items.size();
    const bool pending = interface->IsWritePending();
    const short deflt = static_cast<short>(ZMQ_POLLIN | (pending ? ZMQ_POLLOUT : 0));
    // While held, what the link has waits there. Until something waits the
    // link is watched still, so that one whose peer leaves is found.
    const short mask = finishing || blocked || (holding && heldWaiting) ? static_cast<short>(~ZMQ_POLLIN)
                                                                           : static_cast<short>(~0);
    for (auto s : interface->PollableSockets())
      items.push_back(
          zmq::pollitem_t{s.socket.handle(), 0, static_cast<short>((s.pollFlags ? s.pollFlags : deflt) & mask), 0});
    for (const auto& d : interface->PollableDescriptors()) {
      const short events = static_cast<short>((d.pollFlags ? d.pollFlags : deflt) & mask);
      // A descriptor is watched for errors whatever was asked: a held one
      // whose peer hung up would wake the poll at once, for ever.
      if ((holding || finishing || blocked) && events == 0) continue;
      items.push_back(zmq::pollitem_t{nullptr, d.fd, events, 0});
    }
    // Leaving: a channel's connection that ends wakes the write-out.
    size_t feederIdx = SIZE_MAX;
    if (leaving && !(stop && stop->Begun())) {
      feederIdx = items.size();
      items.push_back({ds->FeederWatch().handle(), 0, ZMQ_POLLIN, 0});
    }
    // Last, so that the indexes above stay: the stop's news, once.
    if (stop && !finishing) items.push_back({nullptr, stop->Fd(), ZMQ_POLLIN, 0});
    const size_t stopIdx = stop && !finishing ? items.size() - 1 : items.size();

    auto wait = std::chrono::milliseconds(-1);
    if (leaving)
      wait = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        LeaveDeadline() - std::chrono::steady_clock::now()));
    if (heldForLeave) {
      const auto left = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   leaveHoldEnd - std::chrono::steady_clock::now()));
      wait = wait.count() < 0 ? left : std::min(wait, left);
    }
    // No word comes when a channel's queue has room again: look soon.
    if (blocked) wait = wait.count() < 0 ? PENDING_RETRY : std::min(wait, PENDING_RETRY);
    // Nor when a full link has taken nothing for its bound: wake then.
    if (linkFull && fullSince) {
      const auto left = std::max(std::chrono::milliseconds(1),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     *fullSince + LINK_STUCK_CUT - std::chrono::steady_clock::now()));
      wait = wait.count() < 0 ? left : std::min(wait, left);
    }
    try {
      zmq::poll(items.data(), items.size(), wait);
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;
      kv8::log(LOG_ERR, "[Connector:%s] Poll error: %s\n", name, strerror(e.num()));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }

    if (heldForLeave && std::chrono::steady_clock::now() >= leaveHoldEnd) UpdateHold();
    for (size_t i = 0; i < items.size(); ++i) {
      const short ev = items[i].revents;
      // The channels' connections are read by the write-out's look.
      if (ev == 0 || i == stopIdx || i == feederIdx) continue;
      const bool isIntf = i >= intfIdx;
      if (isIntf && items[i].socket == nullptr && items[i].fd >= 1) interface->NotifyFd(items[i].fd);
      // An error the link did not ask to watch (a UDP peer's port
      // unreachable) stays signalled until it is read: reading it is what
      // clears it, or the poll would return at once for ever.
      const bool unaskedError = isIntf && (ev & ZMQ_POLLERR) && !(items[i].events & ZMQ_POLLERR);
      if ((ev & ZMQ_POLLIN) || unaskedError) {
        if (i == 0) {
          uint64_t v = 0;
          if (::read(reader_evt_fd, &v, sizeof v) == sizeof v && v != 0) {
            if (leaveAsked || (stop && stop->Begun()))
              leaving = finishing = true;
            else
              end = true;
          }
        } else if (i == 1) {
          if (!LinkFull()) TransferToInterface();
        } else if (i == 2) {
          ds->DrainSubscriptions();
          UpdateHold();
        } else if (handlerSock && i == handlerIdx) {
          reqHandler->ProcessRequest();
        } else if (isIntf && ds->Pending()) {
          // Read again once the packet before has gone.
        } else if (isIntf && finishing) {
          // Read no more; a link that ended is closed as read links are.
          if (interface->HungUp()) TransferFromInterface();
        } else if (isIntf && !holding) {
          TransferFromInterface();
        } else if (isIntf) {
          // Held: a link that ended with nothing unread is closed as read
          // links are; anything else (bytes, or news such as a connection
          // made) waits, no longer watched for reading.
          if (interface->HungUp()) {
            TransferFromInterface();
          } else if (!heldWaiting) {
            heldWaiting = true;
            kv8::log(LOG_DEBUG, "[Connector:%s] Held: what the link sends waits there\n", name);
          }
        }
      }
      if (isIntf && (ev & ZMQ_POLLOUT)) {
        try {
          interface->WritePending();
        } catch (const std::exception& e) {
          // A link that fails while catching up (a serial port whose reset
          // cannot reopen it) must not end the thread, nor hubd.
          kv8::log(LOG_ERR, "Write error on interface %s: %s\n", name, e.what());
        }
      }
    }
  }
}

bool InterfaceConnector::LinkFull() {
  auto* buffered = dynamic_cast<BufferedInterface*>(interface.get());
  if (!buffered || !buffered->IsOpen() || buffered->QueuedBytes() < buffered->MaxQueued()) {
    fullSince.reset();
    stuckTold = false;
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  const size_t queued = buffered->QueuedBytes();
  // Any progress of the peer starts the bound again.
  if (!fullSince || queued < fullQueued) {
    fullSince = now;
    stuckTold = false;
  }
  fullQueued = queued;
  if (now - *fullSince < LINK_STUCK_CUT) return true;
  // A peer that takes nothing must not hold the channel's other links and
  // clients for ever: what comes for it is dropped, and named.
  if (!stuckTold) {
    stuckTold = true;
    kv8::log(LOG_WARNING, "[Connector:%s] The link took nothing for %lld ms: what comes for it is dropped until it takes\n",
             interface->Name().c_str(), static_cast<long long>(LINK_STUCK_CUT.count()));
  }
  return false;
}

void InterfaceConnector::UpdateHold() {
  const char* name = interface->Name().c_str();
  if (heldForLeave && (ds->CoveringSubscribes() > leaveSubscribes || ds->Covering() < leaveCovering ||
                       std::chrono::steady_clock::now() >= leaveHoldEnd)) {
    heldForLeave = false;
    kv8::log(LOG_DEBUG, "[Connector:%s] The leaving client went\n", name);
  }
  if (holding && !heldForLeave && ds->Listened()) {
    holding = false;
    kv8::log(LOG_DEBUG, "[Connector:%s] A client listens: reading the link\n", name);
  } else if (holdable && !holding && !ds->Listened()) {
    // The last client went (the user interface stops or starts again):
    // what the link sends now waits for the next one.
    holding = true;
    heldWaiting = false;
    kv8::log(LOG_DEBUG, "[Connector:%s] No client listens: the link is held\n", name);
  }
}

void InterfaceConnector::TransferToInterface() {
  std::string packet;
  const bool isPacket = ds->Recv(packet);
  // The answer went behind all the link read so far: from here on what
  // the link sends waits there, until a client listens that stays.
  if (ds->TakeLeaving() && holdable) {
    heldForLeave = true;
    leaveSubscribes = ds->CoveringSubscribes();
    leaveCovering = ds->Covering();
    leaveHoldEnd = std::chrono::steady_clock::now() + LEAVE_HOLD_MAX;
    if (!holding) {
      holding = true;
      heldWaiting = false;
      kv8::log(LOG_DEBUG, "[Connector:%s] A client leaves: the link is held\n", interface->Name().c_str());
    }
  }
  if (!isPacket) return;
  WriteToInterface(packet);
  if (ds->Loopback()) ds->SendDataPacket(packet);
}

void InterfaceConnector::WriteToInterface(const std::string& data) {
  const char* name = interface->Name().c_str();
  kv8::log(LOG_DEBUG, "[Connector:%s] Write %i bytes to interface\n", name, static_cast<int>(data.size()));
  Bytes buf(data.begin(), data.end());
  size_t written = 0;
  try {
    written = interface->Write(buf);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Write error on interface %s: %s\n", name, e.what());
  }
  if (written < buf.size())
    kv8::log(LOG_WARNING, "[Connector:%s] %i bytes got lost on write\n", name, static_cast<int>(buf.size() - written));
}

void InterfaceConnector::TransferFromInterface() {
  if (!interface->IsOpen()) return;
  Bytes buf(READ_CHUNK);
  size_t n = 0;
  try {
    n = interface->Read(buf);
  } catch (const std::exception& e) {
    kv8::log(LOG_ERR, "Read error on interface %s: %s\n", interface->Name().c_str(), e.what());
    return;
  }
  if (n == 0) return;
  const std::string data(buf.begin(), buf.begin() + std::min(n, buf.size()));
  ds->SendDataPacket(data);
  if (ds->Loopback()) WriteToInterface(data);
}

InterfaceConnectorInfo::InterfaceConnectorInfo(InterfaceConnector& connector)
    : intfDesc(connector.GetInterface()->Descriptor()),
      epPub(connector.EndpointPub()),
      epSub(connector.EndpointSub()),
      epReq(connector.EndpointReq()) {}

std::unique_ptr<InterfaceConnector> InterfaceConnectorFactory::Create(std::unique_ptr<Interface> intf) const {
  // Serial kinds get their configuration handler; every other kind none.
  std::unique_ptr<IRequestHandler> handler;
  if (dynamic_cast<SerialInterface*>(intf.get())) {
    handler = std::make_unique<SerialInterfaceRequestHandler>(*zmqCtx);
  } else {
    handler = std::make_unique<NullRequestHandler>();
  }
  auto buffered = std::make_unique<BufferedInterface>(std::move(intf));
  return std::make_unique<InterfaceConnector>(*zmqCtx, std::move(buffered), std::move(handler), CheckAnswer::AsLink,
                                              stop);
}

}  // namespace hubd
