// Remote start, direct light control and the status message.
#include "Sema.h"

#include "DateTime.h"
#include "LumoraEnum.h"
#include "SemaTime.h"
#include "Utils.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;
using namespace SemaTime;

SemaStart Sema::startSequence(SemaSequenceMode mode, const Ticks& startTimeValue, const Ticks& startDateValue,
                              const Ticks& repetitionTimeValue, const QVariant& bib)
{
    QMutexLocker lock(&mutex);
    if (sequenceType == E::NO_SEMA_SEQUENCE)
        return SemaStart::NoSequence;
    if (mode < 0 || mode >= E::MAX_SEQUENCE_MODE)
        return SemaStart::BadMode;
    if (mode == E::SEQUENCE_MODE_AUTO && (!startTimeValue || !startDateValue))
        return SemaStart::NoStartTime;
    currentColor = E::NO_SEMA_COLOR;
    hooks->resetPanel(true);
    if (mode != E::SEQUENCE_MODE_AUTOSTART && bib.isValid() && !bib.isNull()) {
        bool ok = false;
        const int number = bib.toInt(&ok);
        setBibNumber(ok ? boost::optional<int>(number) : boost::none);
    }
    setSequenceMode(mode);
    if (mode == E::SEQUENCE_MODE_MANUAL) {
        Ticks t;
        if (startTimeValue)
            t = add(*startTimeValue, startDateValue ? *startDateValue : DateTime::getDate());
        // A new start: the run in hand ends (its events kept) and the new one
        // is armed, also while the last one still shows.
        if (status)
            setSequenceStatus(false);
        setSequenceStatus(true);
        setActivationTime(t, true);
        return SemaStart::Started;
    }
    // Auto-start takes its times from the list; given, they are kept all the
    // same.
    if (startTimeValue && startDateValue && repetitionTimeValue) {
        setStartTime(QVariant::fromValue<qlonglong>(*startTimeValue));
        setStartDate(QVariant::fromValue<qlonglong>(*startDateValue));
        // A repetition of 0 or less would never move the zero on.
        const qint64 rep = *repetitionTimeValue;
        if (rep <= 0 || rep > MAX_REPETITION_TIME || rep < getMinRepetitionTime()) {
            queueMessageBox(repetitionNotValidText(), 2000);
            return SemaStart::BadRepetitionTime;
        }
        setRepetitionTime(QVariant::fromValue<qlonglong>(rep));
    } else if (mode == E::SEQUENCE_MODE_AUTO) {
        return SemaStart::BadRepetitionTime;
    }
    // A run on with these values goes on; one paused, or dark at the end of
    // its list, starts again.
    if (status && isOff)
        setSequenceStatus(false);
    setSequenceStatus(true);
    if (status && !isOff)
        return SemaStart::Started;
    return mode == E::SEQUENCE_MODE_AUTOSTART ? SemaStart::NoListEntry : SemaStart::BadRepetitionTime;
}

void Sema::setSema(const QString& text, SemaColor color)
{
    QMutexLocker state(&mutex);
    QMutexLocker lock(&mutexSequenceString);
    const bool tod = isShowingTimeOfDay();
    // The same colour set again is not drawn again; a sequence colour in
    // between (currentColor no longer off) is overdrawn.
    if (!(currentColor == E::SEMA_COLOR_OFF && currentSetColor == color) && color != currentColor) {
        currentSetColor = color;
        currentColor = E::SEMA_COLOR_OFF;
        hooks->showSema(visualizationMode, tod, color, yellowPixelsCount, currentIsNetTime, isOff);
        emitLampSignals(color);
    }
    if (text != currentSetText) {
        currentSetText = text;
        currentTime.reset();
        currentIsNetTime = false;
        hooks->showText(visualizationMode, tod, text, color);
        emit semaTimeChanged(text);
    }
}

