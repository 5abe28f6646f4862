// The application object driven by the updater's status, progress and
// results: the texts and flags the screen shows, and what goes to the updater.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

#include "Application.h"
#include "fake_updater.h"

namespace {

using Vt::Lumora::safepanel::Application;
using Vt::Lumora::safepanel::StatusEnum;
using bizmqtest::waitFor;

const QString kConnect = QStringLiteral("Please connect the computer to the Lumora");
const QString kLowBattery = QStringLiteral("The battery charge is too low, please connect the power supply!");

// Each test gets its own directory, a fake updater and a simulated voltd at 80 % without external
// supply. The application objects are locals of the tests, so they are gone before these daemons
// are. Without writeSettings() the settings file does not exist, and the texts are English.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        voltd = safepaneltest::makeVoltd(80, false);
    }

    void writeSettings(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // an application reads it.
        std::ofstream(settings().toStdString()) << text;
    }
    QString settings() const { return dir.filePath(QStringLiteral("Strovan.ini")); }

    // The application after its first evaluation.
    std::unique_ptr<Application> start() {
        auto app = std::make_unique<Application>(safepaneltest::platform(updater, *voltd, settings()));
        app->init();
        settle(*app);
        return app;
    }
    // Runs pending evaluations (those due at once).
    static void settle(Application& app) {
        // An evaluation due at once has interval 0. A longer interval, such as RESULT_SHOWN_MS or
        // POWER_OFF_DELAY_MS, counts as settled and is left running, so tests can inspect the
        // state during that wait.
        EXPECT_TRUE(waitFor([&] { return !app.evalTimer().isActive() || app.evalTimer().interval() > 0; }));
    }

    QTemporaryDir dir;
    safepaneltest::FakeUpdater updater;
    std::unique_ptr<voltdsim::VoltdSim> voltd;
};

Updater::EvtStatusChanged status(bool msc, bool ready, bool low) {
    Updater::EvtStatusChanged e;
    e.mutable_status()->set_msc_connected(msc);
    e.mutable_status()->set_update_ready(ready);
    e.mutable_status()->set_low_battery(low);
    return e;
}

// The rows fix the precedence: low battery hides everything else, then a connected computer hides
// a ready update. An update counts as ready when the status says so and the battery is not low;
// row four starts it, while row two asks for a start with nothing ready and sends nothing.
TEST_F(ApplicationTest, StatusAndStartRequestGiveTheText) {
    struct Case {
        bool msc, ready, low, start;
        QString text;
        bool isReady;
        size_t startRequests;
    };
    const Case cases[] = {
        {false, false, false, false, kConnect, false, 0},
        {false, false, false, true, kConnect, false, 0},
        {false, true, false, false, "Update is ready", true, 0},
        {false, true, false, true, "Update is starting...", true, 1},
        {true, true, false, false, "Please download the update to the Lumora Drive and disconnect", true, 0},
        {true, false, false, false, "Please download the update to the Lumora Drive and disconnect", false, 0},
        {false, true, true, true, kLowBattery, false, 0},
        {true, false, true, false, kLowBattery, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.msc << c.ready << c.low << c.start);
        // A fresh fake per row starts the request counts at zero.
        safepaneltest::FakeUpdater fake;
        Application app(safepaneltest::platform(fake, *voltd, settings()));
        app.init();
        settle(app);
        ASSERT_EQ(app.state(), StatusEnum::WAIT_EVENTS);
        app.onStatusChanged(status(c.msc, c.ready, c.low));
        // Called before settling, so one evaluation can see both the new status and the request.
        if (c.start) app.startUpdate();
        settle(app);
        EXPECT_EQ(app.userInfoText(), c.text);
        EXPECT_EQ(app.isUpdateReady(), c.isReady);
        EXPECT_EQ(app.mscConnected(), c.msc);
        EXPECT_EQ(app.updateRequested(), c.startRequests > 0);
        // Waits for at least the expected number; with 0 expected it passes at once. The exact
        // count is checked at the end of the row.
        EXPECT_TRUE(waitFor([&] { return fake.count("StartUpdate") >= c.startRequests; }));
        if (c.start) {
            // A second start request sends nothing more: the power key's
            // shutdown request, on the same socket, comes in behind it.
            app.startUpdate();
            app.keyPressedLong(Application::POWER_KEY);
            ASSERT_EQ(app.state(), StatusEnum::POWER_OFF);
            // Runs the evaluation by hand instead of waiting out POWER_OFF_DELAY_MS. Once
            // ShutdownReq has arrived, a surplus StartUpdate sent earlier would have arrived as
            // well, which makes the exact count below meaningful.
            app.evalState();
            EXPECT_TRUE(waitFor([&] { return fake.count("ShutdownReq") == 1; }));
        }
        EXPECT_EQ(fake.count("StartUpdate"), c.startRequests);
    }
}

