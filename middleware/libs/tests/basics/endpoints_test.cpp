/*
 * Pins the endpoint texts and port numbers of the kv8zmq helpers, then runs the helpers that work
 * on real sockets. The first two tests compare tables of values and open nothing. The later ones
 * bind to loopback with a wildcard port, so they need no particular port to be free, and
 * getEndpointFromSocket tells which port was chosen.
 */
#include <gtest/gtest.h>

#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

#include "signal_storm.h"

namespace {

// Texts only, nothing binds: `endpoint` is the all-interfaces form, used
// for the updater's public ports 3001/3002 only; `localEndpoint` the
// loopback form of every internal one.
TEST(Endpoints, Texts) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {kv8zmq::endpoint(kv8zmq::UPDATER_EVT_PUB), "tcp://0.0.0.0:3001"},
      {kv8zmq::endpoint(kv8zmq::UPDATER_STREAM_SUB), "tcp://0.0.0.0:3002"},
      {kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC), "tcp://127.0.0.1:6000"},
      {kv8zmq::address(5000, 5001, "10.0.0.2").rpc, "tcp://10.0.0.2:5000"},
      {kv8zmq::address(5000, 5001, "10.0.0.2").pub, "tcp://10.0.0.2:5001"},
      {kv8zmq::chronodAddress("127.0.0.1").rpc, "tcp://127.0.0.1:6000"},
      {kv8zmq::chronodAddress("127.0.0.1").pub, "tcp://127.0.0.1:6001"},
      {kv8zmq::voltdAddress("h").rpc, "tcp://h:5000"},
      {kv8zmq::voltdAddress("h").pub, "tcp://h:5001"},
      {kv8zmq::navdAddress("h").rpc, "tcp://h:8000"},
      {kv8zmq::navdAddress("h").pub, "tcp://h:8002"},
  };
  // A mismatch does not end the loop, so one run reports every wrong row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Endpoints, PortTable) {
  // Pairs constants with literal numbers, so renumbering a port fails here until its row is
  // changed too.
  const int table[][2] = {
      {kv8zmq::UPDATER_RPC, 3000},        {kv8zmq::UPDATER_EVT_PUB, 3001},
      {kv8zmq::UPDATER_STREAM_SUB, 3002}, {kv8zmq::UI_WATCHDOG_RPC, 4000},
      {kv8zmq::VOLTD_RPC, 5000},          {kv8zmq::VOLTD_PUB, 5001},
      {kv8zmq::CHRONOD_RPC, 6000},        {kv8zmq::CHRONOD_PUB, 6001},
      {kv8zmq::TALLYD_RPC, 7000},         {kv8zmq::TALLYD_PUB, 7001},
      {kv8zmq::NAVD_RPC, 8000},           {kv8zmq::NAVD_TIMEPULSE_PUB, 8001},
      {kv8zmq::NAVD_EVT_PUB, 8002},       {kv8zmq::HUBD_RPC, 9000},
      {kv8zmq::HUBD_PUB, 9001},           {kv8zmq::HUBD_ROUTER_RPC, 9002},
      {kv8zmq::HUBD_ROUTER_PUB, 9003},    {kv8zmq::HUBD_NET_RPC, 9004},
      {kv8zmq::HUBD_NET_PUB, 9005},       {kv8zmq::HUBD_USB_RPC, 9006},
      {kv8zmq::HUBD_USB_PUB, 9007},       {kv8zmq::HUBD_BT_RPC, 9008},
      {kv8zmq::HUBD_BT_PUB, 9009},        {kv8zmq::KORVEXNET_RPC_PORT, 9100},
      {kv8zmq::KORVEXNET_EVT_PORT, 9101}, {kv8zmq::KORVEXNET_LOCAL_DATA_PORT_RX, 9102},
      {kv8zmq::KORVEXNET_LOCAL_DATA_PORT_TX, 9103},
  };
  // A failure prints the two numbers but not the constant's name; the expected number leads to the
  // row.
  for (const auto& row : table) EXPECT_EQ(row[0], row[1]);
}

TEST(Endpoints, BoundEndpointReportsTheChosenPort) {
  zmq::context_t ctx;
  zmq::socket_t s(ctx, zmq::socket_type::rep);
  s.bind("tcp://127.0.0.1:*");
  std::string ep = kv8zmq::getEndpointFromSocket(s);
  ASSERT_EQ(ep.rfind("tcp://127.0.0.1:", 0), 0u) << ep;
  int port = std::stoi(ep.substr(16));
  EXPECT_GT(port, 0);
  // stoi ignores anything after the digits; building the text again from the number catches such a
  // tail.
  EXPECT_EQ(ep, "tcp://127.0.0.1:" + std::to_string(port));
}

}  // namespace

struct SilentRPC : ZmqRPC {
  using ZmqRPC::ZmqRPC;
  RPCResult Execute(RPCRequest&) override { return {}; }
};

// A signal during a bind or connect (a stop signal at start-up) does not end
// it with EINTR, though the handler asks for restarts: libzmq does not
// restart. Signals are sent without pause while sockets are set up.
TEST(Endpoints, BindAndConnectSurviveSignals) {
  zmq::context_t ctx;
  const auto storm = kv8test::UnderSignalStorm(300, [&] {
    zmq::socket_t pub(ctx, zmq::socket_type::pub);
    // With linger 0 the context does not wait for unsent messages when it is destroyed.
    pub.set(zmq::sockopt::linger, 0);
    kv8zmq::bindRetrying(pub, "tcp://127.0.0.1:*");
    zmq::socket_t sub(ctx, zmq::socket_type::sub);
    sub.set(zmq::sockopt::linger, 0);
    // The publisher was bound with a wildcard, so the subscriber has to ask for the real endpoint.
    kv8zmq::connectRetrying(sub, kv8zmq::getEndpointFromSocket(pub));
    SilentRPC rpc(ctx, "tcp://127.0.0.1:*");
  });
  EXPECT_EQ(storm.failures, 0) << storm.lastError;
}
