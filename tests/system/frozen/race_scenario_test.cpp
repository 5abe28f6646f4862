// A race on the simulated device, as a race official runs it: the real
// Lumora, chronod and hubd with the stand-ins of the rest, a computer on the
// command port. Auto-start runs of starting lists one after the other, a
// manual run between them, started from the command port and from the
// screen, then Lumora stopped and started again. Every automatic start event
// (the events file and the links) carries its entry's bib; the status
// ("GetStatus"), the run screen and the tones tell the same as what runs,
// and a start that starts nothing says why.
//
// The device was used for auto-start runs before: the mode is kept. The
// runs use a short sequence of the computer's (3 s of countdown, the start,
// 2 s of light after it), so that entries a few seconds apart make a race.
#include "computer_link.h"
#include "frozen_scenarios.h"
#include "race_starts.h"

#include "../../../frontend/UI/UI/tests/support/ToneEstimate.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sstream>

using namespace frozentest;

namespace {

constexpr long long kSec = kTicksPerSecond;
const char* const kSequenceId = "race-short";

// Each tone the sound card stand-in took, dated by its own stamps (one per
// write: where in the raw file, how many bytes, when): its pitch and length.
// A tone is written at once; writes less than 150 ms apart are one tone,
// and tones come at least 300 ms apart.
class ToneLog
{
public:
    struct Tone {
        long long at;  // ticks
        int hz;
        int ms;
    };

