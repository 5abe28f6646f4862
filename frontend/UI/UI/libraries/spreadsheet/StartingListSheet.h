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

// {"BibNumber", "Time"[, "Date"]} per row, up to the first row whose bib or
// time cell has no value, whose bib is none or 0, or whose time does not
// read; a date that does not read is left out.
QJsonArray entries(const SpreadsheetSheet& sheet, const Readers& readers);

} // namespace StartingListSheet

} // namespace UI
} // namespace Korvex
} // namespace Vt
