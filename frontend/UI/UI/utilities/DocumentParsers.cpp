/*
 * Converts JSON documents for start sequences and starting lists into plain structures, writes
 * sequences back to JSON, and flattens starting lists into maps for QML. Both parsers fill a local
 * structure and copy it to the caller's only once the whole document has been read, so a refused
 * document leaves the output as it was. They differ in strictness: a sequence may omit fields,
 * while a starting list needs its name, id and array. Dates and times go through the strict
 * readers of DateTime and end up as one tick value.
 */
#include "DocumentParsers.h"

#include "DateTime.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>

#include <cmath>
#include <limits>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {

// Null counts as absent. A whole number within [low, high] (a time's bound
// is checked before it is turned into a number); any other value present is
// unreadable.
bool wholeNumber(const QJsonValue& value, double low, double high, qint64* out)
{
    // True without touching *out: the caller's initial value is the default for an absent field.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range test comes first because converting a double outside qint64's range is undefined.
    // Written as a negated "inside", it also refuses NaN. The round trip then catches fractions:
    // 2.5 becomes 2, which differs, so it is refused.
    if (!(d >= low && d <= high) || d != static_cast<double>(static_cast<qint64>(d)))
        return false;
    *out = static_cast<qint64>(d);
    return true;
}

bool text(const QJsonValue& value, QString* out)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

}  // namespace

// A document holding no object gives an empty object here, so every field counts as absent and the
// result is a valid sequence without steps.
bool parseSequenceDocument(const QJsonDocument& document, SequenceDocument* out)
{
    const QJsonObject object = document.object();
    SequenceDocument sequence;
    if (!text(object.value(QLatin1String("SequenceName")), &sequence.name) ||
        !text(object.value(QLatin1String("SequenceId")), &sequence.id))
        return false;
    const QJsonValue stepsValue = object.value(QLatin1String("Sequence"));
    if (!stepsValue.isUndefined() && !stepsValue.isNull() && !stepsValue.isArray())
        return false;
    const QJsonArray steps = stepsValue.toArray();
    sequence.steps.reserve(steps.size());
    for (const QJsonValue& value : steps) {
        if (!value.isObject())
            return false;
        const QJsonObject step = value.toObject();
        qint64 time = 0, color = 0, sound = 0;
        // The zeros set above remain for absent fields. Time may be negative, down to
        // -maxStepSeconds; color and sound may not. Their upper bounds must fit an int, since both
        // are narrowed below.
        if (!wholeNumber(step.value(QLatin1String("Time")), -maxStepSeconds, maxStepSeconds, &time) ||
            !wholeNumber(step.value(QLatin1String("Color")), 0, maxStepColor, &color) ||
            !wholeNumber(step.value(QLatin1String("Sound")), 0, maxStepSound, &sound))
            return false;
        const QJsonValue window = step.value(QLatin1String("IsFalseStartWindow"));
        if (!window.isUndefined() && !window.isNull() && !window.isBool())
            return false;
        // toBool() gives false for an absent or null window.
        sequence.steps.append({time, static_cast<int>(color), static_cast<int>(sound), window.toBool()});
    }
    *out = sequence;
    return true;
}

// Uses the same keys and value types that parseSequenceDocument reads; a key changed in one must
// change in the other. Ranges are not checked here, so an out-of-range step is written but would
// be refused when read back.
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

// Stricter than text(): absent, null and empty all fail, for fields a document must carry.
bool presentText(const QJsonObject& object, const char* key, QString* text)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull() || !value.isString() || value.toString().isEmpty())
        return false;
    *text = value.toString();
    return true;
}

// A bib is a whole number from 1 on: 0 is none, and no writer gives a
// signed one.
bool bibNumber(const QJsonValue& value, int* bib)
{
    // The bounds are tested before the cast to int, which would be undefined for larger values.
    // 7.0 passes as 7; 7.5 differs from its truncation and is refused.
    const double d = value.toDouble(-1);
    if (!value.isDouble() || !(d >= 1 && d <= std::numeric_limits<int>::max()) || d != std::trunc(d))
        return false;
    *bib = static_cast<int>(d);
    return true;
}

}  // namespace

// `today` is the date in ticks for entries without one; it has to be a midnight, because the time
// of day is added to it.
StartingListError parseStartingListDocument(const QJsonDocument& document, qint64 today, StartingListDocument* out,
                                            int* errorRow)
{
    // Row 0 means that the error concerns the document's head, not an entry.
    if (errorRow)
        *errorRow = 0;
    const QJsonObject object = document.object();
    StartingListDocument list;
    if (!presentText(object, "StartingListName", &list.name))
        return StartingListError::Name;
    if (!presentText(object, "StartingListId", &list.id))
        return StartingListError::Id;
    const QJsonValue entries = object.value(QLatin1String("StartingList"));
    // A missing list is an error, but an empty array passes and gives a list without entries.
    if (!entries.isArray())
        return StartingListError::List;
    const QJsonArray array = entries.toArray();
    list.entries.reserve(array.size());
    int row = 0;
    // The entry that does not read is named (counted from 1, as a sheet's
    // rows are).
    const auto refused = [&](StartingListError error) {
        // `row` is captured by reference, so this reports the entry being read: a bad third entry
        // gives 3.
        if (errorRow)
            *errorRow = row;
        return error;
    };
    for (const QJsonValue& value : array) {
        ++row;
        if (!value.isObject())
            return refused(StartingListError::List);
        const QJsonObject entry = value.toObject();
        StartingListEntry item;
        // contains() is also true for a null value, so "BibNumber": null is refused, whereas
        // leaving the key out keeps the item's default.
        if (entry.contains(QLatin1String("BibNumber"))
            && !bibNumber(entry.value(QLatin1String("BibNumber")), &item.bibNumber))
            return refused(StartingListError::BibNumber);
        qint64 time = 0;
        if (entry.contains(QLatin1String("Time"))) {
            // A value that is not a string becomes an empty text, which strictTime does not
            // accept; a number or null is therefore refused. The date below works the same way.
            const boost::optional<qint64> read = DateTime::strictTime(entry.value(QLatin1String("Time")).toString());
            if (!read)
                return refused(StartingListError::Time);
            time = *read;
        }
        qint64 date = today;
        if (entry.contains(QLatin1String("Date"))) {
            const boost::optional<qint64> read = DateTime::strictDate(entry.value(QLatin1String("Date")).toString());
            if (!read)
                return refused(StartingListError::Date);
            date = *read;
        }
        // Both are ticks, so they simply add up: "10:00:00" is 36000 s * 50000 = 1800000000, and
        // with "02/01/1970" (4320000000) the start is 6120000000.
        item.startTime = time + date;
        list.entries.append(item);
    }
    *out = list;
    return StartingListError::None;
}

// Returns the untranslated source text; the macro only marks it for the translation tools. The
// caller has to translate it with the same context, "Vt::Korvex::UI::Sema". None gives an empty
// text.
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

// Validates nothing: a missing or mistyped field becomes 0 or an empty text, and an entry that is
// no object still yields a row, so positions match the document. Time and date stay as the
// document's texts, not ticks.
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
