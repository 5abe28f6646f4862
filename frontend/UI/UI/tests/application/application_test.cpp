// The application object without screens: settings loading and storing,
// preference setters, computed format strings, wait-box signals, shutdown.
#include "Application.h"
#include "ChronodOutputs.h"
#include "RepDouble.h"
#include "ToneEstimate.h"
#include "voltd.pb.h"
#include "CyclicHandler.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "MemoryMatrix.h"
#include "FakeTimingClient.h"
#include "HandleEvents.h"
#include "FileSystemProxyModel.h"
#include "ManualTick.h"
#include "ReturnsWhileHeld.h"
#include "Sema.h"
#include "SerialPathFinder.h"
#include "SystemHw.h"
#include "SystemHwPlatform.h"
#include "ThreadWaits.h"
#include "Utils.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

using namespace Vt::Korvex::UI;
namespace Keys = SettingsKeys;

namespace {

const bool memoryMatrixInstalled = uitest::installMemoryMatrix();

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && memoryMatrixInstalled);
        // The system facade's hardware and daemons: a temporary tree, the
        // sound card stand-in's file, doubles of voltd and chronod.
        savedPlatform = SystemHw::defaultPlatform();
        SystemHw::Platform& p = SystemHw::defaultPlatform();
        rt::placeIn(p, QDir(dir.path()));
        p.voltd = kv8zmq::Address{voltd.endpoint(), "tcp://127.0.0.1:7"};
        p.chronod = chronod.address();
        qputenv("KV8_TONES_FILE", tonesFile().toLocal8Bit());
    }
    void TearDown() override
    {
        SystemHw::defaultPlatform() = savedPlatform;
        qunsetenv("KV8_TONES_FILE");
    }

    QString tonesFile() const { return dir.filePath(QStringLiteral("tones.raw")); }
    std::vector<int16_t> tones() const
    {
        QFile f(tonesFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        std::vector<int16_t> s(size_t(b.size()) / 2);
        memcpy(s.data(), b.constData(), s.size() * 2);
        return s;
    }

    // voltd: answers every request; a power request also notes what the
    // settings file says at that moment.
    std::pair<std::string, std::string> voltdReply(const rt::RepRequest& r)
    {
        if (r.name == "PmSystem") {
            PowerMessages::PmSystem m;
            m.ParseFromString(r.payload);
            std::lock_guard<std::mutex> lock(powerMutex);
            powerRequests.push_back({m.mode(), stored(Keys::ApplicationCorrectlyClosed).toString()});
        }
        if (r.name == "GetBatteryValue") {
            std::lock_guard<std::mutex> lock(powerMutex);
            return rt::batteryValueReply(r.payload, [this](const std::string& name) {
                const auto it = batteryValues.find(name);
                return it == batteryValues.end() ? 0 : it->second;
            });
        }
        PowerMessages::RPCSimpleResp ok;
        return {"RPCSimpleResp", ok.SerializeAsString()};
    }
    struct PowerRequest {
        PowerMessages::PmSystem::PmSystemMode mode;
        QString closedOnDisk;
    };
    std::vector<PowerRequest> takePowerRequests()
    {
        std::lock_guard<std::mutex> lock(powerMutex);
        return std::exchange(powerRequests, {});
    }

    QString path() const { return dir.filePath(QStringLiteral("Cadrix.ini")); }

    void store(std::initializer_list<std::pair<QString, QVariant>> values)
    {
        QSettings file(path(), QSettings::IniFormat);
        for (const auto& [key, value] : values)
            file.setValue(key, value);
    }

    QVariant stored(const QString& key) const
    {
        QSettings file(path(), QSettings::IniFormat);
        return file.value(key);
    }

    std::unique_ptr<Application> make()
    {
        AppSettings::Clocks clocks{[] { return qint64(80000000000000); }, [] { return qint64(80000000000000); },
                                   [](qint64) {}, [](qint64) {}};
        auto app = std::make_unique<Application>(nullptr, nullptr, dir.path(), nullptr, nullptr, path(), clocks);
        app->init();
        return app;
    }

    QTemporaryDir dir;
    std::mutex powerMutex;
    std::vector<PowerRequest> powerRequests;
    std::map<std::string, int> batteryValues;  // voltd's values; absent ones are 0
    rt::RepDouble voltd{[this](const rt::RepRequest& r) { return voltdReply(r); }};
    rt::ChronodOutputs chronod;
    SystemHw::Platform savedPlatform;
};

