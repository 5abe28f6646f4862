// sheet2json on whole .xls lists: one whose start times or bibs are formulas
// saved without their results loads its first entry only, and the tool says
// at which row the list ended, also when that row is the last; one of plain
// times, and one whose formulas were saved with their results (the usual
// =A1+1 numbering), load whole.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Outcome sheet2json(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral(SHEET2JSON), {file});
    Outcome r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs the system Python on a script that writes books into the folder
// (sys.argv[1]) with the project's writer (kept_results, on sys.argv[2]).
void writeBooks(const QTemporaryDir& dir, const char* script)
{
    QProcess python;
    python.start(QStringLiteral(SHEET2JSON_PYTHON),
                 {QStringLiteral("-c"), QString::fromUtf8(script), dir.path(), QStringLiteral(KEPT_RESULTS_DIR)});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

struct Expected {
    const char* file;
    int exitCode;
    int entries;
    const char* said;  // after "sheet2json: FILE: ", "" for nothing
};

void expectOutcomes(const QTemporaryDir& dir, const std::vector<Expected>& table)
{
    for (const Expected& row : table) {
        SCOPED_TRACE(row.file);
        const QString file = dir.filePath(QString::fromLatin1(row.file));
        const Outcome r = sheet2json(file);
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("StartingList")).toArray().size(),
                  row.entries);
        const QByteArray said = *row.said ? "sheet2json: " + file.toUtf8() + ": " + row.said + "\n" : QByteArray();
        EXPECT_EQ(r.err.toStdString(), said.toStdString());
    }
}

