// The settings, network and GPS commands from a computer on the command
// port while a starting list runs, on the simulated device (the real
// Lumora, chronod and hubd, the stand-ins of the rest). Each value the device
// cannot take (unreadable, out of range, empty, of the wrong kind) is
// answered with its error and changes nothing; a settings command's good
// keys are set beside its refused one. Meanwhile the race goes on: every
// start of the list comes with its bib, and the status says the list runs.
// A switch to the display board ends the list and the links hear so.
#include "computer_link.h"
#include "race_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

using namespace frozentest;

namespace {

constexpr long long kSec = kTicksPerSecond;

// The settings of an INI file as key=value lines, those named only.
std::map<std::string, std::string> iniValues(const std::string& path, const std::vector<std::string>& keys)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        if (keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end())
            values[key] = line.substr(eq + 1);
    }
    return values;
}

// What the device stores of the settings these commands change.
std::map<std::string, std::string> storedSettings()
{
    std::map<std::string, std::string> all =
        iniValues("/mnt/config/Cadrix.ini",
                  {"CurrentLanguage", "DateFormat", "TimeFormat", "isHighContrast", "IsTapHandlerEnabled",
                   "DisplayboardMode", "DisplayboardTimeColor", "VisualizationMode", "IsShowTimeOfDay",
                   "IsCheckFalseStart", "IsGenerateStart", "OffMode", "IsSkipOutOfWindow", "IsRestartWithNextMinute",
                   "DelayFalseStart"});
    for (const auto& kv : iniValues("/mnt/config/Lumora.ini", {}))
        all["Lumora.ini " + kv.first] = kv.second;
    return all;
}

// The Data array's object of a frame as written (compact, keys sorted).
std::string dataObject(const std::string& frame)
{
    const std::string open = "\"Data\":[";
    const size_t from = frame.find(open);
    const size_t to = frame.rfind("],\"Header\"");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return {};
    return frame.substr(from + open.size(), to - from - open.size());
}

// The computer's sequence: 3 s of countdown, the start, 2 s of light.
const char* const kSequence =
    "{\"SequenceId\":\"settings-race\",\"SequenceName\":\"RACE\",\"Sequence\":["
    "{\"Time\":-3,\"Color\":2,\"Sound\":2,\"IsFalseStartWindow\":false},"
    "{\"Time\":-2,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":false},"
    "{\"Time\":-1,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":true},"
    "{\"Time\":0,\"Color\":4,\"Sound\":3,\"IsFalseStartWindow\":true},"
    "{\"Time\":2,\"Color\":1,\"Sound\":0,\"IsFalseStartWindow\":false}]}";

// Entries this far apart: a run (5 s) and a breath between.
constexpr long long kGap = 6 * kSec;