struct FormatCase {
    int date;
    int time;
    const char* dateString;
    const char* timeString;
    const char* dateTimeString;
};

TEST_F(ApplicationTest, FormatStrings)
{
    const FormatCase cases[] = {
        {0, 0, "dd/MM/yyyy", "HH:mm:ss", "dd/MM/yyyy HH:mm:ss"},
        {1, 1, "MM/dd/yyyy", "hh:mm:ssap", "MM/dd/yyyy hh:mm:ssap"},
        {0, 1, "dd/MM/yyyy", "hh:mm:ssap", "dd/MM/yyyy hh:mm:ssap"},
        {1, 0, "MM/dd/yyyy", "HH:mm:ss", "MM/dd/yyyy HH:mm:ss"},
    };
    auto app = make();
    for (const auto& c : cases) {
        app->setDateFormat(c.date);
        app->setTimeFormat(c.time);
        EXPECT_EQ(app->getDateFormatString(), QLatin1String(c.dateString));
        EXPECT_EQ(app->getTimeFormatString(), QLatin1String(c.timeString));
        EXPECT_EQ(app->getDateTimeFormatString(), QLatin1String(c.dateTimeString));
    }
}

TEST_F(ApplicationTest, PreferenceSettersStoreAndSignalOnlyOnChange)
{
    auto app = make();
    QSignalSpy dateFormat(app.get(), &Application::dateFormatChanged);
    QSignalSpy dateTimeFormat(app.get(), &Application::dateTimeFormatStringChanged);
    QSignalSpy contrast(app.get(), &Application::isHighContrastChanged);
    app->setDateFormat(1);
    app->setDateFormat(1);
    app->setIsHighContrast(true);
    app->setIsHighContrast(true);
    // Out of range from a screen: refused, nothing stored.
    app->setDateFormat(7);
    EXPECT_EQ(dateFormat.count(), 1);
    EXPECT_EQ(dateTimeFormat.count(), 1);
    EXPECT_EQ(contrast.count(), 1);
    app->saveSettings();
    EXPECT_EQ(stored(Keys::DateFormat).toInt(), 1);
    EXPECT_EQ(stored(Keys::IsHighContrast).toString(), QStringLiteral("true"));

    // Flags written through a field: some signal on change only, some always.
    QSignalSpy timing(app.get(), &Application::isInTimingMenuChanged);
    QSignalSpy check(app.get(), &Application::isCheckSynchroChanged);
    app->setIsInTimingMenu(false);
    app->setIsCheckSynchro(false);
    EXPECT_EQ(timing.count(), 0);
    EXPECT_EQ(check.count(), 1);
    EXPECT_TRUE(app->getEnabledSyncGPS());
}

// The LED matrix's time of day follows the timing screens and the chosen colour.
TEST_F(ApplicationTest, MatrixTimeOfDayReadsTheApplication)
{
    auto app = make();
    ASSERT_NE(app->getDisplayboard(), nullptr);
    app->setDisplayboardTimeColor(DisplayboardEnum::DISP_COLOR_BLUE);
    app->setIsInTimingMenu(true);
    app->getDisplayboard()->showTimeOfDay(0, QStringLiteral("8"), false);
    EXPECT_EQ(app->getDisplayboard()->pixel(2, 0), DisplayboardEnum::DISP_COLOR_BLUE);
    app->getDisplayboard()->reset(false);
    app->setIsInTimingMenu(false);
    app->setDisplayboardTimeColor(DisplayboardEnum::DISP_COLOR_RED);
    app->getDisplayboard()->showTimeOfDay(0, QStringLiteral("8"), false);
    EXPECT_EQ(app->getDisplayboard()->pixel(2, 0), 0);
    EXPECT_EQ(app->getDisplayboard()->pixel(2, 4), DisplayboardEnum::DISP_COLOR_RED);
}

TEST_F(ApplicationTest, SynchronisedFlagGoesToDiskAtOnce)
{
    auto app = make();
    app->setIsSynchronized(true);
    EXPECT_EQ(stored(Keys::IsSynchronized).toString(), QStringLiteral("true"));
}