// An update already waiting when the panel comes up is started without the user, but just at the
// first evaluation and not on a low battery.
TEST_F(ApplicationTest, FirstEvaluationStartsAReadyUpdateUnlessTheBatteryIsLow) {
    struct Case {
        bool low;
        QString text;
        size_t starts;
    };
    for (const Case& c : {Case{false, "Update is starting...", 1}, Case{true, kLowBattery, 0}}) {
        SCOPED_TRACE(c.low);
        safepaneltest::FakeUpdater fake;
        // Set before the application is built, because the constructor fetches the status.
        fake.setStatus(false, true, c.low);
        Application app(safepaneltest::platform(fake, *voltd, settings()));
        // Read before init(), which shows that the status is already known after construction.
        EXPECT_EQ(app.lowBattery(), c.low);
        app.init();
        settle(app);
        EXPECT_EQ(app.userInfoText(), c.text);
        EXPECT_EQ(app.isUpdateReady(), !c.low);
        EXPECT_TRUE(waitFor([&] { return fake.count("StartUpdate") >= c.starts; }));
        EXPECT_EQ(fake.requestNames().front(), "GetInfoHwSw");
        EXPECT_EQ(fake.count("StartUpdate"), c.starts);
        // Later evaluations start nothing by themselves.
        app.onStatusChanged(status(false, true, false));
        settle(app);
        // In the low-battery row the new status reports a ready update and a good battery, and the
        // count still stays 0: the automatic start does not come back later.
        EXPECT_EQ(fake.count("StartUpdate"), c.starts);
    }
}

TEST_F(ApplicationTest, DeviceInformationAndBattery) {
    // Declared before the application, so the simulated daemon outlives its client.
    auto voltdLow = safepaneltest::makeVoltd(45, true);
    Application app(safepaneltest::platform(updater, *voltdLow, settings()));
    // The spies are attached before init(), which signals the first battery and supply values;
    // attached later, they would miss them.
    QSignalSpy perc(&app, &Application::batteryPercChanged);
    QSignalSpy supply(&app, &Application::isExtSupplyValidChanged);
    app.init();
    // The updater's information is fetched during construction; the values are those the fake
    // answers by default.
    EXPECT_EQ(app.serialNumber(), "001234");
    EXPECT_EQ(app.versionNumberStr(), "2.7.1");
    EXPECT_EQ(app.tuVersionNumberStr(), "3.1.4");
    EXPECT_EQ(app.updaterVersionNumberStr(), "1.5.4");
    EXPECT_EQ(app.osBuildDateStr(), "202501201530");
    ASSERT_EQ(perc.count(), 1);
    EXPECT_EQ(perc.at(0).at(0).toInt(), 45);
    ASSERT_EQ(supply.count(), 1);
    EXPECT_TRUE(supply.at(0).at(0).toBool());
    // Published values follow.
    voltdLow->setValue("battPerc", 19);
    EXPECT_TRUE(waitFor([&] {
        // Publishing is repeated inside the wait, since a message sent before the subscription
        // joins is lost. perc already holds one entry here, so last() is valid.
        voltdLow->publishAll();  // the subscription may join late
        return perc.last().at(0).toInt() == 19;
    }, 10000));
}

