// The central object of the user interface: settings, child objects, the
// main window and the state the screens read and change.
#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSharedPointer>
#include <QString>
#include <QTranslator>
#include <QVariant>
#include <QVersionNumber>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "AppHooks.h"
#include "AppSettings.h"
#include "BTDeviceList.h"
#include "Event.h"
#include "EventLog.h"
#include "SynchroOutput.h"
#include "TimerSoftware.h"
#include "EventGenerator.h"
#include "InfoBarMessage.h"
#include "KeyEmitter.h"
#include "LumoraEnum.h"
#include "MsgBox.h"

class QQmlApplicationEngine;
class QQmlContext;
class QQuickWindow;

namespace Vt {
namespace Korvex {
namespace BizMQ {
class WatchdogSrv;
}
namespace UI {

class LumoraApplication;
class CyclicHandler;
class HandleEvents;
class SystemHw;
class GPS;
struct GPSHooks;
class Sema;
class Displayboard;
class Serial;
class SerialPathFinder;

class Application : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Vt::Korvex::UI::LumoraEnum::Language currentLanguage READ getCurrentLanguage WRITE setCurrentLanguage
                   NOTIFY currentLanguageChanged)
    Q_PROPERTY(QString languageChanged MEMBER languageChanged NOTIFY currentLanguageChanged)
    Q_PROPERTY(bool isInTimingMenu READ getIsInTimingMenu WRITE setIsInTimingMenu NOTIFY isInTimingMenuChanged)
    Q_PROPERTY(QString dateTimeFormatString READ getDateTimeFormatString NOTIFY dateTimeFormatStringChanged)
    Q_PROPERTY(QString dateFormatString READ getDateFormatString NOTIFY dateFormatStringChanged)
    Q_PROPERTY(QString timeFormatString READ getTimeFormatString NOTIFY timeFormatStringChanged)
    Q_PROPERTY(int dateFormat READ getDateFormat WRITE setDateFormat NOTIFY dateFormatChanged)
    Q_PROPERTY(int timeFormat READ getTimeFormat WRITE setTimeFormat NOTIFY timeFormatChanged)
    Q_PROPERTY(bool isInSynchroMenu READ getIsInSynchroMenu WRITE setIsInSynchroMenu NOTIFY isInSynchroMenuChanged)
    Q_PROPERTY(bool isCheckSynchro READ getIsCheckSynchro WRITE setIsCheckSynchro NOTIFY isCheckSynchroChanged)
    Q_PROPERTY(bool isTestSynchro READ getIsTestSynchro WRITE setIsTestSynchro NOTIFY isTestSynchroChanged)
    Q_PROPERTY(QString synchroAtTime READ getSynchroAtTime WRITE setSynchroAtTimeText NOTIFY synchroAtTimeChanged)
    Q_PROPERTY(QString repetitionSynchroAtTime READ getRepetitionSynchroAtTime WRITE setRepetitionSynchroAtTimeText
                   NOTIFY repetitionSynchroAtTimeChanged)
    Q_PROPERTY(bool isHighContrast READ getIsHighContrast WRITE setIsHighContrast NOTIFY isHighContrastChanged)
    Q_PROPERTY(bool isSynchronized READ getIsSynchronized WRITE setIsSynchronized NOTIFY isSynchronizedChanged)
    Q_PROPERTY(bool isTapHandlerEnabled READ getIsTapHandlerEnabled WRITE setIsTapHandlerEnabled
                   NOTIFY isTapHandlerEnabledChanged)
    Q_PROPERTY(bool isCompleted READ getIsCompleted WRITE setIsCompleted NOTIFY isCompletedChanged)
    Q_PROPERTY(bool isClosing READ getIsClosing WRITE setIsClosing NOTIFY isClosingChanged)
    Q_PROPERTY(bool isExportRunning READ getIsExportRunning NOTIFY isExportRunningChanged)
    Q_PROPERTY(bool isTembra READ getIsTembra WRITE setIsTembra NOTIFY isTembraChanged)
    Q_PROPERTY(bool isInTestMenu READ getIsInTestMenu WRITE setIsInTestMenu NOTIFY isInTestMenuChanged)
    Q_PROPERTY(int displayboardMode READ getDisplayboardMode WRITE setDisplayboardMode NOTIFY displayboardModeChanged)
    Q_PROPERTY(int displayboardTimeColor READ getDisplayboardTimeColor WRITE setDisplayboardTimeColor
                   NOTIFY displayboardTimeColorChanged)
    Q_PROPERTY(QString displayboardOutput READ getDisplayboardOutput WRITE setDisplayboardOutput
                   NOTIFY displayboardOutputChanged)
    Q_PROPERTY(qlonglong repetitionTime1 READ getRepetitionTime1 WRITE setRepetitionTime1 NOTIFY repetitionTime1Changed)
    Q_PROPERTY(qlonglong repetitionTime2 READ getRepetitionTime2 WRITE setRepetitionTime2 NOTIFY repetitionTime2Changed)
    Q_PROPERTY(qlonglong repetitionTime3 READ getRepetitionTime3 WRITE setRepetitionTime3 NOTIFY repetitionTime3Changed)
    Q_PROPERTY(int repetitionTimeIndex READ getRepetitionTimeIndex WRITE setRepetitionTimeIndex
                   NOTIFY repetitionTimeIndexChanged)
    Q_PROPERTY(bool enabledSyncGPS READ getEnabledSyncGPS NOTIFY enabledSyncGPSChanged)
    // The wait box, shown by state: the shell binds to these.
    Q_PROPERTY(bool isWaitPleaseShown READ getIsWaitPleaseShown NOTIFY waitPleaseChanged)
    Q_PROPERTY(bool waitPleaseShowsEsc READ getWaitPleaseShowsEsc NOTIFY waitPleaseChanged)
    Q_PROPERTY(bool waitPleaseShowsGauge READ getWaitPleaseShowsGauge NOTIFY waitPleaseChanged)
    Q_PROPERTY(QString waitPleaseInfo1 READ getWaitPleaseInfo1 NOTIFY waitPleaseChanged)
    Q_PROPERTY(QString waitPleaseInfo2 READ getWaitPleaseInfo2 NOTIFY waitPleaseChanged)

public:
    // settingsFile and clocks are seams for tests; the program uses the
    // defaults ("/mnt/config/Cadrix.ini", the system and timing-unit clocks).
    Application(LumoraApplication* app, QQmlApplicationEngine* engine, const QString& dataDir, QQmlContext* ctx,
                QObject* parent, const QString& settingsFile = AppSettings::defaultFileName(),
                AppSettings::Clocks clocks = {});
    ~Application() override;

