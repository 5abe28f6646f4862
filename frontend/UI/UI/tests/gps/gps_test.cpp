// The GPS facade over a navd double and the chronod double: status and properties,
// synchronisation states, calibration reports on the links, the set-up run.
#include "FacadeWorker.h"
#include "GPS.h"
#include "RepDouble.h"
#include "ReturnsWhileHeld.h"
#include "chronod_double.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vt::Korvex::UI;

namespace {

GPSMessages::EventStatus statusEvent(bool enabled, bool fix, uint32_t sats, int32_t altitude = 0, uint32_t lat = 0)
{
    GPSMessages::EventStatus e;
    auto* s = e.mutable_status();
    s->set_enabled(enabled);
    s->set_valid_fix(fix);
    s->set_num_satellites(sats);
    s->set_altitude(altitude);
    s->set_loc_lat(lat);
    return e;
}

TuMessages::EventGPSSync syncEvent(TuMessages::GPSSyncStatus from, TuMessages::GPSSyncStatus to)
{
    TuMessages::EventGPSSync e;
    e.set_old_status(from);
    e.set_new_status(to);
    return e;
}

int modeOf(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

std::string serialized(const google::protobuf::MessageLite& m)
{
    std::string s;
    m.SerializeToString(&s);
    return s;
}

// A navd double: the first `failEnables` Enable requests get an RPCError;
// status and satellites as set; the status waits while statusGate is closed.
// With an event port it is seen coming and going, as navd is; made again at
// the same ports it is navd restarted.
struct NavdDouble {
    std::atomic<int> failEnables{0};
    // Enable requests answered with success, and the switch of the last.
    std::atomic<int> enablesTaken{0};
    std::atomic<bool> lastEnable{false};
    std::vector<int> cnos;
    GPSMessages::RespStatus status;
    rt::AnswerGate statusGate;
    std::unique_ptr<rt::RepDouble> rep;
    zmq::context_t context;
    zmq::socket_t events{context, zmq::socket_type::pub};
    std::string eventsBound;

    explicit NavdDouble(const std::string& endpoint = "tcp://127.0.0.1:*", const std::string& eventEndpoint = {})
    {
        status.set_enabled(true);
        status.set_valid_fix(true);
        status.set_num_satellites(7);
        events.set(zmq::sockopt::linger, 0);
        if (!eventEndpoint.empty()) {
            events.bind(eventEndpoint);
            eventsBound = events.get(zmq::sockopt::last_endpoint);
        }
        rep = std::make_unique<rt::RepDouble>([this](const rt::RepRequest& r) -> std::pair<std::string, std::string> {
            if (r.name == "Enable") {
                if (failEnables > 0) {
                    --failEnables;
                    GPSMessages::RPCError err;
                    err.set_message("receiver busy");
                    return {"RPCError", serialized(err)};
                }
                GPSMessages::Enable req;
                req.ParseFromString(r.payload);
                lastEnable = req.en_gps();
                ++enablesTaken;
                return {"RPCSimpleResp", serialized(GPSMessages::RPCSimpleResp())};
            }
            GPSMessages::RPCSimpleReq req;
            req.ParseFromString(r.payload);
            if (req.reqtype() == GPSMessages::GPS_SAT_STATUS) {
                GPSMessages::RespSatStatus sats;
                int n = 0;
                for (int cno : cnos) {
                    auto* d = sats.add_sats();
                    d->set_satname("G" + std::to_string(++n));
                    d->set_cno(cno);
                    d->set_svused(cno > 35);
                }
                return {"RespSatStatus", serialized(sats)};
            }
            statusGate.pass();
            return {"RespStatus", serialized(status)};
        },
                                                 endpoint);
    }
};

// Endpoints nobody serves; the subscribers just wait for them.
kv8zmq::Address silentPub(const std::string& rpc)
{
    return kv8zmq::Address{rpc, "tcp://127.0.0.1:7"};
}

class GPSTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qApp->setProperty("MQ_TIMEOUT", 1000);
        ASSERT_TRUE(dir.isValid());
        settingsFile = dir.filePath("Lumora.ini");
        gps = std::make_unique<GPS>(nullptr, settingsFile);
        gps->setAddresses(silentPub(navd.rep->endpoint()), {chronod.endpoint(), chronod.pubEndpoint()});
        GPSHooks hooks;
        hooks.enabledSyncGPS = [this] { return !wireless; };
        hooks.setSynchronized = [this] { ++synchronizedCalls; };
        hooks.restartStartLight = [this] { ++startLightRestarts; };
        hooks.sendToLinks = [this](const QString& text) { links.append(text); };
        gps->setHooks(hooks);
        // chronod's answers pass the gate (open unless a test closes it).
        chronod.setHandler([this](const kv8test::ChronodRequest&) {
            chronodGate.pass();
            return kv8test::ChronodDouble::simpleReply();
        });
    }
    void TearDown() override
    {
        chronodGate.open();
        navd.statusGate.open();
        navd.rep->release();
        gps->waitForSetup();
        gps.reset();
    }
    void holdDaemons()
    {
        chronodGate.close();
        navd.rep->hold();
    }
    void releaseDaemons()
    {
        chronodGate.open();
        navd.rep->release();
    }

    static int field(const QString& text, const QString& name)
    {
        const auto m = QRegularExpression(QStringLiteral("\"%1\":(-?\\d+)").arg(name)).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : INT_MIN;
    }

    QTemporaryDir dir;
    QString settingsFile;
    NavdDouble navd;
    kv8test::ChronodDouble chronod{kv8test::ChronodDoubleOptions::anyPorts()};
    rt::AnswerGate chronodGate;
    std::unique_ptr<GPS> gps;
    bool wireless = false;
    int synchronizedCalls = 0;
    int startLightRestarts = 0;
    QStringList links;
};

TEST_F(GPSTest, WithoutStatusEveryReadingIsInvalid)
{
    EXPECT_FALSE(gps->numSatellites().isValid());
    EXPECT_FALSE(gps->locLat().isValid());
    EXPECT_FALSE(gps->locLong().isValid());
    EXPECT_FALSE(gps->altitude().isValid());
    EXPECT_FALSE(gps->isValid());
    EXPECT_FALSE(gps->isValidSignal());
    EXPECT_FALSE(gps->deviceGPSIsEnabled());
}

TEST_F(GPSTest, AltitudeIsWholeMetres)
{
    struct Case {
        bool fix;
        int32_t millimetres;
        QVariant metres;
    };
    const Case cases[] = {
        {true, 1999, 1}, {true, 1000, 1}, {true, 999, 0}, {true, -1999, -1}, {false, 5000, QVariant()},
    };
    for (const auto& c : cases) {
        gps->checkStatus("EventStatus", statusEvent(true, c.fix, 5, c.millimetres));
        EXPECT_EQ(gps->altitude(), c.metres) << c.millimetres << " fix " << c.fix;
        EXPECT_EQ(gps->isValid(), c.fix);
    }
}

TEST_F(GPSTest, DisabledReceiverMovesOnlyItsOwnSignal)
{
    gps->checkStatus("EventStatus", statusEvent(true, true, 5, 1000, 47));
    QSignalSpy sats(gps.get(), &GPS::numSatellitesChanged);
    QSignalSpy lat(gps.get(), &GPS::locLatChanged);
    QSignalSpy alt(gps.get(), &GPS::altitudeChanged);
    QSignalSpy enabled(gps.get(), &GPS::deviceGPSIsEnabledChanged);
    gps->checkStatus("EventStatus", statusEvent(false, true, 9, 3000, 48));
    EXPECT_EQ(sats.count(), 0);
    EXPECT_EQ(lat.count(), 0);
    EXPECT_EQ(alt.count(), 0);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_FALSE(gps->deviceGPSIsEnabled());
    // The same enabled receiver again: nothing moves.
    gps->checkStatus("EventStatus", statusEvent(false, true, 9, 3000, 48));
    EXPECT_EQ(enabled.count(), 1);
}

