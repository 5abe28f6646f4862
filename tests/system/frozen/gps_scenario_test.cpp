// The GPS synchronisation mode across daemons going and coming back in each
// order, on the simulated device: the real Lumora, chronod and hubd, the navd
// stand-in told to refuse, to answer late, or restarted with its receiver
// off. What is in force is read from the daemons themselves: chronod's log
// ("TU-GPS mode: ..."), navd's own account of its receiver. Lumora is asked
// through the command port, as a computer does.
#include "computer_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace frozentest;

namespace {

constexpr const char* kContinuous = "SM_SYNC_CONTINUOUS";

// Within this much of both daemons answering, each has the mode.
constexpr auto kChronodLimit = 10s;
// navd's refusal or lateness ends: the set-up tried again has reached it.
constexpr auto kNavdLimit = 25s;

enum class Stop { Term, Kill };
enum class Navd {
    Refuses,  // every "Enable" answered with an error
    Late,     // every request answered after Lumora's time-out
};

class GpsScenario : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(device.startWithLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\n"), "");
        ASSERT_NO_FATAL_FAILURE(lumoraUp());
        // The user chooses continuous synchronisation; both daemons get it.
        command("SetGPSSyncMode", "choose", R"({"GPSSyncMode":2})");
        ASSERT_TRUE(chronodHas(kContinuous, kChronodLimit)) << chronodLog();
        ASSERT_TRUE(navdReceiverOn(kNavdLimit));
        EXPECT_EQ(lumoraMode(), 2);
    }
    void TearDown() override
    {
        computer.close();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\n", tail(device.lumoraLog(), 60).c_str());
    }

    void lumoraUp()
    {
        ASSERT_EQ(device.lumoraUp(), "");
        ASSERT_TRUE(computer.open(30s)) << computer.transcript();
    }
    // Stopped by SIGTERM and started again with the settings it stored, as
    // the launcher does.
    void stopLumora()
    {
        computer.close();
        device.stopLumora();
    }
    void startLumora()
    {
        device.startLumoraAgain();
    }

