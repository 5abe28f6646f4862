// Battery values from the power daemon: the OK rule, its changes, shutdown
// requests, the queries at start.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kv8log.h"
#include "low_battery.h"
#include "voltd.pb.h"
#include "voltdsim.h"

namespace {

// Builds the body of a value event. Flags such as extSupplyValid use the same integer field, with
// 0 or 1.
std::string value(int v) {
  PowerMessages::RespBatteryValue m;
  m.set_value_int(v);
  return m.SerializeAsString();
}

TEST(BatteryStateTest, Sequences) {
  struct Step {
    const char* topic;
    std::string body;
    std::vector<std::string> calls;  // callbacks this event causes
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first case 24 is below the 25 % limit without supply, so OK drops; supply restores it,
  // and 10 then changes nothing. Shutdown differs: each event with value 1 calls back, even a
  // repeated one. The bytes ff ff are an unfinished varint and do not parse, and battPercent shows
  // that a topic merely starting with a known name is ignored.
  const Case cases[] = {
      {"low, supply, lower",
       {{"RespBatteryValue.battPerc", value(30), {}},
        {"RespBatteryValue.battPerc", value(24), {"ok=0"}},
        {"RespBatteryValue.extSupplyValid", value(1), {"ok=1"}},
        {"RespBatteryValue.battPerc", value(10), {}}}},
      {"25 % is enough", {{"RespBatteryValue.battPerc", value(25), {}}}},
      {"shutdown twice",
       {{"RespBatteryValue.shutdownRequired", value(1), {"shutdown"}},
        {"RespBatteryValue.shutdownRequired", value(1), {"shutdown"}},
        {"RespBatteryValue.shutdownRequired", value(0), {}}}},
      {"bad bodies and other topics",
       {{"RespBatteryValue.battPerc", "\xff\xff", {}},
        {"RespBatteryValue.battIsLowBattery", value(1), {}},
        {"RespBatteryValue.battPercent", value(3), {}},
        {"Other.battPerc", value(3), {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatteryState b;
    std::vector<std::string> calls;
    b.IsBatteryOKChanged = [&](bool ok) { calls.push_back(ok ? "ok=1" : "ok=0"); };
    b.ShutdownRequested = [&] { calls.push_back("shutdown"); };
    for (const auto& s : c.steps) {
      // Cleared before each event, so a step is compared only with the callbacks it caused itself.
      calls.clear();
      b.HandleEvent(s.topic, s.body);
      EXPECT_EQ(calls, s.calls) << s.topic;
    }
  }
  // Checks the state itself, without callbacks: a bad body keeps the starting 100, and the limit
  // lies between 25 and 24.
  BatteryState b;
  EXPECT_TRUE(b.IsBatteryOK());
  b.HandleEvent("RespBatteryValue.battPerc", "\xff\xff");
  EXPECT_EQ(b.batt_perc, 100);
  b.HandleEvent("RespBatteryValue.battPerc", value(25));
  EXPECT_TRUE(b.IsBatteryOK());
  b.HandleEvent("RespBatteryValue.battPerc", value(24));
  EXPECT_FALSE(b.IsBatteryOK());
}

TEST(LowBatteryMonitorTest, QueriesAtStartAndEvents) {
  voltdsim::VoltdSim voltd("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
  // Set before Start(), so that its queries find these values.
  voltd.setValue("battPerc", 10);
  voltd.setValue("extSupplyValid", 0);
  voltd.setValue("shutdownRequired", 0);
  LowBatteryMonitor monitor(voltd.rpcEndpoint(), voltd.pubEndpoint());
  std::atomic<int> changes{0};
  std::atomic<bool> lastOk{false};
  monitor.IsBatteryOKChanged = [&](bool ok) {
    lastOk = ok;
    ++changes;
  };
  monitor.Start();
  // Checked without waiting, so the values must come from the queries Start() makes, not from a
  // later event.
  EXPECT_EQ(monitor.batt_perc, 10);
  EXPECT_FALSE(monitor.ext_supply);
  EXPECT_FALSE(monitor.IsBatteryOK());
  // A subscriber may miss what is published before it is connected; repeat.
  for (int i = 0; i < 100 && changes == 0; ++i) {
    // With the battery at 10, supply alone decides OK, so alternating it makes a change once
    // events arrive. The loop gives up after about 5 s.
    voltd.setValue("extSupplyValid", i % 2 == 0 ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(changes, 0);
  // Stopped before changes and lastOk go out of scope; they are destroyed before the monitor,
  // whose callback refers to them.
  monitor.Stop();
}

TEST(LowBatteryMonitorTest, ErrorReplyKeepsStartValues) {
  zmq::context_t ctx;
  zmq::socket_t rep(ctx, zmq::socket_type::rep);
  rep.set(zmq::sockopt::linger, 0);
  rep.bind("tcp://127.0.0.1:*");
  const std::string endpoint = kv8zmq::getEndpointFromSocket(rep);
  std::thread answer([&] {
    zmq::message_t m;
    // Without a request the receive ends after 10 s, so the join below cannot hang.
    rep.set(zmq::sockopt::rcvtimeo, 10000);
    if (!rep.recv(m)) return;
    while (m.more()) (void)rep.recv(m);
    PowerMessages::RPCError err;
    err.set_message("Unknown value name");
    rep.send(zmq::buffer(std::string("RPCError")), zmq::send_flags::sndmore);
    rep.send(zmq::buffer(err.SerializeAsString()));
  });
  // Created before Start(), so that the error logged during the queries is captured.
  kv8::LogCapture log;
  LowBatteryMonitor monitor(endpoint, "tcp://127.0.0.1:1");
  monitor.Start();
  answer.join();
  EXPECT_TRUE(log.contains("RPC error querying voltd: RPCError: "));
  // The error reply must not be taken as a value: the charge stays at its initial 100 and no
  // shutdown is flagged.
  EXPECT_EQ(monitor.batt_perc, 100);
  EXPECT_FALSE(monitor.shutdownReq);
  monitor.Stop();
}

}  // namespace
