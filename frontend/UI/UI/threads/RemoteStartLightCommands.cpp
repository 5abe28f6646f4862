// Remote commands of the start light: direct control, remote start, run
// control, bib, info text, status output and repetition times.
#include "DateTime.h"
#include "DocumentParsers.h"
#include "LumoraEnum.h"
#include "RemoteCommands.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QUuid>
#include <QVector>

#include <limits>
#include <vector>

namespace Vt {
namespace Korvex {
namespace UI {
namespace remote {

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("SerialPathFinder", text);
}

// Times and dates from a computer: the forms the commands name, every
// character read (no sign, nothing in front of the hours or behind).
boost::optional<qint64> timeField(const QJsonValue& value)
{
    if (!value.isString())
        return boost::none;
    return DateTime::strictTime(value.toString());
}

boost::optional<qint64> dateField(const QJsonValue& value)
{
    if (!value.isString())
        return boost::none;
    return DateTime::strictDate(value.toString());
}

// A JSON number that is a whole int; nothing for any other value (a
// fraction or a number past the int range is no value of a range of ints).
boost::optional<int> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return boost::none;
    const double d = value.toDouble();
    if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) ||
        d != static_cast<double>(static_cast<int>(d)))
        return boost::none;
    return static_cast<int>(d);
}

// A bib as a computer writes it: a whole number or a text of digits only.
// 0, missing and null are no bib; anything else that does not read as a
// bib (a sign, a blank, a fraction, another type) is bad.
struct Bib {
    bool bad = false;
    boost::optional<int> number;
};

Bib readBib(const QJsonValue& value)
{
    Bib bib;
    if (!Utils::isValidJson(value))
        return bib;
    boost::optional<int> read;
    if (value.isString()) {
        const QString text = value.toString();
        bool digits = !text.isEmpty();
        for (const QChar c : text)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const int parsed = text.toInt(&ok, 10);
        if (digits && ok)
            read = parsed;
    } else {
        read = wholeNumber(value);
    }
    if (!read || *read < 0)
        bib.bad = true;
    else if (*read != 0)
        bib.number = read;
    return bib;
}