TEST_F(GPSTest, SyncModeRefusedDuringWirelessSynchronisation)
{
    wireless = true;
    QSignalSpy mode(gps.get(), &GPS::syncModeChanged);
    gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_NONE);
    EXPECT_EQ(mode.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
    gps->waitForSetup();
    EXPECT_TRUE(chronod.gpsSetSyncs().empty());
}

TEST_F(GPSTest, SetUpSendsModeAndShiftInSecondsAndAppliesStatus)
{
    gps->setTimeZoneShift(120);
    gps->waitForSetup();
    gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    gps->waitForSetup();
    ASSERT_TRUE(rt::waitFor([&] { return gps->numSatellites().isValid(); }));
    EXPECT_EQ(gps->numSatellites().toUInt(), 7u);
    const auto syncs = chronod.gpsSetSyncs();
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].mode(), TuMessages::GPS_SYNC_MODE_DISABLED);  // not enabled yet
    EXPECT_EQ(syncs[0].tz_offset(), 0);
    EXPECT_EQ(syncs[1].mode(), TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    EXPECT_EQ(syncs[1].tz_offset(), 7200);
    QSettings stored(settingsFile, QSettings::IniFormat);
    EXPECT_EQ(stored.value("GPSSyncMode").toInt(), 2);
    EXPECT_EQ(stored.value("GPSTimeZoneShift").toInt(), 120);
    EXPECT_EQ(modeOf(settingsFile), 0600);
}

TEST_F(GPSTest, FirstFailingSwitchOnIsTriedOnceMore)
{
    struct Case {
        int failures;
        int enables;
        size_t syncs;
    };
    // One failure: the second try succeeds; two: the switch ends after the
    // second try. chronod gets its setting whatever navd answers.
    const Case cases[] = {{0, 1, 1}, {1, 2, 1}, {2, 2, 1}};
    int enablesBefore = 0;
    size_t syncsBefore = 0;
    bool show = false;
    for (const auto& c : cases) {
        navd.failEnables = c.failures;
        QSignalSpy enabledChanged(gps.get(), &GPS::isEnabledChanged);
        show = !show;
        gps->setIsShowSatellites(show);
        gps->waitForSetup();
        const int enables = static_cast<int>(navd.rep->requestsNamed("Enable").size());
        EXPECT_EQ(enables - enablesBefore, c.enables) << c.failures;
        EXPECT_EQ(chronod.gpsSetSyncs().size() - syncsBefore, c.syncs) << c.failures;
        if (c.syncs == 0) {  // the failure is shown
            EXPECT_TRUE(rt::waitFor([&] { return enabledChanged.count() > 0; }));
        }
        enablesBefore = enables;
        syncsBefore = chronod.gpsSetSyncs().size();
    }
}

// The remote command thread's setters do their work in the facade's thread.
TEST_F(GPSTest, SettersOfOtherThreadsRunInTheFacadesThread)
{
    std::vector<QThread*> emittedIn;
    auto record = [&] { emittedIn.push_back(QThread::currentThread()); };
    QObject::connect(gps.get(), &GPS::syncModeChanged, record);
    QObject::connect(gps.get(), &GPS::timeZoneShiftChanged, record);
    QObject::connect(gps.get(), &GPS::isShowSatellitesChanged, record);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
        gps->setTimeZoneShift(60);
        gps->setIsShowSatellites(true);
        done = true;
    });
    EXPECT_TRUE(rt::waitFor([&] { return done.load(); }));
    caller.join();
    ASSERT_EQ(emittedIn.size(), 3u);
    for (QThread* t : emittedIn)
        EXPECT_EQ(t, qApp->thread());
    EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
    EXPECT_EQ(gps->getTimeZoneShift(), 60);
    EXPECT_TRUE(gps->getIsShowSatellites());
}

TEST_F(GPSTest, TimeZoneShiftBeyondADayIsRefused)
{
    struct Case {
        int minutes;
        bool accepted;
    };
    const Case cases[] = {{60, true},     {1440, true},    {-1440, true},  {1441, false},
                          {-1441, false}, {INT_MAX, false}, {INT_MIN, false}, {40000000, false}};
    // chronod gets the shift with a synchronisation mode (switched off, it
    // has none to get).
    gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    gps->waitForSetup();
    for (const auto& c : cases) {
        const int before = gps->getTimeZoneShift();
        const size_t syncsBefore = chronod.gpsSetSyncs().size();
        gps->setTimeZoneShift(c.minutes);
        gps->waitForSetup();
        EXPECT_EQ(gps->getTimeZoneShift(), c.accepted ? c.minutes : before) << c.minutes;
        EXPECT_EQ(chronod.gpsSetSyncs().size() - syncsBefore, c.accepted ? 1u : 0u) << c.minutes;
    }
    QSettings stored(settingsFile, QSettings::IniFormat);
    EXPECT_EQ(stored.value("GPSTimeZoneShift").toInt(), -1440);
}

TEST_F(GPSTest, StoredShiftBeyondADayIsIgnoredAtStart)
{
    {
        QSettings s(settingsFile, QSettings::IniFormat);
        s.setValue("GPSTimeZoneShift", 100000000);
        s.setValue("GPSSyncMode", 2);
    }
    gps->init();
    gps->waitForSetup();
    EXPECT_EQ(gps->getTimeZoneShift(), 0);
    EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
    EXPECT_TRUE(gps->getIsSynchedByCountinuos());
    ASSERT_FALSE(chronod.gpsSetSyncs().empty());
    EXPECT_EQ(chronod.gpsSetSyncs().back().tz_offset(), 0);
}

TEST_F(GPSTest, SynchronisationStates)
{
    gps->init();
    gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    gps->waitForSetup();
    EXPECT_EQ(gps->getTuStatusStr(), "Disabled");
    gps->checkTuSyncStatus(syncEvent(TuMessages::GPS_SYNC_STATUS_DISABLED, TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC));
    EXPECT_EQ(gps->getTuStatusStr(), "Waiting for GPS signal");
    gps->checkTuSyncStatus(syncEvent(TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC, TuMessages::GPS_SYNC_STATUS_SYNCED));
    EXPECT_EQ(gps->getTuStatusStr(), "Synchronized");
    EXPECT_TRUE(gps->getIsSynchedByCountinuos());
    EXPECT_FALSE(gps->getTuIsSynced());
    EXPECT_EQ(synchronizedCalls, 1);
    EXPECT_EQ(startLightRestarts, 1);
    // Continuous and then disabled by the daemon: the text says so, the
    // synchronisation in force is no longer continuous, the mode stays.
    gps->checkTuSyncStatus(syncEvent(TuMessages::GPS_SYNC_STATUS_SYNCED, TuMessages::GPS_SYNC_STATUS_DISABLED));
    EXPECT_EQ(gps->getTuStatusStr(), "Disabled");
    EXPECT_FALSE(gps->getIsSynchedByCountinuos());
    EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
}

