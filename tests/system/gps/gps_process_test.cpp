// The real chronod inside private namespaces, with the timing-unit simulator
// latching a GNSS pulse every second and the navd stand-in reporting the same
// edges: the alignment reaches SS_SYNCED, a calibration check and a
// re-calibration start and stop, and the raw counts of calibration never
// reach the alignment. CAP_SYS_TIME is dropped and /dev/rtc is a plain file;
// a time namespace gives chronod an uptime past its warm-up.
#include <gtest/gtest.h>

#include <zmq.hpp>

#include "process_util.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

using namespace std::chrono_literals;

namespace {

// Both paths are read or served by the simulated device: kAttrDir is handed to it at start, and
// kDacAttr is where the recalibration test reads the DAC back.
const std::string kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";
const std::string kDacAttr = "/sys/bus/iio/devices/iio:device0/out_voltage0_raw";

// Every field, also those at their default: "name: value" separated by blanks.
std::string AllFields(const google::protobuf::Message& m) {
  // Reflection visits the fields by index, which is their order in the .proto file, and prints
  // unset ones too. So a test can match "time_remaining: 0", or two neighbouring fields in one
  // string such as "old_status: A new_status: B". A type without a case prints as "?".
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    std::string v;
    switch (f->cpp_type()) {
      case google::protobuf::FieldDescriptor::CPPTYPE_ENUM: v = r->GetEnum(m, f)->name(); break;
      case google::protobuf::FieldDescriptor::CPPTYPE_STRING: v = "\"" + r->GetString(m, f) + "\""; break;
      case google::protobuf::FieldDescriptor::CPPTYPE_UINT32: v = std::to_string(r->GetUInt32(m, f)); break;
      case google::protobuf::FieldDescriptor::CPPTYPE_INT32: v = std::to_string(r->GetInt32(m, f)); break;
      case google::protobuf::FieldDescriptor::CPPTYPE_BOOL: v = r->GetBool(m, f) ? "true" : "false"; break;
      default: v = "?"; break;
    }
    out += (out.empty() ? "" : " ") + f->name() + ": " + v;
  }
  return out;
}

// The RPC method is the message's own type name without its package, so sending another request
// only takes another message type. Each call opens a client of its own.
RPCResult Call(const google::protobuf::Message& m) {
  ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
  return rpc.ExecuteRPC(RPCRequest(m.GetDescriptor()->name(), m.SerializeAsString()), 5000);
}

RPCResult Simple(TuMessages::RPCRequestType t) {
  TuMessages::RPCSimpleReq r;
  r.set_reqtype(t);
  return Call(r);
}

// The method check is non-fatal because gtest's ASSERT macros need a void function. After a wrong
// reply the parse still runs, and the caller's own checks judge the result.
TuMessages::RespGPSSyncStatus SyncStatus() {
  TuMessages::RespGPSSyncStatus s;
  auto r = Simple(TuMessages::GPS_SYNC_STATUS);
  EXPECT_EQ("RespGPSSyncStatus", r.Method);
  s.ParseFromString(r.Data);
  return s;
}