    void start(std::string raw, std::string stampFile)
    {
        path = std::move(raw);
        stamps = std::move(stampFile);
    }
    std::vector<Tone> between(long long from, long long to) const
    {
        struct Burst {
            long long at, last;
            off_t begin, end;
        };
        std::vector<Burst> bursts;
        std::ifstream lines(stamps);
        long long offset = 0, bytes = 0, sec = 0, nsec = 0;
        char dot = 0;
        while (lines >> offset >> bytes >> sec >> dot >> nsec) {
            const long long at = sec * kTicksPerSecond + nsec / 20000;
            if (!bursts.empty() && at - bursts.back().last < kTicksPerSecond * 150 / 1000 &&
                offset == bursts.back().end) {
                bursts.back().end = offset + bytes;
                bursts.back().last = at;
            } else {
                bursts.push_back({at, at, offset, offset + bytes});
            }
        }
        std::vector<Tone> tones;
        for (const Burst& b : bursts) {
            if (b.at < from || b.at >= to || b.end <= b.begin)
                continue;
            std::vector<int16_t> samples(static_cast<size_t>((b.end - b.begin) / 2));
            std::ifstream in(path, std::ios::binary);
            in.seekg(b.begin);
            in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
            tones.push_back({b.at, static_cast<int>(std::lround(rt::estimateFrequency(samples, 44100))),
                             static_cast<int>(samples.size() * 1000 / 44100)});
        }
        return tones;
    }
    static std::string describe(const std::vector<Tone>& tones)
    {
        std::string out;
        for (const Tone& t : tones)
            out += "  " + clockText(t.at, "%H:%M:%S") + "." + std::to_string(t.at % kSec / 500) + " " +
                   std::to_string(t.hz) + " Hz " + std::to_string(t.ms) + " ms\n";
        return out;
    }

private:
    std::string path, stamps;
};

// Parts of the run screen (display coordinates: the layout turned onto the
// portrait display): the run's "NEXT START (bib)" and the subtitle that
// says RUNNING or PAUSE.
struct Region {
    int x0, x1, y0, y1;
};
constexpr Region kNextStartLabel{75, 96, 5, 165};
constexpr Region kSubtitle{170, 189, 60, 260};
// The run screen's title-bar buttons.
constexpr int kTitleX = 181, kCloseY = 38, kNextY = 280;

std::vector<uint32_t> crop(const XwdImage& image, const Region& r)
{
    std::vector<uint32_t> pixels;
    for (int x = r.x0; x < r.x1 && x < image.width; ++x)
        for (int y = r.y0; y < r.y1 && y < image.height; ++y) {
            const Rgb p = image.at(x, y);
            pixels.push_back(static_cast<uint32_t>(p.r << 16 | p.g << 8 | p.b));
        }
    return pixels;
}

class Race : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(device.startWithLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\nSequenceMode=2\n"), "");
        ASSERT_NO_FATAL_FAILURE(lumoraReady());
        tones.start(device.dir + "/tones.raw", device.dir + "/tones.stamps");
    }
    void TearDown() override
    {
        pc.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nThe computer's frames:\n%s\nTones:\n%s\n",
                        tail(device.lumoraLog(), 40).c_str(), tail(pc.transcript(), 40).c_str(),
                        ToneLog::describe(tones.between(0, nowTicks())).c_str());
    }

    void lumoraReady()
    {
        ASSERT_EQ(device.lumoraUp(), "");
        ASSERT_TRUE(pc.open(30s)) << pc.transcript();
    }
    // Stopped by SIGTERM and started again with what it stored.
    void restartLumora()
    {
        device.stopLumora();
        device.startLumoraAgain();
        ASSERT_NO_FATAL_FAILURE(lumoraReady());
    }

    // A command, acknowledged; then the status asked for behind it on the
    // same link, so that the command's answers are in by then. The error
    // index it was refused with (0: none) and the status.
    struct Answer {
        int error = 0;
        std::string status;
        bool running() const { return jsonValue(status, "IsRunning") == "true"; }
        int bib() const { return std::atoi(jsonValue(status, "BibNumber").c_str()); }
    };
    Answer command(const std::string& section, const std::string& data = "")
    {
        const size_t from = pc.frames().size();
        const std::string id = "race-" + std::to_string(++commands);
        EXPECT_TRUE(pc.send(section, id, data));
        EXPECT_TRUE(pc.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 10s))
            << section << " not acknowledged";
        Answer a = status();
        const std::vector<std::string> all = pc.frames();
        for (size_t i = from; i < all.size(); ++i)
            if (remotecmd::headerField(all[i], "Type") == "SemaError" &&
                remotecmd::headerField(all[i], "Section") == section)
                a.error = std::atoi(jsonValue(all[i], "ErrorIndex").c_str());
        return a;
    }
    // The status message that answers a "GetStatus" of its own.
    Answer status()
    {
        Answer a;
        const std::string id = "race-" + std::to_string(++commands);
        EXPECT_TRUE(pc.send("GetStatus", id));
        const bool answered = waitUntil(
            [&] {
                const std::vector<std::string> all = pc.frames();
                bool acked = false;
                for (const std::string& f : all) {
                    acked = acked || Computer::isAck(f, id);
                    if (acked && Computer::isStatus(f)) {
                        a.status = f;
                        return true;
                    }
                }
                return false;
            },
            10s);
        EXPECT_TRUE(answered) << "no status";
        return a;
    }

    // The run screen's part `r` once it has not changed for a second (a busy
    // machine may draw nothing for a while in the middle of a transition).
    std::vector<uint32_t> screen(const Region& r)
    {
        XwdImage image;
        std::vector<uint32_t> last;
        auto since = Clock::now();
        waitUntil(
            [&] {
                if (!device.shot(image))
                    return false;
                std::vector<uint32_t> now = crop(image, r);
                if (now != last) {
                    last = std::move(now);
                    since = Clock::now();
                }
                return Clock::now() - since >= 1s;
            },
            30s, 150ms);
        return last;
    }
    // Whether the part `r` comes to show `want` (on a busy machine the page
    // may take seconds to get there).
    bool screenShows(const Region& r, const std::vector<uint32_t>& want)
    {
        XwdImage image;
        return waitUntil([&] { return device.shot(image) && crop(image, r) == want; }, 30s, 150ms);
    }
    // The run screen says RUNNING exactly when the status does (the
    // pictures of both taken in the first run, as the status told).
    void expectScreenAgrees(const Answer& a)
    {
        EXPECT_TRUE(screenShows(kSubtitle, a.running() ? running : paused))
            << "the screen says " << (a.running() ? "PAUSE" : "RUNNING") << ", the status " << a.status;
    }
    void tap(int x, int y)
    {
        device.tap(x, y);
        settle(device, 30s);
        // The menus drop a tap that comes within 500 ms of the last one.
        std::this_thread::sleep_for(600ms);
    }

    std::string list(const std::string& id, const std::vector<Start>& entries)
    {
        std::string items;
        for (const Start& s : entries)
            items += std::string(items.empty() ? "" : ",") + "{\"BibNumber\":" + std::to_string(s.bib) +
                     ",\"Time\":\"" + clockText(s.zero, "%H:%M:%S") + "\",\"Date\":\"" +
                     clockText(s.zero, "%d/%m/%y") + "\"}";
        return "{\"StartingListId\":\"" + id + "\",\"StartingListName\":\"" + id + "\",\"StartingList\":[" + items +
               "]}";
    }
    // A list of bibs, the first start `ahead` from now, the next ones 6 s
    // apart (on whole seconds); stored and made current.
    std::vector<Start> currentList(const std::string& id, std::vector<int> bibs, long long ahead)
    {
        std::vector<Start> entries;
        const long long first = (nowTicks() + ahead) / kSec * kSec;
        for (size_t i = 0; i < bibs.size(); ++i)
            entries.push_back({bibs[i], first + static_cast<long long>(i) * 6 * kSec});
        EXPECT_EQ(command("SetStartingList", list(id, entries)).error, 0);
        EXPECT_EQ(command("SetCurrentStartingListId", "{\"StartingListId\":\"" + id + "\"}").error, 0);
        return entries;
    }

    // The starts since `from` as the log, the links and the tones have them.
    void expectStarts(const std::vector<Start>& want, long long from)
    {
        const auto logged = [&] {
            std::vector<Start> got;
            for (const Start& s : loggedStarts())
                if (s.zero >= from)
                    got.push_back(s);
            return got;
        };
        waitUntil([&] { return logged().size() >= want.size(); }, 30s);
        EXPECT_EQ(logged(), want) << "the events file";

        std::vector<Start> sent;
        for (const std::string& f : pc.frames()) {
            if (remotecmd::headerField(f, "Section") != "Event" || jsonValue(f, "IsAuto") != "true")
                continue;
            tm parts{};
            const std::string time = jsonText(f, "Time").substr(0, 8);
            if (!strptime((jsonText(f, "Date") + " " + time).c_str(), "%d/%m/%Y %H:%M:%S", &parts))
                continue;
            const long long zero = static_cast<long long>(timegm(&parts)) * kSec;
            if (zero >= from)
                sent.push_back({std::atoi(jsonValue(f, "BibNumber").c_str()), zero});
        }
        EXPECT_EQ(sent, want) << "the events on the link";

        // The start tone (1840 Hz, 1 s) at each start, and at no other time;
        // where nothing starts, no tone at all. Each dated by the sound
        // card's stamp of its first write.
        std::vector<ToneLog::Tone> heard;
        std::vector<long long> startTones;
        const auto startTonesHeard = [&] {
            heard = tones.between(from, nowTicks());
            startTones.clear();
            for (const ToneLog::Tone& t : heard)
                if (std::abs(t.hz - 1840) < 40 && std::abs(t.ms - 1000) < 50)
                    startTones.push_back(t.at);
            return startTones.size() >= want.size();
        };
        waitUntil(startTonesHeard, 30s);
        if (want.empty()) {
            EXPECT_TRUE(heard.empty()) << ToneLog::describe(heard);
        }
        ASSERT_EQ(startTones.size(), want.size()) << ToneLog::describe(heard);
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_LT(std::abs(startTones[i] - want[i].zero), kSec / 2) << want[i];
    }

    Device device{buildPaths()};
    Computer pc;
    ToneLog tones;
    int commands = 0;
    std::vector<uint32_t> running, paused;
};