// The wait box is state the shell binds to: set at once, each change
// signalled, and the event loop never turned inside (a remote stop's leave
// runs from here and must not let other events in).
TEST_F(ApplicationTest, WaitBoxIsStateSetWithoutTurningTheEventLoop)
{
    auto app = make();
    QSignalSpy changed(app.get(), &Application::waitPleaseChanged);
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    struct Case {
        const char* what;
        std::function<void()> act;
        bool shown, esc, gauge;
    };
    const Case cases[] = {
        {"shown", [&] { app->showWaitPlease(); }, true, false, true},
        {"with the ESC hint", [&] { app->showWaitPlease(true); }, true, true, true},
        {"without the gauge", [&] { app->showWaitPlease(false, false); }, true, false, false},
        {"hidden", [&] { app->hideWaitPlease(); }, false, false, false},
    };
    for (const Case& c : cases) {
        app->showInfo1WaitPlease(QStringLiteral("one"));
        app->showInfo2WaitPlease(QStringLiteral("two"));
        EXPECT_EQ(app->property("waitPleaseInfo1").toString(), QStringLiteral("one"));
        changed.clear();
        c.act();
        EXPECT_EQ(changed.count(), 1) << c.what;
        EXPECT_EQ(app->property("isWaitPleaseShown").toBool(), c.shown) << c.what;
        EXPECT_EQ(app->property("waitPleaseShowsEsc").toBool(), c.esc) << c.what;
        EXPECT_EQ(app->property("waitPleaseShowsGauge").toBool(), c.gauge) << c.what;
        EXPECT_EQ(app->property("waitPleaseInfo1").toString(), QString()) << c.what;
        EXPECT_EQ(app->property("waitPleaseInfo2").toString(), QString()) << c.what;
    }
    EXPECT_FALSE(turned) << "the event loop turned inside the wait box's calls";
}

TEST_F(ApplicationTest, LoadSettingsRangeChecksTheFile)
{
    store({{Keys::CurrentLanguage, 42},
           {Keys::DateFormat, 1},
           {Keys::TimeFormat, -3},
           {Keys::RepetitionTimeIndex, 9},
           {Keys::RepetitionTime2, QStringLiteral("junk")},
           {Keys::RepetitionTime3, 4500000},
           {Keys::DisplayboardMode, 5},
           {Keys::DisplayboardTimeColor, 7},
           {Keys::OffMode, 99},
           {Keys::SequenceMode, 2},
           {Keys::IsShowTimeOfDay, false},
           {Keys::Version, QStringLiteral("1.3.0")}});
    auto app = make();
    EXPECT_EQ(app->getCurrentLanguage(), LumoraEnum::NO_LANGUAGE);
    EXPECT_EQ(app->getDateFormat(), 1);
    EXPECT_EQ(app->getTimeFormat(), 0);
    EXPECT_EQ(app->getRepetitionTimeIndex(), 0);
    EXPECT_EQ(app->getRepetitionTime2(), AppSettings::DEFAULT_REPETITION_TIME2);
    EXPECT_EQ(app->getRepetitionTime3(), 4500000);
    EXPECT_EQ(app->getDisplayboardMode(), 0);
    EXPECT_EQ(app->getDisplayboardTimeColor(), 2);
    ASSERT_NE(app->getSema(), nullptr);
    EXPECT_EQ(app->getSema()->offMode, SemaEnum::SEMA_OFF_MODE_BLINKING_RED);
    EXPECT_EQ(app->getSema()->sequenceMode, SemaEnum::SEQUENCE_MODE_AUTOSTART);
    EXPECT_FALSE(app->getSema()->isShowTimeOfDay);
}

// A false-start delay whose milliseconds overflow counts as none; a valid
// one is taken; the start light gets the application's events.
TEST_F(ApplicationTest, StartLightSettingsAndEvents)
{
    store({{Keys::DelayFalseStart, 3000000}, {Keys::Version, QStringLiteral("1.3.0")}});
    auto app = make();
    EXPECT_EQ(app->getSema()->delayFalseStart, 0);
    store({{Keys::DelayFalseStart, 7}});
    app->loadSettings();
    EXPECT_EQ(app->getSema()->delayFalseStart, 7);
    store({{Keys::DelayFalseStart, 2147484}});
    app->loadSettings();
    EXPECT_EQ(app->getSema()->delayFalseStart, 0);

    // A line event while a run is on reaches the start light (and the log).
    Sema* sema = app->getSema();
    sema->setSequenceType(SemaEnum::SEMA_SEQUENCE_ALPINE_SKI);
    sema->setSequenceMode(SemaEnum::SEQUENCE_MODE_MANUAL);
    sema->setSequenceStatus(true);
    sema->setActivationTime(false);
    ASSERT_FALSE(sema->isOff);
    auto event = Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>::create();
    event->setPhysicalChannel(1);
    event->setTicks(*sema->actualZero);
    emit app->eventReceived(QVariant::fromValue(event), true);
    EXPECT_EQ(sema->lineEvent, event);
}

