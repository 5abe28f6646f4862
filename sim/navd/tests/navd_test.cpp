#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <zmq.hpp>

#include "gps.pb.h"
#include "navdsim/navd_protocol.h"
#include "navdsim/navd_server.h"
#include "zmq/zmq_rpc.h"

using namespace navdsim;
using namespace std::chrono_literals;

namespace {

template <typename M>
std::string Ser(const M& m) {
  return m.SerializeAsString();
}

GPSMessages::RPCSimpleReq Simple(GPSMessages::RPCRequestType t) {
  GPSMessages::RPCSimpleReq r;
  r.set_reqtype(t);
  return r;
}

TEST(NavdProtocol, RequestsAndReplies) {
  GPSMessages::Enable off;
  off.set_en_gps(false);
  struct Case {
    std::string method, data, failing;
    std::string replyMethod;
    std::string errorText;  // for RPCError
  } cases[] = {
      {"Enable", Ser(off), "", "RPCSimpleResp", ""},
      {"RPCSimpleReq", Ser(Simple(GPSMessages::GPS_STATUS)), "", "RespStatus", ""},
      {"RPCSimpleReq", Ser(Simple(GPSMessages::GPS_SAT_STATUS)), "", "RespSatStatus", ""},
      {"RPCSimpleReq", Ser(Simple(GPSMessages::COLD_RESET)), "", "RPCError", "Unsupported request type"},
      {"RPCSimpleReq", Ser(Simple(GPSMessages::GPS_STATUS)), "GPS_STATUS", "RPCError", "Scripted failure"},
      {"Enable", Ser(off), "Enable", "RPCError", "Scripted failure"},
      {"Enable", "\xff\xff", "", "RPCError", "Malformed message"},
      {"Frobnicate", "", "", "RPCError", "Unknown RPC method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.failing);
    // A fresh State for each row keeps one row's scripted failure or Enable from reaching the
    // next. The failing name is the request type for a simple request, as in GPS_STATUS, and the
    // method name for Enable.
    State state;
    if (!c.failing.empty()) state.Change([&](Script& s) { s.failing.insert(c.failing); });
    Reply r = HandleRequest(state, c.method, c.data);
    EXPECT_EQ(c.replyMethod, r.method);
    if (r.method == "RPCError") {
      GPSMessages::RPCError e;
      ASSERT_TRUE(e.ParseFromString(r.data));
      EXPECT_EQ(c.errorText, e.message());
    }
    // The one row with this reply sent en_gps false, so the request must have changed the state as
    // well as been answered.
    if (r.method == "RPCSimpleResp") {
      EXPECT_FALSE(state.Get().enabled);
    }
    if (r.method == "RespSatStatus") {
      GPSMessages::RespSatStatus s;
      ASSERT_TRUE(s.ParseFromString(r.data));
      // No CNO list is scripted here, so this is the default satellite count.
      EXPECT_EQ(8, s.sats_size());
    }
  }
}

TEST(NavdProtocol, SatellitesFollowTheCnoList) {
  struct Case {
    std::vector<int32_t> cno;
    // A CNO of 0 lists a satellite as seen but not used: {0, 30, 40} gives 3 satellites with 2
    // used. An empty list falls back to the default of 8, all used.
    int count, used;
  } cases[] = {{{0, 30, 40}, 3, 2}, {{}, 8, 8}, {{25}, 1, 1}};
  for (const auto& c : cases) {
    State state;
    state.Change([&](Script& s) { s.cno = c.cno; });
    Reply r = HandleRequest(state, "RPCSimpleReq", Ser(Simple(GPSMessages::GPS_SAT_STATUS)));
    GPSMessages::RespSatStatus s;
    ASSERT_TRUE(s.ParseFromString(r.data));
    ASSERT_EQ(c.count, s.sats_size());
    int used = 0;
    for (int i = 0; i < s.sats_size(); ++i) {
      used += s.sats(i).svused();
      if (!c.cno.empty()) {
        EXPECT_EQ(c.cno[i], s.sats(i).cno());
      }
    }
    EXPECT_EQ(c.used, used);
  }
}

TEST(NavdProtocol, StatusWireNumbersAndValidity) {
  Script s;
  s.validFix = true;
  s.validUtc = false;
  // A valid fix with no satellites: valid_fix has to follow the script's flag and not the count.
  s.satellites = 0;
  s.extAntenna = false;
  auto st = StatusOf(s);
  std::string wire = st.SerializeAsString();
  // status_is_valid travels as field 9 (0x48), enabled as field 1 (0x08).
  EXPECT_EQ(std::string("\x08\x01", 2), wire.substr(0, 2));
  EXPECT_NE(std::string::npos, wire.find(std::string("\x48\x01", 2)));
  EXPECT_TRUE(st.valid_fix());
  EXPECT_FALSE(st.valid_utc_time());

  GPSMessages::EventTimePulse p;
  ASSERT_TRUE(p.ParseFromString(TimePulseData(s, 1700000000)));
  // The pulse sent for edge 1700000000 names the second after it. It is marked invalid although
  // the fix is valid, because validUtc is off.
  EXPECT_EQ(1700000001, p.unixtime());
  EXPECT_FALSE(p.is_valid());
}

TEST(Oscillator, CountsFollowTheDac) {
  int32_t dac = 41234;
  OscillatorModel osc([&] { return dac; });
  // The first call sets the starting second, so later differences measure whole seconds from here.
  uint32_t a = osc.CountAt(100);
  uint32_t b = osc.CountAt(101);
  EXPECT_EQ(19200000u, b - a);
  // The model reads the DAC when CountAt is called, so the new value applies to the whole ten
  // seconds since the previous edge.
  dac = 41234 + 1000;  // 1000 ppb fast
  uint32_t c = osc.CountAt(111);
  EXPECT_EQ(192000192u, c - b);  // 10 s of 19 200 019.2
  // The raw counter is 32 bits wide and wraps.
  uint32_t last = c;
  bool wrapped = false;
  // 300 s at about 19.2 million counts is some 5.76e9, more than 2^32, so at least one wrap must
  // fall inside the loop.
  for (int64_t sec = 112; sec < 112 + 300; ++sec) {
    uint32_t n = osc.CountAt(sec);
    wrapped |= n < last;
    uint32_t d = n - last;  // modulo 2^32
    // The rate is 19200019.2, and the carried fraction makes some seconds one count longer than
    // the others.
    EXPECT_TRUE(d == 19200019u || d == 19200020u) << d;
    last = n;
  }
  EXPECT_TRUE(wrapped);
}

// The stand-in on loopback ports of the system's choice.
class Server : public ::testing::Test {
 protected:
  std::shared_ptr<State> state = std::make_shared<State>();
  // The wildcard ports let test runs share a machine; the tests read the real addresses from
  // Bound().
  NavdServer server{state, {"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*"}};
  zmq::context_t ctx;

  zmq::socket_t Sub(const std::string& ep, const std::string& topic) {
    zmq::socket_t s(ctx, zmq::socket_type::sub);
    s.set(zmq::sockopt::subscribe, topic);
    // A message that never comes then fails the test after 5 s instead of hanging it.
    s.set(zmq::sockopt::rcvtimeo, 5000);
    s.connect(ep);
    return s;
  }
  // One two-frame message, or empty strings after the time-out.
  std::pair<std::string, std::string> Recv(zmq::socket_t& s) {
    zmq::message_t t, d;
    if (!s.recv(t)) return {};
    if (!s.recv(d)) return {};
    return {t.to_string(), d.to_string()};
  }
};

TEST_F(Server, AnswersRequests) {
  ZmqRPCClient client(server.Bound().rpc);
  GPSMessages::Enable en;
  en.set_en_gps(true);
  EXPECT_EQ(GPSMessages::GPS_ENABLE, client.Execute<GPSMessages::RPCSimpleResp>(en, 3000).reqtype());
  auto st = client.Execute<GPSMessages::RespStatus>(Simple(GPSMessages::GPS_STATUS), 3000);
  EXPECT_TRUE(st.valid_utc_time());
  // A one-frame request is still answered, with an RPCError.
  zmq::socket_t req(ctx, zmq::socket_type::req);
  req.set(zmq::sockopt::rcvtimeo, 5000);
  req.connect(server.Bound().rpc);
  req.send(zmq::str_buffer("Enable"));
  zmq::message_t m1, m2;
  ASSERT_TRUE(req.recv(m1));
  EXPECT_EQ("RPCError", m1.to_string());
  // The check of more() comes first, so a reply of one frame fails at once and does not wait for a
  // second one.
  ASSERT_TRUE(m1.more() && req.recv(m2));
  GPSMessages::RPCError err;
  ASSERT_TRUE(err.ParseFromString(m2.to_string()));
  EXPECT_EQ("Malformed request", err.message());
  // From here the server answers this request with an RPCError, which the client must turn into an
  // exception.
  state->Change([](Script& s) { s.failing.insert("GPS_STATUS"); });
  EXPECT_THROW(client.Execute<GPSMessages::RespStatus>(Simple(GPSMessages::GPS_STATUS), 3000), std::exception);
}

TEST_F(Server, TimePulsesFollowTheEdgesAndTheScript) {
  state->Change([](Script& s) { s.latency = 30ms; });
  auto sub = Sub(server.Bound().pulse, "");
  std::vector<int64_t> seen;
  for (int i = 0; i < 2; ++i) {
    auto m = Recv(sub);
    int64_t arrived = RealtimeNanos();
    GPSMessages::EventTimePulse p;
    ASSERT_TRUE(p.ParseFromString(m.second));
    EXPECT_TRUE(p.is_valid());
    // Sent after the edge of second unixtime - 1, not before.
    EXPECT_GE(arrived, (p.unixtime() - 1) * kNanosPerSecond + 30000000);
    seen.push_back(p.unixtime());
  }
  EXPECT_EQ(seen[0] + 1, seen[1]);
  // Dropped and duplicated messages.
  state->Change([](Script& s) { s.loseMessages = 1; s.duplicateMessages = 1; });
  GPSMessages::EventTimePulse a, b, c;
  ASSERT_TRUE(a.ParseFromString(Recv(sub).second));
  ASSERT_TRUE(b.ParseFromString(Recv(sub).second));
  EXPECT_EQ(a.unixtime(), b.unixtime());
  EXPECT_GE(a.unixtime(), seen[1] + 2);
  ASSERT_TRUE(c.ParseFromString(Recv(sub).second));
  EXPECT_EQ(a.unixtime() + 1, c.unixtime());
}

TEST_F(Server, StatusEventsOnChange) {
  // A clock that stands still: no 5 s repeat, so a lost-fix event can only
  // come from the change itself.
  NavdServer still(state, {"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*"},
                   [] { return int64_t{1700000000} * kNanosPerSecond; });
  auto sub = Sub(still.Bound().status, "EventStatus");
  // The subscription is in place once an asked-for event arrives.
  sub.set(zmq::sockopt::rcvtimeo, 50);
  bool subscribed = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !subscribed && std::chrono::steady_clock::now() < until;) {
    still.PublishStatus();
    subscribed = !Recv(sub).first.empty();
  }
  ASSERT_TRUE(subscribed);
  // From now on no event is asked for, so the wait has to be long enough for the one the change
  // brings.
  sub.set(zmq::sockopt::rcvtimeo, 10000);
  // Two changes: an asked-for event still pending can stand in for one only.
  const std::function<void(Script&)> changes[] = {[](Script& s) { s.satellites = 3; },
                                                  [](Script& s) { s.validFix = false; }};
  for (const auto& change : changes) {
    state->Change(change);
    // Built after the change, this is the exact data the event must carry.
    const std::string wanted = StatusEventData(state->Get());
    // Events sent before the change carry the old status; it follows them.
    for (;;) {
      auto m = Recv(sub);
      // A time-out gives an empty topic, which fails here and leaves the test, so the loop cannot
      // run for ever when no event comes.
      ASSERT_EQ("EventStatus", m.first) << "no status event on the change";
      if (m.second == wanted) break;
    }
  }
}

}  // namespace
