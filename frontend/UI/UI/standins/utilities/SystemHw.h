/*
 * Declares the device's preferences as properties with public fields behind them, next to records
 * of the requests for outputs, tones and shutdown. QML reads most fields directly, and writes to
 * volume, brightness and power saving go through setters. Assigning a field from C++ emits no
 * signal, so the code that does it must emit the matching one if bindings are to follow.
 */
#pragma once
// Temporary stand-in (see standins/README.md): keeps the preferences and
// records outputs, tones and power requests; touches no hardware and never
// powers anything off.

#include <QList>
#include <QMutex>
#include <QObject>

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
    Q_PROPERTY(bool isWifiEnabled MEMBER isWifiEnabled CONSTANT)
    Q_PROPERTY(int wifiSignalLevel MEMBER wifiSignalLevel CONSTANT)
    Q_PROPERTY(bool isBluetoothEnabled MEMBER isBluetoothEnabled CONSTANT)
    Q_PROPERTY(bool isBluetoothDeviceConnected MEMBER isBluetoothDeviceConnected NOTIFY isBluetoothDeviceConnectedChanged)
    Q_PROPERTY(QString bluetoothDeviceConnectedName MEMBER bluetoothDeviceConnectedName NOTIFY isBluetoothDeviceConnectedChanged)
    Q_PROPERTY(int brightnessMode MEMBER brightnessMode WRITE setBrightnessMode NOTIFY brightnessModeChanged)
    Q_PROPERTY(unsigned short brightness MEMBER brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(int powerSaveTime MEMBER powerSaveTime WRITE setPowerSaveTime NOTIFY powerSaveTimeChanged)
    Q_PROPERTY(int outputSoundVolume MEMBER outputSoundVolume WRITE setOutputSoundVolume NOTIFY outputSoundVolumeChanged)

public:
    static const QString JSON_HEADER;  // "System"

    explicit SystemHw(QObject* parent = nullptr) : QObject(parent) {}

    void init() { ++initCount; }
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
    // The three network queries give an empty string whichever interface is named.
    Q_INVOKABLE QString getCurrentIPAddress(QString nic) { Q_UNUSED(nic); return QString(); }
    Q_INVOKABLE QString getCurrentSubnetMask(QString nic) { Q_UNUSED(nic); return QString(); }
    Q_INVOKABLE QString getCurrentModeStr(QString nic) { Q_UNUSED(nic); return QString(); }
    // The property reads through this getter and has no setter, so QML cannot change the
    // calibration state.
    bool getIsInCalibration() const { return isInCalibration; }

    int outputSoundVolume = 0;
    int powerSaveTime = 0;
    unsigned short brightness = 0;
    int brightnessMode = 0;
    bool isInCalibration = false;
    QString batteryCalibrationMessage;
    // The Wi-Fi fields and isBluetoothEnabled are declared CONSTANT: QML bindings do not follow
    // later changes, so values have to be in place before the screens read them.
    bool isWifiEnabled = false;
    int wifiSignalLevel = 0;
    bool isBluetoothEnabled = false;
    // The connection flag and the device name share the signal isBluetoothDeviceConnectedChanged.
    // Set both before emitting it, or a binding can pair the new state with the old name.
    bool isBluetoothDeviceConnected = false;
    QString bluetoothDeviceConnectedName;

    // What the stand-in was asked.
    struct DigitalPinCall {
        // The fields have the types and order of setDigitalPin's parameters.
        qint64 time;
        unsigned pinToSet;
        unsigned pinToReset;
    };
    QList<DigitalPinCall> digitalPinCalls;
    // No bit is set at the start.
    unsigned outputMask = 0;
    int disableDigitalOutCount = 0;
    // Two unsigned numbers to a pair, the same types as setSound's frequency and duration.
    QList<QPair<uint, uint>> tones;
    int shutDownRequests = 0;
    // Empty by default. Calling an empty std::function throws, so it has to be tested before the
    // call.
    std::function<void()> onShutDownRequest;  // sees the moment of the request
    int initCount = 0;
    // A plain pointer that owns nothing: it is not reset when the object is destroyed, so the
    // object must outlive its use here.
    QObject* touchListenedObject = nullptr;

signals:
    // These four signals carry the new value as there is no property to read it from; those
    // further down carry none, and receivers read the property.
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

private:
    // Not recursive: a method that holds it must not call another one that locks it.
    QMutex m_digitalOutMutex;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
