/*
 * Feeds XlsBook::read with workbook streams put together in memory and checks the cells, error,
 * drawing flag and sheet index it gives back. The smallest helpers write little-endian fields,
 * record() puts a header before them, the cell helpers build on record(), and book() joins the
 * records into a globals part followed by the sheets it points to. Rows and columns are counted
 * from 0 in the streams and from 1 in the results. Two orders matter: a cell refers to its format
 * by the position of the xf() record, and a formula with a text result needs its string record
 * after it.
 */
#include "XlsBook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Vt::Korvex::UI;
using Kind = SpreadsheetCell::Kind;

namespace {

// ---- workbook streams, record by record -------------------------------

QByteArray u16(int v)
{
    // Low byte first, and anything above 16 bits is dropped: 0x0809 becomes 09 08, while 65536
    // would become 00 00.
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
    return QByteArray(b, 2);
}

// The low half goes first, so the four bytes are little-endian as well: 0x3ff00000 becomes 00 00
// f0 3f.
QByteArray u32(quint32 v)
{
    return u16(static_cast<int>(v & 0xffff)) + u16(static_cast<int>(v >> 16));
}

// The eight bytes are copied as the machine holds them, so the stream is right only where doubles
// are little-endian, as the other fields are written.
QByteArray number(double v)
{
    QByteArray b(8, '\0');
    std::memcpy(b.data(), &v, 8);
    return b;
}

// Takes ints so that values such as 0xfc can be listed without a narrowing error where char is
// signed; the low byte of each is kept.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

// Every record is a 16-bit id, a 16-bit length and the data. The length does not count the four
// header bytes, and data over 65,535 bytes would get a wrapped length (65,536 is written as 0), so
// longer content has to go on in a CONTINUE record (0x003c).
QByteArray record(int id, const QByteArray& data)
{
    return u16(id) + u16(data.size()) + data;
}

// The version also decides how texts are laid out: with biff8 a flags byte stands before the
// characters, with biff5 the 8-bit characters follow the length directly and are read in the code
// page given by record 0x0042.
constexpr int biff8 = 0x0600;
constexpr int biff5 = 0x0500;

// Starts a substream. The types used here are 5 for the globals, 0x10 for a worksheet and 0x20 for
// a chart. The data is 16 bytes, so the whole record is 20, which the offsets in the table below
// count on.
QByteArray bof(int version, int type)
{
    return record(0x0809, u16(version) + u16(type) + QByteArray(12, '\0'));
}

// Ends a substream; with no data it is just the four header bytes. Cutting four bytes off a book
// therefore removes exactly the end of its last sheet.
QByteArray eof()
{
    return record(0x000a, {});
}

// A cell format has no number of its own: cells name it by its place among the xf() records, from
// 0. Only the number format matters here, so the font is 0 and the rest is zeros.
QByteArray xf(int format)
{
    return record(0x00e0, u16(0) + u16(format) + QByteArray(16, '\0'));
}

// BIFF8: number, length, flags (8-bit characters), characters.
QByteArray format(int id, const char* code)
{
    // strlen counts bytes, which equals the character count only because the flags byte 0 says
    // that each character takes one byte.
    return record(0x041e, u16(id) + u16(static_cast<int>(std::strlen(code))) + bytes({0}) + QByteArray(code));
}

// The result must be exactly eight bytes, from number() or special(), since the fields after it
// are found by position. The token holds 1 whatever the result is, so a value that reads back
// correctly came from the stored result and not from computing the formula.
QByteArray formula(int row, int column, int xfIndex, const QByteArray& result)
{
    // Flags, unused, a formula of one token (an integer 1).
    return record(0x0006, u16(row) + u16(column) + u16(xfIndex) + result + u16(0) + u32(0) + u16(3) + bytes({0x1e, 1, 0}));
}

// The last two bytes 0xff 0xff tell the reader that these eight bytes are no double. The first
// byte then gives the kind: 0 a text in a following record, 1 a flag, 2 an error code, 3 an empty
// text; the value at byte 2 counts for flags and errors. For example special(2, 0x07) reads as
// #DIV/0!.
QByteArray special(int type, int value)
{
    return bytes({type, 0, value, 0, 0, 0, 0xff, 0xff});
}

// Holds the text of the formula before it, for which that formula's result must be special(0, 0).
// Without this record the cell reads as a formula without a result.
QByteArray string8(const char* text)
{
    return record(0x0207, u16(static_cast<int>(std::strlen(text))) + bytes({0}) + QByteArray(text));
}

// The flags byte 1 announces two bytes per character. The length counts UTF-16 units, not bytes,
// so a text of eight units has 16 bytes of characters.
QByteArray string16(const QString& text)
{
    QByteArray chars;
    for (QChar c : text)
        chars += u16(c.unicode());
    return record(0x0207, u16(text.size()) + bytes({1}) + chars);
}

QByteArray numberRecord(int row, int column, int xfIndex, double v)
{
    return record(0x0203, u16(row) + u16(column) + u16(xfIndex) + number(v));
}

// The two low bits say how to read the rest: bit 1 marks an integer in the upper 30 bits, bit 0 a
// division by 100. So (12 << 2) | 2 is 12 and (1234 << 2) | 3 is 12.34. With both clear the value
// is the upper half of a double: 0x3ff00000 is 1.
QByteArray rkRecord(int row, int column, int xfIndex, quint32 rk)
{
    return record(0x027e, u16(row) + u16(column) + u16(xfIndex) + u32(rk));
}

// The shared strings: 8-bit texts, each in one piece.
QByteArray sst(std::initializer_list<const char*> texts)
{
    // Two counts come first, the uses of strings in the book and the strings in the table; the
    // same number serves for both here.
    QByteArray data = u32(static_cast<quint32>(texts.size())) + u32(static_cast<quint32>(texts.size()));
    for (const char* t : texts)
        data += u16(static_cast<int>(std::strlen(t))) + bytes({0}) + QByteArray(t);
    return record(0x00fc, data);
}

// The index counts from 0 in the sst() table, which belongs in the globals. With one string in the
// table, index 1 is already refused as out of range.
QByteArray labelSst(int row, int column, quint32 index)
{
    return record(0x00fd, u16(row) + u16(column) + u16(0) + u32(index));
}

// The id picks the record, a plain label (0x0204) or a rich text (0x00d6), as both begin with the
// same fields. No formatting runs follow the characters, even for the rich one.
QByteArray label8(int id, int row, int column, const char* text)
{
    return record(id, u16(row) + u16(column) + u16(0) + u16(static_cast<int>(std::strlen(text))) + bytes({0})
                          + QByteArray(text));
}

// The last byte decides what the value means: boolErr(0, 0, 1, 0) is TRUE, boolErr(0, 1, 0x2a, 1)
// is the error #N/A.
QByteArray boolErr(int row, int column, int value, int isError)
{
    return record(0x0205, u16(row) + u16(column) + u16(0) + bytes({value, isError}));
}

// FORMULA with its option flags (0x0008: part of a shared formula).
QByteArray flaggedFormula(int row, int column, const QByteArray& result, int flags)
{
    // Same layout as formula(), with the cell format fixed at 0 and the option flags open to the
    // caller.
    return record(0x0006, u16(row) + u16(column) + u16(0) + result + u16(flags) + u32(0) + u16(3) + bytes({0x1e, 1, 0}));
}

// Globals (with `extra` before the sheet list), one worksheet of `sheet`
// records; `chartsBefore` chart sheets listed first; a second worksheet of
// `second` records after it, when not empty.
QByteArray book(const QByteArray& extra, const QByteArray& sheet, int version = biff8, int chartsBefore = 0,
                const QByteArray& second = {})
{
    // Each entry is 13 bytes whatever its arguments, so boundSheet(0, 0) can stand in when sizes
    // are summed. The kind is 0 for a worksheet and 2 for a chart sheet.
    auto boundSheet = [](quint32 at, int kind) { return record(0x0085, u32(at) + bytes({0, kind}) + bytes({1, 0, 'S'})); };
    const int sheets = chartsBefore + 1 + (second.isEmpty() ? 0 : 1);
    // A sheet entry holds its sheet's offset from the start of the stream, so the size of the
    // globals must be known before the entries are written. With nothing extra and one worksheet
    // it is 20 + 13 + 4 = 37, which is where that worksheet begins.
    const int globalsSize = bof(version, 5).size() + extra.size() + sheets * boundSheet(0, 0).size() + eof().size();
    QByteArray globals = bof(version, 5) + extra;
    const QByteArray chart = bof(version, 0x20) + record(0x1002, QByteArray(16, '\0')) + eof();
    const QByteArray first = bof(version, 0x10) + sheet + eof();
    for (int i = 0; i < chartsBefore; ++i)
        globals += boundSheet(static_cast<quint32>(globalsSize + i * chart.size()), 2);
    // The worksheet begins after the globals and all chart sheets, which are of equal size.
    globals += boundSheet(static_cast<quint32>(globalsSize + chartsBefore * chart.size()), 0);
    if (!second.isEmpty())
        globals += boundSheet(static_cast<quint32>(globalsSize + chartsBefore * chart.size() + first.size()), 0);
    // From here on the substreams must follow in the order the offsets above assume: charts, first
    // worksheet, second worksheet. Any change of order or size has to be made in both places.
    QByteArray stream = globals + eof();
    for (int i = 0; i < chartsBefore; ++i)
        stream += chart;
    stream += first;
    if (!second.isEmpty())
        stream += bof(version, 0x10) + second + eof();
    return stream;
}

// Row and column count from 1, as the reader gives them: formula(4, 2, ...) is expected at row 5,
// column 3.
struct Expect {
    int row;
    int column;
    Kind kind;
    QString text;
};

struct Case {
    const char* name;
    QByteArray stream;
    std::vector<Expect> cells; // in record order
    const char* error; // "" when read
};

// The u umlaut fits in eight bits but U+2200 does not, so this text can only be written with
// 16-bit characters.
QString wide()
{
    return QString::fromUtf8("Z\xc3\xbcrich \xe2\x88\x80");
}

} // namespace

