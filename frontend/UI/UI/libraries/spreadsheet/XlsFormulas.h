#pragma once

// The results an .xls keeps in its formula records, which freexl leaves
// out: decoded from the bytes of the book's workbook stream (BIFF5 or
// BIFF8), knowing no files. Every record is checked against the stream's
// end; a stream that does not hold together gives an error, never a guess.

#include "SpreadsheetReader.h"

#include <QVector>

namespace Vt {
namespace Korvex {
namespace UI {
namespace XlsFormulas {

struct Cell {
    int row; // from 1
    int column; // from 1
    // A number (a date or a time by its format), a text (an empty one for
    // a formula that gives ""), a boolean, an error as its text ("#DIV/0!"),
    // or SpreadsheetCell::Formula where the record holds no result known:
    // in a book whose formulas all keep an empty text, the one result a
    // writer that computes nothing stores, and a result of a kind unknown.
    SpreadsheetCell value;
};

struct Results {
    QVector<Cell> cells; // the first worksheet's formulas, in record order
    // The first worksheet's place in the book's list of sheets, which
    // counts chart and other sheets too (from 0).
    int sheetIndex = -1;
    QString error; // empty when the stream was read
};

// The first worksheet's formula results. At most maxCells formulas and
// maxTextChars characters of text results.
Results read(const QByteArray& workbookStream);

} // namespace XlsFormulas
} // namespace UI
} // namespace Korvex
} // namespace Vt