void refuseBib(const Command& cmd)
{
    cmd.error(16, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error starting list")));
}

// Fields are read from the objects of Data: an item that is no object
// carries no field a computer can mean, and refuses the command.
bool objectsOnly(const QJsonArray& data)
{
    for (const QJsonValue& item : data)
        if (!item.isObject())
            return false;
    return true;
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

// A text the light shows: missing and null are none; any other value that
// is no text is refused as the light's direct control is.
bool readText(const QJsonValue& value, QString* text)
{
    if (!Utils::isValidJson(value))
        return true;
    if (!value.isString())
        return false;
    *text = value.toString();
    return true;
}

void refuseColor(const Command& cmd)
{
    cmd.error(5, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error color")));
}

void setSema(const Command& cmd)
{
    if (!objectsOnly(cmd.data)) {
        refuseColor(cmd);
        return;
    }
    const boost::optional<int> color = wholeNumber(lastField(cmd.data, QStringLiteral("Color")));
    if (!color || *color < 0 || *color > 7) {
        refuseColor(cmd);
        return;
    }
    const boost::optional<int> sound = wholeNumber(lastField(cmd.data, QStringLiteral("Sound")));
    if (!sound || *sound < 0 || *sound > 4) {
        cmd.error(6, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sound")));
        return;
    }
    QString text;
    if (!readText(lastField(cmd.data, QStringLiteral("Text")), &text)) {
        refuseColor(cmd);
        return;
    }
    const Field showTime = readField(lastField(cmd.data, QStringLiteral("ShowTime")), timeField);
    const Field showDate = readField(lastField(cmd.data, QStringLiteral("ShowDate")), dateField);
    if (showTime.bad() || showDate.bad()) {
        cmd.error(3, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error start time")));
        return;
    }
    cmd.targets.setSema(text, *color);
    cmd.targets.setCurrentSequenceSound(*sound);
    qint64 at = 0;
    if (showTime.value)
        at = *showTime.value + (showDate.value ? *showDate.value : cmd.targets.today());
    cmd.targets.refreshDisplay(at);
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
    const QJsonValue idValue = object.value(QStringLiteral("SequenceId"));
    const boost::optional<int> mode = wholeNumber(object.value(QStringLiteral("SequenceMode")));
    const Field startTime = readField(object.value(QStringLiteral("StartTime")), timeField);
    Field startDate = readField(object.value(QStringLiteral("StartDate")), dateField);
    const Field repetition = readField(object.value(QStringLiteral("RepetitionTime")), timeField);
    const Bib bibRead = readBib(object.value(QStringLiteral("BibNumber")));

    if (!mode || *mode < 0 || *mode > 2) {
        refuseStart(cmd, SemaStart::BadMode);
        return;
    }
    if (Utils::isValidJson(idValue) && !idValue.isString()) {
        refuseStart(cmd, SemaStart::NoSequence);
        return;
    }
    if (startTime.bad() || startDate.bad()) {
        refuseStart(cmd, SemaStart::NoStartTime);
        return;
    }
    // A repetition of none repeats nothing, whatever the mode.
    if (repetition.bad() || (repetition.value && *repetition.value <= 0)) {
        refuseStart(cmd, SemaStart::BadRepetitionTime);
        return;
    }
    if (bibRead.bad) {
        refuseBib(cmd);
        return;
    }
    const QVariant bib = Utils::isValidJson(object.value(QStringLiteral("BibNumber")))
                             ? QVariant(bibRead.number.value_or(0))
                             : QVariant();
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
    // A sequence brought along is read whole here: one without steps, or
    // with a value that does not read as its kind, is refused as a stored
    // one is.
    QJsonDocument custom;
    if (object.contains(QStringLiteral("Sequence"))) {
        object.insert(QStringLiteral("SequenceId"), QUuid::createUuid().toString());
        custom = QJsonDocument(object);
        SequenceDocument read;
        if (!parseSequenceDocument(custom, &read) || read.steps.isEmpty()) {
            refuseStart(cmd, SemaStart::BadSequence);
            return;
        }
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

// Every object read before any bib is set: one that does not read as a bib
// refuses the command whole, as does an item that is no object (it is no
// missing bib).
void setBibNumber(const Command& cmd)
{
    if (!objectsOnly(cmd.data)) {
        refuseBib(cmd);
        return;
    }
    QVector<boost::optional<int>> bibs;
    for (const QJsonValue& item : cmd.data) {
        const Bib bib = readBib(item.toObject().value(QStringLiteral("BibNumber")));
        if (bib.bad) {
            refuseBib(cmd);
            return;
        }
        bibs.append(bib.number);
    }
    for (const boost::optional<int>& bib : bibs)
        cmd.targets.setBibNumber(bib);
}

// Every object read before anything is stored: a time that is no duration
// (or none), an index that is none of the three, or a preset in use that the
// selected sequence cannot repeat with, refuses the command whole. The
// preset in use is checked by one rule whether the command chooses it by
// its index or changes its time: the screen's rule for choosing one.
void setRepetitionTimes(const Command& cmd)
{
    if (!objectsOnly(cmd.data)) {
        cmd.error(4, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error repetition time")));
        return;
    }
    struct Change {
        boost::optional<qint64> times[3];
        boost::optional<int> index;
    };
    // std::vector: g++ 12 takes QVector's append of this struct for an overflow.
    std::vector<Change> changes;
    qint64 presets[3];
    for (int index = 1; index <= 3; ++index)
        presets[index - 1] = cmd.targets.getRepetitionTime(index);
    const qint64 minimum = cmd.targets.minRepetitionTime();
    int inUse = cmd.targets.getRepetitionTimeIndex();
    auto refuse = [&] {
        cmd.error(4, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error repetition time")));
    };
    for (const QJsonValue& item : cmd.data) {
        const QJsonObject object = item.toObject();
        Change change;
        bool touchesInUse = false;
        for (int index = 1; index <= 3; ++index) {
            const QJsonValue value = object.value(QStringLiteral("RepetitionTime%1").arg(index));
            if (!Utils::isValidJson(value))
                continue;
            const boost::optional<qint64> ticks = timeField(value);
            if (!ticks || *ticks <= 0) {
                refuse();
                return;
            }
            change.times[index - 1] = ticks;
            presets[index - 1] = *ticks;
            touchesInUse = touchesInUse || index - 1 == inUse;
        }
        const QJsonValue indexValue = object.value(QStringLiteral("RepetitionTimeIndex"));
        if (Utils::isValidJson(indexValue)) {
            const boost::optional<int> index = wholeNumber(indexValue);
            if (!index || *index < 0 || *index > 2) {
                refuse();
                return;
            }
            change.index = index;
            inUse = *index;
            touchesInUse = true;
        }
        if (touchesInUse && (inUse < 0 || inUse > 2 || presets[inUse] <= 0 || presets[inUse] < minimum)) {
            refuse();
            return;
        }
        changes.push_back(change);
    }
    for (const Change& change : changes) {
        for (int index = 1; index <= 3; ++index)
            if (change.times[index - 1])
                cmd.targets.setRepetitionTime(index, *change.times[index - 1]);
        if (change.index)
            cmd.targets.setRepetitionTimeIndex(*change.index);
    }
    cmd.targets.backgroundConfigChanged();
}

// Every object read before any text is shown.
void setMessage(const Command& cmd)
{
    if (!objectsOnly(cmd.data)) {
        refuseColor(cmd);
        return;
    }
    QStringList texts;
    for (const QJsonValue& item : cmd.data) {
        QString text;
        if (!readText(item.toObject().value(QStringLiteral("Message")), &text)) {
            refuseColor(cmd);
            return;
        }
        if (!text.isEmpty())
            texts << text;
    }
    for (const QString& text : texts)
        cmd.targets.setInfo(text);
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
        setMessage(cmd);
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
