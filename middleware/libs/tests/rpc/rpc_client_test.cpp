/*
 * Drives ZmqRPCClient against a ServerThread with scripted replies, and against a bare REP socket
 * where the reply itself must be malformed. Typed calls turn a message into a request named after
 * its type and parse the reply into the wanted type. Error replies, unexpected types, unreadable
 * data, time-outs and transport errors must all surface as ZmqRPCClientException with a fixed
 * text.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "kv8test.pb.h"
#include "rpc_fixture.h"

namespace {

using kv8test::Hello;
using kv8test::HelloResp;

HelloResp resp(const std::string& text) {
  HelloResp r;
  r.set_text(text);
  return r;
}

// Replies chosen by the request's name field.
RPCResult scripted(RPCRequest& r) {
  // The name selects the kind of reply, so one server can play all the failures. A request that is
  // not a readable Hello gets an RPCError, which would show up in the typed calls as an exception.
  Hello h;
  if (r.Method != "Hello" || !h.ParseFromString(r.Data)) return RPCResult("RPCError", "not hello");
  if (h.name() == "error") return RPCResult("RPCError", "serialised error");
  if (h.name() == "wrong") return RPCResult("RespOther", "");
  // The literal is split because a hex escape takes in all hex digits that follow, and a and b are
  // such digits.
  if (h.name() == "garbage") return RPCResult("HelloResp", "\x0a\x05" "ab");
  return RPCResult("HelloResp", resp("hi " + h.name() + " " + std::to_string(h.n())).SerializeAsString());
}

Hello hello(const std::string& name, int n = 0) {
  Hello h;
  h.set_name(name);
  h.set_n(n);
  return h;
}

TEST(ZmqRPCClient, RequestOfDefaultsTravelsEmpty) {
  // Protobuf leaves out fields that hold their default value, so the data is empty and just the
  // type name says what was asked.
  RPCRequest r = ZmqRPCClient::CreateRequest(Hello());
  EXPECT_EQ(r.Method, "Hello");
  EXPECT_EQ(r.Data, "");
  EXPECT_EQ(ZmqRPCClient::DEFAULT_TIMEOUT, 3000);
}

TEST(ZmqRPCClient, TypedCallsInBothForms) {
  ServerThread srv(scripted);
  ZmqRPCClient client(srv.endpoint);
  EXPECT_EQ(client.Execute<HelloResp>(hello("ann", 3), 5000).text(), "hi ann 3");
  EXPECT_EQ(client.Execute<HelloResp>(ZmqRPCClient::CreateRequest(hello("bob")), 5000).text(), "hi bob 0");
  // Uses the default time-out. The request has no data at all and still gets an answer, with two
  // blanks where the empty name would stand.
  EXPECT_EQ(client.Execute<HelloResp>(hello("")).text(), "hi  0");
}

TEST(ZmqRPCClient, TypedCallFailures) {
  ServerThread srv(scripted);
  // Shared by all cases, so a failed call must leave the client usable for the next one.
  ZmqRPCClient client(srv.endpoint);
  struct Case {
    std::string name, text;
  } cases[] = {
      {"error", "RPCError: serialised error"},
      {"wrong", "Got response type RespOther, expected HelloResp"},
      {"garbage", "Malformed response message"},
  };
  for (const auto& c : cases) {
    try {
      client.Execute<HelloResp>(hello(c.name), 5000);
      ADD_FAILURE() << c.name;
    } catch (const ZmqRPCClientException& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // The untyped call hands an error reply back as it came.
  RPCResult r = client.ExecuteRPC(ZmqRPCClient::CreateRequest(hello("error")), 5000);
  EXPECT_EQ(r.Method, "RPCError");
  EXPECT_EQ(r.Data, "serialised error");
}

TEST(ZmqRPCClient, TimeoutThenTheNextCallWorks) {
  // Declared before the server so that they outlive its thread, which uses them by reference.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  ServerThread srv([&](RPCRequest& r) {
    if (r.Method == "Slow") {
      std::unique_lock<std::mutex> lk(m);
      // The predicate makes the wait end even if release was set before the thread got here.
      cv.wait(lk, [&] { return release; });
    }
    return RPCResult(r.Method + "Resp", r.Data);
  });
  ZmqRPCClient client(srv.endpoint);
  try {
    client.ExecuteRPC(RPCRequest("Slow", "1"), 100);
    ADD_FAILURE() << "no time-out";
  } catch (const ZmqRPCClientException& e) {
    EXPECT_STREQ(e.what(), "Error: Timeout waiting for response");
  }
  {
    std::lock_guard<std::mutex> lk(m);
    // Must happen in any case before the server is destroyed, since its destructor joins the
    // thread that waits for this.
    release = true;
  }
  cv.notify_all();
  // The late reply to "Slow" went with the old socket.
  RPCResult r = client.ExecuteRPC(RPCRequest("Fast", "2"), 5000);
  // A stale reply would show as SlowResp with data 1.
  EXPECT_EQ(r.Method, "FastResp");
  EXPECT_EQ(r.Data, "2");
}

// A raw REP peer that answers with the given frames.
void rawServe(zmq::socket_t& rep, const std::vector<std::string>& frames) {
  // The whole request is read first because a REP socket can't send before that. All frames but
  // the last are sent with sndmore, so a single frame goes out as a complete message.
  zmq::message_t msg;
  do (void)rep.recv(msg);
  while (msg.more());
  for (size_t i = 0; i < frames.size(); ++i)
    rep.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

TEST(ZmqRPCClient, TransportFailures) {
  zmq::context_t ctx;
  zmq::socket_t rep(ctx, zmq::socket_type::rep);
  rep.bind("tcp://127.0.0.1:*");
  ZmqRPCClient client(kv8zmq::getEndpointFromSocket(rep));
  // The call blocks until the reply comes, and this thread has to play the server meanwhile. get()
  // then rethrows the client's exception here.
  auto call = std::async(std::launch::async, [&] { return client.ExecuteRPC(RPCRequest("X", ""), 5000); });
  rawServe(rep, {"OneFrame"});
  try {
    call.get();
    ADD_FAILURE();
  } catch (const ZmqRPCClientException& e) {
    EXPECT_STREQ(e.what(), "Error: Unable to read response (1)");
  }

  // The constructor accepts any text here, and the bad endpoint is reported by the first call.
  ZmqRPCClient bad("nonsense://x");
  try {
    bad.ExecuteRPC(RPCRequest("X", ""), 100);
    ADD_FAILURE();
  } catch (const ZmqRPCClientException& e) {
    EXPECT_STREQ(e.what(), "zeromq error: Protocol not supported");
  }
}

}  // namespace
