#pragma once
// Data channels: the meeting point of a channel's clients and the
// interfaces routed to it, as two forwarding threads. The channel never
// looks into the messages.
//
// Nothing on the way is dropped: both publishers refuse a message when a
// receiver's queue (the library's default bound) is full, and the thread
// keeps that one message and reads nothing more until it has gone. The
// sender is held back in turn, down to the link (a computer's connection
// fills). So one client that reads nothing would hold back the channel:
// once the channel has waited for it STUCK_CLIENT_CUT, it is named and its
// connection cut; the others lose nothing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "hubd_router.pb.h"

namespace hubd {

using ChannelId = protoHubd::router::ChannelId;

class Channel {
 public:
  explicit Channel(ChannelId id) : id(id) {}
  virtual ~Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  ChannelId Id() const { return id; }
  std::string Name() const { return Name(id); }
  static std::string Name(int id);

 protected:
  ChannelId id;
};

struct BackendEndpoints {
  std::string Pub;
  std::string Sub;
  bool operator==(const BackendEndpoints& o) const { return Pub == o.Pub && Sub == o.Sub; }
};

// What the router needs of a channel that carries data.
class IBackendChannel {
 public:
  virtual ~IBackendChannel() = default;
  virtual void ConnectBackend(const std::string& pubEndpoint, const std::string& subEndpoint) = 0;
  virtual void DisconnectBackend(const std::string& pubEndpoint, const std::string& subEndpoint) = 0;
  // The link goes: what it sent before its end is still taken.
  virtual void DetachEndingLink(const std::string& pubEndpoint, const std::string& subEndpoint) {
    DisconnectBackend(pubEndpoint, subEndpoint);
  }
  virtual std::string FrontendPubEp() const = 0;
  virtual std::string FrontendSubEp() const = 0;
  // Between Hold and Release several attach/detach calls share one stop and
  // restart of the channel.
  virtual void Hold() {}
  virtual void Release() {}
};

// hubd's orderly stop, channel by channel: the clients are told that hubd
// goes (they hold what they write from then on and mark their last write),
// the channel passes on what it takes until every client's mark came or
// time is up, then cuts them and tells every link that nothing more comes.
class IStoppingChannel {
 public:
  virtual ~IStoppingChannel() = default;
  // News of the clients' connections, read all along: who is connected
  // when hubd stops has to mark its end.
  virtual zmq::socket_t& Watch() = 0;
  virtual void ReadWatch() = 0;
  // Stops the proxies for good and says farewell to the clients.
  virtual void StopTaking() = 0;
  // Sockets with messages still to pass on.
  virtual std::vector<zmq::socket_t*> Taken() = 0;
  // Passes on, without waiting, what the sockets hold now, and answers the
  // clients' marks; true if any.
  virtual bool PassOnTaken() = 0;
  // Every client connected since the farewell has marked its last write.
  virtual bool AllMarked() const = 0;
  // Names the clients whose mark did not come within `waited`.
  virtual void TellUnmarked(std::chrono::milliseconds waited) = 0;
  // Cuts the clients' connections: those that did not mark see hubd go.
  virtual void CutClients() = 0;
  // Tells every link that the channel has passed on all it had.
  virtual void SendEnd() = 0;
};

class DataChannel : public Channel, public IBackendChannel, public IStoppingChannel {
 public:
  // No shorter than a tablet's write may wait for the channel (20 s).
  static constexpr std::chrono::milliseconds STUCK_CLIENT_CUT{30000};

  // frontendHost: where the client side binds (the port is the system's).
  DataChannel(zmq::context_t& ctx, ChannelId id, const std::string& frontendHost = "tcp://127.0.0.1");
  ~DataChannel() override;

  // The same pair attached twice is recorded twice but connected once:
  // ZeroMQ would deliver every message twice and cut both copies at the
  // first detach. The sockets follow the set of distinct pairs.
  void ConnectBackend(const std::string& pubEndpoint, const std::string& subEndpoint) override;
  void DisconnectBackend(const std::string& pubEndpoint, const std::string& subEndpoint) override;
  // Toward the link it lets go at once; from it only once the link's end
  // mark is read (kTypeLinkEnd), or LINK_END_WAIT after this call, when
  // what the link still had is named as dropped.
  void DetachEndingLink(const std::string& pubEndpoint, const std::string& subEndpoint) override;
  void DisconnectBackend();
  // Links that went whose end is still to be read.
  size_t Ending() const { return ending.size(); }
  void StartProxy();
  void StopProxy();
  void Hold() override { ++holds; }
  void Release() override;
  bool ProxyRunning() const { return proxyRunning; }
  // Clients cut so far for reading nothing.
  int CutForStuck() const { return stuckCuts; }

