// sheet2json on whole .xls lists: one whose start times or bibs are formulas
// saved without their results loads its first entry only, and the tool says
// at which row the list ended, also when that row is the last; one of plain
// times, and one whose formulas were saved with their results (the usual
// =A1+1 numbering), load whole.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
# Bibs numbered by formulas, with the results a spreadsheet program saves
# and without; times by formulas with their results.
for name, kept, rows in (("bibs50.xls", True, 50), ("bibs120.xls", True, 120), ("bibs_none.xls", False, 120)):
    wb = xlwt.Workbook(); ws = wb.add_sheet("first")
    ws.write(0, 0, 1)
    ws.write(0, 1, datetime.time(9, 0, 0), tf)
    for r in range(1, rows):
        ws.write(r, 0, Kept("A%d+1" % r, r + 1) if kept else xlwt.Formula("A%d+1" % r))
        ws.write(r, 1, Kept("B%d+TIME(0,1,0)" % r, datetime.time(9 + r // 60, r % 60, 0)), tf)
    wb.save(sys.argv[1] + "/" + name)
)py";
    QProcess python;
    python.start(QStringLiteral(SHEET2JSON_PYTHON),
                 {QStringLiteral("-c"), QString::fromUtf8(script), dir.path(), QStringLiteral(KEPT_RESULTS_DIR)});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    const struct {
        const char* file;
        int exitCode;
        int entries;
        const char* said;
    } table[] = {
        {"formulas.xls", 3, 1, "Starting list ends at row 2, later rows hold bib numbers"},
        {"formulas2.xls", 3, 1, "Starting list ends at row 2, later rows hold bib numbers"},
        {"plain.xls", 0, 200, ""},
        {"bibs50.xls", 0, 50, ""},
        {"bibs120.xls", 0, 120, ""},
        {"bibs_none.xls", 3, 1, "Starting list ends at row 2, later rows hold bib numbers"},
    };
    for (const auto& row : table) {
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

} // namespace
