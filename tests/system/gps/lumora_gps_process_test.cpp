// Lumora's GPS facade against the real chronod, the timing-unit simulator
// (a GNSS pulse every second) and the navd stand-in, inside private
// namespaces: continuous synchronisation reaches "Synchronized", and what
// navd-sim is told (satellites, fix) reaches the facade's properties; a
// chronod restarted under the facade gets the mode back, also one stopped
// by SIGTERM, which says "disabled" on its way out.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include "GPS.h"
#include "process_util.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"
#include "zmq/zmq_rpc.h"

#include <optional>
#include <zmq.hpp>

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

// chronod's own account of its synchronisation; none while it does not answer.
std::optional<TuMessages::RespGPSSyncStatus> ChronodSync() {
  try {
    TuMessages::RPCSimpleReq req;
    req.set_reqtype(TuMessages::GPS_SYNC_STATUS);
    ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
    return rpc.Execute<TuMessages::RespGPSSyncStatus>(ZmqRPCClient::CreateRequest(req), 1000);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SyncOff(const std::optional<TuMessages::RespGPSSyncStatus>& s) {
  return !s || s->mode() == TuMessages::GPS_SYNC_MODE_DISABLED;
}

class LumoraGpsProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0); }

  void StartChronod() {
    chronod.Start({"/usr/bin/unshare", "--time", "--boottime", "2000", "/usr/bin/setpriv", "--bounding-set",
                   "-sys_time", CHRONOD_BIN, "-d"},
                  dir, "chronod");
  }
  bool ChronodAnswers(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      try {
        ZmqRPCClient rpc(kv8zmq::localEndpoint(kv8zmq::CHRONOD_RPC));
        if (rpc.ExecuteRPC(RPCRequest("Ping", ""), 1000).Method == "Pong") return true;
      } catch (const std::exception&) {
      }
    }
    return false;
  }

  void SetUp() override {
    device.Start({TUDEVICE_BIN, kAttrDir, "--bind-tty", "/dev/ttyTU0", "--bind-ticks", "/dev/ticks", "--pps"}, dir,
                 "tudevice", true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 10s)) << device.Err();
    navd.Start({NAVD_BIN, "--latency", "80", "--jitter", "20"}, dir, "navd", true);
    ASSERT_TRUE(Proc::WaitFor(navd.outPath, "navd ready", 10s)) << navd.Err();
    StartChronod();
    ASSERT_TRUE(ChronodAnswers(20s)) << "chronod does not answer: " << chronod.Err();
  }
  // The facade switched to continuous synchronisation, and synchronised.
  void SynchroniseContinuously(Vt::Korvex::UI::GPSHooks hooks = {}) {
    ASSERT_TRUE(settings.isValid());
    gps = std::make_unique<GPS>(nullptr, settings.filePath("Lumora.ini"));
    gps->setHooks(std::move(hooks));
    gps->init();
    // chronod's report of the start-up's switch-off may come after the
    // choice below: it changes no choice.
    gps->waitForSetup();
    gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    ASSERT_TRUE(WaitUntil([&] { return gps->getTuStatusStr() == QStringLiteral("Synchronized"); }, 60000))
        << "last text: " << gps->getTuStatusStr().toStdString() << "\n" << chronod.Err();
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
  QStringList toLinks;
  Vt::Korvex::UI::GPSHooks hooks;
  int synchronized = 0;
  hooks.setSynchronized = [&] { ++synchronized; };
  hooks.sendToLinks = [&](const QString& text) { toLinks << text; };
  ASSERT_NO_FATAL_FAILURE(SynchroniseContinuously(hooks));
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

// chronod killed and started again (as the launcher does after a crash)
// under a facade in continuous mode: the mode is back within seconds, and
// while chronod's synchronisation is off the facade never claims one (what
// the status message and the GPS icon show of it). A claim counts only when
// chronod was off both before the facade had its events handled and after
// it was read.
TEST_F(LumoraGpsProcess, RestartedChronodGetsTheModeBackAndNoSyncIsClaimedWhileItIsOff) {
  ASSERT_NO_FATAL_FAILURE(SynchroniseContinuously());

  chronod.Kill();
  StartChronod();
  int claims = 0;
  std::string lastClaim;
  bool modeBack = false;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!modeBack && std::chrono::steady_clock::now() < end) {
    const auto before = ChronodSync();
    WaitUntil([] { return false; }, 300);
    const bool byContinuous = gps->getIsSynchedByCountinuos();
    const QString text = gps->getTuStatusStr();
    const bool icon = gps->isValid() && byContinuous;
    const auto after = ChronodSync();
    if (SyncOff(before) && SyncOff(after) && (byContinuous || icon || text == QStringLiteral("Synchronized"))) {
      ++claims;
      lastClaim = "continuous " + std::to_string(byContinuous) + ", icon synced " + std::to_string(icon) + ", " +
                  text.toStdString();
    }
    modeBack = after && after->mode() == TuMessages::GPS_SYNC_MODE_CONTINUOUS;
  }
  EXPECT_TRUE(modeBack) << chronod.Err();
  EXPECT_EQ(claims, 0) << lastClaim;
  EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
  EXPECT_TRUE(WaitUntil([&] { return gps->getTuStatusStr() == QStringLiteral("Synchronized"); }, 60000))
      << "last text: " << gps->getTuStatusStr().toStdString();
}