    void init();
    void devicesInit();
    void startThread();
    void createWatchDog();
    // The orderly stop (a SIGTERM, the screens' quit): the remote links
    // leave first, so that what a computer sent before hubd held them is
    // answered here and what it sends later by the next Lumora
    // (Serial::leave, bounded); then the event loop ends and aboutToQuit
    // follows. Asked again while the links leave, it waits for them.
    void quitWhenLinksLeft();
    void aboutToQuit();
    // The remote command thread stops: the stop's work has begun.
    bool getRemoteCommandsStop() const { return remoteCommandsStop.load(); }

    // The power-off that the screens' shut-down asks for runs at the very
    // end of aboutToQuit, after the settings are on disk.
    Q_INVOKABLE void requestPowerOffAtQuit();

    Q_INVOKABLE bool loadSettings();
    Q_INVOKABLE void saveSettings();
    // Asks first; the factory values are set once the operator said yes.
    Q_INVOKABLE void resetToDefault();
    Q_INVOKABLE void sendSettings();
    Q_INVOKABLE qlonglong getRepetitionTime();
    Q_INVOKABLE QString generateGUID();
    // The wait box: state only, drawn when the event loop next turns (both
    // info lines are cleared by each show and hide).
    Q_INVOKABLE void showWaitPlease(bool showEsc = false, bool showGauge = true);
    Q_INVOKABLE void hideWaitPlease();
    Q_INVOKABLE void showInfo1WaitPlease(QString message);
    Q_INVOKABLE void showInfo2WaitPlease(QString message);
    Q_INVOKABLE int getMaxScreenWidth();
    Q_INVOKABLE QString getVersionNumber();
    Q_INVOKABLE QString getAppBuildDate();
    Q_INVOKABLE QString getSerialNumber();
    Q_INVOKABLE QString getHostname();
    Q_INVOKABLE QString getOsBuildDate();
    Q_INVOKABLE bool existTranslationFile(QString file);