// The start light's status message carries the power facade's values.
TEST_F(ApplicationTest, StartLightStatusHasTheBatteryAndSupplyOfThePowerFacade)
{
    auto app = make();
    const auto hooks = app->getSema()->getHooks();
    ASSERT_TRUE(hooks);
    struct Case {
        int present, percent, supply, low;
        int statusPercent;
        bool statusSupply, statusLow;
    };
    const Case cases[] = {
        {1, 57, 0, 1, 57, false, true},
        {1, 80, 1, 1, 80, true, false},  // low counts only without supply
        {0, 80, 0, 0, 0, false, false},  // no battery: no level
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(powerMutex);
            batteryValues = {{"battPresent", c.present}, {"battPerc", c.percent},
                             {"extSupplyValid", c.supply}, {"battIsLowBattery", c.low}};
        }
        app->getSystemHw()->getSupplyInfo();
        ASSERT_TRUE(rt::waitFor([&] { return app->getSystemHw()->voltdSettled(); }, 10000));
        const SemaDeviceStatus s = hooks->deviceStatus();
        EXPECT_EQ(s.batteryPerc, c.statusPercent) << c.percent;
        EXPECT_EQ(s.isExtSupplyValid, c.statusSupply) << c.percent;
        EXPECT_EQ(s.isLowBattery, c.statusLow) << c.percent;
    }
}

TEST_F(ApplicationTest, RepetitionIndexStoredAndSignalledEvenWhenItWrapsBack)
{
    auto app = make();
    QSignalSpy spy(app.get(), &Application::repetitionTimeIndexChanged);
    app->setRepetitionTimeIndex(3);
    EXPECT_EQ(app->getRepetitionTimeIndex(), 0);
    EXPECT_EQ(spy.count(), 1);
    app->saveSettings();
    EXPECT_EQ(stored(Keys::RepetitionTimeIndex).toInt(), 0);

    app->setRepetitionTime2(0);
    app->setRepetitionTimeIndex(1);
    EXPECT_EQ(app->getRepetitionTimeIndex(), 2);
    EXPECT_EQ(app->getRepetitionTime(), AppSettings::DEFAULT_REPETITION_TIME3);
}

TEST_F(ApplicationTest, OfferWithoutAWindowKeepsTheStoredVersion)
{
    store({{Keys::Version, QStringLiteral("1.2.25")}});
    {
        auto app = make();
        EXPECT_TRUE(AppSettings::offersFactoryReset(app->startupMarks()));
        app->aboutToQuit();
    }
    // No window to ask in: offered again next time.
    EXPECT_EQ(stored(Keys::Version).toString(), QStringLiteral("1.2.25"));
}

TEST_F(ApplicationTest, AboutToQuitLeavesACorrectCloseOnDisk)
{
    auto app = make();
    EXPECT_EQ(stored(Keys::ApplicationCorrectlyClosed).toString(), QStringLiteral("false"));
    QSignalSpy closing(app.get(), &Application::isClosingChanged);
    app->aboutToQuit();
    EXPECT_TRUE(app->getIsClosing());
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(stored(Keys::ApplicationCorrectlyClosed).toString(), QStringLiteral("true"));
}

TEST_F(ApplicationTest, PowerOffIsAskedLastWithTheCloseOnDisk)
{
    struct Case {
        const char* what;
        bool powerOff;
    } cases[] = {{"quit that switches off", true}, {"plain quit", false}};
    for (const auto& c : cases) {
        auto app = make();
        ASSERT_NE(app->getSystemHw(), nullptr);
        if (c.powerOff)
            app->requestPowerOffAtQuit();
        app->aboutToQuit();
        // voltd was asked before aboutToQuit returned, after the save.
        const auto requests = takePowerRequests();
        ASSERT_EQ(requests.size(), c.powerOff ? 1u : 0u) << c.what;
        if (c.powerOff) {
            EXPECT_EQ(requests[0].mode, PowerMessages::PmSystem::PMSYS_SHUTDOWN);
            EXPECT_EQ(requests[0].closedOnDisk, QStringLiteral("true")) << c.what;
        }
    }
}