void Sema::setBibNumber(const boost::optional<int>& bib)
{
    bool changed = false;
    {
        QMutexLocker lock(&mutex);
        bibNumberFromDevice = true;
        if (bib != bibNumber) {
            bibNumber = bib;
            changed = true;
        }
    }
    if (changed)
        emit bibNumberChanged();
}

void Sema::checkJsonValue(const QString& name, const QJsonValue& value, QJsonObject& object, bool forceSend)
{
    if (!forceSend) {
        const auto it = oldJsonObject.constFind(name);
        if (it != oldJsonObject.constEnd() && *it == value.toVariant())
            return;
    }
    object.insert(name, value);
}

namespace {
QString colorName(E::SemaColor color)
{
    switch (color) {
    case E::SEMA_COLOR_OFF: return QStringLiteral("OFF");
    case E::SEMA_COLOR_RED: return QStringLiteral("RED");
    case E::SEMA_COLOR_YELLOW:
    case E::SEMA_COLOR_PIXEL:
    case E::SEMA_COLOR_YELLOW_PIXEL: return QStringLiteral("YELLOW");
    case E::SEMA_COLOR_GREEN: return QStringLiteral("GREEN");
    case E::SEMA_COLOR_ALL: return QStringLiteral("ALL");
    default: return QString();
    }
}
}  // namespace

void Sema::sendStatus(bool forceSend)
{
    QMutexLocker lock(&mutex);
    if (!forceSend && !isOutputStatusEnabled)
        return;
    const SemaDeviceStatus device = hooks->deviceStatus();
    const bool boardInTiming =
        hooks->displayboardMode() == LumoraEnum::DISPLAYBOARD_MODE && hooks->isInTimingMenu();
    QJsonObject object;
    auto put = [&](const char* name, const QJsonValue& value) {
        checkJsonValue(QString::fromLatin1(name), value, object, forceSend);
    };
    put("DisplayboardMode", hooks->displayboardMode());
    if (!boardInTiming)
        put("IsActive", status.is_initialized());
    put("TimeOfDay", currentTimeOfDay);
    put("IsSynchronized", device.isSynchronized);
    put("IsGPSEnabled", device.isGPSEnabled);
    if (device.isGPSEnabled) {
        put("IsGPSValid", device.isGPSValid);
        put("GPSSynchedStatus", device.gpsSynchedStatus);
        put("IsGPSSynchedByCountinuos", device.isGPSSynchedByContinuous);
        put("GPSNumSatellites", device.gpsNumSatellites.value_or(0));
    }
    put("IsWifiEnabled", device.isWifiEnabled);
    if (device.isWifiEnabled)
        put("WifiSignalLevel", device.wifiSignalLevel);
    put("BatteryPerc", device.batteryPerc);
    put("IsExtSupplyValid", device.isExtSupplyValid);
    put("IsLowBattery", device.isLowBattery);
    if (!boardInTiming) {
        put("IsRunning", status.is_initialized() && !isOff);
        put("BibNumber", bibNumber.value_or(0));
        if (status) {
            put("YellowPixelCount", yellowPixelsCount);
            // Nothing drawn yet: no lamp is lit.
            put("Color", colorName(currentColor == E::NO_SEMA_COLOR ? E::SEMA_COLOR_OFF : currentColor));
            put("Time", formatShownTime(currentTime, currentIsNetTime));
        }
    }
    // Nothing drawn yet (a run armed for later, the panel just cleared): the
    // step's own call sends nothing, and nothing counts as sent. A request is
    // answered all the same: an armed run may wait for hours.
    if (!forceSend && status && currentColor == E::NO_SEMA_COLOR)
        return;
    hooks->sendText(Utils::convertToJSonString(JSON_HEADER, QStringLiteral("Status"), object, true));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        oldJsonObject.insert(it.key(), it.value().toVariant());
}

void Sema::clearOldStatus()
{
    QMutexLocker lock(&mutex);
    oldJsonObject.clear();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