    // Event log: the delete asks through the message box first (and deletes
    // once the answer is yes); the export
    // copies in a pool thread (false: refused, e.g. no drive mounted).
    Q_INVOKABLE void deleteLogFiles();
    Q_INVOKABLE bool exportLogFiles(QString path);
    void saveEvent(const Common::EntityPtr<Common::Event>& event);

    // Timing-event intake.
    Q_INVOKABLE void suspendEventsThread();
    Q_INVOKABLE void resumeEventsThread();
    Q_INVOKABLE void closeHandleEventsThread();
    // Creates and starts a new intake worker.
    Q_INVOKABLE void restartHandleEventsThread();

    // Synchro output (the property's text form refuses what does not parse).
    QString getSynchroAtTime() const;
    bool setSynchroAtTimeText(const QString& time);
    QString getRepetitionSynchroAtTime() const;
    bool setRepetitionSynchroAtTimeText(const QString& time);
    void setSynchroAtTime(const boost::optional<qint64>& time, bool addDate);

    void setRepetitionTime(qint64 value);
    void soundStart();
    void soundStop();
    void soundLap();
    void initVars();
    void loadLanguage();
    void setupLogging();

    // Getters (also read by QML: none throws).
    LumoraEnum::Language getCurrentLanguage() const { return currentLanguage; }
    bool getIsInTimingMenu() const { return isInTimingMenu; }
    QString getDateTimeFormatString() const;
    QString getDateFormatString() const;
    QString getTimeFormatString() const;
    int getDateFormat() const { return dateFormat; }
    int getTimeFormat() const { return timeFormat; }
    bool getIsInSynchroMenu() const { return isInSynchroMenu; }
    bool getIsCheckSynchro() const { return isCheckSynchro; }
    bool getIsTestSynchro() const { return isTestSynchro; }
    bool getIsHighContrast() const { return isHighContrast; }
    bool getIsSynchronized() const { return isSynchronized; }
    bool getIsTapHandlerEnabled() const { return isTapHandlerEnabled; }
    bool getIsCompleted() const { return isCompleted; }
    bool getIsClosing() const { return isClosing.load(); }
    bool getIsExportRunning() const;
    bool getIsTembra() const { return isTembra; }
    bool getIsInTestMenu() const { return isInTestMenu; }
    int getDisplayboardMode() const { return displayboardMode; }
    int getDisplayboardTimeColor() const { return displayboardTimeColor; }
    QString getDisplayboardOutput() const { return displayboardOutput; }
    qlonglong getRepetitionTime1() const { return repetitionTime1; }
    qlonglong getRepetitionTime2() const { return repetitionTime2; }
    qlonglong getRepetitionTime3() const { return repetitionTime3; }
    int getRepetitionTimeIndex() const { return repetitionTimeIndex; }
    bool getEnabledSyncGPS() const { return !btSetSyncDiffTimeExecuted; }
    bool getIsWaitPleaseShown() const { return waitPlease.shown; }
    bool getWaitPleaseShowsEsc() const { return waitPlease.showEsc; }
    bool getWaitPleaseShowsGauge() const { return waitPlease.showGauge; }
    QString getWaitPleaseInfo1() const { return waitPlease.info1; }
    QString getWaitPleaseInfo2() const { return waitPlease.info2; }
    // The wireless synchronisation flags, from any thread.
    bool getBtSyncModeEnabled() const { return btSyncModeEnabled.load(); }
    void setBtSyncModeEnabled(bool on) { btSyncModeEnabled = on; }
    bool getBtSetSyncDiffTimeExecuted() const { return btSetSyncDiffTimeExecuted.load(); }
    // Emits enabledSyncGPSChanged.
    void setBtSetSyncDiffTimeExecuted(bool executed);