// chronod reports "disabled" as it stops, and a switch-off asked before the
// user's latest choice may be reported after it: only a one-time
// synchronisation that succeeded ends the chosen mode (and the stored one).
TEST_F(GPSTest, OnlyAOneTimeSynchronisationDoneEndsTheChosenMode)
{
    using S = TuMessages::GPSSyncStatus;
    const S disabled = TuMessages::GPS_SYNC_STATUS_DISABLED;
    const S waiting = TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC;
    const S synced = TuMessages::GPS_SYNC_STATUS_SYNCED;
    const S invalid = TuMessages::GPS_SYNC_STATUS_INVALID_TIME;
    struct Row {
        const char* what;
        GPSEnum::GPSSyncMode mode;
        std::vector<std::pair<S, S>> events;
        GPSEnum::GPSSyncMode after;
        const char* text;
    };
    const Row rows[] = {
        {"continuous, stopped while synchronised", GPSEnum::GPS_SYNC_CONTINUOUS,
         {{waiting, synced}, {synced, disabled}}, GPSEnum::GPS_SYNC_CONTINUOUS, "Disabled"},
        {"continuous, stopped without a time", GPSEnum::GPS_SYNC_CONTINUOUS,
         {{synced, invalid}, {invalid, disabled}}, GPSEnum::GPS_SYNC_CONTINUOUS, "Disabled"},
        {"continuous, a late report of an earlier switch-off", GPSEnum::GPS_SYNC_CONTINUOUS,
         {{disabled, disabled}}, GPSEnum::GPS_SYNC_CONTINUOUS, "Disabled"},
        {"one time, stopped before its synchronisation", GPSEnum::GPS_SYNC_ONE_TIME,
         {{disabled, waiting}, {waiting, disabled}}, GPSEnum::GPS_SYNC_ONE_TIME, "Disabled"},
        {"one time, done", GPSEnum::GPS_SYNC_ONE_TIME,
         {{waiting, synced}, {synced, disabled}}, GPSEnum::GPS_SYNC_NONE, "Synchronized"},
    };
    gps->init();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        gps->setSyncMode(GPSEnum::GPS_SYNC_NONE);
        gps->setSyncMode(row.mode);
        gps->waitForSetup();
        for (const auto& [from, to] : row.events)
            gps->checkTuSyncStatus(syncEvent(from, to));
        EXPECT_EQ(gps->getSyncMode(), row.after);
        EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value("GPSSyncMode").toInt(), int(row.after));
        EXPECT_EQ(gps->getTuStatusStr(), row.text);
        EXPECT_FALSE(gps->getIsSynchedByCountinuos());
    }
}

TEST_F(GPSTest, OneTimeSynchronisationKeepsItsText)
{
    gps->init();
    gps->setSyncMode(GPSEnum::GPS_SYNC_ONE_TIME);
    gps->waitForSetup();
    gps->checkTuSyncStatus(syncEvent(TuMessages::GPS_SYNC_STATUS_INVALID_TIME, TuMessages::GPS_SYNC_STATUS_SYNCED));
    EXPECT_TRUE(gps->getTuIsSynced());
    EXPECT_FALSE(gps->getIsSynchedByCountinuos());
    EXPECT_EQ(gps->getTuStatusStr(), "Synchronized");
    EXPECT_EQ(startLightRestarts, 0);  // not from waiting for the first synchronisation
    gps->checkTuSyncStatus(syncEvent(TuMessages::GPS_SYNC_STATUS_SYNCED, TuMessages::GPS_SYNC_STATUS_DISABLED));
    EXPECT_EQ(gps->getTuStatusStr(), "Synchronized");
    EXPECT_EQ(gps->getSyncMode(), GPSEnum::GPS_SYNC_NONE);
}

TEST_F(GPSTest, WarmUpCountsDownOnTheLinks)
{
    TuMessages::EventCalibStatus warmup;
    warmup.set_status(TuMessages::CS_WARMUP);
    warmup.set_time_remaining(300);
    gps->onCalibStatus(warmup);
    EXPECT_TRUE(gps->calibrationRunning());
    for (int i = 0; i < 300 && gps->calibrationRunning(); ++i)
        gps->onCalibrationTick();
    EXPECT_FALSE(gps->calibrationRunning());
    ASSERT_EQ(links.size(), 301);
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(links[i].contains("System calibration warm up, please wait"));
        EXPECT_TRUE(links[i].contains("\"Calibration\""));
        EXPECT_EQ(field(links[i], "Duration"), 300) << i;
        EXPECT_EQ(field(links[i], "Remaining"), 300 - i) << i;
    }
    EXPECT_EQ(field(links.last(), "Duration"), 0);
    EXPECT_EQ(field(links.last(), "Remaining"), 0);
}

TEST_F(GPSTest, CalibrationReportsTable)
{
    auto checkStatus = [](TuMessages::CalibCheckStatus s, uint32_t t) {
        TuMessages::EventCalibCheckStatus e;
        e.set_status(s);
        e.set_time_remaining(t);
        return e;
    };
    struct Case {
        std::function<void()> report;
        QString message;
        int duration;  // INT_MIN: none
    };
    TuMessages::EventCalibCheckResult needs;
    needs.set_needs_recalibration(true);
    TuMessages::EventCalibError error;
    error.set_error_msg("no pulse");
    const std::vector<Case> cases = {
        {[&] { gps->onCalibCheckStatus(checkStatus(TuMessages::CCS_WAIT_GPS, 0)); },
         "Test not started, waiting for GPS signal", INT_MIN},
        {[&] { gps->onCalibCheckStatus(checkStatus(TuMessages::CCS_STARTED, 60)); }, "Test started, please wait", 60},
        {[&] { gps->onCalibCheckStatus(checkStatus(TuMessages::CCS_DONE, 0)); }, "Test done", INT_MIN},
        {[&] { gps->onCalibCheckResult(needs); }, "The system needs calibration", INT_MIN},
        {[&] { gps->onCalibCheckResult(TuMessages::EventCalibCheckResult()); }, "The system is calibrated", INT_MIN},
        {[&] { gps->onCalibError(error); }, "Error: no pulse", INT_MIN},
        {[&] { gps->onCalibResult(TuMessages::EventCalibResult()); }, "The system is calibrated", INT_MIN},
    };
    for (const auto& c : cases) {
        links.clear();
        QSignalSpy message(gps.get(), &GPS::calibMessage);
        c.report();
        ASSERT_EQ(links.size(), 1) << c.message.toStdString();
        EXPECT_TRUE(links[0].contains(c.message)) << links[0].toStdString();
        ASSERT_EQ(message.count(), 1);
        EXPECT_EQ(message.at(0).at(0).toString(), c.message);
        EXPECT_EQ(field(links[0], "Duration"), c.duration) << c.message.toStdString();
        EXPECT_EQ(gps->calibrationRunning(), c.duration != INT_MIN);
    }
    // The end of a calibration sends nothing.
    links.clear();
    TuMessages::EventCalibStatus done;
    done.set_status(TuMessages::CS_DONE);
    gps->onCalibStatus(done);
    EXPECT_TRUE(links.isEmpty());
}

