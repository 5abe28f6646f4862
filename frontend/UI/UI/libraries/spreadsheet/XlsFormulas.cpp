#include "XlsFormulas.h"
#include "SheetFormats.h"

#include <QHash>
#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace Vt {
namespace Korvex {
namespace UI {
namespace XlsFormulas {

namespace {

using SpreadsheetReader::FormatKind;

enum Record : quint16 {
    Formula = 0x0006,
    Eof = 0x000a,
    DateMode = 0x0022,
    FilePass = 0x002f,
    Continue = 0x003c,
    CodePage = 0x0042,
    BoundSheet = 0x0085,
    Xf = 0x00e0,
    Array = 0x0221,
    Table = 0x0236,
    String = 0x0207,
    Format = 0x041e,
    SharedFormula = 0x04bc,
    Bof = 0x0809,
};

constexpr quint16 biff5 = 0x0500;
constexpr quint16 biff8 = 0x0600;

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
};

// Characters of a BIFF8 string from *p on: 8-bit or UTF-16LE by its flags,
// continued in CONTINUE records (each begins with the flags again).
// BIFF5 strings are bytes of the book's code page.
class StringReader {
public:
    StringReader(Records& records, const Globals& globals) : m_records(records), m_globals(globals) {}

    // The data at p of `left` bytes holds a string's flags and characters
    // (BIFF8) or its bytes (BIFF5); count characters of it.
    bool read(const uchar* p, int left, int count, bool biff8Flags, QString* out, QString* error)
    {
        out->clear();
        if (count > maxStringChars()) {
            *error = QStringLiteral("string too long");
            return false;
        }
        if (!biff8Flags) {
            if (left < count)
                return broken(error);
            const QByteArray bytes(reinterpret_cast<const char*>(p), count);
            *out = m_globals.codec ? m_globals.codec->toUnicode(bytes) : QString::fromLatin1(bytes);
            return true;
        }
        out->reserve(count);
        for (;;) {
            if (left < 1)
                return broken(error);
            const bool wide = (p[0] & 0x01) != 0;
            ++p;
            --left;
            const int fits = wide ? left / 2 : left;
            const int take = qMin(fits, count - out->size());
            for (int i = 0; i < take; ++i)
                out->append(wide ? QChar(u16(p + 2 * i)) : QChar(QLatin1Char(static_cast<char>(p[i]))));
            if (out->size() == count)
                return true;
            // The rest is in the CONTINUE record that follows.
            if (m_records.peek() != Continue || !m_records.next())
                return broken(error);
            p = m_records.data;
            left = m_records.size;
        }
    }

private:
    static int maxStringChars() { return SpreadsheetReader::maxStringChars; }
    static bool broken(QString* error)
    {
        *error = QStringLiteral("truncated xls string");
        return false;
    }
    Records& m_records;
    const Globals& m_globals;
};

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

bool fail(Results* results, const QString& why)
{
    results->cells.clear();
    results->error = why;
    return false;
}

// The workbook globals: version, date system, code page, formats, XFs and
// where the first worksheet begins.
bool readGlobals(Records& records, Globals* globals, Results* results)
{
    if (!records.next() || records.id != Bof || records.size < 4)
        return fail(results, QStringLiteral("no xls workbook"));
    globals->version = u16(records.data);
    if (globals->version != biff5 && globals->version != biff8)
        return fail(results, QStringLiteral("unsupported xls version"));
    const bool wide = globals->version == biff8;
    StringReader strings(records, *globals);
    QString error;
    while (records.next()) {
        const uchar* d = records.data;
        const int n = records.size;
        switch (records.id) {
        case Eof:
            if (globals->sheetOffset < 0)
                return fail(results, QStringLiteral("no worksheet"));
            // Formats are classified once each, after they were all listed.
            for (int number : qAsConst(globals->xfFormats)) {
                const auto custom = globals->formats.constFind(number);
                globals->xfs.append(custom != globals->formats.constEnd() ? *custom
                                                                          : SpreadsheetReader::classifyBuiltin(number));
            }
            return true;
        case FilePass:
            return fail(results, QStringLiteral("encrypted xls file"));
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
                return fail(results, QStringLiteral("truncated xls format"));
            QString code;
            if (!strings.read(d + (wide ? 4 : 3), n - (wide ? 4 : 3), wide ? u16(d + 2) : d[2], wide, &code, &error))
                return fail(results, error);
            globals->formats.insert(u16(d), SpreadsheetReader::classifyCode(code));
            break;
        }
        case Xf:
            // The format number follows the font's; an index a cell can
            // name has 16 bits.
            if (n < 4)
                return fail(results, QStringLiteral("truncated xls cell format"));
            if (globals->xfFormats.size() <= 0xffff)
                globals->xfFormats.append(u16(d + 2));
            break;
        case BoundSheet:
            // Its stream offset, visibility, kind (0: a worksheet).
            if (n < 6)
                return fail(results, QStringLiteral("truncated xls sheet"));
            if (globals->sheetOffset < 0 && d[5] == 0) {
                globals->sheetOffset = u32(d);
                globals->sheetIndex = globals->sheets;
            }
            ++globals->sheets;
            break;
        default:
            break;
        }
    }
    return fail(results, QStringLiteral("truncated xls workbook"));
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

// Whether any FORMULA record of the stream, in any sheet, keeps a result
// other than an empty text: a book saved by a program that computed it.
bool keepsResults(const QByteArray& stream)
{
    Records records(stream);
    Globals globals;
    while (records.next()) {
        if (records.id != Formula || records.size < 16)
            continue;
        SpreadsheetCell value;
        const Kept kept = decodeResult(records.data, globals, &value);
        if (kept != Kept::Empty && kept != Kept::None)
            return true;
    }
    return false;
}

bool readSheet(Records& records, const Globals& globals, Results* results, bool* anyKept)
{
    if (!records.seek(globals.sheetOffset) || !records.next() || records.id != Bof)
        return fail(results, QStringLiteral("xls worksheet not found"));
    const bool wide = globals.version == biff8;
    StringReader strings(records, globals);
    QString error;
    qint64 textChars = 0;
    int nested = 0; // a chart's substream inside the sheet
    while (records.next()) {
        if (records.id == Bof) {
            ++nested;
            continue;
        }
        if (records.id == Eof) {
            if (nested == 0)
                return true;
            --nested;
            continue;
        }
        if (nested > 0 || records.id != Formula)
            continue;
        // Row, column, XF, result (8 bytes), flags, then the formula's
        // tokens, which are not needed.
        if (records.size < 16)
            return fail(results, QStringLiteral("truncated xls formula"));
        if (results->cells.size() >= SpreadsheetReader::maxCells)
            return fail(results, QStringLiteral("too many cells"));
        Cell cell{u16(records.data) + 1, u16(records.data + 2) + 1, SpreadsheetCell()};
        const Kept kept = decodeResult(records.data, globals, &cell.value);
        if (kept != Kept::Empty && kept != Kept::None)
            *anyKept = true;
        if (kept == Kept::String) {
            // The text follows in a STRING record, after the records that
            // share or spread the formula; anything else leaves none.
            // A record cut short ends the walk (next() stays where it was).
            while ((records.peek() == SharedFormula || records.peek() == Array || records.peek() == Table)
                   && records.next()) {
            }
            if (records.peek() == String && records.next()) {
                const uchar* d = records.data;
                const int n = records.size;
                if (n < (wide ? 3 : 2))
                    return fail(results, QStringLiteral("truncated xls string"));
                cell.value.kind = SpreadsheetCell::Text;
                if (!strings.read(d + 2, n - 2, u16(d), wide, &cell.value.string, &error)
                    || !SpreadsheetReader::spendText(&textChars, cell.value.string.size(), &error))
                    return fail(results, error);
            } else {
                cell.value.kind = SpreadsheetCell::Formula;
            }
        }
        results->cells.append(cell);
    }
    return fail(results, QStringLiteral("truncated xls worksheet"));
}

} // namespace

Results read(const QByteArray& workbookStream)
{
    Results results;
    Records records(workbookStream);
    Globals globals;
    bool anyKept = false;
    if (readGlobals(records, &globals, &results)) {
        results.sheetIndex = globals.sheetIndex;
        readSheet(records, globals, &results, &anyKept);
    }
    if (records.broken())
        fail(&results, QStringLiteral("truncated xls record"));
    // An empty text is a result only in a book that keeps results: one
    // whose every formula keeps an empty text was saved by a writer that
    // computes nothing, and what its formulas give is not known.
    const auto empty = [](const Cell& c) { return c.value.kind == SpreadsheetCell::Text && c.value.string.isEmpty(); };
    if (results.error.isEmpty() && !anyKept && std::any_of(results.cells.cbegin(), results.cells.cend(), empty)
        && !keepsResults(workbookStream)) {
        for (Cell& c : results.cells)
            if (empty(c))
                c.value.kind = SpreadsheetCell::Formula;
    }
    return results;
}

} // namespace XlsFormulas
} // namespace UI
} // namespace Korvex
} // namespace Vt
