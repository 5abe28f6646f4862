#pragma once

// The starting list of a spreadsheet's first sheet: from row 1, the bib
// number in column 1, the start time in column 2 (a time cell or a text)
// and the date in column 3 (optional). QtCore only, so that the reader's
// fuzzer turns every sheet it reads into a list.

#include "SpreadsheetReader.h"

#include <QJsonArray>
#include <QString>

#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

namespace StartingListSheet {

// How the start light reads a time of day (":" and ".") and a date
// (day/month/year with "/").
struct Readers {
    std::function<bool(const QString&)> isTimeOfDay;
    std::function<bool(const QString&)> isDate;
};

// A number cell holding a whole number within an int, or a text cell
// holding one; any other value (a fraction, NaN, 1e300) is no bib.
bool bibOf(const SpreadsheetCell& cell, int* bib);

struct List {
    // {"BibNumber", "Time"[, "Date"]} per row, up to the first row whose bib
    // or time cell has no value, whose bib is none or 0, or whose time does
    // not read; a date that does not read is left out.
    QJsonArray entries;
    // The row the list ended at when it or a later row still holds a bib
    // (or a bib's formula saved without its result), or when the row holds
    // a formula saved without its result, else 0: the rest of the list is
    // not read, and the user must be told where.
    int endedAtRow = 0;
    // The list ended at a formula saved without its result, in that row
    // (endedAtRow too); else 0.
    int formulaRow = 0;
};
List read(const SpreadsheetSheet& sheet, const Readers& readers);

// The entries of read().
QJsonArray entries(const SpreadsheetSheet& sheet, const Readers& readers);

// What the user is told of a list that ended at a row while it or later
// rows hold bibs, translated where the start light's texts are; "%1" is the row.
constexpr const char* endedEarlyText =
    QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "Starting list ends at row %1, later rows hold bib numbers");
// The same where the row's formula has no result saved (an .xls written by
// a program that computes nothing): saving the book in a spreadsheet
// program keeps the results.
constexpr const char* unsavedFormulaText =
    QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "a formula without a saved result in row %1: open and save the file once");

} // namespace StartingListSheet

} // namespace UI
} // namespace Korvex
} // namespace Vt