TEST(Sheet2Json, AListEndingBeforeRowsThatHoldBibsNamesTheRow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* script = R"py(
import datetime, sys, xlwt
sys.path.insert(0, sys.argv[2])
from kept_results import Kept
tf = xlwt.easyxf(num_format_str="HH:MM:SS")
for name, formulas, rows in (("formulas.xls", True, 200), ("formulas2.xls", True, 2), ("plain.xls", False, 200)):
    wb = xlwt.Workbook(); ws = wb.add_sheet("first")
    for r in range(rows):
        ws.write(r, 0, r + 1)
        if formulas and r > 0:
            ws.write(r, 1, xlwt.Formula("B%d+TIME(0,1,0)" % r), tf)
        else:
            ws.write(r, 1, datetime.time(9 + r // 60, r % 60, 0), tf)
    wb.save(sys.argv[1] + "/" + name)
# Bibs and times numbered by formulas, with the results a spreadsheet
# program saves and without.
for name, kept, rows in (("bibs50.xls", True, 50), ("bibs120.xls", True, 120), ("bibs_none.xls", False, 120)):
    wb = xlwt.Workbook(); ws = wb.add_sheet("first")
    ws.write(0, 0, 1)
    ws.write(0, 1, datetime.time(9, 0, 0), tf)
    for r in range(1, rows):
        ws.write(r, 0, Kept("A%d+1" % r, r + 1) if kept else xlwt.Formula("A%d+1" % r))
        ws.write(r, 1, Kept("B%d+TIME(0,1,0)" % r, datetime.time(9 + r // 60, r % 60, 0)) if kept
                 else xlwt.Formula("B%d+TIME(0,1,0)" % r), tf)
    wb.save(sys.argv[1] + "/" + name)
)py";
    ASSERT_NO_FATAL_FAILURE(writeBooks(dir, script));
    const char* unsavedAt2 = "a formula without a saved result in row 2: open and save the file once";
    expectOutcomes(dir, {
                            {"formulas.xls", 3, 1, unsavedAt2},
                            {"formulas2.xls", 3, 1, unsavedAt2},
                            {"plain.xls", 0, 200, ""},
                            {"bibs50.xls", 0, 50, ""},
                            {"bibs120.xls", 0, 120, ""},
                            {"bibs_none.xls", 3, 1, unsavedAt2},
                        });
}

// Lists as a spreadsheet program saves them in .xls: a formula that gives ""
// keeps an empty text (result type 3), and a chart moved to a sheet of its
// own may come before the list. A list numbered =IF(D2="","",A1+1) on rows
// prepared beyond its racers loads its racers and ends without a word; a
// date column of such formulas leaves the dates out. The same book saved by
// a writer that keeps no results (every formula an empty text) still names
// the row it ends at. A list behind a chart sheet is read from the first
// worksheet.
TEST(Sheet2Json, ListsSavedWithEmptyTextsAndChartSheetsLoadWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* script = R"py(
import datetime, sys, xlwt
sys.path.insert(0, sys.argv[2])
from kept_results import Kept, ChartFirst
tf = xlwt.easyxf(num_format_str="HH:MM:SS")
df = xlwt.easyxf(num_format_str="DD/MM/YY")
def at(r):
    return datetime.time(9 + r // 60, r % 60, 0)
# 30 racers named in column D, rows prepared down to row 40.
wb = xlwt.Workbook(); ws = wb.add_sheet("list")
ws.write(0, 0, 1); ws.write(0, 1, at(0), tf); ws.write(0, 3, "Runner 1")
for r in range(1, 40):
    racer = r < 30
    ws.write(r, 0, Kept('IF(D%d="","",A%d+1)' % (r + 1, r), r + 1 if racer else ""))
    ws.write(r, 1, Kept('IF(D%d="","",B%d+TIME(0,1,0))' % (r + 1, r), at(r) if racer else ""), tf)
    if racer:
        ws.write(r, 3, "Runner %d" % (r + 1))
wb.save(sys.argv[1] + "/numbered.xls")
# Five racers, bibs numbered, an optional date taken from column E: empty.
for name, kept in (("dated.xls", True), ("dated_none.xls", False)):
    wb = xlwt.Workbook(); ws = wb.add_sheet("list")
    for r in range(5):
        ws.write(r, 0, r + 1 if r == 0 else (Kept("A%d+1" % r, r + 1) if kept else xlwt.Formula("A%d+1" % r)))
        ws.write(r, 1, at(r), tf)
        ws.write(r, 2, Kept('IF(E%d="","",E%d)' % (r + 1, r + 1), "") if kept
                 else xlwt.Formula('IF(E%d="","",E%d)' % (r + 1, r + 1)), df)
    wb.save(sys.argv[1] + "/" + name)
# A chart sheet, then the list.
wb = ChartFirst(); wb.add_sheet("chart"); ws = wb.add_sheet("list")
for r in range(5):
    ws.write(r, 0, r + 1 if r == 0 else Kept("A%d+1" % r, r + 1))
    ws.write(r, 1, at(r), tf)
wb.save(sys.argv[1] + "/chart_first.xls")
)py";
    ASSERT_NO_FATAL_FAILURE(writeBooks(dir, script));
    expectOutcomes(dir, {
                            {"numbered.xls", 0, 30, ""},
                            {"dated.xls", 0, 5, ""},
                            {"dated_none.xls", 3, 0, "a formula without a saved result in row 1: open and save the file once"},
                            {"chart_first.xls", 0, 5, ""},
                        });
    // No entry of the dated list carries a date: they start today.
    const Outcome dated = sheet2json(dir.filePath(QStringLiteral("dated.xls")));
    for (const QJsonValue& entry :
         QJsonDocument::fromJson(dated.out).object().value(QStringLiteral("StartingList")).toArray())
        EXPECT_FALSE(entry.toObject().contains(QStringLiteral("Date")));
}

// Books as LibreOffice saves them, under names users give them (dates with
// dots, spaces, an upper-case suffix): each loads as xlrd reads it, entry
// for entry. One whose first sheet holds a chart alone, and one the reader
// cannot read, are refused saying why.
TEST(Sheet2Json, LibreOfficeBooksUnderTheirOwnNamesLoadAsXlrdReadsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString books = QStringLiteral(LIBREOFFICE_BOOKS "/");
    struct Book {
        const char* name; // in the folder
        const char* from; // the book copied there
    };
    const Book table[] = {
        {"lo_typed.final.xls", "lo_typed.final.xls"},
        {"dated 17.12.2026.xls", "dated 17.12.2026.xls"},
        {"numbered 17.12.xls", "numbered 17.12.xls"},
        {"chart beside.xls", "chart beside.xls"},
        {"chart sheet after.xls", "chart sheet after.xls"},
        {"hidden first.xls", "hidden first.xls"},
        {"SLALOM 17.12.XLSX", "SLALOM 17.12.XLSX"},
        {"slalom 17.12.xlsx", "SLALOM 17.12.XLSX"},
        {"Startliste 17.12.2026.xlsx", "SLALOM 17.12.XLSX"},
        {"Startliste 17.12.2026.Xls", "lo_typed.final.xls"},
    };
    for (const Book& b : table) {
        SCOPED_TRACE(b.name);
        const QString file = dir.filePath(QString::fromUtf8(b.name));
        ASSERT_TRUE(QFile::copy(books + QString::fromUtf8(b.from), file));
        QFile expected(books + QString::fromUtf8(b.from) + ".expected.json");
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
        const QJsonArray list = QJsonDocument::fromJson(expected.readAll()).array();
        ASSERT_FALSE(list.isEmpty());
        const Outcome r = sheet2json(file);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err.toStdString(), "");
        const QJsonObject document = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(document.value(QStringLiteral("StartingList")).toArray(), list) << r.out.toStdString();
        const QString name = QString::fromUtf8(b.name);
        EXPECT_EQ(document.value(QStringLiteral("StartingListName")).toString(), name.left(name.lastIndexOf('.')));
    }
    ASSERT_TRUE(QFile::copy(books + "chart sheet first.xls", dir.filePath("chart sheet first.xls")));
    QFile garbage(dir.filePath("damaged 17.12.XLS"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a book at all");
    garbage.close();
    expectOutcomes(dir, {
                            {"chart sheet first.xls", 1, 0,
                             "the first sheet holds a chart and no list: put the starting list on the first sheet "
                             "(the first sheet holds a drawing and no cell)"},
                            {"damaged 17.12.XLS", 1, 0,
                             "this .xls holds something this reader cannot read: save it as .xlsx "
                             "(not a readable xls file)"},
                        });
}

// What is no spreadsheet is read as a JSON starting list; anything else, a
// CSV file among them, is refused naming what the tool reads.
TEST(Sheet2Json, AFileOfAnotherFormatIsRefusedNamingTheFormatsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    write("race.csv", "1;09:00:00\n2;09:01:00\n");
    write("notes.txt", "bib 1 at nine\n");
    write("other.json", R"({"SequenceName":"S","SequenceId":"s","Sequence":[]})");
    write("race.json", R"({"StartingListName":"race","StartingListId":"r","StartingList":[{"BibNumber":1,"Time":"09:00:00"}]})");
    const char* formats = "sheet2json reads .xls and .xlsx spreadsheets and JSON starting lists";
    const std::string csv = std::string("not a starting list: CSV is not read, save it as .xlsx or .xls; ") + formats;
    const std::string txt = std::string("not a starting list: illegal value; ") + formats;
    const std::string seq = std::string("not a starting list; ") + formats;
    expectOutcomes(dir, {
                            {"race.csv", 1, 0, csv.c_str()},
                            {"notes.txt", 1, 0, txt.c_str()},
                            {"other.json", 1, 0, seq.c_str()},
                            {"race.json", 0, 1, ""},
                        });
}

} // namespace
