// The walks through Lumora's pages that the frozen-daemon test checks and
// its benchmark measures: which daemons are stopped (or slow), which taps
// reach the pages that talk to them, what a tablet does meanwhile, and how
// the walk is done.
//
// The screen is the device's: the 320x240 layout turned clockwise onto the
// 240x320 display, so a content point (x, y) is tapped at (240 - y, x).
#pragma once

#include "frozen_device.h"
#include "hostile_xlsx.h"

#include <ostream>

namespace frozentest {

struct Step {
    enum class Kind { Tap, Press, Pause, Tablet } kind;
    const char* what;  // for a tablet, its command
    int x, y;
    int ms;      // held (Press) or waited (Pause)
    bool opens;  // the screen shows another page
};

inline Step tap(const char* what, int x, int y) { return {Step::Kind::Tap, what, x, y, 0, true}; }
// A tap on a button that talks to a daemon and leaves the page as it is.
inline Step push(const char* what, int x, int y) { return {Step::Kind::Tap, what, x, y, 0, false}; }
inline Step press(const char* what, int x, int y, int ms) { return {Step::Kind::Press, what, x, y, ms, true}; }
inline Step stay(int ms) { return {Step::Kind::Pause, "stay", 0, 0, ms, false}; }
inline Step tablet(const char* command) { return {Step::Kind::Tablet, command, 0, 0, 0, false}; }

struct Scenario {
    const char* name;
    std::vector<Daemon> frozen;
    const char* ini;    // settings beyond the version
    bool hostileDrive;  // a USB drive with the hostile starting list
    bool stepDraws;     // the step draws the time of day (it does not under the test menus)
    std::vector<Step> steps;
    std::vector<Daemon> slowed = {};  // stopped for a while after each link it announces
    // Text the tablet must have received once the daemons run again.
    const char* tabletHears = nullptr;
};

inline std::ostream& operator<<(std::ostream& out, const Scenario& s) { return out << s.name; }

// Places on the screen (display coordinates). A menu page centres its
// icons: three at 60, 160 and 260, two at 110 and 210, one at 160.
constexpr int kRowX = 100;
constexpr int kFirst = 60, kSecond = 160, kThird = 260;
constexpr int kFirstOfTwo = 110, kSecondOfTwo = 210, kOnly = 160;
constexpr int kMenuCloseX = 215, kMenuCloseY = 40;  // a menu page's close icon
constexpr int kArrowX = 180, kDownY = 282;          // paged screens' next arrow
constexpr int kSettingsCloseX = 40, kSettingsCloseY = 282;

inline const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        {"SettingsWithHubdFrozen", {Daemon::Hubd}, "", false, true,
         {tap("SETTINGS", kRowX, kSecond), tap("GENERAL SETTINGS", kRowX, kFirst), stay(2000),
          tap("next setting", kArrowX, kDownY), stay(1000), tap("close settings", kSettingsCloseX, kSettingsCloseY),
          tap("close the settings menu", kMenuCloseX, kMenuCloseY)}},
        // The satellites are read again every 5 s while the page is open.
        {"SatellitesWithNavdFrozen", {Daemon::Navd}, "", false, true,
         {tap("SYNCH", kRowX, kThird), tap("GPS Satellites", kRowX, kThird), stay(6000),
          tap("close satellites", kMenuCloseX, kMenuCloseY)}},
        // The START button of the last page takes the impulse that sets the
        // clock through chronod.
        {"SynchronisationWithChronodFrozen", {Daemon::Chronod}, "", false, true,
         {tap("SYNCH", kRowX, kThird), tap("Set Synchronization", kRowX, kFirst), tap("date page", kArrowX, kDownY),
          tap("START page", kArrowX, kDownY), push("START", 57, 160), stay(4000)}},
        // The test settings (a long press on SETTINGS): the restart to the
        // recovery system asks voltd; the calibration pages ask chronod.
        {"TestSettingsWithChronodAndVoltdFrozen", {Daemon::Chronod, Daemon::Voltd}, "", false, false,
         {press("TEST SETTINGS", kRowX, kSecond, 5500), push("Recovery mode", 110, 160), stay(1000),
          tap("Single LED test row", kArrowX, kDownY), tap("Continuous LED test row", kArrowX, kDownY),
          tap("Battery calibration row", kArrowX, kDownY), tap("Oscillator Calibration row", kArrowX, kDownY),
          tap("Oscillator Calibration", 110, 160), tap("Test Timing Base Calibration", kRowX, kFirstOfTwo),
          push("START TEST", 75, 160), stay(1000), tap("leave the test", kMenuCloseX, kMenuCloseY),
          tap("Execute Timing Base Calibration", kRowX, kSecondOfTwo), push("START CALIBRATION", 75, 160),
          stay(1000), tap("leave the calibration", kMenuCloseX, kMenuCloseY)}},
        // A starting list on the drive whose shared strings inflate to 11 MB
        // and are named 16 times: its preview (a long press) and its import
        // (a tap), each shown at once (a busy indicator will do) and each
        // in a run of its own, so that neither waits for the other.
        {"HostileSpreadsheetPreview", {}, "SequenceMode=2\n", true, true,
         {tap("NEW SESSION", kRowX, kFirst), tap("RALLY", kRowX, kFirst), tap("Rally", kRowX, kFirstOfTwo),
          tap("USB", 110, 230), press("preview of hostile.xlsx", kRowX, kOnly, 1500), stay(4000)}},
        {"HostileSpreadsheetImport", {}, "SequenceMode=2\n", true, true,
         {tap("NEW SESSION", kRowX, kFirst), tap("RALLY", kRowX, kFirst), tap("Rally", kRowX, kFirstOfTwo),
          tap("USB", 110, 230), tap("import of hostile.xlsx", kRowX, kOnly), stay(4000)}},
        // A tablet comes, pairs (its passkey shown), connects and asks for
        // the status while hubd answers late: its Bluetooth link comes, is
        // routed, checked and written to meanwhile. Last: the tablet stays
        // paired.
        {"TabletPairsAndConnectsWithHubdSlow", {}, "", false, true,
         {tablet("connect"), stay(3000), tablet("pair"), stay(12000),
          tablet("send \t{\"Data\":[],\"Header\":{\"ID\":\"tablet\",\"Section\":\"GetStatus\",\"Type\":\"Sema\"}}\x02"),
          stay(8000)},
         {Daemon::Hubd},
         "\"ID\":\"tablet\",\"Section\":\"\",\"Type\":\"SemaACK\""},
    };
    return all;
}

