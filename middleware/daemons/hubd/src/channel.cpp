#include "channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "data_stream.h"
#include "hubd_intf.pb.h"
#include "kv8log.h"
#include "zmq/zmq_kv8.h"

namespace hubd {

std::string Channel::Name(int id) {
  if (!protoHubd::router::ChannelId_IsValid(id)) return "UNDEFINED";
  return protoHubd::router::ChannelId_Name(static_cast<ChannelId>(id));
}

DataChannel::DataChannel(zmq::context_t& ctx, ChannelId id, const std::string& frontendHost)
    : Channel(id),
      frontendPub(ctx, zmq::socket_type::xpub),
      frontendSub(ctx, zmq::socket_type::xsub),
      backendPub(ctx, zmq::socket_type::xpub),
      backendSub(ctx, zmq::socket_type::xsub),
      controlPub(ctx, zmq::socket_type::pub),
      controlSub1(ctx, zmq::socket_type::sub),
      controlSub2(ctx, zmq::socket_type::sub),
      clientWatch(ctx, zmq::socket_type::pair) {
  // Before the bind, so that no client's connection goes unseen; its queue
  // has no bound, so that no news is lost while the router is busy.
  static std::atomic<unsigned> serial{0};
  const std::string watch = "inproc://datachannel-clients-" + std::to_string(serial++);
  if (zmq_socket_monitor(frontendSub.handle(), watch.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
    throw zmq::error_t();
  clientWatch.set(zmq::sockopt::linger, 0);
  clientWatch.set(zmq::sockopt::rcvhwm, 0);
  clientWatch.connect(watch);
  frontendPub.bind(frontendHost + ":*");
  frontendSub.bind(frontendHost + ":*");
  frontendPub.set(zmq::sockopt::linger, 0);
  backendPub.set(zmq::sockopt::linger, 0);
  controlPub.set(zmq::sockopt::linger, 0);
  // Other sockets must not hold up the context's end either.
  frontendSub.set(zmq::sockopt::linger, 0);
  backendSub.set(zmq::sockopt::linger, 0);
  const uint8_t subscribeAll = 1;
  frontendSub.send(zmq::buffer(&subscribeAll, 1), zmq::send_flags::none);
  // The channel's mark, which matches no message: from its interfaces it
  // takes what its clients subscribe, and they tell it from its clients.
  backendSub.send(zmq::buffer(std::string(1, '\x01') + kChannelTopic), zmq::send_flags::none);
  controlSub1.set(zmq::sockopt::subscribe, "");
  controlSub2.set(zmq::sockopt::subscribe, "");
  const std::string control = "inproc://datachannel-proxyctrl-" + std::to_string(static_cast<int>(id));
  controlPub.bind(control);
  controlSub1.connect(control);
  controlSub2.connect(control);
  frontendPubEp = kv8zmq::getEndpointFromSocket(frontendPub);
  frontendSubEp = kv8zmq::getEndpointFromSocket(frontendSub);
  kv8::log(LOG_DEBUG, "[%s] PUB endpoint: %s\n", Name().c_str(), frontendPubEp.c_str());
  kv8::log(LOG_DEBUG, "[%s] SUB endpoint: %s\n", Name().c_str(), frontendSubEp.c_str());
}

DataChannel::~DataChannel() {
  try {
    DisconnectBackend();
    StopProxy();
  } catch (...) {
  }
}

void DataChannel::RunProxy(zmq::socket_t* frontend, zmq::socket_t* backend, zmq::socket_t* control) {
  try {
    zmq::proxy_steerable(zmq::socket_ref(*frontend), zmq::socket_ref(*backend), zmq::socket_ref(),
                         zmq::socket_ref(*control));
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Proxy error: %s\n", Name().c_str(), e.what());
  }
}

void DataChannel::StartProxy() {
  if (proxyRunning || stopped) return;
  proxyThreads.emplace_back(&DataChannel::RunProxy, this, &frontendPub, &backendSub, &controlSub1);
  proxyThreads.emplace_back(&DataChannel::RunProxy, this, &frontendSub, &backendPub, &controlSub2);
  proxyRunning = true;
}

void DataChannel::StopProxy() {
  if (!proxyRunning) return;
  static const std::string terminate = "TERMINATE";
  try {
    controlPub.send(zmq::buffer(terminate), zmq::send_flags::dontwait);
  } catch (const zmq::error_t&) {
  }
  for (auto& t : proxyThreads) t.join();
  proxyThreads.clear();
  proxyRunning = false;
  // A proxy can end between the frames of a message. The rest must be read
  // now: ZeroMQ asserts when a pipe whose message is half read is detached.
  for (zmq::socket_t* s : {&frontendPub, &frontendSub, &backendPub, &backendSub}) {
    try {
      zmq::message_t m;
      while (s->get(zmq::sockopt::rcvmore) && s->recv(m, zmq::recv_flags::dontwait)) {
      }
    } catch (const zmq::error_t&) {
    }
  }
}

void DataChannel::ReadWatch() {
  try {
    zmq::message_t event;
    while (clientWatch.recv(event, zmq::recv_flags::dontwait)) {
      // The event's number and value, then the endpoint.
      uint16_t number = 0;
      if (event.size() >= sizeof number) std::memcpy(&number, event.data(), sizeof number);
      zmq::message_t rest;
      while (event.more() && clientWatch.recv(rest, zmq::recv_flags::dontwait) && rest.more()) {
      }
      if (number == ZMQ_EVENT_ACCEPTED) {
        ++clients;
        // Told farewell or not, a client that came now must not lose what
        // it writes unseen: it is waited for too.
        if (stopped) ++expected;
      } else if (number == ZMQ_EVENT_DISCONNECTED && clients > 0) {
        // One that goes after the farewell may not have marked: still
        // waited for, at most until the stop's bound.
        --clients;
      }
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Reading the clients' connections: %s\n", Name().c_str(), e.what());
  }
}

void DataChannel::StopTaking() {
  StopProxy();
  ReadWatch();
  stopped = true;
  expected = clients;
  marked = 0;
  std::random_device random;
  farewell = ((static_cast<uint64_t>(random()) << 32) | random()) | 1;
  protoHubd::intf::ConnCheck stop;
  stop.set_check_id(farewell);
  try {
    (void)frontendPub.send(zmq::buffer(std::string(kSrcTopic)), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    (void)frontendPub.send(zmq::buffer(std::string(kTypeFarewell)),
                           zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    (void)frontendPub.send(zmq::buffer(stop.SerializeAsString()), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Telling the clients the stop: %s\n", Name().c_str(), e.what());
  }
}

void DataChannel::CutClients() {
  // The clients see hubd's end go and hold what they write; what the
  // socket took from them stays to be read.
  try {
    frontendSub.unbind(frontendSubEp);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Closing to clients: %s\n", Name().c_str(), e.what());
  }
}

void DataChannel::TellUnmarked(std::chrono::milliseconds waited) {
  if (AllMarked()) return;
  kv8::log(LOG_WARNING,
           "[%s] Stopped taking after waiting %lld ms: %d of %d clients did not mark their last write; what they "
           "wrote after is not taken\n",
           Name().c_str(), static_cast<long long>(waited.count()), expected - marked, expected);
}

namespace {
// One whole message; false when none was there.
bool ReadWhole(zmq::socket_t& from, std::vector<zmq::message_t>& frames) {
  frames.clear();
  zmq::message_t m;
  if (!from.recv(m, zmq::recv_flags::dontwait)) return false;
  for (;;) {
    const bool more = m.more();
    frames.push_back(std::move(m));
    if (!more) return true;
    if (!from.recv(m, zmq::recv_flags::none)) return true;
  }
}

void SendWhole(zmq::socket_t& to, std::vector<zmq::message_t>& frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    (void)to.send(frames[i], i + 1 < frames.size() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait
                                                     : zmq::send_flags::dontwait);
}
}  // namespace

bool DataChannel::PassOnTaken() {
  bool any = false;
  std::vector<zmq::message_t> frames;
  try {
    while (ReadWhole(frontendSub, frames)) {
      any = true;
      protoHubd::intf::ConnCheck mark;
      if (farewell != 0 && frames.size() == 3 && frames[1].to_string() == kTypeConnCheck &&
          mark.ParseFromArray(frames[2].data(), static_cast<int>(frames[2].size())) && mark.farewell() == farewell) {
        // All the client wrote before is passed on: it is told so.
        ++marked;
        protoHubd::intf::ConnCheck answer;
        answer.set_check_id(mark.check_id());
        std::vector<zmq::message_t> reply;
        reply.emplace_back(std::string(kSrcTopic));
        reply.emplace_back(std::string(kTypeConnCheck));
        reply.emplace_back(answer.SerializeAsString());
        SendWhole(frontendPub, reply);
        continue;
      }
      SendWhole(backendPub, frames);
    }
    // What the links sent still reaches clients that listen.
    while (ReadWhole(backendSub, frames)) {
      any = true;
      SendWhole(frontendPub, frames);
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Passing on at the stop: %s\n", Name().c_str(), e.what());
  }
  return any;
}

void DataChannel::SendEnd() {
  try {
    (void)backendPub.send(zmq::buffer(std::string(kDstTopic)), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    (void)backendPub.send(zmq::buffer(std::string(kTypeChannelEnd)),
                          zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    (void)backendPub.send(zmq::buffer(std::string()), zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Telling the links the end: %s\n", Name().c_str(), e.what());
  }
}

void DataChannel::PassOnSubscriptions() {
  try {
    zmq::message_t m;
    while (frontendPub.recv(m, zmq::recv_flags::dontwait))
      (void)backendSub.send(m, m.more() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait
                                        : zmq::send_flags::dontwait);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Passing subscriptions on: %s\n", Name().c_str(), e.what());
  }
}

size_t DataChannel::Count(const BackendEndpoints& pair) const {
  return static_cast<size_t>(std::count(backendEndpoints.begin(), backendEndpoints.end(), pair));
}

void DataChannel::ConnectBackend(const std::string& pub, const std::string& sub) {
  const BackendEndpoints pair{pub, sub};
  kv8::log(LOG_DEBUG, "[%s] Connecting backend to PUB %s / SUB %s\n", Name().c_str(), pub.c_str(), sub.c_str());
  if (Count(pair) > 0) {
    backendEndpoints.push_back(pair);
    return;
  }
  StopProxy();
  PassOnSubscriptions();
  try {
    backendPub.connect(sub);
    try {
      backendSub.connect(pub);
    } catch (...) {
      backendPub.disconnect(sub);
      throw;
    }
  } catch (...) {
    // A bad pair must not leave the channel stopped for everybody else.
    if (!backendEndpoints.empty() && !holds) StartProxy();
    throw;
  }
  backendEndpoints.push_back(pair);
  if (!holds) StartProxy();
}

void DataChannel::DisconnectBackend(const std::string& pub, const std::string& sub) {
  const BackendEndpoints pair{pub, sub};
  kv8::log(LOG_DEBUG, "[%s] Disconnecting backend to PUB %s / SUB %s\n", Name().c_str(), pub.c_str(), sub.c_str());
  auto it = std::find(backendEndpoints.begin(), backendEndpoints.end(), pair);
  if (it == backendEndpoints.end()) {
    kv8::log(LOG_ERR, "[%s] Backend endpoints not found: PUB %s, SUB %s\n", Name().c_str(), pub.c_str(), sub.c_str());
    return;
  }
  if (Count(pair) > 1) {
    backendEndpoints.erase(it);
    return;
  }
  StopProxy();
  backendEndpoints.erase(it);
  try {
    backendPub.disconnect(sub);
    backendSub.disconnect(pub);
  } catch (...) {
    if (!backendEndpoints.empty() && !holds) StartProxy();
    throw;
  }
  if (!backendEndpoints.empty() && !holds) StartProxy();
}

void DataChannel::Release() {
  if (holds > 0 && --holds == 0 && !backendEndpoints.empty()) StartProxy();
}

void DataChannel::DisconnectBackend() {
  StopProxy();
  std::vector<BackendEndpoints> pairs;
  pairs.swap(backendEndpoints);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (std::find(pairs.begin(), pairs.begin() + static_cast<long>(i), pairs[i]) != pairs.begin() + static_cast<long>(i))
      continue;  // connected once
    backendPub.disconnect(pairs[i].Sub);
    backendSub.disconnect(pairs[i].Pub);
  }
}

}  // namespace hubd
