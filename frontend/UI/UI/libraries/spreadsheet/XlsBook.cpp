#include "XlsBook.h"
#include "SheetFormats.h"

#include <QHash>
#include <QTextCodec>

#include <cstring>

namespace Vt {
namespace Korvex {
namespace UI {
namespace XlsBook {

namespace {

using SpreadsheetReader::FormatKind;

enum Record : quint16 {
    Formula = 0x0006,
    Eof = 0x000a,
    DateMode = 0x0022,
    FilePass = 0x002f,
    Continue = 0x003c,
    CodePage = 0x0042,
    Obj = 0x005d,
    BoundSheet = 0x0085,
    MulRk = 0x00bd,
    RString = 0x00d6,
    Xf = 0x00e0,
    Sst = 0x00fc,
    LabelSst = 0x00fd,
    RecalcId = 0x01c1,
    Number = 0x0203,
    Label = 0x0204,
    BoolErr = 0x0205,
    String = 0x0207,
    Array = 0x0221,
    Table = 0x0236,
    Rk = 0x027e,
    Format = 0x041e,
    SharedFormula = 0x04bc,
    Bof = 0x0809,
};

// FORMULA option flag: the formula is part of a shared formula.
constexpr quint16 sharedFormulaFlag = 0x0008;

constexpr quint16 biff5Version = 0x0500;
constexpr quint16 biff8Version = 0x0600;

quint16 u16(const uchar* p)
{
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

quint32 u32(const uchar* p)
{
    return static_cast<quint32>(p[0]) | static_cast<quint32>(p[1]) << 8 | static_cast<quint32>(p[2]) << 16
           | static_cast<quint32>(p[3]) << 24;
}

// Walks the records of the stream from an offset.
class Records {
public:
    explicit Records(const QByteArray& stream) :
        m_bytes(reinterpret_cast<const uchar*>(stream.constData())), m_size(stream.size())
    {
    }

    // The next record's id and data; false at the end or when its header or
    // data would run past the stream (then broken() tells).
    bool next()
    {
        if (m_at == m_size)
            return false;
        if (m_size - m_at < 4) {
            m_broken = true;
            return false;
        }
        id = u16(m_bytes + m_at);
        size = u16(m_bytes + m_at + 2);
        if (m_size - m_at - 4 < size) {
            m_broken = true;
            return false;
        }
        data = m_bytes + m_at + 4;
        m_at += 4 + size;
        return true;
    }
    // The id of the record next() gives next, 0 at the end.
    quint16 peek() const { return m_size - m_at >= 4 ? u16(m_bytes + m_at) : 0; }
    bool seek(qint64 offset)
    {
        if (offset < 0 || offset > m_size)
            return false;
        m_at = static_cast<int>(offset);
        return true;
    }
    bool broken() const { return m_broken; }

    quint16 id = 0;
    int size = 0;
    const uchar* data = nullptr;

private:
    const uchar* m_bytes;
    int m_size;
    int m_at = 0;
    bool m_broken = false;
};

struct Globals {
    quint16 version = 0;
    bool date1904 = false;
    QTextCodec* codec = nullptr; // BIFF5's 8-bit texts
    QHash<int, FormatKind> formats; // custom formats by number
    QVector<int> xfFormats; // format numbers by XF index
    QVector<FormatKind> xfs; // what they show
    qint64 sheetOffset = -1;
    int sheetIndex = -1; // of the first worksheet, in the sheet list
    int sheets = 0;
    QVector<QString> shared; // BIFF8's shared strings
    qint64 textChars = 0; // of the shared strings
};

// A record's data and that of the CONTINUE records after it, read as one.
// A string's characters that run on into the next piece start there with
// their flags again (BIFF8); anything else runs on as it is.
class Continued {
public:
    // The current record, and every CONTINUE that follows it (taken).
    explicit Continued(Records& records)
    {
        m_pieces.append({records.data, records.size});
        while (records.peek() == Continue && records.next())
            m_pieces.append({records.data, records.size});
    }

    bool byte(quint8* value)
    {
        if (!fill())
            return false;
        *value = m_pieces[m_piece].first[m_at++];
        return true;
    }
    bool u16(quint16* value)
    {
        quint8 lo = 0, hi = 0;
        if (!byte(&lo) || !byte(&hi))
            return false;
        *value = static_cast<quint16>(lo | (hi << 8));
        return true;
    }
    bool u32(quint32* value)
    {
        quint16 lo = 0, hi = 0;
        if (!u16(&lo) || !u16(&hi))
            return false;
        *value = static_cast<quint32>(lo) | static_cast<quint32>(hi) << 16;
        return true;
    }
    bool skip(qint64 count)
    {
        while (count > 0) {
            if (!fill())
                return false;
            const int take = static_cast<int>(qMin<qint64>(count, m_pieces[m_piece].second - m_at));
            m_at += take;
            count -= take;
        }
        return true;
    }
    // count characters, 8-bit (BIFF8: Latin-1; BIFF5: the code page's
    // bytes) or UTF-16LE; BIFF8 pieces after the first begin with flags.
    bool chars(int count, bool wide, bool biff8, QTextCodec* codec, QString* out)
    {
        out->clear();
        out->reserve(count);
        QByteArray bytes;
        for (;;) {
            const auto& piece = m_pieces[m_piece];
            const int left = piece.second - m_at;
            const uchar* p = piece.first + m_at;
            const int take = qMin(wide ? left / 2 : left, count - out->size() - bytes.size());
            if (wide) {
                for (int i = 0; i < take; ++i)
                    out->append(QChar(static_cast<ushort>(p[2 * i] | (p[2 * i + 1] << 8))));
            } else if (biff8) {
                for (int i = 0; i < take; ++i)
                    out->append(QChar(QLatin1Char(static_cast<char>(p[i]))));
            } else {
                bytes.append(reinterpret_cast<const char*>(p), take);
            }
            m_at += wide ? 2 * take : take;
            if (out->size() + bytes.size() == count)
                break;
            if (m_piece + 1 >= m_pieces.size())
                return false;
            ++m_piece;
            m_at = 0;
            if (biff8) {
                quint8 flags = 0;
                if (!byte(&flags))
                    return false;
                wide = (flags & 0x01) != 0;
            }
        }
        if (!biff8)
            *out = codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
        return true;
    }

private:
    // The piece read from next holds a byte.
    bool fill()
    {
        while (m_at >= m_pieces[m_piece].second) {
            if (m_piece + 1 >= m_pieces.size())
                return false;
            ++m_piece;
            m_at = 0;
        }
        return true;
    }

    QVector<QPair<const uchar*, int>> m_pieces;
    int m_piece = 0;
    int m_at = 0;
};

// A string of `count` characters: BIFF8 flags (UTF-16 or 8-bit, formatting
// runs and phonetic data, passed over), then the characters; BIFF5 the
// code page's bytes. The length was read by the caller.
bool readString(Continued& data, int count, const Globals& globals, QString* out, QString* error)
{
    auto broken = [&] {
        *error = QStringLiteral("truncated xls string");
        return false;
    };
    if (count > SpreadsheetReader::maxStringChars) {
        *error = QStringLiteral("string too long");
        return false;
    }
    const bool biff8 = globals.version == biff8Version;
    quint8 flags = 0;
    quint16 runs = 0;
    quint32 phonetic = 0;
    if (biff8) {
        if (!data.byte(&flags))
            return broken();
        if ((flags & 0x08) && !data.u16(&runs))
            return broken();
        if ((flags & 0x04) && !data.u32(&phonetic))
            return broken();
    }
    if (!data.chars(count, (flags & 0x01) != 0, biff8, globals.codec, out) || !data.skip(4 * qint64(runs))
        || !data.skip(phonetic))
        return broken();
    return true;
}

QString errorText(quint8 code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0f: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1d: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2a: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERROR!");
    }
}


bool fail(Sheet* sheet, const QString& why)
{
    sheet->cells.clear();
    sheet->drawing = false;
    sheet->error = why;
    return false;
}

// BIFF8's shared strings, in the SST record and the CONTINUE records after
// it; together no more text than a sheet may show.
bool readSharedStrings(Records& records, Globals* globals, Sheet* sheet)
{
    Continued data(records);
    quint32 total = 0;
    quint32 unique = 0;
    if (!data.u32(&total) || !data.u32(&unique))
        return fail(sheet, QStringLiteral("truncated xls shared strings"));
    // More strings than cells could ever use make no starting list.
    if (unique > static_cast<quint32>(SpreadsheetReader::maxCells))
        return fail(sheet, QStringLiteral("too many shared strings"));
    globals->shared.reserve(static_cast<int>(unique));
    QString error;
    for (quint32 i = 0; i < unique; ++i) {
        quint16 count = 0;
        QString text;
        if (!data.u16(&count))
            return fail(sheet, QStringLiteral("truncated xls string"));
        if (!readString(data, count, *globals, &text, &error)
            || !SpreadsheetReader::spendText(&globals->textChars, text.size(), &error))
            return fail(sheet, error);
        globals->shared.append(text);
    }
    return true;
}

// The workbook globals: version, date system, code page, formats, XFs,
// shared strings and where the first worksheet begins.
bool readGlobals(Records& records, Globals* globals, Sheet* sheet)
{
    if (!records.next() || records.id != Bof || records.size < 4)
        return fail(sheet, QStringLiteral("no xls workbook"));
    globals->version = u16(records.data);
    if (globals->version != biff5Version && globals->version != biff8Version)
        return fail(sheet, QStringLiteral("unsupported xls version"));
    const bool wide = globals->version == biff8Version;
    QString error;
    while (records.next()) {
        const uchar* d = records.data;
        const int n = records.size;
        switch (records.id) {
        case Eof:
            if (globals->sheetOffset < 0)
                return fail(sheet, QStringLiteral("no worksheet"));
            // Formats are classified once each, after they were all listed.
            for (int number : qAsConst(globals->xfFormats)) {
                const auto custom = globals->formats.constFind(number);
                globals->xfs.append(custom != globals->formats.constEnd() ? *custom
                                                                          : SpreadsheetReader::classifyBuiltin(number));
            }
            return true;
        case FilePass:
            return fail(sheet, QStringLiteral("encrypted xls file"));
        case DateMode:
            if (n >= 2)
                globals->date1904 = u16(d) == 1;
            break;
        case CodePage:
            // Windows code pages only: a name looked up in vain costs much.
            if (n >= 2 && !wide) {
                const int page = u16(d);
                const bool windows = page == 874 || page == 932 || page == 936 || page == 949 || page == 950
                                     || (page >= 1250 && page <= 1258);
                globals->codec = windows ? QTextCodec::codecForName("windows-" + QByteArray::number(page)) : nullptr;
            }
            break;
        case Format: {
            // BIFF8: number, length (16 bits), flags, characters;
            // BIFF5: number, length (8 bits), bytes.
            if (n < (wide ? 5 : 3))
                return fail(sheet, QStringLiteral("truncated xls format"));
            const int number = u16(d);
            const int count = wide ? u16(d + 2) : d[2];
            Continued data(records);
            QString code;
            if (!data.skip(wide ? 4 : 3) || !readString(data, count, *globals, &code, &error))
                return fail(sheet, error.isEmpty() ? QStringLiteral("truncated xls string") : error);
            globals->formats.insert(number, SpreadsheetReader::classifyCode(code));
            break;
        }
        case Xf:
            // The format number follows the font's; an index a cell can
            // name has 16 bits.
            if (n < 4)
                return fail(sheet, QStringLiteral("truncated xls cell format"));
            if (globals->xfFormats.size() <= 0xffff)
                globals->xfFormats.append(u16(d + 2));
            break;
        case BoundSheet:
            // Its stream offset, visibility, kind (0: a worksheet). A hidden
            // worksheet counts as any other.
            if (n < 6)
                return fail(sheet, QStringLiteral("truncated xls sheet"));
            if (globals->sheetOffset < 0 && d[5] == 0) {
                globals->sheetOffset = u32(d);
                globals->sheetIndex = globals->sheets;
            }
            ++globals->sheets;
            break;
        case Sst:
            if (wide && !readSharedStrings(records, globals, sheet))
                return false;
            break;
        default:
            break;
        }
    }
    return fail(sheet, QStringLiteral("truncated xls workbook"));
}

// The result kept in a FORMULA record's eight bytes at d + 6: a number, or
// after 0xffff in the last two a text (in the STRING record that follows),
// a boolean, an error or an empty text.
enum class Kept { Number, String, Value, Empty, None };

Kept decodeResult(const uchar* d, const Globals& globals, SpreadsheetCell* value)
{
    const uchar* r = d + 6;
    if (u16(r + 6) != 0xffff) {
        double number;
        std::memcpy(&number, r, sizeof number); // little-endian, as the host
        const int xf = u16(d + 4);
        const FormatKind kind = xf < globals.xfs.size() ? globals.xfs.at(xf) : FormatKind::None;
        *value = SpreadsheetReader::numberCell(number, kind, globals.date1904);
        return Kept::Number;
    }
    switch (r[0]) {
    case 0:
        return Kept::String;
    case 1:
        value->kind = SpreadsheetCell::Bool;
        value->number = r[2] != 0 ? 1 : 0;
        return Kept::Value;
    case 2:
        value->kind = SpreadsheetCell::Text;
        value->string = errorText(r[2]);
        return Kept::Value;
    case 3:
        // What a formula that gives "" saves; a writer that computes nothing
        // (xlwt) saves it for every formula: read() tells them apart.
        value->kind = SpreadsheetCell::Text;
        value->string.clear();
        return Kept::Empty;
    default:
        value->kind = SpreadsheetCell::Formula;
        return Kept::None;
    }
}

// Whether the book was saved by a program that computes its formulas, by
// what such a writer leaves anywhere in the stream: the RECALCID record
// (LibreOffice, Excel 2000 on), a shared formula (its SHRFMLA record, the
// flag in its FORMULA records), or a result other than an empty text. A
// writer that computes nothing (xlwt) leaves none of these: its formulas
// all keep an empty text, and no result is known.
bool writerComputes(const QByteArray& stream)
{
    Records records(stream);
    Globals globals;
    while (records.next()) {
        if (records.id == RecalcId || records.id == SharedFormula)
            return true;
        if (records.id != Formula || records.size < 16)
            continue;
        if (u16(records.data + 14) & sharedFormulaFlag)
            return true;
        SpreadsheetCell value;
        const Kept kept = decodeResult(records.data, globals, &value);
        if (kept != Kept::Empty && kept != Kept::None)
            return true;
    }
    return false;
}

// RK: a 30-bit integer or the upper 30 bits of a double, maybe divided by 100.
double rkNumber(quint32 rk)
{
    double value;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<qint32>(rk) >> 2);
    } else {
        const quint64 bits = static_cast<quint64>(rk & 0xfffffffcu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

SpreadsheetCell number(double value, int xf, const Globals& globals)
{
    const FormatKind kind = xf < globals.xfs.size() ? globals.xfs.at(xf) : FormatKind::None;
    return SpreadsheetReader::numberCell(value, kind, globals.date1904);
}

class SheetReader {
public:
    SheetReader(Records& records, const Globals& globals, Sheet* sheet) :
        m_records(records), m_globals(globals), m_sheet(sheet)
    {
    }

    // The worksheet's records up to its EOF; chart and other substreams in
    // it are passed over. emptyResults: the cells that are formulas
    // keeping an empty text.
    bool read(QVector<int>* emptyResults)
    {
        if (!m_records.seek(m_globals.sheetOffset) || !m_records.next() || m_records.id != Bof)
            return fail(m_sheet, QStringLiteral("xls worksheet not found"));
        int nested = 0; // a chart's substream inside the sheet
        while (m_records.next()) {
            if (m_records.id == Bof) {
                ++nested;
                m_sheet->drawing = true;
                continue;
            }
            if (m_records.id == Eof) {
                if (nested == 0)
                    return true;
                --nested;
                continue;
            }
            if (nested > 0)
                continue;
            if (!record(emptyResults))
                return false;
        }
        return fail(m_sheet, QStringLiteral("truncated xls worksheet"));
    }

private:
    bool truncated() { return fail(m_sheet, QStringLiteral("truncated xls cell")); }

    bool add(int row, int column, const SpreadsheetCell& value)
    {
        if (m_sheet->cells.size() >= SpreadsheetReader::maxCells)
            return fail(m_sheet, QStringLiteral("too many cells"));
        if (value.kind == SpreadsheetCell::Text && !SpreadsheetReader::spendText(&m_textChars, value.string.size(), &m_error))
            return fail(m_sheet, m_error);
        m_sheet->cells.append(Cell{row + 1, column + 1, value});
        return true;
    }

    // A LABEL's or RSTRING's text: its length, then the string.
    bool label(const uchar* d)
    {
        const int row = u16(d);
        const int column = u16(d + 2);
        const int count = u16(d + 6);
        Continued data(m_records);
        SpreadsheetCell cell;
        if (!data.skip(8) || !readString(data, count, m_globals, &cell.string, &m_error))
            return fail(m_sheet, m_error.isEmpty() ? QStringLiteral("truncated xls string") : m_error);
        return add(row, column, cell);
    }

    bool formula(QVector<int>* emptyResults)
    {
        // Row, column, XF, result (8 bytes), flags, then the formula's
        // tokens, which are not needed.
        if (m_records.size < 16)
            return fail(m_sheet, QStringLiteral("truncated xls formula"));
        const uchar* d = m_records.data;
        const int row = u16(d);
        const int column = u16(d + 2);
        SpreadsheetCell value;
        const Kept kept = decodeResult(d, m_globals, &value);
        if (kept == Kept::String) {
            // The text follows in a STRING record, after the records that
            // share or spread the formula; anything else leaves none.
            // A record cut short ends the walk (next() stays where it was).
            while ((m_records.peek() == SharedFormula || m_records.peek() == Array || m_records.peek() == Table)
                   && m_records.next()) {
            }
            if (m_records.peek() == String && m_records.next()) {
                const bool wide = m_globals.version == biff8Version;
                if (m_records.size < (wide ? 3 : 2))
                    return fail(m_sheet, QStringLiteral("truncated xls string"));
                const int count = u16(m_records.data);
                Continued data(m_records);
                value.kind = SpreadsheetCell::Text;
                if (!data.skip(2) || !readString(data, count, m_globals, &value.string, &m_error))
                    return fail(m_sheet, m_error.isEmpty() ? QStringLiteral("truncated xls string") : m_error);
            } else {
                value.kind = SpreadsheetCell::Formula;
            }
        }
        if (kept == Kept::Empty)
            emptyResults->append(m_sheet->cells.size());
        return add(row, column, value);
    }

    bool record(QVector<int>* emptyResults)
    {
        const uchar* d = m_records.data;
        const int n = m_records.size;
        switch (m_records.id) {
        case Formula:
            return formula(emptyResults);
        case Number:
            if (n < 14)
                return truncated();
            {
                double value;
                std::memcpy(&value, d + 6, sizeof value);
                return add(u16(d), u16(d + 2), number(value, u16(d + 4), m_globals));
            }
        case Rk:
            if (n < 10)
                return truncated();
            return add(u16(d), u16(d + 2), number(rkNumber(u32(d + 6)), u16(d + 4), m_globals));
        case MulRk: {
            // Row, first column, six bytes (XF, RK) a cell, last column.
            if (n < 12 || (n - 6) % 6 != 0)
                return truncated();
            const int cells = (n - 6) / 6;
            const int first = u16(d + 2);
            if (u16(d + n - 2) != first + cells - 1)
                return fail(m_sheet, QStringLiteral("bad xls cell"));
            for (int i = 0; i < cells; ++i) {
                const uchar* c = d + 4 + 6 * i;
                if (!add(u16(d), first + i, number(rkNumber(u32(c + 2)), u16(c), m_globals)))
                    return false;
            }
            return true;
        }
        case LabelSst: {
            if (n < 10)
                return truncated();
            const quint32 index = u32(d + 6);
            if (index >= static_cast<quint32>(m_globals.shared.size()))
                return fail(m_sheet, QStringLiteral("shared string out of range"));
            SpreadsheetCell cell;
            cell.string = m_globals.shared.at(static_cast<int>(index));
            // Counted in every cell: each goes to the caller on its own.
            return add(u16(d), u16(d + 2), cell);
        }
        case Label:
        case RString:
            if (n < 8)
                return truncated();
            return label(d);
        case BoolErr: {
            if (n < 8)
                return truncated();
            SpreadsheetCell cell;
            if (d[7] != 0) {
                cell.string = errorText(d[6]);
            } else {
                cell.kind = SpreadsheetCell::Bool;
                cell.number = d[6] != 0 ? 1 : 0;
            }
            return add(u16(d), u16(d + 2), cell);
        }
        case Obj:
            m_sheet->drawing = true;
            return true;
        default:
            return true;
        }
    }

    Records& m_records;
    const Globals& m_globals;
    Sheet* m_sheet;
    qint64 m_textChars = 0;
    QString m_error;
};

} // namespace

Sheet read(const QByteArray& workbookStream)
{
    Sheet sheet;
    Records records(workbookStream);
    Globals globals;
    QVector<int> emptyResults;
    if (readGlobals(records, &globals, &sheet)) {
        sheet.sheetIndex = globals.sheetIndex;
        SheetReader(records, globals, &sheet).read(&emptyResults);
    }
    if (records.broken())
        fail(&sheet, QStringLiteral("truncated xls record"));
    // An empty text is a result only where the writer computes: in a book
    // that xlwt wrote every formula keeps one, and what they give is not
    // known.
    if (sheet.error.isEmpty() && !emptyResults.isEmpty() && !writerComputes(workbookStream)) {
        for (int at : qAsConst(emptyResults))
            sheet.cells[at].value.kind = SpreadsheetCell::Formula;
    }
    return sheet;
}

} // namespace XlsBook
} // namespace UI
} // namespace Korvex
} // namespace Vt
