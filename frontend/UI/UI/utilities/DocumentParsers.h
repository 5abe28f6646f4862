#pragma once

// Sequence and starting-list documents as plain data: no locks, no
// signals, no files, so that the start light and the fuzzers share them.

#include <QJsonDocument>
#include <QString>
#include <QVariantMap>
#include <QVector>

namespace Vt {
namespace Korvex {
namespace UI {

struct SequenceDocumentStep {
    qint64 time = 0; // whole seconds relative to the zero
    int color = 0;
    int sound = 0;
    bool isFalseStartWindow = false;

    bool operator==(const SequenceDocumentStep& o) const
    {
        return time == o.time && color == o.color && sound == o.sound && isFalseStartWindow == o.isFalseStartWindow;
    }
};

struct SequenceDocument {
    QString name;
    QString id;
    QVector<SequenceDocumentStep> steps;
};

// Interval times are multiplied into ticks: anything further out refuses
// the whole document.
constexpr qint64 maxStepSeconds = 1000000;
// The start light's colours (SemaColor) and sounds (SemaSound): any other
// number cannot be held as one, and refuses the whole document.
constexpr int maxStepColor = 7;
constexpr int maxStepSound = 4;

// Absent (or null) values read as 0, false or an empty text. False, with
// *out untouched, for a value present that does not read as its kind: a
// name or id that is no text, a "Sequence" that is no array, a step that is
// no object, a "Time" that is no whole number within ±maxStepSeconds, a
// "Color" or "Sound" that is none of the start light's, an
// "IsFalseStartWindow" that is no bool.
bool parseSequenceDocument(const QJsonDocument& document, SequenceDocument* out);
QJsonDocument sequenceToDocument(const SequenceDocument& sequence);

enum class StartingListError { None, Name, Id, List, BibNumber, Time, Date };

struct StartingListEntry {
    int bibNumber = 0;
    qint64 startTime = 0; // ticks, absolute
};

struct StartingListDocument {
    QString id;
    QString name;
    QVector<StartingListEntry> entries;
};

// today: midnight of the current day in ticks, for entries without "Date".
// A "StartingList" that is no array, or an entry that is no object, is
// List. An entry's values are read strictly: a "BibNumber" that is no
// whole number from 1 on, a "Time" or "Date" that is not in the form the
// documents name (DateTime::strictTime, strictDate). On an error *out is
// left untouched and *errorRow (when given) names the entry that did not
// read, counted from 1 (0: the document's own keys).
StartingListError parseStartingListDocument(const QJsonDocument& document, qint64 today,
                                            StartingListDocument* out, int* errorRow = nullptr);

// The English text of an error, translated in the context "Sema".
const char* startingListErrorText(StartingListError error);

// The starting-list screen's view of a document, values taken unchecked;
// empty for an empty document.
QVariantMap startingListForScreen(const QJsonDocument& document);

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