    // A command, acknowledged; the first frame after it that holds `key`.
    std::string command(const std::string& section, const std::string& id, const std::string& data = "",
                        const std::string& key = "")
    {
        const size_t from = computer.frames().size();
        std::string found;
        EXPECT_TRUE(computer.send(section, id, data));
        EXPECT_TRUE(computer.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 10s, nullptr, from))
            << section << " not acknowledged:\n"
            << computer.transcript();
        if (!key.empty()) {
            EXPECT_TRUE(computer.waitFor([&](const std::string& f) { return f.find(key) != std::string::npos; }, 10s,
                                         &found, from))
                << section << " not answered:\n"
                << computer.transcript();
        }
        return found;
    }
    // The mode Lumora reports, -1 without an answer.
    int lumoraMode()
    {
        const std::string key = "\"GPSSyncMode\":";
        const std::string reply = command("GetGPSSyncMode", "mode-" + std::to_string(++asked), "", key);
        const size_t at = reply.find(key);
        return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + key.size());
    }
    // What Lumora's status message says of continuous synchronisation in
    // force: "true", "false", or "" when it says nothing of it.
    std::string lumoraClaimsContinuous()
    {
        const std::string key = "\"IsGPSSynchedByCountinuos\":";
        const size_t sent = computer.frames().size();
        command("GetStatus", "status-" + std::to_string(++asked));
        std::string status;
        if (!computer.waitFor(Computer::isStatus, 8s, &status, sent))
            return "no status";
        const size_t at = status.find(key);
        if (at == std::string::npos)
            return {};
        const size_t from = at + key.size();
        return status.substr(from, status.find_first_of(",}", from) - from);
    }
    static std::string storedMode()
    {
        std::ifstream in("/mnt/config/Lumora.ini");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("GPSSyncMode=", 0) == 0)
                return line.substr(12);
        return "none";
    }

    // ---- chronod: its own log, emptied at each start ----

    std::string chronodLog() { return tail(device.daemon(Daemon::Chronod).Err(), 15); }
    // The mode chronod last logged; "none" before it set one.
    std::string chronodMode()
    {
        const std::string log = device.daemon(Daemon::Chronod).Err();
        const std::string mark = "TU-GPS mode: ";
        const size_t at = log.rfind(mark);
        if (at == std::string::npos)
            return "none";
        const size_t from = at + mark.size();
        return log.substr(from, log.find('\n', from) - from);
    }
    bool chronodHas(const std::string& mode, std::chrono::milliseconds limit)
    {
        return waitUntil([&] { return chronodMode() == mode; }, limit, 50ms);
    }
    void stopChronod(Stop how)
    {
        if (how == Stop::Term) {
            device.stopDaemon(Daemon::Chronod);
        } else {
            device.daemon(Daemon::Chronod).Kill();
        }
    }
    void startChronod() { ASSERT_EQ(device.startDaemon(Daemon::Chronod), ""); }

    // ---- navd: told by its command pipe, asked for its receiver's state ----

    void toNavd(const std::string& line) { ASSERT_TRUE(device.daemon(Daemon::Navd).Send(line + "\n")); }
    // navd's receiver as navd itself reports it (its "status" command).
    bool navdReceiverOn(std::chrono::milliseconds limit)
    {
        return waitUntil(
            [&] {
                const std::string mark = "status event published: ";
                const auto count = [&] {
                    const std::string out = device.daemon(Daemon::Navd).Out();
                    size_t n = 0;
                    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
                        ++n;
                    return n;
                };
                const size_t before = count();
                if (device.daemon(Daemon::Navd).cmdFd < 0 || !device.daemon(Daemon::Navd).Send("status\n"))
                    return false;
                if (!waitUntil([&] { return count() > before; }, 2s))
                    return false;
                const std::string out = device.daemon(Daemon::Navd).Out();
                const size_t at = out.rfind(mark);
                const std::string line = out.substr(at, out.find('\n', at) - at);
                return line.find("enabled: true") != std::string::npos;
            },
            limit, 300ms);
    }
    // Refusing every "Enable", or answering every request after Lumora's
    // time-out: told so, or, when it is restarted (as after a crash), started
    // so, with its receiver off until a set-up reaches it.
    void troubleNavd(Navd trouble, bool restart)
    {
        const bool refuses = trouble == Navd::Refuses;
        if (!restart) {
            ASSERT_NO_FATAL_FAILURE(toNavd(refuses ? "fail Enable on" : "delay 5500"));
            return;
        }
        device.stopDaemon(Daemon::Navd);
        restartNavd = {NAVD_BIN, "--disabled", refuses ? "--fail" : "--delay", refuses ? "Enable" : "5500"};
    }
    // A restarted navd comes back.
    void startNavd()
    {
        Proc& navd = device.daemon(Daemon::Navd);
        navd.Start(restartNavd, device.dir, "navd", true);
        ASSERT_TRUE(Proc::WaitFor(navd.outPath, "navd ready", 10s)) << navd.Err();
    }
    // How often Lumora logged that navd refused or answered late (its
    // second try's failure), so that a case shows what Lumora does after it.
    size_t navdTroubleLogged(Navd trouble) const
    {
        const std::string text = trouble == Navd::Refuses
                                     ? "Error setting GPS: 1, Scripted failure"
                                     : "Error setting GPS: 1, Timeout waiting for response, reqType Enable";
        const std::string log = device.lumoraLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    bool lumoraMetTheTrouble(Navd trouble, size_t before) const
    {
        return waitUntil([&] { return navdTroubleLogged(trouble) > before; }, 20s, 100ms);
    }
    void healNavd()
    {
        ASSERT_NO_FATAL_FAILURE(toNavd("fail Enable off"));
        ASSERT_NO_FATAL_FAILURE(toNavd("delay 0"));
    }

    // After each case: the choice is unchanged, stored and reported, and both
    // daemons have it, Lumora's status saying so.
    void expectModeEverywhere()
    {
        EXPECT_EQ(storedMode(), "2");
        EXPECT_EQ(lumoraMode(), 2);
        EXPECT_TRUE(chronodHas(kContinuous, kChronodLimit)) << chronodLog();
        EXPECT_TRUE(navdReceiverOn(kNavdLimit));
        EXPECT_TRUE(waitUntil([&] { return lumoraClaimsContinuous() == "true"; }, 10s, 200ms))
            << lumoraClaimsContinuous();
    }

    Device device{buildPaths()};
    Computer computer;
    int asked = 0;
    std::vector<std::string> restartNavd;
};

