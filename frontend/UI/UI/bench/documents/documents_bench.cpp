// Figures, not checks:
//  1. a 1,000-row .xlsx into the starting-list document, against unzipping
//     its sheet and shared strings to memory plus a bare XML token scan;
//  2. the same list as .xls (read in the child process), against freexl
//     opening it in-process plus a loop over its cells;
//  3. a lookup by id among 200 documents (the last matches), against
//     reading the same files raw;
//  4. books whose one cell text is far beyond the longest string (one text
//     of 32 M characters; four pieces of 1 M; thirty pieces of 1 M; one
//     text in UTF-16 and UTF-32, thirty pieces in UTF-16), refused: time
//     and the peak memory it adds, against unzipping the same part to
//     memory (for UTF-16 and UTF-32 twice and four times the UTF-8 bytes).
#include "FileSystemProxyModel.h"
#include "PeakMemory.h"
#include "SpreadsheetReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <freexl.h>
#include <malloc.h>
#include <unzip.h>

#include "bench_figures.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Vt::Korvex::UI;

namespace {

// Median time of one call in milliseconds. A single slow run, such as a first one with cold
// caches, hardly moves it.
double medianMs(int runs, const std::function<void()>& work)
{
    return benchfig::percentile(benchfig::times<std::milli>(runs, [&](int) { work(); }), 0.5);
}

// Returns the unpacked bytes of one part of the archive, or an empty array if the part cannot be
// found or opened. The floors use it to unpack a sheet without interpreting it.
QByteArray unzipPart(unzFile zip, const char* name)
{
    QByteArray out;
    if (unzLocateFile(zip, name, 0) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
        return out;
    char buffer[65536];
    int n;
    // Zero marks the end of the part and a negative value an error. Either ends the loop, so after
    // an error the bytes read so far are returned.
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    unzCloseCurrentFile(zip);
    return out;
}

// Counts the XML tokens and looks at none of them, which is about the least a parser can do with a
// sheet. atEnd() also turns true on malformed input, so the loop ends there too.
int scan(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    int tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    return tokens;
}

// Results of the measured work are added here. Being volatile, it keeps the compiler from dropping
// work whose result nobody reads; the sum itself means nothing.
volatile int sink = 0;

// The resident memory the work adds at its peak, in MiB: memory freed
// earlier is given back and the peak reset to what is resident now before
// it runs.
double peakMiB(const std::function<void()>& work)
{
    // Without this the work could refill heap pages that earlier work had freed but that are still
    // resident, and its peak would come out too low.
    malloc_trim(0);
    // A result of -1 means the peak could not be reset, so no figure was taken.
    if (!resetPeakMemory())
        return -1;
    const qint64 before = peakMemory();
    work();
    // Both readings are in bytes: a peak 33554432 bytes higher gives 32.0.
    return (peakMemory() - before) / (1024.0 * 1024.0);
}

// Prints one line with the measured time, its floor and their ratio: 30 ms over a floor of 20 ms
// shows 1.50. A goal of 0 means there is none and leaves that part out. Goals are printed beside
// the ratio but not enforced.
void report(const char* what, double ours, double floor, double goal)
{
    std::printf("%-46s %8.2f ms   floor %8.2f ms   ratio %5.2f", what, ours, floor, ours / floor);
    if (goal > 0)
        std::printf(" (goal <= %.1f)", goal);
    std::printf("\n");
}

} // namespace

// Writes its own input into a temporary folder, which is removed at the end, then measures the
// normal list, the refused books and the lookup in turn. Each figure stands beside a floor, the
// same input handled with as little work as possible. The exit code is 1 only when the books
// cannot be written; a missed goal does not change it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Silences Qt's messages, so that they neither mix with the figures nor add the time of
    // printing to them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir dir;
    const QString books = dir.path();

