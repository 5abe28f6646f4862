/*
 * Publishes events on a ZeroMQ PUB socket as two frames, the topic and then the serialised
 * message. Sending does not block, and its failures are logged instead of reaching the caller. The
 * mutex guards the socket between threads.
 */
#include "protobuf_events.h"

#include "kv8log.h"
#include "zmq/zmq_kv8.h"

// An empty topic falls back to the protobuf type name, for example EventInput.
ProtobufEventMsg::ProtobufEventMsg(const google::protobuf::Message& message, const std::string& topic_)
    : topic(topic_.empty() ? message.GetDescriptor()->name() : topic_), data(message.SerializeAsString()) {}

ProtobufEventMsg::ProtobufEventMsg(std::string topic_, std::string data_)
    : topic(std::move(topic_)), data(std::move(data_)) {}

ProtobufEvents::ProtobufEvents(zmq::context_t& context, const std::string& endpoint) {
  auto s = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pub);
  // With no linger, closing the socket discards unsent messages and context shutdown need not wait
  // for them.
  s->set(zmq::sockopt::linger, 0);
  kv8zmq::bindRetrying(*s, endpoint);  // on failure the socket closes with `s`
  socket = std::move(s);
}

ProtobufEvents::~ProtobufEvents() = default;

void ProtobufEvents::AddMessage(const ProtobufEventMsg& message) { Send(message); }

void ProtobufEvents::Send(const ProtobufEventMsg& message) {
  // Held over both frames, so two threads cannot mix the topic of one message with the data of
  // another.
  std::lock_guard<std::mutex> lock(mtx);
  if (!socket) return;
  try {
    if (!socket->send(zmq::buffer(message.topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
      kv8::log(LOG_ERR, "Protobuf event message cannot be queued on zmq socket (1)\n");
      // Without its topic the data frame would go out as a message of its own.
      return;
    }
    if (!socket->send(zmq::buffer(message.data), zmq::send_flags::dontwait))
      kv8::log(LOG_ERR, "Protobuf event message cannot be queued on zmq socket (2)\n");
  } catch (const zmq::error_t& e) {
    kv8::log(LOG_ERR, "ProtobufEvents::Send exception: %s\n", e.what());
  }
}

std::string ProtobufEvents::Endpoint() const {
  std::lock_guard<std::mutex> lock(mtx);
  return socket ? kv8zmq::getEndpointFromSocket(*socket) : std::string();
}
