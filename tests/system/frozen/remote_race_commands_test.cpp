// A computer on the command port while a starting list runs on the
// simulated device (the real Lumora, chronod and hubd with the stand-ins of
// the rest): commands whose values do not read as their kind, lie out of
// their range, are empty or of the wrong type are answered with their error
// and change nothing of the race. Every start due comes with its entry's
// bib, in the events file and on the link, and the status says the list
// runs whenever it does. Commands that are taken change only what they
// name: choosing a repetition preset leaves a list, which uses none, going.
//
// The runs use a short sequence of the computer's (3 s of countdown, the
// start, 2 s of light after it), so that entries a few seconds apart make a
// race.
#include "computer_link.h"
#include "race_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>

using namespace frozentest;

namespace {

constexpr long long kSec = kTicksPerSecond;
const char* const kSequenceId = "commands-short";
// Entries of a list come this far apart: one run (5 s) and a second.
constexpr long long kGap = 6 * kSec;

std::string describe(const std::vector<Start>& starts)
{
    std::ostringstream out;
    for (const Start& s : starts)
        out << "  " << s << "\n";
    return out.str();
}

// The computer's sequence: red 3 s before the start, yellow at 2 and 1 s,
// the start green with the long high tone, dark 2 s after.
std::string shortSequence()
{
    return std::string("{\"SequenceId\":\"") + kSequenceId +
           "\",\"SequenceName\":\"SHORT\",\"Sequence\":["
           "{\"Time\":-3,\"Color\":2,\"Sound\":2,\"IsFalseStartWindow\":false},"
           "{\"Time\":-2,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":false},"
           "{\"Time\":-1,\"Color\":3,\"Sound\":1,\"IsFalseStartWindow\":true},"
           "{\"Time\":0,\"Color\":4,\"Sound\":3,\"IsFalseStartWindow\":true},"
           "{\"Time\":2,\"Color\":1,\"Sound\":0,\"IsFalseStartWindow\":false}]}";
}

class RaceCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The second repetition preset in use: an index read as 0 would
        // choose another.
        ASSERT_EQ(device.startWithLumora(
                      "CurrentLanguage=0\nIsTapHandlerEnabled=false\nSequenceMode=2\nRepetitionTimeIndex=1\n"),
                  "");
        ASSERT_EQ(device.lumoraUp(), "");
        ASSERT_TRUE(pc.open(30s)) << pc.transcript();
        ASSERT_EQ(command("SetSequence", shortSequence()).error, 0);
        ASSERT_EQ(command("SetCurrentSequenceId", std::string("{\"SequenceId\":\"") + kSequenceId + "\"}").error, 0);
    }
    void TearDown() override
    {
        pc.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nThe computer's frames:\n%s\n", tail(device.lumoraLog(), 40).c_str(),
                        tail(pc.transcript(), 60).c_str());
    }

    // A command, acknowledged; then the status asked for behind it on the
    // same link, so that the command's answers are in by then. The error
    // index it was refused with (0: none), its reply, the status, and when
    // the status was asked for and came.
    struct Answer {
        int error = 0;
        std::string reply;
        std::string status;
        long long asked = 0, answered = 0;  // ticks
        bool running() const { return jsonValue(status, "IsRunning") == "true"; }
        int bib() const { return std::atoi(jsonValue(status, "BibNumber").c_str()); }
    };
    Answer command(const std::string& section, const std::string& data = "")
    {
        const size_t from = pc.frames().size();
        const std::string id = "cmd-" + std::to_string(++commands);
        EXPECT_TRUE(pc.send(section, id, data));
        EXPECT_TRUE(pc.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 10s))
            << section << " not acknowledged";
        Answer a = status();
        const std::vector<std::string> all = pc.frames();
        for (size_t i = from; i < all.size(); ++i) {
            if (remotecmd::headerField(all[i], "Section") != section)
                continue;
            const std::string type = remotecmd::headerField(all[i], "Type");
            if (type == "SemaError")
                a.error = std::atoi(jsonValue(all[i], "ErrorIndex").c_str());
            else if (type == "Sema")
                a.reply = all[i];
        }
        return a;
    }
    // The status message that answers a "GetStatus" of its own.
    Answer status()
    {
        Answer a;
        const std::string id = "cmd-" + std::to_string(++commands);
        a.asked = nowTicks();
        EXPECT_TRUE(pc.send("GetStatus", id));
        const bool answered = waitUntil(
            [&] {
                bool acked = false;
                for (const std::string& f : pc.frames()) {
                    acked = acked || Computer::isAck(f, id);
                    if (acked && Computer::isStatus(f)) {
                        a.status = f;
                        return true;
                    }
                }
                return false;
            },
            10s);
        a.answered = nowTicks();
        EXPECT_TRUE(answered) << "no status";
        return a;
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
    // `count` entries from `first` on, kGap apart (on whole seconds), their
    // bibs from `bib` on; stored, made current and started.
    std::vector<Start> runningList(const std::string& id, int bib, int count, long long ahead)
    {
        std::vector<Start> entries;
        const long long first = (nowTicks() + ahead) / kSec * kSec;
        for (int i = 0; i < count; ++i)
            entries.push_back({bib + i, first + i * kGap});
        EXPECT_EQ(command("SetStartingList", list(id, entries)).error, 0);
        EXPECT_EQ(command("SetCurrentStartingListId", "{\"StartingListId\":\"" + id + "\"}").error, 0);
        const Answer started = command("SetStartSequence", R"({"SequenceMode":2})");
        EXPECT_EQ(started.error, 0);
        EXPECT_TRUE(started.running()) << started.status;
        EXPECT_EQ(started.bib(), bib) << started.status;
        return entries;
    }

    // The list runs, and the bib it shows is that of an entry whose run may
    // be in hand between the status asked for and come (its run not over
    // before, the one before it over by then): no bib cleared or made up.
    void expectListRuns(const Answer& a, const std::vector<Start>& entries)
    {
        EXPECT_TRUE(a.running()) << a.status;
        bool entrysBib = false;
        for (size_t i = 0; i < entries.size(); ++i)
            entrysBib = entrysBib || (entries[i].bib == a.bib() && entries[i].zero + 3 * kSec >= a.asked &&
                                      (i == 0 || entries[i - 1].zero + kSec <= a.answered));
        EXPECT_TRUE(entrysBib) << "bib " << a.bib() << " at " << clockText(a.asked, "%H:%M:%S") << ": "
                               << a.status;
    }

    // The starts of `entries` whose zero is not after `until`, as the events
    // file and the link have them since `from`; none other.
    void expectStarts(const std::vector<Start>& entries, long long from, long long until)
    {
        std::vector<Start> want;
        for (const Start& s : entries)
            if (s.zero <= until)
                want.push_back(s);
        auto upTo = [&](std::vector<Start> got) {
            got.erase(std::remove_if(got.begin(), got.end(), [&](const Start& s) { return s.zero > until; }),
                      got.end());
            return got;
        };
        waitUntil([&] { return upTo(loggedStarts(from)).size() >= want.size(); }, 30s);
        EXPECT_EQ(upTo(loggedStarts(from)), want) << "the events file:\n" << describe(loggedStarts(from));
        waitUntil([&] { return upTo(sentStarts(pc.frames(), from)).size() >= want.size(); }, 10s);
        EXPECT_EQ(upTo(sentStarts(pc.frames(), from)), want)
            << "the events on the link:\n" << describe(sentStarts(pc.frames(), from));
    }
    // Every start of the list, then the list done: the status says so.
    void expectWholeList(const std::vector<Start>& entries, long long from)
    {
        sleepUntil(entries.back().zero + 3 * kSec);
        expectStarts(entries, from, entries.back().zero);
        EXPECT_TRUE(waitUntil([&] { return !status().running(); }, 10s)) << "the list is done, the status says "
                                                                          << status().status;
        EXPECT_EQ(command("SetStopSequence").error, 0);
    }

    Device device{buildPaths()};
    Computer pc;
    int commands = 0;
};

