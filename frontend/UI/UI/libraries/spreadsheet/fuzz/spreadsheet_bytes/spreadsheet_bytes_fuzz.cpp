// Any bytes as an .xlsx, read from memory: never a crash, a failure is an
// empty sheet, and a sheet that loads keeps within the row, column and
// string caps. The .xls path is left out: freexl_open itself overruns a
// stack buffer on crafted files within seconds, which no wrapper here can
// catch in-process.
#include "SpreadsheetReader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace Vt::Korvex::UI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const SpreadsheetSheet sheet = SpreadsheetReader::readXlsxBytes(bytes);
    if (!sheet.ok()) {
        if (!sheet.rows.isEmpty())
            std::abort();
        return 0;
    }
    if (!sheet.rows.isEmpty() && (sheet.rows.firstKey() < 1 || sheet.rows.lastKey() > SpreadsheetReader::maxRows))
        std::abort();
    for (const auto& row : sheet.rows) {
        if (!row.isEmpty() && (row.firstKey() < 1 || row.lastKey() > SpreadsheetReader::maxColumns))
            std::abort();
        for (const auto& cell : row)
            if (cell.kind == SpreadsheetCell::Text && cell.string.size() > SpreadsheetReader::maxStringChars)
                std::abort();
    }
    return 0;
}
