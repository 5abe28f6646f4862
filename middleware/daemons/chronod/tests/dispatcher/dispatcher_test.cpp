/*
 * Exercises the RPC dispatcher from method name and serialized body to the reply, with a real
 * TuService and TuEvents behind it. The fixture supplies a fake attribute store, a fake clock, a
 * simulated timing unit, temporary device files and a recorder for published events. Tests call
 * TuRPC::Execute directly through the Call and Simple helpers, which unpack the reply into a
 * Reply, so no message travels over a socket. The tables fix the reply type, request number and
 * error text; later tests follow side effects on clocks, event queue and calibration controls.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <sys/stat.h>
#include <map>
#include <mutex>

#include "fake_clock.h"
#include "fake_store.h"
#include "kv8log.h"
#include "tu_events.h"
#include "tu_rpc.h"
#include "tu_service.h"
#include "tusim/timing_unit_sim.h"

using namespace TuMessages;

namespace {

// Stands in for the event publisher and keeps what would be sent. The lock allows AddMessage and
// Sent to run on different threads, and Sent returns a copy, so a test can examine it while more
// messages arrive.
class Recorder : public ProtobufEvents {
 public:
  void AddMessage(const ProtobufEventMsg& m) override {
    std::lock_guard<std::mutex> lk(mtx);
    sent.push_back(m);
  }
  std::vector<ProtobufEventMsg> Sent() {
    std::lock_guard<std::mutex> lk(mtx);
    return sent;
  }
  std::mutex mtx;
  std::vector<ProtobufEventMsg> sent;
};

// For replies other than RPCSimpleResp and RPCError, reqtype stays 0 and the test has to parse
// data itself.
struct Reply {
  std::string method;
  uint32_t reqtype = 0;  // of RPCSimpleResp or RPCError
  std::string message;   // of RPCError
  std::string data;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/chronod-rpc.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The attributes must exist before TuService is created: its constructor throws unless
    // /status/ready holds a nonzero number, and its getters throw on an attribute that cannot be
    // read.
    const std::string B = "/tu";
    for (const char* a : {"/config/evt_mask_redg", "/config/evt_mask_fedg", "/config/op_mask", "/config/tim_out_state",
                          "/config/tim_out_trig", "/config/tim_inp_i0_mirror", "/config/tim_inp_i1_mirror",
                          "/config/evt_noise_mask", "/config/nf_time_line0", "/config/nf_time_line1",
                          "/config/inp_i0_limit_high_mV", "/config/inp_i0_limit_low_mV",
                          "/config/inp_i1_limit_high_mV", "/config/inp_i1_limit_low_mV", "/status/timinp_lines"})
      store->values[B + a] = "0";
    store->values[B + "/status/ready"] = "1";
    store->values[B + "/status/version"] = "2.4.1";
    service = std::make_unique<TuService>(B, store, TuIdentity{[] { return 42u; }, [] { return 3u; },
                                                               [] { return std::string("cadrix-000042"); }});
    events = std::make_unique<TuEvents>(sim.SlavePath(), publisher);
    TuRPCPlatform platform;
    platform.clock = clock;
    files.serialno = dir + "/serialno";
    files.hwcsd = dir + "/hwcsd";
    files.appVersion = dir + "/VERSION";
    files.tuVersion = dir + "/TU_VERSION";
    files.buildDate = dir + "/BUILDDATE";
    WriteFile(files.serialno, "42\n");
    WriteFile(files.hwcsd, "3\n");
    WriteFile(files.appVersion, "2.4.1\n");
    WriteFile(files.tuVersion, "1.7.9\n");
    WriteFile(files.buildDate, "202401021530\n");
    // Reads the files anew at each call, so a test can damage one after SetUp and see the effect
    // in the next reply.
    platform.deviceInfo = [this] { return ReadDeviceInfo(files); };
    platform.dacCalibrationFile = dir + "/dac";
    platform.rtcCalibrationFile = dir + "/rtc";
    // The wildcard lets ZeroMQ pick a free port, so parallel test runs do not collide.
    rpc = std::make_unique<TuRPC>(ctx, "tcp://127.0.0.1:*", platform);
    rpc->SetTuService(service.get());
    rpc->SetTuEvents(events.get());
  }
  void TearDown() override {
    // rpc holds plain pointers to events and service, so it has to go before them.
    rpc.reset();
    events.reset();
    std::system(("rm -rf " + dir).c_str());
  }

  // Takes raw bytes, so a test can also send bodies that do not parse. The EXPECTs make a reply
  // that cannot be decoded fail the test instead of passing as empty fields.
  Reply Call(const std::string& method, const std::string& data) {
    RPCRequest req(method, data);
    RPCResult res = rpc->Execute(req);
    Reply r{res.Method, 0, "", res.Data};
    if (res.Method == "RPCError") {
      RPCError e;
      EXPECT_TRUE(e.ParseFromString(res.Data));
      r.reqtype = static_cast<uint32_t>(e.reqtype());
      r.message = e.message();
    } else if (res.Method == "RPCSimpleResp") {
      RPCSimpleResp s;
      EXPECT_TRUE(s.ParseFromString(res.Data));
      r.reqtype = static_cast<uint32_t>(s.reqtype());
    }
    return r;
  }
  // The method name is the message's own type name, which is what the dispatcher selects on.
  Reply Call(const google::protobuf::Message& m) { return Call(m.GetDescriptor()->name(), m.SerializeAsString()); }
  // Takes an int so that numbers outside the supported requests can be sent as well.
  Reply Simple(int type) {
    RPCSimpleReq q;
    q.set_reqtype(static_cast<RPCRequestType>(type));
    return Call(q);
  }

  // Declared before rpc and therefore destroyed after it; a ZeroMQ context cannot finish closing
  // while sockets are still open.
  zmq::context_t ctx;
  tusim::TimingUnitSim sim;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Recorder> publisher = std::make_shared<Recorder>();
  std::unique_ptr<TuService> service;
  std::unique_ptr<TuEvents> events;
  std::unique_ptr<TuRPC> rpc;
  DeviceInfoFiles files;
  // A previous case may have left a directory at this path. unlink removes a file and rmdir an
  // empty directory, so one of the two clears the way and the other fails without harm.
  static void WriteFile(const std::string& path, const char* content) {
    unlink(path.c_str());
    rmdir(path.c_str());
    if (content) std::ofstream(path) << content;
  }
  std::string dir;
};

constexpr uint32_t kNone = TuRPC::kNoRequestType;

template <typename T>
std::string Bytes(T msg) {
  return msg.SerializeAsString();
}

TEST_F(DispatcherTest, EveryMethodGetsItsReply) {
  RegisterEventHandler reg;
  reg.set_id("ui");
  ConfirmEvent conf;
  conf.set_id("ui");
  conf.set_ack(false);
  ClearAllEvents clr;
  clr.set_id("ui");
  ConfirmEvent confUnknown;
  confUnknown.set_id("nobody");
  confUnknown.set_ack(true);
  ClearAllEvents clrUnknown;
  clrUnknown.set_id("nobody");
  SetTimInpMirrorOut mirBad;
  mirBad.set_timing_input(2);
  SetNoiseFilter nfBad;
  // Mask 1 selects the start filter while its time stays 0, below the minimum of 1.
  nfBad.set_mask(1);
  EventInput start;
  start.set_type(EVTTYPE_START_LINE);

  // Rows run in order on one service: the first registers "ui", which the ConfirmEvent and
  // ClearAllEvents rows rely on. An empty body is a valid message with default fields. The
  // malformed ones are cut short: "\x0a" announces a length and "\x08" a number, and nothing
  // follows. TestRadioSerial and TembraReady get a broken body yet answer "unsupported", which
  // shows that it is not parsed first.
  struct Case {
    std::string method;
    std::string data;
    std::string reply;
    uint32_t reqtype;
    std::string message;
  } cases[] = {
      {"RegisterEventHandler", Bytes(reg), "RPCSimpleResp", 0, ""},
      {"ConfirmEvent", Bytes(conf), "RPCSimpleResp", 1, ""},
      {"ConfirmEvent", Bytes(confUnknown), "RPCError", 1, "Handler is unknown"},
      {"ClearAllEvents", Bytes(clr), "RPCSimpleResp", 2, ""},
      {"ClearAllEvents", Bytes(clrUnknown), "RPCError", 2, "Handler is unknown"},
      {"TestRadioSerial", "\xff", "RPCError", kNone, "TestRadioSerial is unsupported"},
      {"GPSSetSync", "", "RPCError", 5, "GPSSetSync: GPS synchronisation is not available"},
      {"SetEvtMask", "", "RPCSimpleResp", 1004, ""},
      {"SetTickTime", "", "RPCSimpleResp", 1002, ""},
      {"SetPIO", "", "RPCSimpleResp", 1007, ""},
      {"ClearPIO", "", "RPCSimpleResp", 1008, ""},
      {"SetAdcTimingLimits", "", "RPCSimpleResp", 1011, ""},
      {"SetOutputTriggerTime", "", "RPCSimpleResp", 1013, ""},
      {"SetTimInpMirrorOut", "", "RPCSimpleResp", 18, ""},
      {"SetTimInpMirrorOut", Bytes(mirBad), "RPCError", 18, "Timing input 2 out of range"},
      {"SetNoiseFilter", "", "RPCSimpleResp", 1015, ""},
      {"SetNoiseFilter", Bytes(nfBad), "RPCError", 1015, "Noise filter start time out of range"},
      {"EventInput", Bytes(start), "RPCSimpleResp", 3, ""},
      {"TembraReady", "\xff", "RPCError", kNone, "Request TEMBRA_READY is not supported"},
      {"TuFwUpdate", "", "RPCError", kNone, "Unknown RPC method"},
      {"ping", "", "RPCError", kNone, "Unknown RPC method"},
      // Bodies that are not a message of their type keep the branch's number.
      {"RegisterEventHandler", "\xff\xff", "RPCError", 0, "Malformed message"},
      {"SetNoiseFilter", "\x0a", "RPCError", 1015, "Malformed message"},
      {"RPCSimpleReq", "\xff", "RPCError", kNone, "Malformed message"},
      {"EventInput", "\x08", "RPCError", 3, "Malformed message"},
  };
  for (const auto& c : cases) {
    Reply r = Call(c.method, c.data);
    EXPECT_EQ(r.method, c.reply) << c.method;
    EXPECT_EQ(r.reqtype, c.reqtype) << c.method;
    EXPECT_EQ(r.message, c.message) << c.method;
  }
}

TEST_F(DispatcherTest, EverySimpleRequestGetsItsReply) {
  // 70 lies outside the RTC range, so GET_CALIBRATION has to report the stored number together
  // with valid = false.
  std::ofstream(dir + "/rtc") << "70";
  clock->ticks = 123;
  struct Case {
    int reqtype;
    std::string reply;
    std::string message;
  } cases[] = {
      {GPS_SYNC_STATUS, "RPCError", "GPS_SYNC_STATUS: GPS synchronisation is not available"},
      {GET_TICK, "RespGetTick", ""},
      {CHECK_CALIBRATION, "RPCError", "CHECK_CALIBRATION: calibration is not available"},
      {EXEC_CALIBRATION, "RPCError", "EXEC_CALIBRATION: calibration is not available"},
      {STOP_CALIBRATION, "RPCError", "STOP_CALIBRATION: calibration is not available"},
      {GET_CALIBRATION, "RespGetCalibration", ""},
      {GET_DEVICEINFO, "RespDeviceInfo", ""},
      {ENABLE_EVENT_KEYBOARD, "RPCError", "ENABLE_EVENT_KEYBOARD is unsupported: no event keyboard"},
      {DISABLE_EVENT_KEYBOARD, "RPCError", "DISABLE_EVENT_KEYBOARD is unsupported: no event keyboard"},
      {GET_TIMINP_MIRROR_OUT, "RespGetTimInpMirrorOut", ""},
      {TU_CMD_GETINFOHWSW, "RespGetInfoHwSw", ""},
      {TU_CMD_GETADC, "RPCError", "TU_CMD_GETADC is unsupported on KV8"},
      {TU_CMD_GETEVTMASK, "RespGetEvtMask", ""},
      {TU_CMD_GETTARLO, "RPCError", "TU_CMD_GETTARLO is unsupported on KV8"},
      {TU_CMD_GETPIO, "RespGetPIO", ""},
      {TU_CMD_GETADCTIMING, "RPCError", "TU_CMD_GETADCTIMING is unsupported on KV8"},
      {TU_CMD_GETADCTIMING_LIMITS, "RespGetAdcTimingLimits", ""},
      {TU_CMD_GETOUTPUTTRIG_TIME, "RespGetOutputTriggerTime", ""},
      {TU_CMD_GETNOISEFILTER, "RespGetNoiseFilter", ""},
  };
  for (const auto& c : cases) {
    Reply r = Simple(c.reqtype);
    EXPECT_EQ(r.method, c.reply) << c.reqtype;
    // Successful replies carry no request number to compare, so only errors are checked further.
    if (c.reply == "RPCError") {
      EXPECT_EQ(r.reqtype, static_cast<uint32_t>(c.reqtype));
      EXPECT_EQ(r.message, c.message);
    }
  }
  // Several of these numbers belong to commands with a message of their own, such as 1002 for
  // SetTickTime. Sent as a simple request they must be refused, with the number echoed in the
  // error.
  for (int other : {0, 1, 2, 3, 4, 5, 15, 16, 18, 1002, 1004, 1007, 1008, 1011, 1013, 1015, 99999}) {
    Reply r = Simple(other);
    EXPECT_EQ(r.method, "RPCError") << other;
    EXPECT_EQ(r.reqtype, static_cast<uint32_t>(other));
    EXPECT_EQ(r.message, "Unsupported request type") << other;
  }

  RespGetTick tick;
  ASSERT_TRUE(tick.ParseFromString(Simple(GET_TICK).data));
  EXPECT_EQ(tick.ticks(), 123);
  RespGetCalibration cal;
  ASSERT_TRUE(cal.ParseFromString(Simple(GET_CALIBRATION).data));
  // No DAC file was written, so the default of 36000 is reported and marked as not valid.
  EXPECT_EQ(cal.dac_calib(), 36000u);
  EXPECT_FALSE(cal.dac_calib_valid());
  EXPECT_EQ(cal.rtc_offset(), 70);
  EXPECT_FALSE(cal.rtc_offset_valid());
  RespGetInfoHwSw info;
  ASSERT_TRUE(info.ParseFromString(Simple(TU_CMD_GETINFOHWSW).data));
  // This version comes from the store's /status/version by way of TuService, not from the version
  // files.
  EXPECT_EQ(info.app_ver_major(), 2u);
  EXPECT_EQ(info.app_ver_minor(), 4u);

  // Done last, because the table above needs GET_DEVICEINFO to succeed.
  unlink(files.serialno.c_str());
  Reply r = Simple(GET_DEVICEINFO);
  EXPECT_EQ(r.reqtype, 12u);
  // rfind with position 0 matches only at the start, which leaves the rest of the message open.
  EXPECT_EQ(r.message.rfind("Unable to read serialno from " + files.serialno + ", ", 0), 0u) << r.message;
}

TEST_F(DispatcherTest, DeviceInfoFromTheDevicesFiles) {
  // The real reader on files that are missing, unreadable or garbage: a
  // damaged identity is an error reply, damaged versions read as zeros.
  const char* kDir = "<dir>";  // stands for a directory where a file should be
  // A row damages one file and leaves the others intact. The treatment differs by file: a missing
  // PCB code reads as 0, but one that is not a number is an error, and its text begins with the
  // name of the failing conversion. The build date 202401021530 is taken as 2024-01-02 15:30 UTC,
  // which gives 1704209400.
  struct Case {
    const char* what;
    // A pointer to member, so the row names the path to damage and the loop needs no switch.
    std::string DeviceInfoFiles::*file;
    const char* content;  // nullptr: missing
    const char* error;    // start of the RPCError text; nullptr: answered
    const char* fields;   // serial pcb app tu builddate, when answered
  } cases[] = {
      {"all present", &DeviceInfoFiles::serialno, "42\n", nullptr, "42 3 2.4.1 1.7.9 1704209400"},
      {"serial number missing", &DeviceInfoFiles::serialno, nullptr, "Unable to read serialno from ", nullptr},
      {"serial number unreadable", &DeviceInfoFiles::serialno, kDir, "Invalid serial number", nullptr},
      {"serial number garbage", &DeviceInfoFiles::serialno, "abc\n", "Invalid serial number", nullptr},
      {"serial number negative", &DeviceInfoFiles::serialno, "-5\n", "Invalid serial number", nullptr},
      {"PCB code missing", &DeviceInfoFiles::hwcsd, nullptr, nullptr, "42 0 2.4.1 1.7.9 1704209400"},
      {"PCB code garbage", &DeviceInfoFiles::hwcsd, "pcb\n", "stoi", nullptr},
      {"app version missing", &DeviceInfoFiles::appVersion, nullptr, nullptr, "42 3 0.0.0 1.7.9 1704209400"},
      {"app version garbage", &DeviceInfoFiles::appVersion, "v2\n", nullptr, "42 3 0.0.0 1.7.9 1704209400"},
      {"firmware version unreadable", &DeviceInfoFiles::tuVersion, kDir, nullptr, "42 3 2.4.1 0.0.0 1704209400"},
      {"build date garbage", &DeviceInfoFiles::buildDate, "yesterday\n", nullptr, "42 3 2.4.1 1.7.9 0"},
      {"build date missing", &DeviceInfoFiles::buildDate, nullptr, nullptr, "42 3 2.4.1 1.7.9 0"},
  };
  const DeviceInfoFiles good = files;
  const std::map<std::string, const char*> goodContent = {
      {good.serialno, "42\n"}, {good.hwcsd, "3\n"}, {good.appVersion, "2.4.1\n"},
      {good.tuVersion, "1.7.9\n"}, {good.buildDate, "202401021530\n"}};
  for (const auto& c : cases) {
    // Restores all five files first, which also removes a directory left by the row before.
    for (const auto& g : goodContent) WriteFile(g.first, g.second);
    const std::string& path = files.*c.file;
    // Compares pointers, not text: kDir is a marker, and its characters are not written to a file.
    WriteFile(path, c.content == kDir ? nullptr : c.content);
    if (c.content == kDir) mkdir(path.c_str(), 0700);
    Reply r = Simple(GET_DEVICEINFO);
    if (c.error) {
      EXPECT_EQ(r.method, "RPCError") << c.what;
      EXPECT_EQ(r.reqtype, 12u) << c.what;
      EXPECT_EQ(r.message.rfind(c.error, 0), 0u) << c.what << ": " << r.message;
      // An error reply has no device info to parse.
      continue;
    }
    RespDeviceInfo info;
    ASSERT_EQ(r.method, "RespDeviceInfo") << c.what << ": " << r.message;
    ASSERT_TRUE(info.ParseFromString(r.data)) << c.what;
    char got[160];
    // Packs the fields into one string, so a row can state its expectation as a single literal and
    // a mismatch prints the whole set.
    std::snprintf(got, sizeof got, "%u %u %u.%u.%u %u.%u.%u %u", info.serialno(), info.pcb_code(),
                  info.app_ver_major(), info.app_ver_minor(), info.app_ver_revision(), info.tu_ver_major(),
                  info.tu_ver_minor(), info.tu_ver_revision(), info.os_build_date());
    EXPECT_EQ(std::string(got), c.fields) << c.what;
    EXPECT_EQ(info.product_type(), "ZQT001") << c.what;
  }
}

TEST_F(DispatcherTest, CalibrationReportIsWhatStartUpApplies) {
  // 70000 and 10485 lie on either side of the accepted 10486 to 62914. A client must see the 36000
  // that is really applied, not the stored number.
  struct Case {
    const char* stored;  // nullptr: no file
    uint32_t dac;
    bool valid;
  } cases[] = {{nullptr, 36000, false}, {"34567", 34567, true}, {"70000", 36000, false}, {"10485", 36000, false}};
  for (const auto& c : cases) {
    const std::string label = c.stored ? c.stored : "(missing)";
    // The file has to go first, or the row without a file would read the previous row's value.
    unlink((dir + "/dac").c_str());
    if (c.stored) std::ofstream(dir + "/dac") << c.stored;
    RespGetCalibration cal;
    ASSERT_TRUE(cal.ParseFromString(Simple(GET_CALIBRATION).data)) << label;
    EXPECT_EQ(cal.dac_calib(), c.dac) << label;
    EXPECT_EQ(cal.dac_calib_valid(), c.valid) << label;
  }
}

TEST_F(DispatcherTest, TickTimeSetsClocksWithTheFraction) {
  kv8::LogCapture cap;
  SetTickTime t;
  t.set_use_absolute(true);
  t.set_absolute_ticks(47334240012345);
  // There are 50000 ticks in a second: 47334240000000 / 50000 = 946684800, the Unix time of
  // 2000-01-01, and the remaining 12345 ticks are 0.2469 s, or 246900 microseconds.
  clock->ticks = 47334240012345;  // 2000-01-01 00:00:00.2469
  EXPECT_EQ(Call(t).method, "RPCSimpleResp");
  ASSERT_EQ(clock->systemClock.size(), 1u);
  EXPECT_EQ(clock->systemClock[0].tv_sec, 946684800);
  EXPECT_EQ(clock->systemClock[0].tv_usec, 246900);
  ASSERT_EQ(clock->rtc.size(), 1u);
  // tm_year counts from 1900, so 100 means 2000.
  EXPECT_EQ(clock->rtc[0].tm_year, 100);
  EXPECT_TRUE(cap.contains("Update RTC: 01/01/2000 00:00:00"));

  // Before 2000 the clocks stay alone; the reply is still success.
  clock->ticks = 47334239999999;
  EXPECT_EQ(Call(t).method, "RPCSimpleResp");
  EXPECT_EQ(clock->systemClock.size(), 1u);
  EXPECT_TRUE(cap.contains("Cannot set system clock. Time below min RTC value"));

  // Without CAP_SYS_TIME: logged and answered, the daemon goes on.
  clock->ticks = 47334240000000;
  clock->clockError = EPERM;
  Reply r = Call(t);
  EXPECT_EQ(r.method, "RPCError");
  EXPECT_EQ(r.reqtype, 1002u);
  EXPECT_EQ(r.message.rfind("Error setting system clock, ", 0), 0u) << r.message;
  EXPECT_TRUE(cap.contains("RPC exception, Error setting system clock"));
}

TEST_F(DispatcherTest, RefusedValuesAreNotAnsweredAsSuccess) {
  // SetTickTime makes two writes and the second is refused here, so a success of the first must
  // not hide the failure.
  store->refused = {"/tu/config/adj_ticks_ticks", "/tu/config/evt_mask_redg", "/tu/config/op_mask"};
  store->values["/tu/config/op_mask"] = "0";
  SetTickTime t;
  t.set_relative_ticks(5);
  SetEvtMask m;
  m.set_mask_pos_edge(3);
  SetPIO pio;
  // The bit has to differ from the stored 0, since changePio skips the write when nothing changes
  // and there would be nothing to refuse.
  pio.set_nios_outputs(1);
  struct Case {
    const google::protobuf::Message& msg;
    uint32_t reqtype;
    std::string message;
  } cases[] = {
      {t, 1002, "Unable to write adj_ticks_ticks"},
      {m, 1004, "Unable to write pos event mask, 00000003"},
      {pio, 1007, "Unable to write /tu/config/op_mask"},
  };
  for (const auto& c : cases) {
    Reply r = Call(c.msg);
    EXPECT_EQ(r.method, "RPCError");
    EXPECT_EQ(r.reqtype, c.reqtype);
    EXPECT_EQ(r.message, c.message);
  }
  // The clocks must not be set after a tick write that failed.
  EXPECT_TRUE(clock->systemClock.empty());
}

TEST_F(DispatcherTest, TimingUnitEventTypesCannotBeInjected) {
  // These four types are reserved for events that the unit itself reports; a client sending one
  // gets an error that names the type.
  for (int type : {518, 519, 520, 521}) {
    EventInput e;
    e.set_type(static_cast<EventType>(type));
    Reply r = Call(e);
    EXPECT_EQ(r.method, "RPCError") << type;
    EXPECT_EQ(r.reqtype, 3u);
    EXPECT_EQ(r.message, "Event type " + std::to_string(type) + " comes only from the timing unit");
  }
  // An error reply alone would not prove that the event was dropped, so the queue is checked too.
  // The accepted types below then bring it to 2.
  EXPECT_EQ(events->GetHandler("default_handler").queueSize(), 0u);
  for (int type : {EVTTYPE_START_KEY, EVTTYPE_DIG_IO_5}) {
    EventInput e;
    e.set_type(static_cast<EventType>(type));
    EXPECT_EQ(Call(e).method, "RPCSimpleResp") << type;
  }
  EXPECT_EQ(events->GetHandler("default_handler").queueSize(), 2u);
}

// Registration publishes the head at once; a confirmation of the head sends
// the next; a wrong id or ack false leaves the head where it is.
TEST_F(DispatcherTest, RegistrationAndConfirmationDriveTheQueue) {
  // Both events are queued before a client registers, so registration finds a backlog.
  for (int i = 0; i < 2; ++i) {
    EventInput e;
    e.set_type(EVTTYPE_LAP_KEY);
    e.set_eventid(777);  // replaced by the daemon's own id
    ASSERT_EQ(Call(e).method, "RPCSimpleResp");
  }
  RegisterEventHandler reg;
  reg.set_id("default_handler");
  ASSERT_EQ(Call(reg).method, "RPCSimpleResp");
  auto sent = publisher->Sent();
  // Two events wait but one is published: the second is held back until the head is confirmed.
  ASSERT_EQ(sent.size(), 1u);
  // The topic is the handler id and the message type, joined by a dot.
  EXPECT_EQ(sent[0].topic, "default_handler.EventInput");
  EventInput first;
  ASSERT_TRUE(first.ParseFromString(sent[0].data));
  EXPECT_NE(first.eventid(), 777u);

  ConfirmEvent c;
  c.set_id("default_handler");
  // This is the id of the second event in the queue, as the last check shows. Confirming an event
  // that is not at the head is refused even though it exists.
  c.set_eventid(first.eventid() + 1);
  c.set_ack(true);
  Reply wrong = Call(c);
  EXPECT_EQ(wrong.message, "EventId mismatch");
  EXPECT_EQ(wrong.reqtype, 1u);
  c.set_eventid(first.eventid());
  // The right id without ack is answered as success but removes nothing, so the queue still holds
  // 2.
  c.set_ack(false);
  EXPECT_EQ(Call(c).method, "RPCSimpleResp");
  EXPECT_EQ(events->GetHandler("default_handler").queueSize(), 2u);

  // Now the head is removed and the next event is published, which makes two messages in total.
  c.set_ack(true);
  EXPECT_EQ(Call(c).method, "RPCSimpleResp");
  sent = publisher->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EventInput second;
  ASSERT_TRUE(second.ParseFromString(sent[1].data));
  EXPECT_EQ(second.eventid(), first.eventid() + 1);
}

// Serves both the GPS and the calibration interface, so one list records calls in their order
// across the two. GetGPSSyncStatus and TimeoutCheck leave no trace in it.
class FakeGps : public GpsSyncControl, public CalibrationControl {
 public:
  void ApplyGPSSetSync(const GPSSetSync& r) override { calls.push_back("sync " + std::to_string(r.tz_offset())); }
  RespGPSSyncStatus GetGPSSyncStatus() override {
    RespGPSSyncStatus s;
    s.set_sync_count(4);
    return s;
  }
  void TimeoutCheck() override {}
  void StartTest() override { calls.push_back("test"); }
  // Throws to show that an exception from the control reaches the client as an error reply with
  // its text.
  void StartCalibration() override { throw std::runtime_error("Already running"); }
  void Stop() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

TEST_F(DispatcherTest, GpsRequestsReachTheSeams) {
  FakeGps gps;
  // Without these two calls the same requests are answered with "not available", as the tables
  // above expect.
  rpc->SetTuGPSSync(&gps);
  rpc->SetTuCalibration(&gps);
  GPSSetSync s;
  s.set_tz_offset(3600);
  EXPECT_EQ(Call(s).reqtype, 5u);
  RespGPSSyncStatus st;
  ASSERT_TRUE(st.ParseFromString(Simple(GPS_SYNC_STATUS).data));
  EXPECT_EQ(st.sync_count(), 4u);
  EXPECT_EQ(Simple(CHECK_CALIBRATION).method, "RPCSimpleResp");
  EXPECT_EQ(Simple(STOP_CALIBRATION).reqtype, 10u);
  Reply r = Simple(EXEC_CALIBRATION);
  EXPECT_EQ(r.message, "Already running");
  EXPECT_EQ(r.reqtype, 9u);
  // CHECK_CALIBRATION leads to StartTest and STOP_CALIBRATION to Stop. EXEC_CALIBRATION leaves no
  // entry, because StartCalibration throws without recording.
  EXPECT_EQ(gps.calls, (std::vector<std::string>{"sync 3600", "test", "stop"}));
}

}  // namespace
