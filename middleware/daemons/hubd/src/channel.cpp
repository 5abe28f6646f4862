#include "channel.h"

#include <algorithm>

#include "data_stream.h"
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
      controlSub2(ctx, zmq::socket_type::sub) {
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

void DataChannel::StopTaking() {
  StopProxy();
  stopped = true;
  // The clients see hubd's end go and hold what they write; what the
  // socket took from them stays to be read.
  try {
    frontendSub.unbind(frontendSubEp);
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Closing to clients: %s\n", Name().c_str(), e.what());
  }
}

namespace {
// One whole message, frame by frame; false when none was there.
bool Forward(zmq::socket_t& from, zmq::socket_t& to) {
  zmq::message_t m;
  if (!from.recv(m, zmq::recv_flags::dontwait)) return false;
  for (;;) {
    const bool more = m.more();
    (void)to.send(m, more ? zmq::send_flags::sndmore | zmq::send_flags::dontwait : zmq::send_flags::dontwait);
    if (!more) return true;
    if (!from.recv(m, zmq::recv_flags::none)) return true;
  }
}
}  // namespace

bool DataChannel::PassOnTaken() {
  bool any = false;
  try {
    while (Forward(frontendSub, backendPub)) any = true;
    // What the links sent still reaches clients that listen.
    while (Forward(backendSub, frontendPub)) any = true;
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
