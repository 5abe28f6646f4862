#include "DocumentParsers.h"

#include "DateTime.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>

namespace Vt {
namespace Korvex {
namespace UI {

bool parseSequenceDocument(const QJsonDocument& document, SequenceDocument* out)
{
    const QJsonObject object = document.object();
    SequenceDocument sequence;
    sequence.name = object.value(QLatin1String("SequenceName")).toString();
    sequence.id = object.value(QLatin1String("SequenceId")).toString();
    const QJsonArray steps = object.value(QLatin1String("Sequence")).toArray();
    sequence.steps.reserve(steps.size());
    for (const QJsonValue& value : steps) {
        const QJsonObject step = value.toObject();
        const QJsonValue time = step.value(QLatin1String("Time"));
        if (time.isDouble() && (time.toDouble() > maxStepSeconds || time.toDouble() < -maxStepSeconds))
            return false;
        const int color = step.value(QLatin1String("Color")).toInt();
        const int sound = step.value(QLatin1String("Sound")).toInt();
        if (color < 0 || color > maxStepColor || sound < 0 || sound > maxStepSound)
            return false;
        sequence.steps.append({time.toInt(), color, sound, step.value(QLatin1String("IsFalseStartWindow")).toBool()});
    }
    *out = sequence;
    return true;
}

QJsonDocument sequenceToDocument(const SequenceDocument& sequence)
{
    QJsonArray steps;
    for (const SequenceDocumentStep& step : sequence.steps)
        steps.append(QJsonObject{{QStringLiteral("Time"), step.time},
                                 {QStringLiteral("Color"), step.color},
                                 {QStringLiteral("Sound"), step.sound},
                                 {QStringLiteral("IsFalseStartWindow"), step.isFalseStartWindow}});
    return QJsonDocument(QJsonObject{{QStringLiteral("SequenceName"), sequence.name},
                                     {QStringLiteral("SequenceId"), sequence.id},
                                     {QStringLiteral("Sequence"), steps}});
}

namespace {

bool presentText(const QJsonObject& object, const char* key, QString* text)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull() || !value.isString() || value.toString().isEmpty())
        return false;
    *text = value.toString();
    return true;
}

}  // namespace

StartingListError parseStartingListDocument(const QJsonDocument& document, qint64 today, StartingListDocument* out)
{
    const QJsonObject object = document.object();
    StartingListDocument list;
    if (!presentText(object, "StartingListName", &list.name))
        return StartingListError::Name;
    if (!presentText(object, "StartingListId", &list.id))
        return StartingListError::Id;
    const QJsonValue entries = object.value(QLatin1String("StartingList"));
    if (entries.isUndefined() || entries.isNull())
        return StartingListError::List;
    const QJsonArray array = entries.toArray();
    list.entries.reserve(array.size());
    for (const QJsonValue& value : array) {
        const QJsonObject entry = value.toObject();
        StartingListEntry item;
        if (entry.contains(QLatin1String("BibNumber"))) {
            item.bibNumber = entry.value(QLatin1String("BibNumber")).toInt();
            if (item.bibNumber == 0)
                return StartingListError::BibNumber;
        }
        qint64 time = 0;
        if (entry.contains(QLatin1String("Time"))
            && !DateTime::stringToTimeWithPoint(entry.value(QLatin1String("Time")).toString(), time, false, ':', '.'))
            return StartingListError::Time;
        qint64 date = today;
        if (entry.contains(QLatin1String("Date"))
            && !DateTime::stringToDateWithPoint(entry.value(QLatin1String("Date")).toString(), date, '/',
                                                LumoraEnum::DATE_FORMAT_DD_MM_YYYY, nullptr))
            return StartingListError::Date;
        item.startTime = time + date;
        list.entries.append(item);
    }
    *out = list;
    return StartingListError::None;
}

const char* startingListErrorText(StartingListError error)
{
    switch (error) {
    case StartingListError::None:
        break;
    case StartingListError::Name:
        return QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Error to get name");
    case StartingListError::Id:
        return QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Error to get id");
    case StartingListError::List:
        return QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Error to get starting list");
    case StartingListError::BibNumber:
        return QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Error to set bib number");
    case StartingListError::Time:
        return QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Error to set time");
    case StartingListError::Date:
        return QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Error to set date");
    }
    return "";
}

QVariantMap startingListForScreen(const QJsonDocument& document)
{
    if (document.isNull() || document.isEmpty())
        return {};
    const QJsonObject object = document.object();
    QVariantList entries;
    for (const QJsonValue& value : object.value(QLatin1String("StartingList")).toArray()) {
        const QJsonObject entry = value.toObject();
        entries.append(QVariantMap{{QStringLiteral("bibNumber"), entry.value(QLatin1String("BibNumber")).toInt()},
                                   {QStringLiteral("time"), entry.value(QLatin1String("Time")).toString()},
                                   {QStringLiteral("date"), entry.value(QLatin1String("Date")).toString()}});
    }
    return {{QStringLiteral("startingListName"), object.value(QLatin1String("StartingListName")).toString()},
            {QStringLiteral("startingListId"), object.value(QLatin1String("StartingListId")).toString()},
            {QStringLiteral("startingList"), entries}};
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