inline bool usesTablet(const Scenario& s)
{
    for (const Step& step : s.steps)
        if (step.kind == Step::Kind::Tablet)
            return true;
    return false;
}

// The USB drive of the scenario (empty when it has none).
inline bool prepareDrive(const Scenario& s)
{
    const std::string drive = "/tmp/media/usbhd-sda1";
    std::remove((drive + "/hostile.xlsx").c_str());
    if (!s.hostileDrive)
        return true;
    mkdir(drive.c_str(), 0755);
    return writeHostileXlsx(drive + "/hostile.xlsx", 11 * 1000 * 1000, 16);
}

// Lumora started for the scenario and ready to be walked: start-up done,
// the links open, a computer on the TCP link having asked for the status
// messages, the screen still. Empty on success, else what failed.
inline std::string startLumoraFor(Device& device, const Scenario& s, StatusLink& link)
{
    device.startLumora(std::string("CurrentLanguage=0\nIsTapHandlerEnabled=false\n") + s.ini);
    if (!device.lumoraSays("Start-up completed", 60s))
        return "no start-up:\n" + tail(device.lumoraLog());
    if (!device.lumoraSays("Remote links open", 30s))
        return "no links:\n" + tail(device.lumoraLog());
    // Asked again until acknowledged: bytes that reach hubd's new client
    // connection before its routes are in place go nowhere.
    const auto acked = [&] { return link.received().find("SemaACK") != std::string::npos; };
    const auto end = Clock::now() + 20s;
    while (!acked() && Clock::now() < end) {
        link.close();
        if (!link.open(10s))
            continue;
        for (int n = 0; n < 3 && !acked(); ++n) {
            link.send("SetEnableOutputStatus");
            waitUntil(acked, 1s);
        }
    }
    if (!acked())
        return "the TCP link did not answer: " + link.received();
    settle(device, 5s);
    return {};
}

struct StepResult {
    const Step* step;
    Clock::time_point at;  // the tap or press ended
    double ms;             // until the screen changed; -1 when not within the limit or not looked at
};

// Walks the steps; for each that opens a page, the time until the screen
// changed (looked at for at most `limit`). `after` is called once each step
// has settled.
inline std::vector<StepResult> walk(Device& device, const Scenario& s, std::chrono::milliseconds limit,
                                    const std::function<void(const StepResult&)>& after = {})
{
    std::vector<StepResult> results;
    for (const Step& step : s.steps) {
        if (step.kind == Step::Kind::Pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            continue;
        }
        if (step.kind == Step::Kind::Tablet) {
            device.toTablet(step.what);
            continue;
        }
        XwdImage before;
        device.shot(before);
        if (step.kind == Step::Kind::Tap)
            device.tap(step.x, step.y);
        else
            device.press(step.x, step.y, std::chrono::milliseconds(step.ms));
        StepResult r{&step, Clock::now(), -1};
        if (step.opens)
            r.ms = msUntilChanged(device, before, r.at, limit);
        settle(device, 2s);
        // The menus drop a tap that comes within 500 ms of the last one.
        std::this_thread::sleep_until(r.at + 600ms);
        results.push_back(r);
        if (after)
            after(r);
    }
    return results;
}

}  // namespace frozentest