class GpsProcess : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; the macro must be a string literal, as it is
  // joined to "sh " at compile time.
  static void SetUpTestSuite() { ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0); }

  void SetUp() override {
    // Start order matters: the device must report its mounts and navd its readiness before the
    // next process starts, so that chronod comes up with both in place.
    device.Start({TUDEVICE_BIN, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks", "--pps"}, dir,
                 "tudevice", true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 10s)) << device.Err();
    navd.Start({NAVD_BIN, "--latency", "80", "--jitter", "20"}, dir, "navd", true);
    ASSERT_TRUE(Proc::WaitFor(navd.outPath, "navd ready", 10s)) << navd.Err();
    // A chain of execs: unshare sets the boot-time offset (2000 s), then setpriv takes the
    // capability out of the bounding set, so chronod cannot regain it when it is executed.
    chronod.Start({"/usr/bin/unshare", "--time", "--boottime", "2000", "/usr/bin/setpriv", "--bounding-set",
                   "-sys_time", CHRONOD_BIN, "-d"},
                  dir, "chronod");
    // Subscriptions match by prefix: "EventCalib" also covers the check's status and error topics.
    // They are set before any test sends a request, so the events it causes are not missed.
    sub.set(zmq::sockopt::subscribe, "EventGPSSync");
    sub.set(zmq::sockopt::subscribe, "EventCalib");
    // In milliseconds: a silent socket hands control back to Expect five times a second, so its
    // deadline is kept.
    sub.set(zmq::sockopt::rcvtimeo, 200);
    sub.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Polls until chronod answers: a failed call throws and is swallowed, and the next round tries
    // with a new client. The return on "Pong" leaves SetUp, so FAIL is reached only after 20 s.
    while (std::chrono::steady_clock::now() < end) {
      try {
        ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
        if (rpc.ExecuteRPC(RPCRequest("Ping", ""), 1000).Method == "Pong") return;
      } catch (const std::exception&) {
      }
    }
    FAIL() << "chronod does not answer: " << chronod.Err();
  }
  void TearDown() override {
    // chronod goes first, while the device and navd it talks to still run. gtest calls this after
    // a failed SetUp too.
    chronod.Signal(SIGTERM);
    int status;
    if (!chronod.Wait(status, 10s)) chronod.Kill();
    navd.Kill();
    device.Send("quit\n");
    if (!device.Wait(status, 10s)) device.Kill();
  }

  // Waits for the status event `name` whose text form contains `part`.
  std::string Expect(const std::string& name, const std::string& part, std::chrono::seconds limit = 15s) {
    // Events are consumed as they are read, and those that don't match are dropped for later
    // calls. Successive calls therefore check the order of events, and must be written in the
    // order chronod sends them. A timeout is a non-fatal failure and returns an empty string.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      zmq::message_t t, d;
      if (!sub.recv(t)) continue;
      // An event is two message parts, the topic and then the serialized payload; one without a
      // payload is skipped.
      if (!t.more() || !sub.recv(d)) continue;
      std::string topic = t.to_string();
      std::unique_ptr<google::protobuf::Message> m;
      if (topic == "EventGPSSync") m = std::make_unique<TuMessages::EventGPSSync>();
      else if (topic == "EventCalibCheckStatus") m = std::make_unique<TuMessages::EventCalibCheckStatus>();
      else if (topic == "EventCalibCheckError") m = std::make_unique<TuMessages::EventCalibCheckError>();
      else if (topic == "EventCalibStatus") m = std::make_unique<TuMessages::EventCalibStatus>();
      else if (topic == "EventCalibError") m = std::make_unique<TuMessages::EventCalibError>();
      else continue;
      m->ParseFromString(d.to_string());
      std::string text = AllFields(*m);
      // Kept across calls, so a failure also lists the events that earlier calls consumed.
      seen += topic + " {" + text + "}\n";
      if (topic == name && text.find(part) != std::string::npos) return text;
    }
    ADD_FAILURE() << "no " << name << " with " << part << "; seen:\n" << seen << chronod.Err();
    return "";
  }
  void WaitSynced() {
    // Needs an alignment that is still disabled, since the first transition expected starts there:
    // call it once per test. Only a refused request is fatal here; a missing event is recorded and
    // the test goes on.
    TuMessages::GPSSetSync set;
    set.set_mode(TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    ASSERT_EQ("RPCSimpleResp", Call(set).Method);
    Expect("EventGPSSync", "old_status: GPS_SYNC_STATUS_DISABLED new_status: GPS_SYNC_STATUS_WAIT_FIRST_SYNC");
    Expect("EventGPSSync", "old_status: GPS_SYNC_STATUS_WAIT_FIRST_SYNC new_status: GPS_SYNC_STATUS_SYNCED");
  }

  std::string dir = "/mnt/data";
  Proc device, navd, chronod;
  zmq::context_t ctx;
  // Declared after ctx so that it is destroyed first; a context waits for its open sockets when it
  // is terminated.
  zmq::socket_t sub{ctx, zmq::socket_type::sub};
  std::string seen;
};

TEST_F(GpsProcess, AlignmentReachesSyncAndStaysThroughACalibrationCheck) {
  ASSERT_NO_FATAL_FAILURE(WaitSynced());
  std::this_thread::sleep_for(3s);
  auto st = SyncStatus();
  EXPECT_EQ(TuMessages::GPS_SYNC_STATUS_SYNCED, st.sync_status());
  EXPECT_EQ(1u, st.sync_count());  // the counter stays on GPS time

  // The reply only accepts the request; progress and outcome arrive as events.
  ASSERT_EQ("RPCSimpleResp", Simple(TuMessages::CHECK_CALIBRATION).Method);
  Expect("EventCalibCheckStatus", "status: CCS_WAIT_GPS");
  Expect("EventCalibCheckStatus", "status: CCS_STARTED time_remaining: 60");
  std::this_thread::sleep_for(3s);  // raw oscillator counts arrive as GNSS pulses
  st = SyncStatus();
  EXPECT_EQ(TuMessages::GPS_SYNC_MODE_CONTINUOUS, st.mode());
  EXPECT_EQ(TuMessages::GPS_SYNC_STATUS_SYNCED, st.sync_status());
  // Still 1: the raw counts did not cause a second synchronisation.
  EXPECT_EQ(1u, st.sync_count());

  ASSERT_EQ("RPCSimpleResp", Simple(TuMessages::STOP_CALIBRATION).Method);
  Expect("EventCalibCheckStatus", "status: CCS_DONE time_remaining: 0");
  Expect("EventCalibCheckError", "error_msg: \"Aborted\"");
  // Back on tick counts, the alignment keeps pairing.
  std::this_thread::sleep_for(4s);
  st = SyncStatus();
  EXPECT_EQ(TuMessages::GPS_SYNC_STATUS_SYNCED, st.sync_status());
  EXPECT_EQ(0, st.last_tick_diff());
}