// What a review of the real programs found taken while a list ran: an
// unreadable repetition index (read as the first), a custom sequence of no
// steps or of steps that do not read, a bib that is no number (the start
// then went out with bib 0). Each is refused with its error, the list keeps
// every start with its bib. A preset chosen while the list runs is taken,
// and the list, which uses none, goes on.
TEST_F(RaceCommands, RefusalsOfTheReviewKeepTheList)
{
    {
        SCOPED_TRACE("repetition times");
        const long long from = nowTicks();
        const std::vector<Start> entries = runningList("heat-rep", 101, 2, 15 * kSec);
        const struct {
            const char* data;
            int error;
        } rows[] = {
            {R"({"RepetitionTimeIndex":"x"})", 4},
            {R"({"RepetitionTime2":"abc"})", 4},
            {R"({"RepetitionTime3":"00:00:00"})", 4},
            {R"({"RepetitionTimeIndex":2})", 0},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.data);
            const Answer a = command("SetRepetitionTimes", row.data);
            EXPECT_EQ(a.error, row.error);
            expectListRuns(a, entries);
        }
        const Answer presets = command("GetRepetitionTimes");
        EXPECT_EQ(jsonValue(presets.reply, "RepetitionTimeIndex"), "2") << presets.reply;
        EXPECT_EQ(jsonText(presets.reply, "RepetitionTime2"), "00:01:00") << presets.reply;
        EXPECT_EQ(jsonText(presets.reply, "RepetitionTime3"), "00:02:00") << presets.reply;
        expectWholeList(entries, from);
    }
    {
        SCOPED_TRACE("a custom sequence that runs nothing");
        const long long from = nowTicks();
        const std::vector<Start> entries = runningList("heat-seq", 201, 2, 15 * kSec);
        // The one of no steps last: taken, it would leave the list saying it
        // runs while nothing starts.
        for (const char* data :
             {R"({"SequenceMode":2,"SequenceName":"X","Sequence":[{"Time":"x","Color":2},{"Time":"0","Color":4}]})",
              R"({"SequenceMode":2,"SequenceName":"X","Sequence":"abc"})",
              R"({"SequenceMode":2,"SequenceName":"X","Sequence":[]})"}) {
            SCOPED_TRACE(data);
            const Answer a = command("SetStartSequence", data);
            EXPECT_EQ(a.error, 14);
            expectListRuns(a, entries);
        }
        expectWholeList(entries, from);
    }
    {
        SCOPED_TRACE("a bib that is no number");
        const long long from = nowTicks();
        const std::vector<Start> entries = runningList("heat-bib", 301, 2, 15 * kSec);
        const Answer a = command("SetBibNumber", R"({"BibNumber":"abc"})");
        EXPECT_EQ(a.error, 16);
        expectListRuns(a, entries);
        EXPECT_EQ(a.bib(), 301);
        expectWholeList(entries, from);
    }
}