// The computer's sequence: red with a low tone 3 s before, yellow with high
// tones at 2 and 1 s, the start green with the long high tone, dark 2 s
// after.
std::string shortSequence()
{
    return std::string("{\"SequenceId\":\"") + kSequenceId +
           "\",\"SequenceName\":\"RACE\",\"Sequence\":["
           "{\"Time\":-3,\"Color\":2,\"Sound\":2,\"IsFalseStartWindow\":false},"
           "{\"Time\":-2,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":false},"
           "{\"Time\":-1,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":true},"
           "{\"Time\":0,\"Color\":4,\"Sound\":3,\"IsFalseStartWindow\":true},"
           "{\"Time\":2,\"Color\":1,\"Sound\":0,\"IsFalseStartWindow\":false}]}";
}

TEST_F(Race, EveryStartCarriesItsBibAndTheLightSaysWhatItDoes)
{
    ASSERT_EQ(command("SetSequence", shortSequence()).error, 0);
    const std::string select = std::string("{\"SequenceId\":\"") + kSequenceId + "\"}";
    const std::string autoStart = R"({"SequenceMode":2})";
    std::vector<uint32_t> nextStart7;

    {
        SCOPED_TRACE("first list, from the command port");
        const long long from = nowTicks();
        ASSERT_EQ(command("SetCurrentSequenceId", select).error, 0);
        const std::vector<Start> a = currentList("heat-a", {7, 8}, 6 * kSec);
        const Answer started = command("SetStartSequence", autoStart);
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        EXPECT_EQ(started.bib(), 7) << started.status;
        running = screen(kSubtitle);
        nextStart7 = screen(kNextStartLabel);
        sleepUntil(a[0].zero + 5 * kSec / 2);
        EXPECT_EQ(status().bib(), 8);
        sleepUntil(a[1].zero + 3 * kSec);
        const Answer done = status();
        EXPECT_FALSE(done.running()) << "the list is done: " << done.status;
        paused = screen(kSubtitle);
        EXPECT_FALSE(paused == running) << "the screen still says RUNNING as the list is done";
        EXPECT_EQ(command("SetStopSequence").error, 0);
        ASSERT_NO_FATAL_FAILURE(expectStarts(a, from));
    }
    {
        SCOPED_TRACE("a manual run between, bib given");
        const long long from = nowTicks();
        const long long zero = (nowTicks() + 5 * kSec) / kSec * kSec;
        const Answer started = command(
            "SetStartSequence", "{\"SequenceMode\":0,\"StartTime\":\"" + clockText(zero, "%H:%M:%S") +
                                    "\",\"BibNumber\":30}");
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        EXPECT_EQ(started.bib(), 30);
        expectScreenAgrees(started);
        sleepUntil(zero + 3 * kSec);
        EXPECT_EQ(command("SetStopSequence").error, 0);
        ASSERT_NO_FATAL_FAILURE(expectStarts({{30, zero}}, from));
        // Armed: the confirmation tone at once.
        const std::vector<ToneLog::Tone> heard = tones.between(from, zero);
        EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const ToneLog::Tone& t) { return std::abs(t.hz - 2000) < 40; }))
            << ToneLog::describe(heard);
    }
    {
        SCOPED_TRACE("second list, from the command port, the sequence still selected");
        const long long from = nowTicks();
        const std::vector<Start> b = currentList("heat-b", {17, 18}, 6 * kSec);
        const Answer started = command("SetStartSequence", autoStart);
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        EXPECT_EQ(started.bib(), 17) << "the screen opened after the list: " << started.status;
        expectScreenAgrees(started);
        sleepUntil(b[1].zero + 3 * kSec);
        EXPECT_EQ(command("SetStopSequence").error, 0);
        ASSERT_NO_FATAL_FAILURE(expectStarts(b, from));
    }
    {
        SCOPED_TRACE("third list, from the computer; the run started on the screen");
        const long long from = nowTicks();
        // NEW SESSION, its second page, CUSTOM: the sequences. The main
        // menu, back since the stop, takes taps half a second after it came.
        settle(device, 30s);
        std::this_thread::sleep_for(600ms);
        tap(kRowX, kFirst);
        tap(kArrowX, kDownY);
        tap(kRowX, kFirstOfTwo);
        // Meanwhile the computer makes the next list current: its run is on.
        const std::vector<Start> c = currentList("heat-c", {7, 8}, 10 * kSec);
        // The computer's sequence (listed again as the folder changed): its
        // run screen at "GET LIST FROM"; on to the program.
        settle(device, 30s);
        tap(kRowX, kOnly);
        tap(kTitleX, kNextY);
        const Answer shown = status();
        EXPECT_TRUE(shown.running()) << shown.status;
        EXPECT_EQ(shown.bib(), 7) << shown.status;
        EXPECT_TRUE(screenShows(kNextStartLabel, nextStart7)) << "the screen's NEXT START is not (7)";
        expectScreenAgrees(shown);
        sleepUntil(c[1].zero + 3 * kSec);
        // Closed as the official does: back to the list source, then out.
        tap(kTitleX, kCloseY);
        tap(kTitleX, kCloseY);
        ASSERT_NO_FATAL_FAILURE(expectStarts(c, from));
    }
    {
        SCOPED_TRACE("a computer's automatic run, then auto-start without a date");
        const long long from = nowTicks();
        const long long later = nowTicks() + 3600 * kSec;
        ASSERT_EQ(command("SetCurrentSequenceId", select).error, 0);
        const Answer automatic = command(
            "SetStartSequence", "{\"SequenceMode\":1,\"StartTime\":\"" + clockText(later, "%H:%M:%S") +
                                    "\",\"StartDate\":\"" + clockText(later, "%d/%m/%y") +
                                    "\",\"RepetitionTime\":\"00:00:10\"}");
        EXPECT_EQ(automatic.error, 0);
        EXPECT_TRUE(automatic.running()) << automatic.status;
        expectScreenAgrees(automatic);
        const std::vector<Start> e = currentList("heat-e", {51, 52}, 8 * kSec);
        const Answer started =
            command("SetStartSequence", "{\"SequenceMode\":2,\"StartTime\":\"" + clockText(later, "%H:%M:%S") +
                                            "\",\"RepetitionTime\":\"00:00:10\"}");
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        EXPECT_EQ(started.bib(), 51) << started.status;
        expectScreenAgrees(started);
        sleepUntil(e[1].zero + 3 * kSec);
        EXPECT_EQ(command("SetStopSequence").error, 0);
        ASSERT_NO_FATAL_FAILURE(expectStarts(e, from));
    }
    {
        SCOPED_TRACE("Lumora stopped and started again: no sequence selected");
        ASSERT_NO_FATAL_FAILURE(restartLumora());
        const long long from = nowTicks();
        const std::vector<Start> f = currentList("heat-f", {61}, 6 * kSec);
        const Answer refused = command("SetStartSequence", autoStart);
        EXPECT_EQ(refused.error, 13);
        EXPECT_FALSE(refused.running()) << refused.status;
        sleepUntil(f[0].zero + 3 * kSec);
        EXPECT_FALSE(status().running());
        ASSERT_NO_FATAL_FAILURE(expectStarts({}, from));

        // The sequence selected, the list's only entry gone by: refused with
        // the reason, the screen at PAUSE.
        ASSERT_EQ(command("SetCurrentSequenceId", select).error, 0);
        const Answer nothing = command("SetStartSequence", autoStart);
        EXPECT_EQ(nothing.error, 16);
        EXPECT_FALSE(nothing.running()) << nothing.status;
        expectScreenAgrees(nothing);
        EXPECT_EQ(command("SetStopSequence").error, 0);
        ASSERT_NO_FATAL_FAILURE(expectStarts({}, from));
    }
}

