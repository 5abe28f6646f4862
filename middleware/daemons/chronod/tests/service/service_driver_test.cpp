// TuService through the kernel against the driver stand-in: what the driver
// refuses reaches the caller, and status reads never split a tick adjustment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tu_attrfs.h"
#include "tu_service.h"

namespace {

class ServiceDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char tmpl[] = "/tmp/chronod-tu.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ticks->Set(47334240000000);
    drv.SetAckTimeout(std::chrono::milliseconds(20));
    fs.Mount(dir);
    svc = std::make_unique<TuService>(dir, std::make_shared<SysfsAttributeStore>(), TuIdentity{
        [] { return 1u; }, [] { return 0u; }, [] { return std::string("cadrix-000001"); }});
  }
  void TearDown() override {
    // The service goes before the file system it works on, and rmdir() can remove the directory
    // only once nothing is mounted there.
    svc.reset();
    fs.Unmount();
    rmdir(dir.c_str());
  }

  // The time source stands still at 0, so the counter changes only when it is set or adjusted and
  // exact values can be compared. Each member below is built from the one before, so the order
  // matters.
  std::shared_ptr<tusim::TickCounter> ticks = std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
  tusim::TuConfigDriver drv{ticks};
  tusim::TuAttrFs fs{drv};
  std::unique_ptr<TuService> svc;
  std::string dir;
};

// Returns an empty string when f does not throw, so a write that wrongly succeeds shows up as a
// mismatch with the expected text.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(ServiceDriverTest, UnacknowledgedWritesFailTheOperation) {
  svc->SetTickTime(-40000000, false);
  EXPECT_EQ(ticks->Now(), 47334200000000);

  TuMessages::SetPIO pio;
  pio.set_nios_outputs(1);
  TuMessages::SetAdcTimingLimits lim;
  lim.set_an_start_high(1243);
  struct Case {
    uint32_t code;
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {8, [&] { svc->SetTickTime(5, false); }, "Unable to write adj_ticks_ticks"},
      {0x20, [&] { svc->SetPIO(pio); }, "Unable to write " + dir + "/config/op_mask"},
      {2, [&] { svc->SetAdcTimingLimits(lim); }, "Unable to write " + dir + "/config/inp_i0_limit_low_mV"},
      {0, [&] { svc->SetEvtMask(3, 3); }, "Unable to write pos event mask, 00000003"},
  };
  for (const auto& c : cases) {
    // Replaces the previous set, so exactly one code goes unanswered per case and the error must
    // name the write that met it.
    drv.SetUnanswered({c.code});
    EXPECT_EQ(ErrorOf(c.call), c.error) << c.code;
  }
  drv.SetUnanswered({});
  EXPECT_EQ(ticks->Now(), 47334200000000);  // the refused adjustment did nothing

  drv.SetAnswering(false);
  EXPECT_EQ(ErrorOf([&] { svc->GetInfoHwSw(); }), "Unable to read version");
}

TEST_F(ServiceDriverTest, VersionReadsNeverTurnAdjustmentsAbsolute) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) svc->GetInfoHwSw();
  });
  // A zero adjustment tells the two modes apart: relative leaves the counter as it is, while one
  // taken as absolute would set it to 0.
  for (int i = 0; i < 200; ++i) svc->SetTickTime(0, false);
  done = true;
  reader.join();
  EXPECT_EQ(ticks->Now(), 47334240000000);
}

}  // namespace