class SettingsWhileAListRuns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(device.startWithLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\nSequenceMode=2\n"), "");
        ASSERT_EQ(device.lumoraUp(), "");
        ASSERT_TRUE(pc.open(30s)) << pc.transcript();
    }
    void TearDown() override
    {
        pc.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nThe computer's frames:\n%s\n", tail(device.lumoraLog(), 40).c_str(),
                        tail(pc.transcript(), 40).c_str());
    }

    struct Answer {
        int error = 0;     // the first error index (0: none)
        int errors = 0;    // how many error replies
        std::string reply;  // a reply of the command's section
        std::string status;
        bool active() const { return jsonValue(status, "IsActive") == "true"; }
        int bib() const { return std::atoi(jsonValue(status, "BibNumber").c_str()); }
    };
    // A command, acknowledged; then a status asked for behind it on the same
    // link, so that the command's answers are in by then.
    Answer command(const std::string& section, const std::string& data = "")
    {
        const size_t from = pc.frames().size();
        const std::string id = "settings-" + std::to_string(++sent);
        EXPECT_TRUE(pc.send(section, id, data));
        EXPECT_TRUE(pc.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 10s, nullptr, from))
            << section << " not acknowledged";
        Answer a;
        a.status = status();
        const std::vector<std::string> all = pc.frames();
        for (size_t i = from; i < all.size(); ++i) {
            if (remotecmd::headerField(all[i], "Section") != section)
                continue;
            if (remotecmd::headerField(all[i], "Type") == "SemaError") {
                if (a.errors++ == 0)
                    a.error = std::atoi(jsonValue(all[i], "ErrorIndex").c_str());
            } else if (remotecmd::headerField(all[i], "Type") == "Sema") {
                a.reply = all[i];
            }
        }
        return a;
    }
    // The status message that answers a "GetStatus" of its own.
    std::string status()
    {
        const size_t from = pc.frames().size();
        const std::string id = "settings-" + std::to_string(++sent);
        EXPECT_TRUE(pc.send("GetStatus", id));
        std::string found;
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::vector<std::string> all = pc.frames();
                bool acked = false;
                for (size_t i = from; i < all.size(); ++i) {
                    acked = acked || Computer::isAck(all[i], id);
                    if (acked && Computer::isStatus(all[i])) {
                        found = all[i];
                        return true;
                    }
                }
                return false;
            },
            10s))
            << "no status";
        return found;
    }
    std::string settings() { return dataObject(command("GetSettings").reply); }

    // A list of `count` entries from bib `firstBib` on, the first start
    // `ahead` from now, run in auto-start mode with the computer's sequence.
    std::vector<Start> startList(int firstBib, int count, long long ahead)
    {
        std::vector<Start> entries;
        const long long first = (nowTicks() + ahead) / kSec * kSec;
        std::string items;
        for (int i = 0; i < count; ++i) {
            entries.push_back({firstBib + i, first + i * kGap});
            items += std::string(items.empty() ? "" : ",") + "{\"BibNumber\":" + std::to_string(firstBib + i) +
                     ",\"Time\":\"" + clockText(entries.back().zero, "%H:%M:%S") + "\",\"Date\":\"" +
                     clockText(entries.back().zero, "%d/%m/%y") + "\"}";
        }
        EXPECT_EQ(command("SetSequence", kSequence).error, 0);
        EXPECT_EQ(command("SetCurrentSequenceId", R"({"SequenceId":"settings-race"})").error, 0);
        EXPECT_EQ(command("SetStartingList", R"({"StartingListId":"heat","StartingListName":"heat","StartingList":[)" +
                                                 items + "]}")
                      .error,
                  0);
        EXPECT_EQ(command("SetCurrentStartingListId", R"({"StartingListId":"heat"})").error, 0);
        const Answer started = command("SetStartSequence", R"({"SequenceMode":2})");
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.active()) << started.status;
        EXPECT_EQ(started.bib(), firstBib) << started.status;
        return entries;
    }
    // The entry whose run the light is in at `ticks` (a run begins 3 s
    // before its start and its light ends 2 s after), or the next one.
    static size_t entryAt(const std::vector<Start>& list, long long ticks)
    {
        size_t i = 0;
        while (i + 1 < list.size() && ticks > list[i].zero + 2 * kSec)
            ++i;
        return i;
    }
    // Every start from the list's first on, each with its bib, as the events
    // file and the links have them: the entries whose start had passed
    // `before`, and at most the one next to them.
    void expectStartsUpTo(const std::vector<Start>& list, long long before)
    {
        size_t passed = 0;
        while (passed < list.size() && list[passed].zero < before)
            ++passed;
        const auto from = [&](std::vector<Start> all) {
            all.erase(std::remove_if(all.begin(), all.end(), [&](const Start& s) { return s.zero < list[0].zero; }),
                      all.end());
            return all;
        };
        waitUntil([&] { return from(loggedStarts()).size() >= passed; }, 30s);
        for (const auto& [what, got] : {std::make_pair("the events file", from(loggedStarts())),
                                        std::make_pair("the events on the link", from(sentStarts(pc.frames())))}) {
            SCOPED_TRACE(what);
            ASSERT_GE(got.size(), passed);
            ASSERT_LE(got.size(), std::min(passed + 1, list.size()));
            EXPECT_EQ(got, std::vector<Start>(list.begin(), list.begin() + static_cast<long>(got.size())));
        }
    }

    Device device{buildPaths()};
    Computer pc;
    int sent = 0;
};

