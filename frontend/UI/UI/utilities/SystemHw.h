#pragma once
// The system hardware facade. Wi-Fi, Bluetooth, network information and
// drives are real (SystemHwNetwork.cpp, over hubd); power, battery,
// backlight and tones are still the stand-in's: they keep the preferences
// and record outputs, tones and power requests, touch no hardware and never
// power anything off.

#include <QFileInfoList>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QScopedPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <memory>

#include "bizconn.h"
#include "networksettings.h"

#include <functional>
#include <QPair>
#include <QString>

namespace Vt {
namespace Korvex {
namespace UI {

class SystemHw : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInCalibration READ getIsInCalibration NOTIFY isInCalibrationChanged)
    Q_PROPERTY(QString batteryCalibrationMessage MEMBER batteryCalibrationMessage CONSTANT)
    Q_PROPERTY(bool isWifiEnabled READ getWifiEnabled WRITE setWifiEnabled NOTIFY isWifiEnabledChanged)
    Q_PROPERTY(QString wifiStatus MEMBER wifiStatusString NOTIFY wifiStatusChanged)
    Q_PROPERTY(int wifiSignalLevel MEMBER wifiSignalLevel NOTIFY wifiSignalLevelChanged)
    Q_PROPERTY(bool isBluetoothEnabled READ bluetoothEnabledShown WRITE setBluetoothEnabled
                   NOTIFY isBluetoothEnabledChanged)
    Q_PROPERTY(bool isBluetoothDeviceConnected MEMBER isBluetoothDeviceConnected NOTIFY isBluetoothDeviceConnectedChanged)
    Q_PROPERTY(QString bluetoothDeviceConnectedName MEMBER bluetoothDeviceConnectedName NOTIFY isBluetoothDeviceConnectedChanged)
    Q_PROPERTY(int brightnessMode MEMBER brightnessMode WRITE setBrightnessMode NOTIFY brightnessModeChanged)
    Q_PROPERTY(unsigned short brightness MEMBER brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(int powerSaveTime MEMBER powerSaveTime WRITE setPowerSaveTime NOTIFY powerSaveTimeChanged)
    Q_PROPERTY(int outputSoundVolume MEMBER outputSoundVolume WRITE setOutputSoundVolume NOTIFY outputSoundVolumeChanged)

public:
    static const QString JSON_HEADER;  // "System"

    static const QString DEFAULT_SETTINGS_FILE;  // "/mnt/config/Lumora.ini"
    static const QString DEFAULT_MEDIA_DIR;      // "/tmp/media"

    explicit SystemHw(QObject* parent = nullptr, const QString& settingsFile = DEFAULT_SETTINGS_FILE,
                      const QString& mediaDir = DEFAULT_MEDIA_DIR);
    ~SystemHw() override;

    void init()
    {
        ++initCount;
        initNetwork();
    }
    // Seams for the message box and the info line (default: the info line
    // through Utils; no message box).
    std::function<void(const QString& text, int ms)> showMessageBox;
    std::function<void(const QString& text, int ms, const QString& color)> showInfo;
    void setRetryInterval(int ms);

    // Wi-Fi, Bluetooth, network information and drives (SystemHwNetwork.cpp).
    void initNetwork();
    bool getWifiEnabled() const { return wifiEnabled; }
    void setWifiEnabled(bool enable);
    Q_INVOKABLE void startWifiScan();
    Q_INVOKABLE QVariantList getListWifiNetwork();
    Q_INVOKABLE void setWifiConfig(QString ssid, QString passphrase);
    Q_INVOKABLE void resetWifiConfig();
    Q_INVOKABLE QString getWifiPassword(QString wifiName);
    Q_INVOKABLE void setWifiPassword(QString wifiName, QString password);
    Q_INVOKABLE bool getBluetoothEnabled();
    void setBluetoothEnabled(bool enable);
    // The property's value: the last state hubd reported, so that reading
    // it never blocks the screens.
    bool bluetoothEnabledShown() const { return bluetoothEnabled; }
    Q_INVOKABLE BizMQ::NetworkSettings* getNetworkSetting(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE QString getCurrentIPAddress(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE QString getCurrentSubnetMask(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE QString getCurrentModeStr(QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE bool isInSameNetwork(QString address, QString nic = BizMQ::NetworkSettings::DEFAULT_INTERFACE);
    Q_INVOKABLE QStringList drives();
    Q_INVOKABLE QVariantList mountedVolumes();
    Q_INVOKABLE void checkForDriveChanges();
    void setWifiStatus(const protoHubd::net::WifiStatus& newStatus);
    // Waits for the retry worker's request in flight (tests, shut-down).
    void waitForWorker();
    bool retryRunning() const { return timerWifiEnabled.isActive() || timerBTEnabled.isActive(); }
    // Recording member of the power half: the screen was woken.
    void startPowerSaveTimer() { ++powerSaveTimerStarts; }
    int powerSaveTimerStarts = 0;

public slots:
    void onEventWifiStatus(const protoHubd::net::EventWifiStatusChanged& event);
    void onEventWifiScanResults(const protoHubd::net::EventWifiScanResultChanged& event);
    void onStartWifiScan();
    void onEventBTPairingShowPasskey(const protoHubd::bt::EvtPairingShowPasskey& event);
    void onEventBTDeviceChanged(const protoHubd::bt::EvtDeviceChanged& event);
    void onEventBTConnected(const protoHubd::bt::EvtDeviceConnected& event);
    void onEventBTDisconnected(const protoHubd::bt::EvtDeviceDisconnected& event);

public:
    void setOutputSoundVolume(int v);
    void setPowerSaveTime(int v);
    void setBrightnessMode(int v);
    void setBrightness(unsigned short v);

    void setDigitalPin(qint64 time, unsigned pinToSet, unsigned pinToReset);
    void disableDigitalOut();
    void setSound(uint freq_hz, uint duration_ms);
    Q_INVOKABLE void touchListenerListenTo(QObject* object);
    Q_INVOKABLE void linuxShutDown();
    Q_INVOKABLE void disableCalibration();
    Q_INVOKABLE void clearAllBT();
    bool getIsInCalibration() const { return isInCalibration; }

    int outputSoundVolume = 0;
    int powerSaveTime = 0;
    unsigned short brightness = 0;
    int brightnessMode = 0;
    bool isInCalibration = false;
    QString batteryCalibrationMessage;
    // Wi-Fi, Bluetooth, network and drives.
    bool wifiEnabled = false;
    int wifiSignalLevel = 0;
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

    // What the stand-in was asked.
    struct DigitalPinCall {
        qint64 time;
        unsigned pinToSet;
        unsigned pinToReset;
    };
    QList<DigitalPinCall> digitalPinCalls;
    unsigned outputMask = 0;
    int disableDigitalOutCount = 0;
    QList<QPair<uint, uint>> tones;
    int shutDownRequests = 0;
    std::function<void()> onShutDownRequest;  // sees the moment of the request
    int initCount = 0;
    QObject* touchListenedObject = nullptr;

signals:
    void batteryPercChanged(int value);
    void isExtSupplyValidChanged(bool value);
    void isLowBatteryChanged(bool value);
    void isShutDownRequiredChanged(bool value);
    void isInCalibrationChanged();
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

private:
    QMutex m_digitalOutMutex;
    // The start-up retries run here, one request at a time, each with a
    // hubd client of its own; results are applied in the GUI thread.
    void retryWifiEnable();
    void retryBTEnable();
    bool ensureConn();
    QFileInfoList listMedia() const;
    QString settingsFile;
    QString mediaDir;
    QThreadPool worker;
    std::atomic<bool> workerBusy{false};
    QFuture<void> workerRun;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