// chronod's events come through the facade's own subscription: the
// synchronisation state and each of the six calibration reports, in order.
TEST_F(GPSTest, ChronodEventsReachTheScreensAndLinks)
{
    gps->init();
    gps->waitForSetup();
    ASSERT_TRUE(chronod.waitSubscribed("EventGPSSync"));
    ASSERT_TRUE(chronod.waitSubscribed("EventCalibCheckStatus"));
    ASSERT_TRUE(chronod.waitSubscribed("EventCalibError"));

    QSignalSpy statusText(gps.get(), &GPS::tuStatusStrChanged);
    chronod.publish(syncEvent(TuMessages::GPS_SYNC_STATUS_DISABLED, TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC));
    ASSERT_TRUE(rt::waitFor([&] { return statusText.count() > 0; }));
    EXPECT_EQ(gps->getTuStatusStr(), "Waiting for GPS signal");

    // Reports without a duration, so no countdown adds messages between them.
    TuMessages::EventCalibCheckStatus checkDone;
    checkDone.set_status(TuMessages::CCS_DONE);
    TuMessages::EventCalibCheckResult needs;
    needs.set_needs_recalibration(true);
    TuMessages::EventCalibCheckError checkError;
    checkError.set_error_msg("no reference");
    TuMessages::EventCalibStatus waitGps;
    waitGps.set_status(TuMessages::CS_WAIT_GPS);
    TuMessages::EventCalibError error;
    error.set_error_msg("no pulse");
    links.clear();
    chronod.publish(checkDone);
    chronod.publish(needs);
    chronod.publish(checkError);
    chronod.publish(waitGps);
    chronod.publish(TuMessages::EventCalibResult());
    chronod.publish(error);
    const QStringList expected = {"Test done",
                                  "The system needs calibration",
                                  "Error: no reference",
                                  "Test not started, waiting for GPS signal",
                                  "The system is calibrated",
                                  "Error: no pulse"};
    EXPECT_TRUE(rt::waitFor([&] { return links.size() >= expected.size(); }));
    ASSERT_EQ(links.size(), expected.size()) << links.join('\n').toStdString();
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(links[i].contains(expected[i])) << links[i].toStdString();
}

// The screens' calibration buttons ask chronod.
TEST_F(GPSTest, CalibrationRequestsReachChronod)
{
    gps->checkCalibration();
    gps->waitForSetup();
    gps->execCalibration();
    gps->waitForSetup();
    gps->stopCalibration();
    gps->waitForSetup();
    const std::vector<TuMessages::RPCRequestType> expected = {
        TuMessages::CHECK_CALIBRATION, TuMessages::EXEC_CALIBRATION, TuMessages::STOP_CALIBRATION};
    EXPECT_EQ(chronod.simpleRequests(), expected);
}

// Requests asked while an earlier one waits for chronod each reach it, in
// the order asked (chronod refuses a start while a run is on, so a start
// dropped or moved behind a stop would be lost); only a request asked again
// while the same one still waits is sent once.
TEST_F(GPSTest, WaitingCalibrationRequestsKeepTheirOrder)
{
    using T = TuMessages::RPCRequestType;
    const T check = TuMessages::CHECK_CALIBRATION;
    const T exec = TuMessages::EXEC_CALIBRATION;
    const T stop = TuMessages::STOP_CALIBRATION;
    const std::map<T, std::function<void()>> press = {
        {check, [&] { gps->checkCalibration(); }},
        {exec, [&] { gps->execCalibration(); }},
        {stop, [&] { gps->stopCalibration(); }},
    };
    struct Row {
        std::vector<T> presses;
        std::vector<T> sent;
    };
    const Row rows[] = {
        {{exec, stop}, {exec, stop}},
        {{exec, check}, {exec, check}},
        {{check, exec}, {check, exec}},
        {{exec, stop, exec}, {exec, stop, exec}},
        {{stop, exec, stop}, {stop, exec, stop}},
        {{exec, check, stop, check}, {exec, check, stop, check}},
        {{exec, exec, exec}, {exec}},
        {{check, check, exec, exec, stop, stop}, {check, exec, stop}},
        // The held stop has begun: asked again, it goes again.
        {{stop}, {stop}},
    };
    for (const Row& row : rows) {
        std::string presses;
        for (T t : row.presses)
            presses += TuMessages::RPCRequestType_Name(t) + " ";
        SCOPED_TRACE(presses);
        chronodGate.close();
        const size_t before = chronod.simpleRequests().size();
        gps->stopCalibration();  // held by chronod while the row's presses come
        ASSERT_TRUE(rt::waitFor([&] { return chronodGate.holding() == 1; }));
        for (T t : row.presses)
            press.at(t)();
        chronodGate.open();
        gps->waitForSetup();
        const auto all = chronod.simpleRequests();
        ASSERT_GE(all.size(), before + 1);
        EXPECT_EQ(std::vector<T>(all.begin() + before + 1, all.end()), row.sent);
    }
}

// A calibration call whose request chronod does not take is told to
// whoever asked it: the screens' calls by calibMessage (the page shows it,
// its countdown ends), another asker (a link) by its notMade, in the GUI
// thread, after the call returned. A call chronod takes tells nothing.
TEST_F(GPSTest, CalibrationCallChronodDoesNotTakeIsToldToWhoeverAsked)
{
    std::atomic<bool> refuse{true};
    chronod.setHandler([&](const kv8test::ChronodRequest& r) {
        if (refuse && r.name == "RPCSimpleReq") {
            TuMessages::RPCError error;
            error.set_message("calibration refused");
            return std::make_pair(std::string("RPCError"), serialized(error));
        }
        return kv8test::ChronodDouble::simpleReply();
    });
    QSignalSpy messages(gps.get(), &GPS::calibMessage);
    QSignalSpy durations(gps.get(), &GPS::calibDuration);
    const QString failed = QStringLiteral("Error: the request to the timing unit failed");
    using Call = void (GPS::*)();
    using AskedCall = void (GPS::*)(const GPS::CalibrationNotMade&);
    const struct Row {
        const char* what;
        Call screen;
        AskedCall asked;
    } rows[] = {
        {"test", &GPS::checkCalibration, &GPS::checkCalibration},
        {"calibration", &GPS::execCalibration, &GPS::execCalibration},
        {"stop", &GPS::stopCalibration, &GPS::stopCalibration},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        refuse = true;
        // The screen's button.
        messages.clear();
        durations.clear();
        (gps.get()->*row.screen)();
        EXPECT_EQ(messages.count(), 0) << "told before chronod answered";
        ASSERT_TRUE(rt::waitFor([&] { return messages.count() == 1; }));
        EXPECT_EQ(messages.at(0).at(0).toString(), failed);
        ASSERT_EQ(durations.count(), 1);
        EXPECT_FALSE(durations.at(0).at(0).isValid());
        // A link's command.
        messages.clear();
        QStringList told;
        QThread* toldOn = nullptr;
        (gps.get()->*row.asked)([&](const QString& why) {
            told << why;
            toldOn = QThread::currentThread();
        });
        EXPECT_TRUE(told.isEmpty()) << "told before chronod answered";
        ASSERT_TRUE(rt::waitFor([&] { return told.size() == 1; }));
        EXPECT_EQ(told.at(0), failed);
        EXPECT_EQ(toldOn, gps->thread());
        EXPECT_EQ(messages.count(), 0) << "the screen told of a link's call";
        // Taken: nobody is told.
        refuse = false;
        told.clear();
        (gps.get()->*row.asked)([&](const QString& why) { told << why; });
        (gps.get()->*row.screen)();
        gps->waitForSetup();
        QCoreApplication::processEvents();
        EXPECT_TRUE(told.isEmpty());
        EXPECT_EQ(messages.count(), 0);
    }
}