// The application with its worker threads: a fake timing client and a tick
// fired by hand stand in for the timing daemon and the timing unit.
class ApplicationThreadsTest : public ApplicationTest
{
protected:
    void SetUp() override
    {
        ApplicationTest::SetUp();
        HandleEvents::setClientFactory([this] {
            auto c = std::make_unique<FakeTimingClient>();
            client = c.get();
            return c;
        });
        CyclicHandler::setTickSourceFactory([](QObject* parent) { return new ManualTick(parent); });
    }
    void TearDown() override
    {
        HandleEvents::setClientFactory({});
        CyclicHandler::setTickSourceFactory({});
        // Stopped threads are freed later, by the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<Application> started()
    {
        auto app = make();
        app->startThread();
        EXPECT_TRUE(rt::waitFor([&] { return app->getCyclicHandler()->isRunning(); }, 10000));
        EXPECT_TRUE(rt::waitFor([&] { return app->getHandleEvents()->hasClient(); }, 10000));
        return app;
    }

    static TuMessages::EventInput input(quint32 id, qint64 ticks)
    {
        TuMessages::EventInput e;
        e.set_eventid(id);
        e.set_ticks(ticks);
        e.set_type(static_cast<TuMessages::EventType>(1));
        e.set_edge(static_cast<TuMessages::EventEdgeType>(0));
        return e;
    }

    void deliver(const TuMessages::EventInput& e)
    {
        QMetaObject::invokeMethod(client.load(), "deliver", Qt::QueuedConnection, Q_ARG(TuMessages::EventInput, e));
    }

    // Counts the application's signals as the screens see them: queued to
    // the GUI thread.
    struct Arrivals {
        std::vector<qlonglong> events;
        std::vector<qlonglong> synchro;
        bool allInGuiThread = true;
    };
    void watch(Application* app, Arrivals& a)
    {
        auto gui = [&a] { a.allInGuiThread &= QThread::currentThread() == QCoreApplication::instance()->thread(); };
        QObject::connect(app, &Application::eventReceived, app, [&a, gui](QVariant v, bool) {
            gui();
            a.events.push_back(v.value<Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>>()->Ticks());
        });
        QObject::connect(app, &Application::synchroEvent, app, [&a, gui](uint, qlonglong ticks) {
            gui();
            a.synchro.push_back(ticks);
        });
    }

    std::atomic<FakeTimingClient*> client{nullptr};
};

TEST_F(ApplicationThreadsTest, WorkersStartHookUpAndStopBeforeTheFileIsClosedCorrectly)
{
    auto app = started();
    ASSERT_NE(app->getCyclicHandler(), nullptr);
    EXPECT_EQ(app->getCyclicHandler()->thread()->objectName(), QStringLiteral("CyclicHandler thread"));
    EXPECT_EQ(app->getHandleEvents()->thread()->objectName(), QStringLiteral("HandleEvents thread"));
    // The start light registers its step once the scheduler is up, once.
    EXPECT_TRUE(rt::waitFor([&] { return app->getCyclicHandler()->activeCyclic(0).is_initialized(); }));
    EXPECT_TRUE(app->getSema()->getInfo().startsWith(QStringLiteral("Cadrix\nV ")));

    // The workers reach this application through the provider.
    auto hooks = AppHooks::get();
    ASSERT_NE(hooks, nullptr);
    const auto timers = hooks->softwareTimers();
    ASSERT_EQ(timers.size(), 7);
    EXPECT_EQ(timers[3], &app->getTimerSoftware(3));
    EXPECT_NE(hooks->eventGenerator(), nullptr);
    EXPECT_EQ(&hooks->btDevices(), &app->getBTDevices());

    Arrivals arrivals;
    watch(app.get(), arrivals);
    deliver(input(7, 123456789));
    ASSERT_TRUE(rt::waitFor([&] { return arrivals.events.size() == 1; }));
    EXPECT_TRUE(arrivals.allInGuiThread);
    EXPECT_TRUE(rt::waitFor([&] { return client.load()->confirms() == std::vector<quint32>{7}; }));

    QPointer<CyclicHandler> scheduler = app->getCyclicHandler();
    QPointer<HandleEvents> intake = app->getHandleEvents();
    app->aboutToQuit();
    EXPECT_EQ(app->getCyclicHandler(), nullptr);
    EXPECT_EQ(app->getHandleEvents(), nullptr);
    EXPECT_TRUE(scheduler.isNull());
    EXPECT_TRUE(intake.isNull());
    EXPECT_EQ(stored(Keys::ApplicationCorrectlyClosed).toString(), QStringLiteral("true"));

    // A worker that still holds a reference gets no dangling application.
    app.reset();
    EXPECT_EQ(AppHooks::get(), nullptr);
    EXPECT_TRUE(hooks->softwareTimers().isEmpty());
    EXPECT_FALSE(hooks->takeCheckSynchro());
    hooks->emitEventReceived(QVariant(), true);
}

TEST_F(ApplicationThreadsTest, DestroyedWithoutAboutToQuitStillStopsTheWorkers)
{
    auto app = started();
    QPointer<CyclicHandler> scheduler = app->getCyclicHandler();
    QPointer<HandleEvents> intake = app->getHandleEvents();
    app.reset();
    EXPECT_TRUE(scheduler.isNull());
    EXPECT_TRUE(intake.isNull());
}

TEST_F(ApplicationThreadsTest, CheckSynchroTakesTheNextEventAndIsCleared)
{
    auto app = started();
    Arrivals arrivals;
    watch(app.get(), arrivals);
    app->setIsCheckSynchro(true);
    deliver(input(1, 5000000));
    ASSERT_TRUE(rt::waitFor([&] { return arrivals.synchro.size() == 1; }));
    EXPECT_EQ(arrivals.synchro[0], 5000000);
    EXPECT_FALSE(app->getIsCheckSynchro());

    deliver(input(2, 9000000));
    ASSERT_TRUE(rt::waitFor([&] { return arrivals.events.size() == 1; }));
    EXPECT_EQ(arrivals.synchro.size(), 1u);
    EXPECT_TRUE(arrivals.allInGuiThread);
    app->aboutToQuit();
    // The start tone on the sound card: 1250 Hz, 300 ms.
    ASSERT_TRUE(rt::waitFor([&] { return tones().size() >= 13230; }));
    // Every player waits for a request: all asked for is on the card.
    ASSERT_TRUE(rt::waitFor([] { return rt::allAsleep("AudioOutput thr"); }));
    EXPECT_EQ(tones().size(), 13230u);
    EXPECT_NEAR(rt::estimateFrequency(tones(), 44100), 1250.0, 1.0);
}

TEST_F(ApplicationThreadsTest, IntakeSuspendCloseAndRestart)
{
    auto app = started();
    Arrivals arrivals;
    watch(app.get(), arrivals);
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "suspendEventsThread"));
    EXPECT_TRUE(app->getHandleEvents()->suspended());
    // Confirmed, not passed on.
    deliver(input(1, 5000000));
    ASSERT_TRUE(rt::waitFor([&] { return client.load()->confirms().size() == 1; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "resumeEventsThread"));
    EXPECT_FALSE(app->getHandleEvents()->suspended());
    deliver(input(2, 6000000));
    ASSERT_TRUE(rt::waitFor([&] { return arrivals.events.size() == 1; }));
    EXPECT_EQ(arrivals.events[0], 6000000);

    QPointer<HandleEvents> first = app->getHandleEvents();
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "closeHandleEventsThread"));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(app->getHandleEvents(), nullptr);
    // Without an intake these do nothing.
    app->suspendEventsThread();
    app->resumeEventsThread();
    app->closeHandleEventsThread();

    client = nullptr;
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "restartHandleEventsThread"));
    ASSERT_NE(app->getHandleEvents(), nullptr);
    ASSERT_TRUE(rt::waitFor([&] { return app->getHandleEvents()->hasClient(); }, 10000));
    // A second restart replaces the running intake instead of adding one.
    QPointer<HandleEvents> second = app->getHandleEvents();
    app->restartHandleEventsThread();
    EXPECT_TRUE(second.isNull());
    ASSERT_TRUE(rt::waitFor([&] { return app->getHandleEvents()->hasClient(); }, 10000));

    deliver(input(3, 7000000));
    ASSERT_TRUE(rt::waitFor([&] { return arrivals.events.size() == 2; }));
    app->aboutToQuit();
}