    // The 1,000-row list, as .xlsx and .xls, written by the Python writers.
    const char* script = R"(
import datetime, sys, openpyxl, xlwt
out = sys.argv[1]
wb = openpyxl.Workbook(); ws = wb.active
xb = xlwt.Workbook(); xs = xb.add_sheet("first")
tf = xlwt.easyxf(num_format_str="HH:MM:SS"); df = xlwt.easyxf(num_format_str="DD/MM/YY")
for r in range(1000):
    t = datetime.time(8 + r // 3600 % 10, r // 60 % 60, r % 60); d = datetime.date(2025, 3, 5)
    ws.cell(row=r + 1, column=1, value=r + 1)
    ws.cell(row=r + 1, column=2, value=t).number_format = "hh:mm:ss"
    ws.cell(row=r + 1, column=3, value=d).number_format = "dd/mm/yy"
    ws.cell(row=r + 1, column=4, value="Runner %d" % r)
    xs.write(r, 0, r + 1); xs.write(r, 1, t, tf); xs.write(r, 2, d, df); xs.write(r, 3, "Runner %d" % r)
wb.save(out + "/list.xlsx"); xb.save(out + "/list.xls")
)";
    // Row r of the list holds r + 1, a time counted in seconds from 08:00:00, a fixed date and a
    // name. The last one, r = 999, is 1000, 08:16:39 and "Runner 999".
    QProcess python;
    python.start(QStringLiteral(BENCH_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), books});
    // Waits up to two minutes. The exit code is looked at only once the process has finished, and
    // a Python that cannot be started also ends here.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        std::fprintf(stderr, "cannot write the books: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    const QString xlsx = books + "/list.xlsx";
    const QString xls = books + "/list.xls";
    // Both formats are converted once before the timing. The counts show whether they gave the
    // same list; with differing counts the times below could not be compared.
    const int entries = FileSystemProxyModel::convertSpreadsheet(xlsx).object().value("StartingList").toArray().size();
    const int xlsEntries = FileSystemProxyModel::convertSpreadsheet(xls).object().value("StartingList").toArray().size();
    std::printf("entries: .xlsx %d, .xls %d\n", entries, xlsEntries);

    const double ours = medianMs(30, [&] { sink += FileSystemProxyModel::convertSpreadsheet(xlsx).isNull(); });
    // The floor reads the raw file, unpacks the two parts that hold the list and scans their
    // tokens. The part names are those that openpyxl gives to the first sheet and the shared
    // strings.
    const double floor = medianMs(30, [&] {
        QFile f(xlsx);
        f.open(QIODevice::ReadOnly);
        f.readAll();
        unzFile zip = unzOpen64(QFile::encodeName(xlsx).constData());
        sink += scan(unzipPart(zip, "xl/worksheets/sheet1.xml")) + scan(unzipPart(zip, "xl/sharedStrings.xml"));
        unzClose(zip);
    });
    report("1,000-row .xlsx -> document", ours, floor, 2.0);
    // Set against the same floor as the whole conversion, so the difference between the two lines
    // is the cost of building the document from the rows.
    report("  of which reading the sheet", medianMs(30, [&] { sink += SpreadsheetReader::readFile(xlsx).rows.size(); }),
           floor, 0);
    std::printf("%-46s %s\n", "", ours < 50 ? "under 50 ms" : "OVER 50 ms");

    const double oursXls = medianMs(30, [&] { sink += FileSystemProxyModel::convertSpreadsheet(xls).isNull(); });
    // Opens the workbook in this process and visits each cell of the first sheet, 1000 rows by 4
    // columns, so 4000 cells. The sheet has to be selected before its size and cells can be asked
    // for.
    const double floorXls = medianMs(30, [&] {
        const void* handle = nullptr;
        if (freexl_open(QFile::encodeName(xls).constData(), &handle) != FREEXL_OK)
            return;
        freexl_select_active_worksheet(handle, 0);
        unsigned rows = 0;
        unsigned short columns = 0;
        freexl_worksheet_dimensions(handle, &rows, &columns);
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue v;
                freexl_get_cell_value(handle, r, c, &v);
                sink += v.type;
            }
        freexl_close(handle);
    });
    report("same list as .xls (child process)", oursXls, floorXls, 0);
    report("  of which reading the sheet", medianMs(30, [&] { sink += SpreadsheetReader::readFile(xls).rows.size(); }),
           floorXls, 0);

    {
        // Content that is no workbook gives the child nothing to read, so what remains is the cost
        // of the process itself. Compare it with the line above to see how much of the .xls time
        // is reading.
        const QString tiny = books + "/tiny.xls";
        QFile f(tiny);
        f.open(QIODevice::WriteOnly);
        f.write("not a workbook");
        f.close();
        report("  a child that reads nothing (fork and wait)",
               medianMs(30, [&] { sink += SpreadsheetReader::readFile(tiny).rows.size(); }), floorXls, 0);
    }

    // One cell's text far beyond the longest string, read and refused.
    const char* huge = R"py(
import sys, zipfile
M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P = "http://schemas.openxmlformats.org/package/2006/relationships"
def pieces(n):
    return "<![CDATA[%s]]>" % ("x" * 1000000) * n