// While 64 calls wait for chronod, a further one is refused at once: its
// asker is told before the call returns (the screen by calibMessage, a link
// by its notMade); the calls that wait are all made, and nobody else is
// told. A call asked again while the same one waits is told with it.
TEST_F(GPSTest, CalibrationCallBeyondTheWaitingLimitIsToldAtOnce)
{
    // Held far beyond the test: no waiting call can end by timing out.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    const QString tooMany = QStringLiteral("Error: too many requests are waiting");
    QSignalSpy messages(gps.get(), &GPS::calibMessage);
    std::vector<QString> told;
    const auto asker = [&](const QString& why) { told.push_back(why); };
    for (const bool fromScreen : {true, false}) {
        SCOPED_TRACE(fromScreen ? "the screen" : "a link");
        messages.clear();
        told.clear();
        chronodGate.close();
        const size_t before = chronod.simpleRequests().size();
        gps->stopCalibration(asker);
        ASSERT_TRUE(rt::waitFor([&] { return chronodGate.holding() == 1; }));
        // As many as may wait, each another call than the one before it.
        for (int i = 0; i < FacadeWorker::MAX_PENDING_UNKEYED; ++i) {
            if (i % 2 == 0)
                gps->execCalibration(asker);
            else
                gps->stopCalibration(asker);
        }
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(messages.count(), 0);
        if (fromScreen) {
            gps->execCalibration();
            ASSERT_EQ(messages.count(), 1);
            EXPECT_EQ(messages.at(0).at(0).toString(), tooMany);
            EXPECT_TRUE(told.empty());
        } else {
            // The waiting stop asked again is that call; a start is not.
            gps->stopCalibration(asker);
            EXPECT_TRUE(told.empty());
            gps->execCalibration(asker);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0], tooMany);
            EXPECT_EQ(messages.count(), 0);
        }
        chronodGate.open();
        gps->waitForSetup();
        QCoreApplication::processEvents();
        EXPECT_EQ(chronod.simpleRequests().size(), before + 1 + FacadeWorker::MAX_PENDING_UNKEYED);
        EXPECT_EQ(told.size(), fromScreen ? 0u : 1u);
        EXPECT_EQ(messages.count(), fromScreen ? 1 : 0);
    }
}

TEST_F(GPSTest, ReportsReachTheLinksInArrivalOrder)
{
    // A second report already queued while the first is handled.
    QMetaObject::invokeMethod(
        gps.get(), [this] { gps->onCalibResult(TuMessages::EventCalibResult()); }, Qt::QueuedConnection);
    TuMessages::EventCalibCheckStatus done;
    done.set_status(TuMessages::CCS_DONE);
    gps->onCalibCheckStatus(done);
    QCoreApplication::processEvents();
    ASSERT_EQ(links.size(), 2);
    EXPECT_TRUE(links[0].contains("Test done"));
    EXPECT_TRUE(links[1].contains("The system is calibrated"));
}

TEST_F(GPSTest, SatellitesAverageCountsOnlyHeardOnes)
{
    navd.cnos = {0, 30, 40};
    QSignalSpy average(gps.get(), &GPS::avgCNOChanged);
    QSignalSpy count(gps.get(), &GPS::satCountChanged);
    QSignalSpy used(gps.get(), &GPS::usedChanged);
    QSignalSpy listChanged(gps.get(), &GPS::satellitesChanged);
    // Nothing read yet: the call asks and returns the empty list.
    EXPECT_TRUE(gps->refreshSatellitesStatus().isEmpty());
    ASSERT_TRUE(rt::waitFor([&] { return listChanged.count() == 1; }));
    const auto list = gps->getSatellites();
    EXPECT_EQ(gps->refreshSatellitesStatus(), list);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[2].toMap().value("CNO").toInt(), 40);
    EXPECT_EQ(list[2].toMap().value("Name").toString(), "G3");
    ASSERT_EQ(average.count(), 1);
    EXPECT_EQ(average.at(0).at(0).toString(), "35.0");
    EXPECT_EQ(count.at(0).at(0).toString(), "3");
    EXPECT_EQ(used.at(0).at(0).toString(), "1");
    ASSERT_EQ(links.size(), 1);
    EXPECT_TRUE(links[0].contains("\"Satellites\""));
    EXPECT_TRUE(links[0].contains("\"AverageCNO\":\"35.0\""));

    ASSERT_TRUE(rt::waitFor([&] { return listChanged.count() == 2; }));
    navd.cnos = {0, 0};
    gps->refreshSatellitesStatus();
    ASSERT_TRUE(rt::waitFor([&] { return listChanged.count() == 3; }));
    EXPECT_EQ(average.last().at(0).toString(), "0.0");
}

// While navd and chronod hold every answer, nothing the screens, the
// command thread's hand-overs or the start light's step call waits: the
// requests go to the facade's worker, the readings come from the last known
// state (the step reads them while a set-up waits for a daemon).
TEST_F(GPSTest, NoCallerWaitsWhileTheDaemonsHoldTheirAnswers)
{
    // The clients' time-out far beyond the watchdog's bound: a waiting call
    // cannot come back by timing out.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    holdDaemons();
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Row> rows = {
        {"start", [&] { gps->init(); }},
        {"sync mode", [&] { gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS); }},
        {"time zone", [&] { gps->setTimeZoneShift(60); }},
        {"satellites view", [&] { gps->setIsShowSatellites(true); }},
        {"satellites", [&] { EXPECT_TRUE(gps->refreshSatellitesStatus().isEmpty()); }},
        {"test calibration", [&] { gps->checkCalibration(); }},
        {"calibration", [&] { gps->execCalibration(); }},
        {"stop calibration", [&] { gps->stopCalibration(); }},
        {"the step's readings",
         [&] {
             std::thread step([&] {
                 gps->getTuIsSynced();
                 gps->isEnabled();
                 gps->isValidSignal();
                 gps->getIsSynchedByCountinuos();
                 gps->numSatellites();
             });
             step.join();
         }},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(rt::returnsWhileHeld(row.call, [this] { releaseDaemons(); })) << row.what;
    // Something was asked and is still held.
    EXPECT_TRUE(rt::waitFor([&] { return navd.rep->waiting() + chronodGate.holding() > 0; }));
    releaseDaemons();
    gps->waitForSetup();
    ASSERT_FALSE(chronod.gpsSetSyncs().empty());
    EXPECT_EQ(chronod.gpsSetSyncs().back().mode(), TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    EXPECT_EQ(chronod.gpsSetSyncs().back().tz_offset(), 3600);
}

// The set-up runs on the facade's worker, never the global thread pool
// (which the start light's automatic start events use), and runs asked
// while one waits are merged: only the last of them is made.
TEST_F(GPSTest, SetUpRunsAreMergedOnTheFacadesWorker)
{
    qApp->setProperty("MQ_TIMEOUT", 60000);
    navd.rep->hold();
    gps->init();
    ASSERT_TRUE(rt::waitFor([&] { return navd.rep->waiting() == 1; }));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    gps->setSyncMode(GPSEnum::GPS_SYNC_ONE_TIME);
    gps->setTimeZoneShift(30);
    gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    gps->setTimeZoneShift(-120);
    gps->setIsShowSatellites(true);
    gps->setIsShowSatellites(false);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    navd.rep->release();
    gps->waitForSetup();
    // The run of the start (receiver off), then the last one asked.
    const auto syncs = chronod.gpsSetSyncs();
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].mode(), TuMessages::GPS_SYNC_MODE_DISABLED);
    EXPECT_EQ(syncs[1].mode(), TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    EXPECT_EQ(syncs[1].tz_offset(), -7200);
    EXPECT_EQ(navd.rep->requestsNamed("Enable").size(), 2u);
}

// A run of the same length after one that ended early (a report without a
// duration) counts down afresh on the links.
TEST_F(GPSTest, RepeatedDurationCountsDownAgain)
{
    TuMessages::EventCalibCheckStatus started;
    started.set_status(TuMessages::CCS_STARTED);
    started.set_time_remaining(60);
    TuMessages::EventCalibCheckError error;
    error.set_error_msg("no pulse");
    gps->onCalibCheckStatus(started);
    gps->onCalibrationTick();
    gps->onCalibrationTick();
    EXPECT_EQ(field(links.last(), "Remaining"), 58);
    gps->onCalibCheckError(error);
    EXPECT_FALSE(gps->calibrationRunning());
    links.clear();
    gps->onCalibCheckStatus(started);
    EXPECT_TRUE(gps->calibrationRunning());
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(field(links[0], "Duration"), 60);
    EXPECT_EQ(field(links[0], "Remaining"), 60);
    gps->onCalibrationTick();
    EXPECT_EQ(field(links.last(), "Remaining"), 59);
}