struct Row {
    const char* section;
    std::string data;  // the Data object (empty: none)
    int error;         // 0: answered by a reply of its own, or nothing
};

// Every value of the settings, network and GPS commands the device cannot
// take: unreadable, out of range, empty, of the wrong kind.
std::vector<Row> refusals()
{
    std::vector<Row> rows;
    const struct {
        const char* name;
        int error;
        const char* outOfRange;
    } numbers[] = {
        {"Language", 8, "3"},           {"DateFormat", 9, "2"},         {"TimeFormat", 10, "-1"},
        {"VisualizationMode", 12, "7"}, {"DisplayboardTimeColor", 15, "3"}, {"OffMode", 11, "4"},
        {"DelayFalseStart", 37, "-100"}, {"OutputSoundVolume", 38, "101"}, {"DisplayboardMode", 39, "7"},
        {"PowerSaveTime", 40, "-5"},    {"BrightnessMode", 41, "2"},    {"Brightness", 42, "65536"},
    };
    for (const auto& n : numbers)
        for (const char* value : {"\"abc\"", n.outOfRange, "\"\"", "[1]"})
            rows.push_back({"SetSettings", std::string("{\"") + n.name + "\":" + value + "}", n.error});
    const struct {
        const char* name;
        int error;
    } switches[] = {{"IsHighContrast", 30},    {"IsTapHandlerEnabled", 31}, {"IsShowTimeOfDay", 32},
                    {"IsCheckFalseStart", 33}, {"IsGenerateStart", 34},     {"IsSkipOutOfWindow", 35},
                    {"IsRestartWithNextMinute", 36}};
    for (const auto& s : switches)
        for (const char* value : {"\"yes\"", "2", "\"\"", "{}"})
            rows.push_back({"SetSettings", std::string("{\"") + s.name + "\":" + value + "}", s.error});
    const Row others[] = {
        {"SetNetwork", R"({"SSID":"Field","Password":1234})", 43},
        {"SetNetwork", R"({"SSID":"","Password":"pw"})", 7},
        {"SetNetwork", R"({"SSID":["Field"]})", 7},
        {"SetNetwork", "", 7},
        {"SetEthernetSettings", R"({"Address":"10.0.0","Mode":"static"})", 44},
        {"SetEthernetSettings", R"({"Address":"10.0.0.256"})", 44},
        {"SetEthernetSettings", R"({"NetMask":""})", 45},
        {"SetEthernetSettings", R"({"Mode":1})", 46},
        {"SetWiFiSettings", R"({"Address":"192.168.1.x"})", 44},
        {"SetWiFiSettings", R"({"NetMask":"255.255.255.255.0"})", 45},
        {"SetWiFiSettings", R"({"Mode":""})", 46},
        {"SetWiFiSettings", R"({"Mode":"manual"})", 46},
        {"SetGPSSyncMode", R"({"GPSSyncMode":"2"})", 47},
        {"SetGPSSyncMode", R"({"GPSSyncMode":3})", 47},
        {"SetGPSSyncMode", R"({"GPSSyncMode":""})", 47},
        {"SetGPSSyncMode", R"({"GPSSyncMode":[2]})", 47},
        {"SetGPSTimeZoneShift", R"({"GPSTimeZoneShift":"60"})", 48},
        {"SetGPSTimeZoneShift", R"({"GPSTimeZoneShift":1441})", 48},
        {"SetGPSTimeZoneShift", R"({"GPSTimeZoneShift":""})", 48},
        {"SetGPSTimeZoneShift", R"({"GPSTimeZoneShift":{}})", 48},
        // Questions change nothing either.
        {"GetSettings", "", 0},
        {"GetWifiEnabled", "", 0},
        {"GetNetworkList", "", 0},
        {"GetEthernetSettings", "", 0},
        {"GetWifiSettings", "", 0},
        {"GetVersionNumber", "", 0},
        {"GetSerialNumber", "", 0},
        {"GetGPSEnabled", "", 0},
        {"GetGPSSyncMode", "", 0},
        {"GetGPSTimeZoneShift", "", 0},
    };
    rows.insert(rows.end(), std::begin(others), std::end(others));
    return rows;
}