// Values a review found taken while a list ran: times with a sign or with
// characters in front of the hours (read as another time: the list was
// replaced by a run at that time, its starts lost), a preset's minutes of
// -1 (stored as 59 minutes), a list entry's time with characters in front,
// a bib command whose item is no object (the next start went out with bib
// 0). Each is answered with its error, nothing of it is stored, and every
// start of the list comes with its bib at its second.
TEST_F(RaceCommands, TimesAndBibsThatDoNotReadKeepTheList)
{
    const long long from = nowTicks();
    const std::vector<Start> entries = runningList("heat-strict", 501, 4, 15 * kSec);
    const struct {
        const char* section;
        const char* data;
        int error;
    } rows[] = {
        {"SetStartSequence", R"({"SequenceMode":1,"StartTime":"-01:00:00","RepetitionTime":"00:01:00"})", 3},
        {"SetStartSequence", R"({"SequenceMode":1,"StartTime":"xx12:00:00","RepetitionTime":"00:01:00"})", 3},
        {"SetStartSequence", R"({"SequenceMode":1,"StartTime":"-1:00:00","RepetitionTime":"00:01:00"})", 3},
        {"SetStartSequence", R"({"SequenceMode":0,"StartTime":"xx23:59:00"})", 3},
        {"SetStartSequence", R"({"SequenceMode":0,"StartTime":"12:00:00 "})", 3},
        {"SetStartSequence", R"({"SequenceMode":1,"StartTime":"12:00:00","StartDate":"+5/03/26","RepetitionTime":"00:01:00"})", 3},
        {"SetStartSequence", R"({"SequenceMode":1,"StartTime":"12:00:00","RepetitionTime":"00:-1:00"})", 4},
        {"SetRepetitionTimes", R"({"RepetitionTime1":"01:-1:00"})", 4},
        {"SetRepetitionTimes", R"({"RepetitionTime3":"xx00:05:00"})", 4},
        {"SetSema", R"({"Color":2,"Sound":1,"ShowTime":"-1:00:00"})", 3},
        {"SetStartingList", R"({"StartingListId":"strict","StartingListName":"strict","StartingList":[)"
                            R"({"BibNumber":1,"Time":"10:00:00"},{"BibNumber":2,"Time":"zz12:00:00"}]})", 16},
        {"SetBibNumber", R"("abc")", 16},
        {"SetBibNumber", R"(12)", 16},
        {"SetBibNumber", R"({"BibNumber":"-5"})", 16},
        {"SetBibNumber", R"({"BibNumber":7},"abc")", 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.section) + " " + row.data);
        const Answer a = command(row.section, row.data);
        EXPECT_EQ(a.error, row.error);
        expectListRuns(a, entries);
    }
    // Nothing of them stored.
    const Answer presets = command("GetRepetitionTimes");
    EXPECT_EQ(jsonText(presets.reply, "RepetitionTime1"), "00:00:30") << presets.reply;
    EXPECT_EQ(jsonText(presets.reply, "RepetitionTime3"), "00:02:00") << presets.reply;
    EXPECT_EQ(command("SetCurrentStartingListId", R"({"StartingListId":"strict"})").error, 18);
    expectWholeList(entries, from);
}

// The repetition preset in use is held to the rule of choosing it: while an
// automatic run repeats every 8 s with the computer's sequence (which needs
// 5 s), its preset cannot be set to 3 s, as that preset could not be chosen
// by its index; a preset not in use can, and is then refused when chosen.
// The run keeps its starts, each at its second.
TEST_F(RaceCommands, ThePresetInUseKeepsTheSequencesMinimum)
{
    const long long from = nowTicks();
    const long long zero = (nowTicks() + 12 * kSec) / kSec * kSec;
    const long long every = 8 * kSec;
    const Answer started = command("SetStartSequence", "{\"SequenceMode\":1,\"StartTime\":\"" +
                                                           clockText(zero, "%H:%M:%S") + "\",\"StartDate\":\"" +
                                                           clockText(zero, "%d/%m/%y") +
                                                           "\",\"RepetitionTime\":\"00:00:08\"}");
    ASSERT_EQ(started.error, 0);
    EXPECT_EQ(jsonValue(started.status, "IsActive"), "true") << started.status;
    const struct {
        const char* data;
        int error;
    } rows[] = {
        {R"({"RepetitionTime2":"00:00:03"})", 4},
        {R"({"RepetitionTimeIndex":1,"RepetitionTime2":"00:00:04"})", 4},
        {R"({"RepetitionTime1":"00:00:03"})", 0},
        {R"({"RepetitionTimeIndex":0})", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        const Answer a = command("SetRepetitionTimes", row.data);
        EXPECT_EQ(a.error, row.error);
        EXPECT_EQ(jsonValue(a.status, "IsActive"), "true") << a.status;
    }
    const Answer presets = command("GetRepetitionTimes");
    EXPECT_EQ(jsonText(presets.reply, "RepetitionTime1"), "00:00:03") << presets.reply;
    EXPECT_EQ(jsonText(presets.reply, "RepetitionTime2"), "00:00:08") << presets.reply;
    EXPECT_EQ(jsonValue(presets.reply, "RepetitionTimeIndex"), "1") << presets.reply;
    // Three runs, each at its second (a run of the automatic mode has no
    // list's bib: all carry the one the light had).
    sleepUntil(zero + 2 * every + kSec);
    waitUntil([&] { return loggedStarts(from).size() >= 3; }, 30s);
    const std::vector<Start> got = loggedStarts(from);
    ASSERT_GE(got.size(), 3u) << describe(got);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].zero, zero + i * every) << describe(got);
        EXPECT_EQ(got[i].bib, got[0].bib) << describe(got);
    }
    EXPECT_EQ(command("SetStopSequence").error, 0);
}