// Stopping the intake, or replacing it, while its confirmation waits for
// chronod cuts that call short: the screens' thread never waits for chronod.
TEST_F(ApplicationThreadsTest, IntakeStopsWithoutWaitingForAHeldConfirmation)
{
    for (const char* method : {"closeHandleEventsThread", "restartHandleEventsThread"}) {
        SCOPED_TRACE(method);
        auto app = started();
        FakeTimingClient* held = client.load();
        held->closeGate();
        deliver(input(1, 5000000));
        ASSERT_TRUE(rt::waitFor([&] { return held->confirming.load(); }, 10000));
        // Shorter than the GUI thread's own give-up in stopping a thread.
        EXPECT_TRUE(rt::returnsWhileHeld([&] { QMetaObject::invokeMethod(app.get(), method); },
                                         [&] { held->openGate(); }, std::chrono::seconds(5)));
        const bool restarted = QByteArray(method) == "restartHandleEventsThread";
        EXPECT_EQ(app->getHandleEvents() != nullptr, restarted);
        app->aboutToQuit();
    }
}

// A stop during a run keeps the run's last events: the line event the start
// light holds (saved otherwise only by a later one or the run's end), and
// one the intake confirmed to chronod just before the stop, which the ended
// loop never handed on. Each in the event log once, on disk when the stop
// is done, before the power-off's sync.
TEST_F(ApplicationThreadsTest, AStopDuringARunKeepsItsLastEvents)
{
    auto app = started();
    Sema* sema = app->getSema();
    sema->setSequenceType(SemaEnum::SEMA_SEQUENCE_ALPINE_SKI);
    sema->setSequenceMode(SemaEnum::SEQUENCE_MODE_MANUAL);
    sema->setSequenceStatus(true);
    sema->setActivationTime(false);
    ASSERT_FALSE(sema->isOff);
    ASSERT_TRUE(sema->actualZero.is_initialized());
    const qint64 held = *sema->actualZero + 10 * 50000;
    const qint64 late = *sema->actualZero + 20 * 50000;
    const QString logFile = app->getEventLog().logFileName();
    // Each event's rows in the log, by its time.
    const auto rows = [&logFile](qint64 ticks) {
        QFile f(logFile);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return -1;
        int n = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(';');
            n += fields.size() == 8 && fields[2] == "1" && QString::fromUtf8(fields[3]) == DateTime::displayTime(ticks);
        }
        return n;
    };

    deliver(input(1, held));
    ASSERT_TRUE(rt::waitFor([&] { return sema->lineEvent && sema->lineEvent->Ticks() == held; }));
    // The second is confirmed and handed on, but the GUI thread's loop does
    // not turn again.
    deliver(input(2, late));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (client.load()->confirms().size() < 2 && std::chrono::steady_clock::now() < until)
        QThread::msleep(1);
    ASSERT_EQ(client.load()->confirms(), (std::vector<quint32>{1, 2}));
    ASSERT_EQ(sema->lineEvent->Ticks(), held) << "the late event reached the start light before the stop";
    EXPECT_EQ(rows(held), 0) << "the held event was written before the stop";

    app->aboutToQuit();
    EXPECT_EQ(rows(held), 1) << "the event the start light held is not in the event log after the stop";
    EXPECT_EQ(rows(late), 1) << "the event confirmed just before the stop is not in the event log after it";
    // The run itself goes on until the program ends: the stop did not end it.
    EXPECT_TRUE(sema->getSequenceStatus());
    app.reset();
    EXPECT_EQ(rows(held), 1);
    EXPECT_EQ(rows(late), 1);
}