// Each row is one stream with all the cells it must give, or the exact error and no cells. The
// exact text matters, because a stream broken in some other way would be refused too and hide that
// the intended check is gone.
TEST(XlsBook, ResultsTable)
{
    // The cell formats get the indexes 0 general, 1 a time (21), 2 a date (14) and 3 the book's
    // own format 164. So 45721 reads as 05/03/25 with index 2, and 45721.25 with index 3 adds
    // 06:00:00.
    const QByteArray times = xf(0) + xf(21) + xf(14) + xf(164) + format(164, "dd/mm/yy hh:mm");
    // Some rows rest on byte counts. Offset 33 is 20 for the BOF plus 13 for the sheet entry, so
    // it lands on an EOF instead of a BOF. chopped(4 + 3) removes the sheet's EOF and three of the
    // last record's ten bytes. In the continued shared string, flags 0x0c announce one formatting
    // run of four bytes and two phonetic bytes; those six must be skipped, or the next string,
    // "ok", would be read from the wrong place.
    const Case table[] = {
        {"a number", book({}, formula(1, 0, 0, number(2))), {{2, 1, Kind::Number, "2"}}, ""},
        {"a time by a built-in format", book(times, formula(0, 1, 1, number(0.375))), {{1, 2, Kind::Time, "09:00:00"}}, ""},
        {"a date by a built-in format", book(times, formula(4, 2, 2, number(45721))), {{5, 3, Kind::Date, "05/03/25"}}, ""},
        {"a date and time by its own format", book(times, formula(0, 0, 3, number(45721.25))),
            {{1, 1, Kind::DateTime, "05/03/25 06:00:00"}}, ""},
        {"a format declared after its cell format", book(xf(0) + xf(165) + format(165, "hh:mm:ss"),
            formula(0, 0, 1, number(0.5))), {{1, 1, Kind::Time, "12:00:00"}}, ""},
        // Day 0 of the 1900 system is none: LibreOffice's "" in a date cell.
        {"day 0 in a date's format", book(times, formula(0, 0, 2, number(0)) + numberRecord(1, 0, 2, 0)),
            {{1, 1, Kind::Number, "0"}, {2, 1, Kind::Number, "0"}}, ""},
        {"the 1904 date system", book(record(0x0022, u16(1)) + times, formula(0, 0, 2, number(0))),
            {{1, 1, Kind::Date, "01/01/04"}}, ""},
        {"a cell format beyond those listed", book(times, formula(0, 0, 40, number(0.375))),
            {{1, 1, Kind::Number, "0.375"}}, ""},
        {"a flag", book({}, formula(0, 4, 0, special(1, 1)) + formula(1, 4, 0, special(1, 0))),
            {{1, 5, Kind::Bool, "TRUE"}, {2, 5, Kind::Bool, "FALSE"}}, ""},
        {"errors", book({}, formula(0, 0, 0, special(2, 0x07)) + formula(0, 1, 0, special(2, 0x2a))
                             + formula(0, 2, 0, special(2, 0x99))),
            {{1, 1, Kind::Text, "#DIV/0!"}, {1, 2, Kind::Text, "#N/A"}, {1, 3, Kind::Text, "#ERROR!"}}, ""},
        // An empty text is what a formula that gives "" keeps, and what a
        // writer that computes nothing keeps for every formula.
        {"an empty text beside kept results", book({}, formula(0, 0, 0, number(1)) + formula(1, 0, 0, special(3, 0))),
            {{1, 1, Kind::Number, "1"}, {2, 1, Kind::Text, ""}}, ""},
        {"an empty text, the book's results kept in another sheet",
            book({}, formula(1, 0, 0, special(3, 0)), biff8, 0, formula(0, 0, 0, special(1, 1))),
            {{2, 1, Kind::Text, ""}}, ""},
        {"an empty text in every formula: no result saved",
            book({}, formula(1, 0, 0, special(3, 0)) + formula(2, 0, 0, special(3, 0)), biff8, 1,
                 formula(0, 0, 0, special(3, 0))),
            {{2, 1, Kind::Formula, ""}, {3, 1, Kind::Formula, ""}}, ""},
        {"an empty text beside a result of an unknown kind only: no result saved",
            book({}, formula(1, 0, 0, special(3, 0)) + formula(2, 0, 0, special(7, 0))),
            {{2, 1, Kind::Formula, ""}, {3, 1, Kind::Formula, ""}}, ""},
        {"a result of an unknown kind", book({}, formula(1, 0, 0, special(7, 0))), {{2, 1, Kind::Formula, ""}}, ""},
        {"a text of 8-bit characters", book({}, formula(0, 3, 0, special(0, 0)) + string8("Runner 1")),
            {{1, 4, Kind::Text, "Runner 1"}}, ""},
        {"a text of UTF-16 characters", book({}, formula(0, 3, 0, special(0, 0)) + string16(wide())),
            {{1, 4, Kind::Text, wide()}}, ""},
        {"a text continued in another record, wider there",
            book({}, formula(0, 0, 0, special(0, 0)) + record(0x0207, u16(6) + bytes({0}) + "Run")
                         + record(0x003c, bytes({1}) + u16('n') + u16(0xfc) + u16('r'))),
            {{1, 1, Kind::Text, QString::fromUtf8("Runn\xc3\xbcr")}}, ""},
        {"a text after the shared formula's record",
            book({}, formula(0, 0, 0, special(0, 0)) + record(0x04bc, QByteArray(10, '\0')) + string8("shared")),
            {{1, 1, Kind::Text, "shared"}}, ""},
        {"a text whose record is missing", book({}, formula(0, 0, 0, special(0, 0)) + formula(1, 0, 0, number(3))),
            {{1, 1, Kind::Formula, ""}, {2, 1, Kind::Number, "3"}}, ""},
        {"a chart inside the sheet", book({}, bof(biff8, 0x20) + formula(7, 7, 0, number(5)) + eof()
                                                + formula(0, 0, 0, number(1))),
            {{1, 1, Kind::Number, "1"}}, ""},
        {"a chart sheet listed first", book({}, formula(0, 0, 0, number(1)), biff8, 2), {{1, 1, Kind::Number, "1"}}, ""},
        {"BIFF5: 8-bit texts in the book's code page",
            book(record(0x0042, u16(1252)), formula(0, 0, 0, special(0, 0)) + record(0x0207, u16(3) + bytes({'Z', 0xfc, 'r'}))
                 + formula(1, 0, 0, number(2)), biff5),
            {{1, 1, Kind::Text, QString::fromUtf8("Z\xc3\xbcr")}, {2, 1, Kind::Number, "2"}}, ""},
        {"the last row and column a book has", book({}, formula(65535, 255, 0, number(1))),
            {{65536, 256, Kind::Number, "1"}}, ""},
        {"no formulas", book(times, {}), {}, ""},
        // Values as the sheet's cell records hold them.
        {"numbers, a time by its format", book(times, numberRecord(0, 0, 0, 7) + numberRecord(0, 1, 1, 0.375)),
            {{1, 1, Kind::Number, "7"}, {1, 2, Kind::Time, "09:00:00"}}, ""},
        {"RK numbers: an integer, one by 100, a double's upper bits",
            book({}, rkRecord(0, 0, 0, (12 << 2) | 2) + rkRecord(1, 0, 0, (1234 << 2) | 3)
                         + rkRecord(2, 0, 0, 0x3ff00000) + rkRecord(3, 0, 0, static_cast<quint32>(-5 * 4) | 2)),
            {{1, 1, Kind::Number, "12"}, {2, 1, Kind::Number, "12.34"}, {3, 1, Kind::Number, "1"},
             {4, 1, Kind::Number, "-5"}}, ""},
        {"RK numbers in a row",
            book(times, record(0x00bd, u16(4) + u16(0) + u16(0) + u32((101 << 2) | 2) + u16(1) + u32(0x3fd80000)
                                           + u16(1))),
            {{5, 1, Kind::Number, "101"}, {5, 2, Kind::Time, "09:00:00"}}, ""},
        {"shared strings", book(sst({"Runner 1", "10:00:00"}), labelSst(0, 3, 0) + labelSst(0, 1, 1)),
            {{1, 4, Kind::Text, "Runner 1"}, {1, 2, Kind::Text, "10:00:00"}}, ""},
        {"a shared string continued, wider there, with runs and phonetic data",
            book(record(0x00fc, u32(2) + u32(2) + u16(6) + bytes({0x0c}) + u16(1) + u32(2) + "Run")
                     + record(0x003c, bytes({1}) + u16('n') + u16(0xfc) + u16('r') + QByteArray(4 + 2, '\0') + u16(2)
                                          + bytes({0}) + "ok"),
                 labelSst(0, 0, 0) + labelSst(1, 0, 1)),
            {{1, 1, Kind::Text, QString::fromUtf8("Runn\xc3\xbcr")}, {2, 1, Kind::Text, "ok"}}, ""},
        {"texts in their own records", book({}, label8(0x0204, 0, 0, "label") + label8(0x00d6, 1, 0, "rich")),
            {{1, 1, Kind::Text, "label"}, {2, 1, Kind::Text, "rich"}}, ""},
        {"BIFF5: a text in the book's code page",
            book(record(0x0042, u16(1252)), record(0x0204, u16(0) + u16(0) + u16(0) + u16(3) + bytes({'Z', 0xfc, 'r'})),
                 biff5),
            {{1, 1, Kind::Text, QString::fromUtf8("Z\xc3\xbcr")}}, ""},
        {"a flag and an error", book({}, boolErr(0, 0, 1, 0) + boolErr(0, 1, 0x2a, 1)),
            {{1, 1, Kind::Bool, "TRUE"}, {1, 2, Kind::Text, "#N/A"}}, ""},
        {"blank cells hold no value", book({}, record(0x0201, u16(0) + u16(0) + u16(0))
                                                   + record(0x00be, u16(0) + u16(1) + u16(0) + u16(0) + u16(2))),
            {}, ""},
        // What a writer that computes leaves tells that an empty text is a
        // result: LibreOffice's RECALCID, a shared formula's record or flag.
        {"an empty text in every formula of a book with RECALCID",
            book(record(0x01c1, u16(0x01c1) + u16(0) + u32(0)), formula(1, 0, 0, special(3, 0))),
            {{2, 1, Kind::Text, ""}}, ""},
        {"an empty text in every formula, shared",
            book({}, flaggedFormula(1, 0, special(3, 0), 0x0008) + record(0x04bc, QByteArray(10, '\0'))
                         + flaggedFormula(2, 0, special(3, 0), 0x0008)),
            {{2, 1, Kind::Text, ""}, {3, 1, Kind::Text, ""}}, ""},
        {"an empty text in every formula, flagged as shared",
            book({}, flaggedFormula(1, 0, special(3, 0), 0x0008)), {{2, 1, Kind::Text, ""}}, ""},
        {"an empty text in every formula, calculated on load: no result saved",
            book({}, flaggedFormula(1, 0, special(3, 0), 0x0003)), {{2, 1, Kind::Formula, ""}}, ""},
        {"a text cell of its own stays a text where no result is saved",
            book({}, label8(0x0204, 0, 0, "") + formula(1, 0, 0, special(3, 0))),
            {{1, 1, Kind::Text, ""}, {2, 1, Kind::Formula, ""}}, ""},
        // Refused: nothing is taken from a stream that does not hold together.
        {"empty", {}, {}, "no xls workbook"},
        {"no BOF first", xf(0) + book({}, {}), {}, "no xls workbook"},
        {"BIFF4", bof(0x0400, 5) + eof(), {}, "unsupported xls version"},
        {"encrypted", book(record(0x002f, u16(1)), formula(0, 0, 0, number(1))), {}, "encrypted xls file"},
        {"no worksheet", bof(biff8, 5) + eof(), {}, "no worksheet"},
        {"globals cut short", bof(biff8, 5) + xf(0), {}, "truncated xls workbook"},
        {"a record cut short", bof(biff8, 5) + xf(0).left(10), {}, "truncated xls record"},
        {"a record header cut short", bof(biff8, 5) + u16(0x00e0), {}, "truncated xls record"},
        {"the sheet beyond the stream",
            bof(biff8, 5) + record(0x0085, u32(100000) + bytes({0, 0, 1, 0, 'S'})) + eof(), {}, "xls worksheet not found"},
        {"the sheet not at a BOF", bof(biff8, 5) + record(0x0085, u32(33) + bytes({0, 0, 1, 0, 'S'})) + eof() + eof(), {},
            "xls worksheet not found"},
        {"a sheet list entry cut short", bof(biff8, 5) + record(0x0085, u32(0)) + eof(), {}, "truncated xls sheet"},
        {"a cell format cut short", bof(biff8, 5) + record(0x00e0, u16(0)) + eof(), {}, "truncated xls cell format"},
        {"a format cut short", bof(biff8, 5) + record(0x041e, u16(164) + u16(3)) + eof(), {}, "truncated xls format"},
        {"a format's characters cut short", book(record(0x041e, u16(164) + u16(30) + bytes({0}) + "hh"), {}), {},
            "truncated xls string"},
        {"a formula cut short", book({}, record(0x0006, u16(0) + u16(0) + u16(0) + number(1))), {}, "truncated xls formula"},
        {"a text cut short", book({}, formula(0, 0, 0, special(0, 0)) + record(0x0207, u16(10) + bytes({0}) + "abc")), {},
            "truncated xls string"},
        {"a text without its flags", book({}, formula(0, 0, 0, special(0, 0)) + record(0x0207, u16(1) + bytes({0}))
                                                + record(0x003c, {})), {}, "truncated xls string"},
        {"a sheet without its end", book({}, {}).left(book({}, {}).size() - 4), {}, "truncated xls worksheet"},
        {"the record after a text formula cut short",
            book({}, formula(0, 0, 0, special(0, 0)) + record(0x04bc, QByteArray(10, '\0'))).chopped(4 + 3), {},
            "truncated xls record"},
        {"a chart inside the sheet without its end", book({}, bof(biff8, 0x20)), {}, "truncated xls worksheet"},
        {"a number cut short", book({}, record(0x0203, u16(0) + u16(0) + u16(0) + u32(0))), {}, "truncated xls cell"},
        {"an RK cut short", book({}, record(0x027e, u16(0) + u16(0) + u16(0))), {}, "truncated xls cell"},
        {"RKs in a row of an odd size", book({}, record(0x00bd, u16(0) + u16(0) + u16(0) + u32(2) + u16(0) + u16(0))), {},
            "truncated xls cell"},
        {"RKs in a row whose last column does not fit",
            book({}, record(0x00bd, u16(0) + u16(0) + u16(0) + u32(2) + u16(5))), {}, "bad xls cell"},
        {"a shared string out of range", book(sst({"a"}), labelSst(0, 0, 1)), {}, "shared string out of range"},
        {"a shared string without the table", book({}, labelSst(0, 0, 0)), {}, "shared string out of range"},
        {"shared strings cut short", book(record(0x00fc, u32(2) + u32(2) + u16(1) + bytes({0}) + "a"), {}), {},
            "truncated xls string"},
        {"the shared strings' header cut short", book(record(0x00fc, u32(2)), {}), {}, "truncated xls shared strings"},
        {"more shared strings than cells", book(record(0x00fc, u32(0) + u32(SpreadsheetReader::maxCells + 1)), {}), {},
            "too many shared strings"},
        {"a text cell cut short", book({}, record(0x0204, u16(0) + u16(0) + u16(0) + u16(5) + bytes({0}) + "ab")), {},
            "truncated xls string"},
        {"a flag cut short", book({}, record(0x0205, u16(0) + u16(0) + u16(0))), {}, "truncated xls cell"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const XlsBook::Sheet results = XlsBook::read(c.stream);
        EXPECT_EQ(results.error.toStdString(), c.error);
        // Stops the test on a mismatch, because the loop below indexes the results by the expected
        // count. For refused streams, which expect no cells, this also checks that nothing was
        // handed out along with the error.
        ASSERT_EQ(results.cells.size(), static_cast<int>(c.cells.size()));
        for (size_t i = 0; i < c.cells.size(); ++i) {
            const Expect& e = c.cells[i];
            const XlsBook::Cell& got = results.cells[static_cast<int>(i)];
            EXPECT_EQ(got.row, e.row);
            EXPECT_EQ(got.column, e.column);
            // The kind is compared besides the text, since an empty text and a formula without a
            // saved result both give "".
            EXPECT_EQ(got.value.kind, e.kind);
            EXPECT_EQ(got.value.text(), e.text);
        }
    }
}

// A chart (its substream inside the sheet) or another drawn object (an OBJ
// record) on the first worksheet is told: a sheet that holds one and no
// cell is no list. LibreOffice's drawing layer alone (MSODRAWING, in every
// sheet it saves) and chart sheets before the list are not.
TEST(XlsBook, DrawingsOnTheFirstWorksheet)
{
    const struct {
        const char* name;
        QByteArray stream;
        bool drawing;
    } table[] = {
        {"cells only", book({}, formula(0, 0, 0, number(1))), false},
        {"a chart", book({}, bof(biff8, 0x20) + eof()), true},
        {"an object", book({}, record(0x005d, QByteArray(26, '\0'))), true},
        {"the drawing layer alone", book({}, record(0x00ec, QByteArray(80, '\0'))), false},
        {"a chart sheet before the list", book({}, formula(0, 0, 0, number(1)), biff8, 1), false},
        {"a chart on the second worksheet", book({}, {}, biff8, 0, bof(biff8, 0x20) + eof()), false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const XlsBook::Sheet sheet = XlsBook::read(row.stream);
        // A refused stream could leave the flag at false and pass the rows that expect false, so
        // the read itself must succeed.
        EXPECT_EQ(sheet.error.toStdString(), "");
        EXPECT_EQ(sheet.drawing, row.drawing);
    }
}

// The first worksheet's place in the list of sheets (chart sheets count).
TEST(XlsBook, TheFirstWorksheetsPlaceInTheListOfSheets)
{
    EXPECT_EQ(XlsBook::read(book({}, formula(0, 0, 0, number(1)))).sheetIndex, 0);
    EXPECT_EQ(XlsBook::read(book({}, formula(0, 0, 0, number(1)), biff8, 2)).sheetIndex, 2);
    // The first worksheet is empty and the formula stands in the second, yet the place is 1: an
    // empty worksheet is not passed over for a later one that has cells.
    EXPECT_EQ(XlsBook::read(book({}, {}, biff8, 1, formula(0, 0, 0, number(1)))).sheetIndex, 1);
}

// A book yields no more than a starting list could use: formulas and the
// characters of their texts, each at its bound and one over it.
TEST(XlsBook, CellsAndTextAreBounded)
{
    // Rows fill up first, then the next column starts, so no position repeats and rows stay within
    // 16 bits: i = 65535 is the last row of column 0, i = 65536 the first row of column 1.
    QByteArray most;
    for (int i = 0; i < SpreadsheetReader::maxCells; ++i)
        most += formula(i % 65536, i / 65536, 0, number(i));
    EXPECT_EQ(XlsBook::read(book({}, most)).cells.size(), SpreadsheetReader::maxCells);
    // Column 200 is free as long as maxCells is at most 200 * 65536, so the extra formula is a new
    // cell and not a second value for an old one. One cell too many refuses the whole book; the
    // list is not cut at the bound.
    const XlsBook::Sheet over = XlsBook::read(book({}, most + formula(0, 200, 0, number(1))));
    EXPECT_EQ(over.error.toStdString(), "too many cells");
    EXPECT_TRUE(over.cells.isEmpty());

    // 65,535 characters a text, in a STRING record and a CONTINUE.
    auto text = [](int row) {
        // The largest count the 16-bit length field can hold.
        const int chars = 65535;
        // The length and flags take three bytes of the record's 65,535, so 65,532 characters fit
        // and the last three go into the CONTINUE record, which starts with a flags byte of its
        // own.
        const int first = 65535 - 3;
        return formula(row, 0, 0, special(0, 0)) + record(0x0207, u16(chars) + bytes({0}) + QByteArray(first, 'x'))
               + record(0x003c, bytes({0}) + QByteArray(chars - first, 'y'));
    };
    // Rounded down, so this many texts stay within the bound and one more must pass it. Were the
    // bound 200,000, three texts (196,605 characters) would fit and a fourth (262,140) would not.
    const int fit = static_cast<int>(SpreadsheetReader::maxTextChars / 65535);
    QByteArray texts;
    for (int i = 0; i < fit; ++i)
        texts += text(i);
    const XlsBook::Sheet all = XlsBook::read(book({}, texts));
    // Must hold before last() is called below, which needs a list that is not empty.
    ASSERT_EQ(all.error.toStdString(), "");
    ASSERT_EQ(all.cells.size(), fit);
    // The x and y parts come from the two records, so this shows that they are joined without the
    // second flags byte slipping in as a character and without losing any at the seam.
    EXPECT_EQ(all.cells.last().value.string, QString(65532, 'x') + "yyy");
    const XlsBook::Sheet tooMuch = XlsBook::read(book({}, texts + text(fit)));
    EXPECT_EQ(tooMuch.error.toStdString(), "too much text");
    EXPECT_TRUE(tooMuch.cells.isEmpty());
}
