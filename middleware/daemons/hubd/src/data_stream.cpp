#include "data_stream.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "hubd_intf.pb.h"
#include "kv8log.h"
#include "zmq/zmq_kv8.h"

namespace hubd {

DataStreamFramer::Result DataStreamFramer::OnMessage(const Frames& frames) {
  Result result;
  if (frames.size() != 3) return result;
  const char* id = linkID.c_str();
  kv8::log(LOG_DEBUG, "[DataStreamConnector:%s] SUB socket, topic '%s', %s\n", id, frames[0].c_str(),
           frames[1].c_str());
  // The subscription prefix also lets through other links' addresses
  // ("DSTINTF:12" for link 123); only an exact match is ours.
  if (frames[0] != kDstTopic && frames[0] != kDstTopic + linkID) return result;
  if (frames[1] == kTypeDataPacket) {
    protoHubd::intf::DataPacket p;
    if (!p.ParseFromString(frames[2])) {
      kv8::log(LOG_ERR, "[DataStreamConnector:%s] Malformed DataPacket message received", id);
      return result;
    }
    result.packet = p.data();
  } else if (frames[1] == kTypeConnCheck) {
    protoHubd::intf::ConnCheck c;
    if (!c.ParseFromString(frames[2])) {
      kv8::log(LOG_ERR, "[DataStreamConnector:%s] Malformed ConnCheck message received", id);
      return result;
    }
    if (c.enable_loopback() != loopback) {
      loopback = c.enable_loopback();
      kv8::log(LOG_INFO, "[DataStreamConnector:%s] Loopback %s\n", id, loopback ? "enabled" : "disabled");
    }
    result.answerConnCheck = true;
    result.checkId = c.check_id();
    result.leaving = c.leaving();
  } else if (frames[1] == kTypeChannelEnd) {
    result.channelEnd = true;
  } else {
    kv8::log(LOG_ERR, "[DataStreamConnector:%s] Unsupported message type '%s' received", id, frames[1].c_str());
  }
  return result;
}

Frames DataStreamFramer::DataPacketMessage(const std::string& data) const {
  protoHubd::intf::DataPacket p;
  p.set_data(data);
  return {kSrcTopic + linkID, kTypeDataPacket, p.SerializeAsString()};
}

Frames DataStreamFramer::ConnCheckMessage(uint64_t checkId) const {
  // Loopback is never asked back; the id tells the client which check this
  // answers, and from_link whether a link is there to take its writes.
  protoHubd::intf::ConnCheck answer;
  answer.set_check_id(checkId);
  answer.set_from_link(answerAs == CheckAnswer::AsLink);
  return {kSrcTopic + linkID, kTypeConnCheck, answer.SerializeAsString()};
}

DataStreamConnector::DataStreamConnector(zmq::context_t& ctx, const std::string& linkID, CheckAnswer answer)
    : linkID(linkID),
      pubSock(ctx, zmq::socket_type::xpub),
      subSock(ctx, zmq::socket_type::sub),
      subWatch(ctx, zmq::socket_type::pair),
      framer(linkID, answer) {
  // Before the bind, so that no connection goes unseen.
  static std::atomic<unsigned> serial{0};
  const std::string watch = "inproc://datastream-feeders-" + std::to_string(serial++);
  if (zmq_socket_monitor(subSock.handle(), watch.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
    throw zmq::error_t();
  subWatch.set(zmq::sockopt::linger, 0);
  subWatch.set(zmq::sockopt::rcvhwm, 0);
  subWatch.connect(watch);
  pubSock.set(zmq::sockopt::linger, 0);
  // A full queue toward a channel refuses the message instead of dropping
  // it (the queue keeps the library's default bound).
  pubSock.set(zmq::sockopt::xpub_nodrop, 1);
  // Every channel's subscription is seen, not only the first of a topic,
  // and so is every end of one: a link counts who listens both ways.
  pubSock.set(zmq::sockopt::xpub_verbose, 1);
  pubSock.set(zmq::sockopt::xpub_verboser, 1);
  subSock.set(zmq::sockopt::linger, 0);
  pubSock.bind("tcp://127.0.0.1:*");
  subSock.bind("tcp://127.0.0.1:*");
  subSock.set(zmq::sockopt::subscribe, kDstTopic);
  epPub = kv8zmq::getEndpointFromSocket(pubSock);
  epSub = kv8zmq::getEndpointFromSocket(subSock);
}

DataStreamConnector::~DataStreamConnector() {
  // The library's thread sends the watch's news blocking: with the watch
  // gone and a connection ending, it would wait for ever, and every socket
  // of the process with it.
  (void)zmq_socket_monitor(subSock.handle(), nullptr, 0);
}

void DataStreamConnector::SendFrames(Frames frames) {
  if (!pending.empty()) {
    // A data packet waits (one at most: the link is not read meanwhile);
    // what comes behind it is an answer or an echo, bounded.
    if (pending.size() >= PENDING_MAX) {
      ++droppedAnswers;
      kv8::log(LOG_WARNING, "[DataStreamConnector:%s] No room toward the channels: '%s' dropped (%llu so far)\n",
               linkID.c_str(), frames.size() > 1 ? frames[1].c_str() : "", static_cast<unsigned long long>(droppedAnswers));
      return;
    }
    pending.push_back(std::move(frames));
    return;
  }
  pending.push_back(std::move(frames));
  sentFrames = 0;
  (void)RetryPending();
}

bool DataStreamConnector::SendHead() {
  Frames& frames = pending.front();
  while (sentFrames < frames.size()) {
    const auto flags = sentFrames + 1 < frames.size() ? zmq::send_flags::sndmore | zmq::send_flags::dontwait
                                                      : zmq::send_flags::dontwait;
    // With no drop, a full queue refuses the message's first frame: the
    // message is kept and sent whole later.
    if (!pubSock.send(zmq::buffer(frames[sentFrames]), flags)) return false;
    ++sentFrames;
  }
  return true;
}

bool DataStreamConnector::RetryPending() {
  const char* id = linkID.c_str();
  while (!pending.empty()) {
    bool sent = false;
    try {
      sent = SendHead();
    } catch (const zmq::error_t& e) {
      // Not a full queue: the socket cannot take it at all.
      kv8::log(LOG_ERR, "[DataStreamConnector:%s] send() error: %s (%i), message dropped\n", id, e.what(), e.num());
      sent = true;
    }
    if (!sent) {
      if (!blockedLogged) {
        blockedLogged = true;
        kv8::log(LOG_DEBUG, "[DataStreamConnector:%s] send() error: Write temporarily unavailable: kept, the link waits\n", id);
      }
      return false;
    }
    pending.pop_front();
    sentFrames = 0;
  }
  blockedLogged = false;
  return true;
}

void DataStreamConnector::End(std::unique_ptr<DataStreamConnector> self) {
  if (!self) return;
  // What was read last waits, at most one packet and a bounded few answers;
  // the mark goes behind it.
  self->pending.push_back({kChannelTopic, kTypeLinkEnd, self->epPub});
  const auto until = std::chrono::steady_clock::now() + LINK_END_WAIT;
  try {
    std::thread(&DataStreamConnector::EndWhenTaken, std::move(self), until).detach();
  } catch (const std::system_error& e) {
    kv8::log(LOG_ERR, "[DataStreamConnector] At the end: %s: what the link still had is dropped\n", e.what());
  }
}

void DataStreamConnector::EndWhenTaken(std::unique_ptr<DataStreamConnector> self,
                                       std::chrono::steady_clock::time_point until) {
  // A channel lets go of the link once it has read its end mark (or has
  // given up on it): when none holds on and nothing waits, all is taken.
  // The socket then closes at once; a closed socket that lingered instead
  // could hold the context's end for the whole bound. (The queue's bound is
  // not lifted for the rest either: the library's change of a bound on a
  // connected socket can crash its own thread.)
  const char* id = self->linkID.c_str();
  try {
    for (;;) {
      self->DrainSubscriptions();
      const bool sent = self->pending.empty() || self->RetryPending();
      if (sent && self->subscribers == 0) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      // No word comes when a channel's queue has room again: look soon.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (!sent) wait = std::min(wait, std::chrono::milliseconds(5));
      zmq::pollitem_t item{self->pubSock.handle(), 0, ZMQ_POLLIN, 0};
      try {
        zmq::poll(&item, 1, std::max(wait, std::chrono::milliseconds(1)));
      } catch (const zmq::error_t& e) {
        if (e.num() != EINTR) throw;
      }
    }
  } catch (const zmq::error_t& e) {
    // The context ends (hubd stops): its channels have ended too.
    if (e.num() != ETERM) kv8::log(LOG_ERR, "[DataStreamConnector:%s] At the end: %s\n", id, e.what());
  }
  if (!self->pending.empty())
    kv8::log(LOG_ERR, "[DataStreamConnector:%s] %zu messages and the end were not taken within %lld ms: dropped\n", id,
             self->pending.size(), static_cast<long long>(LINK_END_WAIT.count()));
  self.reset();
}

void DataStreamConnector::SendDataPacket(const std::string& data) {
  kv8::log(LOG_DEBUG, "[DataStreamConnector:%s] Sending %i bytes\n", linkID.c_str(), static_cast<int>(data.size()));
  SendFrames(framer.DataPacketMessage(data));
}

void DataStreamConnector::SendConnCheck(uint64_t checkId) {
  kv8::log(LOG_DEBUG, "[DataStreamConnector:%s] Sending ConnCheck message\n", linkID.c_str());
  SendFrames(framer.ConnCheckMessage(checkId));
}

bool DataStreamConnector::ReadMessage(Frames& frames) {
  frames.clear();
  try {
    zmq::message_t msg;
    if (!subSock.recv(msg, zmq::recv_flags::dontwait)) return false;
    frames.push_back(msg.to_string());
    while (msg.more()) {
      if (!subSock.recv(msg, zmq::recv_flags::none)) break;
      frames.push_back(msg.to_string());
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[DataStreamConnector:%s] socket recv() error: %s (%i)\n", linkID.c_str(), e.what(), e.num());
    return false;
  }
  return true;
}

bool DataStreamConnector::Recv(std::string& packet) {
  Frames frames;
  lastRead = ReadMessage(frames);
  if (!lastRead) return false;
  DataStreamFramer::Result r = framer.OnMessage(frames);
  if (r.channelEnd) ++channelEnds;
  if (r.leaving) leaving = true;
  if (r.answerConnCheck) SendConnCheck(r.checkId);
  if (!r.packet) return false;
  packet = std::move(*r.packet);
  return true;
}

void DataStreamConnector::ReadFeeders() {
  try {
    zmq::message_t event;
    while (subWatch.recv(event, zmq::recv_flags::dontwait)) {
      uint16_t number = 0;
      if (event.size() >= sizeof number) std::memcpy(&number, event.data(), sizeof number);
      zmq::message_t rest;
      while (event.more() && subWatch.recv(rest, zmq::recv_flags::dontwait) && rest.more()) {
      }
      if (number == ZMQ_EVENT_ACCEPTED)
        ++feeders;
      else if (number == ZMQ_EVENT_DISCONNECTED && feeders > 0)
        --feeders;
    }
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "[DataStreamConnector:%s] Reading the channels' connections: %s\n", linkID.c_str(), e.what());
  }
}

bool DataStreamConnector::Waiting() {
  try {
    return (subSock.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  } catch (const zmq::error_t&) {
    return false;
  }
}

bool DataStreamConnector::DrainSubscriptions() {
  bool any = false;
  try {
    zmq::message_t msg;
    while (pubSock.recv(msg, zmq::recv_flags::dontwait)) {
      if (msg.size() == 0) continue;
      const auto* p = static_cast<const char*>(msg.data());
      const bool subscribe = p[0] == 1;
      if (!subscribe && p[0] != 0) continue;
      const std::string topic(p + 1, msg.size() - 1);
      kv8::log(LOG_DEBUG, "[DataStreamConnector:%s] %s '%s'\n", linkID.c_str(),
               subscribe ? "Subscribed" : "Unsubscribed", topic == kChannelTopic ? "(channel)" : topic.c_str());
      if (topic == kChannelTopic) {
        if (subscribe) {
          ++subscribers;
          any = true;
        } else if (subscribers > 0) {
          --subscribers;
        }
        continue;
      }
      // A client's topic, passed on by a channel (whatever it is, the
      // prefix all links' messages share too): no further channel. It
      // listens to this link when the link's messages match it. An end
      // of a topic never subscribed (ZeroMQ passes those on too) counts
      // for nothing.
      const std::string mine = kSrcTopic + linkID;
      const bool covers = mine.compare(0, topic.size(), topic) == 0;
      int& n = topics[topic];
      if (subscribe) {
        ++n;
        if (covers) {
          ++covering;
          ++coveringSubscribes;
        }
      } else if (n > 0) {
        --n;
        if (covers) --covering;
      }
      if (n == 0) topics.erase(topic);
    }
  } catch (const zmq::error_t&) {
  }
  return any;
}

bool DataStreamConnector::WaitSubscribed(std::chrono::milliseconds limit, int count) {
  const auto end = std::chrono::steady_clock::now() + limit;
  DrainSubscriptions();
  while (subscribers < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    zmq::pollitem_t item{pubSock.handle(), 0, ZMQ_POLLIN, 0};
    try {
      zmq::poll(&item, 1, left);
    } catch (const zmq::error_t& e) {
      if (e.num() != EINTR) return false;
    }
    DrainSubscriptions();
  }
  return true;
}

}  // namespace hubd
