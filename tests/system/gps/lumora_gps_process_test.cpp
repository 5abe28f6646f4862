// Lumora's GPS facade against the real chronod, the timing-unit simulator
// (a GNSS pulse every second) and the navd stand-in, inside private
// namespaces: continuous synchronisation reaches "Synchronized", and what
// navd-sim is told (satellites, fix) reaches the facade's properties.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include "GPS.h"
#include "process_util.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

using namespace std::chrono_literals;
using Vt::Korvex::UI::GPS;
using Vt::Korvex::UI::GPSEnum;

namespace {

const std::string kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

class LumoraGpsProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0); }

  void SetUp() override {
    device.Start({TUDEVICE_BIN, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks", "--pps"}, dir,
                 "tudevice", true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 10s)) << device.Err();
    navd.Start({NAVD_BIN, "--latency", "80", "--jitter", "20"}, dir, "navd", true);
    ASSERT_TRUE(Proc::WaitFor(navd.outPath, "navd ready", 10s)) << navd.Err();
    chronod.Start({"/usr/bin/unshare", "--time", "--boottime", "2000", "/usr/bin/setpriv", "--bounding-set",
                   "-sys_time", CHRONOD_BIN, "-d"},
                  dir, "chronod");
    const auto end = std::chrono::steady_clock::now() + 20s;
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
    if (gps) gps->waitForSetup();
    gps.reset();
    chronod.Signal(SIGTERM);
    int status;
    if (!chronod.Wait(status, 10s)) chronod.Kill();
    navd.Kill();
    device.Send("quit\n");
    if (!device.Wait(status, 10s)) device.Kill();
  }

  std::string dir = "/mnt/data";
  QTemporaryDir settings;
  Proc device, navd, chronod;
  std::unique_ptr<GPS> gps;
};

TEST_F(LumoraGpsProcess, ContinuousModeReachesSynchronizedAndFollowsNavd) {
  ASSERT_TRUE(settings.isValid());
  gps = std::make_unique<GPS>(nullptr, settings.filePath("Lumora.ini"));
  QStringList toLinks;
  Vt::Korvex::UI::GPSHooks hooks;
  int synchronized = 0;
  hooks.setSynchronized = [&] { ++synchronized; };
  hooks.sendToLinks = [&](const QString& text) { toLinks << text; };
  gps->setHooks(hooks);
  gps->init();
  // chronod's answer to the start-up's switch-off comes first: a late
  // "disabled" would otherwise turn the new mode off again.
  gps->waitForSetup();
  WaitUntil([] { return false; }, 1500);
  gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
  ASSERT_TRUE(WaitUntil([&] { return gps->getTuStatusStr() == QStringLiteral("Synchronized"); }, 60000))
      << "last text: " << gps->getTuStatusStr().toStdString() << "\n" << chronod.Err();
  EXPECT_TRUE(gps->getIsSynchedByCountinuos());
  EXPECT_TRUE(WaitUntil([&] { return gps->isValid(); }, 20000));
  EXPECT_GE(synchronized, 1);

  // navd-sim's commands reach the facade through its status events.
  navd.Send("sats 5\n");
  EXPECT_TRUE(WaitUntil([&] { return gps->numSatellites() == QVariant(5u); }, 20000))
      << gps->numSatellites().toString().toStdString();
  navd.Send("fix off\n");
  EXPECT_TRUE(WaitUntil([&] { return !gps->locLat().isValid(); }, 20000));
  navd.Send("fix on\n");
  EXPECT_TRUE(WaitUntil([&] { return gps->locLat().isValid(); }, 20000));
}

}  // namespace
