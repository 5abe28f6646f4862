/*
 * Ties the program's parts together for the QML screens: it builds the start light, system
 * hardware, GPS, serial links and display board, publishes them to the QML context, and keeps the
 * user's settings behind setters that store a value and signal its change. The constructor
 * prepares the hooks and checks the settings, init() builds the objects and then the window, and
 * devicesInit() and startThread() need the objects init() made. Worker threads reach the
 * application through a locked hook object that the destructor detaches. Most work asked for by
 * the screens runs in a wrapper that logs an exception and returns a default. At the end
 * aboutToQuit() saves first, then stops the intake, the remote command worker, the window and the
 * scheduler in that order.
 */
#include "Application.h"

#include "AppContext.h"
#include "BizHW.h"
#include "CyclicHandler.h"
#include "HandleEvents.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "DisplayboardConstants.h"
#include "FileSystemProxyModel.h"
#include "GPS.h"
#include "LumoraApplication.h"
#include "MessageHandler.h"
#include "RemoteLinks.h"
#include "Sema.h"
#include "SemaPeers.h"
#include "Serial.h"
#include "SerialPathFinder.h"
#include "SystemHw.h"
#include "SystemStatus.h"
#include "Utils.h"
#include "VtException.h"
#include "watchdogsrv.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QReadWriteLock>
#include <QScreen>
#include <QUuid>
#include <QtQml>
#include <chrono>

#include <unistd.h>

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

QSharedPointer<Application> _application;

using Exceptions::inlineExceptionHandler;

namespace {

// QML has to import exactly this name to find the types that init() registers.
const QString kUri = QStringLiteral("veltrona.Lumora");
// How long a stop waits for the event log's last lines to be on disk: well
// within the time the launcher gives a stop.
constexpr std::chrono::milliseconds EVENT_LOG_STOP_WAIT{2000};

// Keeps the clock functions the caller passed in and fills the empty ones, so the four handled
// here can be called without a check afterwards.
AppSettings::Clocks withDefaults(AppSettings::Clocks clocks)
{
    // Ticks of 20 us: the milliseconds of QDateTime would leave up to 50
    // ticks of the comparison with the counter to chance.
    if (!clocks.systemTicks)
        clocks.systemTicks = [] {
            // Microseconds since the epoch. One tick is 20 us, so a millisecond is 50 ticks and a
            // second 50000; the integer division drops a started tick: 1000010 us give 50000.
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            return static_cast<qint64>(us.count() / 20);
        };
    if (!clocks.unitTicks)
        clocks.unitTicks = [] { return DateTime::getDateTime(); };
    // Queued: the start never waits for the timing daemon.
    if (!clocks.setUnitTicks)
        clocks.setUnitTicks = [](qint64 ticks) { DateTime::setDateTimeLater(ticks); };
    if (!clocks.shiftUnitTicks)
        clocks.shiftUnitTicks = [](qint64 ticks) { DateTime::modifySynchroTimeLater(ticks); };
    return clocks;
}

// Everything QML can reach runs through here: an exception must not cross
// the QML engine.
template <typename R, typename F>
R guarded(const char* function, R fallback, F&& body)
{
    // Both handlers log under the function name passed in and then fall through to the fallback.
    // The line number logged is the one in this wrapper, so the name is what tells a reader of the
    // log which method failed.
    try {
        return body();
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), function, __FILE__, __LINE__);
    } catch (...) {
        inlineExceptionHandler("unknown exception", function, __FILE__, __LINE__);
    }
    return fallback;
}