    // Setters.
    void setCurrentLanguage(LumoraEnum::Language language);
    void setIsInTimingMenu(bool value);
    void setDateFormat(int value);
    void setTimeFormat(int value);
    void setIsInSynchroMenu(bool value);
    void setIsCheckSynchro(bool value);
    void setIsTestSynchro(bool value);
    void setIsHighContrast(bool value);
    void setIsSynchronized(bool value);
    void setIsTapHandlerEnabled(bool value);
    void setIsCompleted(bool value);
    void setIsClosing(bool value);
    void setIsTembra(bool value);
    void setIsInTestMenu(bool value);
    void setDisplayboardMode(int value);
    void setDisplayboardTimeColor(int value);
    void setDisplayboardOutput(const QString& value);
    void setRepetitionTime1(qlonglong value);
    void setRepetitionTime2(qlonglong value);
    void setRepetitionTime3(qlonglong value);
    void setRepetitionTimeIndex(int value);

    // What the start-up checks found (tests, diagnostics).
    const AppSettings::StartupMarks& startupMarks() const { return marks; }
    bool getIsApplicationCorrectlyClosed() const { return marks.isApplicationCorrectlyClosed; }
    QQuickWindow* getMainWindow() const { return mainWindow; }
    MsgBox& getMessageBox() { return messageBox; }
    Sema* getSema() const { return deviceSema; }
    SystemHw* getSystemHw() const { return systemHw; }
    EventLog& getEventLog() { return *eventLog; }
    SynchroOutput* getSynchroOutput() const { return synchroOutput.get(); }
    CyclicHandler* getCyclicHandler() const { return cyclicHandler; }
    HandleEvents* getHandleEvents() const { return handleEventsThread; }
    TimerSoftware& getTimerSoftware(int index) { return timerSoftware[index]; }
    BTDeviceList& getBTDevices() { return listBTDevices; }
    Serial* getSerial() const { return serial; }
    Displayboard* getDisplayboard() const { return displayboard; }
    GPS* getGps() const { return gps; }
    GPSHooks gpsHooks();

public slots:
    void onShowMessageBox(QString text, int timeout);

signals:
    void currentLanguageChanged();
    void isInTimingMenuChanged();
    void dateTimeFormatStringChanged();
    void dateFormatStringChanged();
    void timeFormatStringChanged();
    void dateFormatChanged();
    void timeFormatChanged();
    void isInSynchroMenuChanged();
    void isCheckSynchroChanged();
    void isTestSynchroChanged();
    void isHighContrastChanged();
    void isSynchronizedChanged();
    void isTapHandlerEnabledChanged();
    void isCompletedChanged();
    void isClosingChanged();
    void isExportRunningChanged();
    void isTembraChanged();
    void isInTestMenuChanged();
    void displayboardModeChanged();
    void displayboardTimeColorChanged();
    void displayboardOutputChanged();
    void repetitionTime1Changed();
    void repetitionTime2Changed();
    void repetitionTime3Changed();
    void repetitionTimeIndexChanged();
    void enabledSyncGPSChanged();
    void synchroAtTimeChanged();
    void repetitionSynchroAtTimeChanged();

    void synchroEvent(uint physicalChannel, qlonglong ticks);
    void eventReceived(QVariant event, bool isFalling = true);
    void waitPleaseChanged();
    void reloadMenuModel(QString name);
    void synchSent();
    void showHandleSequenceMenu(int sequenceType);
    void hideHandleSequenceMenu();
    void showDisplayboardOutputMenu();
    void backgroundConfigChanged();
    void internalFilesChanged();
    void showMessageBox(QString text, int timeout);

private:
    class Hooks;
    class Pins;
    friend class Hooks;
    friend class SemaPeers;
    std::shared_ptr<class SemaPeers> semaPeers;
    std::shared_ptr<class RemoteLinks> remoteLinks;

