#include "SpreadsheetReader.h"
#include "StartingListSheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace Vt::Korvex::UI;
using Kind = SpreadsheetCell::Kind;

namespace {

// The fixtures are written when the test is built; the files made from
// them (copies, links, FIFOs) in a folder of the test's own.
std::unique_ptr<QTemporaryDir> g_dir;

QString fixture(const char* name)
{
    const QString made = g_dir->filePath(QString::fromUtf8(name));
    QFileInfo info(made);
    if (info.exists() || info.isSymLink())
        return made;
    return QStringLiteral(FIXTURE_DIR "/") + QString::fromUtf8(name);
}

class SpreadsheetReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(g_dir->isValid());
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral(FIXTURE_DIR "/list.xlsx"))) << "fixtures not built";
        const QString dir = g_dir->path();
        const QString built = QStringLiteral(FIXTURE_DIR);
        ASSERT_TRUE(QFile::copy(built + "/list.xlsx", dir + "/LIST.XLSX"));
        ASSERT_TRUE(QFile::copy(built + "/list.xls", dir + "/LIST.XLS"));
        ASSERT_TRUE(QFile::copy(built + "/list.xlsx", dir + "/list.txt"));
        ASSERT_TRUE(QFile::link(built + "/list.xlsx", dir + "/link.xlsx"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + "/device.xlsx"));
        ASSERT_EQ(mkfifo(QFile::encodeName(dir + "/fifo.xlsx").constData(), 0600), 0);
        ASSERT_EQ(mkfifo(QFile::encodeName(dir + "/fifo.xls").constData(), 0600), 0);
        // One byte over the file cap, but a valid book at its start.
        ASSERT_TRUE(QFile::copy(built + "/list.xlsx", dir + "/big.xlsx"));
        ASSERT_EQ(truncate(QFile::encodeName(dir + "/big.xlsx").constData(), SpreadsheetReader::maxFileBytes + 1), 0);
        ASSERT_TRUE(QFile::copy(built + "/list.xls", dir + "/big.xls"));
        ASSERT_EQ(truncate(QFile::encodeName(dir + "/big.xls").constData(), SpreadsheetReader::maxFileBytes + 1), 0);
    }
    static void TearDownTestSuite() { g_dir.reset(); }
};

struct Expect {
    int row;
    int column;
    Kind kind;
    QString text;
};

struct Case {
    const char* file;
    std::vector<Expect> cells;
    std::vector<std::pair<int, int>> absent;
};

// A book refused, and the reason the reader gives for it.
struct Refusal {
    const char* file;
    const char* reason;
};

// The list both writers produce; .xls and .xlsx must read alike.
std::vector<Expect> listCells()
{
    return {
        {1, 1, Kind::Number, "1"},
        {1, 2, Kind::Time, "09:05:30"},
        {1, 3, Kind::Date, "05/03/25"},
        {2, 1, Kind::Number, "2"},
        {2, 2, Kind::Text, "10:00:00"},
        {2, 3, Kind::Text, "05/03/25"},
        {3, 1, Kind::Number, "3"},
        {3, 2, Kind::Time, "23:59:59"},
        {3, 3, Kind::DateTime, "29/02/24 07:08:09"},
        {4, 1, Kind::Number, "4.5"},
        {4, 2, Kind::Text, "text"},
    };
}