// The official has the run screen open on its starting lists (GET LIST
// FROM, and the lists page opened from there) when the computer starts the
// list: the screen comes to the run. While the list runs, starts the device
// must refuse (a repetition of none, a mode that is none, a sequence that is
// not there, a start time that is no time) are answered with their error
// and change nothing: every start of the list comes with its bib and its
// tone, and the screen stays on the run. A remote stop brings the screen back
// to the main menu, from the run as from the page of the starting lists.
TEST_F(Race, ARefusedStartStopsNothingAndTheScreenFollowsFromTheListPages)
{
    ASSERT_EQ(command("SetSequence", shortSequence()).error, 0);
    const std::string autoStart = R"({"SequenceMode":2})";
    settle(device, 3s);
    XwdImage mainMenu;
    ASSERT_TRUE(device.shot(mainMenu));
    auto backOnTheMainMenu = [&] {
        return waitUntil(
            [&] {
                XwdImage now;
                return settle(device, 3s) && device.shot(now) && screenDifference(mainMenu, now) <= kPageChange;
            },
            20s, 100ms);
    };
    {
        SCOPED_TRACE("what RUNNING looks like: a manual run armed from the main menu");
        const long long later = nowTicks() + 3600 * kSec;
        const Answer armed =
            command("SetStartSequence", std::string("{\"SequenceMode\":0,\"SequenceId\":\"") + kSequenceId +
                                            "\",\"StartTime\":\"" + clockText(later, "%H:%M:%S") + "\",\"StartDate\":\"" +
                                            clockText(later, "%d/%m/%y") + "\"}");
        ASSERT_EQ(armed.error, 0);
        ASSERT_TRUE(armed.running()) << armed.status;
        running = screen(kSubtitle);
        EXPECT_EQ(command("SetStopSequence").error, 0);
        EXPECT_TRUE(backOnTheMainMenu());
    }
    // NEW SESSION, its second page, CUSTOM, the computer's sequence: its run
    // screen at GET LIST FROM (the mode is auto-start).
    auto openGetListFrom = [&] {
        tap(kRowX, kFirst);
        tap(kArrowX, kDownY);
        tap(kRowX, kFirstOfTwo);
        settle(device, 3s);
        tap(kRowX, kOnly);
    };
    {
        SCOPED_TRACE("a start while the lists page is open, refusals while the list runs");
        const long long from = nowTicks();
        openGetListFrom();
        // GET LIST FROM's CUSTOM: the device's starting lists.
        tap(100, 105);
        const std::vector<Start> r = currentList("heat-r", {21, 22, 23}, 8 * kSec);
        const Answer started = command("SetStartSequence", autoStart);
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        EXPECT_EQ(started.bib(), 21) << started.status;
        expectScreenAgrees(started);

        const long long later = nowTicks() + 3600 * kSec;
        const struct {
            const char* what;
            std::string data;
            int error;
        } refusals[] = {
            {"a repetition of none", "{\"SequenceMode\":2,\"StartTime\":\"" + clockText(later, "%H:%M:%S") +
                                         "\",\"StartDate\":\"" + clockText(nowTicks(), "%d/%m/%y") +
                                         "\",\"RepetitionTime\":\"00:00:00\"}",
             4},
            {"a mode that is none", R"({"SequenceMode":7,"SequenceName":"X","Sequence":[{"Time":-1,"Color":3}]})", 2},
            {"a sequence that is not there", R"({"SequenceMode":2,"SequenceId":"not-there"})", 13},
            {"a start time that is no time", R"({"SequenceMode":0,"StartTime":"noon"})", 3},
        };
        for (const auto& refused : refusals) {
            SCOPED_TRACE(refused.what);
            const Answer a = command("SetStartSequence", refused.data);
            EXPECT_EQ(a.error, refused.error);
            EXPECT_TRUE(a.running()) << a.status;
            EXPECT_GE(a.bib(), 21) << a.status;
        }
        expectScreenAgrees(status());
        sleepUntil(r[2].zero + 3 * kSec);
        ASSERT_NO_FATAL_FAILURE(expectStarts(r, from));
        EXPECT_EQ(command("SetStopSequence").error, 0);
        EXPECT_TRUE(backOnTheMainMenu()) << "the stop left the screen on the run";
    }
    {
        SCOPED_TRACE("a start while GET LIST FROM is open, then a stop");
        openGetListFrom();
        currentList("heat-s", {31}, 60 * kSec);
        const Answer started = command("SetStartSequence", autoStart);
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        expectScreenAgrees(started);
        EXPECT_EQ(command("SetStopSequence").error, 0);
        EXPECT_TRUE(backOnTheMainMenu()) << "the stop left the screen on the run";
    }
}

