// Lumora as a process on the simulated timing unit (private namespaces):
// its LED matrix shows "Cadrix" and the version for a while after the start,
// then the clock, second by second.
#include "Displayboard.h"
#include "chronod_double.h"
#include "ledmatrix.h"
#include "process_util.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Vt::Korvex::UI::Displayboard;
using Vt::Korvex::UI::DisplayboardEnum;

namespace {

// Compares what a running Lumora puts on the LED matrix with a picture drawn in the test itself.
// The simulated device writes the shown picture to a text file under kOut, which the test polls
// and parses into a frame. The device has to be up before Lumora starts, and is stopped after it.
const std::string kAttrDir = "/sys/devices/soc0/bff10000.kv8_tu_cfg";
const std::string kOut = "/mnt/data/matrix";

// Accepts every picture and keeps none: startupPicture() reads the result from the board, not from
// the sink.
class MemorySink : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override { return true; }
};

// The start-up picture as the renderer draws it.
ledmatrix::Frame startupPicture()
{
    Displayboard board(std::make_unique<MemorySink>());
    board.drawText(0, 0, QStringLiteral("Cadrix"), DisplayboardEnum::DISP_COLOR_GREEN, DisplayboardEnum::DISP_COLOR_OFF,
                   DisplayboardEnum::DISP_FONT_SMALL, false);
    // The version has to agree with the 1.3.0 that SetUpTestSuite() writes to VERSION and
    // Cadrix.ini, or the pictures never match.
    board.drawText(0, 8, QStringLiteral("V 1.3.0"), DisplayboardEnum::DISP_COLOR_GREEN,
                   DisplayboardEnum::DISP_COLOR_OFF, DisplayboardEnum::DISP_FONT_SMALL, false);
    const QByteArray p = board.picture();
    ledmatrix::Frame f{};
    // Bounded by both sizes; pixels that the board does not supply stay 0.
    for (int i = 0; i < ledmatrix::kSize && i < p.size(); ++i)
        f[static_cast<size_t>(i)] = static_cast<uint8_t>(p[i]);
    return f;
}

// False means there is nothing to compare yet, either because the file is not there or because its
// text does not parse. The caller simply tries again at its next poll.
bool readShown(ledmatrix::Frame& frame)
{
    std::ifstream in(kOut + "/matrix.txt");
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    return ledmatrix::ParseAscii(text.str(), frame);
}

class SemaProcess : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(std::system("sh " DEVENV_SCRIPT), 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        unsetenv("QUILLO_MQ_ADDRESS");
        // The mounts come before the folders and files below, which would otherwise land in the
        // underlying /opt and /tmp and be hidden by the mounts.
        ASSERT_EQ(mount("sema-test", "/opt", "tmpfs", 0, "mode=755"), 0);
        ASSERT_TRUE(MountPrivateTmp("sema-test"));
        mkdir("/opt/app", 0755);
        mkdir("/tmp/media", 0755);
        std::ofstream("/opt/app/VERSION") << "1.3.0\n";
        std::ofstream("/mnt/config/Cadrix.ini") << "[General]\nVersion=1.3.0\n";
        mkdir(kOut.c_str(), 0755);
    }

    void TearDown() override
    {
        int status;
        // A failed ASSERT can end the test before Lumora is started, and TearDown() still runs
        // then.
        if (lumora.pid > 0) {
            lumora.Signal(SIGTERM);
            if (!lumora.Wait(status, 30s))
                lumora.Kill();
        }
        // The device goes last, so that its ticks and LED memory stay available while Lumora shuts
        // down.
        device.Send("quit\n");
        if (!device.Wait(status, 10s))
            device.Kill();
    }

    Proc device, lumora;
};

TEST_F(SemaProcess, PanelShowsTheStartUpTextThenTheClock)
{
    device.Start({TUDEVICE_BIN, kAttrDir, "--bind-ticks", "/dev/ticks", "--bind-ledmem", "/dev/ledmem",
                  "--matrix-out", kOut},
                 "/mnt/data", "tudevice", true);
    ASSERT_TRUE(Proc::WaitFor(device.outPath, "mounted", 10s)) << device.Err();
    // Lives until the end of the test body, so it is already gone when TearDown() stops Lumora.
    kv8test::ChronodDouble chronod;
    lumora.Start({LUMORA_BIN}, "/tmp", "lumora");

    const ledmatrix::Frame startup = startupPicture();
    const ledmatrix::Frame blank{};
    bool sawStartup = false;
    std::vector<ledmatrix::Frame> clock;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && clock.size() < 3) {
        ledmatrix::Frame shown{};
        if (readShown(shown) && shown != blank) {
            // Pictures count as the clock only once the start-up text has been seen. Each is
            // compared with the last one kept, not with all: A, A, B, A after the text is stored
            // as A, B, A and ends the loop.
            if (shown == startup) {
                sawStartup = true;
            } else if (sawStartup && (clock.empty() || clock.back() != shown)) {
                clock.push_back(shown);
            }
        }
        // About 20 looks a second, enough to catch each picture of a clock that changes every
        // second.
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(sawStartup) << "the start-up text never showed:\n"
                            << ledmatrix::ToAscii(startup) << lumora.Err().substr(0, 3000);
    // The clock ticks: three different pictures after the start-up text.
    EXPECT_EQ(clock.size(), 3u) << lumora.Err().substr(0, 3000);
    if (!clock.empty()) {
        EXPECT_FALSE(ledmatrix::Diff(startup, clock.back()).empty());
    }
}

}  // namespace
