// A tablet pairs with the real Lumora on a virtual display: the real hubd
// with the BlueZ stand-in on a private bus, a central (btcentral) that
// connects and pairs with a passkey that begins with a zero. The launcher's
// ping, every 100 ms as the launcher does after a failure, is never missed
// while the passkey shows, and the box shows all six digits.
//
// LUMORA_PAIRING_PICTURE=FILE keeps the screen with the passkey as an xwd
// dump (xwd2png makes a PNG of it).
#include "../frozen/frozen_device.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace frozentest;

namespace {

// A content point (x, y) of the 320x240 layout is drawn at display point
// (239 - y, x) of the 240x320 screen.
Rgb contentAt(const XwdImage& image, int x, int y)
{
    return image.at(239 - y, x);
}

// The passkey box: a header band of the message box's green, centred in the
// message-box container (content y 22 to 240), with white text.
constexpr int kBandTop = 22 + (218 - 132) / 2, kBandBottom = kBandTop + 132;

bool boxShown(const XwdImage& image)
{
    const Rgb green{0x00, 0x77, 0x43};
    for (int x : {2, 160, 317})
        for (int y : {kBandTop + 2, kBandBottom - 3})
            if (!contentAt(image, x, y).near(green))
                return false;
    return true;
}

bool textPixel(const Rgb& p)
{
    return p.r > 128 && p.g > 128 && p.b > 128;
}

// The glyphs of the header's last line: runs of columns with text pixels in
// the last band of rows that have any.
int glyphsOfLastLine(const XwdImage& image)
{
    std::vector<std::pair<int, int>> lines;  // [first row, last row]
    for (int y = kBandTop; y < kBandBottom; ++y) {
        bool any = false;
        for (int x = 4; x < 316 && !any; ++x)
            any = textPixel(contentAt(image, x, y));
        if (!any)
            continue;
        if (!lines.empty() && lines.back().second == y - 1)
            lines.back().second = y;
        else
            lines.push_back({y, y});
    }
    if (lines.empty())
        return 0;
    const auto [top, bottom] = lines.back();
    int glyphs = 0;
    bool inGlyph = false;
    for (int x = 4; x < 316; ++x) {
        bool any = false;
        for (int y = top; y <= bottom && !any; ++y)
            any = textPixel(contentAt(image, x, y));
        glyphs += any && !inGlyph;
        inGlyph = any;
    }
    return glyphs;
}

std::string when(Clock::time_point origin, Clock::time_point at)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f s", msBetween(origin, at) / 1000.0);
    return text;
}

TEST(LumoraPairing, PingsAreAnsweredWhileThePasskeyShowsWithItsSixDigits)
{
    Device device(buildPaths());
    ASSERT_EQ(device.prepare(), "");
    ASSERT_EQ(device.start(), "");
    const std::string bus = device.dir + "/system_bus_socket";
    ASSERT_EQ(access(bus.c_str(), F_OK), 0) << "no private bus: python3-dbusmock missing";

    device.startLumora("");
    ASSERT_TRUE(device.lumoraSays("Start-up completed", 60s)) << tail(device.lumoraLog());
    // The tablet, on the bus that hubd takes for its system bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    Proc central;
    central.Start({BTCENTRAL_BIN, "/dev/stdin"}, device.dir, "btcentral", true);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(Proc::WaitFor(central.outPath, "btcentral ready", 20s)) << central.Err();
    ASSERT_TRUE(central.Send("connect\n"));
    ASSERT_TRUE(Proc::WaitFor(central.outPath, "connected", 20s)) << central.Out() << central.Err();
    // Lumora has taken in the connection (the main window settles).
    std::this_thread::sleep_for(2s);

    PingMonitor pings(100ms);
    pings.start();
    std::this_thread::sleep_for(500ms);
    const auto pairAt = Clock::now();
    ASSERT_TRUE(central.Send("pair 035080\n"));
    ASSERT_TRUE(Proc::WaitFor(central.outPath, "passkey 035080 typed on the central", 20s))
        << central.Out() << central.Err();

    // The box comes (the screen wakes first), and stays for 20 s: watched
    // for 4 s after it came.
    XwdImage shown;
    bool seen = false;
    const auto giveUp = Clock::now() + 10s;
    while (!seen && Clock::now() < giveUp) {
        seen = device.shot(shown) && boxShown(shown);
        if (!seen)
            std::this_thread::sleep_for(50ms);
    }
    const auto seenAt = Clock::now();
    if (seen)
        std::this_thread::sleep_for(4s);
    const auto until = Clock::now();
    pings.stop();
    ASSERT_TRUE(seen) << "the passkey box never showed\n" << tail(device.lumoraLog());
    if (const char* keep = getenv("LUMORA_PAIRING_PICTURE"))
        run("cp " + device.dir + "/shot.xwd '" + keep + "'");
    std::printf("[  passkey ] box on the screen %.0f ms after the pairing began\n", msBetween(pairAt, seenAt));

    EXPECT_EQ(glyphsOfLastLine(shown), 6) << "the passkey line does not show six digits";

    std::vector<std::string> missed;
    double slowest = 0;
    const auto samples = pings.samples(pairAt, until);
    for (const auto& p : samples) {
        if (!p.answered)
            missed.push_back("ping sent at " + when(pairAt, p.sent));
        else
            slowest = std::max(slowest, p.ms);
    }
    std::printf("[   pings  ] %zu sent from the pairing on, slowest answer %.0f ms\n", samples.size(), slowest);
    EXPECT_GE(samples.size(), 10u);
    std::string list;
    for (const std::string& m : missed)
        list += "  " + m + "\n";
    EXPECT_TRUE(missed.empty()) << "pings not answered within the launcher's 3 s while the passkey showed:\n" << list;
    EXPECT_TRUE(device.lumora.pid > 0 && kill(device.lumora.pid, 0) == 0);

    central.Kill();
    device.stop();
}

}  // namespace