TEST_F(SettingsWhileAListRuns, RefusedValuesAreAnsweredAndTheRaceRunsOn)
{
    const std::string settingsBefore = settings();
    const std::string ethernetBefore = dataObject(command("GetEthernetSettings").reply);
    const std::string wifiBefore = dataObject(command("GetWifiSettings").reply);
    const std::map<std::string, std::string> storedBefore = storedSettings();
    ASSERT_FALSE(settingsBefore.empty());

    // A long list: it runs whatever time the commands take; stopped after.
    // The commands are spread over its first starts.
    const std::vector<Start> list = startList(101, 80, 4 * kSec);
    const std::vector<Row> rows = refusals();
    const auto paced = Clock::now();
    size_t lastEntry = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::this_thread::sleep_until(paced + r * 14000ms / rows.size());
        SCOPED_TRACE(std::string(row.section) + " " + row.data);
        const Answer a = command(row.section, row.data);
        EXPECT_EQ(a.error, row.error);
        EXPECT_LE(a.errors, 1);
        if (row.error == 0 && row.section[0] == 'G') {
            EXPECT_FALSE(a.reply.empty()) << "no answer";
        }
        // The list runs on, its bibs in order.
        const size_t entry = entryAt(list, nowTicks());
        EXPECT_TRUE(a.active()) << a.status;
        EXPECT_EQ(jsonValue(a.status, "DisplayboardMode"), "0") << a.status;
        EXPECT_GE(a.bib(), list[lastEntry].bib) << a.status;
        EXPECT_LE(a.bib(), list[std::min(entry + 1, list.size() - 1)].bib) << a.status;
        lastEntry = entryAt(list, nowTicks() - 2 * kSec);
        ASSERT_LT(nowTicks(), list.back().zero) << "the list ran out before the commands were sent";
    }
    EXPECT_EQ(settings(), settingsBefore);
    EXPECT_EQ(dataObject(command("GetEthernetSettings").reply), ethernetBefore);
    EXPECT_EQ(dataObject(command("GetWifiSettings").reply), wifiBefore);
    EXPECT_EQ(storedSettings(), storedBefore);

    // A settings command with refused and good keys: the first refused key in
    // the table's order is answered, once; the good ones are set and stored.
    {
        const Answer a = command("SetSettings", R"({"PowerSaveTime":-5,"DisplayboardMode":7,"IsHighContrast":true,)"
                                                R"("DelayFalseStart":-100,"OutputSoundVolume":20})");
        EXPECT_EQ(a.error, 37);
        EXPECT_EQ(a.errors, 1);
        EXPECT_TRUE(a.active()) << a.status;
        const std::string now = settings();
        EXPECT_EQ(jsonValue(now, "IsHighContrast"), "true") << now;
        EXPECT_EQ(jsonValue(now, "OutputSoundVolume"), "20") << now;
        EXPECT_EQ(jsonValue(now, "PowerSaveTime"), jsonValue(settingsBefore, "PowerSaveTime")) << now;
        EXPECT_EQ(jsonValue(now, "DisplayboardMode"), "0") << now;
        EXPECT_EQ(jsonValue(now, "DelayFalseStart"), jsonValue(settingsBefore, "DelayFalseStart")) << now;
        EXPECT_TRUE(waitUntil(
            [] {
                return iniValues("/mnt/config/Cadrix.ini", {"isHighContrast"})["isHighContrast"] == "true" &&
                       iniValues("/mnt/config/Lumora.ini", {"OutputSoundVolume"})["OutputSoundVolume"] == "20";
            },
            10s));
    }

    // Stopped between two runs: every start so far came with its bib.
    const size_t next = entryAt(list, nowTicks() + 3 * kSec);
    sleepUntil(list[next].zero + 3 * kSec);
    const long long stopped = nowTicks();
    EXPECT_EQ(command("SetStopSequence").error, 0);
    ASSERT_NO_FATAL_FAILURE(expectStartsUpTo(list, stopped));
    const std::string after = status();
    EXPECT_EQ(jsonValue(after, "IsActive"), "false") << after;
}