// 2021-03-04 12:00 on the tick scale.
const qint64 NOON = QDateTime(QDate(2021, 3, 4), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 50;

TEST_F(ApplicationTest, SynchroPropertiesDriveTheOutputsAndRefuseBadText)
{
    DateTime::setClock({[] { return NOON; }, [] { return QDateTime::currentDateTimeUtc(); }});
    auto app = make();
    QSignalSpy changed(app.get(), &Application::synchroAtTimeChanged);
    QSignalSpy repetitionChanged(app.get(), &Application::repetitionSynchroAtTimeChanged);

    struct Case {
        const char* property;
        const char* text;
        bool accepted;
        const char* reads;
    };
    const Case cases[] = {
        {"synchroAtTime", "13:00:00", true, "13:00:00"},
        {"synchroAtTime", "25:00:00", false, "13:00:00"},
        {"synchroAtTime", "abc", false, "13:00:00"},
        {"repetitionSynchroAtTime", "00:01:00", true, "00:01:00"},
        {"repetitionSynchroAtTime", "xx", false, "00:01:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app->setProperty(c.property, QString::fromLatin1(c.text)), true) << c.text;
        EXPECT_EQ(app->property(c.property).toString(), QLatin1String(c.reads)) << c.text;
    }
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(repetitionChanged.count(), 1);
    // The pulse is armed on the timing unit's outputs through chronod.
    ASSERT_TRUE(app->getSystemHw()->waitForOutputs(10000));
    const auto sent = chronod.outputs();
    const std::vector<std::string> armed = {
        "SetOutputTriggerTime 9223372036854775807", "SetPIO 3 " + std::to_string(SynchroOutput::OUTPUT_MASK) + " 0",
        "SetOutputTriggerTime " + std::to_string(NOON + qint64(3600) * 50000)};
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3), armed);
    EXPECT_EQ(AppHooks::get()->synchroAtTime(), boost::optional<qint64>(NOON + qint64(3600) * 50000));

    // Empty text cancels.
    app->setProperty("synchroAtTime", QString());
    EXPECT_EQ(app->property("synchroAtTime").toString(), QString());
    EXPECT_EQ(AppHooks::get()->synchroAtTime(), boost::none);
    app.reset();
    DateTime::setClock({});
}