// The tick counter minus the realtime clock, in ticks.
int64_t CounterOffset() {
  // A tick is 20 µs, 50000 to the second: half a second is 500000000 / 20000 = 25000 ticks.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 50000 + ts.tv_nsec / 20000;
  return std::stoll(Proc::Read("/dev/ticks")) - now;
}

TEST_F(GpsProcess, PulseFramesLaterThanNavdsMessagesStillAlignToTheSameSecond) {
  // The timing unit's frame leaves 300 ms after the edge, navd's message
  // about 80 ms after it: the message comes first.
  device.Send("pps delay 300\n");
  // Longer than one pulse period, so a pulse with the new delay comes before the alignment starts.
  std::this_thread::sleep_for(1500ms);
  ASSERT_NO_FATAL_FAILURE(WaitSynced());
  std::this_thread::sleep_for(3s);
  auto st = SyncStatus();
  EXPECT_EQ(TuMessages::GPS_SYNC_STATUS_SYNCED, st.sync_status());
  EXPECT_EQ(0, st.last_tick_diff());
  const int64_t off = CounterOffset();
  // 10000 ticks are 200 ms. Pairing a pulse with the neighbouring second would show as about
  // 50000.
  EXPECT_LT(std::llabs(off), 10000) << "the counter is " << off << " ticks off the edges' time";
}

TEST_F(GpsProcess, OffsetAfterSyncIsCorrectedNotKept) {
  struct Case {
    const char* what;
    bool navdStep;
    // Both cases expect 50000 because navd's step from the first is never undone and still holds
    // in the second.
    int64_t gpsAhead;  // GPS time minus the realtime clock afterwards, in ticks
  } cases[] = {{"navd's time steps one second ahead", true, 50000},
               {"a client moves the counter back", false, 50000}};
  ASSERT_NO_FATAL_FAILURE(WaitSynced());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.navdStep) {
      navd.Send("step 1\n");
    } else {
      TuMessages::SetTickTime t;
      t.set_use_absolute(false);
      // About 0.7 s back. Were the offset kept, the check below would see about -34779 ticks, well
      // past its limit of 10000.
      t.set_relative_ticks(-34779);
      // The counter moves; setting the system clock after it fails here
      // (no CAP_SYS_TIME), which the reply reports.
      Call(t);
    }
    // The alignment must notice the offset and recover by itself: no new GPSSetSync is sent.
    Expect("EventGPSSync", "old_status: GPS_SYNC_STATUS_SYNCED new_status: GPS_SYNC_STATUS_INVALID_TIME");
    Expect("EventGPSSync", "old_status: GPS_SYNC_STATUS_INVALID_TIME new_status: GPS_SYNC_STATUS_SYNCED");
    std::this_thread::sleep_for(2s);
    auto st = SyncStatus();
    EXPECT_EQ(TuMessages::GPS_SYNC_STATUS_SYNCED, st.sync_status());
    EXPECT_EQ(TuMessages::GPS_SYNC_MODE_CONTINUOUS, st.mode());
    const int64_t off = CounterOffset() - c.gpsAhead;
    EXPECT_LT(std::llabs(off), 10000) << "the counter is " << off << " ticks off GPS time";
  }
}

TEST_F(GpsProcess, RecalibrationStopRestoresTheDac) {
  ASSERT_EQ("RPCSimpleResp", Simple(TuMessages::EXEC_CALIBRATION).Method);
  Expect("EventCalibStatus", "status: CS_WAIT_GPS");
  Expect("EventCalibStatus", "status: CS_WARMUP");
  // A check is refused while a recalibration runs, and the refusal leaves that run in place for
  // the stop below to end.
  EXPECT_EQ("RPCError", Simple(TuMessages::CHECK_CALIBRATION).Method);
  ASSERT_EQ("RPCSimpleResp", Simple(TuMessages::STOP_CALIBRATION).Method);
  Expect("EventCalibStatus", "status: CS_DONE time_remaining: 0");
  Expect("EventCalibError", "error_msg: \"Aborted\"");
  EXPECT_EQ("36000", Proc::Read(kDacAttr));
}

TEST_F(GpsProcess, NavdRefusingTheReceiverEndsTheRunWithItsError) {
  navd.Send("fail Enable on\n");
  // Send gives no confirmation, so this leaves navd time to take the command before chronod turns
  // to it.
  std::this_thread::sleep_for(200ms);
  // The request itself is accepted; navd's refusal shows only in the events that end the run.
  ASSERT_EQ("RPCSimpleResp", Simple(TuMessages::CHECK_CALIBRATION).Method);
  Expect("EventCalibCheckStatus", "status: CCS_DONE time_remaining: 0");
  Expect("EventCalibCheckError", "Unable to query navd");
}

}  // namespace
