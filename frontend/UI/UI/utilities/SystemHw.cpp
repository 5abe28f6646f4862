#include "SystemHw.h"

#include "Utils.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

const QString SystemHw::JSON_HEADER = QStringLiteral("System");
const QString SystemHw::DEFAULT_SETTINGS_FILE = QStringLiteral("/mnt/config/Lumora.ini");
const QString SystemHw::DEFAULT_MEDIA_DIR = QStringLiteral("/tmp/media");

void SystemHw::setOutputSoundVolume(int v)
{
    if (outputSoundVolume == v)
        return;
    outputSoundVolume = v;
    emit outputSoundVolumeChanged();
}

void SystemHw::setPowerSaveTime(int v)
{
    if (powerSaveTime == v)
        return;
    powerSaveTime = v;
    emit powerSaveTimeChanged();
}

void SystemHw::setBrightnessMode(int v)
{
    if (brightnessMode == v)
        return;
    brightnessMode = v;
    emit brightnessModeChanged();
}

void SystemHw::setBrightness(unsigned short v)
{
    if (brightness == v)
        return;
    brightness = v;
    emit brightnessChanged();
}

void SystemHw::setDigitalPin(qint64 time, unsigned pinToSet, unsigned pinToReset)
{
    QMutexLocker lock(&m_digitalOutMutex);
    outputMask = (outputMask | pinToSet) & ~pinToReset;
    digitalPinCalls.append({time, pinToSet, pinToReset});
}

void SystemHw::disableDigitalOut()
{
    QMutexLocker lock(&m_digitalOutMutex);
    ++disableDigitalOutCount;
}

void SystemHw::setSound(uint freq_hz, uint duration_ms)
{
    tones.append(qMakePair(freq_hz, duration_ms));
}

void SystemHw::touchListenerListenTo(QObject* object)
{
    if (object)
        touchListenedObject = object;
}

void SystemHw::linuxShutDown()
{
    ++shutDownRequests;
    if (onShutDownRequest)
        onShutDownRequest();
}

void SystemHw::disableCalibration()
{
    if (isInCalibration) {
        isInCalibration = false;
        emit isInCalibrationChanged();
    }
}


}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
