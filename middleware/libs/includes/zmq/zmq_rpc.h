#pragma once
// Two-frame remote calls: [method, serialised message] both ways.
// ZmqRPC is the REP server base of the daemons; ZmqRPCClient calls one on a
// fresh REQ socket per call, with a time-out.
//
// The server answers every request exactly once, or its REP socket would take
// no further one: malformed requests (not two frames) and exceptions from
// Execute get an "RPCError" reply (see ErrorResult).

#include <errno.h>

#include <chrono>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <zmq.hpp>

#include "zmq/zmq_kv8.h"

#include "kv8log.h"

struct RPCRequest {
  RPCRequest() = default;
  RPCRequest(std::string method, std::string data) : Method(std::move(method)), Data(std::move(data)) {}
  std::string Method;
  std::string Data;
};

struct RPCResult {
  RPCResult() = default;
  RPCResult(std::string method, std::string data) : Method(std::move(method)), Data(std::move(data)) {}
  std::string Method;
  std::string Data;
};

class ZmqRPCException : public std::exception {
 public:
  explicit ZmqRPCException(const std::string& text) : msg(text) {}
  explicit ZmqRPCException(const char* text) : msg(text) {}
  ~ZmqRPCException() override = default;
  const char* what() const noexcept override { return msg.c_str(); }

 protected:
  std::string msg;
};

class ZmqRPCClientException : public std::exception {
 public:
  explicit ZmqRPCClientException(const std::string& text) : msg(text) {}
  ~ZmqRPCClientException() override = default;
  const char* what() const noexcept override { return msg.c_str(); }

 protected:
  std::string msg;
};

class ZmqRPC {
 public:
  ZmqRPC(zmq::context_t& ctx, const std::string& endpoint) : zmqSocket(ctx, zmq::socket_type::rep) {
    try {
      // A reply to a vanished caller must not hold up the context's end.
      zmqSocket.set(zmq::sockopt::linger, 0);
      kv8zmq::bindRetrying(zmqSocket, endpoint);
    } catch (const zmq::error_t& e) {
      throw ZmqRPCException("Error binding RPC socket to " + endpoint + ": " + e.what());
    }
  }
  virtual ~ZmqRPC() = default;
  ZmqRPC(const ZmqRPC&) = delete;
  ZmqRPC& operator=(const ZmqRPC&) = delete;

  zmq::socket_t& GetSocket() { return zmqSocket; }

  // Waits at most timeoutMs for a request to be readable.
  bool Poll(long timeoutMs) {
    zmq::pollitem_t item{zmqSocket.handle(), 0, ZMQ_POLLIN, 0};
    return zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) > 0 && (item.revents & ZMQ_POLLIN);
  }

  // Reads one two-frame request without waiting. A malformed request is
  // consumed whole and answered here with an error reply; false then too.
  bool Read(RPCRequest* request) { return ReadOne(request) == Received::Request; }

  void SendResult(const RPCResult& result) {
    SendFrame(result.Method, zmq::send_flags::sndmore);
    SendFrame(result.Data, zmq::send_flags::none);
  }

  void SendPingResult() { SendResult(RPCResult("Pong", "")); }

  // One exchange; true when a request was read (and answered).
  bool ReadAndExecute() {
    RPCRequest request;
    switch (ReadOne(&request)) {
      case Received::Nothing:
        return false;
      case Received::Malformed:
        return true;
      case Received::Request:
        break;
    }
    if (request.Method == "Ping") {
      SendPingResult();
      return true;
    }
    RPCResult result;
    try {
      result = Execute(request);
    } catch (const std::exception& e) {
      kv8::log(LOG_ERR, "RPC '%s' failed: %s\n", request.Method.c_str(), e.what());
      result = ErrorResult(request.Method, e.what());
    } catch (...) {
      kv8::log(LOG_ERR, "RPC '%s' failed: %s\n", request.Method.c_str(), "unknown exception");
      result = ErrorResult(request.Method, "unknown exception");
    }
    SendResult(result);
    return true;
  }

  // How long a reply that would block is retried before it counts as failed.
  static constexpr int SEND_RETRY_MS = 1000;

 protected:
  virtual RPCResult Execute(RPCRequest& request) = 0;

  // The reply to a request that Execute did not answer. Each schema has its
  // own RPCError; a daemon overrides this to fill in its message. The default
  // empty body parses as any schema's RPCError.
  virtual RPCResult ErrorResult(const std::string& /*method*/, const std::string& /*text*/) {
    return RPCResult("RPCError", "");
  }

  zmq::socket_t zmqSocket;

 private:
  enum class Received { Nothing, Request, Malformed };

  Received ReadOne(RPCRequest* request) {
    size_t frames = 0;
    std::string first, second;
    try {
      zmq::message_t msg;
      if (!zmqSocket.recv(msg, zmq::recv_flags::dontwait)) return Received::Nothing;
      first.assign(static_cast<const char*>(msg.data()), msg.size());
      frames = 1;
      // A message arrives whole; take every frame so the socket can reply.
      while (msg.more()) {
        if (!zmqSocket.recv(msg, zmq::recv_flags::none)) break;
        if (++frames == 2) second.assign(static_cast<const char*>(msg.data()), msg.size());
      }
    } catch (const zmq::error_t& e) {
      throw ZmqRPCException(std::string("Error receiving RPC request: ") + e.what());
    }
    if (frames != 2) {
      kv8::log(LOG_WARNING, "RPC request of %zu frames rejected\n", frames);
      SendResult(ErrorResult(frames ? first : std::string(), "Malformed request"));
      return Received::Malformed;
    }
    request->Method = std::move(first);
    request->Data = std::move(second);
    return Received::Request;
  }

  // A frame that would block is retried while the socket becomes writable,
  // for at most SEND_RETRY_MS; a dropped reply would leave the caller waiting.
  void SendFrame(const std::string& data, zmq::send_flags more) {
    try {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_RETRY_MS);
      for (;;) {
        if (zmqSocket.send(zmq::buffer(data), more | zmq::send_flags::dontwait)) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw zmq::error_t();  // errno is still EAGAIN
        zmq::pollitem_t item{zmqSocket.handle(), 0, ZMQ_POLLOUT, 0};
        zmq::poll(&item, 1, left);
      }
    } catch (const zmq::error_t& e) {
      throw ZmqRPCException(std::string("Error sending RPC response: ") + e.what());
    }
  }
};