// A calibration call the timing daemon does not take (here it is stopped)
// is answered on the link that asked, once Lumora's request to it has
// failed: the acknowledgement at once, the link served meanwhile, then a
// "SemaError" of the command's section.
TEST_F(RaceCommands, ACalibrationTheTimingDaemonDoesNotTakeIsAnsweredOnTheLink)
{
    Frozen chronod = device.freeze(Daemon::Chronod);
    for (const char* section : {"SetStartOscillatorCalibration", "SetStartTestOscillatorCalibration"}) {
        SCOPED_TRACE(section);
        const size_t from = pc.frames().size();
        const std::string id = std::string("calibration-") + section;
        ASSERT_TRUE(pc.send(section, id));
        EXPECT_TRUE(pc.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 10s, nullptr, from));
        // The command thread does not wait for the timing daemon.
        EXPECT_FALSE(status().status.empty());
        std::string error;
        EXPECT_TRUE(pc.waitFor(
            [&](const std::string& f) {
                return remotecmd::headerField(f, "Type") == "SemaError" &&
                       remotecmd::headerField(f, "Section") == section;
            },
            60s, &error, from))
            << "the link was not told";
        EXPECT_EQ(jsonValue(error, "ErrorIndex"), "50") << error;
        EXPECT_EQ(jsonText(error, "Error"), "Error calibration") << error;
    }
    chronod.thaw();
}

