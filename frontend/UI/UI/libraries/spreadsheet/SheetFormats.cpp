#include "SheetFormats.h"

#include <cmath>

namespace Vt {
namespace Korvex {
namespace UI {
namespace SpreadsheetReader {

// Date/time letters count only outside quotes, brackets and escapes; with h
// or s present "m" is minutes, alone it is a month.
FormatKind classifyCode(const QString& code)
{
    QString bare;
    for (int i = 0; i < code.size(); ++i) {
        QChar c = code.at(i);
        if (c == QLatin1Char('"')) {
            int end = code.indexOf(QLatin1Char('"'), i + 1);
            i = end < 0 ? code.size() : end;
        } else if (c == QLatin1Char('[')) {
            int end = code.indexOf(QLatin1Char(']'), i + 1);
            i = end < 0 ? code.size() : end;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
        } else if (c == QLatin1Char(';')) {
            break; // the positive section decides
        } else {
            bare += c.toLower();
        }
    }
    bool date = bare.contains(QLatin1Char('y')) || bare.contains(QLatin1Char('d'));
    bool time = bare.contains(QLatin1Char('h')) || bare.contains(QLatin1Char('s'));
    if (code.contains(QLatin1String("[h]"), Qt::CaseInsensitive) || code.contains(QLatin1String("[m"), Qt::CaseInsensitive)
        || code.contains(QLatin1String("[s]"), Qt::CaseInsensitive))
        time = true;
    if (!date && !time && bare.contains(QLatin1Char('m')))
        date = true; // "mmm" alone is a month
    if (date && time)
        return FormatKind::DateTime;
    if (date)
        return FormatKind::Date;
    if (time)
        return FormatKind::Time;
    return FormatKind::None;
}

FormatKind classifyBuiltin(int id)
{
    if (id >= 14 && id <= 17)
        return FormatKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return FormatKind::Time;
    if (id == 22)
        return FormatKind::DateTime;
    return FormatKind::None;
}

// The 1900 system counts a 29 Feb 1900 that never was (serial 60), so
// serials from 61 on are one day ahead; its day 0 is no day either (shown as
// "0 January 1900"): LibreOffice saves a formula's "" in a cell formatted as
// a date as 0, and xlrd reads it as a time alone. The 1904 system starts at
// 0 = 1 Jan 1904. The fraction is rounded to the nearest second.
bool serialToDateTime(double serial, bool date1904, QDate* date, QTime* time)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0)
        return false;
    qint64 seconds = std::llround(serial * 86400.0);
    qint64 days = seconds / 86400;
    *time = QTime(0, 0).addSecs(static_cast<int>(seconds % 86400));
    if (date1904) {
        *date = QDate(1904, 1, 1).addDays(days);
    } else if (days == 0 || days == 60) {
        *date = QDate(); // day 0, the phantom leap day
    } else if (days < 60) {
        *date = QDate(1899, 12, 31).addDays(days);
    } else {
        *date = QDate(1899, 12, 30).addDays(days);
    }
    return true;
}

SpreadsheetCell numberCell(double number, FormatKind kind, bool date1904)
{
    SpreadsheetCell cell;
    cell.kind = SpreadsheetCell::Number;
    cell.number = number;
    QDate date;
    QTime time;
    if (kind == FormatKind::None || !serialToDateTime(number, date1904, &date, &time))
        return cell;
    if (kind == FormatKind::Time) {
        cell.kind = SpreadsheetCell::Time;
        cell.time = time;
    } else if (date.isValid()) {
        cell.kind = kind == FormatKind::Date ? SpreadsheetCell::Date : SpreadsheetCell::DateTime;
        cell.date = date;
        cell.time = time;
    }
    return cell;
}

bool spendText(qint64* used, qint64 chars, QString* error)
{
    *used += chars;
    if (*used > maxTextChars) {
        *error = QStringLiteral("too much text");
        return false;
    }
    return true;
}

} // namespace SpreadsheetReader
} // namespace UI
} // namespace Korvex
} // namespace Vt