// Lumora stopped by the launcher (SIGTERM) in the middle of a run: the
// run's last events, which the start light keeps until a later one or the
// run's end, are in the events file after the stop, once each. The run's
// light stays on for a minute after its start, so that the stop comes first.
TEST_F(Race, AStopDuringARunKeepsItsLastEvents)
{
    ASSERT_EQ(command("SetSequence", std::string("{\"SequenceId\":\"race-long\",\"SequenceName\":\"LONG\","
                                                 "\"Sequence\":[{\"Time\":-3,\"Color\":2,\"Sound\":2},"
                                                 "{\"Time\":0,\"Color\":4,\"Sound\":3},"
                                                 "{\"Time\":60,\"Color\":1,\"Sound\":0}]}"))
                  .error,
              0);
    ASSERT_EQ(command("SetCurrentSequenceId", R"({"SequenceId":"race-long"})").error, 0);
    const long long zero = (nowTicks() + 5 * kSec) / kSec * kSec;
    const Answer started =
        command("SetStartSequence",
                "{\"SequenceMode\":0,\"StartTime\":\"" + clockText(zero, "%H:%M:%S") + "\",\"BibNumber\":40}");
    ASSERT_EQ(started.error, 0);
    ASSERT_TRUE(started.running()) << started.status;

    // The automatic start event at the zero, then an athlete through the
    // start line: both on the link.
    const auto event = [](bool automatic) {
        return [automatic](const std::string& f) {
            return remotecmd::headerField(f, "Section") == "Event" &&
                   jsonValue(f, "IsAuto") == (automatic ? "true" : "false");
        };
    };
    std::string automatic, line;
    ASSERT_TRUE(pc.waitFor(event(true), 30s, &automatic)) << "no automatic start event on the link";
    ASSERT_TRUE(device.startLine());
    ASSERT_TRUE(pc.waitFor(event(false), 30s, &line)) << "no line event on the link";
    const auto rows = [](const std::string& frame) {
        const std::string id = jsonText(frame, "Id");
        int n = 0;
        for (const std::vector<std::string>& row : eventLogRows())
            n += !id.empty() && row[0] == id;
        return n;
    };

    EXPECT_TRUE(device.stopLumora()) << "Lumora did not end by itself";
    EXPECT_EQ(rows(automatic), 1) << "the automatic start event, after the stop: " << automatic;
    EXPECT_EQ(rows(line), 1) << "the line event, after the stop: " << line;
}

}  // namespace