TEST_F(ApplicationTest, EventLogOperations)
{
    auto app = make();
    EventLog& log = app->getEventLog();
    EXPECT_EQ(QFileInfo(log.logFileName()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    QFile older(dir.filePath(QStringLiteral("Events_older.log")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();

    auto event = Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>::create();
    app->saveEvent(event);
    log.flush();
    QFile current(log.logFileName());
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_EQ(current.readAll().count('\n'), 2);
    current.close();

    // No window to ask in means no "yes": nothing is deleted, now or once
    // the answer has come.
    QSignalSpy answered(&app->getMessageBox(), &MsgBox::answered);
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "deleteLogFiles"));
    ASSERT_TRUE(rt::waitFor([&] { return answered.count() == 1; }));
    EXPECT_TRUE(older.exists());
    EXPECT_TRUE(QFile::exists(log.logFileName()));

    // Export: refused without the folder, copies every log into it.
    bool ok = true;
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "exportLogFiles", Q_RETURN_ARG(bool, ok),
                                          Q_ARG(QString, dir.filePath(QStringLiteral("nodrive")))));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("usb")));
    QSignalSpy finished(&log, &EventLog::exportFinished);
    EXPECT_TRUE(app->exportLogFiles(QStringLiteral("file://") + dir.filePath(QStringLiteral("usb"))));
    log.waitForExport();
    ASSERT_TRUE(rt::waitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("usb"))).entryList(QDir::Files).size(), 2);
}

// What the screens can reach never waits for a daemon, a drive or a child:
// the calls that do are plain C++ (for workers and the program's end), the
// screens have the ones answered by signal; the network settings model,
// whose every read and write waits for hubd, is no QML type.
TEST_F(ApplicationTest, ScreensReachNothingThatWaits)
{
    auto app = make();
    FileSystemProxyModel files;
    Utils utils;
    SerialPathFinder interpreter;
    QJSEngine engine;
    const struct {
        const char* name;
        QObject* object;
    } objects[] = {
        {"systemHw", app->getSystemHw()}, {"files", &files}, {"utils", &utils}, {"serialPathFinder", &interpreter}};
    for (const auto& o : objects) {
        QQmlEngine::setObjectOwnership(o.object, QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QLatin1String(o.name), engine.newQObject(o.object));
    }
    const struct {
        const char* member;
        const char* type;
    } rows[] = {
        {"systemHw.getNetworkSetting", "undefined"},   // hubd, every call of the model
        {"systemHw.linuxShutDown", "undefined"},       // voltd, awaited
        {"systemHw.mountedVolumes", "undefined"},      // every drive's figures
        {"systemHw.getCurrentIPAddress", "function"},  // the last known value
        {"files.getSequenceName", "undefined"},        // a drive's file
        {"files.getStartingListName", "undefined"},    // a spreadsheet's child too
        {"files.getSequenceId", "undefined"},
        {"files.getStartingListId", "undefined"},
        {"files.readNames", "function"},               // answered by namesRead
        {"utils.processEvents", "undefined"},          // sleeps the caller
        {"utils.round", "function"},
        {"serialPathFinder.process", "undefined"},     // the command loop
        {"serialPathFinder.quitHandler", "undefined"},
    };
    for (const auto& row : rows) {
        const QString typeOf = QStringLiteral("typeof ") + QLatin1String(row.member);
        EXPECT_EQ(engine.evaluate(typeOf).toString().toStdString(), row.type) << row.member;
    }

    QQmlEngine qml;
    for (const char* type : {"NetworkSettings", "EventGenerator"}) {
        QQmlComponent component(&qml);
        component.setData(QByteArray("import veltrona.Lumora 1.0\n") + type + " {}\n", QUrl());
        const bool registered = !component.isError();
        EXPECT_EQ(registered, QByteArray(type) != "NetworkSettings") << type;
    }
}

}  // namespace
