#include "channel.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <arpa/inet.h>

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
      readerWatch(ctx, zmq::socket_type::pair),
      toClients{&backendSub, &frontendPub, {}, 0},
      toLinks{&frontendSub, &backendPub, {}, 0},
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
  const std::string readersWatch = watch + "-readers";
  if (zmq_socket_monitor(frontendPub.handle(), readersWatch.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
    throw zmq::error_t();
  readerWatch.set(zmq::sockopt::linger, 0);
  readerWatch.set(zmq::sockopt::rcvhwm, 0);
  readerWatch.connect(readersWatch);
  // A full queue refuses instead of dropping, both ways; the queues keep
  // the library's default bound.
  frontendPub.set(zmq::sockopt::xpub_nodrop, 1);
  backendPub.set(zmq::sockopt::xpub_nodrop, 1);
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
  // The watches go before the sockets they watch: the library's thread
  // sends their news blocking, and would wait for ever for a watch gone.
  (void)zmq_socket_monitor(frontendSub.handle(), nullptr, 0);
  (void)zmq_socket_monitor(frontendPub.handle(), nullptr, 0);
  try {
    DisconnectBackend();
    StopProxy();
  } catch (...) {
  }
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

// Subscriptions are few and small; the subscriber side takes them all.
void PassOnSubscriptionsFrom(zmq::socket_t& from, zmq::socket_t& to) {
  zmq::message_t m;
  while (from.recv(m, zmq::recv_flags::dontwait))
    (void)to.send(m, m.more() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait : zmq::send_flags::dontwait);
}

// How many messages a flow passes on before it looks at its control again.
constexpr int kBatch = 256;
// How soon a held message is tried again: no word comes when room is made.
constexpr std::chrono::milliseconds kRetry{1};
// How often the clients' connections are looked at.
constexpr std::chrono::milliseconds kLookAtReaders{1000};
}  // namespace

bool DataChannel::SendHeld(Flow& flow) {
  while (!flow.held.empty()) {
    Message& m = flow.held.front();
    try {
      while (flow.sent < m.size()) {
        const auto flags = flow.sent + 1 < m.size() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait
                                                    : zmq::send_flags::dontwait;
        // A full queue refuses the first frame; the message stays whole.
        if (!flow.out->send(m[flow.sent], flags)) return false;
        ++flow.sent;
      }
    } catch (const zmq::error_t& e) {
      kv8::log(LOG_ERR, "[%s] Passing on: %s, a message dropped\n", Name().c_str(), e.what());
    }
    flow.held.pop_front();
    flow.sent = 0;
  }
  return true;
}

void DataChannel::RunFlow(Flow* flow, zmq::socket_t* control) {
  const bool clientsBound = flow == &toClients;
  try {
    for (;;) {
      bool held = !SendHeld(*flow);
      for (int n = 0; !held && n < kBatch; ++n) {
        Message m;
        if (!ReadWhole(*flow->in, m)) break;
        if (clientsBound && TakeLinkEnd(m)) continue;
        flow->held.push_back(std::move(m));
        held = !SendHeld(*flow);
      }
      const auto now = std::chrono::steady_clock::now();
      if (clientsBound && now - readersLooked >= kLookAtReaders) {
        readersLooked = now;
        ReadReaders();
        if (held) CutStuck(now);
        EndLate(now);
      }
      zmq::pollitem_t items[] = {{control->handle(), 0, ZMQ_POLLIN, 0},
                                 {flow->out->handle(), 0, ZMQ_POLLIN, 0},
                                 {flow->in->handle(), 0, static_cast<short>(held ? 0 : ZMQ_POLLIN), 0}};
      auto wait = held ? kRetry : std::chrono::milliseconds(-1);
      if (clientsBound && !held) wait = kLookAtReaders;
      zmq::poll(items, 3, wait);
      if (items[0].revents & ZMQ_POLLIN) {
        zmq::message_t c;
        bool terminate = false;
        while (control->recv(c, zmq::recv_flags::dontwait))
          if (c.to_string_view() == "TERMINATE") terminate = true;
        if (terminate) return;
      }
      if (items[1].revents & ZMQ_POLLIN) PassOnSubscriptionsFrom(*flow->out, *flow->in);
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Proxy error: %s\n", Name().c_str(), e.what());
  }
}

void DataChannel::ReadReaders() {
  try {
    zmq::message_t event;
    while (readerWatch.recv(event, zmq::recv_flags::dontwait)) {
      uint16_t number = 0;
      uint32_t value = 0;
      if (event.size() >= 6) {
        std::memcpy(&number, event.data(), sizeof number);
        std::memcpy(&value, static_cast<const char*>(event.data()) + 2, sizeof value);
      }
      zmq::message_t rest;
      while (event.more() && readerWatch.recv(rest, zmq::recv_flags::dontwait) && rest.more()) {
      }
      const int fd = static_cast<int>(value);
      if (number == ZMQ_EVENT_ACCEPTED) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        char text[INET_ADDRSTRLEN] = "?";
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
          inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        readers[fd] = Reader{std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)), 0,
                             std::chrono::steady_clock::now()};
      } else if (number == ZMQ_EVENT_DISCONNECTED) {
        readers.erase(fd);
      }
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Reading the clients' connections: %s\n", Name().c_str(), e.what());
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& [fd, r] : readers) {
    tcp_info info{};
    socklen_t len = sizeof info;
    int unsent = 0;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || ioctl(fd, SIOCOUTQ, &unsent) != 0) continue;
    // Taking, or given nothing to take: not stuck.
    if (info.tcpi_bytes_acked != r.acked || unsent == 0) r.progress = now;
    r.acked = info.tcpi_bytes_acked;
  }
}

