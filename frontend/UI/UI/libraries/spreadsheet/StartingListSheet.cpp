#include "StartingListSheet.h"

#include <QJsonObject>

#include <cmath>

namespace Vt {
namespace Korvex {
namespace UI {

namespace StartingListSheet {

namespace {

bool hasValue(const SpreadsheetCell* cell)
{
    return cell && !(cell->kind == SpreadsheetCell::Text && cell->string.isEmpty());
}

bool isFormula(const SpreadsheetCell* cell)
{
    return cell && cell->kind == SpreadsheetCell::Formula;
}

} // namespace

bool bibOf(const SpreadsheetCell& cell, int* bib)
{
    if (cell.kind == SpreadsheetCell::Number) {
        // Range first: the cast of NaN or of a value beyond an int is
        // undefined. NaN fails both comparisons.
        const double n = cell.number;
        if (!(n >= -2147483648.0 && n <= 2147483647.0) || n != std::trunc(n))
            return false;
        *bib = static_cast<int>(n);
        return true;
    }
    if (cell.kind != SpreadsheetCell::Text)
        return false;
    bool ok = false;
    *bib = cell.string.toInt(&ok);
    return ok;
}

List read(const SpreadsheetSheet& sheet, const Readers& readers)
{
    QJsonArray list;
    int row = 1;
    for (;; ++row) {
        const SpreadsheetCell* bibCell = sheet.cell(row, 1);
        const SpreadsheetCell* timeCell = sheet.cell(row, 2);
        const SpreadsheetCell* dateCell = sheet.cell(row, 3);
        // What a formula saved without its result computes is not known: the
        // list cannot go on past it, and must not end there unnoticed.
        if (isFormula(bibCell) || isFormula(timeCell)
            || (hasValue(bibCell) && hasValue(timeCell) && isFormula(dateCell)))
            return {list, row, row};
        if (!hasValue(bibCell) || !hasValue(timeCell))
            break;
        const QString time = timeCell->kind == SpreadsheetCell::Time
                                 ? timeCell->time.toString(QStringLiteral("HH:mm:ss"))
                                 : timeCell->text();
        QString date;
        const bool hasDate = hasValue(dateCell);
        if (hasDate)
            date = dateCell->kind == SpreadsheetCell::Date || dateCell->kind == SpreadsheetCell::DateTime
                       ? dateCell->date.toString(QStringLiteral("dd/MM/yy"))
                       : dateCell->text();
        int bib = 0;
        if (!bibOf(*bibCell, &bib) || bib == 0)
            break;
        if (!readers.isTimeOfDay(time))
            break;
        QJsonObject entry{{QStringLiteral("BibNumber"), bib}, {QStringLiteral("Time"), time}};
        if (hasDate && readers.isDate(date))
            entry.insert(QStringLiteral("Date"), date);
        list.append(entry);
    }
    // Rows are kept in order: only the end row and those after it are
    // looked at. The end row's own bib counts: its time may be a formula.
    for (auto r = sheet.rows.lowerBound(row); r != sheet.rows.constEnd(); ++r) {
        auto bibCell = r->constFind(1);
        int bib = 0;
        if (bibCell != r->constEnd()
            && (bibCell->kind == SpreadsheetCell::Formula || (bibOf(*bibCell, &bib) && bib != 0)))
            return {list, row, 0};
    }
    return {list, 0, 0};
}

QJsonArray entries(const SpreadsheetSheet& sheet, const Readers& readers)
{
    return read(sheet, readers).entries;
}

} // namespace StartingListSheet

} // namespace UI
} // namespace Korvex
} // namespace Vt
