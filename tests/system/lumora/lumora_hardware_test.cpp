// Lumora as a process with its hardware: the voltd stand-in, the sound card
// stand-in and a chronod double. At start-up the volume reaches "Master",
// voltd switches the amplifier on, chronod gets the input filter and both
// outputs off, the backlight goes to its maximum and the standby LED off.
#include "fake_chronod.h"
#include "lumora_env.h"
#include "timing_unit.pb.h"
#include "voltdsim.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <mutex>

using namespace std::chrono_literals;
using namespace lumoratest;

namespace {

class LumoraHardware : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(mountPrivateTree()) << "needs root in private mount namespace (nsrun)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        unsetenv("QUILLO_MQ_ADDRESS");
        setenv("ALSA_CONFIG_PATH", KV8_ALSA_CONF, 1);
        setenv("KV8_MIXER_LOG", "/tmp/mixer.log", 1);
        setenv("KV8_TONES_FILE", "/tmp/tones.raw", 1);
        chronod = new FakeChronod();
        voltd = new voltdsim::VoltdSim();
    }
    static void TearDownTestSuite()
    {
        delete voltd;
        voltd = nullptr;
        delete chronod;
        chronod = nullptr;
    }

    static inline FakeChronod* chronod = nullptr;
    static inline voltdsim::VoltdSim* voltd = nullptr;
};

// chronod's output and filter requests as short texts, in order.
std::vector<std::string> outputRequests(const FakeChronod& chronod)
{
    std::vector<std::string> out;
    for (const auto& [name, payload] : chronod.received()) {
        if (name == "SetOutputTriggerTime") {
            TuMessages::SetOutputTriggerTime m;
            m.ParseFromString(payload);
            out.push_back(name + " " + std::to_string(m.trigger_time()));
        } else if (name == "SetPIO" || name == "ClearPIO") {
            TuMessages::ClearPIO m;
            m.ParseFromString(payload);
            out.push_back(name + " " + std::to_string(m.digio_direction()) + " " + std::to_string(m.digio_out()));
        } else if (name == "SetNoiseFilter") {
            TuMessages::SetNoiseFilter m;
            m.ParseFromString(payload);
            out.push_back(name + " mask " + std::to_string(m.mask()) + " start " +
                          std::to_string(m.start_evt_filter_time()) + " lap " +
                          std::to_string(m.lap_evt_filter_time()));
        }
    }
    return out;
}

TEST_F(LumoraHardware, StartUpSetsVolumeAmplifierFilterOutputsAndBacklight)
{
    freshDevice(std::string("Version=") + kVersion + "\n");
    Lumora lumora;
    lumora.start();
    ASSERT_TRUE(lumora.waitLog("Start-up completed", 60s)) << lumora.Err();

    // Volume 10 % → "Master" 68.
    EXPECT_NE(Proc::Read("/tmp/mixer.log").find("Master 68\n"), std::string::npos) << Proc::Read("/tmp/mixer.log");
    const auto pwr = voltd->pwrOnOffRequests();
    ASSERT_EQ(pwr.size(), 1u);
    EXPECT_TRUE(pwr[0].on());
    EXPECT_EQ(pwr[0].mask(), 1u);

    const std::string filter = "SetNoiseFilter mask " +
                               std::to_string(TuMessages::NOISE_FILTER_MASK_START | TuMessages::NOISE_FILTER_MASK_LAP) +
                               " start 200 lap 200";
    const std::vector<std::string> expected = {filter, "SetOutputTriggerTime 9223372036854775807", "ClearPIO 0 3",
                                               "SetOutputTriggerTime 0"};
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + 20s;
    do {
        seen = outputRequests(*chronod);
        if (seen.size() >= expected.size())
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);

    EXPECT_EQ(Proc::Read("/sys/class/backlight/backlight/brightness"), "255");
    EXPECT_EQ(Proc::Read("/sys/class/leds/pca963x:led_green/brightness"), "0");

    lumora.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(lumora.Wait(status, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lumora.Err().substr(0, 4000);
}

// voltd asks for a shutdown: Lumora quits, and its power request reaches
// voltd only once the settings and the correctly-closed mark are on disk.
TEST_F(LumoraHardware, ShutdownRequestedByVoltdComesAfterTheSettingsAreSaved)
{
    freshDevice(std::string("Version=") + kVersion + "\n");
    std::mutex m;
    std::vector<std::string> closedAtRequest;
    voltd->setPmSystemHook([&](PowerMessages::PmSystem::PmSystemMode mode) {
        std::lock_guard<std::mutex> lock(m);
        closedAtRequest.push_back(PowerMessages::PmSystem::PmSystemMode_Name(mode) + " " +
                                  iniValue("ApplicationCorrectlyClosed"));
    });
    Lumora lumora;
    lumora.start();
    ASSERT_TRUE(lumora.waitLog("Start-up completed", 60s)) << lumora.Err();
    EXPECT_EQ(iniValue("ApplicationCorrectlyClosed"), "false");
    voltd->setValue("shutdownRequired", 1);
    int status = 0;
    ASSERT_TRUE(lumora.Wait(status, 30s)) << lumora.Err().substr(0, 4000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lumora.Err().substr(0, 4000);
    voltd->setValue("shutdownRequired", 0);
    voltd->setPmSystemHook({});
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(closedAtRequest, std::vector<std::string>{"PMSYS_SHUTDOWN true"});
}

}  // namespace