void DataChannel::CutStuck(std::chrono::steady_clock::time_point now) {
  for (auto it = readers.begin(); it != readers.end();) {
    const auto idle = now - it->second.progress;
    if (idle < STUCK_CLIENT_CUT) {
      ++it;
      continue;
    }
    // The descriptor is still this client's (the library closes it only
    // after its disconnection, which the watch would have told).
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = "?";
    if (getpeername(it->first, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const std::string now_peer = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    if (now_peer == it->second.peer) {
      ++stuckCuts;
      kv8::log(LOG_WARNING,
               "[%s] Client %s read nothing for %lld ms: cut, so that the other clients and the links go on "
               "(what it did not read is lost to it)\n",
               Name().c_str(), it->second.peer.c_str(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()));
      // The library sees the connection end and lets go of its queue.
      ::shutdown(it->first, SHUT_RDWR);
    }
    it = readers.erase(it);
  }
}

void DataChannel::StartProxy() {
  if (proxyRunning || stopped) return;
  proxyThreads.emplace_back(&DataChannel::RunFlow, this, &toClients, &controlSub1);
  proxyThreads.emplace_back(&DataChannel::RunFlow, this, &toLinks, &controlSub2);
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
  // A poll on a subscriber socket reads the first frame of its next message
  // ahead, which rcvmore does not show; the rest stays in its pipe. A link
  // detached now would cut that pipe under the message: the library then
  // asserts or joins another link's frames to it. So it is read whole now
  // and kept, first in line for the next flow.
  for (Flow* f : {&toClients, &toLinks}) {
    try {
      Message m;
      if (ReadWhole(*f->in, m) && !(f == &toClients && TakeLinkEnd(m))) f->held.push_back(std::move(m));
    } catch (const zmq::error_t& e) {
      kv8::log(LOG_ERR, "[%s] Reading on at the proxy's stop: %s\n", Name().c_str(), e.what());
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
  // Behind what the links sent before; passed on with the rest.
  Message bye;
  bye.emplace_back(std::string(kSrcTopic));
  bye.emplace_back(std::string(kTypeFarewell));
  bye.emplace_back(stop.SerializeAsString());
  toClients.held.push_back(std::move(bye));
  (void)SendHeld(toClients);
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

bool DataChannel::PassOnTaken() {
  bool any = false;
  try {
    // In order, behind what the forwarding held; a message that finds no
    // room is kept and this direction waits.
    while (SendHeld(toLinks)) {
      Message frames;
      if (!ReadWhole(frontendSub, frames)) break;
      any = true;
      protoHubd::intf::ConnCheck mark;
      if (farewell != 0 && frames.size() == 3 && frames[1].to_string() == kTypeConnCheck &&
          mark.ParseFromArray(frames[2].data(), static_cast<int>(frames[2].size())) && mark.farewell() == farewell) {
        // All the client wrote before is passed on: it is told so.
        ++marked;
        protoHubd::intf::ConnCheck answer;
        answer.set_check_id(mark.check_id());
        Message reply;
        reply.emplace_back(std::string(kSrcTopic));
        reply.emplace_back(std::string(kTypeConnCheck));
        reply.emplace_back(answer.SerializeAsString());
        toClients.held.push_back(std::move(reply));
        any |= SendHeld(toClients);
        continue;
      }
      toLinks.held.push_back(std::move(frames));
    }
    // What the links sent still reaches clients that listen.
    while (SendHeld(toClients)) {
      Message frames;
      if (!ReadWhole(backendSub, frames)) break;
      any = true;
      if (TakeLinkEnd(frames)) continue;
      toClients.held.push_back(std::move(frames));
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[%s] Passing on at the stop: %s\n", Name().c_str(), e.what());
  }
  // A receiver whose queue is full: its room is looked for again soon,
  // not at once (the callers poll only for more to read).
  if (!any && (!toLinks.held.empty() || !toClients.held.empty()))
    std::this_thread::sleep_for(kRetry);
  return any;
}

void DataChannel::SendEnd() {
  Message end;
  end.emplace_back(std::string(kDstTopic));
  end.emplace_back(std::string(kTypeChannelEnd));
  end.emplace_back(std::string());
  toLinks.held.push_back(std::move(end));
  // Behind all that is held for the links: a link that takes nothing more
  // does not get it; a bounded wait, then what is left is named.
  const auto until = std::chrono::steady_clock::now() + END_WAIT;
  while (!SendHeld(toLinks) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kRetry);
  TellHeld();
}

void DataChannel::TellHeld() {
  if (toLinks.held.empty() && toClients.held.empty()) return;
  kv8::log(LOG_WARNING, "[%s] At the stop %zu messages for the links and %zu for the clients found no room: dropped\n",
           Name().c_str(), toLinks.held.size(), toClients.held.size());
  toLinks.held.clear();
  toLinks.sent = 0;
  toClients.held.clear();
  toClients.sent = 0;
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
    if (Attached() && !holds) StartProxy();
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
    LetGo(pub);
  } catch (...) {
    if (Attached() && !holds) StartProxy();
    throw;
  }
  if (Attached() && !holds) StartProxy();
}

void DataChannel::DetachEndingLink(const std::string& pub, const std::string& sub) {
  const BackendEndpoints pair{pub, sub};
  // At hubd's stop the channel has passed on all it takes; attached twice,
  // the link stays attached.
  if (stopped || Count(pair) != 1) {
    DisconnectBackend(pub, sub);
    return;
  }
  kv8::log(LOG_DEBUG, "[%s] Letting go of the link at PUB %s / SUB %s\n", Name().c_str(), pub.c_str(), sub.c_str());
  StopProxy();
  EndLate(std::chrono::steady_clock::now());
  backendEndpoints.erase(std::find(backendEndpoints.begin(), backendEndpoints.end(), pair));
  try {
    backendPub.disconnect(sub);
    // Its end read already: nothing of it is left to take.
    if (ended.erase(pub) > 0)
      LetGo(pub);
    else
      ending[pub] = std::chrono::steady_clock::now() + DataStreamConnector::LINK_END_WAIT;
  } catch (...) {
    if (Attached() && !holds) StartProxy();
    throw;
  }
  if (Attached() && !holds) StartProxy();
}

bool DataChannel::TakeLinkEnd(const Message& m) {
  static const std::string_view own(kChannelTopic);
  if (m.empty() || m[0].to_string_view() != own) return false;
  if (m.size() != 3 || m[1].to_string_view() != kTypeLinkEnd) return true;
  const std::string pub = m[2].to_string();
  const auto it = ending.find(pub);
  if (it == ending.end()) {
    // A link may go before it is taken off the routes.
    if (std::any_of(backendEndpoints.begin(), backendEndpoints.end(),
                    [&](const BackendEndpoints& b) { return b.Pub == pub; }))
      ended.insert(pub);
    return true;
  }
  ending.erase(it);
  LetGo(pub);
  return true;
}

void DataChannel::LetGo(const std::string& pub) {
  try {
    backendSub.disconnect(pub);
  } catch (const zmq::error_t& e) {
    // Its connection ended, after all it sent was read.
    if (e.num() != ENOENT)
      kv8::log(LOG_ERR, "[%s] Letting go of the link at %s: %s\n", Name().c_str(), pub.c_str(), e.what());
  }
}

void DataChannel::EndLate(std::chrono::steady_clock::time_point now) {
  for (auto it = ending.begin(); it != ending.end();) {
    if (now < it->second) {
      ++it;
      continue;
    }
    kv8::log(LOG_WARNING,
             "[%s] The link at %s went and its end was not read within %lld ms: what it still had for the clients "
             "is dropped\n",
             Name().c_str(), it->first.c_str(), static_cast<long long>(DataStreamConnector::LINK_END_WAIT.count()));
    LetGo(it->first);
    it = ending.erase(it);
  }
}

void DataChannel::Release() {
  if (holds > 0 && --holds == 0 && Attached()) StartProxy();
}

void DataChannel::DisconnectBackend() {
  StopProxy();
  std::vector<BackendEndpoints> pairs;
  pairs.swap(backendEndpoints);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (std::find(pairs.begin(), pairs.begin() + static_cast<long>(i), pairs[i]) != pairs.begin() + static_cast<long>(i))
      continue;  // connected once
    backendPub.disconnect(pairs[i].Sub);
    LetGo(pairs[i].Pub);
  }
  for (const auto& [pub, until] : ending) LetGo(pub);
  ending.clear();
  ended.clear();
}

}  // namespace hubd
