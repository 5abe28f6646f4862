// Any bytes as an .xlsx (from memory) and as an .xls (freexl reads only
// files, so through one scratch file): never a crash, a failure is an empty
// sheet, and a sheet that loads keeps within the row and string caps.
#include "SpreadsheetReader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace Vt::Korvex::UI;

namespace {

void check(const SpreadsheetSheet& sheet)
{
    if (!sheet.ok()) {
        if (!sheet.rows.isEmpty())
            std::abort();
        return;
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
}

QString scratchFile()
{
    static const QString path = [] {
        char name[] = "/tmp/spreadsheet_fuzz_XXXXXX.xls";
        int fd = mkstemps(name, 4);
        if (fd < 0)
            std::abort();
        close(fd);
        std::atexit([] { QFile::remove(scratchFile()); });
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    check(SpreadsheetReader::readXlsxBytes(bytes));

    QFile f(scratchFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
    f.close();
    check(SpreadsheetReader::readXlsFile(scratchFile()));
    return 0;
}