class ZmqRPCClient {
 public:
  static constexpr int DEFAULT_TIMEOUT = 3000;

  explicit ZmqRPCClient(const std::string& endpoint) : zmqEndpoint(endpoint) {}
  ~ZmqRPCClient() { zmqCtx.close(); }  // repeats while interrupted
  ZmqRPCClient(const ZmqRPCClient&) = delete;
  ZmqRPCClient& operator=(const ZmqRPCClient&) = delete;

  const std::string& Endpoint() const { return zmqEndpoint; }

  // One call on its own REQ socket; every transport failure throws
  // ZmqRPCClientException. "RPCError" replies are returned as they are.
  RPCResult ExecuteRPC(RPCRequest request, int timeoutMs) {
    kv8::log(LOG_DEBUG, "Sending RPC request '%s' to %s\n", request.Method.c_str(), zmqEndpoint.c_str());
    try {
      zmq::socket_t socket(zmqCtx, zmq::socket_type::req);
      socket.set(zmq::sockopt::linger, 0);
      socket.connect(zmqEndpoint);
      if (!socket.send(zmq::buffer(request.Method), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
        throw ZmqRPCClientException("Error sending request (0)");
      if (!socket.send(zmq::buffer(request.Data), zmq::send_flags::dontwait))
        throw ZmqRPCClientException("Error sending request (1)");
      zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN | ZMQ_POLLERR, 0};
      if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) == 0)
        throw ZmqRPCClientException("Timeout waiting for response");
      RPCResult result;
      zmq::message_t msg;
      if (!socket.recv(msg, zmq::recv_flags::dontwait)) throw ZmqRPCClientException("Unable to read response (0)");
      if (!msg.more()) throw ZmqRPCClientException("Unable to read response (1)");
      result.Method.assign(static_cast<const char*>(msg.data()), msg.size());
      if (!socket.recv(msg, zmq::recv_flags::dontwait)) throw ZmqRPCClientException("Unable to read response (2)");
      result.Data.assign(static_cast<const char*>(msg.data()), msg.size());
      return result;
    } catch (const zmq::error_t& e) {
      throw ZmqRPCClientException(std::string("zeromq error: ") + e.what());
    } catch (const std::exception& e) {
      throw ZmqRPCClientException(std::string("Error: ") + e.what());
    }
  }

  // Method = the message type's name without package, Data = the message.
  template <typename Msg>
  static RPCRequest CreateRequest(const Msg& message) {
    return RPCRequest(Msg::descriptor()->name(), message.SerializeAsString());
  }

  // Typed call on a prepared request.
  template <typename Resp>
  Resp Execute(const RPCRequest& request, int timeoutMs = DEFAULT_TIMEOUT) {
    RPCResult result = ExecuteRPC(request, timeoutMs);
    if (result.Method == "RPCError") throw ZmqRPCClientException("RPCError: " + result.Data);
    const std::string& expected = Resp::descriptor()->name();
    if (result.Method != expected)
      throw ZmqRPCClientException("Got response type " + result.Method + ", expected " + expected);
    Resp response;
    if (!response.ParseFromString(result.Data)) throw ZmqRPCClientException("Malformed response message");
    return response;
  }

  // Typed call on a request message.
  template <typename Resp, typename Req,
            typename = decltype(std::declval<const Req&>().SerializeAsString())>
  Resp Execute(const Req& message, int timeoutMs = DEFAULT_TIMEOUT) {
    return Execute<Resp>(CreateRequest(message), timeoutMs);
  }

 private:
  zmq::context_t zmqCtx;
  std::string zmqEndpoint;
};
