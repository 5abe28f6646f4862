// Remote commands of the start light: direct control, remote start, run
// control, bib, info text, status output and repetition times.
#include "DateTime.h"
#include "LumoraEnum.h"
#include "RemoteCommands.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QUuid>

namespace Vt {
namespace Korvex {
namespace UI {
namespace remote {

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("SerialPathFinder", text);
}

boost::optional<qint64> timeField(const QJsonValue& value)
{
    if (!value.isString())
        return boost::none;
    return DateTime::stringToTimeWithPoint(value.toString(), false, ':', '.');
}

boost::optional<qint64> dateField(const QJsonValue& value)
{
    if (!value.isString())
        return boost::none;
    qint64 date = 0;
    if (!DateTime::stringToDateWithPoint(value.toString(), date, '/', LumoraEnum::DATE_FORMAT_DD_MM_YYYY, nullptr))
        return boost::none;
    return date;
}

void setSema(const Command& cmd)
{
    const boost::optional<int> color = number(lastField(cmd.data, QStringLiteral("Color")));
    if (!color || *color < 0 || *color > 7) {
        cmd.error(5, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error color")));
        return;
    }
    const boost::optional<int> sound = number(lastField(cmd.data, QStringLiteral("Sound")));
    if (!sound || *sound < 0 || *sound > 4) {
        cmd.error(6, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sound")));
        return;
    }
    cmd.targets.setSema(lastField(cmd.data, QStringLiteral("Text")).toString(), *color);
    cmd.targets.setCurrentSequenceSound(*sound);
    qint64 showTime = 0;
    const QJsonValue timeValue = lastField(cmd.data, QStringLiteral("ShowTime"));
    if (Utils::isValidJson(timeValue)) {
        const boost::optional<qint64> date = dateField(lastField(cmd.data, QStringLiteral("ShowDate")));
        showTime = timeField(timeValue).value_or(0) + (date ? *date : cmd.targets.today());
    }
    cmd.targets.refreshDisplay(showTime);
}

// A time or date field: given unless missing, null or an empty text; a
// given one that does not read as its kind is bad.
struct Field {
    bool given = false;
    boost::optional<qint64> value;
    bool bad() const { return given && !value; }
};

Field readField(const QJsonValue& value, boost::optional<qint64> (*read)(const QJsonValue&))
{
    Field field;
    field.given = Utils::isValidJson(value) && !(value.isString() && value.toString().trimmed().isEmpty());
    if (field.given)
        field.value = read(value);
    return field;
}

// What a start that starts nothing is answered with.
void refuseStart(const Command& cmd, SemaStart why)
{
    switch (why) {
    case SemaStart::Started:
        break;
    case SemaStart::NoSequence:
        cmd.error(13, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists")));
        break;
    case SemaStart::BadSequence:
        cmd.error(14, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence")));
        break;
    case SemaStart::BadMode:
        cmd.error(2, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence mode")));
        break;
    case SemaStart::NoStartTime:
        cmd.error(3, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error start time")));
        break;
    case SemaStart::BadRepetitionTime:
        cmd.error(4, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error repetition time")));
        break;
    case SemaStart::NoListEntry:
        cmd.error(16, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error starting list")));
        break;
    }
}

// Every value is checked before anything changes: a refused start leaves
// the run in hand, the selection, the light, the screen and the status as
// they were.
void setStartSequence(const Command& cmd)
{
    if (cmd.data.isEmpty()) {
        refuseStart(cmd, SemaStart::BadSequence);
        return;
    }
    QJsonObject object = cmd.data.first().toObject();
    const QString sequenceId = startSequenceId(cmd.data);
    const boost::optional<int> mode = number(object.value(QStringLiteral("SequenceMode")));
    const Field startTime = readField(object.value(QStringLiteral("StartTime")), timeField);
    Field startDate = readField(object.value(QStringLiteral("StartDate")), dateField);
    const Field repetition = readField(object.value(QStringLiteral("RepetitionTime")), timeField);
    const QVariant bib = Utils::isValidJson(object.value(QStringLiteral("BibNumber")))
                             ? object.value(QStringLiteral("BibNumber")).toVariant()
                             : QVariant();

    if (!mode || *mode < 0 || *mode > 2) {
        refuseStart(cmd, SemaStart::BadMode);
        return;
    }
    if (startTime.bad() || startDate.bad()) {
        refuseStart(cmd, SemaStart::NoStartTime);
        return;
    }
    if (repetition.bad()) {
        refuseStart(cmd, SemaStart::BadRepetitionTime);
        return;
    }
    if (*mode == 1) {
        if (!startTime.value) {
            refuseStart(cmd, SemaStart::NoStartTime);
            return;
        }
        if (!repetition.value) {
            refuseStart(cmd, SemaStart::BadRepetitionTime);
            return;
        }
        if (!startDate.value)
            startDate.value = cmd.targets.today();
    }
    QJsonDocument custom;
    if (object.contains(QStringLiteral("Sequence"))) {
        object.insert(QStringLiteral("SequenceId"), QUuid::createUuid().toString());
        custom = QJsonDocument(object);
    }
    // A display board runs no sequence.
    if (cmd.targets.setting(RemoteTargets::DisplayboardMode) != 0) {
        qInfo().noquote() << "Remote start refused: the device works as a display board";
        refuseStart(cmd, SemaStart::BadSequence);
        return;
    }
    const SemaStart ready =
        cmd.targets.prepareStart(*mode, startTime.value, startDate.value, repetition.value, sequenceId, custom,
                                 cmd.lookup);
    if (ready != SemaStart::Started) {
        refuseStart(cmd, ready);
        return;
    }
    const bool screenOpen = cmd.targets.isInTimingMenu();
    if (!screenOpen) {
        cmd.targets.saveCurrentData();
        cmd.targets.showHandleSequenceMenu();
        QElapsedTimer waited;
        waited.start();
        while (!cmd.targets.isInTimingMenu()) {
            if (waited.elapsed() >= START_SCREEN_WAIT_MS) {
                qWarning().noquote() << "Remote start: the timing screen did not open in time, nothing started";
                refuseStart(cmd, SemaStart::BadSequence);
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::msleep(2);
        }
    }
    // The start light says whether a run is on; a start that starts nothing
    // is answered with the reason, never acknowledged alone.
    const SemaStart started =
        cmd.targets.startSequence(*mode, startTime.value, startDate.value, repetition.value, bib);
    if (started != SemaStart::Started) {
        refuseStart(cmd, started);
        return;
    }
    // The screen shows the run, whatever page of it was open.
    if (screenOpen)
        cmd.targets.showHandleSequenceMenu();
}

void setBibNumber(const Command& cmd)
{
    for (const QJsonValue& item : cmd.data) {
        const QJsonValue value = item.toObject().value(QStringLiteral("BibNumber"));
        boost::optional<int> bib;
        if (value.isDouble()) {
            bib = number(value);
        } else if (value.isString()) {
            bool ok = false;
            const int parsed = value.toString().trimmed().toInt(&ok);
            if (ok)
                bib = parsed;
        }
        if (bib && *bib == 0)
            bib = boost::none;
        cmd.targets.setBibNumber(bib);
    }
}

void setRepetitionTimes(const Command& cmd)
{
    for (const QJsonValue& item : cmd.data) {
        const QJsonObject object = item.toObject();
        for (int index = 1; index <= 3; ++index) {
            const QJsonValue value = object.value(QStringLiteral("RepetitionTime%1").arg(index));
            if (Utils::isValidJson(value))
                cmd.targets.setRepetitionTime(index, timeField(value).value_or(0));
        }
        const QJsonValue index = object.value(QStringLiteral("RepetitionTimeIndex"));
        if (Utils::isValidJson(index))
            cmd.targets.setRepetitionTimeIndex(number(index).value_or(0));
    }
    cmd.targets.backgroundConfigChanged();
}

}  // namespace

bool startLightCommand(const Command& cmd)
{
    const QString& s = cmd.section;
    RemoteTargets& t = cmd.targets;
    if (s == QLatin1String("SetSema")) {
        setSema(cmd);
    } else if (s == QLatin1String("SetStartSequence")) {
        setStartSequence(cmd);
    } else if (s == QLatin1String("SetStopSequence")) {
        t.stopSequence();
    } else if (s == QLatin1String("SetPauseSequence")) {
        t.setIsOff(true);
    } else if (s == QLatin1String("SetRestartSequence")) {
        t.setIsOff(false);
    } else if (s == QLatin1String("SetBibNumber")) {
        setBibNumber(cmd);
    } else if (s == QLatin1String("SetMessage")) {
        for (const QJsonValue& item : cmd.data) {
            const QString text = item.toObject().value(QStringLiteral("Message")).toString();
            if (!text.isEmpty())
                t.setInfo(text);
        }
    } else if (s == QLatin1String("GetStatus")) {
        t.sendStatus(true);
    } else if (s == QLatin1String("SetEnableOutputStatus")) {
        t.sendStatus(true);
        t.setOutputStatusEnabled(true);
    } else if (s == QLatin1String("SetDisableOutputStatus")) {
        t.setOutputStatusEnabled(false);
    } else if (s == QLatin1String("ClearOldStatus")) {
        t.clearOldStatus();
    } else if (s == QLatin1String("GetRepetitionTimes")) {
        QJsonObject object;
        for (int index = 1; index <= 3; ++index)
            object.insert(QStringLiteral("RepetitionTime%1").arg(index),
                          DateTime::displayCronoTime(t.getRepetitionTime(index), 0x25));
        object.insert(QStringLiteral("RepetitionTimeIndex"), t.getRepetitionTimeIndex());
        cmd.reply(object);
    } else if (s == QLatin1String("SetRepetitionTimes")) {
        setRepetitionTimes(cmd);
    } else {
        return false;
    }
    return true;
}

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
