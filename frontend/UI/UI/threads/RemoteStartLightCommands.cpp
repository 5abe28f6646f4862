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

void setStartSequence(const Command& cmd)
{
    if (cmd.data.isEmpty()) {
        cmd.error(14, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence")));
        return;
    }
    QJsonObject object = cmd.data.first().toObject();
    auto valid = [&](const char* key) { return Utils::isValidJson(object.value(QLatin1String(key))); };
    const QString sequenceId = startSequenceId(cmd.data);
    const boost::optional<int> mode = number(object.value(QStringLiteral("SequenceMode")));
    const boost::optional<qint64> startTime = timeField(object.value(QStringLiteral("StartTime")));
    boost::optional<qint64> startDate = dateField(object.value(QStringLiteral("StartDate")));
    const boost::optional<qint64> repetition = timeField(object.value(QStringLiteral("RepetitionTime")));
    const QVariant bib =
        valid("BibNumber") ? object.value(QStringLiteral("BibNumber")).toVariant() : QVariant();

    if (object.contains(QStringLiteral("Sequence"))) {
        object.insert(QStringLiteral("SequenceId"), QUuid::createUuid().toString());
        const QJsonDocument doc(object);
        // A custom sequence the start light refuses starts nothing.
        if (doc.isEmpty() || !cmd.targets.setCustomSequenceFromJsonDoc(doc)) {
            cmd.error(14, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence")));
            return;
        }
        cmd.targets.selectCustomSequence();
    }
    if (!mode || *mode < 0 || *mode > 2) {
        cmd.error(2, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence mode")));
        return;
    }
    const bool automatic = *mode == 1;
    if (automatic) {
        if (!startTime) {
            cmd.error(3, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error start time")));
            return;
        }
        if (!repetition) {
            cmd.error(4, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error repetition time")));
            return;
        }
        if (!startDate)
            startDate = cmd.targets.today();
    }
    if (!sequenceId.isEmpty()) {
        if (!cmd.targets.setCurrentSequenceId(sequenceId, cmd.lookup)) {
            cmd.error(13, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists")));
            return;
        }
    } else if (cmd.targets.getCurrentSequenceId().isEmpty()) {
        cmd.error(13, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists")));
        return;
    }
    if (cmd.targets.setting(RemoteTargets::DisplayboardMode) != 0)
        return;
    if (automatic && *repetition < cmd.targets.getMinRepetitionTime()) {
        cmd.error(4, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error repetition time")));
        return;
    }
    if (!cmd.targets.isInTimingMenu()) {
        cmd.targets.saveCurrentData();
        cmd.targets.showHandleSequenceMenu();
        QElapsedTimer waited;
        waited.start();
        while (!cmd.targets.isInTimingMenu()) {
            if (waited.elapsed() >= START_SCREEN_WAIT_MS) {
                qWarning().noquote() << "Remote start: the timing screen did not open in time, nothing started";
                cmd.error(14, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence")));
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::msleep(2);
        }
    }
    // The start light says whether a run is on; a start that starts nothing
    // is answered with the reason, never acknowledged alone.
    switch (cmd.targets.startSequence(*mode, startTime, startDate, repetition, bib)) {
    case SemaStart::Started:
        break;
    case SemaStart::NoSequence:
        cmd.error(13, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists")));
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