std::vector<Expect> plus(std::vector<Expect> a, const std::vector<Expect>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Characters beyond UTF-16's first plane, each a pair of units.
QString pairs(int count)
{
    const char32_t grin = 0x1f600;
    const QString pair = QString::fromUcs4(&grin, 1);
    QString s;
    s.reserve(2 * count);
    for (int i = 0; i < count; ++i)
        s += pair;
    return s;
}

// Characters of two, three and four bytes and references, the most a
// string may hold.
QString wideString()
{
    QString s = QString(349426, QChar(0xfc)) + QString(50, QLatin1Char('&')) + QString(50 + 349524, QChar(0x4e3e));
    return s + pairs(174763);
}

TEST_F(SpreadsheetReaderTest, CasesTable)
{
    const std::vector<Expect> xlsxExtra = {
        {4, 3, Kind::Bool, "TRUE"},
        // 0.37881944 days is 32729.9996 s: the nearest second, not truncation.
        {6, 1, Kind::Time, "09:05:30"},
        {6, 2, Kind::Number, "7"}, // "day" in quotes is no date
        {6, 3, Kind::Number, "8"}, // [Red] in brackets is no date
        {6, 4, Kind::Date, "15/03/23"}, // "mmm" alone is a month
        {6, 5, Kind::Time, "12:00:00"}, // [h]:mm
        {6, 6, Kind::Time, "06:00:00"}, // mm:ss: minutes, not months
        {6, 7, Kind::Number, "2"},
    };
    const std::vector<Case> cases = {
        {"list.xlsx", plus(listCells(), xlsxExtra), {{5, 1}, {7, 1}}},
        {"LIST.XLSX", listCells(), {}},
        {"link.xlsx", listCells(), {}},
        {"list.xls", listCells(), {{5, 1}}},
        {"LIST.XLS", listCells(), {}},
        {"corners.xlsx",
            {
                {1, 1, Kind::Text, "plain"},
                {1, 2, Kind::Text, "rich "}, // runs joined, phonetic hint left out
                {1, 3, Kind::Text, "inline"},
                {2, 2, Kind::Text, "formula text"},
                {2, 3, Kind::Bool, "TRUE"},
                {2, 5, Kind::Text, "#DIV/0!"},
                {5, 1, Kind::Date, "28/02/00"},
                {5, 2, Kind::Number, "60"}, // 29 Feb 1900 never was
                {5, 3, Kind::Date, "01/03/00"},
                {5, 4, Kind::Time, "12:00:00"},
                {5, 5, Kind::DateTime, "05/03/25 06:00:00"},
                {5, 6, Kind::Date, "05/03/25"}, // custom d/m/yyyy
                {5, 10, Kind::Number, "3"}, // style index out of range
            },
            {{2, 1}, {3, 1}, {5, 7}}},
        {"d1904.xlsx",
            {{1, 1, Kind::Date, "01/01/04"}, {1, 2, Kind::Date, "02/01/04"}, {1, 3, Kind::DateTime, "02/01/04 18:00:00"}},
            {}},
        {"row_max.xlsx", {{100000, 1, Kind::Number, "1"}}, {}},
        // The first worksheet, past a chart sheet before it.
        {"chart_first.xlsx", {{1, 1, Kind::Number, "1"}, {3, 1, Kind::Number, "3"}}, {}},
        {"string_max.xlsx", {{1, 1, Kind::Text, QString(SpreadsheetReader::maxStringChars, 'x')}}, {}},
        {"stored.xlsx", {{1, 1, Kind::Number, "42"}}, {}},
        {"styles_many.xlsx", {{1, 1, Kind::Time, "12:00:00"}, {1, 2, Kind::Time, "06:00:00"}}, {}},
        {"shared_five.xlsx", {{1, 1, Kind::Text, QString(SpreadsheetReader::maxStringChars, 'x')}}, {}},
        {"cells_max.xlsx", {{100000, 3, Kind::Number, "3"}}, {}},
        {"text_max.xlsx", {{1, 4, Kind::Text, QString(1048576, 'x')}}, {}},
        {"cells_max.xls", {{60000, 5, Kind::Number, "5"}}, {}},
        {"text_max.xls", {{512, 1, Kind::Text, QString(8192, 'x')}}, {}},
        {"nested_max.xlsx", {{1, 1, Kind::Text, "deep"}}, {}},
        {"attrs_max.xlsx", {{1, 1, Kind::Number, "1"}}, {}},
        {"ns_max.xlsx", {{1, 1, Kind::Number, "1"}}, {}},
        {"utf16.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200"}}, {}},
        {"enc_utf16.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"enc_utf16le.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"enc_utf16be.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"enc_utf32.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"enc_utf32le.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"enc_utf32be.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"enc_utf8bom.xlsx", {{1, 1, Kind::Text, "Z\u00fcrich \u2200\u4e3e"}}, {}},
        {"string_pieces_max.xlsx", {{1, 1, Kind::Text, QString(SpreadsheetReader::maxStringChars, 'x')}}, {}},
        {"string_max_wide.xlsx", {{1, 1, Kind::Text, wideString()}}, {}},
        {"attr_value_max.xlsx", {{1, 1, Kind::Number, "1"}}, {}},
        {"enc_utf16_pairs.xlsx", {{1, 1, Kind::Text, pairs(40000)}}, {}},
        {"enc_utf16_pairs_odd.xlsx", {{1, 1, Kind::Text, "a" + pairs(40000)}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SpreadsheetSheet sheet = SpreadsheetReader::readFile(fixture(c.file));
        EXPECT_TRUE(sheet.ok()) << sheet.error.toStdString();
        for (const Expect& e : c.cells) {
            SCOPED_TRACE(testing::Message() << "row " << e.row << " column " << e.column);
            const SpreadsheetCell* cell = sheet.cell(e.row, e.column);
            EXPECT_NE(cell, nullptr);
            if (!cell)
                continue; // the refusals below are still checked
            EXPECT_EQ(cell->kind, e.kind);
            EXPECT_TRUE(cell->text() == e.text) << cell->text().left(80).toStdString();
        }
        for (const auto& a : c.absent) {
            EXPECT_EQ(sheet.cell(a.first, a.second), nullptr) << "row " << a.first << " column " << a.second;
        }
    }

    // Each refused for its own reason: a fixture broken some other way
    // does not pass for the bound it is meant to show.
    const std::vector<Refusal> refusals = {
        {"shared_twice.xlsx", "shared string out of range"}, // the table read once: no string 1
        {"cells_over.xlsx", "too many cells"},
        {"text_over.xlsx", "too much text"},
        {"shared_text_over.xlsx", "too much text"},
        {"shared_count_over.xlsx", "too many shared strings"},
        {"cells_over.xls", "too many cells"},
        {"text_over.xls", "too much text"},
        {"bomb.xlsx", "part too large xl/sheet1.xml"},
        {"dtd.xlsx", "document type declarations are refused"},
        {"dtd_shared.xlsx", "document type declarations are refused"},
        {"row_over.xlsx", "row number out of range"},
        {"string_over.xlsx", "string too long"},
        {"bad_shared.xlsx", "shared string out of range"},
        {"bad_ref.xlsx", "bad cell reference"},
        {"no_sheet.xlsx", "workbook without sheets"},
        {"nested_shared.xlsx", "XML nested too deeply"},
        {"nested_sheet.xlsx", "XML nested too deeply"},
        {"nested_styles.xlsx", "XML nested too deeply"},
        {"nested_workbook.xlsx", "XML nested too deeply"},
        {"nested_rels.xlsx", "XML nested too deeply"},
        {"nested_deep.xlsx", "XML nested too deeply"},
        {"attrs_over.xlsx", "too many XML attributes"},
        {"attrs_quoted.xlsx", "too many XML attributes"},
        {"utf16_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf16_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf16le_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf16be_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf32_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf32le_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf32be_attrs_over.xlsx", "too many XML attributes"},
        {"enc_utf8bom_attrs_over.xlsx", "too many XML attributes"},
        {"declared_utf16.xlsx", "unsupported encoding"},
        {"utf16_zero_first.xlsx", "unsupported encoding"},
        {"text_huge.xlsx", "string too long"},
        {"enc_utf16_part_over.xlsx", "string too long"},
        {"text_pieces.xlsx", "string too long"},
        {"comment_huge.xlsx", "string too long"},
        {"cdata_amp.xlsx", "string too long"},
        {"comment_amp.xlsx", "string too long"},
        {"pi_amp.xlsx", "string too long"},
        {"entity_long.xlsx", "string too long"},
        {"attr_value_over.xlsx", "XML attribute values too long"},
        {"attr_values_over.xlsx", "XML attribute values too long"},
        {"attr_unclosed.xlsx", "malformed XML: unclosed attribute value"},
        {"tag_long.xlsx", "XML tag too long"},
        {"ns_over.xlsx", "too many XML namespaces"},
        {"latin1.xlsx", "unsupported encoding"},
        {"truncated.xlsx", "not a zip archive"},
        {"truncated.xls", "not a readable xls file"},
        {"garbage.xlsx", "not a zip archive"},
        {"garbage.xls", "not a readable xls file"},
        {"big.xlsx", "file too large"},
        {"big.xls", "file too large"},
        {"fifo.xlsx", "not a regular file"},
        {"fifo.xls", "not a regular file"},
        {"device.xlsx", "not a regular file"},
        {"missing.xlsx", "no such file"},
        {"list.txt", "not a spreadsheet"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.file);
        SpreadsheetSheet sheet = SpreadsheetReader::readFile(fixture(r.file));
        EXPECT_EQ(sheet.error.toStdString(), r.reason);
        EXPECT_TRUE(sheet.rows.isEmpty());
    }
}

// The second sheet ("not me") is never what the reader yields.
TEST_F(SpreadsheetReaderTest, OnlyTheFirstSheet)
{
    for (const char* file : {"list.xlsx", "list.xls", "corners.xlsx"}) {
        SCOPED_TRACE(file);
        SpreadsheetSheet sheet = SpreadsheetReader::readFile(fixture(file));
        ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
        for (const auto& row : sheet.rows)
            for (const auto& cell : row)
                EXPECT_NE(cell.text(), QStringLiteral("not me"));
    }
}

// Bytes handed over directly follow the same caps as files.
TEST_F(SpreadsheetReaderTest, BytesOverTheCapAreRefused)
{
    QFile f(fixture("list.xlsx"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    EXPECT_TRUE(SpreadsheetReader::readXlsxBytes(bytes).ok());
    bytes.append(QByteArray(SpreadsheetReader::maxFileBytes + 1 - bytes.size(), '\0'));
    SpreadsheetSheet sheet = SpreadsheetReader::readXlsxBytes(bytes);
    EXPECT_EQ(sheet.error.toStdString(), "file too large");
    EXPECT_TRUE(sheet.rows.isEmpty());
}

// The .xls reader runs in a child: whatever befalls it, the caller gets an empty
// sheet and goes on, and the next book reads as before.
TEST_F(SpreadsheetReaderTest, XlsChildFaultsGiveAnEmptySheet)
{
    struct Case {
        const char* what;
        void (*hook)(int);
        const char* reason;
    };
    const Case cases[] = {
        {"abort", [](int) { std::abort(); }, "xls reader failed"},
        {"segfault", [](int) { ::raise(SIGSEGV); }, "xls reader failed"},
        {"exit without answer", [](int) { ::_exit(0); }, "xls reader gave no answer"},
        {"half an answer", [](int fd) {
             const char part[] = "\x4b\x56\x58\x31" "C";
             (void)!::write(fd, part, sizeof part - 1);
             ::_exit(0);
         }, "xls reader gave no answer"},
        {"garbage", [](int fd) {
             const char junk[] = "not an answer at all";
             (void)!::write(fd, junk, sizeof junk - 1);
             ::_exit(0);
         }, "xls reader gave no answer"},
        {"hang", [](int) {
             for (;;)
                 ::pause();
         }, "xls reader timed out"},
        {"spin", [](int) {
             for (volatile unsigned long i = 0;; i = i + 1) {
             }
         }, "xls reader timed out"},
    };
    // Short bounds, so that the hang and the spin end soon.
    SpreadsheetReader::setXlsChildLimitsForTests(2000, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpreadsheetReader::setXlsChildHookForTests(c.hook);
        SpreadsheetSheet sheet = SpreadsheetReader::readXlsFile(fixture("list.xls"));
        SpreadsheetReader::setXlsChildHookForTests(nullptr);
        EXPECT_EQ(sheet.error.toStdString(), c.reason);
        EXPECT_TRUE(sheet.rows.isEmpty());
        EXPECT_TRUE(SpreadsheetReader::readXlsFile(fixture("list.xls")).ok());
    }
    SpreadsheetReader::setXlsChildLimitsForTests(0, 0);
}

// On a busy machine the child may wait long for its share of the CPU: it is
// bounded by the CPU time it used, not by the clock. Here it runs a tenth of
// the time for longer than its CPU bound plus two seconds of the clock, with
// the usual bounds, and its book is read.
TEST_F(SpreadsheetReaderTest, AnXlsChildThatWaitsForTheCpuIsNotTimedOut)
{
    SpreadsheetReader::setXlsChildHookForTests([](int) {
        QElapsedTimer wall;
        wall.start();
        const qint64 until = (SpreadsheetReader::xlsChildSeconds + 3) * 1000;
        while (!wall.hasExpired(until)) {
            QElapsedTimer busy;
            busy.start();
            while (!busy.hasExpired(5)) {
            }
            ::usleep(45000);
        }
    });
    const SpreadsheetSheet sheet = SpreadsheetReader::readXlsFile(fixture("list.xls"));
    SpreadsheetReader::setXlsChildHookForTests(nullptr);
    EXPECT_EQ(sheet.error.toStdString(), "");
    EXPECT_NE(sheet.cell(1, 1), nullptr);
}

// A reader that gives up is heard while the book is still read, and is
// asked no more: the .xls child is ended without waiting for its time-out;
// an .xlsx stops before a part, while a part inflates and within a part's
// XML.
TEST_F(SpreadsheetReaderTest, ReadingCanBeCancelled)
{
    SpreadsheetReader::setXlsChildHookForTests([](int) {
        for (;;)
            ::pause();
    });
    const struct {
        const char* file;
        int stopAt; // the question answered "stop"
        const char* reason;
    } table[] = {
        {"list.xls", 4, "xls reading cancelled"},
        {"list.xlsx", 1, "xlsx reading cancelled"},
        {"bomb.xlsx", 100, "xlsx reading cancelled"}, // else "part too large"
        {"cells_max.xlsx", 1000, "xlsx reading cancelled"}, // past its inflating
        // One text of four pieces: 69 questions inflate its parts, the next
        // comes while its markup is checked, the 73rd after its first piece
        // is read.
        {"text_pieces.xlsx", 70, "xlsx reading cancelled"},
        {"text_pieces.xlsx", 73, "xlsx reading cancelled"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.file);
        int asked = 0;
        const SpreadsheetSheet sheet =
            SpreadsheetReader::readFile(fixture(row.file), [&] { return ++asked >= row.stopAt; });
        EXPECT_EQ(sheet.error.toStdString(), row.reason);
        EXPECT_TRUE(sheet.rows.isEmpty());
        EXPECT_EQ(asked, row.stopAt);
    }
    SpreadsheetReader::setXlsChildHookForTests(nullptr);
    EXPECT_TRUE(SpreadsheetReader::readFile(fixture("list.xls"), [] { return false; }).ok());
    EXPECT_TRUE(SpreadsheetReader::readFile(fixture("cells_max.xlsx"), [] { return false; }).ok());
}

StartingListSheet::Readers timesOnly()
{
    StartingListSheet::Readers readers;
    readers.isTimeOfDay = [](const QString& text) { return QTime::fromString(text, QStringLiteral("HH:mm:ss")).isValid(); };
    readers.isDate = [](const QString&) { return false; };
    return readers;
}

// An .xls written without its formulas' results gives no value for a time
// a formula computes: the list ends at the first such row, which is named;
// an .xlsx saved with its formulas' results reads whole.
TEST_F(SpreadsheetReaderTest, FormulaTimesOfAnXlsEndTheListAtARowThatIsNamed)
{
    const StartingListSheet::List xls = StartingListSheet::read(SpreadsheetReader::readFile(fixture("formulas.xls")), timesOnly());
    EXPECT_EQ(xls.entries.size(), 1);
    EXPECT_EQ(xls.endedAtRow, 2);
    const SpreadsheetSheet book = SpreadsheetReader::readFile(fixture("formulas.xlsx"));
    ASSERT_TRUE(book.ok()) << book.error.toStdString();
    const StartingListSheet::List xlsx = StartingListSheet::read(book, timesOnly());
    ASSERT_EQ(xlsx.entries.size(), 200);
    EXPECT_EQ(xlsx.entries.last().toObject().value(QStringLiteral("Time")).toString(), QStringLiteral("12:19:00"));
    EXPECT_EQ(xlsx.endedAtRow, 0);
}

StartingListSheet::Readers timesAndDates()
{
    StartingListSheet::Readers readers = timesOnly();
    readers.isDate = [](const QString& text) { return QDate::fromString(text, QStringLiteral("dd/MM/yy")).isValid(); };
    return readers;
}

// The usual list, its first bib, time and date typed and the rest computed
// from the row above, saved with the formulas' results: the .xls reads
// whole and as its .xlsx twin, numbers, times, dates, texts, flags and
// errors alike.
TEST_F(SpreadsheetReaderTest, FormulaResultsKeptInAnXlsReadAsInItsXlsxTwin)
{
    const SpreadsheetSheet xls = SpreadsheetReader::readFile(fixture("kept.xls"));
    ASSERT_TRUE(xls.ok()) << xls.error.toStdString();
    const SpreadsheetSheet xlsx = SpreadsheetReader::readFile(fixture("kept.xlsx"));
    ASSERT_TRUE(xlsx.ok()) << xlsx.error.toStdString();
    const StartingListSheet::List fromXls = StartingListSheet::read(xls, timesAndDates());
    const StartingListSheet::List fromXlsx = StartingListSheet::read(xlsx, timesAndDates());
    ASSERT_EQ(fromXls.entries.size(), 120);
    EXPECT_EQ(fromXls.endedAtRow, 0);
    EXPECT_EQ(fromXls.entries, fromXlsx.entries);
    EXPECT_EQ(fromXlsx.endedAtRow, 0);
    EXPECT_EQ(fromXls.entries.last().toObject(),
              (QJsonObject{{"BibNumber", 120}, {"Time", "10:59:00"}, {"Date", "05/03/25"}}));
    const std::vector<Expect> cells = {
        {2, 1, Kind::Number, "2"},
        {120, 1, Kind::Number, "120"},
        {2, 2, Kind::Time, "09:01:00"},
        {120, 3, Kind::Date, "05/03/25"},
        {1, 4, Kind::Text, "Runner 1"},
        {1, 5, Kind::Bool, "TRUE"},
        {1, 6, Kind::Text, "#DIV/0!"},
    };
    for (const Expect& e : cells) {
        SCOPED_TRACE(testing::Message() << "row " << e.row << " column " << e.column);
        const SpreadsheetCell* cell = xls.cell(e.row, e.column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, e.kind);
        EXPECT_EQ(cell->text(), e.text);
    }
}

// A formula saved without its result, in an .xls (a writer that keeps none
// puts an empty text there) or an .xlsx (<f> without <v>), ends the list at
// its row, which is named, whether it is a bib, a time or a date.
TEST_F(SpreadsheetReaderTest, FormulasSavedWithoutResultsEndTheListAtTheirRow)
{
    const struct {
        const char* file;
        int entries;
        int endedAtRow;
    } table[] = {
        {"kept_none.xls", 1, 2},
        {"formulas.xls", 1, 2},
        {"kept_none_bib.xlsx", 1, 2},
        {"kept_none_time.xlsx", 1, 2},
        {"kept_none_date.xlsx", 1, 2},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.file);
        const SpreadsheetSheet sheet = SpreadsheetReader::readFile(fixture(row.file));
        ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
        const StartingListSheet::List list = StartingListSheet::read(sheet, timesAndDates());
        EXPECT_EQ(list.entries.size(), row.entries);
        EXPECT_EQ(list.endedAtRow, row.endedAtRow);
    }
}

// Where a list ends is named only when that row or a later one still holds
// a bib, or the row holds a formula whose result was not saved.
TEST(StartingListSheet, TheRowAListEndsAtIsNamedWhenItOrLaterRowsHoldBibs)
{
    struct Row {
        int row;
        const char* bib; // "" for no cell, "=" for a formula without its result
        const char* time;
        const char* date = "";
    };
    const struct {
        const char* name;
        std::vector<Row> rows;
        int entries;
        int endedAtRow;
    } table[] = {
        {"the whole list", {{1, "1", "09:00:00"}, {2, "2", "09:01:00"}, {3, "3", "09:02:00"}}, 3, 0},
        {"a time without value", {{1, "1", "09:00:00"}, {2, "2", ""}, {3, "3", "09:02:00"}}, 1, 2},
        {"a row left empty", {{1, "1", "09:00:00"}, {2, "2", "09:01:00"}, {4, "4", "09:03:00"}}, 2, 3},
        {"titles in row 1", {{1, "Bib", "Time"}, {2, "2", "09:01:00"}}, 0, 1},
        {"bib 0", {{1, "1", "09:00:00"}, {2, "0", "09:01:00"}, {3, "3", "09:02:00"}}, 1, 2},
        {"a time that does not read", {{1, "1", "09:00:00"}, {2, "2", "9h"}, {3, "3", "09:02:00"}}, 1, 2},
        {"a later bib alone", {{1, "1", "09:00:00"}, {3, "3", ""}}, 1, 2},
        {"the last row's time without value", {{1, "1", "09:00:00"}, {2, "2", ""}}, 1, 2},
        {"the last row's time that does not read", {{1, "1", "09:00:00"}, {2, "2", "9h"}}, 1, 2},
        {"the last row's bib 0", {{1, "1", "09:00:00"}, {2, "0", "09:01:00"}}, 1, 0},
        {"later rows without bibs", {{1, "1", "09:00:00"}, {3, "Total", "1"}, {4, "0", "09:02:00"}, {5, "", "x"}}, 1, 0},
        {"no rows", {}, 0, 0},
        {"a bib's formula", {{1, "1", "09:00:00"}, {2, "=", "09:01:00"}}, 1, 2},
        {"a time's formula", {{1, "1", "09:00:00"}, {2, "2", "="}}, 1, 2},
        {"a date's formula", {{1, "1", "09:00:00"}, {2, "2", "09:01:00", "="}, {3, "3", "09:02:00"}}, 1, 2},
        {"a bib's formula without a time", {{1, "1", "09:00:00"}, {2, "=", ""}}, 1, 2},
        {"a later bib's formula", {{1, "1", "09:00:00"}, {3, "=", "09:02:00"}}, 1, 2},
        {"a date's formula past the list", {{1, "1", "09:00:00"}, {2, "", "", "="}}, 1, 0},
        {"a date's formula in a row without a time", {{1, "1", "09:00:00"}, {2, "2", "", "="}}, 1, 2},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        SpreadsheetSheet sheet;
        for (const Row& r : t.rows) {
            for (const auto& c : {std::make_pair(1, r.bib), std::make_pair(2, r.time), std::make_pair(3, r.date)}) {
                if (*c.second) {
                    SpreadsheetCell cell;
                    if (std::strcmp(c.second, "=") == 0)
                        cell.kind = Kind::Formula;
                    else
                        cell.string = QString::fromLatin1(c.second);
                    sheet.rows[r.row].insert(c.first, cell);
                }
            }
        }
        const StartingListSheet::List list = StartingListSheet::read(sheet, timesOnly());
        EXPECT_EQ(list.entries.size(), t.entries);
        EXPECT_EQ(list.endedAtRow, t.endedAtRow);
    }
}

// A bib is a whole number within an int; anything else ends the list, and
// nothing is cast before it is known to fit (NaN, 1e300).
TEST(StartingListSheet, BibsAreWholeNumbersWithinAnInt)
{
    auto number = [](double n) {
        SpreadsheetCell c;
        c.kind = Kind::Number;
        c.number = n;
        return c;
    };
    auto text = [](const char* t) {
        SpreadsheetCell c;
        c.string = QString::fromLatin1(t);
        return c;
    };
    SpreadsheetCell flag;
    flag.kind = Kind::Bool;
    flag.number = 1;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        SpreadsheetCell cell;
        bool ok;
        int bib;
    } table[] = {
        {"12", number(12), true, 12},
        {"-3", number(-3), true, -3},
        {"12.5", number(12.5), false, 0},
        {"int max", number(2147483647.0), true, 2147483647},
        {"int max + 1", number(2147483648.0), false, 0},
        {"int min", number(-2147483648.0), true, -2147483647 - 1},
        {"int min - 1", number(-2147483649.0), false, 0},
        {"NaN", number(std::nan("")), false, 0},
        {"infinity", number(inf), false, 0},
        {"-infinity", number(-inf), false, 0},
        {"1e300", number(1e300), false, 0},
        {"-1e300", number(-1e300), false, 0},
        {"text 12", text("12"), true, 12},
        {"text x", text("x"), false, 0},
        {"a boolean", flag, false, 0},
    };
    for (const auto& row : table) {
        int bib = 0;
        EXPECT_EQ(StartingListSheet::bibOf(row.cell, &bib), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(bib, row.bib) << row.name;
        }
    }
}

} // namespace
