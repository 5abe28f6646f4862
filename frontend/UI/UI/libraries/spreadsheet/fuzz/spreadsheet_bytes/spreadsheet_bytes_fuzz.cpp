// Any bytes as an .xlsx (read from memory) and as an .xls (through a file,
// read in its child process): never a crash, a failure is an
// empty sheet, and a sheet that loads keeps within the row, column, cell
// and string caps; every sheet that loads is turned into a starting list
// (bibs from numbers of any value, under UBSan), whose entries all carry a
// bib and a time, and which names the row it ended at right after them.
#include "SpreadsheetReader.h"
#include "StartingListSheet.h"

#include <QJsonObject>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    int cells = 0;
    for (const auto& row : sheet.rows) {
        if (!row.isEmpty() && (row.firstKey() < 1 || row.lastKey() > SpreadsheetReader::maxColumns))
            std::abort();
        cells += row.size();
        for (const auto& cell : row)
            if (cell.kind == SpreadsheetCell::Text && cell.string.size() > SpreadsheetReader::maxStringChars)
                std::abort();
    }
    if (cells > SpreadsheetReader::maxCells)
        std::abort();
    // Any text reads as a time or a date here: the list runs as far as the
    // bibs let it.
    StartingListSheet::Readers readers;
    readers.isTimeOfDay = [](const QString& text) { return !text.isEmpty(); };
    readers.isDate = [](const QString& text) { return !text.isEmpty(); };
    const StartingListSheet::List list = StartingListSheet::read(sheet, readers);
    for (const auto& entry : list.entries) {
        const QJsonObject o = entry.toObject();
        if (o.value(QStringLiteral("BibNumber")).toInt() == 0 || o.value(QStringLiteral("Time")).toString().isEmpty())
            std::abort();
    }
    // The entries are rows 1 on; a list cut short ends at the row after them.
    if (list.endedAtRow != 0 && list.endedAtRow != list.entries.size() + 1)
        std::abort();
}

// The .xls child reads files only: one per fuzzing process, removed at its end.
struct XlsFile {
    QString path = QDir::tempPath() + QStringLiteral("/spreadsheet_bytes_%1.xls").arg(::getpid());
    ~XlsFile() { QFile::remove(path); }
};

const QString& xlsPath()
{
    static const XlsFile file;
    return file.path;
}

} // namespace

// The runner passes no per-target options: the memory cap is set here
// unless the command line gives one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-rss_limit_mb=", 14) == 0)
            return 0;
    static std::vector<char*> args;
    static char limit[] = "-rss_limit_mb=512";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, limit);
    args.push_back(nullptr);
    *argv = args.data();
    ++*argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    check(SpreadsheetReader::readXlsxBytes(bytes));

    QFile file(xlsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    check(SpreadsheetReader::readXlsFile(xlsPath()));
    return 0;
}