// Every start-light, sequence and starting-list command that reads a value,
// with values that do not read as their kind, lie out of their range, are
// empty or of the wrong type, sent one after the other while one list runs.
// Each is answered with its error (or, where the value means "none" or
// "the one in hand", taken without a change), the status says the list runs
// with an entry's bib after each, and every start due meanwhile, and the
// next one after the last row, comes with its bib.
TEST_F(RaceCommands, EveryBadValueIsRefusedWhileAListRuns)
{
    const long long from = nowTicks();
    // Far more entries than the rows take: the list is stopped after them.
    const std::vector<Start> entries = runningList("heat-table", 401, 100, 10 * kSec);
    const struct {
        const char* section;
        const char* kind;
        const char* data;
        int error;
    } rows[] = {
        // The light's direct control.
        {"SetSema", "unreadable", R"({"Color":2.5,"Sound":1})", 5},
        {"SetSema", "out of range", R"({"Color":8,"Sound":1})", 5},
        {"SetSema", "wrong type", R"({"Color":"2","Sound":1})", 5},
        {"SetSema", "empty", R"({"Sound":1})", 5},
        {"SetSema", "unreadable", R"({"Color":2,"Sound":1.5})", 6},
        {"SetSema", "out of range", R"({"Color":2,"Sound":-1})", 6},
        {"SetSema", "wrong type", R"({"Color":2,"Sound":1,"Text":5})", 5},
        {"SetSema", "unreadable", R"({"Color":2,"Sound":1,"ShowTime":"noon"})", 3},
        {"SetSema", "out of range", R"({"Color":2,"Sound":1,"ShowTime":"24:00:00"})", 3},
        {"SetSema", "wrong type", R"({"Color":2,"Sound":1,"ShowTime":45000})", 3},
        {"SetSema", "unreadable", R"({"Color":2,"Sound":1,"ShowTime":"12:00:00","ShowDate":"31/13/26"})", 3},
        // Remote starts.
        {"SetStartSequence", "empty", "", 14},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":1.5})", 2},
        {"SetStartSequence", "out of range", R"({"SequenceMode":3})", 2},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":"2"})", 2},
        {"SetStartSequence", "empty", R"({"SequenceId":"x"})", 2},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":2,"SequenceId":5})", 13},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":2,"SequenceId":"not-there"})", 13},
        {"SetStartSequence", "empty (the one in hand)", R"({"SequenceMode":2,"SequenceId":""})", 0},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":0,"StartTime":"noon"})", 3},
        {"SetStartSequence", "out of range", R"({"SequenceMode":0,"StartTime":"24:00:00"})", 3},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":0,"StartTime":45000})", 3},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":1,"StartTime":"12:00:00","StartDate":"31/13/26","RepetitionTime":"00:01:00"})", 3},
        {"SetStartSequence", "empty", R"({"SequenceMode":1,"RepetitionTime":"00:01:00"})", 3},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":2,"RepetitionTime":"soon"})", 4},
        {"SetStartSequence", "out of range", R"({"SequenceMode":2,"RepetitionTime":"00:00:00"})", 4},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":2,"RepetitionTime":60})", 4},
        {"SetStartSequence", "empty", R"({"SequenceMode":1,"StartTime":"12:00:00"})", 4},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":0,"BibNumber":"abc"})", 16},
        {"SetStartSequence", "out of range", R"({"SequenceMode":2,"BibNumber":1e12})", 16},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":0,"BibNumber":true})", 16},
        {"SetStartSequence", "empty", R"({"SequenceMode":2,"BibNumber":""})", 16},
        {"SetStartSequence", "empty", R"({"SequenceMode":2,"SequenceName":"X","Sequence":[]})", 14},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":2,"SequenceName":"X","Sequence":"abc"})", 14},
        {"SetStartSequence", "unreadable", R"({"SequenceMode":2,"Sequence":[{"Time":"x"},{"Time":0,"Color":4}]})", 14},
        {"SetStartSequence", "out of range", R"({"SequenceMode":2,"Sequence":[{"Time":-3,"Color":9}]})", 14},
        {"SetStartSequence", "wrong type", R"({"SequenceMode":2,"Sequence":[{"Time":-3},5]})", 14},
        // Bib numbers.
        {"SetBibNumber", "unreadable", R"({"BibNumber":"abc"})", 16},
        {"SetBibNumber", "out of range", R"({"BibNumber":3000000000})", 16},
        {"SetBibNumber", "unreadable", R"({"BibNumber":7.5})", 16},
        {"SetBibNumber", "wrong type", R"({"BibNumber":[7]})", 16},
        {"SetBibNumber", "empty", R"({"BibNumber":""})", 16},
        {"SetBibNumber", "unreadable, after a good one", R"({"BibNumber":7},{"BibNumber":"x"})", 16},
        // Info text.
        {"SetMessage", "wrong type", R"({"Message":5})", 5},
        {"SetMessage", "empty (shows nothing)", R"({"Message":""})", 0},
        // Repetition presets.
        {"SetRepetitionTimes", "unreadable", R"({"RepetitionTimeIndex":"x"})", 4},
        {"SetRepetitionTimes", "out of range", R"({"RepetitionTimeIndex":3})", 4},
        {"SetRepetitionTimes", "out of range", R"({"RepetitionTimeIndex":-1})", 4},
        {"SetRepetitionTimes", "wrong type", R"({"RepetitionTimeIndex":"1"})", 4},
        {"SetRepetitionTimes", "unreadable", R"({"RepetitionTime1":"abc"})", 4},
        {"SetRepetitionTimes", "out of range", R"({"RepetitionTime1":"00:00:00"})", 4},
        {"SetRepetitionTimes", "wrong type", R"({"RepetitionTime2":90})", 4},
        {"SetRepetitionTimes", "empty", R"({"RepetitionTime3":""})", 4},
        {"SetRepetitionTimes", "unreadable, after a good one", R"({"RepetitionTime1":"00:01:30"},{"RepetitionTimeIndex":"x"})", 4},
        // Selections.
        {"SetCurrentSequenceId", "wrong type", R"({"SequenceId":5})", 13},
        {"SetCurrentSequenceId", "empty", R"({"SequenceId":""})", 13},
        {"SetCurrentSequenceId", "unreadable", R"({"SequenceId":"not-there"})", 13},
        {"SetCurrentSequenceName", "wrong type", R"({"SequenceName":true})", 1},
        {"SetCurrentSequenceName", "empty", R"({"SequenceName":""})", 1},
        {"SetCurrentStartingListId", "wrong type", R"({"StartingListId":7})", 18},
        {"SetCurrentStartingListId", "empty", R"({"StartingListId":""})", 18},
        {"SetCurrentStartingListName", "wrong type", R"({"StartingListName":[]})", 17},
        {"SetCurrentStartingListName", "empty", "", 17},
        // Stores and deletes.
        {"SetSequence", "empty", R"({"SequenceId":"s","SequenceName":"S","Sequence":[]})", 14},
        {"SetSequence", "unreadable", R"({"SequenceId":"s","SequenceName":"S","Sequence":[{"Time":"x"}]})", 14},
        {"SetSequence", "out of range", R"({"SequenceId":"s","SequenceName":"S","Sequence":[{"Sound":5}]})", 14},
        {"SetSequence", "wrong type", R"({"SequenceId":7,"SequenceName":"S","Sequence":[{"Time":0}]})", 13},
        {"SetStartingList", "unreadable", R"({"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":"x"}]})", 16},
        {"SetStartingList", "out of range", R"({"StartingListId":"l","StartingListName":"L","StartingList":[{"BibNumber":0}]})", 16},
        {"SetStartingList", "wrong type", R"({"StartingListId":"l","StartingListName":"L","StartingList":[5]})", 16},
        {"SetStartingList", "empty", R"({"StartingListId":"l","StartingListName":"","StartingList":[{"BibNumber":1}]})", 17},
        {"DeleteSequenceById", "wrong type", R"({"SequenceId":5})", 13},
        {"DeleteSequenceByName", "empty", R"({"SequenceName":""})", 1},
        {"DeleteStartingListById", "wrong type", R"({"StartingListId":true})", 18},
        {"DeleteStartingListByName", "empty", R"({"StartingListName":""})", 17},
    };
    long long lastRow = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.section) + ", " + row.kind + ": " + row.data);
        const Answer a = command(row.section, row.data);
        EXPECT_EQ(a.error, row.error);
        expectListRuns(a, entries);
        lastRow = a.answered;
    }
    // The list went on all the while: the next start after the last row,
    // and every one before it, with their bibs.
    const auto next = std::find_if(entries.begin(), entries.end(),
                                   [&](const Start& s) { return s.zero > lastRow + kSec; });
    ASSERT_NE(next, entries.end()) << "the rows outlasted the list";
    sleepUntil(next->zero + kSec);
    expectStarts(entries, from, next->zero);
    const Answer after = status();
    expectListRuns(after, entries);
    // Nothing was stored meanwhile: the list and the sequence are the only
    // documents of the computer's.
    const Answer all = command("GetAllSequences");
    EXPECT_EQ(all.error, 0);
    EXPECT_EQ(all.reply.find("\\\"SequenceId\\\":\\\"s\\\""), std::string::npos) << all.reply;
    EXPECT_EQ(command("SetCurrentStartingListId", R"({"StartingListId":"l"})").error, 18);
    expectListRuns(status(), entries);
    EXPECT_EQ(command("SetStopSequence").error, 0);
    EXPECT_FALSE(status().running());
}

}  // namespace
