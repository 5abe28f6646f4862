/*
 * Drives a TuService against an in-memory attribute store and checks the exact paths, texts and
 * order of what it writes. The fixture seeds the attributes, builds the service and then empties
 * the access log, so a test sees just the accesses its own calls cause. Tests compare the ordered
 * list of writes or the value left under a path, and often read the state back through the
 * matching getter. Failures are compared by exception text. The last test adds a second thread to
 * check that a version read cannot split a tick adjustment.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_store.h"
#include "kv8log.h"
#include "tu_service.h"

namespace {

const std::string B = "/tu";

class ServiceTest : public ::testing::Test {
 protected:
  // The attributes must be in place before the service is built, because its constructor throws
  // when the ready attribute is missing, empty or 0.
  void SetUp() override {
    store->values = {{B + "/status/ready", "1"},
                     {B + "/status/version", "1.2.3.45"},
                     {B + "/status/timinp_lines", "5"},
                     {B + "/config/evt_mask_redg", "0"},
                     {B + "/config/evt_mask_fedg", "0"},
                     {B + "/config/op_mask", "0"},
                     {B + "/config/tim_out_state", "0"},
                     {B + "/config/tim_out_trig", "0"},
                     {B + "/config/tim_inp_i0_mirror", "0"},
                     {B + "/config/tim_inp_i1_mirror", "0"}};
    svc = std::make_unique<TuService>(B, store, identity);
    // Drops the constructor's own accesses, so a list from Writes() begins with the test's first
    // call.
    store->log.clear();
  }
  // Reads without the store's lock, so use it while no other thread runs. A path that was never
  // written gives an empty string and is inserted by operator[].
  std::string V(const std::string& rel) { return store->values[B + rel]; }

  // Shared with the service, so a test can change a value or refuse a path between two calls.
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  // The results reach GetInfoHwSw: 42 comes back as the serial, 7 as the pcb code and the string
  // as the product type.
  TuIdentity identity{[] { return 42u; }, [] { return 7u; }, [] { return std::string("cadrix-000042"); }};
  std::unique_ptr<TuService> svc;
};

// Returns the text of what f throws, or an empty string if it returns normally. Something not
// derived from std::exception passes through to the test framework.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ServiceStart, RefusesAStoppedOrMissingTimingUnit) {
  // nullptr stands for an absent attribute and "" for one that is there but empty. The list type
  // is spelled out because nullptr and string literals would not deduce to one element type.
  for (const char* ready : std::initializer_list<const char*>{"0", "", nullptr}) {
    auto store = std::make_shared<FakeStore>();
    if (ready) store->values["/tu/status/ready"] = ready;
    EXPECT_EQ(ErrorOf([&] { TuService s("/tu", store, TuIdentity{}); }), "Timing unit has not been started")
        << (ready ? ready : "missing");
  }
  auto store = std::make_shared<FakeStore>();
  // A text that is not a number is told apart by exception type instead of by the not-started
  // message.
  store->values["/tu/status/ready"] = "x";
  EXPECT_THROW(TuService("/tu", store, TuIdentity{}), std::invalid_argument);
}

TEST_F(ServiceTest, NoiseFilterChecksAndWrites) {
  // Mask bits 1, 2, 4 and 8 put the start, lap, stop and aux times under the range check. For
  // start, 5000 passes while 0 and 5001 fail. A time of 0 on an unfiltered line is written as 1.
  // With mask 3, start 30 and lap 20, line0 gets 30 and line1 gets 20.
  struct Case {
    uint32_t mask, aux, stop, lap, start;
    const char* error;  // or the three writes: line0, line1, mask
    const char* line0;
    const char* line1;
  } cases[] = {
      {0, 0, 0, 0, 0, nullptr, "1", "1"},
      {1, 0, 0, 0, 5000, nullptr, "5000", "1"},
      {1, 0, 0, 0, 5001, "Noise filter start time out of range", nullptr, nullptr},
      {1, 0, 0, 0, 0, "Noise filter start time out of range", nullptr, nullptr},
      {2, 0, 0, 1, 0, nullptr, "1", "1"},
      {2, 0, 0, 0, 9, "Noise filter lap time out of range", nullptr, nullptr},
      {3, 0, 0, 20, 30, nullptr, "30", "20"},
      {4, 0, 0, 20, 30, "Noise filter stop time out of range", nullptr, nullptr},
      {8, 6000, 0, 0, 0, "Noise filter aux time out of range", nullptr, nullptr},
      {0, 0, 0, 7000, 0, nullptr, "1", "7000"},  // unfiltered lines take any time
  };
  for (const auto& c : cases) {
    store->log.clear();
    TuMessages::SetNoiseFilter m;
    m.set_mask(c.mask);
    m.set_aux_evt_filter_time(c.aux);
    m.set_stop_evt_filter_time(c.stop);
    m.set_lap_evt_filter_time(c.lap);
    m.set_start_evt_filter_time(c.start);
    std::string err = ErrorOf([&] { svc->SetNoiseFilter(m); });
    if (c.error) {
      EXPECT_EQ(err, c.error) << "mask " << c.mask;
      // The checks have to come before the first write, or a refused request would leave the
      // filter half changed.
      EXPECT_TRUE(store->Writes().empty());
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(store->Writes(), (std::vector<std::string>{"W /tu/config/nf_time_line0 " + std::string(c.line0),
                                                           "W /tu/config/nf_time_line1 " + std::string(c.line1),
                                                           "W /tu/config/evt_noise_mask " + std::to_string(c.mask)}));
    }
  }
  // Reads back what the last row left: lap 7000 as given, and start 1 because its 0 was raised.
  // Reordering the rows changes these numbers.
  auto r = svc->GetNoiseFilter();
  EXPECT_EQ(r.mask(), 0u);
  EXPECT_EQ(r.lap_evt_filter_time(), 7000u);
  EXPECT_EQ(r.start_evt_filter_time(), 1u);
}

TEST_F(ServiceTest, FixedMaskBitsStayUntilCleared) {
  TuMessages::SetEvtMask m;
  m.set_mask_pos_edge(3);
  m.set_mask_neg_edge(3);
  // Fixed bits are ORed into a later client mask: 3 | 16 = 19 on the positive edge, 3 | 0 = 3 on
  // the negative.
  svc->SetFixedEvtMask(16, 0);
  svc->SetEvtMask(m);
  EXPECT_EQ(V("/config/evt_mask_redg"), "19");
  EXPECT_EQ(V("/config/evt_mask_fedg"), "3");
  // Clearing rewrites the attribute at once, with no further SetEvtMask: 19 without 16 leaves 3.
  svc->ClearFixedEvtMask(16, 0);
  EXPECT_EQ(V("/config/evt_mask_redg"), "3");
  m.set_mask_pos_edge(19);  // even a client's own bit is cleared once; later masks get nothing added
  svc->SetEvtMask(m);
  EXPECT_EQ(V("/config/evt_mask_redg"), "19");
  svc->ClearFixedEvtMask(16, 0);
  EXPECT_EQ(V("/config/evt_mask_redg"), "3");
  auto r = svc->GetEvtMask();
  EXPECT_EQ(r.mask_pos_edge(), 3u);
  EXPECT_EQ(r.mask_neg_edge(), 3u);
}

TEST_F(ServiceTest, PioChangesOnlyWhatDiffers) {
  // The outputs sit two bits up in op_mask: output bit 1 is stored as 4 and output bit 2 as 8.
  store->values[B + "/config/op_mask"] = "4";
  TuMessages::SetPIO set;
  set.set_nios_outputs(1);
  svc->SetPIO(set);  // bit already set: nothing written
  EXPECT_TRUE(store->Writes().empty());

  set.set_nios_outputs(2);
  set.set_digio_out(1);
  set.set_digio_direction(0xFF);  // ignored
  svc->SetPIO(set);
  // 4 | (2 << 2) = 12, so the bit that was already set survives. The direction produces no write.
  EXPECT_EQ(store->Writes(),
            (std::vector<std::string>{"W /tu/config/op_mask 12", "W /tu/config/tim_out_state 1"}));

  TuMessages::ClearPIO clr;
  clr.set_nios_outputs(1);
  svc->ClearPIO(clr);
  // 12 without 4 leaves 8, which the getter shifts back down to 2.
  EXPECT_EQ(V("/config/op_mask"), "8");
  auto r = svc->GetPIO();
  EXPECT_EQ(r.timing_inputs(), 5u);
  EXPECT_EQ(r.digio_direction(), 3u);
  EXPECT_EQ(r.digio_out(), 1u);
  EXPECT_EQ(r.nios_outputs(), 2u);
}

TEST_F(ServiceTest, ThresholdsGoThroughZeroInOrder) {
  TuMessages::SetAdcTimingLimits m;
  m.set_an_start_high(1243);
  m.set_an_start_low(922);
  m.set_an_lap_high(1200);
  m.set_an_lap_low(900);
  m.set_an_aux_high(1);  // aux and stop limits are ignored
  svc->SetAdcTimingLimits(m);
  // Both limits drop to 0, low first, and then high rises before low, so low never exceeds high.
  // From an old pair 922/1243 the steps are 0/1243, 0/0, 0/new high, new low/new high.
  EXPECT_EQ(store->Writes(), (std::vector<std::string>{
                                 "W /tu/config/inp_i0_limit_low_mV 0", "W /tu/config/inp_i0_limit_high_mV 0",
                                 "W /tu/config/inp_i0_limit_high_mV 1243", "W /tu/config/inp_i0_limit_low_mV 922",
                                 "W /tu/config/inp_i1_limit_low_mV 0", "W /tu/config/inp_i1_limit_high_mV 0",
                                 "W /tu/config/inp_i1_limit_high_mV 1200", "W /tu/config/inp_i1_limit_low_mV 900"}));
  auto r = svc->GetAdcTimingLimits();
  EXPECT_EQ(r.an_start_high(), 1243u);
  EXPECT_EQ(r.an_lap_low(), 900u);
  EXPECT_EQ(r.an_aux_high(), 0u);
}

TEST_F(ServiceTest, TriggerTimeAndMirrorsRoundTrip) {
  TuMessages::SetOutputTriggerTime t;
  t.set_trigger_time(-1);
  svc->SetOutputTriggerTime(t);
  EXPECT_EQ(V("/config/tim_out_trig"), "-1");
  // The largest unsigned 64-bit number has the same bits as -1, so the getter has to accept the
  // unsigned text and return it as signed.
  store->values[B + "/config/tim_out_trig"] = "18446744073709551615";  // as the driver prints it
  EXPECT_EQ(svc->GetOutputTriggerTime().trigger_time(), -1);

  TuMessages::SetTimInpMirrorOut mir;
  mir.set_timing_input(1);
  mir.set_outputs(6);
  svc->SetTimingInputMirror(mir);
  EXPECT_EQ(svc->GetTimingInputMirror().i1_outputs(), 6u);
  // Inputs 0 and 1 have a mirror attribute each, so 2 is the first number out of range.
  mir.set_timing_input(2);
  EXPECT_EQ(ErrorOf([&] { svc->SetTimingInputMirror(mir); }), "Timing input 2 out of range");
}

TEST_F(ServiceTest, TickTimeWritesModeThenValue) {
  TuMessages::SetTickTime m;
  m.set_use_absolute(true);
  // Both values are filled in to show that the flag alone picks one: here the relative 5 must not
  // be written, and later the absolute value left in the message must not be either.
  m.set_absolute_ticks(47334240000000);
  m.set_relative_ticks(5);
  svc->SetTickTime(m);
  m.set_use_absolute(false);
  m.set_relative_ticks(-25);
  svc->SetTickTime(m);
  EXPECT_EQ(store->Writes(), (std::vector<std::string>{
                                 "W /tu/config/adj_ticks_absolute 1", "W /tu/config/adj_ticks_ticks 47334240000000",
                                 "W /tu/config/adj_ticks_absolute 0", "W /tu/config/adj_ticks_ticks -25"}));
}

// Every setter reports a value the driver refused; nothing after it is written.
TEST_F(ServiceTest, RefusedWritesReachTheCaller) {
  TuMessages::SetPIO pio;
  // Must differ from the seeded op_mask of 0, since SetPIO skips the write when nothing changes
  // and would then have nothing to be refused.
  pio.set_nios_outputs(1);
  TuMessages::SetAdcTimingLimits lim;
  TuMessages::SetNoiseFilter nf;
  TuMessages::SetOutputTriggerTime trig;
  TuMessages::SetTimInpMirrorOut mir;
  struct Case {
    // The paths are relative to B. The calls capture the messages above by reference, so those
    // must stay alive until the loop is done.
    const char* refused;
    std::function<void()> call;
    const char* error;
  } cases[] = {
      {"/config/evt_mask_redg", [&] { svc->SetEvtMask(1, 2); }, "Unable to write pos event mask, 00000001"},
      {"/config/evt_mask_fedg", [&] { svc->SetEvtMask(1, 2); }, "Unable to write neg event mask, 00000002"},
      {"/config/adj_ticks_absolute", [&] { svc->SetTickTime(5, false); }, "Unable to write adj_ticks_absolute"},
      {"/config/adj_ticks_ticks", [&] { svc->SetTickTime(5, false); }, "Unable to write adj_ticks_ticks"},
      {"/config/op_mask", [&] { svc->SetPIO(pio); }, "Unable to write /tu/config/op_mask"},
      {"/config/inp_i0_limit_high_mV", [&] { svc->SetAdcTimingLimits(lim); },
       "Unable to write /tu/config/inp_i0_limit_high_mV"},
      {"/config/nf_time_line1", [&] { svc->SetNoiseFilter(nf); }, "Unable to write /tu/config/nf_time_line1"},
      {"/config/tim_out_trig", [&] { svc->SetOutputTriggerTime(trig); }, "Unable to write /tu/config/tim_out_trig"},
      {"/config/tim_inp_i0_mirror", [&] { svc->SetTimingInputMirror(mir); },
       "Unable to write /tu/config/tim_inp_i0_mirror"},
  };
  for (const auto& c : cases) {
    // Assigning replaces the former set, so one path at a time is refused.
    store->refused = {B + c.refused};
    store->log.clear();
    EXPECT_EQ(ErrorOf(c.call), c.error) << c.refused;
    auto w = store->Writes();
    ASSERT_FALSE(w.empty());
    // The store logs a refused write too, so it must be the last one in the log. Comparing rfind
    // at position 0 with 0 is a prefix test, which leaves the written value open.
    EXPECT_EQ(w.back().rfind("W " + B + c.refused, 0), 0u) << c.refused << ": written after the refusal";
  }
  store->unreadable = {B + "/config/evt_mask_fedg"};
  EXPECT_EQ(ErrorOf([&] { svc->GetEvtMask(); }), "Unable to read evt_mask_fedg");
  store->unreadable = {B + "/status/version"};
  EXPECT_EQ(ErrorOf([&] { svc->GetInfoHwSw(); }), "Unable to read version");
}

TEST_F(ServiceTest, InfoTakesUpToThreeDottedComponents) {
  // The fourth component is dropped and a missing third reads as 0. A lone 7 gives 0 in all three
  // fields, as an empty text does.
  struct Case {
    const char* version;
    uint32_t major, minor, rev;
  } cases[] = {{"1.2.3.45", 1, 2, 3}, {"1.2.3", 1, 2, 0}, {"7", 0, 0, 0}, {"", 0, 0, 0}};
  for (const auto& c : cases) {
    store->values[B + "/status/version"] = c.version;
    auto r = svc->GetInfoHwSw();
    EXPECT_EQ(r.app_ver_major(), c.major) << c.version;
    EXPECT_EQ(r.app_ver_minor(), c.minor) << c.version;
    EXPECT_EQ(r.app_ver_rev(), c.rev) << c.version;
    EXPECT_EQ(r.flags(), 0xF1FFC000u);
    EXPECT_EQ(r.serial(), 42u);
    EXPECT_EQ(r.pcb_code(), 7u);
    EXPECT_EQ(r.product_type(), "cadrix-000042");
  }
}

// The version answer shares a word with adj_ticks_absolute: a version read
// must never fall between the two writes of a tick adjustment.
TEST_F(ServiceTest, VersionReadWaitsForTickAdjustment) {
  std::thread reader;
  // The store calls this hook with its own lock released, so the reader is free to reach the store
  // between the two writes. It takes the service to hold it back.
  store->onWrite = [&](const std::string& path) {
    // Starts the reader just once, at the first of the two writes. Assigning to a std::thread that
    // is still joinable would terminate the program.
    if (path != B + "/config/adj_ticks_absolute" || reader.joinable()) return;
    reader = std::thread([&] { svc->GetInfoHwSw(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong interleaving
  };
  svc->SetTickTime(10, false);
  // The log is read below without a lock, so the reader has to be finished first.
  reader.join();
  std::vector<std::string> order;
  for (const auto& l : store->log)
    if (l.find("adj_ticks") != std::string::npos || l.find("version") != std::string::npos) order.push_back(l);
  EXPECT_EQ(order, (std::vector<std::string>{"W /tu/config/adj_ticks_absolute 0", "W /tu/config/adj_ticks_ticks 10",
                                             "R /tu/status/version"}));
}

}  // namespace
