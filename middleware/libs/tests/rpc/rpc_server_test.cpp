/*
 * Sends requests to ZmqRPC servers as raw frames and compares the raw reply frames, so that shapes
 * the client class would not produce can be tested too. Most tests use a ServerThread and its
 * count of executed requests, which tells whether a request got as far as Execute. Others own the
 * server and poll it on the test's thread. What a caller isn't told about a failure is looked up
 * in the captured log.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kv8log.h"
#include "rpc_fixture.h"

namespace {

// A raw REQ peer, so requests of any shape can be sent.
std::vector<std::string> rawCall(const std::string& endpoint, const std::vector<std::string>& frames) {
  // A context and socket of its own keep one call from affecting the next. Without lingering the
  // context can end even if the request was never taken.
  zmq::context_t ctx;
  zmq::socket_t req(ctx, zmq::socket_type::req);
  req.set(zmq::sockopt::linger, 0);
  // A server that stays silent gives the text below after five seconds, so the comparison fails
  // instead of the test hanging.
  req.set(zmq::sockopt::rcvtimeo, 5000);
  req.connect(endpoint);
  for (size_t i = 0; i < frames.size(); ++i)
    req.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  std::vector<std::string> reply;
  zmq::message_t msg;
  do {
    if (!req.recv(msg)) return {"<no reply>"};
    reply.push_back(msg.to_string());
  } while (msg.more());
  return reply;
}

using Frames = std::vector<std::string>;

// The brackets make empty data visible: it comes back as [].
RPCResult echo(RPCRequest& r) { return RPCResult(r.Method + "Resp", "[" + r.Data + "]"); }

TEST(ZmqRPC, PingIsAnsweredWithoutExecute) {
  ServerThread srv(echo);
  // Ping is matched exactly. Lower case or a trailing blank makes it an ordinary method, and the
  // data of a real Ping is ignored.
  struct Case {
    Frames request, reply;
  } cases[] = {
      {{"Ping", ""}, {"Pong", ""}},
      {{"Ping", "anything"}, {"Pong", ""}},
      {{"ping", ""}, {"pingResp", "[]"}},
      {{"Ping ", "x"}, {"Ping Resp", "[x]"}},
      {{"Get", ""}, {"GetResp", "[]"}},  // empty data still reaches Execute
  };
  for (const auto& c : cases) EXPECT_EQ(rawCall(srv.endpoint, c.request), c.reply) << c.request[0];
  // Three of the five requests went to Execute: ping, Ping with a blank, and Get.
  EXPECT_EQ(srv.executed(), 3);
}

TEST(ZmqRPC, EveryMalformedRequestIsAnsweredAndTheNextServed) {
  ServerThread srv(echo);
  kv8::LogCapture cap;
  // A valid request has two frames, so there is one case below and two above.
  const Frames cases[] = {{"OnlyOne"}, {"A", "B", "C"}, {"A", "B", "C", "D", "E"}};
  for (const auto& request : cases) {
    EXPECT_EQ(rawCall(srv.endpoint, request), (Frames{"RPCError", ""}));
    // A frame left unread from the rejected request would spoil this answer.
    EXPECT_EQ(rawCall(srv.endpoint, {"Ping", ""}), (Frames{"Pong", ""}));
  }
  // Neither rejected requests nor Ping count as executed.
  EXPECT_EQ(srv.executed(), 0);
  EXPECT_TRUE(cap.contains("RPC request of 1 frames rejected"));
  EXPECT_TRUE(cap.contains("RPC request of 3 frames rejected"));
}

TEST(ZmqRPC, ExceptionFromExecuteBecomesAnErrorReply) {
  ServerThread srv([](RPCRequest& r) -> RPCResult {
    if (r.Method == "Bad") throw std::runtime_error("no such thing");
    // Not derived from std::exception, so there is no text to log and the message says unknown
    // exception.
    if (r.Method == "Worse") throw 7;
    return echo(r);
  });
  kv8::LogCapture cap;
  // The caller sees an error with empty data, while the reason goes to the log.
  EXPECT_EQ(rawCall(srv.endpoint, {"Bad", "x"}), (Frames{"RPCError", ""}));
  EXPECT_EQ(rawCall(srv.endpoint, {"Worse", "x"}), (Frames{"RPCError", ""}));
  EXPECT_EQ(rawCall(srv.endpoint, {"Good", "x"}), (Frames{"GoodResp", "[x]"}));
  EXPECT_TRUE(cap.contains("RPC 'Bad' failed: no such thing"));
  EXPECT_TRUE(cap.contains("RPC 'Worse' failed: unknown exception"));
}

// Fails in Execute on purpose and overrides the error reply, which by default has empty data, to
// show the method and text it is given.
class SchemaServer : public ZmqRPC {
 public:
  using ZmqRPC::ZmqRPC;

 protected:
  RPCResult Execute(RPCRequest&) override { throw std::runtime_error("failed"); }
  RPCResult ErrorResult(const std::string& method, const std::string& text) override {
    return RPCResult("RPCError", method + "|" + text);
  }
};

TEST(ZmqRPC, DaemonShapesItsErrorReply) {
  zmq::context_t ctx;
  SchemaServer server(ctx, "tcp://127.0.0.1:*");
  std::string ep = kv8zmq::getEndpointFromSocket(server.GetSocket());
  auto reply = std::async(std::launch::async, [&] { return rawCall(ep, {"Call", ""}); });
  // Waits for the first reply so that the two requests arrive in a known order.
  auto reply2 = std::async(std::launch::async, [&] {
    reply.wait();
    return rawCall(ep, {"Lonely"});
  });
  // Served on this thread while the callers block in theirs. A rejected request counts as served
  // too, or the loop would not end. The second request is sent after reply.wait() has returned, so
  // get() below can't collide with it.
  for (int served = 0; served < 2;)
    if (server.Poll(5000)) served += server.ReadAndExecute();
  EXPECT_EQ(reply.get(), (Frames{"RPCError", "Call|failed"}));
  // With a single frame, that frame is passed on as the method.
  EXPECT_EQ(reply2.get(), (Frames{"RPCError", "Lonely|Malformed request"}));
}

TEST(ZmqRPC, NothingWaitingIsNoRequest) {
  zmq::context_t ctx;
  FnServer server(ctx, "tcp://127.0.0.1:*", echo);
  RPCRequest req;
  // Read returns at once when nothing is waiting, and Poll(0) does not wait either.
  EXPECT_FALSE(server.Read(&req));
  EXPECT_FALSE(server.ReadAndExecute());
  EXPECT_FALSE(server.Poll(0));
}

TEST(ZmqRPC, BindFailureText) {
  zmq::context_t ctx;
  // Stays alive through the loop to keep its port taken.
  FnServer first(ctx, "tcp://127.0.0.1:*", echo);
  std::string ep = kv8zmq::getEndpointFromSocket(first.GetSocket());
  struct Case {
    std::string endpoint, text;
  } cases[] = {
      {ep, "Error binding RPC socket to " + ep + ": Address already in use"},
      {"nonsense", "Error binding RPC socket to nonsense: Invalid argument"},
  };
  for (const auto& c : cases) {
    try {
      FnServer second(ctx, c.endpoint, echo);
      ADD_FAILURE() << "bound twice: " << c.endpoint;
    } catch (const ZmqRPCException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

}  // namespace