  zmq::socket_t& Watch() override { return clientWatch; }
  void ReadWatch() override;
  void StopTaking() override;
  std::vector<zmq::socket_t*> Taken() override { return {&frontendSub, &backendSub}; }
  bool PassOnTaken() override;
  bool AllMarked() const override { return marked >= expected; }
  void TellUnmarked(std::chrono::milliseconds waited) override;
  void CutClients() override;
  void SendEnd() override;

  std::string FrontendPubEp() const override { return frontendPubEp; }
  std::string FrontendSubEp() const override { return frontendSubEp; }
  const std::vector<BackendEndpoints>& Backends() const { return backendEndpoints; }

 private:
  using Message = std::vector<zmq::message_t>;
  // One direction: data read from `in` goes to `out`, and the
  // subscriptions read from `out` go to `in`. `held` is what found no
  // room, oldest first; it outlives the thread (a route change stops it).
  struct Flow {
    zmq::socket_t* in;
    zmq::socket_t* out;
    std::deque<Message> held;
    size_t sent = 0;  // frames of held.front() already sent
  };
  void RunFlow(Flow* flow, zmq::socket_t* control);
  // Sends what is held; true when nothing is held any more.
  bool SendHeld(Flow& flow);
  // Client connections of frontendPub: who reads and who does not.
  struct Reader {
    std::string peer;
    uint64_t acked = 0;
    std::chrono::steady_clock::time_point progress;
  };
  void ReadReaders();
  // Called while what goes to the clients is held: cuts a client whose
  // connection took nothing for STUCK_CLIENT_CUT.
  void CutStuck(std::chrono::steady_clock::time_point now);
  // Names and drops what is still held at the very end of the stop.
  void TellHeld();
  // How long the stop's end waits for room at the links.
  static constexpr std::chrono::milliseconds END_WAIT{200};
  // The clients' subscriptions that came while the proxies stood still,
  // passed on as the proxy would: the backend socket keeps every topic and
  // gives a link it connects to all of them, in order, before the mark.
  void PassOnSubscriptions();
  size_t Count(const BackendEndpoints& pair) const;
  // A link's end mark, handled here: true when `m` is one (or any other
  // message on the channels' own topic), which is never passed on.
  bool TakeLinkEnd(const Message& m);
  // Lets go of the links whose end did not come in time.
  void EndLate(std::chrono::steady_clock::time_point now);
  void LetGo(const std::string& pub);
  // Links or links that went and are still to be read to their end.
  bool Attached() const { return !backendEndpoints.empty() || !ending.empty(); }

  zmq::socket_t frontendPub;
  zmq::socket_t frontendSub;
  zmq::socket_t backendPub;
  zmq::socket_t backendSub;
  zmq::socket_t controlPub;
  zmq::socket_t controlSub1;
  zmq::socket_t controlSub2;
  zmq::socket_t readerWatch;
  std::map<int, Reader> readers;
  std::chrono::steady_clock::time_point readersLooked;
  int stuckCuts = 0;
  Flow toClients;
  Flow toLinks;
  std::string frontendPubEp;
  std::string frontendSubEp;
  std::vector<BackendEndpoints> backendEndpoints;
  // Publishers of links that went, read until their end mark or the time
  // given; and the marks read of links not yet let go. Touched by the
  // forwarding toward the clients while it runs, else by the router.
  std::map<std::string, std::chrono::steady_clock::time_point> ending;
  std::set<std::string> ended;
  std::vector<std::thread> proxyThreads;
  bool proxyRunning = false;
  int holds = 0;
  bool stopped = false;  // for good: hubd stops
  // The clients' connections to frontendSub: open now, to mark their end
  // since the farewell (every one open then or made since), marked so far.
  zmq::socket_t clientWatch;
  int clients = 0;
  int expected = 0;
  int marked = 0;
  uint64_t farewell = 0;
};

}  // namespace hubd
