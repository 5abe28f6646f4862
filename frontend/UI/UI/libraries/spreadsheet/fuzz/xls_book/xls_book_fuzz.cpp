// Any bytes as an .xls workbook stream: never a crash, an error gives no
// cells, and what is read keeps within the cell and text bounds.
#include "XlsBook.h"

#include <cstdint>
#include <cstdlib>

using namespace Vt::Korvex::UI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const XlsBook::Sheet results =
        XlsBook::read(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!results.error.isEmpty() && !results.cells.isEmpty())
        std::abort();
    if (results.cells.size() > SpreadsheetReader::maxCells)
        std::abort();
    qint64 text = 0;
    for (const XlsBook::Cell& cell : results.cells) {
        if (cell.row < 1 || cell.row > 65536 || cell.column < 1 || cell.column > 65536)
            std::abort();
        if (cell.value.kind == SpreadsheetCell::Text) {
            if (cell.value.string.size() > SpreadsheetReader::maxStringChars)
                std::abort();
            text += cell.value.string.size();
        }
    }
    if (text > SpreadsheetReader::maxTextChars)
        std::abort();
    return 0;
}