// A settings command is applied once, as its keys end: one that switches to
// the display board and back, or sets any key to the value in force, ends no
// list (a review saw the list ended, none of its starts made). An item of
// Data that is no object refuses the command whole. Every start comes with
// its bib, and the stored settings are those in force.
TEST_F(SettingsWhileAListRuns, ARequestThatEndsWhereTheDeviceStandsEndsNoList)
{
    const std::string settingsBefore = settings();
    const std::vector<Start> list = startList(301, 4, 6 * kSec);
    const struct {
        const char* data;
        int error;
    } rows[] = {
        {R"({"DisplayboardMode":1},{"DisplayboardMode":0})", 0},
        {R"({"DisplayboardMode":1,"IsHighContrast":true},{"DisplayboardMode":0,"IsHighContrast":false})", 0},
        {R"({"DisplayboardMode":0})", 0},
        {R"({"DisplayboardMode":1},"DisplayboardMode")", 49},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        const Answer a = command("SetSettings", row.data);
        EXPECT_EQ(a.error, row.error);
        EXPECT_LE(a.errors, 1);
        EXPECT_TRUE(a.active()) << a.status;
        EXPECT_EQ(jsonValue(a.status, "DisplayboardMode"), "0") << a.status;
        EXPECT_GE(a.bib(), list[0].bib) << a.status;
    }
    EXPECT_EQ(settings(), settingsBefore);
    // The whole list, each start with its bib.
    sleepUntil(list.back().zero + 3 * kSec);
    expectStartsUpTo(list, list.back().zero + kSec);
    EXPECT_NE(iniValues("/mnt/config/Cadrix.ini", {"DisplayboardMode"})["DisplayboardMode"], "1");
    EXPECT_EQ(command("SetStopSequence").error, 0);
}

// The display board takes the light from a running list: the list ends at
// once (its starts so far kept), and every link hears so from the status
// sent with the switch; the mode is the one in force and stored.
TEST_F(SettingsWhileAListRuns, TheDisplayBoardEndsARunningListAndSaysSo)
{
    const std::vector<Start> list = startList(201, 6, 8 * kSec);
    sleepUntil(list[1].zero + 3 * kSec);
    const long long switched = nowTicks();
    const size_t from = pc.frames().size();
    const Answer a = command("SetSettings", R"({"DisplayboardMode":1})");
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.errors, 0);
    // The status that came with the switch, before the one asked for.
    size_t toldAt = from;
    std::vector<std::string> frames = pc.frames();
    while (toldAt < frames.size() && !Computer::isStatus(frames[toldAt]))
        ++toldAt;
    ASSERT_LT(toldAt, frames.size());
    EXPECT_EQ(jsonValue(frames[toldAt], "IsActive"), "false") << frames[toldAt];
    EXPECT_EQ(jsonValue(frames[toldAt], "IsRunning"), "false") << frames[toldAt];
    EXPECT_EQ(jsonValue(settings(), "DisplayboardMode"), "1");
    EXPECT_TRUE(waitUntil(
        [] { return iniValues("/mnt/config/Cadrix.ini", {"DisplayboardMode"})["DisplayboardMode"] == "1"; }, 10s));
    // Two more starts were due by now: none came after the status that told
    // of the switch, and the ones before are all there, in the events file too.
    sleepUntil(list[3].zero + 3 * kSec);
    ASSERT_NO_FATAL_FAILURE(expectStartsUpTo(list, switched));
    frames = pc.frames();
    EXPECT_EQ(sentStarts(std::vector<std::string>(frames.begin() + static_cast<long>(toldAt), frames.end())),
              std::vector<Start>())
        << "a start after the display board took the light";
    // Back to the countdown: no run comes back by itself.
    EXPECT_EQ(command("SetSettings", R"({"DisplayboardMode":0})").error, 0);
    const Answer after = command("GetSettings");
    EXPECT_EQ(jsonValue(after.reply, "DisplayboardMode"), "0");
    EXPECT_FALSE(after.active()) << after.status;
}

}  // namespace