struct Row {
    const char* what;
    Stop stop;   // how chronod goes
    Navd navd;   // and what navd does meanwhile
    bool navdRestarted;
    bool chronodFirst;  // back before the other (navd restarted, or Lumora)
};

// Lumora runs all along; chronod is stopped and comes back while navd is in
// trouble, navd restarted too in either order.
TEST_F(GpsScenario, ChronodComingBackGetsTheModeWhateverNavdAnswers)
{
    const Row rows[] = {
        {"chronod by SIGTERM while navd refuses", Stop::Term, Navd::Refuses, false, true},
        {"chronod by SIGKILL while navd refuses", Stop::Kill, Navd::Refuses, false, true},
        {"chronod by SIGKILL while navd answers late", Stop::Kill, Navd::Late, false, true},
        {"chronod by SIGKILL, navd restarted refusing, chronod back first", Stop::Kill, Navd::Refuses, true, true},
        {"chronod by SIGTERM, navd restarted late, navd back first", Stop::Term, Navd::Late, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t logged = navdTroubleLogged(row.navd);
        stopChronod(row.stop);
        ASSERT_NO_FATAL_FAILURE(troubleNavd(row.navd, row.navdRestarted));
        // chronod gone: nothing claims a continuous synchronisation.
        EXPECT_TRUE(waitUntil([&] { return lumoraClaimsContinuous() == "false"; }, 5s, 100ms))
            << lumoraClaimsContinuous();
        if (row.navdRestarted && !row.chronodFirst) {
            ASSERT_NO_FATAL_FAILURE(startNavd());
        }
        ASSERT_NO_FATAL_FAILURE(startChronod());
        if (row.navdRestarted && row.chronodFirst) {
            ASSERT_NO_FATAL_FAILURE(startNavd());
        }
        // Whatever navd answers meanwhile.
        EXPECT_TRUE(chronodHas(kContinuous, kChronodLimit)) << chronodLog();
        // A restarted navd lacks the receiver's switch: Lumora asks it.
        if (row.navdRestarted) {
            EXPECT_TRUE(lumoraMetTheTrouble(row.navd, logged));
        }
        ASSERT_NO_FATAL_FAILURE(healNavd());
        expectModeEverywhere();
    }
}

// Lumora stopped by SIGTERM and started again (with the settings it stored)
// while chronod lost the mode and navd is in trouble: chronod back before
// Lumora, or after it.
TEST_F(GpsScenario, LumorasStartGivesTheModeWhateverNavdAnswers)
{
    const Row rows[] = {
        {"navd refuses, chronod by SIGKILL back before Lumora", Stop::Kill, Navd::Refuses, false, true},
        {"navd late, chronod by SIGTERM back after Lumora", Stop::Term, Navd::Late, false, false},
        {"navd restarted refusing, chronod by SIGTERM back after Lumora", Stop::Term, Navd::Refuses, true, false},
        {"navd restarted late, chronod by SIGKILL back before Lumora", Stop::Kill, Navd::Late, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        stopLumora();
        stopChronod(row.stop);
        ASSERT_NO_FATAL_FAILURE(troubleNavd(row.navd, row.navdRestarted));
        if (row.navdRestarted) {
            ASSERT_NO_FATAL_FAILURE(startNavd());
        }
        if (row.chronodFirst) {
            ASSERT_NO_FATAL_FAILURE(startChronod());
        }
        startLumora();
        ASSERT_NO_FATAL_FAILURE(lumoraUp());
        if (!row.chronodFirst) {
            // Up without chronod: the stored mode is no synchronisation in force.
            EXPECT_EQ(lumoraClaimsContinuous(), "false");
            ASSERT_NO_FATAL_FAILURE(startChronod());
        }
        EXPECT_TRUE(chronodHas(kContinuous, kChronodLimit)) << chronodLog();
        EXPECT_TRUE(lumoraMetTheTrouble(row.navd, 0));  // a new Lumora, a new log
        ASSERT_NO_FATAL_FAILURE(healNavd());
        expectModeEverywhere();
    }
}

}  // namespace