// The updater answers 0 for a build date it could not read: shown as
// "unknown", not as a date.
TEST_F(ApplicationTest, BuildDateOrUnknown) {
    // 1737387000 seconds after the epoch is 20 January 2025, 15:30 UTC, shown as year, month, day,
    // hour and minute without separators.
    const std::pair<uint32_t, QString> cases[] = {{1737387000u, "202501201530"}, {0u, "unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        safepaneltest::FakeUpdater fake;
        Updater::RespInfoHwSw info;
        info.set_os_build_date(c.first);
        // The reply has to be in place before construction, where the application asks for it;
        // init() is not needed for this text.
        fake.setInfo(info);
        Application app(safepaneltest::platform(fake, *voltd, settings()));
        EXPECT_EQ(app.osBuildDateStr(), c.second);
    }
}

// With both daemons unreachable the panel still comes up: placeholders stand for the serial number
// and version, and the first evaluation ends in the normal waiting state.
TEST_F(ApplicationTest, DaemonsAwayAtStart) {
    // 300 ms keeps the test short, as connecting to a port without a listener does not fail in
    // ZeroMQ; the calls fail when they time out.
    bizmqtest::AppProperty timeout("MQ_TIMEOUT", 300);
    const kv8zmq::Address nowhere{"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"};
    Application app(Application::Platform{nowhere, nowhere, settings()});
    app.init();
    settle(app);
    EXPECT_EQ(app.serialNumber(), "000000");
    EXPECT_EQ(app.versionNumberStr(), "0.0.0");
    EXPECT_EQ(app.state(), StatusEnum::WAIT_EVENTS);
    EXPECT_EQ(app.userInfoText(), kConnect);
}

// Two parts share one bar: "rootfs" fills 0 to 75 and "boot" 75 to 100, while other types are
// shown unscaled. So rootfs 40 gives 40 * 75 / 100 = 30, rootfs 99 gives 74.25, cut to 74, and
// boot 40 gives 75 + 40 * 25 / 100 = 85.
TEST_F(ApplicationTest, ProgressIsScaledByType) {
    struct Case {
        const char* type;
        uint32_t progress;
        int shown;
    };
    // The limit of 100 holds for the scaled value. Limiting the input first would turn the huge
    // rootfs value into 75 instead of the full bar.
    const Case cases[] = {{"boot", 40, 85}, {"rootfs", 40, 30}, {"rootfs", 99, 74}, {"boot", 0, 75},
                          {"", 40, 40}, {"other", 77, 77},
                          // Beyond 100 % from a bad peer: the full bar.
                          {"", 4294967295u, 100}, {"rootfs", 4294967295u, 100}, {"boot", 101, 100}};
    auto app = start();
    QSignalSpy spy(app.get(), &Application::updateProgressChanged);
    QSignalSpy states(app.get(), &Application::stateChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Updater::EvtUpdateInProgress p;
        p.set_progress(c.progress);
        p.set_type(c.type);
        app->onUpdateInProgress(p);
        EXPECT_EQ(app->state(), StatusEnum::UPDATING);
        ASSERT_FALSE(spy.isEmpty());
        // The last signal is compared rather than a count, so it does not matter whether an
        // unchanged value, as in the neighbouring rows at 100, is signalled again.
        EXPECT_EQ(spy.last().at(0).toInt(), c.shown);
        EXPECT_EQ(spy.last().at(1).toInt(), 100);
    }
    // Nine progress events bring one state change, the step from waiting to UPDATING.
    EXPECT_EQ(states.count(), 1);
}

// Each row takes an application through start, progress and result. Codes 1 to 4 have fixed texts
// and leave the message out, as "ignored" shows; 5 and 7 show the number and the message. The
// reboot flag leads to WAIT_REBOOT just with result 0: row five sets it on a failure and the panel
// returns to waiting.
TEST_F(ApplicationTest, ResultsAndTheWayBack) {
    struct Case {
        int result;
        std::string message;
        bool reboot;
        QString text;
        int state;
    };
    const Case cases[] = {
        {0, "", false, "Update finished!", StatusEnum::WAIT_EVENTS},
        {0, "", true, "Update finished, Lumora reboots...!", StatusEnum::WAIT_REBOOT},
        {1, "ignored", false, "Update failed: No firmware files found", StatusEnum::WAIT_EVENTS},
        {2, "", false, "Update failed: Invalid file checksum", StatusEnum::WAIT_EVENTS},
        {3, "", true, "Update failed: Invalid file", StatusEnum::WAIT_EVENTS},
        {4, "", false, "Update failed: Internal error", StatusEnum::WAIT_EVENTS},
        {5, "[Error:1] Battery level too low", false,
         "Update failed: Undefined result, 5, [Error:1] Battery level too low", StatusEnum::WAIT_EVENTS},
        {7, "x", false, "Update failed: Undefined result, 7, x", StatusEnum::WAIT_EVENTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A ready update makes the first evaluation request the start, so the result below has a
        // request to clear.
        updater.setStatus(false, true, false);
        auto app = start();
        ASSERT_TRUE(app->updateRequested());
        Updater::EvtUpdateInProgress p;
        p.set_progress(10);
        app->onUpdateInProgress(p);
        Updater::EvtUpdateResult r;
        r.set_result(static_cast<Updater::UpdateResult>(c.result));
        r.set_errmsg(c.message);
        r.set_reboot(c.reboot);
        app->onUpdateResult(r);
        // The handler sets the state at once, but the text and the next state come with the
        // pending evaluation, which settle() then runs.
        EXPECT_EQ(app->state(), StatusEnum::UPDATE_DONE);
        EXPECT_FALSE(app->updateRequested());
        settle(*app);
        EXPECT_EQ(app->userInfoText(), c.text);
        EXPECT_EQ(app->state(), c.state);
        // The flag reports what the updater sent, even after a failure that does not lead to a
        // reboot.
        EXPECT_EQ(app->rebootAfterUpdate(), c.reboot);
        if (c.state == StatusEnum::WAIT_EVENTS) {
            // Back in WAIT_EVENTS the timer limits how long the result is shown. In WAIT_REBOOT
            // nothing is scheduled, so the reboot text stays.
            EXPECT_EQ(app->evalTimer().interval(), Application::RESULT_SHOWN_MS);
        } else {
            EXPECT_FALSE(app->evalTimer().isActive());
        }
    }
}

// The updater publishes its status right after each result (no update
// ready any more, the drive back with a connected computer): the result stays
// on screen for its whole time all the same, then the instructions follow
// that status. Result and status arrive through the subscription, in
// separate passes of the event loop.
TEST_F(ApplicationTest, ResultStaysWhateverStatusFollows) {
    struct Case {
        int result;
        QString shown;
        bool msc;
        QString after;
    };
    const Case cases[] = {
        {Updater::UPDRES_CHKSUM, "Update failed: Invalid file checksum", false, kConnect},
        {Updater::UPDRES_SUCCESS, "Update finished!", false, kConnect},
        {Updater::UPDRES_NOFILE, "Update failed: No firmware files found", true,
         "Please download the update to the Lumora Drive and disconnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        safepaneltest::FakeUpdater fake;
        fake.setStatus(false, true, false);
        Application app(safepaneltest::platform(fake, *voltd, settings()));
        app.init();
        settle(app);
        // The ready flag must be true first: its fall is the sign, further down, that the later
        // status was handled.
        ASSERT_TRUE(app.isUpdateReady());
        Updater::EvtUpdateResult r;
        r.set_result(static_cast<Updater::UpdateResult>(c.result));
        // The condition is the result's own text, so the status below is published when the result
        // is already on screen.
        ASSERT_TRUE(fake.publish("EvtUpdateResult", r, [&] { return app.userInfoText() == c.shown; }));
        ASSERT_TRUE(fake.publish("EvtStatusChanged", status(c.msc, false, false),
                                 [&] { return !app.isUpdateReady(); }));
        // The status is handled once seen; an evaluation it would bring is
        // due at once and run by the settling.
        settle(app);
        EXPECT_EQ(app.userInfoText(), c.shown);
        EXPECT_EQ(app.state(), StatusEnum::WAIT_EVENTS);
        ASSERT_TRUE(app.evalTimer().isActive());
        // More than half of the time must be left, which shows that the status did not cut the
        // wait short and leaves room for a slow machine.
        EXPECT_GT(app.evalTimer().remainingTime(), Application::RESULT_SHOWN_MS / 2);
        // Its time over, the instructions for the latest status.
        app.evalState();
        // The status that arrived meanwhile was stored, not lost: with a connected computer the
        // download text follows, otherwise the request to connect.
        EXPECT_EQ(app.userInfoText(), c.after);
        // Later news show at once again.
        app.onStatusChanged(status(false, false, true));
        settle(app);
        // With the result's time over, a status changes the text as soon as its evaluation has
        // run.
        EXPECT_EQ(app.userInfoText(), kLowBattery);
    }
}

// After the result's time on screen the instructions return (one real wait).
TEST_F(ApplicationTest, InstructionsReturnAfterAFailure) {
    // Unlike the tests that call evalState() by hand, this one lets the timer itself fire.
    auto app = start();
    Updater::EvtUpdateResult r;
    r.set_result(Updater::UPDRES_CHKSUM);
    app->onUpdateResult(r);
    settle(*app);
    ASSERT_EQ(app->userInfoText(), "Update failed: Invalid file checksum");
    EXPECT_TRUE(waitFor([&] { return app->userInfoText() == kConnect; }, 30000));
    EXPECT_EQ(app->state(), StatusEnum::WAIT_EVENTS);
}

// The long press counts in WAIT_EVENTS, which includes the time a result is shown, and is ignored
// during an update so that the device is not switched off halfway.
TEST_F(ApplicationTest, PowerKeyOnlyWhileWaiting) {
    auto app = start();
    // A key code other than POWER_KEY changes nothing.
    app->keyPressedLong(125);
    EXPECT_EQ(app->state(), StatusEnum::WAIT_EVENTS);
    Updater::EvtUpdateInProgress p;
    app->onUpdateInProgress(p);
    app->keyPressedLong(Application::POWER_KEY);
    EXPECT_EQ(app->state(), StatusEnum::UPDATING);
    // A default result is code 0 without reboot, which leads back to WAIT_EVENTS.
    Updater::EvtUpdateResult r;
    app->onUpdateResult(r);
    settle(*app);
    ASSERT_EQ(app->state(), StatusEnum::WAIT_EVENTS);
    app->keyPressedLong(Application::POWER_KEY);
    EXPECT_EQ(app->state(), StatusEnum::POWER_OFF);
    EXPECT_EQ(app->userInfoText(), "Powering off...");
    EXPECT_EQ(app->evalTimer().interval(), Application::POWER_OFF_DELAY_MS);
    // The request goes out when the delay ends, so the text is visible before the shutdown begins;
    // the wait below covers the real delay.
    EXPECT_EQ(updater.count("ShutdownReq"), 0u);
    EXPECT_TRUE(waitFor([&] { return updater.count("ShutdownReq") == 1; }, 10000));
}

// Italian is used when the settings name it_IT. A language without texts, here de_DE, and a file
// without the key both fall back to English.
TEST_F(ApplicationTest, Languages) {
    struct Case {
        std::string ini;
        QString connect;
        QString failure;
    };
    const Case cases[] = {
        {"[General]\nCurrentLanguage=it_IT\n", "Collegare il computer al Lumora",
         "Aggiornamento non riuscito: Risultato non definito, 7, x"},
        {"[General]\nCurrentLanguage=de_DE\n", kConnect, "Update failed: Undefined result, 7, x"},
        {"[General]\nOther=1\n", kConnect, "Update failed: Undefined result, 7, x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Written before start(), so the language is there when the application is built.
        writeSettings(c.ini);
        auto app = start();
        EXPECT_EQ(app->userInfoText(), c.connect);
        Updater::EvtUpdateResult r;
        r.set_result(static_cast<Updater::UpdateResult>(7));
        r.set_errmsg("x");
        app->onUpdateResult(r);
        settle(*app);
        EXPECT_EQ(app->userInfoText(), c.failure);
        // The low-battery text stays English (once the result's time is over).
        app->onStatusChanged(status(false, false, true));
        settle(*app);
        // The low-battery status has been evaluated, yet the failure still holds the screen; the
        // call to evalState() below ends its time.
        EXPECT_EQ(app->userInfoText(), c.failure);
        app->evalState();
        EXPECT_EQ(app->userInfoText(), kLowBattery);
    }
}

// Status events from the updater, through the client's subscription.
TEST_F(ApplicationTest, StatusEventsArrive) {
    // Uses the application's own subscription instead of calling the slot, so the path from socket
    // to screen text is covered.
    auto app = start();
    ASSERT_TRUE(updater.publish("EvtStatusChanged", status(true, true, false), [&] { return app->mscConnected(); }));
    settle(*app);
    EXPECT_EQ(app->userInfoText(), "Please download the update to the Lumora Drive and disconnect");
    // An event without a status counts as all false.
    ASSERT_TRUE(updater.publish("EvtStatusChanged", Updater::EvtStatusChanged(), [&] { return !app->mscConnected(); }));
    settle(*app);
    EXPECT_EQ(app->userInfoText(), kConnect);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sockets, timers and queued signals need an application object, so one exists for the whole
    // run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
