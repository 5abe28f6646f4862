#pragma once

// The first worksheet of an .xls, read from the bytes of the book's workbook
// stream (BIFF5 or BIFF8) as LibreOffice and xlrd read it: the globals
// (formats, shared strings, the sheet list), then the worksheet's cell and
// formula records, passing over chart and other substreams. Knows no
// files. Every record is checked against the stream's end; a stream that
// does not hold together gives an error, never a guess.

#include "SpreadsheetReader.h"

#include <QVector>

namespace Vt {
namespace Korvex {
namespace UI {
namespace XlsBook {

struct Cell {
    int row; // from 1
    int column; // from 1
    // A number (a date or a time by its format), a text, a boolean, an
    // error as its text ("#DIV/0!"); for a formula its kept result, or
    // SpreadsheetCell::Formula where the record holds no result known: an
    // empty text in a book whose writer computes nothing (no writer's mark,
    // no other result kept), and a result of a kind unknown.
    SpreadsheetCell value;
};

struct Sheet {
    // The first worksheet's cells that hold a value, in record order.
    QVector<Cell> cells;
    // The first worksheet's place in the book's list of sheets, which
    // counts chart and other sheets too (from 0).
    int sheetIndex = -1;
    // The sheet holds a chart or another drawn object.
    bool drawing = false;
    QString error; // empty when the stream was read
};

// At most maxCells cells with a value and maxTextChars characters of text in
// them (a shared string counts in every cell that shows it, as each cell is
// handed on with its own), as many in the shared strings, no text longer
// than maxStringChars.
Sheet read(const QByteArray& workbookStream);

} // namespace XlsBook
} // namespace UI
} // namespace Korvex
} // namespace Vt
