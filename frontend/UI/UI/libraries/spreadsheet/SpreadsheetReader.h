#pragma once

// Read-only access to the first sheet of an .xlsx or .xls file, as typed
// cells. Files come from USB drives, so every input is capped and any fault
// gives an empty sheet with a reason; nothing here throws.

#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QString>
#include <QTime>

#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

struct SpreadsheetCell {
    // Formula: a formula whose result the file does not hold, so that a
    // list can tell it from an empty cell.
    enum Kind { Text, Number, Bool, Date, Time, DateTime, Formula };
    Kind kind = Text;
    QString string; // Text
    double number = 0; // Number, Bool (0/1)
    QDate date; // Date, DateTime
    QTime time; // Time, DateTime

    // Time as "HH:mm:ss", date as "dd/MM/yy", date and time both, whole
    // numbers without decimals, booleans TRUE/FALSE, text unchanged, a
    // formula without its result empty.
    QString text() const;
};

struct SpreadsheetSheet {
    // rows[row][column], both counted from 1; cells without a value are absent.
    QMap<int, QMap<int, SpreadsheetCell>> rows;
    QString error; // empty on success
    // The sheet holds a chart or another drawn object (a sheet without
    // cells is then one that holds a chart only).
    bool drawing = false;

    bool ok() const { return error.isEmpty(); }
    const SpreadsheetCell* cell(int row, int column) const;
};

namespace SpreadsheetReader {

constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
constexpr qint64 maxPartBytes = 32 * 1024 * 1024;
constexpr int maxRows = 100000;
// The longest string; no text, comment, CDATA section or processing
// instruction of a part may be longer either, nor a tag's names and the
// spaces between them, in bytes.
constexpr int maxStringChars = 1024 * 1024;
constexpr int maxColumns = 16384;
// A book holds no more than a starting list needs (three columns of
// maxRows rows): cells with a value, and characters of text (the shared
// strings once, every other text cell by its own).
constexpr int maxCells = 3 * maxRows;
constexpr qint64 maxTextChars = 4 * 1024 * 1024;
// The XML reader keeps every open element, so a part nested without end
// would take memory without end; a book needs fewer than ten levels.
constexpr int maxXmlDepth = 64;
// It also compares every attribute of an element with every other one, and
// looks each prefix up among the namespaces declared around it: both are
// bounded (a book needs a few dozen).
constexpr int maxXmlAttributes = 256;
// The attribute values of one tag together: twice the longest a book is
// known to need (a number format of 4 Mi characters).
constexpr int maxXmlValueChars = 8 * 1024 * 1024;
// Before the XML reader makes a string, its characters are counted on the
// part's bytes: a byte is one, but for up to three continuation bytes after
// a lead byte, and in a text or an attribute value a reference ("&amp;",
// "&#x10FFFF;") is one if it is no longer than this, else its bytes count.
// So no string within its bound is refused (unless it holds a reference
// padded with zeros beyond this), and none the reader makes from a part
// that passes is longer than four times its bound in UTF-16 units (a
// reference gives at most two, invalid bytes one each).
constexpr int maxReferenceBytes = 16;
// .xls is read (XlsBook) in a short-lived child process: whatever a crafted
// file makes of the reader, a crash, a hang or a flood there gives an empty
// sheet.
// Its answer is no larger than maxCells cells and maxTextChars characters.
constexpr qint64 maxXlsAnswerBytes = 32 * 1024 * 1024;
// The child is bounded by the CPU time it used, not by the clock: on a busy
// machine a sound book may wait long for its share. Only a child that does
// not run at all (its CPU time standing still) is ended by the clock.
constexpr unsigned xlsChildSeconds = 10;
constexpr unsigned xlsChildIdleSeconds = 30;
constexpr unsigned long xlsChildExtraBytes = 512ul * 1024 * 1024;

// Asked while a book is read: true ends the reading (an .xls child is
// killed) with an empty sheet. An .xlsx asks before each part, every
// 64 KiB inflated, every MiB of a part's markup checked, every thousand or
// so XML tokens and after each piece of a string's text.
using Cancel = std::function<bool()>;

// By the last suffix of the name, case aside (DocumentFiles): "xlsx" or
// "xls"; anything else is an error.
SpreadsheetSheet readFile(const QString& path, const Cancel& cancelled = Cancel());
SpreadsheetSheet readXlsxFile(const QString& path, const Cancel& cancelled = Cancel());
SpreadsheetSheet readXlsxBytes(const QByteArray& bytes, const Cancel& cancelled = Cancel());
SpreadsheetSheet readXlsFile(const QString& path, const Cancel& cancelled = Cancel());

// Tests only: runs in the .xls child before the reader, given the answer pipe,
// to play a crash, a hang or a garbled answer.
void setXlsChildHookForTests(void (*hook)(int answerFd));
// Tests only: other bounds of the child's CPU time and of the time it may
// stand still, in milliseconds; 0 for the usual ones.
void setXlsChildLimitsForTests(qint64 cpuMs, qint64 idleMs);

} // namespace SpreadsheetReader

} // namespace UI
} // namespace Korvex
} // namespace Vt
