#pragma once
// Data channels: the meeting point of a channel's clients and the
// interfaces routed to it, as two steerable proxies. The channel never
// looks into the messages.

#include <map>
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
  virtual std::string FrontendPubEp() const = 0;
  virtual std::string FrontendSubEp() const = 0;
  // Between Hold and Release several attach/detach calls share one stop and
  // restart of the channel.
  virtual void Hold() {}
  virtual void Release() {}
};

// hubd's orderly stop, channel by channel: the clients are cut first (they
// hold what they write from then on), what the channel took from them is
// passed on, then every link is told that nothing more comes.
class IStoppingChannel {
 public:
  virtual ~IStoppingChannel() = default;
  // Stops the proxies for good and cuts the clients' connections.
  virtual void StopTaking() = 0;
  // Sockets with messages still to pass on.
  virtual std::vector<zmq::socket_t*> Taken() = 0;
  // Passes on, without waiting, what the sockets hold now; true if any.
  virtual bool PassOnTaken() = 0;
  // Tells every link that the channel has passed on all it had.
  virtual void SendEnd() = 0;
};

class DataChannel : public Channel, public IBackendChannel, public IStoppingChannel {
 public:
  // frontendHost: where the client side binds (the port is the system's).
  DataChannel(zmq::context_t& ctx, ChannelId id, const std::string& frontendHost = "tcp://127.0.0.1");
  ~DataChannel() override;

  // The same pair attached twice is recorded twice but connected once:
  // ZeroMQ would deliver every message twice and cut both copies at the
  // first detach. The sockets follow the set of distinct pairs.
  void ConnectBackend(const std::string& pubEndpoint, const std::string& subEndpoint) override;
  void DisconnectBackend(const std::string& pubEndpoint, const std::string& subEndpoint) override;
  void DisconnectBackend();
  void StartProxy();
  void StopProxy();
  void Hold() override { ++holds; }
  void Release() override;
  bool ProxyRunning() const { return proxyRunning; }

  void StopTaking() override;
  std::vector<zmq::socket_t*> Taken() override { return {&frontendSub, &backendSub}; }
  bool PassOnTaken() override;
  void SendEnd() override;

  std::string FrontendPubEp() const override { return frontendPubEp; }
  std::string FrontendSubEp() const override { return frontendSubEp; }
  const std::vector<BackendEndpoints>& Backends() const { return backendEndpoints; }

 private:
  void RunProxy(zmq::socket_t* frontend, zmq::socket_t* backend, zmq::socket_t* control);
  // The clients' subscriptions that came while the proxies stood still,
  // passed on as the proxy would: the backend socket keeps every topic and
  // gives a link it connects to all of them, in order, before the mark.
  void PassOnSubscriptions();
  size_t Count(const BackendEndpoints& pair) const;

  zmq::socket_t frontendPub;
  zmq::socket_t frontendSub;
  zmq::socket_t backendPub;
  zmq::socket_t backendSub;
  zmq::socket_t controlPub;
  zmq::socket_t controlSub1;
  zmq::socket_t controlSub2;
  std::string frontendPubEp;
  std::string frontendSubEp;
  std::vector<BackendEndpoints> backendEndpoints;
  std::vector<std::thread> proxyThreads;
  bool proxyRunning = false;
  int holds = 0;
  bool stopped = false;  // for good: hubd stops
};

}  // namespace hubd
