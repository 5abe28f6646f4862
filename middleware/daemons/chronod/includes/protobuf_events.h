#pragma once
// chronod's one publishing socket: every event goes out as two frames,
// topic and serialized TuMessages message.

#include <google/protobuf/message.h>

#include <memory>
#include <mutex>
#include <string>
#include <zmq.hpp>

struct ProtobufEventMsg {
  // Topic as given, or the message's type name without package when empty;
  // the message is serialized now.
  explicit ProtobufEventMsg(const google::protobuf::Message& message, const std::string& topic = "");
  // An already serialized message under its topic.
  ProtobufEventMsg(std::string topic, std::string data);

  std::string topic;
  std::string data;
};

class ProtobufEvents {
 public:
  // PUB socket with linger 0 bound to `endpoint`; ZeroMQ failures throw
  // zmq::error_t.
  ProtobufEvents(zmq::context_t& context, const std::string& endpoint);
  virtual ~ProtobufEvents();
  ProtobufEvents(const ProtobufEvents&) = delete;
  ProtobufEvents& operator=(const ProtobufEvents&) = delete;

  // Publishes at once; safe from any thread.
  virtual void AddMessage(const ProtobufEventMsg& message);
  // Never blocks and never throws for ZeroMQ errors: they are logged.
  void Send(const ProtobufEventMsg& message);
  // The endpoint actually bound (the chosen port for "*").
  std::string Endpoint() const;

 protected:
  // No socket: for doubles that record what would be published.
  ProtobufEvents() = default;

 private:
  std::unique_ptr<zmq::socket_t> socket;
  mutable std::mutex mtx;
};
