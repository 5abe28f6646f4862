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

SemaStart Sema::checkStart(SemaSequenceMode mode, const Ticks& startTimeValue, const Ticks& startDateValue,
                           const Ticks& repetitionTimeValue, const SequenceFound* sequence) const
{
    QMutexLocker lock(&mutex);
    if (sequence ? !sequence->found : sequenceType == E::NO_SEMA_SEQUENCE)
        return SemaStart::NoSequence;
    if (mode < 0 || mode >= E::MAX_SEQUENCE_MODE)
        return SemaStart::BadMode;
    // A sequence without intervals would run nothing while the status says
    // it runs.
    const bool empty = !sequence ? intervalCount(sequenceType) == 0
                                 : sequence->builtIn >= 0
                                       ? intervalCount(static_cast<SemaSequenceType>(sequence->builtIn)) == 0
                                       : sequence->custom.steps.isEmpty();
    if (empty)
        return SemaStart::BadSequence;
    if (mode == E::SEQUENCE_MODE_MANUAL)
        return SemaStart::Started;
    if (mode == E::SEQUENCE_MODE_AUTO && (!startTimeValue || !startDateValue))
        return SemaStart::NoStartTime;
    // Auto-start takes its times from the list; given, they are kept, and
    // must be fit to be.
    const bool timesGiven = startTimeValue && startDateValue && repetitionTimeValue;
    if (mode == E::SEQUENCE_MODE_AUTO && !repetitionTimeValue)
        return SemaStart::BadRepetitionTime;
    if (timesGiven) {
        // A repetition of 0 or less would never move the zero on.
        const qint64 rep = *repetitionTimeValue;
        if (rep <= 0 || rep > MAX_REPETITION_TIME ||
            (mode == E::SEQUENCE_MODE_AUTO && rep < minRepetitionTimeOf(sequence)))
            return SemaStart::BadRepetitionTime;
    }
    if (mode == E::SEQUENCE_MODE_AUTO)
        return SemaStart::Started;
    // Auto-start: the run on goes on when nothing of it changes; any other
    // needs an entry ahead.
    const bool keepsRun = !sequence && isRunAskedFor(mode, startTimeValue, startDateValue, repetitionTimeValue);
    if (!keepsRun && !getNextStartingListItem())
        return SemaStart::NoListEntry;
    return SemaStart::Started;
}

bool Sema::isRunAskedFor(SemaSequenceMode mode, const Ticks& startTimeValue, const Ticks& startDateValue,
                         const Ticks& repetitionTimeValue) const
{
    QMutexLocker lock(&mutex);
    if (mode != sequenceMode || !status || isOff)
        return false;
    const bool timesGiven = startTimeValue && startDateValue && repetitionTimeValue;
    const bool sameTimes =
        startTimeValue == startTime && startDateValue == startDate && repetitionTimeValue == repetitionTime;
    if (mode == E::SEQUENCE_MODE_AUTOSTART)
        return !timesGiven || sameTimes;
    // A manual start always arms anew.
    return mode == E::SEQUENCE_MODE_AUTO && timesGiven && sameTimes;
}

SemaStart Sema::prepareStart(SemaSequenceMode mode, const Ticks& startTimeValue, const Ticks& startDateValue,
                             const Ticks& repetitionTimeValue, const SequenceFound* sequence)
{
    QMutexLocker lock(&mutex);
    // Without a sequence of its own, a remote start needs one selected.
    if (!sequence && getCurrentSequenceId().isEmpty())
        return SemaStart::NoSequence;
    const SemaStart result = checkStart(mode, startTimeValue, startDateValue, repetitionTimeValue, sequence);
    if (result == SemaStart::Started && sequence)
        selectSequence(*sequence);
    return result;
}

SemaStart Sema::startSequence(SemaSequenceMode mode, const Ticks& startTimeValue, const Ticks& startDateValue,
                              const Ticks& repetitionTimeValue, const QVariant& bib)
{
    QMutexLocker lock(&mutex);
    // Every value checked before anything changes: a refused start leaves
    // the run in hand, the light and the status as they were.
    const SemaStart check = checkStart(mode, startTimeValue, startDateValue, repetitionTimeValue);
    if (check != SemaStart::Started) {
        if (check == SemaStart::BadRepetitionTime && repetitionTimeValue)
            queueMessageBox(repetitionNotValidText(mode == E::SEQUENCE_MODE_AUTO ? minRepetitionTimeOf(nullptr) : 0),
                            2000);
        return check;
    }
    // The run on is the one asked for: it goes on untouched, its light too.
    if (isRunAskedFor(mode, startTimeValue, startDateValue, repetitionTimeValue))
        return SemaStart::Started;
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
    if (startTimeValue && startDateValue && repetitionTimeValue) {
        setStartTime(QVariant::fromValue<qlonglong>(*startTimeValue));
        setStartDate(QVariant::fromValue<qlonglong>(*startDateValue));
        setRepetitionTime(QVariant::fromValue<qlonglong>(*repetitionTimeValue));
    }
    // One paused, or dark at the end of its list, starts again.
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