// Started without its daemons (nothing listens on their ports), the facade
// waits for neither; once they come it is usable without a user action:
// chronod gets the chosen mode and the facade's subscription, the requests
// asked meanwhile arrive.
TEST(GPSWithoutDaemons, StartsAndStaysUsable)
{
    // Far beyond the bound of returnsWhileHeld: a call that waits for an
    // absent daemon is still waiting when the daemons are started.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    QTemporaryDir dir;
    {
        QSettings s(dir.filePath("Lumora.ini"), QSettings::IniFormat);
        s.setValue("GPSSyncMode", 2);
    }
    const kv8test::ChronodDoubleOptions chronodPorts;  // the fixed ports, in this test's own network
    const kv8zmq::Address navdAddress{"tcp://127.0.0.1:8000", "tcp://127.0.0.1:8002"};
    std::mutex daemonsMutex;
    std::unique_ptr<kv8test::ChronodDouble> chronod;
    std::unique_ptr<NavdDouble> navd;
    auto startDaemons = [&] {
        std::lock_guard<std::mutex> lock(daemonsMutex);
        if (!chronod)
            chronod = std::make_unique<kv8test::ChronodDouble>(chronodPorts);
        if (!navd)
            navd = std::make_unique<NavdDouble>(navdAddress.rpc);
    };
    auto gps = std::make_unique<GPS>(nullptr, dir.filePath("Lumora.ini"));
    gps->setAddresses(navdAddress, {chronodPorts.rpc, chronodPorts.pub});
    EXPECT_TRUE(rt::returnsWhileHeld([&] { gps->init(); }, startDaemons));
    EXPECT_TRUE(rt::returnsWhileHeld([&] { gps->checkCalibration(); }, startDaemons));
    EXPECT_TRUE(rt::returnsWhileHeld([&] { EXPECT_TRUE(gps->refreshSatellitesStatus().isEmpty()); }, startDaemons));
    EXPECT_TRUE(rt::returnsWhileHeld([&] { gps->setIsShowSatellites(true); }, startDaemons));
    EXPECT_TRUE(gps->isEnabled());
    EXPECT_EQ(gps->getTuStatusStr(), "Disabled");

    QSignalSpy satellites(gps.get(), &GPS::satellitesChanged);
    startDaemons();
    ASSERT_TRUE(rt::waitFor([&] { return chronod->subscribed("EventGPSSync"); }, 20000));
    ASSERT_TRUE(rt::waitFor([&] { return !chronod->gpsSetSyncs().empty(); }, 20000));
    EXPECT_EQ(chronod->gpsSetSyncs().back().mode(), TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    EXPECT_TRUE(rt::waitFor(
        [&] {
            const auto r = chronod->simpleRequests();
            return std::find(r.begin(), r.end(), TuMessages::CHECK_CALIBRATION) != r.end();
        },
        20000));
    EXPECT_TRUE(rt::waitFor([&] { return satellites.count() > 0; }, 20000));
    chronod->publish(syncEvent(TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC, TuMessages::GPS_SYNC_STATUS_SYNCED));
    EXPECT_TRUE(rt::waitFor([&] { return gps->getTuStatusStr() == "Synchronized"; }, 20000));
    gps.reset();
    qApp->setProperty("MQ_TIMEOUT", QVariant());
}

// A one-time synchronisation done (the mode is back to none) keeps its text
// when chronod goes.
TEST(GPSChronodRestart, OneTimeSynchronisationDoneKeepsItsText)
{
    qApp->setProperty("MQ_TIMEOUT", 1000);
    QTemporaryDir dir;
    NavdDouble navd;
    auto chronod = std::make_unique<kv8test::ChronodDouble>(kv8test::ChronodDoubleOptions::anyPorts());
    GPS gps(nullptr, dir.filePath("Lumora.ini"));
    gps.setAddresses(silentPub(navd.rep->endpoint()), {chronod->endpoint(), chronod->pubEndpoint()});
    gps.init();
    gps.setSyncMode(GPSEnum::GPS_SYNC_ONE_TIME);
    gps.waitForSetup();
    ASSERT_TRUE(chronod->waitSubscribed("EventGPSSync"));
    chronod->publish(syncEvent(TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC, TuMessages::GPS_SYNC_STATUS_SYNCED));
    chronod->publish(syncEvent(TuMessages::GPS_SYNC_STATUS_SYNCED, TuMessages::GPS_SYNC_STATUS_DISABLED));
    ASSERT_TRUE(rt::waitFor([&] { return gps.getSyncMode() == GPSEnum::GPS_SYNC_NONE; }));
    gps.waitForSetup();
    ASSERT_EQ(gps.getTuStatusStr(), "Synchronized");
    QSignalSpy text(&gps, &GPS::tuStatusStrChanged);
    chronod.reset();
    QSignalSpy valid(&gps, &GPS::isValidChanged);
    ASSERT_TRUE(rt::waitFor([&] { return valid.count() > 0; }));
    EXPECT_EQ(gps.getTuStatusStr(), "Synchronized");
    EXPECT_EQ(text.count(), 0);
    qApp->setProperty("MQ_TIMEOUT", QVariant());
}

// A chronod restarted under the facade has lost the mode: the facade sees
// it go (nothing claims a synchronisation meanwhile), and when it comes
// back applies the chosen mode again, as at its own start.
TEST(GPSChronodRestart, ModeAppliedAgainAndNoSynchronisationClaimedMeanwhile)
{
    qApp->setProperty("MQ_TIMEOUT", 1000);
    QTemporaryDir dir;
    {
        QSettings s(dir.filePath("Lumora.ini"), QSettings::IniFormat);
        s.setValue("GPSSyncMode", 2);
        s.setValue("GPSTimeZoneShift", 60);
    }
    NavdDouble navd;
    auto chronod = std::make_unique<kv8test::ChronodDouble>(kv8test::ChronodDoubleOptions::anyPorts());
    const kv8test::ChronodDoubleOptions samePorts{chronod->endpoint(), chronod->pubEndpoint()};
    GPS gps(nullptr, dir.filePath("Lumora.ini"));
    gps.setAddresses(silentPub(navd.rep->endpoint()), {samePorts.rpc, samePorts.pub});
    gps.init();
    ASSERT_TRUE(rt::waitFor([&] { return chronod->gpsSetSyncs().size() == 1; }));
    ASSERT_TRUE(chronod->waitSubscribed("EventGPSSync"));
    chronod->publish(syncEvent(TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC, TuMessages::GPS_SYNC_STATUS_SYNCED));
    // The flag is set on the GUI thread after the event: until then the
    // receiver's own fix makes the facade valid already.
    ASSERT_TRUE(rt::waitFor([&] { return gps.getIsSynchedByCountinuos() && gps.isValid(); }));

    // Gone (saying "disabled" on its way out, as chronod does): the
    // receiver's fix is all that is left to show.
    chronod.reset();
    EXPECT_TRUE(rt::waitFor([&] { return !gps.getIsSynchedByCountinuos(); }));
    EXPECT_EQ(gps.getTuStatusStr(), "Disabled");
    EXPECT_EQ(gps.isValid(), gps.isValidSignal());
    // The user's choice stays, and stays stored.
    EXPECT_EQ(gps.getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
    EXPECT_EQ(QSettings(dir.filePath("Lumora.ini"), QSettings::IniFormat).value("GPSSyncMode").toInt(), 2);

    chronod = std::make_unique<kv8test::ChronodDouble>(samePorts);
    ASSERT_TRUE(rt::waitFor([&] { return chronod->gpsSetSyncs().size() == 1; }, 20000));
    EXPECT_EQ(chronod->gpsSetSyncs()[0].mode(), TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    EXPECT_EQ(chronod->gpsSetSyncs()[0].tz_offset(), 3600);
    // Continuous synchronisation in force again, not yet synchronised.
    EXPECT_TRUE(rt::waitFor([&] { return gps.getIsSynchedByCountinuos(); }));
    EXPECT_FALSE(gps.isValid());
    ASSERT_TRUE(chronod->waitSubscribed("EventGPSSync"));
    chronod->publish(syncEvent(TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC, TuMessages::GPS_SYNC_STATUS_SYNCED));
    EXPECT_TRUE(rt::waitFor([&] { return gps.isValid(); }));
    gps.waitForSetup();
    EXPECT_EQ(chronod->gpsSetSyncs().size(), 1u);
    qApp->setProperty("MQ_TIMEOUT", QVariant());
}

// chronod restarted after a set-up run gave it the mode but while the run
// still waits for navd: the run does not count for the new chronod, which
// gets the mode too.
TEST(GPSChronodRestart, RestartWhileARunWaitsForNavdStillGivesTheNewChronodTheMode)
{
    // navd's status is held longer than a short time-out would allow.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    QTemporaryDir dir;
    {
        QSettings s(dir.filePath("Lumora.ini"), QSettings::IniFormat);
        s.setValue("GPSSyncMode", 2);
        s.setValue("GPSTimeZoneShift", 120);
    }
    NavdDouble navd;
    auto chronod = std::make_unique<kv8test::ChronodDouble>(kv8test::ChronodDoubleOptions::anyPorts());
    const kv8test::ChronodDoubleOptions samePorts{chronod->endpoint(), chronod->pubEndpoint()};
    GPS gps(nullptr, dir.filePath("Lumora.ini"));
    gps.setAddresses(silentPub(navd.rep->endpoint()), {samePorts.rpc, samePorts.pub});
    // The start's run gives chronod the mode, then waits for navd's status.
    navd.statusGate.close();
    gps.init();
    ASSERT_TRUE(rt::waitFor([&] { return chronod->gpsSetSyncs().size() == 1 && navd.statusGate.holding() == 1; }));
    ASSERT_TRUE(chronod->waitSubscribed("EventGPSSync"));
    QSignalSpy gone(&gps, &GPS::isValidChanged);
    chronod.reset();
    chronod = std::make_unique<kv8test::ChronodDouble>(samePorts);
    // The facade's socket takes the new connection as its thread polls it.
    ASSERT_TRUE(rt::waitFor([&] { return chronod->subscribed("EventGPSSync"); }, 20000));
    // The facade has seen the going and the coming before the run ends.
    ASSERT_TRUE(rt::waitFor([&] { return gone.count() > 0 && gps.chronodConnected(); }, 20000));
    navd.statusGate.open();
    ASSERT_TRUE(rt::waitFor([&] { return !chronod->gpsSetSyncs().empty(); }, 20000));
    EXPECT_EQ(chronod->gpsSetSyncs()[0].mode(), TuMessages::GPS_SYNC_MODE_CONTINUOUS);
    EXPECT_EQ(chronod->gpsSetSyncs()[0].tz_offset(), 7200);
    gps.waitForSetup();
    EXPECT_EQ(gps.getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
    qApp->setProperty("MQ_TIMEOUT", QVariant());
}

// navd and chronod as the facade meets them on the device: each goes and
// comes back at the same ports (chronod saying "disabled" on its way out),
// navd refusing the receiver's switch or answering after the facade's
// time-out, chronod refusing the mode for a while. The user chose
// continuous synchronisation at UTC+01:00.
struct DaemonsComeAndGo {
    enum class Trouble { None, Refuses, Late };
    // The facade's time-out in these tests: a held request times out in a
    // moment, while a double that answers at once does so well within it on
    // a busy machine too (an answer later than the time-out is taken for
    // none, and the setting is sent again).
    static constexpr int kTryMs = 1000;

    DaemonsComeAndGo()
    {
        {
            QSettings s(ini(), QSettings::IniFormat);
            s.setValue("GPSSyncMode", 2);
            s.setValue("GPSTimeZoneShift", 60);
        }
        navd = std::make_unique<NavdDouble>("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
        navdPorts = {navd->rep->endpoint(), navd->eventsBound};
        chronod = std::make_unique<kv8test::ChronodDouble>(kv8test::ChronodDoubleOptions::anyPorts());
        chronodPorts = {chronod->endpoint(), chronod->pubEndpoint()};
        gps = std::make_unique<GPS>(nullptr, ini());
        gps->setAddresses(navdPorts, {chronodPorts.rpc, chronodPorts.pub});
        gps->setSetupRetry(50, 200);
    }
    ~DaemonsComeAndGo()
    {
        chronodGate.open();
        navd->rep->release();
        gps.reset();
    }
    QString ini() const { return dir.filePath("Lumora.ini"); }

    void troubleNavd(Trouble t)
    {
        if (t == Trouble::Refuses)
            navd->failEnables = 1000000;
        if (t == Trouble::Late)
            navd->rep->hold();
    }
    void healNavd()
    {
        navd->failEnables = 0;
        navd->rep->release();
    }
    // Made again at the same ports; its trouble is there before the facade
    // can ask (the facade hears of the coming only in its event loop).
    void restartNavd(Trouble t)
    {
        navd.reset();
        navd = std::make_unique<NavdDouble>(navdPorts.rpc, navdPorts.pub);
        troubleNavd(t);
    }
    void restartChronod()
    {
        chronod.reset();
        chronod = std::make_unique<kv8test::ChronodDouble>(chronodPorts);
    }
    // chronod answers its first `n` mode settings with an error; every
    // answer waits while the gate is closed.
    void chronodRefuses(int n)
    {
        auto left = std::make_shared<std::atomic<int>>(n);
        chronod->setHandler([this, left](const kv8test::ChronodRequest& r) -> std::pair<std::string, std::string> {
            chronodGate.pass();
            if (r.name == "GPSSetSync" && left->fetch_sub(1) > 0) {
                TuMessages::RPCError err;
                err.set_message("busy");
                return {"RPCError", serialized(err)};
            }
            return kv8test::ChronodDouble::simpleReply();
        });
    }
    // The daemons now there have the set-up (as they tell), the facade
    // knows it, and nothing is asked or waits to be asked again: no more
    // requests come.
    bool settled()
    {
        if (!rt::waitFor([&] { return chronodHasTheMode() && navd->enablesTaken > 0 && navd->lastEnable; }, 30000) ||
            !rt::waitFor([&] { return gps->setupSettled(); }, 30000))
            return false;
        gps->waitForSetup();
        return gps->setupSettled();
    }
    bool chronodHasTheMode() const
    {
        const auto syncs = chronod->gpsSetSyncs();
        return !syncs.empty() && syncs.back().mode() == TuMessages::GPS_SYNC_MODE_CONTINUOUS &&
               syncs.back().tz_offset() == 3600;
    }

    QTemporaryDir dir;
    rt::AnswerGate chronodGate;
    std::unique_ptr<NavdDouble> navd;
    std::unique_ptr<kv8test::ChronodDouble> chronod;
    kv8zmq::Address navdPorts;
    kv8test::ChronodDoubleOptions chronodPorts;
    std::unique_ptr<GPS> gps;
};

class GPSDaemonsComeAndGo : public ::testing::Test
{
protected:
    // Short time-outs: a try of a held request takes a second.
    void SetUp() override { qApp->setProperty("MQ_TIMEOUT", DaemonsComeAndGo::kTryMs); }
    void TearDown() override { qApp->setProperty("MQ_TIMEOUT", QVariant()); }
    using Trouble = DaemonsComeAndGo::Trouble;
};

// chronod gets the user's mode whenever it comes, whatever navd answers; the
// set-up is tried again until navd has the receiver's switch too; a try
// asks only what a daemon lacks (a synchronising chronod is never set
// again for navd's sake, nor navd switched again for chronod's).
TEST_F(GPSDaemonsComeAndGo, EachDaemonGetsTheSetUpWhateverTheOtherAnswers)
{
    struct Row {
        const char* what;
        bool atStart;  // else both run first, then go and come back
        bool restartChronod;
        bool restartNavd;
        bool navdFirst;  // navd comes back before chronod
        Trouble navdTrouble;
        int chronodRefusals;
        size_t chronodSettings;  // of the chronod there at the end
        int navdSwitches;        // taken by the navd there at the end; -1: at least one
    };
    const Row rows[] = {
        {"navd refusing at the start", true, false, false, false, Trouble::Refuses, 0, 1, 1},
        {"navd late at the start", true, false, false, false, Trouble::Late, 0, 1, -1},
        {"both restarted, chronod first, navd refusing", false, true, true, false, Trouble::Refuses, 0, 1, 1},
        {"both restarted, navd first, navd late", false, true, true, true, Trouble::Late, 0, 1, -1},
        {"chronod restarted while navd is late", false, true, false, false, Trouble::Late, 0, 1, 1},
        {"navd restarted alone", false, false, true, false, Trouble::None, 0, 1, 1},
        {"chronod refusing at the start", true, false, false, false, Trouble::None, 3, 4, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DaemonsComeAndGo d;
        if (row.chronodRefusals)
            d.chronodRefuses(row.chronodRefusals);
        if (row.atStart) {
            d.troubleNavd(row.navdTrouble);
            d.gps->init();
        } else {
            d.gps->init();
            ASSERT_TRUE(rt::waitFor([&] { return d.chronodHasTheMode() && d.navd->enablesTaken == 1; }));
            ASSERT_TRUE(d.settled());
            if (row.restartNavd && row.navdFirst)
                d.restartNavd(row.navdTrouble);
            if (row.restartChronod)
                d.restartChronod();
            if (row.restartNavd && !row.navdFirst)
                d.restartNavd(row.navdTrouble);
            if (!row.restartNavd)
                d.troubleNavd(row.navdTrouble);
        }
        if (row.navdTrouble != Trouble::None) {
            // chronod has it while navd is still in trouble, and the
            // synchronisation is shown in force.
            EXPECT_TRUE(rt::waitFor([&] { return d.chronodHasTheMode(); }));
            EXPECT_TRUE(rt::waitFor([&] { return d.gps->getIsSynchedByCountinuos(); }));
            if (row.restartNavd || row.atStart) {
                // The navd in trouble has been asked, and has taken nothing.
                EXPECT_TRUE(rt::waitFor([&] { return !d.navd->rep->requestsNamed("Enable").empty(); }, 30000));
                EXPECT_EQ(d.navd->enablesTaken, 0);
            }
            d.healNavd();
        }
        EXPECT_TRUE(d.settled());
        EXPECT_TRUE(d.chronodHasTheMode());
        EXPECT_EQ(d.chronod->gpsSetSyncs().size(), row.chronodSettings);
        EXPECT_TRUE(d.navd->lastEnable);
        // A late navd also takes the tries that timed out, once it answers.
        if (row.navdSwitches >= 0) {
            EXPECT_EQ(d.navd->enablesTaken, row.navdSwitches);
        } else {
            EXPECT_GE(d.navd->enablesTaken, 1);
        }
        EXPECT_TRUE(d.gps->getIsSynchedByCountinuos());
        EXPECT_EQ(d.gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);
        EXPECT_EQ(QSettings(d.ini(), QSettings::IniFormat).value("GPSSyncMode").toInt(), 2);
    }
}

// The stored continuous mode is no synchronisation in force until chronod
// has it: at the start, and after a chronod that comes back while its
// answer is late.
TEST_F(GPSDaemonsComeAndGo, NoContinuousSynchronisationClaimedBeforeChronodHasIt)
{
    // Held answers come when let go, never by a time-out.
    qApp->setProperty("MQ_TIMEOUT", 60000);
    DaemonsComeAndGo d;
    d.chronodRefuses(0);
    d.chronodGate.close();
    QSignalSpy claimed(d.gps.get(), &GPS::isSynchedByCountinuosChanged);
    d.gps->init();
    ASSERT_TRUE(rt::waitFor([&] { return d.chronodGate.holding() == 1; }));
    EXPECT_FALSE(d.gps->getIsSynchedByCountinuos());
    d.chronodGate.open();
    EXPECT_TRUE(rt::waitFor([&] { return d.gps->getIsSynchedByCountinuos(); }));

    d.chronodGate.close();
    d.restartChronod();
    d.chronodRefuses(0);
    EXPECT_TRUE(rt::waitFor([&] { return !d.gps->getIsSynchedByCountinuos(); }));
    ASSERT_TRUE(rt::waitFor([&] { return d.chronodGate.holding() == 1; }, 10000));
    // Whatever the facade's thread had to do before the mode is answered.
    bool marker = false;
    QMetaObject::invokeMethod(d.gps.get(), [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(rt::waitFor([&] { return marker; }));
    EXPECT_FALSE(d.gps->getIsSynchedByCountinuos());
    d.chronodGate.open();
    EXPECT_TRUE(rt::waitFor([&] { return d.gps->getIsSynchedByCountinuos(); }));
    EXPECT_EQ(d.gps->getSyncMode(), GPSEnum::GPS_SYNC_CONTINUOUS);

    // The user's new choice, also back to continuous, is in force once
    // chronod has it.
    d.gps->setSyncMode(GPSEnum::GPS_SYNC_ONE_TIME);
    EXPECT_TRUE(rt::waitFor([&] { return d.chronod->gpsSetSyncs().back().mode() == TuMessages::GPS_SYNC_MODE_ONCE; }));
    d.gps->waitForSetup();
    EXPECT_FALSE(d.gps->getIsSynchedByCountinuos());
    d.chronodGate.close();
    d.gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    ASSERT_TRUE(rt::waitFor([&] { return d.chronodGate.holding() == 1; }));
    EXPECT_FALSE(d.gps->getIsSynchedByCountinuos());
    d.chronodGate.open();
    EXPECT_TRUE(rt::waitFor([&] { return d.gps->getIsSynchedByCountinuos(); }));

    // Switched off and on again while the facade's worker is busy (a
    // satellite list navd holds): chronod never lost the mode, and the
    // synchronisation is shown in force again.
    d.gps->waitForSetup();
    d.navd->rep->hold();
    d.gps->refreshSatellitesStatus();
    ASSERT_TRUE(rt::waitFor([&] { return d.navd->rep->waiting() == 1; }));
    const size_t settings = d.chronod->gpsSetSyncs().size();
    d.gps->setSyncMode(GPSEnum::GPS_SYNC_NONE);
    d.gps->setSyncMode(GPSEnum::GPS_SYNC_CONTINUOUS);
    EXPECT_FALSE(d.gps->getIsSynchedByCountinuos());
    d.navd->rep->release();
    d.gps->waitForSetup();
    EXPECT_TRUE(d.gps->getIsSynchedByCountinuos());
    EXPECT_EQ(d.chronod->gpsSetSyncs().size(), settings);
}

}  // namespace