for name, text, codec in (("huge.xlsx", "x" * 32000000, "utf-8"), ("pieces.xlsx", pieces(4), "utf-8"),
                          ("pieces30.xlsx", pieces(30), "utf-8"), ("huge_utf16.xlsx", "x" * 16000000, "utf-16"),
                          ("huge_utf32.xlsx", "x" * 8000000, "utf-32"), ("pieces30_utf16.xlsx", pieces(30), "utf-16")):
    with zipfile.ZipFile(sys.argv[1] + "/" + name, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="r" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (P, R))
        z.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet r:id="s"/></sheets></workbook>' % (M, R))
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="%s"><Relationship Id="s" Type="%s/worksheet" Target="sheet1.xml"/></Relationships>' % (P, R))
        z.writestr("xl/sheet1.xml", ('<worksheet xmlns="%s"><sheetData><row><c t="str"><v>%s</v></c></row></sheetData></worksheet>' % (M, text)).encode(codec))
)py";
    // The process object can be started again because its first run has ended. The three huge
    // books hold 32, 16 and 8 million characters at 1, 2 and 4 bytes each, so their sheets all
    // unpack to about 32 million bytes and their floors are comparable.
    python.start(QStringLiteral(BENCH_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(huge), books});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        std::fprintf(stderr, "cannot write the books: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    for (const char* name :
         {"huge.xlsx", "pieces.xlsx", "pieces30.xlsx", "huge_utf16.xlsx", "huge_utf32.xlsx", "pieces30_utf16.xlsx"}) {
        const QString book = books + "/" + name;
        // This first reading is not measured. Its error text is printed below, so that the figures
        // can be seen to belong to a refusal and not to a book that was read.
        const QString why = SpreadsheetReader::readFile(book).error;
        // These books are written by the script above, which puts the sheet directly under xl,
        // unlike the list from openpyxl.
        auto unzipSheet = [&] {
            unzFile zip = unzOpen64(QFile::encodeName(book).constData());
            sink += unzipPart(zip, "xl/sheet1.xml").size();
            unzClose(zip);
        };
        // One run each: peakMiB() resets the peak before its work, so the first figure does not
        // carry over into the second. A printed -1.0 means that there was no measurement.
        const double peak = peakMiB([&] { sink += SpreadsheetReader::readFile(book).rows.size(); });
        const double floorPeak = peakMiB(unzipSheet);
        std::printf("%s: \"%s\"\n", name, qUtf8Printable(why));
        // Five runs instead of thirty, as each one goes through tens of megabytes for some of
        // these books.
        report("  refused", medianMs(5, [&] { sink += SpreadsheetReader::readFile(book).rows.size(); }),
               medianMs(5, unzipSheet), 0);
        std::printf("  peak memory added %7.1f MiB   floor %7.1f MiB   ratio %5.2f\n", peak, floorPeak, peak / floorPeak);
    }

    // 200 documents in the configuration folder; the last one matches.
    const QString root = books + "/media";
    QDir().mkpath(root + "/config");
    QStringList files;
    for (int i = 0; i < 200; ++i) {
        QJsonArray steps;
        // Ten steps with the times 0, -1 and so on down to -9; only the first is marked as the
        // false start window.
        for (int s = 0; s < 10; ++s)
            steps.append(QJsonObject{{"Time", -s}, {"Color", 2}, {"Sound", 1}, {"IsFalseStartWindow", s == 0}});
        // Three digits keep the order by name equal to the order by number, so seq199.json, which
        // holds id-199, sorts last.
        const QString file = root + QString::asprintf("/config/seq%03d.json", i);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(QJsonObject{{"SequenceName", QString("Sequence %1").arg(i)},
                                          {"SequenceId", QString("id-%1").arg(i)},
                                          {"Sequence", steps}})
                    .toJson());
        files << file;
    }
    const double lookup = medianMs(30, [&] {
        sink += FileSystemProxyModel::getJsonFileWithSequenceId("id-199", false, root).isNull();
    });
    // The floor lists the same folder and reads all 200 files without parsing them. The ratio
    // therefore shows what the search adds to plain reading.
    const double raw = medianMs(30, [&] {
        for (const QString& file : QDir(root + "/config").entryList({"*.json"}, QDir::Files, QDir::Name)) {
            QFile f(root + "/config/" + file);
            f.open(QIODevice::ReadOnly);
            sink += f.readAll().size();
        }
    });
    report("lookup by id among 200 documents", lookup, raw, 1.5);
    return 0;
}
