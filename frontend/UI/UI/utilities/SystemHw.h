#pragma once
// The system hardware facade: power, battery, backlight, standby, tones and
// the matrix brightness (SystemHw.cpp, over voltd and the hardware access
// layer), the timed outputs and the input filter (SystemHwOutputs.cpp, over
// chronod), Wi-Fi, Bluetooth, network information and drives
// (SystemHwNetwork.cpp, over hubd).
//
// The facade lives in the GUI thread and never waits there for a daemon:
// requests to hubd and voltd run on a worker per daemon (a silent hubd does
// not hold the power requests back), the screens read the last known state,
// and the answers come back to the GUI thread by the notify signals.

#include <QFileInfoList>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QScopedPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <limits>
#include <memory>

#include "AudioOutput.h"
#include "BizLED.h"
#include "FacadeWorker.h"
#include "bizconn.h"
#include "callclient.h"
#include "bizdisplayboard.h"
#include "bizpower.h"
#include "networksettings.h"
#include "zmq/zmq_kv8.h"

#include <QEvent>
#include <QSettings>
#include <optional>

#include <functional>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <utility>
#include <vector>

namespace Vt {
namespace Korvex {
namespace UI {

// Event filter on the main window: reports touches and keys to the power
// save, and swallows the touch that wakes the screen.
class TouchListener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::atomic<bool> touchEnabled{true};
    std::atomic<bool> isInStandby{false};

signals:
    void touchBegin();
    void touchEnd();
    void keyPress();
};

class SystemHwOutputs;

class SystemHw : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInCalibration READ getIsInCalibration NOTIFY isInCalibrationChanged)
    Q_PROPERTY(QString batteryCalibrationMessage MEMBER batteryCalibrationMessage NOTIFY batteryCalibrationMessageChanged)
    Q_PROPERTY(bool isWifiEnabled READ getWifiEnabled WRITE setWifiEnabled NOTIFY isWifiEnabledChanged)
    Q_PROPERTY(QString wifiStatus MEMBER wifiStatusString NOTIFY wifiStatusChanged)
    Q_PROPERTY(int wifiSignalLevel READ getWifiSignalLevel NOTIFY wifiSignalLevelChanged)
    Q_PROPERTY(bool isBluetoothEnabled READ bluetoothEnabledShown WRITE setBluetoothEnabled
                   NOTIFY isBluetoothEnabledChanged)
    Q_PROPERTY(bool isBluetoothDeviceConnected MEMBER isBluetoothDeviceConnected NOTIFY isBluetoothDeviceConnectedChanged)
    Q_PROPERTY(QString bluetoothDeviceConnectedName MEMBER bluetoothDeviceConnectedName NOTIFY isBluetoothDeviceConnectedChanged)
    Q_PROPERTY(int brightnessMode READ getBrightnessMode WRITE setBrightnessMode NOTIFY brightnessModeChanged)
    Q_PROPERTY(unsigned short brightness READ getBrightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(int powerSaveTime READ getPowerSaveTime WRITE setPowerSaveTime NOTIFY powerSaveTimeChanged)
    Q_PROPERTY(int outputSoundVolume READ getOutputSoundVolume WRITE setOutputSoundVolume NOTIFY outputSoundVolumeChanged)
    Q_PROPERTY(bool touchEnabled READ getTouchEnabled WRITE setTouchEnabled NOTIFY touchEnabledChanged)
    Q_PROPERTY(bool isInStandby READ getIsInStandby WRITE setIsInStandby NOTIFY isInStandbyChanged)
    Q_PROPERTY(bool isRechargeEnabled READ getIsRechargeEnabled WRITE setIsRechargeEnabled NOTIFY isRechargeEnabledChanged)

public:
    static const QString JSON_HEADER;  // "System"

    static const QString DEFAULT_SETTINGS_FILE;  // "/mnt/config/Lumora.ini"
    static const QString DEFAULT_MEDIA_DIR;      // "/tmp/media"

    // Where the facade finds its hardware and daemons (tests use their own).
    struct Platform {
        QString settingsFile = DEFAULT_SETTINGS_FILE;
        QString mediaDir = DEFAULT_MEDIA_DIR;
        QString ledsDir = QStringLiteral("/sys/class/leds/");
        QString backlightDir = QStringLiteral("/sys/class/backlight/backlight");
        BizHW::BizDisplayboard::Paths displayboard;
        std::optional<kv8zmq::Address> voltd;    // BizPower's own when empty
        std::optional<kv8zmq::Address> chronod;  // BizTU's own when empty
        PcmFactory pcm;                          // ALSA "default" when empty
        bool applyMasterVolume = true;
    };
    // What SystemHw(parent) uses.
    static Platform& defaultPlatform();

    explicit SystemHw(QObject* parent = nullptr);
    SystemHw(QObject* parent, const QString& settingsFile, const QString& mediaDir = DEFAULT_MEDIA_DIR);
    SystemHw(QObject* parent, const Platform& platform);
    ~SystemHw() override;

    void init();
    // Any thread: the requests to hubd, voltd and chronod waiting on the
    // workers end at once, later ones are refused and nothing queued is
    // sent; for the program's stop. linuxShutDown() still asks voltd.
    void abortDaemonCalls();
    // Seams of the application: start-up complete, and the confirmation box
    // (asked without waiting; the answer comes later on the facade's thread).
    std::function<bool()> isStartUpComplete;
    std::function<void(const QString& question, std::function<void(bool yes)> answer)> askSure;
    // Seams for the message box and the info line (default: the info line
    // through Utils; no message box).
    std::function<void(const QString& text, int ms)> showMessageBox;
    std::function<void(const QString& text, int ms, const QString& color)> showInfo;
    void setRetryInterval(int ms);

    // Wi-Fi, Bluetooth, network information and drives (SystemHwNetwork.cpp).
    void initNetwork();
    bool getWifiEnabled() const { return wifiEnabled; }
    int getWifiSignalLevel() const { return wifiSignalLevel; }
    // hubd is asked on the worker; isWifiEnabledChanged once it took the
    // switch. The user's choice ends the start-up retry.
    void setWifiEnabled(bool enable);
    Q_INVOKABLE void startWifiScan();
    Q_INVOKABLE QVariantList getListWifiNetwork();
    Q_INVOKABLE void setWifiConfig(QString ssid, QString passphrase);
    Q_INVOKABLE void resetWifiConfig();
    Q_INVOKABLE QString getWifiPassword(QString wifiName);
    Q_INVOKABLE void setWifiPassword(QString wifiName, QString password);
    // The last state hubd reported; a fresh one is asked for and announced
    // by isBluetoothEnabledChanged.
    Q_INVOKABLE bool getBluetoothEnabled();
    void setBluetoothEnabled(bool enable);
    // The property's value: the last state hubd reported, so that reading
    // it never blocks the screens.
    bool bluetoothEnabledShown() const { return bluetoothEnabled; }
    // A new model of the interface, kept in ns. Not for the screens: every
    // read and write of the model waits for hubd.
    BizMQ::NetworkSettings* getNetworkSetting(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    // In the facade's thread the last known values (a fresh reading is asked
    // for and announced by networkInfoChanged); in another thread hubd's
    // answer, as interfaceNow.
    Q_INVOKABLE QString getCurrentIPAddress(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE QString getCurrentSubnetMask(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE QString getCurrentModeStr(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE bool isInSameNetwork(QString address, QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    // The address, netmask and mode of an interface.
    struct NetInfo {
        QString address, netmask, mode;
        bool operator==(const NetInfo& o) const { return address == o.address && netmask == o.netmask && mode == o.mode; }
    };
    // For a worker of another part (the remote commands'), never the facade's
    // thread: hubd is asked on the facade's hubd worker, in turn with the
    // screens' requests, and the answer awaited; the program's stop cuts the
    // request short. What hubd did not answer is empty (logged).
    NetInfo interfaceNow(const QString& nic);
    // The same for a change of the interface's addresses (a model of its
    // own, read and applied there); throws when it was not applied.
    void applyInterfaceNow(const QString& nic, const std::optional<QString>& address,
                           const std::optional<QString>& netmask, const std::optional<QString>& mode);
    Q_INVOKABLE QStringList drives();
    // Every mounted file system's figures, read from the drives: not for
    // the screens.
    QVariantList mountedVolumes();
    Q_INVOKABLE void checkForDriveChanges();
    void setWifiStatus(const protoHubd::net::WifiStatus& newStatus);
    // Tests: no request to hubd (voltd) queued or running and every answer
    // applied in the facade's thread.
    bool hubdSettled() const;
    bool voltdSettled() const;
    bool retryRunning() const { return timerWifiEnabled.isActive() || timerBTEnabled.isActive(); }

    // Power, battery, backlight, standby and tones (SystemHwPower.cpp).
    Q_INVOKABLE void setSound(uint freq_hz, uint duration_ms);
    // What the setters below take; any other value changes nothing.
    static constexpr int MAX_OUTPUT_SOUND_VOLUME = 100;
    // Minutes whose timer interval (30 s before them) fits the timer's int;
    // 0 switches the power save off.
    static constexpr int MAX_POWER_SAVE_TIME = int((std::numeric_limits<int>::max() + 30000LL) / 60000);
    static constexpr int MAX_BRIGHTNESS = 100;
    int getOutputSoundVolume() const { return outputSoundVolume; }
    void setOutputSoundVolume(int value);
    int getPowerSaveTime() const { return powerSaveTime; }
    void setPowerSaveTime(int value);
    bool getTouchEnabled() const { return touchListener.touchEnabled; }
    void setTouchEnabled(bool value);
    bool getIsInStandby() const { return isInStandby; }
    void setIsInStandby(bool value);
    bool getIsRechargeEnabled() const { return isRechargeEnabled; }
    void setIsRechargeEnabled(bool enable);
    bool getIsInCalibration() const { return isInCalibration; }
    Q_INVOKABLE void touchListenerListenTo(QObject* object);
    Q_INVOKABLE void getSupplyInfo();
    // Any thread, never waits: refused with the supply present, else asked;
    // batteryCalibrationActivated tells whether the calibration started.
    Q_INVOKABLE void activateBatteryCalibration();
    Q_INVOKABLE void disableCalibration();
    // Awaited where it is called, at most SHUTDOWN_REQUEST_MS: for the
    // program's end, not for the screens (they ask requestPowerOffAtQuit).
    void linuxShutDown();
    static constexpr int SHUTDOWN_REQUEST_MS = 1000;
    Q_INVOKABLE void bootToRecoveryMode();
    void startPowerSaveTimer();
    void stopPowerSaveTimer();
    void setLCDBrightness();
    // Power-save timer's step (the timer's slot).
    void powerSaveStep();
    int powerSaveInterval() const { return powerSaveTimer.isActive() ? powerSaveTimer.interval() : -1; }
    int powerSaveRemaining() const { return powerSaveTimer.remainingTime(); }
    int batteryPercent() const { return batteryPerc; }
    bool extSupplyValid() const { return isExtSupplyValid; }
    bool lowBattery() const { return isLowBattery; }
    bool shutDownRequired() const { return isShutDownRequired; }
    QString calibrationMessage() const { return batteryCalibrationMessage; }
    bool displayOff() const { return stepPowerSave == DISPLAY_OFF; }
    TouchListener* getTouchListener() { return &touchListener; }

    // LED matrix brightness (SystemHwPower.cpp).
    unsigned short getBrightness() const;
    void setBrightness(unsigned short value);
    int getBrightnessMode() const { return brightnessMode; }
    void setBrightnessMode(int value);
    void sendBrightness(quint16 percent);
    // The automatic step (the ambient-light timer's slot).
    void ambientLightStep();
    quint16 getAmbientLightBrightness() const { return ambientLightBrightness; }

    // Timed outputs and the input filter (SystemHwOutputs.cpp): queued to
    // the facade's output worker; callers never wait for chronod.
    void setDigitalPin(qint64 time, uint pinToSet, uint pinToReset);
    void disableDigitalOut();
    void setNoiseFilter(bool isStartOn, bool isLapOn);
    quint32 getDigitalPin() const;
    // Waits (bounded) until the output worker has sent what was queued.
    bool waitForOutputs(int ms);

public slots:
    void onEventWifiStatus(const protoHubd::net::EventWifiStatusChanged& event);
    void onEventWifiScanResults(const protoHubd::net::EventWifiScanResultChanged& event);
    void onStartWifiScan();
    void onEventBTPairingShowPasskey(const protoHubd::bt::EvtPairingShowPasskey& event);
    void onEventBTDeviceChanged(const protoHubd::bt::EvtDeviceChanged& event);
    void onEventBTConnected(const protoHubd::bt::EvtDeviceConnected& event);
    void onEventBTDisconnected(const protoHubd::bt::EvtDeviceDisconnected& event);

    void onEventBatteryValue(const QString& topic, const PowerMessages::RespBatteryValue& value);

public:
    Q_INVOKABLE void clearAllBT();

    enum stepPowerSaveEnum { DISPLAY_NORMAL_BRIGHTNESS = 0, DISPLAY_OFF = 1 };

    // Power side. The start light's status reads these from its own thread.
    std::atomic<int> batteryPerc{0};
    std::atomic<bool> isExtSupplyValid{false};
    std::atomic<bool> isLowBattery{false};
    int outputSoundVolume = 10;
    int powerSaveTime = 1;
    QMutex audioMutex;
    AudioOutput* audio_1250_300 = nullptr;
    AudioOutput* audio_1000_300 = nullptr;
    AudioOutput* audio_750_300 = nullptr;
    AudioOutput* audio_3686_300 = nullptr;
    AudioOutput* audio_2800_300 = nullptr;
    AudioOutput* audio_2800_1000 = nullptr;
    AudioOutput* audio_3000_300 = nullptr;
    AudioOutput* audio_922_300 = nullptr;
    AudioOutput* audio_460_300 = nullptr;
    AudioOutput* audio_1840_1000 = nullptr;
    AudioOutput* audio_460_1000 = nullptr;
    AudioOutput* audio_2000_300 = nullptr;
    QTimer powerSaveTimer;
    BizMQ::BizPower* bizPower = nullptr;
    BizHW::BizLED bizLED;
    BizHW::BizDisplay bizDisplay;
    QRecursiveMutex mutexBizPower;
    QRecursiveMutex mutexBizLED;
    QRecursiveMutex mutexBizDisplay;
    bool isShutDownRequired = false;
    bool isInStandby = false;
    static constexpr int OFF_BRIGHTNESS = 0;
    stepPowerSaveEnum stepPowerSave = DISPLAY_NORMAL_BRIGHTNESS;
    bool isInCalibration = false;
    TouchListener touchListener;
    QString batteryCalibrationMessage;
    bool isRechargeEnabled = true;

    // LED matrix brightness.
    quint16 brightness = 1;
    int brightnessMode = 1;  // MANUAL_BRIGHTNESS
    quint16 ambientLightBrightness = 0;
    static constexpr quint32 WINDOW_BRIGHTNESS = 10;
    QList<unsigned int> ambientLightList;
    QTimer ambientLightTimer;
    QMutex ambientLightMutex;
    QRecursiveMutex mutexBizDisplayboard;
    BizHW::BizDisplayboard bizDisplayboard;

    // Wi-Fi, Bluetooth, network and drives. The start light's status reads
    // the switch and the level from its own thread.
    std::atomic<bool> wifiEnabled{false};
    std::atomic<int> wifiSignalLevel{0};
    QString wifiStatusString;
    protoHubd::net::WifiConnectionStatus wifiStatus = protoHubd::net::DISABLED;
    QScopedPointer<BizMQ::NetworkSettings> ns;
    QTimer timerBTEnabled;
    QTimer timerWifiEnabled;
    QTimer wifiStatusTimer;
    std::unique_ptr<BizMQ::BizConn> bizConn;
    QRecursiveMutex mutexConn;
    QFileInfoList originalFileInfoList;
    QMap<QString, QString> wifiPasswords;
    QString lastSsid;
    QString lastPassphrase;
    QVariantList listWifiNetwork;
    QRecursiveMutex listWifiNetworkMutex;
    bool isBluetoothDeviceConnected = false;
    QString bluetoothDeviceConnectedName;
    bool bluetoothEnabled = false;


signals:
    void batteryPercChanged(int value);
    void isExtSupplyValidChanged(bool value);
    void isLowBatteryChanged(bool value);
    void isShutDownRequiredChanged(bool value);
    void isInCalibrationChanged();
    void batteryCalibrationActivated(bool started);
    void batteryCalibrationMessageChanged();
    void touchEnabledChanged();
    void isInStandbyChanged();
    void isRechargeEnabledChanged();
    void isBluetoothDeviceConnectedChanged();
    void brightnessModeChanged();
    void brightnessChanged();
    void powerSaveTimeChanged();
    void outputSoundVolumeChanged();
    void isWifiEnabledChanged();
    void wifiStatusChanged();
    void wifiSignalLevelChanged();
    void isBluetoothEnabledChanged();
    void wifiScanResultsDone();
    void devicesConnectedChanged();
    // A fresh reading of an interface's address, netmask or mode differs
    // from the one shown.
    void networkInfoChanged();

private:
    // Runs f in the facade's thread: at once when called there, else queued
    // (the command thread calls the setters; timers and the settings file
    // belong to the facade's thread).
    template <typename F>
    void inFacadeThread(F f);
    bool inOwnThread() const;
    void writeSetting(const QString& key, const QVariant& value);
    BizMQ::BizPower* power();
    void setCalibration(bool active, const QString& message);
    void startBatteryCalibration();
    void setCalibrationMessage(const QString& message);
    void brightnessStartUp();
    // The matrix brightness, or full brightness while a calibration runs.
    void writeMatrixBrightness(quint16 percent);

    // Requests run on the daemon's worker; a key replaces the request still
    // queued under it. toGui applies a result in the facade's thread.
    void postHubd(const QString& key, FacadeWorker::Job job);
    void postVoltd(const QString& key, FacadeWorker::Job job);
    template <typename F>
    void toGui(F f);
    // The hubd worker's clients (requests only: hubd's events come to bizConn).
    struct HubdClients {
        BizMQ::BizHubdRouterProxy router;
        BizMQ::BizHubdNetProxy net;
        BizMQ::BizHubdBtProxy bt;
        void abortCalls()
        {
            router.abortCalls();
            net.abortCalls();
            bt.abortCalls();
        }
    };
    // On the daemon's worker only; they throw once the calls are aborted.
    HubdClients& hubd();
    BizMQ::BizPower& voltd();
    struct Supply;
    Supply readSupply();         // on the voltd worker
    void applySupply(const Supply& supply);
    void readCalibrationResult();
    void switchWifi(bool enable);
    void showBluetoothEnabled(bool on);
    NetInfo cachedNetInfo(const QString& nic);
    // On the hubd worker: what hubd tells of the interface, parts it did not
    // answer left out.
    std::pair<std::optional<std::pair<QString, QString>>, std::optional<QString>> readNetInfo(const QString& nic);
    // Runs request on the hubd worker and waits for it (another part's worker).
    template <typename R>
    R awaitHubd(const char* what, std::function<R(HubdClients&)> request);
    void storeNetInfo(const QString& nic, const NetInfo& info);
    void scanSelectedStatus();
    QList<AudioOutput*> players() const;

    void constructNetwork();
    void destroyNetwork();

    Platform platform;
    std::unique_ptr<SystemHwOutputs> outputs;
    quint32 digitalPin = 0;  // the output bits last asked to be on
    mutable QMutex mutexDigital;
    // The start-up retries: each ticks on its own and skips a tick while its
    // previous try is still with hubd, so one never starves the other.
    void retryWifiEnable();
    void retryBTEnable();
    bool ensureConn();
    QFileInfoList listMedia() const;
    QString settingsFile;
    QString mediaDir;
    std::unique_ptr<FacadeWorker> hubdWorker;
    std::unique_ptr<FacadeWorker> voltdWorker;
    BizMQ::CallClient<HubdClients> hubdCalls;
    BizMQ::CallClient<BizMQ::BizPower> voltdCalls;
    std::atomic<int> resultsPending{0};
    // The switch asked of hubd and not answered yet.
    std::optional<bool> wifiSwitchPending;
    // The start-up retry still wanted (cleared by the user's own switch).
    std::atomic<bool> wifiRetryWanted{false};
    QMap<QString, NetInfo> netInfo;  // in the facade's thread
    // Rows of the last scan marked selected: index and scanned level.
    std::vector<std::pair<int, int>> scanSelected;
};

template <typename F>
void SystemHw::inFacadeThread(F f)
{
    if (inOwnThread())
        f();
    else
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

template <typename F>
void SystemHw::toGui(F f)
{
    ++resultsPending;
    QMetaObject::invokeMethod(
        this,
        [this, f = std::move(f)]() mutable {
            f();
            --resultsPending;
        },
        Qt::QueuedConnection);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
