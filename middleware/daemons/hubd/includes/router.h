#pragma once
// hubd's registry of channels, interfaces and the routes between them, and
// the router that serves it on its own thread through the one-frame request
// envelope.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "channel.h"
#include "hubd_proxy.h"
#include "hubd_router.pb.h"
#include "interface_connector.h"

namespace hubd {

class RouterException : public std::exception {
 public:
  explicit RouterException(std::string text) : str(std::move(text)) {}
  const char* what() const noexcept override { return str.c_str(); }

 private:
  std::string str;
};

using ChannelList = std::vector<std::unique_ptr<Channel>>;

// The registry without sockets or threads: the router thread is its only
// user. Events go to the sink as they happen.
class RouterRegistry {
 public:
  using EventSink = std::function<void(const protoHubd::router::Event&)>;

  RouterRegistry(ChannelList channels, EventSink sink);
  ~RouterRegistry();

  void RegisterInterface(const protoHubd::router::Interface& record);
  void UnregisterInterface(LinkID linkId);
  const protoHubd::router::Interface& GetInterface(LinkID linkId) const;
  Channel& GetChannelInstance(int channelId) const;
  bool ExistsInterface(LinkID linkId) const { return interfaces.count(linkId) > 0; }
  bool ExistsChannel(int channelId) const { return channels.count(channelId) > 0; }
  bool ExistsMapping(int channelId, LinkID linkId) const;
  std::vector<LinkID> GetMapping(int channelId) const;
  std::vector<ChannelId> GetMappingOfInterface(LinkID linkId) const;
  void SetRoute(int channelId, const std::vector<LinkID>& linkIds);
  void AddRoute(int channelId, LinkID linkId);
  void CreateMapping(int channelId, LinkID linkId);
  // linkEnds: the link goes, what it sent is still taken (a route change
  // lets go of it at once).
  void ClearMapping(int channelId, LinkID linkId, bool linkEnds = false);

  // Attaches a connector's pair to every data channel (the null interface).
  void AttachToAllChannels(const std::string& pub, const std::string& sub);
  // hubd stops: every channel says farewell to its clients and passes on
  // what it takes from them until each has marked its last write (at most
  // until `deadline`), then cuts them, passes on what their connections
  // still held (until quiet for `quiet`, a short while at most), and tells
  // its links the end.
  void StopTaking(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds quiet);
  // The channels that take part in the stop; their clients' connections
  // are read all along (ReadWatch).
  std::vector<IStoppingChannel*> Stopping() const;

  const std::map<int, protoHubd::router::Channel>& Channels() const { return channels; }
  const std::map<LinkID, protoHubd::router::Interface>& Interfaces() const { return interfaces; }
  const std::map<int, std::vector<LinkID>>& Mappings() const { return channelMapping; }

  // Executes one request; refused requests become "RequestFailed" replies.
  protoHubd::router::Reply Execute(const protoHubd::router::Request& request);
  // One received frame to one reply frame ("InvalidRequest" when the frame
  // does not parse).
  std::string HandleFrame(const std::string& frame);
  static std::string InvalidRequestReply();

 private:
  void Publish(const protoHubd::router::Event& e) {
    if (sink) sink(e);
  }
  std::string InterfaceName(LinkID linkId) const;
  void Validate(int channelId, const std::vector<LinkID>& linkIds) const;

  EventSink sink;
  std::map<int, std::unique_ptr<Channel>> channelInstances;
  std::map<int, protoHubd::router::Channel> channels;
  std::map<LinkID, protoHubd::router::Interface> interfaces;
  std::map<int, std::vector<LinkID>> channelMapping;
};

// The router: registry, null interface, request and event sockets, thread.
class Router2 {
 public:
  // Called (from the router thread) when the thread ends on a fatal error,
  // so the daemon does not go on answering pings without a router.
  using FatalHandler = std::function<void()>;

  Router2(zmq::context_t& ctx, ChannelList channels, FatalHandler onFatal = nullptr);
  Router2(zmq::context_t& ctx, ChannelList channels, const std::string& reqEndpoint, const std::string& pubEndpoint,
          FatalHandler onFatal = nullptr);
  ~Router2();
  Router2(const Router2&) = delete;
  Router2& operator=(const Router2&) = delete;

  RouterProxy2& Proxy() { return proxy; }
  const std::string& GetReqEndpoint() const { return reqEndpoint; }
  const std::string& GetPubEndpoint() const { return pubEndpoint; }
  LinkID NullInterfaceId() const;
  // True once the thread has ended (stop or fatal error).
  bool Ended() const { return ended; }
  // hubd stops: the channels take nothing more from their clients and pass
  // on what they took, on the router's thread (which goes on serving the
  // handlers' requests). Waits at most `limit`.
  void StopTaking(std::chrono::milliseconds limit);
  // How long a channel's socket must have been quiet, after its clients
  // were cut, before all they sent counts as passed on.
  static constexpr std::chrono::milliseconds kStopQuiet{50};

 private:
  void ThreadWorker();
  void SendEvent(const protoHubd::router::Event& e);
  void SendKill();

  zmq::context_t& zmqCtx;
  zmq::socket_t repSock;
  zmq::socket_t pubSock;
  // Only hubd holds this endpoint: the stop request cannot come from outside.
  zmq::socket_t stopSock;
  std::string reqEndpoint;
  std::string pubEndpoint;
  std::string stopEndpoint;
  RouterProxy2 proxy;
  FatalHandler onFatal;
  std::unique_ptr<RouterRegistry> registry;
  std::unique_ptr<InterfaceConnector> nullInterface;
  std::thread t;
  std::atomic<bool> ended{false};
};

}  // namespace hubd
