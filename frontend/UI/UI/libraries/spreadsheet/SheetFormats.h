#pragma once

// What the .xlsx and .xls readers share: number formats that make a number
// a date or a time, serial day numbers, and the text a book may take.

#include "SpreadsheetReader.h"

namespace Vt {
namespace Korvex {
namespace UI {
namespace SpreadsheetReader {

enum class FormatKind { None, Date, Time, DateTime };

// A format code ("hh:mm:ss", "dd/mm/yy", "[Red]0.00") by the letters it
// shows outside quotes, brackets and escapes.
FormatKind classifyCode(const QString& code);
// The built-in formats by number (14-22, 45-47 are dates and times).
FormatKind classifyBuiltin(int id);

// Serial day numbers of the 1900 or 1904 system; false for none. *date is
// invalid where the serial's day is none (day 0 or 60 of the 1900 system).
bool serialToDateTime(double serial, bool date1904, QDate* date, QTime* time);

// A number cell, or the date, time or both its format shows.
SpreadsheetCell numberCell(double number, FormatKind kind, bool date1904);

// Characters of text a book has taken so far, against maxTextChars.
bool spendText(qint64* used, qint64 chars, QString* error);

} // namespace SpreadsheetReader
} // namespace UI
} // namespace Korvex
} // namespace Vt