// chronod stopped by SIGTERM, as the launcher stops one that no longer
// answers, and started again: what it says on its way out ("disabled") is
// no choice of the user's. The stored mode stays continuous and the new
// chronod gets it.
TEST_F(LumoraGpsProcess, ChronodStoppedBySigtermKeepsTheStoredModeAndGetsItBack) {
  ASSERT_NO_FATAL_FAILURE(SynchroniseContinuously());
  const QString ini = settings.filePath("Lumora.ini");
  ASSERT_EQ(QSettings(ini, QSettings::IniFormat).value("GPSSyncMode").toInt(), 2);

  // A subscriber of our own sees the farewell, so the run shows it was sent.
  zmq::context_t ctx;
  zmq::socket_t sub(ctx, zmq::socket_type::sub);
  sub.set(zmq::sockopt::subscribe, "EventGPSSync");
  sub.set(zmq::sockopt::rcvtimeo, 100);
  sub.connect(kv8zmq::localEndpoint(kv8zmq::CHRONOD_PUB));
  WaitUntil([] { return false; }, 500);  // the subscription reaches chronod

  chronod.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(chronod.Wait(status, 10s)) << chronod.Err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  bool farewell = false;
  for (zmq::message_t topic, data; !farewell && sub.recv(topic);) {
    if (topic.more() && sub.recv(data)) {
      TuMessages::EventGPSSync e;
      farewell = e.ParseFromArray(data.data(), static_cast<int>(data.size())) &&
                 e.new_status() == TuMessages::GPS_SYNC_STATUS_DISABLED;
    }
  }
  EXPECT_TRUE(farewell) << "chronod said nothing on its way out";
  // The facade has seen chronod go (and its farewell, which came first).
  EXPECT_TRUE(WaitUntil([&] { return !gps->getIsSynchedByCountinuos(); }, 10000));
  // A set-up run the going brought is over before the choice is read.
  gps->waitForSetup();
  EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
  EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("GPSSyncMode").toInt(), 2);

  StartChronod();
  ASSERT_TRUE(ChronodAnswers(20s)) << "chronod does not answer: " << chronod.Err();
  bool modeBack = false;
  for (int i = 0; i < 100 && !modeBack; ++i) {
    WaitUntil([] { return false; }, 200);
    const auto s = ChronodSync();
    modeBack = s && s->mode() == TuMessages::GPS_SYNC_MODE_CONTINUOUS;
  }
  ASSERT_TRUE(modeBack) << chronod.Err();
  EXPECT_TRUE(WaitUntil([&] { return gps->getTuStatusStr() == QStringLiteral("Synchronized"); }, 60000))
      << "last text: " << gps->getTuStatusStr().toStdString();
  EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
  EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("GPSSyncMode").toInt(), 2);
}

}  // namespace