// Gives guarded() the result it needs by returning a 0 that nobody reads. When the body throws,
// the steps it had finished stay done and the caller carries on as usual.
template <typename F>
void guardedVoid(const char* function, F&& body)
{
    guarded<int>(function, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace

// What the scheduler and the intake reach of the application, from their own
// threads. Detached before the application goes, so a worker that still holds
// a reference gets defaults instead of a dangling object.
class Application::Hooks : public AppHooks
{
public:
    // Keeps a plain pointer and owns nothing; the methods below check it under the lock before
    // they use it.
    explicit Hooks(Application* app) : app(app) {}

    void detach()
    {
        // The write lock waits until the hook calls under way have returned. Calls that come later
        // find null and answer with their defaults.
        QWriteLocker lock(&rw);
        app = nullptr;
    }

    QVector<TimerSoftware*> softwareTimers() override
    {
        // The list holds pointers to the application's own timer objects, not copies. After
        // detach() it is empty.
        QReadLocker lock(&rw);
        QVector<TimerSoftware*> timers;
        if (app)
            for (auto& t : app->timerSoftware)
                timers.append(&t);
        return timers;
    }
    boost::optional<qint64> synchroAtTime() const override
    {
        // None stands for three cases alike: no time is set, the synchro output does not exist, or
        // the application is detached.
        QReadLocker lock(&rw);
        return app && app->synchroOutput ? app->synchroOutput->synchroAtTime() : boost::none;
    }
    bool takeCheckSynchro() override
    {
        // Reads and clears the flag in one atomic step, so one request is taken once. With a
        // separate read and write, a request made between the two would be lost.
        QReadLocker lock(&rw);
        return app && app->isCheckSynchro.exchange(false);
    }
    bool takeTestSynchro() override
    {
        QReadLocker lock(&rw);
        return app && app->isTestSynchro.exchange(false);
    }
    bool isInSynchroMenu() const override
    {
        QReadLocker lock(&rw);
        return app && app->isInSynchroMenu.load();
    }
    void soundStart() override
    {
        // The hooks exist from the constructor on but systemHw only from init() on, so a sound
        // asked for in between is dropped.
        QReadLocker lock(&rw);
        if (app && app->systemHw)
            app->soundStart();
    }
    // Emitted from the intake thread: the screens' connections are queued
    // to the GUI thread.
    void emitEventReceived(const QVariant& event, bool isFalling) override
    {
        QReadLocker lock(&rw);
        if (app)
            emit app->eventReceived(event, isFalling);
    }
    void emitSynchroEvent(uint physicalChannel, qlonglong ticks) override
    {
        QReadLocker lock(&rw);
        if (app)
            emit app->synchroEvent(physicalChannel, ticks);
    }
    BTDeviceList& btDevices() override
    {
        // The caller gets a reference to the application's own list, or to the empty spare list
        // once detached; the lock is released when this returns.
        QReadLocker lock(&rw);
        return app ? app->listBTDevices : orphanList;
    }
    EventGenerator* eventGenerator() override
    {
        QReadLocker lock(&rw);
        return app ? &app->eventGenerator : nullptr;
    }

private:
    // Recursive, because the signals above are emitted with the read lock held: a directly
    // connected slot that calls a hook on the same thread takes the lock again. Mutable, because
    // the const methods lock too.
    mutable QReadWriteLock rw{QReadWriteLock::Recursive};
    Application* app;
    // A reference cannot be null, so btDevices() needs a real object to return after detach().
    BTDeviceList orphanList;
};

// The synchro output drives the system hardware's digital outputs.
class Application::Pins : public SynchroPins
{
public:
    // Unlike the hooks this has no lock and is not detached; it belongs to the application, which
    // also owns the synchro output that uses it.
    explicit Pins(Application* app) : app(app) {}
    void setDigitalPin(qint64 time, unsigned pinToSet, unsigned pinToReset) override
    {
        // The synchro output is built in the constructor, before init() creates systemHw; a pin
        // change in that time has no effect.
        if (app->systemHw)
            app->systemHw->setDigitalPin(time, pinToSet, pinToReset);
    }
    void disableDigitalOut() override
    {
        if (app->systemHw)
            app->systemHw->disableDigitalOut();
    }

private:
    Application* app;
};

// Engine and context may be null: init() then skips the window or the context properties. The work
// here has an order, as the hooks and remote links are installed before the start-up checks, and
// the settings reach the disk at the end.
Application::Application(LumoraApplication* app, QQmlApplicationEngine* engine, const QString& dataDir,
                         QQmlContext* ctx, QObject* parent, const QString& settingsFile, AppSettings::Clocks clocks)
    : QObject(parent), app(app), settings(settingsFile, QSettings::IniFormat)
{
    this->dataDir = dataDir;
    eventLog = std::make_unique<EventLog>(dataDir);
    connect(eventLog.get(), &EventLog::exportRunningChanged, this, &Application::isExportRunningChanged);

    synchroPins = std::make_unique<Pins>(this);
    synchroOutput = std::make_unique<SynchroOutput>(synchroPins.get());
    connect(synchroOutput.get(), &SynchroOutput::synchroAtTimeChanged, this, &Application::synchroAtTimeChanged);
    connect(synchroOutput.get(), &SynchroOutput::synchSent, this, &Application::synchSent);
    connect(synchroOutput.get(), &SynchroOutput::reloadMenuModel, this, &Application::reloadMenuModel);

    hooks = std::make_shared<Hooks>(this);
    // The provider keeps a weak pointer, so it does not prolong the life of the hooks. A worker
    // that has locked one does prolong it, which is why the destructor also has to detach.
    std::weak_ptr<Hooks> weakHooks = hooks;
    AppHooks::setProvider([weakHooks]() -> std::shared_ptr<AppHooks> { return weakHooks.lock(); });
    // The value returned is kept for the destructor, which hands it back to uninstall().
    remoteLinks = RemoteLinks::install(this);

    // Runs on the settings as the last run left them, before this start writes to them. The marks
    // are kept because offerFactoryReset() needs the current version later.
    marks = AppSettings::startupChecks(settings, getVersionNumber(), withDefaults(std::move(clocks)));
    isSynchronized = marks.isSynchronized;
    // The version is stored at once unless a factory reset is to be offered. In that case it stays
    // unwritten until the user has answered, so a start that ends before the answer asks again
    // next time.
    if (!AppSettings::offersFactoryReset(marks)) {
        AppSettings::storeVersion(settings, marks.currentVersion);
        versionStored = true;
    }

    connect(this, &Application::showMessageBox, this, &Application::onShowMessageBox);
    // The message box gets both the signal that tells of a change and a function to read the
    // state, so it can notice the closing while a question is open.
    messageBox.setClosingSource(this, SIGNAL(isClosingChanged()), [this] { return isClosing.load(); });

    saveSettings();

    this->ctx = ctx;
    this->app = app;
    this->engine = engine;
}

// The workers stop first, while the objects they use still exist. Then no new hooks are given out,
// and those still held are cut off.
Application::~Application()
{
    stopWorkers();
    AppHooks::setProvider({});
    hooks->detach();
    // Null when init() did not run; the sema and others may hold this shared object longer than
    // the application lives, so it is detached, not just released.
    if (semaPeers)
        semaPeers->detach();
    RemoteLinks::uninstall(remoteLinks);
    // Parentless, so that it outlives the screens; the process ends now.
    delete displayboard;
    // Both static pointers refer to things that go with this object, the info bar being one of its
    // members, and must not outlast it.
    AppContext::setMainWindow(nullptr);
    AppContext::setInfoBar(nullptr);
}

void Application::setupLogging()
{
    Exceptions::installMessageHandler();
}

// The order matters: the objects come first, then the context properties and meta types, then
// settings and language, and the window last, so that its QML finds loaded values when its
// bindings are first evaluated.
void Application::init()
{
    setupLogging();
    qDebug().noquote() << "Version: " + BizHW::versionNumber();

    // A child of this object in Qt's tree, which deletes it; the same holds for the GPS, the sema
    // and the serial object below.
    systemHw = new SystemHw(this);
    systemHw->showMessageBox = [this](const QString& text, int ms) { messageBox.show(text, ms); };
    systemHw->askSure = [this](const QString& question, std::function<void(bool)> answer) {
        messageBox.sure(question, systemHw, std::move(answer));
    };
    // Read at the time of the call, so it gives false until setIsCompleted(true) has run.
    systemHw->isStartUpComplete = [this] { return isCompleted; };
    // The GPS settings live in the same file as the system facade's.
    gps = new GPS(this, SystemHw::defaultPlatform().settingsFile);
    // Works on the same settings file as this class, which is why loadSettings() can read keys
    // that belong to the sema.
    deviceSema = new Sema(this, settings.fileName());
    semaPeers = std::make_shared<SemaPeers>(this);
    deviceSema->setHooks(semaPeers);
    // The event signal comes from the intake thread, so it waits in the sema's event queue. What
    // is still queued there at the end is delivered by aboutToQuit().
    connect(this, &Application::eventReceived, deviceSema, &Sema::onEventReceived);
    gps->setHooks(gpsHooks());
    displayboard = new Displayboard(nullptr);
    // The board asks for the menu state and the colour when it needs them, so the setters of these
    // values do not have to tell it.
    displayboard->setProvider({[this] { return isInTimingMenu; }, [this] { return displayboardTimeColor; }});
    Utils::processEvents(10, 0);

    // Without a context nothing is published. "serial" and "application" follow further down, once
    // the serial object exists and the settings are loaded.
    if (ctx) {
        ctx->setContextProperty(QStringLiteral("sema"), deviceSema);
        ctx->setContextProperty(QStringLiteral("displayboard"), displayboard);
        ctx->setContextProperty(QStringLiteral("keyEmitter"), &keyEmitter);
        ctx->setContextProperty(QStringLiteral("infoBarMessage"), &infoBarMessage);
        ctx->setContextProperty(QStringLiteral("eventGenerator"), &eventGenerator);
        ctx->setContextProperty(QStringLiteral("messageBox"), &messageBox);
        ctx->setContextProperty(QStringLiteral("systemHw"), systemHw);
        ctx->setContextProperty(QStringLiteral("gps"), gps);
    }
    AppContext::setInfoBar(&infoBarMessage);

    qmlRegisterType<EventGenerator>(kUri.toUtf8().constData(), 1, 0, "EventGenerator");
    qmlRegisterType<SystemStatus>(kUri.toUtf8().constData(), 1, 0, "SystemStatusItem");
    // No "NetworkSettings": each of its reads and writes waits for hubd.

    qRegisterMetaType<TuMessages::EventInput>("TuMessages::EventInput");
    // A queued connection copies its arguments and looks their types up by name. A type that is
    // not registered makes such a call fail at run time, not when compiling.
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<LumoraEnum::DateFormat>("LumoraEnum::DateFormat");
    qRegisterMetaType<LumoraEnum::TimeFormat>("LumoraEnum::TimeFormat");
    qRegisterMetaType<LumoraEnum::Language>("LumoraEnum::Language");
    qRegisterMetaType<LumoraEnum::QKeys>("LumoraEnum::QKeys");
    qRegisterMetaType<LumoraEnum::DisplayboardMode>("LumoraEnum::DisplayboardMode");
    qRegisterMetaType<LumoraEnum::BrightnessMode>("LumoraEnum::BrightnessMode");
    qRegisterMetaType<SemaEnum::SemaColor>("SemaEnum::SemaColor");
    qRegisterMetaType<SemaEnum::SemaSound>("SemaEnum::SemaSound");
    qRegisterMetaType<SemaEnum::SemaOffMode>("SemaEnum::SemaOffMode");
    qRegisterMetaType<SemaEnum::SemaSequenceType>("SemaEnum::SemaSequenceType");
    qRegisterMetaType<SemaEnum::SemaSequenceMode>("SemaEnum::SemaSequenceMode");
    qRegisterMetaType<SemaEnum::VisualizationMode>("SemaEnum::VisualizationMode");
    qRegisterMetaType<GPSEnum::GPSSyncMode>("GPSEnum::GPSSyncMode");
    qRegisterMetaType<DisplayboardEnum::DisplayboardColor>("DisplayboardEnum::DisplayboardColor");

    Utils::processEvents(10, 0);
    // Just built here; its init(), which opens the links, waits for openRemoteLinks().
    serial = new Serial(this);
    if (ctx)
        ctx->setContextProperty(QStringLiteral("serial"), serial);

    // Resets the sema's models before loadSettings() writes stored values into the same object.
    initVars();
    loadSettings();
    loadLanguage();
    Utils::processEvents(10, 0);

    if (ctx)
        ctx->setContextProperty(QStringLiteral("application"), this);

    if (engine) {
        // On a QML error create() returns null; the errors are logged and the program goes on
        // without a main window, which the code below allows for.
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/main.qml")));
        componentObject = component.create(engine->rootContext());
        if (component.isError() || !componentObject) {
            qWarning() << component.errors();
        } else {
            // Without this the QML engine might take the object for its own and collect it.
            // aboutToQuit() deletes it explicitly, before the engine goes.
            QQmlEngine::setObjectOwnership(componentObject, QQmlEngine::CppOwnership);
            componentObject->setParent(engine);
            // The root object may itself be the window or may contain it, so a root that is no
            // window, or has another name, leads to a search among its children.
            mainWindow = qobject_cast<QQuickWindow*>(componentObject);
            if (!mainWindow || mainWindow->objectName() != QLatin1String("MainForm"))
                mainWindow = componentObject->findChild<QQuickWindow*>(QStringLiteral("MainForm"));
        }
    }
    if (mainWindow) {
        mainWindow->setTitle(QCoreApplication::applicationName() + QStringLiteral(" - ") +
                             QCoreApplication::applicationVersion());
        mainWindow->setWindowState(Qt::WindowFullScreen);
        AppContext::setMainWindow(mainWindow);
        messageBox.setWindow(mainWindow);
        // For the launcher's log and the start-up benchmark.
        auto once = std::make_shared<std::atomic<bool>>(false);
        // With a threaded render loop this signal comes from the render thread and the direct
        // connection runs the lambda there, hence the atomic flag. exchange() returns the old
        // value, so the first frame sees false and logs, and later ones see true.
        connect(
            mainWindow, &QQuickWindow::frameSwapped, this,
            [once] {
                if (!once->exchange(true))
                    qInfo() << "First frame shown";
            },
            Qt::DirectConnection);
    }
    Utils::processEvents(10, 0);

    // Asked only now that a window can show it (see offerFactoryReset).
    if (!versionStored)
        offerFactoryReset();
}

// Asks whether to reset to factory values and holds the remote links back until there is an
// answer. Exceptions here show up in the log under "loadSettings".
void Application::offerFactoryReset()
{
    guardedVoid("loadSettings", [this] {
        if (!mainWindow || isClosing)
            return;  // offered again at the next start
        // The box needs the window on screen.
        mainWindow->setVisible(true);
        // Set before the question is shown, because devicesInit() may call openRemoteLinks() while
        // the box is still open.
        linksWaitForAnswer = true;
        // Runs after yes and after no, but not when the program closes with the question open. The
        // version is then still unstored and the links stay shut.
        askResetToDefault([this] {
            AppSettings::storeVersion(settings, marks.currentVersion);
            versionStored = true;
            saveSettings();
            linksWaitForAnswer = false;
            openRemoteLinks();
        });
    });
}

void Application::openRemoteLinks()
{
    // Called from devicesInit() and again after the answer to the reset question; whichever comes
    // last opens the links. linksOpened keeps serial->init() from running twice.
    if (!devicesReady || linksOpened || !serial)
        return;
    if (linksWaitForAnswer) {
        qInfo().noquote() << "Remote links wait for the answer to the first start's question";
        return;
    }
    linksOpened = true;
    serial->init();
}

// Gives the GPS code its way back to the application, the start light and the links. The functions
// capture this object and must not be called after it is gone.
GPSHooks Application::gpsHooks()
{
    GPSHooks hooks;
    hooks.isClosing = [this] { return getIsClosing(); };
    hooks.enabledSyncGPS = [this] { return getEnabledSyncGPS(); };
    hooks.setSynchronized = [this] { setIsSynchronized(true); };
    hooks.restartStartLight = [this] {
        // The running sequence is switched off before the start, so that it begins afresh with the
        // new time.
        deviceSema->setSequenceStatus(false);
        deviceSema->startSequenceCyclic();
    };
    hooks.sendToLinks = [this](const QString& text) {
        // The hooks are handed to the GPS before init() has created the serial object, so a text
        // sent that early is dropped.
        if (serial)
            serial->serialOutText(SerialEnum::SERIAL_CHANNEL_ALL, 0, text);
    };
    return hooks;
}

// Needs init() first, as gps and systemHw are used without a check.
void Application::devicesInit()
{
    Utils::processEvents(10, 0);
    gps->init();
    systemHw->init();
    // Set only after both devices are initialised; until then openRemoteLinks() returns without
    // doing anything.
    devicesReady = true;
    openRemoteLinks();
    Utils::processEvents(10, 0);
}

void Application::startThread()
{
    // Created but not yet running, so the signal can be connected before the thread starts.
    cyclicHandler = Utils::createThread<CyclicHandler>(QStringLiteral("CyclicHandler thread"));
    // The start light registers its step once the scheduler is set up.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(
        cyclicHandler, &CyclicHandler::started, this,
        [this, once] {
            // Makes this a one-time action. The connection is known only after connect() returns,
            // so the lambda shares a holder that is filled by then; a later start of the same
            // handler does not start the sequence again.
            disconnect(*once);
            guardedVoid("startThread", [this] {
                if (!deviceSema)
                    return;
                deviceSema->setInfo(QStringLiteral("Cadrix\nV ") + BizHW::versionNumber());
                deviceSema->startSequenceCyclic();
            });
        },
        Qt::QueuedConnection);
    // Must come after the connect() above, or the started signal could be sent before there is a
    // receiver.
    cyclicHandler->thread()->start();

    handleEventsThread = Utils::createThread<HandleEvents>(QStringLiteral("HandleEvents thread"));
    handleEventsThread->thread()->start();

    serialPathFinder = Utils::createThread<SerialPathFinder>(QStringLiteral("SerialPathFinder thread"));
    serialPathFinder->thread()->start();
    if (ctx)
        ctx->setContextProperty(QStringLiteral("serialPathFinder"), serialPathFinder);
}

// No stop waits for a daemon: the requests still waiting end at once.
void Application::abortDaemonCalls()
{
    // Each object is checked, as the program may be told to stop before init() or startThread()
    // has made it. Both aboutToQuit() and stopWorkers() come through here, so the calls have to
    // stand being repeated.
    guardedVoid("aboutToQuit", [this] {
        if (gps)
            gps->shutdown();
        if (systemHw)
            systemHw->abortDaemonCalls();
        if (handleEventsThread)
            handleEventsThread->abortCalls();
        if (serial)
            serial->abortDaemonCalls();
        DateTime::stopSetting();
    });
}

// Intake first (it hands events to the screens), then the remote command
// worker, then the scheduler.
void Application::stopWorkers()
{
    // The destructor runs this whether or not aboutToQuit() came before. Each thread is stopped in
    // a guarded block of its own, so an exception from one does not leave the others running.
    remoteCommandsStop = true;
    abortDaemonCalls();
    guardedVoid("aboutToQuit", [this] {
        if (handleEventsThread) {
            emit handleEventsThread->quit();
            // Where the quit signal was emitted just before, stopThread() gets false; where it was
            // not, as for the scheduler, it gets true.
            Utils::stopThread(&handleEventsThread, false);
        }
    });
    guardedVoid("aboutToQuit", [this] {
        // Asked first, so that stopping does not wait for the helper's
        // once-a-second reminder; woken, so that it sees the quit at once
        // instead of at the end of its wait for the links' bytes.
        if (serialPathFinder) {
            emit serialPathFinder->quit();
            if (serial)
                serial->semaDataRx.post();
            Utils::stopThread(&serialPathFinder, false);
        }
    });
    guardedVoid("aboutToQuit", [this] {
        if (cyclicHandler)
            Utils::stopThread(&cyclicHandler, true);
    });
}

void Application::createWatchDog()
{
    watchdogSrv = new BizMQ::WatchdogSrv(this);
}

void Application::requestPowerOffAtQuit()
{
    // Only remembers the wish. aboutToQuit() acts on it as its last step, when settings and events
    // are saved.
    powerOffAtQuit = true;
}

// The first call asks the links to say goodbye and quits once they have. A call while they are
// still leaving does nothing, one after that quits directly, and without a serial object the
// program quits at once.
void Application::quitWhenLinksLeft()
{
    if (serial && !linksLeaveAsked) {
        linksLeaveAsked = true;
        // With no helper thread there is no answer to wait for, so that counts as answered.
        serial->leave([this] { return !serialPathFinder || serialPathFinder->answeredAll(); },
                      [] { QCoreApplication::quit(); });
        return;
    }
    // Asked before the event loop ran, which forgets it: asked again.
    if (!serial || serial->hasLeft())
        QCoreApplication::quit();
}

void Application::aboutToQuit()
{
    remoteCommandsStop = true;
    // Set before anything is taken down: from here on askResetToDefault() no longer takes the end
    // of its question for an answer.
    setIsClosing(true);
    qDebug() << "********Init Application::aboutToQuit********";

    // The mark and the settings go to disk first: the launcher kills a
    // program that takes too long, and the threads below may take a while.
    guardedVoid("aboutToQuit", [this] {
        settings.setValue(SettingsKeys::ApplicationCorrectlyClosed, true);
        qDebug() << "********saveSettings********";
        saveSettings();
        ::sync();
    });
    // Nor for a drive: the documents' reads in progress end at once, those
    // of the remote commands' workers among them.
    FileSystemProxyModel::stopReading();
    abortDaemonCalls();

    guardedVoid("aboutToQuit", [this] {
        if (handleEventsThread) {
            emit handleEventsThread->quit();
            Utils::stopThread(&handleEventsThread, false);
        }
    });
    // The events the intake handed on before it stopped still reach the
    // start light: it confirmed them to chronod, which never sends them
    // again, and the loop that would deliver them has ended.
    guardedVoid("aboutToQuit", [this] {
        // Only queued slot calls for the start light are delivered, not other kinds of event or
        // other receivers. It has to come after the intake has stopped, or new events could arrive
        // behind it.
        if (deviceSema)
            QCoreApplication::sendPostedEvents(deviceSema, QEvent::MetaCall);
    });
    guardedVoid("aboutToQuit", [this] {
        // Asked first, so that stopping does not wait for the helper's
        // once-a-second reminder; woken, so that it sees the quit at once
        // instead of at the end of its wait for the links' bytes.
        if (serialPathFinder) {
            emit serialPathFinder->quit();
            if (serial)
                serial->semaDataRx.post();
            Utils::stopThread(&serialPathFinder, false);
        }
    });

    // The window goes while the objects its bindings use still exist. mainWindow points to this
    // object or to one inside it, so it and the two other places that keep the pointer are cleared
    // along with it.
    if (componentObject) {
        delete componentObject;
        componentObject = nullptr;
        mainWindow = nullptr;
        messageBox.setWindow(nullptr);
        AppContext::setMainWindow(nullptr);
    }

    qDebug() << "********stopThread cyclicHandler********";
    guardedVoid("aboutToQuit", [this] {
        if (cyclicHandler)
            Utils::stopThread(&cyclicHandler, true);
    });

    // The run's last events, which the start light holds until a later one
    // or the run's end, go to the event log and to disk now that nothing
    // makes new ones; the run itself is left as it is. Bounded: an export
    // to a slow drive may hold the file, and the launcher does not wait.
    guardedVoid("aboutToQuit", [this] {
        // Order matters: saveEvents() hands over the events still held, and flush() then waits for
        // them to be on disk. After 2000 ms without success a warning is logged and the stop goes
        // on.
        if (deviceSema)
            deviceSema->saveEvents();
        if (eventLog && !eventLog->flush(EVENT_LOG_STOP_WAIT))
            qWarning() << "The event log's last events were not on disk at the stop";
    });

    guardedVoid("aboutToQuit", [this] {
        // Written a second time, since the steps after the first save may have changed settings;
        // that first save covers the case that the program is killed on the way.
        settings.setValue(SettingsKeys::ApplicationCorrectlyClosed, true);
        saveSettings();
    });
    qDebug() << "********Application::aboutToQuit********";

    // Last of all: the power-off request.
    if (powerOffAtQuit && systemHw) {
        ::sync();
        // sync() has just written out the buffers of the file systems, because nothing can be
        // saved once the unit goes down.
        guardedVoid("aboutToQuit", [this] { systemHw->linuxShutDown(); });
    }
}

bool Application::getIsExportRunning() const
{
    return eventLog && eventLog->isExportRunning();
}

void Application::deleteLogFiles()
{
    guardedVoid("deleteLogFiles", [this] {
        // Not asked while an export runs: the event log refuses it anyway.
        if (eventLog->isExportRunning()) {
            eventLog->deleteLogFiles();
            return;
        }
        // The answer comes after this method, and its guard, have returned, so the deletion needs
        // a guard of its own.
        messageBox.sure(QStringLiteral("Delete log files"), this, [this](bool yes) {
            if (yes)
                guardedVoid("deleteLogFiles", [this] { eventLog->deleteLogFiles(); });
        });
    });
}

// An exception looks to the caller like a refused export: both give false.
bool Application::exportLogFiles(QString path)
{
    return guarded("exportLogFiles", false, [&] { return eventLog->exportLogFiles(path); });
}

void Application::saveEvent(const Common::EntityPtr<Common::Event>& event)
{
    guardedVoid("saveEvent", [&] { eventLog->saveEvent(event); });
}

void Application::suspendEventsThread()
{
    if (handleEventsThread)
        handleEventsThread->suspend();
}

void Application::resumeEventsThread()
{
    if (handleEventsThread)
        handleEventsThread->resume();
}

// The intake's call waiting for chronod (a confirmation, the registration)
// ends at once: stopping it never waits for chronod.
void Application::closeHandleEventsThread()
{
    // Takes the intake down without a new one; restartHandleEventsThread() is the way to get one
    // again.
    guardedVoid("closeHandleEventsThread", [this] {
        if (handleEventsThread)
            handleEventsThread->abortCalls();
        Utils::stopThread(&handleEventsThread, true);
    });
}

void Application::restartHandleEventsThread()
{
    guardedVoid("restartHandleEventsThread", [this] {
        // Never two intakes confirming the same events; the old one's call
        // waiting for chronod ends at once.
        if (handleEventsThread)
            handleEventsThread->abortCalls();
        Utils::stopThread(&handleEventsThread, true);
        // The pointer is filled again here, so suspendEventsThread() and the others act on the new
        // intake from now on.
        handleEventsThread = Utils::createThread<HandleEvents>(QStringLiteral("HandleEvents thread"));
        handleEventsThread->thread()->start();
    });
}

QString Application::getSynchroAtTime() const
{
    return guarded("getSynchroAtTime", QString(), [this] { return synchroOutput->getSynchroAtTime(); });
}

bool Application::setSynchroAtTimeText(const QString& time)
{
    return guarded("setSynchroAtTime", false, [&] { return synchroOutput->setSynchroAtTimeText(time); });
}

QString Application::getRepetitionSynchroAtTime() const
{
    return guarded("getRepetitionSynchroAtTime", QString(),
                   [this] { return synchroOutput->getRepetitionSynchroAtTime(); });
}

bool Application::setRepetitionSynchroAtTimeText(const QString& time)
{
    return guarded("setRepetitionSynchroAtTime", false, [&] {
        const bool ok = synchroOutput->setRepetitionSynchroAtTime(time);
        // A refused text returns false without a change signal.
        if (ok)
            emit repetitionSynchroAtTimeChanged();
        return ok;
    });
}

void Application::setSynchroAtTime(const boost::optional<qint64>& time, bool addDate)
{
    guardedVoid("setSynchroAtTime", [&] { synchroOutput->setSynchroAtTime(time, addDate); });
}

// Values are read one by one into a scratch variable and taken over only if the reader accepts
// them, so a missing or invalid entry leaves the member's default. Members are set directly, not
// through the setters, so loading neither writes the values back nor signals a change. An
// exception ends the loading at that point, and the result is false.
bool Application::loadSettings()
{
    return guarded("loadSettings", false, [this] {
        // The program ended while a run a remote command set up was on its
        // screen: the settings saved before it are the settings again, and
        // are read as such below (read after, they would be undone).
        deviceSema->loadSavedData();
        int number = 0;
        bool flag = false;
        if (AppSettings::readLanguage(settings, &number))
            currentLanguage = static_cast<LumoraEnum::Language>(number);
        // Both bounds are allowed values, hence MAX_DATE_FORMAT - 1; setDateFormat() accepts the
        // same range.
        if (AppSettings::readInt(settings, SettingsKeys::DateFormat, 0, LumoraEnum::MAX_DATE_FORMAT - 1, &number))
            dateFormat = static_cast<LumoraEnum::DateFormat>(number);
        if (AppSettings::readInt(settings, SettingsKeys::TimeFormat, 0, LumoraEnum::MAX_TIME_FORMAT - 1, &number))
            timeFormat = static_cast<LumoraEnum::TimeFormat>(number);
        // Outside the conditions on purpose: AppContext has to get the defaults too when the file
        // holds no formats.
        AppContext::setDateFormat(dateFormat);
        AppContext::setTimeFormat(timeFormat);
        if (AppSettings::readInt(settings, SettingsKeys::VisualizationMode, 0,
                                 SemaEnum::MAX_VISUALIZATION_MODE - 1, &number))
            deviceSema->visualizationMode = static_cast<SemaEnum::VisualizationMode>(number);
        if (AppSettings::readBool(settings, SettingsKeys::IsHighContrast, &flag))
            isHighContrast = flag;
        if (AppSettings::readBool(settings, SettingsKeys::IsTapHandlerEnabled, &flag))
            isTapHandlerEnabled = flag;
        if (AppSettings::readBool(settings, SettingsKeys::IsShowTimeOfDay, &flag))
            deviceSema->isShowTimeOfDay = flag;
        if (AppSettings::readBool(settings, SettingsKeys::IsCheckFalseStart, &flag))
            deviceSema->isCheckFalseStart = flag;
        if (AppSettings::readBool(settings, SettingsKeys::IsGenerateStart, &flag))
            deviceSema->isGenerateStart = flag;
        if (AppSettings::readInt(settings, SettingsKeys::OffMode, 0, SemaEnum::MAX_SEMA_OFF_MODE - 1, &number))
            deviceSema->offMode = static_cast<SemaEnum::SemaOffMode>(number);
        if (AppSettings::readBool(settings, SettingsKeys::IsSkipOutOfWindow, &flag))
            deviceSema->isSkipOutOfWindow = flag;
        if (AppSettings::readBool(settings, SettingsKeys::IsRestartWithNextMinute, &flag))
            deviceSema->isRestartWithNextMinute = flag;
        // A delay whose milliseconds do not fit the timer counts as none.
        if (settings.contains(SettingsKeys::DelayFalseStart))
            deviceSema->delayFalseStart =
                AppSettings::readInt(settings, SettingsKeys::DelayFalseStart, 0, Sema::MAX_DELAY_FALSE_START, &number)
                    ? number
                    : 0;
        if (AppSettings::readInt(settings, SettingsKeys::SequenceMode, 0, SemaEnum::MAX_SEQUENCE_MODE - 1, &number))
            deviceSema->sequenceMode = static_cast<SemaEnum::SemaSequenceMode>(number);
        // The index is 0, 1 or 2 and picks repetitionTime1, repetitionTime2 or repetitionTime3.
        if (AppSettings::readInt(settings, SettingsKeys::RepetitionTimeIndex, 0, 2, &number))
            repetitionTimeIndex = number;
        qint64 ticks = 0;
        if (AppSettings::readInt64(settings, SettingsKeys::RepetitionTime1, 0, AppSettings::MAX_REPETITION_TIME, &ticks))
            repetitionTime1 = ticks;
        if (AppSettings::readInt64(settings, SettingsKeys::RepetitionTime2, 0, AppSettings::MAX_REPETITION_TIME, &ticks))
            repetitionTime2 = ticks;
        if (AppSettings::readInt64(settings, SettingsKeys::RepetitionTime3, 0, AppSettings::MAX_REPETITION_TIME, &ticks))
            repetitionTime3 = ticks;
        // Has to follow the index and the three times, since getRepetitionTime() chooses among
        // them; earlier it would hand the start light a default.
        deviceSema->setRepetitionTime(QVariant::fromValue<qint64>(getRepetitionTime()));
        if (AppSettings::readInt(settings, SettingsKeys::DisplayboardMode, 0, 1, &number))
            displayboardMode = number;
        if (AppSettings::readDisplayboardTimeColor(settings, &number))
            displayboardTimeColor = number;
        // The factory-reset offer waits for the window: see init().
        return true;
    });
}

// setValue() alone changes the settings in memory and leaves the writing to a later moment; sync()
// writes them now. A failure is logged, and the caller is not told.
void Application::saveSettings()
{
    guardedVoid("saveSettings", [this] {
        settings.sync();
        if (settings.status() != QSettings::NoError)
            qWarning() << "Settings could not be written to" << settings.fileName();
    });
}

void Application::resetToDefault()
{
    // The empty function means that nothing follows the answer; askResetToDefault() checks for
    // that before it calls.
    askResetToDefault({});
}

void Application::askResetToDefault(std::function<void()> answered)
{
    // The question is answered after this method has returned, so the follow-up is moved into the
    // lambda instead of being referred to.
    messageBox.sure(tr("Reset to default"), this, [this, answered = std::move(answered)](bool yes) {
        // A question cut short by the program closing is not an answer.
        if (isClosing || LumoraApplication::quitRequested())
            return;
        // Guarded separately, so that the follow-up below runs even when setting the values fails;
        // otherwise the remote links would keep waiting.
        if (yes)
            guardedVoid("resetToDefault", [this] { setFactoryValues(); });
        if (answered)
            answered();
    });
}

// Goes through the setters where it can, so that the values are stored and the screens told, while
// values already right are skipped. The language is not touched here. Needs the devices made by
// init().
void Application::setFactoryValues()
{
    setDateFormat(0);
    setTimeFormat(0);
    setIsHighContrast(false);
    setIsTapHandlerEnabled(false);
    setDisplayboardMode(0);
    setDisplayboardTimeColor(2);
    gps->setSyncMode(GPSEnum::GPS_SYNC_NONE);
    systemHw->setOutputSoundVolume(10);
    systemHw->setPowerSaveTime(1);
    systemHw->setBrightnessMode(1);
    systemHw->setBrightness(0);
    deviceSema->setVisualizationMode(SemaEnum::VISUALIZATION_MODE_1);
    deviceSema->setIsShowTimeOfDay(true);
    deviceSema->setIsCheckFalseStart(true);
    deviceSema->setIsGenerateStart(true);
    deviceSema->setOffMode(SemaEnum::SEMA_OFF_MODE_BLINKING_RED);
    deviceSema->setIsSkipOutOfWindow(false);
    deviceSema->isRestartWithNextMinute = true;
    deviceSema->setDelayFalseStart(0);
    deviceSema->setSequenceMode(SemaEnum::SEQUENCE_MODE_AUTO);
    setRepetitionTimeIndex(0);
    setRepetitionTime1(AppSettings::DEFAULT_REPETITION_TIME1);
    setRepetitionTime2(AppSettings::DEFAULT_REPETITION_TIME2);
    setRepetitionTime3(AppSettings::DEFAULT_REPETITION_TIME3);
    // The three setters before this change only the stored times, so the start light has to be
    // given the selected one explicitly.
    deviceSema->setRepetitionTime(QVariant::fromValue<qint64>(getRepetitionTime()));
    deviceSema->resetAllIntervals();
    Utils::showInfoMessage(tr("DONE!"), 3000, QStringLiteral("#007743"));
}

void Application::sendSettings()
{
    // Puts the settings into one JSON object and sends it over all serial channels. Enums go out
    // as their numbers, the same form in which the settings file keeps them.
    guardedVoid("sendSettings", [this] {
        QJsonObject data;
        data.insert(QStringLiteral("Language"), static_cast<int>(currentLanguage));
        data.insert(QStringLiteral("DateFormat"), static_cast<int>(dateFormat));
        data.insert(QStringLiteral("TimeFormat"), static_cast<int>(timeFormat));
        data.insert(QStringLiteral("IsShowTimeOfDay"), deviceSema->isShowTimeOfDay);
        data.insert(QStringLiteral("VisualizationMode"), static_cast<int>(deviceSema->visualizationMode));
        data.insert(QStringLiteral("IsCheckFalseStart"), deviceSema->isCheckFalseStart);
        data.insert(QStringLiteral("IsGenerateStart"), deviceSema->isGenerateStart);
        data.insert(QStringLiteral("OffMode"), static_cast<int>(deviceSema->offMode));
        data.insert(QStringLiteral("IsSkipOutOfWindow"), deviceSema->isSkipOutOfWindow);
        data.insert(QStringLiteral("IsRestartWithNextMinute"), deviceSema->isRestartWithNextMinute);
        data.insert(QStringLiteral("DelayFalseStart"), deviceSema->delayFalseStart);
        data.insert(QStringLiteral("IsHighContrast"), isHighContrast);
        data.insert(QStringLiteral("IsTapHandlerEnabled"), isTapHandlerEnabled);
        data.insert(QStringLiteral("OutputSoundVolume"), systemHw->outputSoundVolume);
        data.insert(QStringLiteral("PowerSaveTime"), systemHw->powerSaveTime);
        data.insert(QStringLiteral("Brightness"), static_cast<int>(systemHw->brightness));
        data.insert(QStringLiteral("BrightnessMode"), systemHw->brightnessMode);
        data.insert(QStringLiteral("DisplayboardMode"), displayboardMode);
        data.insert(QStringLiteral("DisplayboardTimeColor"), displayboardTimeColor);
        const QString text =
            Utils::convertToJSonString(Sema::JSON_HEADER, QStringLiteral("Settings"), data, true);
        serial->serialOutText(SerialEnum::SERIAL_CHANNEL_ALL, 0, text);
    });
}

qlonglong Application::getRepetitionTime()
{
    // The positions must match the index: repetitionTime1 stands at 0, so index 2 means
    // repetitionTime3. setRepetitionTime() uses the same assignment when writing.
    const qint64 times[3] = {repetitionTime1, repetitionTime2, repetitionTime3};
    return AppSettings::repetitionTimeOf(repetitionTimeIndex, times);
}

void Application::setRepetitionTime(qint64 value)
{
    // Indexes count from 0 and the names from 1, so index 1 writes repetitionTime2. Anything other
    // than 1 or 2 goes to the first time.
    if (repetitionTimeIndex == 1)
        setRepetitionTime2(value);
    else if (repetitionTimeIndex == 2)
        setRepetitionTime3(value);
    else
        setRepetitionTime1(value);
}

void Application::setRepetitionTimeIndex(int value)
{
    guardedVoid("setRepetitionTimeIndex", [this, value] {
        if (value == repetitionTimeIndex)
            return;
        const qint64 times[3] = {repetitionTime1, repetitionTime2, repetitionTime3};
        // Before init() there is no start light to ask, and the minimum is then 0.
        const qint64 minTime = deviceSema ? deviceSema->getMinRepetitionTime() : 0;
        // The index taken may differ from the one asked for: the search also considers the current
        // index, the three times and the shortest time the start light allows. Its result is what
        // gets stored.
        repetitionTimeIndex = AppSettings::searchRepetitionIndex(repetitionTimeIndex, value, times, minTime);
        settings.setValue(SettingsKeys::RepetitionTimeIndex, repetitionTimeIndex);
        if (deviceSema) {
            // Remembered before the new time goes in, because that may stop the sequence. It is
            // switched on again only if it was running, the time was accepted and the mode is
            // automatic.
            const bool wasOn = deviceSema->getSequenceStatus();
            const bool taken = deviceSema->setRepetitionTime(QVariant::fromValue<qint64>(getRepetitionTime()));
            if (wasOn && taken && deviceSema->sequenceMode == SemaEnum::SEQUENCE_MODE_AUTO)
                deviceSema->setSequenceStatus(true);
        }
        // Also sent when the search ends at the old index, so a control that already shows the
        // requested one is set back.
        emit repetitionTimeIndexChanged();
    });
}

QString Application::generateGUID()
{
    // Gives 36 characters, hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void Application::setWaitPlease(bool shown, bool showEsc, bool showGauge)
{
    // Replaces the whole state, so both info texts are emptied. They therefore have to be set
    // after showWaitPlease(), not before it.
    waitPlease = WaitPlease{shown, showEsc, showGauge, QString(), QString()};
    emit waitPleaseChanged();
}

void Application::showWaitPlease(bool showEsc, bool showGauge)
{
    setWaitPlease(true, showEsc, showGauge);
}

void Application::hideWaitPlease()
{
    setWaitPlease(false, false, false);
}

void Application::showInfo1WaitPlease(QString message)
{
    waitPlease.info1 = message;
    emit waitPleaseChanged();
}

void Application::showInfo2WaitPlease(QString message)
{
    waitPlease.info2 = message;
    emit waitPleaseChanged();
}

// Finds the right edge of the whole desktop, not the width of the widest screen. QRect::right() is
// left + width - 1, hence the + 1: a screen 1280 wide that starts at x = 1920 has right() 3199 and
// gives 3200. Without screens the result is 0.
int Application::getMaxScreenWidth()
{
    int width = 0;
    for (const QScreen* screen : QGuiApplication::screens())
        width = qMax(width, screen->geometry().right() + 1);
    return width;
}

QString Application::getVersionNumber()
{
    return guarded("getVersionNumber", QString(), [] { return BizHW::versionNumber(); });
}

QString Application::getAppBuildDate()
{
    return guarded("getAppBuildDate", QString(), [this] {
        // A build date in another form gives an invalid QDate, whose toString() is empty, so the
        // screen shows no date instead of a wrong one.
        const QDate date = QDate::fromString(BizHW::appBuildDate(), QStringLiteral("yyyy-MM-dd"));
        return date.toString(getDateFormatString());
    });
}

QString Application::getSerialNumber()
{
    return guarded("getSerialNumber", QString(), [] { return BizHW::serialNumber(); });
}

QString Application::getHostname()
{
    return guarded("getHostname", QString(), [] { return BizHW::hostname(); });
}

QString Application::getOsBuildDate()
{
    return guarded("getOsBuildDate", QString(), [] { return BizHW::osBuildDate(); });
}

bool Application::existTranslationFile(QString file)
{
    return QFile::exists(file);
}

void Application::soundStart()
{
    // Needs systemHw, which exists from init() on; the hook used by the worker threads checks for
    // it before it calls this.
    systemHw->setSound(1250, 300);
}

void Application::soundStop()
{
    systemHw->setSound(750, 300);
}

void Application::soundLap()
{
    systemHw->setSound(1000, 300);
}

void Application::initVars()
{
    deviceSema->resetModels();
}

void Application::loadLanguage()
{
    guardedVoid("loadLanguage", [this] {
        // Taken out before it is loaded anew, so that a change to a language without a translation
        // leaves none installed. Removing one that was not installed does no harm.
        QCoreApplication::removeTranslator(&translator);
        bool loaded = false;
        if (currentLanguage == LumoraEnum::LANGUAGE_ITA) {
            loaded = translator.load(QStringLiteral("Lumora_it_IT"), QStringLiteral(":/resources/languages"));
        } else if (currentLanguage == LumoraEnum::LANGUAGE_DEU) {
            // A file in the working directory comes before the built-in one: the second load()
            // runs only when the first has failed.
            loaded = translator.load(QStringLiteral("Lumora_de_DE")) ||
                     translator.load(QStringLiteral("Lumora_de_DE"), QStringLiteral(":/resources/languages"));
        } else {
            // The other languages end here with no translator, so the texts appear as written in
            // the source.
            return;
        }
        if (loaded)
            QCoreApplication::installTranslator(&translator);
        else
            qDebug() << "Translation file not found";
    });
}

// Connected to the signal of this object, so a message signalled from a worker thread is queued
// and shown on the thread this object lives in.
void Application::onShowMessageBox(QString text, int timeout)
{
    messageBox.show(text, timeout);
}

QString Application::getDateFormatString() const
{
    return dateFormat == LumoraEnum::DATE_FORMAT_MM_DD_YYYY ? QStringLiteral("MM/dd/yyyy")
                                                            : QStringLiteral("dd/MM/yyyy");
}

QString Application::getTimeFormatString() const
{
    // The "ap" part turns hh into a 12-hour value: 15:04:05 becomes 03:04:05pm, and 15:04:05 in
    // the other format.
    return timeFormat == LumoraEnum::TIME_FORMAT_12_H ? QStringLiteral("hh:mm:ssap") : QStringLiteral("HH:mm:ss");
}

QString Application::getDateTimeFormatString() const
{
    const QString date = getDateFormatString() + QLatin1Char(' ');
    const QString time = timeFormat == LumoraEnum::TIME_FORMAT_12_H ? QStringLiteral("hh:mm:ssap")
                                                                    : QStringLiteral("HH:mm:ss ");
    // trimmed() removes the blank that ends the 24-hour format, giving for example "dd/MM/yyyy
    // HH:mm:ss".
    return (date + time).trimmed();
}

void Application::setCurrentLanguage(LumoraEnum::Language language)
{
    guardedVoid("setCurrentLanguage", [this, language] {
        if (language == currentLanguage)
            return;
        settings.setValue(SettingsKeys::CurrentLanguage, static_cast<int>(language));
        currentLanguage = language;
        // Before the signal, so that texts read again in answer to it already come from the new
        // translation.
        loadLanguage();
        emit currentLanguageChanged();
    });
}

void Application::setIsInTimingMenu(bool value)
{
    if (value == isInTimingMenu)
        return;
    isInTimingMenu = value;
    emit isInTimingMenuChanged();
}

void Application::setDateFormat(int value)
{
    guardedVoid("setDateFormat", [this, value] {
        if (value == dateFormat)
            return;
        // An unknown number is ignored without a signal, and the check stands before the cast, so
        // the enum cannot take a value outside its range.
        if (value < 0 || value >= LumoraEnum::MAX_DATE_FORMAT)
            return;
        dateFormat = static_cast<LumoraEnum::DateFormat>(value);
        AppContext::setDateFormat(dateFormat);
        settings.setValue(SettingsKeys::DateFormat, value);
        emit dateFormatChanged();
        // The combined date and time format is built from this one, so both strings have to be
        // announced along with the number.
        emit dateFormatStringChanged();
        emit dateTimeFormatStringChanged();
    });
}

void Application::setTimeFormat(int value)
{
    guardedVoid("setTimeFormat", [this, value] {
        if (value == timeFormat)
            return;
        if (value < 0 || value >= LumoraEnum::MAX_TIME_FORMAT)
            return;
        timeFormat = static_cast<LumoraEnum::TimeFormat>(value);
        AppContext::setTimeFormat(timeFormat);
        settings.setValue(SettingsKeys::TimeFormat, value);
        emit timeFormatChanged();
        emit timeFormatStringChanged();
        emit dateTimeFormatStringChanged();
    });
}

void Application::setIsInSynchroMenu(bool value)
{
    // Read by the worker threads through the hooks. The signal is sent even when the value stays
    // the same.
    isInSynchroMenu = value;
    emit isInSynchroMenuChanged();
}

void Application::setIsCheckSynchro(bool value)
{
    // A request, not a lasting state: takeCheckSynchro() clears it from a worker thread without a
    // signal, so the screens are not told when it has been taken.
    isCheckSynchro = value;
    emit isCheckSynchroChanged();
}

void Application::setIsTestSynchro(bool value)
{
    // Works like the check request above, with takeTestSynchro() as the one that clears it.
    isTestSynchro = value;
    emit isTestSynchroChanged();
}

void Application::setIsHighContrast(bool value)
{
    guardedVoid("setIsHighContrast", [this, value] {
        if (value == isHighContrast)
            return;
        isHighContrast = value;
        settings.setValue(SettingsKeys::IsHighContrast, value);
        emit isHighContrastChanged();
    });
}

void Application::setIsSynchronized(bool value)
{
    guardedVoid("setIsSynchronized", [this, value] {
        if (value == isSynchronized)
            return;
        isSynchronized = value;
        settings.setValue(SettingsKeys::IsSynchronized, value);
        // Written to disk at once, unlike the other settings, as the next start reads this mark in
        // its start-up checks even if this run does not end properly.
        saveSettings();
        emit isSynchronizedChanged();
    });
}

void Application::setIsTapHandlerEnabled(bool value)
{
    guardedVoid("setIsTapHandlerEnabled", [this, value] {
        if (value == isTapHandlerEnabled)
            return;
        isTapHandlerEnabled = value;
        settings.setValue(SettingsKeys::IsTapHandlerEnabled, value);
        emit isTapHandlerEnabledChanged();
    });
}

void Application::setIsCompleted(bool value)
{
    if (value == isCompleted)
        return;
    // The system hardware asks for this value through isStartUpComplete.
    isCompleted = value;
    emit isCompletedChanged();
}

void Application::setIsClosing(bool value)
{
    if (value == isClosing.load())
        return;
    // Set before the signal goes out, so that a receiver that reads the state back, as the message
    // box can, already gets the new one.
    isClosing = value;
    emit isClosingChanged();
}

void Application::setIsTembra(bool value)
{
    if (value == isTembra)
        return;
    isTembra = value;
    emit isTembraChanged();
}

void Application::setIsInTestMenu(bool value)
{
    if (value == isInTestMenu)
        return;
    isInTestMenu = value;
    emit isInTestMenuChanged();
}

// Announced as a change of enabledSyncGPS, the value that gpsHooks() reads, and sent even when the
// flag stays the same.
void Application::setBtSetSyncDiffTimeExecuted(bool executed)
{
    btSetSyncDiffTimeExecuted = executed;
    emit enabledSyncGPSChanged();
}

void Application::setDisplayboardMode(int value)
{
    guardedVoid("setDisplayboardMode", [this, value] {
        // The same range, 0 to 1, that loadSettings() accepts, so a stored value is not refused at
        // the next start.
        if (value == displayboardMode || value < 0 || value > 1)
            return;
        displayboardMode = value;
        settings.setValue(SettingsKeys::DisplayboardMode, value);
        emit displayboardModeChanged();
        emit reloadMenuModel(QString());
    });
}

void Application::setDisplayboardTimeColor(int value)
{
    guardedVoid("setDisplayboardTimeColor", [this, value] {
        // Colours run from 0 to 7. The board gets the new one through its provider the next time
        // it asks.
        if (value == displayboardTimeColor || value < 0 || value > 7)
            return;
        displayboardTimeColor = value;
        settings.setValue(SettingsKeys::DisplayboardTimeColor, value);
        emit displayboardTimeColorChanged();
    });
}

void Application::setDisplayboardOutput(const QString& value)
{
    // Kept for the run only, and not stored in the settings.
    displayboardOutput = value;
    emit displayboardOutputChanged();
}

// Stores the time and tells the screens, but not the start light; that gets a time through its own
// setRepetitionTime(), as at the end of setFactoryValues().
void Application::setRepetitionTime1(qlonglong value)
{
    guardedVoid("setRepetitionTime1", [this, value] {
        if (value == repetitionTime1)
            return;
        repetitionTime1 = value;
        settings.setValue(SettingsKeys::RepetitionTime1, value);
        emit repetitionTime1Changed();
    });
}

void Application::setRepetitionTime2(qlonglong value)
{
    guardedVoid("setRepetitionTime2", [this, value] {
        if (value == repetitionTime2)
            return;
        repetitionTime2 = value;
        // Reaches the file with the next saveSettings() or when QSettings writes by itself.
        settings.setValue(SettingsKeys::RepetitionTime2, value);
        emit repetitionTime2Changed();
    });
}

void Application::setRepetitionTime3(qlonglong value)
{
    // Comparing first also ends the loop that would arise when a screen writes the value back in
    // answer to the change signal.
    guardedVoid("setRepetitionTime3", [this, value] {
        if (value == repetitionTime3)
            return;
        repetitionTime3 = value;
        settings.setValue(SettingsKeys::RepetitionTime3, value);
        emit repetitionTime3Changed();
    });
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