    void offerFactoryReset();
    // The remote links, once the devices are set up and no first-start
    // question waits for its answer.
    void openRemoteLinks();
    // The question, then the factory values on yes, then `answered` unless
    // the program is closing.
    void askResetToDefault(std::function<void()> answered);
    void setFactoryValues();
    void setWaitPlease(bool shown, bool showEsc, bool showGauge);
    void abortDaemonCalls();
    void stopWorkers();

    QQmlApplicationEngine* engine = nullptr;
    QQmlContext* ctx = nullptr;
    LumoraApplication* app = nullptr;
    LumoraEnum::Language currentLanguage = LumoraEnum::NO_LANGUAGE;
    KeyEmitter keyEmitter;
    InfoBarMessage infoBarMessage;
    EventGenerator eventGenerator;
    QQuickWindow* mainWindow = nullptr;
    MsgBox messageBox;
    struct WaitPlease {
        bool shown = false;
        bool showEsc = false;
        bool showGauge = false;
        QString info1, info2;
    } waitPlease;
    SystemHw* systemHw = nullptr;
    GPS* gps = nullptr;
    // Read (and the two checks cleared) by the intake thread.
    std::atomic<bool> isInSynchroMenu{false};
    std::atomic<bool> isCheckSynchro{false};
    std::atomic<bool> isTestSynchro{false};
    bool isTapHandlerEnabled = false;
    bool isHighContrast = false;
    bool isCompleted = false;
    std::atomic<bool> isClosing{false};
    bool isTembra = false;
    bool isSynchronized = false;
    LumoraEnum::DateFormat dateFormat = LumoraEnum::DATE_FORMAT_DD_MM_YYYY;
    LumoraEnum::TimeFormat timeFormat = LumoraEnum::TIME_FORMAT_24_H;
    Serial* serial = nullptr;
    BizMQ::WatchdogSrv* watchdogSrv = nullptr;
    SerialPathFinder* serialPathFinder = nullptr;
    Sema* deviceSema = nullptr;
    Displayboard* displayboard = nullptr;
    int displayboardMode = 0;
    int displayboardTimeColor = 2;
    qint64 repetitionTime1 = AppSettings::DEFAULT_REPETITION_TIME1;
    qint64 repetitionTime2 = AppSettings::DEFAULT_REPETITION_TIME2;
    qint64 repetitionTime3 = AppSettings::DEFAULT_REPETITION_TIME3;
    int repetitionTimeIndex = 0;
    QString dataDir;
    bool isInTestMenu = false;
    std::atomic<bool> btSyncModeEnabled{false};
    std::atomic<bool> btSetSyncDiffTimeExecuted{false};
    QSettings settings;
    QTranslator translator;
    QObject* componentObject = nullptr;
    bool isInTimingMenu = false;
    QString languageChanged;
    QString displayboardOutput;

    std::unique_ptr<EventLog> eventLog;
    std::unique_ptr<Pins> synchroPins;
    std::unique_ptr<SynchroOutput> synchroOutput;
    std::array<TimerSoftware, 7> timerSoftware;
    BTDeviceList listBTDevices;
    CyclicHandler* cyclicHandler = nullptr;
    HandleEvents* handleEventsThread = nullptr;
    std::shared_ptr<Hooks> hooks;

    AppSettings::StartupMarks marks;
    bool versionStored = false;
    // The first start's question is on the screen: until it is answered no
    // link opens, so that no computer or tablet changes the device under it.
    bool linksWaitForAnswer = false;
    bool devicesReady = false;
    bool linksOpened = false;
    bool linksLeaveAsked = false;
    std::atomic<bool> remoteCommandsStop{false};
    bool powerOffAtQuit = false;
};

// The one application object of the process.
extern QSharedPointer<Application> _application;

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
