#include "SpreadsheetReader.h"
#include "DocumentFiles.h"
#include "SheetFormats.h"
#include "XlsBook.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextCodec>
#include <QVector>
#include <QXmlStreamReader>

#include <QDataStream>
#include <QDeadlineTimer>

#include <ctime>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#include <unzip.h>

namespace Vt {
namespace Korvex {
namespace UI {

QString SpreadsheetCell::text() const
{
    switch (kind) {
    case Text:
        return string;
    case Number:
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 15);
    case Bool:
        return number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Date:
        return date.toString(QStringLiteral("dd/MM/yy"));
    case Time:
        return time.toString(QStringLiteral("HH:mm:ss"));
    case DateTime:
        return date.toString(QStringLiteral("dd/MM/yy")) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
    case Formula:
        return QString();
    }
    return string;
}

const SpreadsheetCell* SpreadsheetSheet::cell(int row, int column) const
{
    auto r = rows.constFind(row);
    if (r == rows.constEnd())
        return nullptr;
    auto c = r->constFind(column);
    return c == r->constEnd() ? nullptr : &*c;
}

namespace SpreadsheetReader {

namespace {

SpreadsheetSheet failed(const QString& why)
{
    SpreadsheetSheet s;
    s.error = why;
    return s;
}

// Only regular files (links resolved), never more than the cap: a FIFO or a
// device named *.xlsx on a stick must not hang or flood the reader.
QString checkFile(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    QFileInfo target(info.isSymLink() ? info.symLinkTarget() : path);
    if (!target.isFile())
        return QStringLiteral("not a regular file");
    if (target.size() > maxFileBytes)
        return QStringLiteral("file too large");
    return {};
}

// The caller is asked whether to go on; once it said no, nothing more is read.
bool goOn(const Cancel& cancelled, QString* error)
{
    if (cancelled && cancelled()) {
        *error = QStringLiteral("xlsx reading cancelled");
        return false;
    }
    return true;
}

// ---- a part's text ---------------------------------------------------------

// The encoding the XML reader takes from a part's first four bytes, as it
// does it: a UTF-32 or UTF-16 byte order mark, or a '<' with zero bytes
// beside it; UTF-8 (with or without its mark) otherwise.
int xmlMib(const QByteArray& data)
{
    if (data.size() < 4)
        return 106;
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    if ((b[0] == 0 && b[1] == 0 && b[2] == 0xfe && b[3] == 0xff) || (b[0] == 0xff && b[1] == 0xfe && b[2] == 0 && b[3] == 0))
        return 1017; // UTF-32, marked
    if (b[0] == '<' && b[1] == 0 && b[2] == 0 && b[3] == 0)
        return 1019; // UTF-32LE
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == '<')
        return 1018; // UTF-32BE
    if ((b[0] == 0xfe && b[1] == 0xff) || (b[0] == 0xff && b[1] == 0xfe))
        return 1015; // UTF-16, marked
    if (b[0] == '<' && b[1] == 0)
        return 1014; // UTF-16LE
    if (b[0] == 0 && b[1] == '<')
        return 1013; // UTF-16BE
    return 106;
}

// A part in UTF-16 or UTF-32, with or without a byte order mark, is made
// UTF-8 here, the declaration that names it dropped: every part reaches the
// XML reader as the UTF-8 bytes checkMarkup counted. Another encoding
// declared is refused where the reader meets it (nextToken). The part is
// converted a piece at a time as it is inflated, so that only its UTF-8
// bytes are ever held whole.
class PartToUtf8 {
public:
    // The next inflated bytes, converted and appended to *out.
    bool add(const char* bytes, int size, QByteArray* out, QString* error)
    {
        if (m_mib == 0) {
            // The encoding is taken from the part's first four bytes.
            m_first.append(bytes, size);
            if (m_first.size() < 4)
                return true;
            return start(out, error);
        }
        return convert(bytes, size, out, error);
    }

    bool finish(QByteArray* out, QString* error)
    {
        if (m_mib == 0 && !start(out, error))
            return false;
        if (m_mib != 106) {
            if (m_state.remainingChars > 0) {
                // Bytes left over that make no character: as the whole
                // part's conversion would show them.
                m_held.append(QChar::ReplacementCharacter);
            }
            if (m_inDeclaration) {
                *error = QStringLiteral("malformed XML: no end of the declaration");
                return false;
            }
            out->append(m_held.toUtf8());
            m_held.clear();
        }
        // A text that begins with a zero character would be taken for
        // UTF-16 again.
        if (xmlMib(*out) != 106) {
            *error = QStringLiteral("unsupported encoding");
            return false;
        }
        return true;
    }

private:
    bool start(QByteArray* out, QString* error)
    {
        m_mib = xmlMib(m_first);
        m_codec = m_mib == 106 ? nullptr : QTextCodec::codecForMib(m_mib);
        const QByteArray first = m_first;
        m_first.clear();
        return convert(first.constData(), first.size(), out, error);
    }

    bool convert(const char* bytes, int size, QByteArray* out, QString* error)
    {
        if (!m_codec) {
            out->append(bytes, size);
            return true;
        }
        m_held += m_codec->toUnicode(bytes, size, &m_state);
        if (m_inDeclaration) {
            // "<?xml ... ?>" at the start is dropped, once it has all come.
            if (m_held.size() < 5 && QStringLiteral("<?xml").startsWith(m_held))
                return true;
            if (!m_held.startsWith(QLatin1String("<?xml"))) {
                m_inDeclaration = false;
            } else {
                const int end = m_held.indexOf(QLatin1String("?>"));
                if (end < 0) {
                    if (m_held.size() > maxStringChars) {
                        *error = QStringLiteral("string too long");
                        return false;
                    }
                    return true;
                }
                m_held.remove(0, end + 2);
                m_inDeclaration = false;
            }
        }
        // A pair of UTF-16 units split between two pieces is made whole
        // before it is converted.
        QString keep;
        if (!m_held.isEmpty() && m_held.at(m_held.size() - 1).isHighSurrogate()) {
            keep = m_held.right(1);
            m_held.chop(1);
        }
        out->append(m_held.toUtf8());
        m_held = keep;
        return true;
    }

    int m_mib = 0; // not known yet
    QByteArray m_first;
    QTextCodec* m_codec = nullptr;
    QTextCodec::ConverterState m_state;
    QString m_held; // converted, not yet UTF-8
    bool m_inDeclaration = true;
};

// Before a part is parsed its UTF-8 bytes are walked once, where markup is
// ASCII and never inside a longer sequence (invalid sequences leave ASCII
// bytes alone too); comments, CDATA and processing instructions are passed
// over as the reader passes them. A DTD is refused here already. Two things
// the XML reader does at once are bounded here:
// - it takes a start tag's attributes in one step, comparing each with
//   every other: one element of 160 000 attributes held it for a minute,
//   deaf to a cancel;
// - it makes each text, comment, CDATA section, processing instruction,
//   name and attribute value one string before anyone sees it: one of
//   32 M characters took hundreds of megabytes.
// Strings are counted in characters they surely have: a byte is one, but
// for up to three continuation bytes after a lead byte; in a text or an
// attribute value a reference of at most maxReferenceBytes is one (a longer
// one counts its bytes). The bounds are in the header.
bool checkMarkup(const QByteArray& data, const Cancel& cancelled, QString* error)
{
    const int size = data.size();
    const char* bytes = data.constData();
    auto opens = [&](int at, const char* mark) {
        const int length = static_cast<int>(qstrlen(mark));
        return size - at >= length && std::memcmp(bytes + at, mark, static_cast<size_t>(length)) == 0;
    };
    auto tooLong = [&](const char* what) {
        *error = QString::fromLatin1(what);
        return false;
    };
    int asked = 0;
    // Adds the characters from..to surely hold to *chars; false beyond most.
    auto count = [&](int from, int to, bool references, qint64 most, qint64* chars) {
        int follow = 0; // continuation bytes the last lead byte may take
        for (int i = from; i < to; ++i) {
            const auto c = static_cast<uchar>(bytes[i]);
            if ((c & 0xc0) == 0x80 && follow > 0) {
                --follow;
                continue;
            }
            ++*chars;
            follow = c >= 0xc0 ? 3 : 0;
            if (c == '&' && references) {
                const int look = qMin(to - i, maxReferenceBytes);
                const void* semicolon = std::memchr(bytes + i, ';', static_cast<size_t>(look));
                if (semicolon)
                    i = static_cast<int>(static_cast<const char*>(semicolon) - bytes);
            }
            if (*chars > most)
                return false;
        }
        return true;
    };
    // From what opens at *at (its content `skip` bytes on) past its end
    // mark, its content within the bound; `&` is a character there.
    auto skipPast = [&](int* at, int skip, const char* mark) {
        const int found = data.indexOf(mark, *at + skip);
        const int end = found < 0 ? size : found;
        qint64 chars = 0;
        if (!count(*at + skip, end, false, maxStringChars, &chars))
            return tooLong("string too long");
        *at = found < 0 ? size : found + static_cast<int>(qstrlen(mark));
        return true;
    };
    int i = 0;
    while (i < size) {
        const void* lt = std::memchr(bytes + i, '<', static_cast<size_t>(size - i));
        const int at = lt ? static_cast<int>(static_cast<const char*>(lt) - bytes) : size;
        qint64 chars = 0;
        if (!count(i, at, true, maxStringChars, &chars))
            return tooLong("string too long");
        if (at == size)
            break;
        // The scan of a 32 MiB part is heard too.
        if (at / (1 << 20) > asked) {
            asked = at / (1 << 20);
            if (!goOn(cancelled, error))
                return false;
        }
        i = at;
        if (opens(i, "<!--")) {
            if (!skipPast(&i, 4, "-->"))
                return false;
        } else if (opens(i, "<![CDATA[")) {
            if (!skipPast(&i, 9, "]]>"))
                return false;
        } else if (opens(i, "<?")) {
            if (!skipPast(&i, 2, "?>"))
                return false;
        } else if (opens(i, "<!")) {
            *error = QStringLiteral("document type declarations are refused");
            return false;
        } else {
            int attributes = 0;
            qint64 markup = 0;
            qint64 values = 0;
            for (++i; i < size && bytes[i] != '>'; ++i) {
                const char c = bytes[i];
                if (c == '"' || c == '\'') {
                    const void* close = std::memchr(bytes + i + 1, c, static_cast<size_t>(size - i - 1));
                    if (!close) {
                        *error = QStringLiteral("malformed XML: unclosed attribute value");
                        return false;
                    }
                    const int end = static_cast<int>(static_cast<const char*>(close) - bytes);
                    if (!count(i + 1, end, true, maxXmlValueChars, &values))
                        return tooLong("XML attribute values too long");
                    i = end;
                } else if (++markup > maxStringChars) {
                    return tooLong("XML tag too long");
                } else if (c == '=' && ++attributes > maxXmlAttributes) {
                    *error = QStringLiteral("too many XML attributes");
                    return false;
                }
            }
            ++i;
        }
    }
    return true;
}

// ---- zip from memory ------------------------------------------------------

struct MemoryStream {
    const QByteArray* bytes;
    qint64 pos = 0;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int mode)
{
    if (mode & ZLIB_FILEFUNC_MODE_WRITE)
        return nullptr;
    return opaque;
}

uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* m = static_cast<MemoryStream*>(stream);
    qint64 left = m->bytes->size() - m->pos;
    qint64 n = qMin<qint64>(left, static_cast<qint64>(size));
    if (n <= 0)
        return 0;
    std::memcpy(buf, m->bytes->constData() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream)
{
    return static_cast<ZPOS64_T>(static_cast<MemoryStream*>(stream)->pos);
}

long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* m = static_cast<MemoryStream*>(stream);
    qint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = m->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = m->bytes->size(); break;
    default: return -1;
    }
    if (offset > static_cast<ZPOS64_T>(m->bytes->size()))
        return -1;
    qint64 to = base + static_cast<qint64>(offset);
    if (to < 0 || to > m->bytes->size())
        return -1;
    m->pos = to;
    return 0;
}

int ZCALLBACK memClose(voidpf, voidpf) { return 0; }
int ZCALLBACK memError(voidpf, voidpf) { return 0; }

class Zip {
public:
    Zip(const QByteArray& bytes, const Cancel& cancelled) : m_stream{&bytes, 0}, m_cancelled(cancelled)
    {
        zlib_filefunc64_def f{};
        f.zopen64_file = memOpen;
        f.zread_file = memRead;
        f.zwrite_file = memWrite;
        f.ztell64_file = memTell;
        f.zseek64_file = memSeek;
        f.zclose_file = memClose;
        f.zerror_file = memError;
        f.opaque = &m_stream;
        m_zip = unzOpen2_64("memory", &f);
    }
    ~Zip()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool isOpen() const { return m_zip != nullptr; }

    // The inflated size is counted while reading: a header may lie.
    bool read(const QString& name, QByteArray* out, QString* error)
    {
        out->clear();
        if (unzLocateFile(m_zip, name.toUtf8().constData(), 2) != UNZ_OK) {
            *error = QStringLiteral("missing part ") + name;
            return false;
        }
        if (unzOpenCurrentFile(m_zip) != UNZ_OK) {
            *error = QStringLiteral("cannot open part ") + name;
            return false;
        }
        char buf[65536];
        PartToUtf8 text;
        qint64 inflated = 0;
        bool ok = true;
        auto tooLarge = [&] {
            *error = QStringLiteral("part too large ") + name;
            ok = false;
        };
        for (;;) {
            if (!goOn(m_cancelled, error)) {
                ok = false;
                break;
            }
            int n = unzReadCurrentFile(m_zip, buf, sizeof buf);
            if (n < 0) {
                *error = QStringLiteral("corrupt part ") + name;
                ok = false;
                break;
            }
            if (n == 0)
                break;
            // The cap holds for the UTF-8 kept; a part in UTF-32 may take
            // four times its bytes to say as much.
            inflated += n;
            if (inflated > 4 * maxPartBytes) {
                tooLarge();
                break;
            }
            if (!text.add(buf, n, out, error)) {
                ok = false;
                break;
            }
            if (out->size() > maxPartBytes) {
                tooLarge();
                break;
            }
        }
        int closed = unzCloseCurrentFile(m_zip);
        if (ok && closed != UNZ_OK) {
            *error = QStringLiteral("corrupt part ") + name;
            ok = false;
        }
        ok = ok && text.finish(out, error);
        if (ok && out->size() > maxPartBytes)
            tooLarge();
        ok = ok && checkMarkup(*out, m_cancelled, error);
        if (!ok)
            out->clear();
        return ok;
    }

    bool has(const QString& name) { return unzLocateFile(m_zip, name.toUtf8().constData(), 2) == UNZ_OK; }

private:
    MemoryStream m_stream;
    const Cancel& m_cancelled;
    unzFile m_zip = nullptr;
};

// ---- XML helpers ----------------------------------------------------------

// A part's XML with the elements open, the namespaces declared around the
// current one and the tokens read, so that every part is bounded and the
// caller is heard while it is read.
// The part is handed to the reader a piece at a time: given all at once, it
// would decode all of it to UTF-16 before its first token.
struct Xml : QXmlStreamReader {
    Xml(const QByteArray& data, const Cancel& cancelled) : data(data), cancelled(cancelled) { feed(); }
    // The next piece; false when all was given.
    bool feed()
    {
        constexpr int piece = 256 * 1024;
        if (fed >= data.size())
            return false;
        const int size = qMin(piece, data.size() - fed);
        addData(QByteArray::fromRawData(data.constData() + fed, size));
        fed += size;
        return true;
    }
    const QByteArray& data;
    int fed = 0;
    const Cancel& cancelled;
    int depth = 0;
    int namespaces[maxXmlDepth + 1] = {}; // in scope, by depth
    unsigned tokens = 0;
};

// A DTD could declare entities; these parts never need one. The reader
// keeps every open element: nesting is refused before it costs memory.
// The reader takes the encoding a part declares: only UTF-8 is read as the
// bytes checkMarkup counted.
bool nextToken(Xml& xml, QString* error)
{
    if (++xml.tokens % 1024 == 0 && !goOn(xml.cancelled, error))
        return false;
    xml.readNext();
    while (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && xml.feed())
        xml.readNext();
    if (xml.tokenType() == QXmlStreamReader::DTD || xml.tokenType() == QXmlStreamReader::EntityReference) {
        *error = QStringLiteral("document type declarations are refused");
        return false;
    }
    if (xml.hasError()) {
        *error = QStringLiteral("malformed XML: ") + xml.errorString();
        return false;
    }
    if (xml.isStartDocument() && !xml.documentEncoding().isEmpty()) {
        const QTextCodec* codec = QTextCodec::codecForName(xml.documentEncoding().toLatin1());
        if (!codec || codec->mibEnum() != 106) {
            *error = QStringLiteral("unsupported encoding");
            return false;
        }
    }
    if (xml.isStartElement()) {
        if (++xml.depth > maxXmlDepth) {
            *error = QStringLiteral("XML nested too deeply");
            return false;
        }
        xml.namespaces[xml.depth] = xml.namespaces[xml.depth - 1] + xml.namespaceDeclarations().size();
        if (xml.namespaces[xml.depth] > maxXmlAttributes) {
            *error = QStringLiteral("too many XML namespaces");
            return false;
        }
    }
    if (xml.isEndElement())
        --xml.depth;
    return true;
}

// The text of the element nextToken just started, up to its end, at most
// `most` characters: read a piece at a time, so that a text over the bound
// is refused where it gets there and a caller that gives up is heard
// between its pieces.
bool elementText(Xml& xml, int most, QString* text, QString* error)
{
    text->clear();
    while (!xml.atEnd()) {
        if (!nextToken(xml, error))
            return false;
        if (xml.isEndElement())
            return true;
        if (xml.isStartElement()) {
            *error = QStringLiteral("malformed XML: Expected character data.");
            return false;
        }
        if (xml.isCharacters()) {
            if (xml.text().size() > most - text->size()) {
                *error = QStringLiteral("string too long");
                return false;
            }
            text->append(xml.text());
            if (!goOn(xml.cancelled, error))
                return false;
        }
    }
    *error = QStringLiteral("truncated text");
    return false;
}

QString dirOf(const QString& part)
{
    int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash + 1);
}

// Targets are relative to the source part's folder unless absolute.
QString resolve(const QString& baseDir, const QString& target)
{
    QString joined = target.startsWith(QLatin1Char('/')) ? target.mid(1) : baseDir + target;
    QStringList out;
    for (const QString& seg : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out.join(QLatin1Char('/'));
}

// What the reader takes from a relationships part: the first target of
// each kind it needs, in the part's order, so that a part named many times
// is still read once.
struct Targets {
    QString officeDocument;
    // The first worksheet's, in the workbook's order of sheets (a chart
    // sheet before it is passed over, as in an .xls); the first sheet's
    // when no sheet is marked a worksheet.
    QString sheet;
    QString sharedStrings;
    QString styles;
    int sheetAt = -1; // where `sheet` is in the workbook's order
    bool worksheet = false;
};

bool endsWith(const QStringRef& type, const char* tail)
{
    return type.endsWith(QLatin1String(tail));
}

// sheets: the workbook's sheets' relationship ids, by their place in it.
bool readRelationships(const QByteArray& data, const QString& baseDir, const QHash<QString, int>& sheets,
    Targets* targets, const Cancel& cancelled, QString* error)
{
    Xml xml(data, cancelled);
    auto take = [&](QString* target, const QXmlStreamAttributes& a) {
        if (target->isNull())
            *target = resolve(baseDir, a.value(QLatin1String("Target")).toString());
    };
    while (!xml.atEnd()) {
        if (!nextToken(xml, error))
            return false;
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            const QXmlStreamAttributes a = xml.attributes();
            if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            const QStringRef type = a.value(QLatin1String("Type"));
            const auto sheet = sheets.constFind(a.value(QLatin1String("Id")).toString());
            if (sheet != sheets.constEnd()) {
                const bool worksheet = endsWith(type, "/worksheet");
                // A worksheet before every sheet taken, or the first sheet
                // while no worksheet is known.
                if ((worksheet && (!targets->worksheet || *sheet < targets->sheetAt))
                    || (!targets->worksheet && *sheet == 0)) {
                    targets->sheet = resolve(baseDir, a.value(QLatin1String("Target")).toString());
                    targets->sheetAt = *sheet;
                    targets->worksheet = worksheet;
                }
            }
            if (endsWith(type, "/officeDocument"))
                take(&targets->officeDocument, a);
            else if (endsWith(type, "/sharedStrings"))
                take(&targets->sharedStrings, a);
            else if (endsWith(type, "/styles"))
                take(&targets->styles, a);
        }
    }
    return true;
}

// Text of an <si> or <is>: plain <t> or the runs' <t>, phonetic hints left out.
bool readStringItem(Xml& xml, QString* out, QString* error)
{
    out->clear();
    int depth = 1;
    int phonetic = 0;
    while (depth > 0) {
        if (xml.atEnd()) {
            *error = QStringLiteral("truncated string");
            return false;
        }
        if (!nextToken(xml, error))
            return false;
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0) {
                QString t;
                if (!elementText(xml, maxStringChars - out->size(), &t, error))
                    return false;
                --depth;
                out->append(t);
            }
        } else if (xml.isEndElement()) {
            --depth;
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
        }
    }
    return true;
}

bool readSharedStrings(const QByteArray& data, QVector<QString>* strings, qint64* textChars, const Cancel& cancelled,
    QString* error)
{
    Xml xml(data, cancelled);
    while (!xml.atEnd()) {
        if (!nextToken(xml, error))
            return false;
        if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
            // More strings than cells could ever use make no starting list.
            if (strings->size() >= maxCells) {
                *error = QStringLiteral("too many shared strings");
                return false;
            }
            QString s;
            if (!readStringItem(xml, &s, error) || !spendText(textChars, s.size(), error))
                return false;
            strings->append(s);
        }
    }
    return true;
}

// Each custom format is classified once, where it is declared: a long
// code named by many cell formats costs its length once, not once for each.
bool readStyles(const QByteArray& data, QVector<FormatKind>* xfKinds, const Cancel& cancelled, QString* error)
{
    QHash<int, FormatKind> custom;
    QVector<int> xfFormats;
    Xml xml(data, cancelled);
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        if (!nextToken(xml, error))
            return false;
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("numFmt")) {
                auto a = xml.attributes();
                custom.insert(a.value(QLatin1String("numFmtId")).toInt(),
                    classifyCode(a.value(QLatin1String("formatCode")).toString()));
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                xfFormats.append(xml.attributes().value(QLatin1String("numFmtId")).toInt());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    xfKinds->clear();
    for (int id : xfFormats) {
        auto c = custom.constFind(id);
        xfKinds->append(c != custom.constEnd() ? *c : classifyBuiltin(id));
    }
    return true;
}

// "BC12" -> column 55, row 12 (row 0 when absent); false on garbage.
bool parseReference(const QStringRef& ref, int* column, int* row)
{
    int i = 0;
    qint64 col = 0;
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        col = col * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        if (col > maxColumns)
            return false;
        ++i;
    }
    qint64 r = 0;
    int digits = 0;
    while (i < ref.size() && ref.at(i).isDigit() && ref.at(i).unicode() < 128) {
        r = r * 10 + (ref.at(i).unicode() - '0');
        if (r > 10000000)
            return false;
        ++i;
        ++digits;
    }
    if (i != ref.size() || col == 0)
        return false;
    *column = static_cast<int>(col);
    *row = digits ? static_cast<int>(r) : 0;
    return true;
}

struct XlsxContext {
    QVector<QString> sharedStrings;
    QVector<FormatKind> xfKinds;
    bool date1904 = false;
    qint64 textChars = 0;
    int cells = 0;
};

// The cell's value by its type and style.
bool makeCellValue(const XlsxContext& ctx, const QString& type, int style, const QString& value, bool hasValue,
    const QString& inlineText, bool hasInline, bool hasFormula, SpreadsheetCell* cell, bool* present, QString* error)
{
    *present = false;
    if (type == QLatin1String("inlineStr")) {
        if (!hasInline)
            return true;
        cell->kind = SpreadsheetCell::Text;
        cell->string = inlineText;
        *present = true;
        return true;
    }
    if (!hasValue) {
        // Saved without its result: what it computes is not known here.
        if (hasFormula) {
            cell->kind = SpreadsheetCell::Formula;
            *present = true;
        }
        return true;
    }
    *present = true;
    if (type == QLatin1String("s")) {
        bool ok = false;
        int index = value.trimmed().toInt(&ok);
        if (!ok || index < 0 || index >= ctx.sharedStrings.size()) {
            *error = QStringLiteral("shared string out of range");
            return false;
        }
        cell->kind = SpreadsheetCell::Text;
        cell->string = ctx.sharedStrings.at(index);
        return true;
    }
    if (type == QLatin1String("b")) {
        cell->kind = SpreadsheetCell::Bool;
        cell->number = value.trimmed() == QLatin1String("1") ? 1 : 0;
        return true;
    }
    if (type == QLatin1String("str") || type == QLatin1String("e")) {
        cell->kind = SpreadsheetCell::Text;
        cell->string = value;
        return true;
    }
    if (type == QLatin1String("d")) {
        QDateTime dt = QDateTime::fromString(value.trimmed(), Qt::ISODate);
        if (dt.isValid()) {
            cell->kind = SpreadsheetCell::DateTime;
            cell->date = dt.date();
            cell->time = dt.time();
        } else {
            cell->kind = SpreadsheetCell::Text;
            cell->string = value;
        }
        return true;
    }
    // Numbers, possibly dates or times by their style.
    bool ok = false;
    double number = value.trimmed().toDouble(&ok);
    if (!ok) {
        cell->kind = SpreadsheetCell::Text;
        cell->string = value;
        return true;
    }
    const FormatKind kind = (style >= 0 && style < ctx.xfKinds.size()) ? ctx.xfKinds.at(style) : FormatKind::None;
    *cell = numberCell(number, kind, ctx.date1904);
    return true;
}

bool makeCell(XlsxContext& ctx, const QString& type, int style, const QString& value, bool hasValue,
    const QString& inlineText, bool hasInline, bool hasFormula, SpreadsheetCell* cell, bool* present, QString* error)
{
    *present = false;
    if (!makeCellValue(ctx, type, style, value, hasValue, inlineText, hasInline, hasFormula, cell, present, error))
        return false;
    if (!*present)
        return true;
    if (++ctx.cells > maxCells) {
        *error = QStringLiteral("too many cells");
        return false;
    }
    // A shared string costs nothing more: the cell shares the table's text.
    if (cell->kind == SpreadsheetCell::Text && type != QLatin1String("s"))
        return spendText(&ctx.textChars, cell->string.size(), error);
    return true;
}

bool readSheet(const QByteArray& data, XlsxContext& ctx, SpreadsheetSheet* sheet, const Cancel& cancelled,
    QString* error)
{
    Xml xml(data, cancelled);
    int rowNumber = 0;
    int column = 0;
    while (!xml.atEnd()) {
        if (!nextToken(xml, error))
            return false;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            auto r = xml.attributes().value(QLatin1String("r"));
            if (r.isEmpty()) {
                ++rowNumber;
            } else {
                bool ok = false;
                int n = r.toInt(&ok);
                if (!ok || n < 1 || n > maxRows) {
                    *error = QStringLiteral("row number out of range");
                    return false;
                }
                rowNumber = n;
            }
            if (rowNumber > maxRows) {
                *error = QStringLiteral("too many rows");
                return false;
            }
            column = 0;
        } else if (xml.name() == QLatin1String("drawing")) {
            sheet->drawing = true; // a chart or a picture on the sheet
        } else if (xml.name() == QLatin1String("c")) {
            if (rowNumber == 0) {
                *error = QStringLiteral("cell outside a row");
                return false;
            }
            auto a = xml.attributes();
            auto ref = a.value(QLatin1String("r"));
            if (ref.isEmpty()) {
                ++column;
            } else {
                int refRow = 0;
                if (!parseReference(ref, &column, &refRow)) {
                    *error = QStringLiteral("bad cell reference");
                    return false;
                }
            }
            if (column > maxColumns) {
                *error = QStringLiteral("too many columns");
                return false;
            }
            QString type = a.value(QLatin1String("t")).toString();
            bool styleOk = false;
            int style = a.value(QLatin1String("s")).toInt(&styleOk);
            if (!styleOk)
                style = 0;
            QString value;
            QString inlineText;
            bool hasValue = false;
            bool hasInline = false;
            bool hasFormula = false;
            int depth = 1;
            while (depth > 0) {
                if (xml.atEnd()) {
                    *error = QStringLiteral("truncated cell");
                    return false;
                }
                if (!nextToken(xml, error))
                    return false;
                if (xml.isStartElement()) {
                    if (xml.name() == QLatin1String("v")) {
                        if (!elementText(xml, maxStringChars, &value, error))
                            return false;
                        hasValue = true;
                    } else if (xml.name() == QLatin1String("is")) {
                        if (!readStringItem(xml, &inlineText, error))
                            return false;
                        hasInline = true;
                    } else {
                        hasFormula = hasFormula || xml.name() == QLatin1String("f");
                        ++depth;
                    }
                } else if (xml.isEndElement()) {
                    --depth;
                }
            }
            SpreadsheetCell cell;
            bool present = false;
            if (!makeCell(ctx, type, style, value, hasValue, inlineText, hasInline, hasFormula, &cell, &present, error))
                return false;
            if (present)
                sheet->rows[rowNumber].insert(column, cell);
        }
    }
    return true;
}

} // namespace

SpreadsheetSheet readXlsxBytes(const QByteArray& bytes, const Cancel& cancelled)
{
    if (bytes.size() > maxFileBytes)
        return failed(QStringLiteral("file too large"));
    Zip zip(bytes, cancelled);
    if (!zip.isOpen())
        return failed(QStringLiteral("not a zip archive"));
    QString error;
    QByteArray data;

    // The package names its workbook; the usual place when it does not.
    QString workbook = QStringLiteral("xl/workbook.xml");
    if (zip.has(QStringLiteral("_rels/.rels"))) {
        Targets package;
        if (!zip.read(QStringLiteral("_rels/.rels"), &data, &error)
            || !readRelationships(data, QString(), QHash<QString, int>(), &package, cancelled, &error))
            return failed(error);
        if (!package.officeDocument.isNull())
            workbook = package.officeDocument;
    }
    if (!zip.read(workbook, &data, &error))
        return failed(error);
    XlsxContext ctx;
    // The sheets' relationship ids by their place in the workbook.
    QHash<QString, int> sheets;
    {
        Xml xml(data, cancelled);
        while (!xml.atEnd()) {
            if (!nextToken(xml, &error))
                return failed(error);
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("workbookPr")) {
                auto v = xml.attributes().value(QLatin1String("date1904"));
                ctx.date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet")) {
                QString id;
                for (const auto& a : xml.attributes()) {
                    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty()) {
                        id = a.value().toString();
                        break;
                    }
                }
                if (id.isNull())
                    return failed(QStringLiteral("sheet without relationship"));
                if (!sheets.contains(id))
                    sheets.insert(id, sheets.size());
            }
        }
    }
    if (sheets.isEmpty())
        return failed(QStringLiteral("workbook without sheets"));

    const QString baseDir = dirOf(workbook);
    const QString relsName = baseDir + QStringLiteral("_rels/") + workbook.mid(baseDir.size()) + QStringLiteral(".rels");
    Targets parts;
    if (!zip.read(relsName, &data, &error)
        || !readRelationships(data, baseDir, sheets, &parts, cancelled, &error))
        return failed(error);
    if (parts.sheet.isNull())
        return failed(QStringLiteral("first sheet not found"));
    if (!parts.sharedStrings.isNull()
        && (!zip.read(parts.sharedStrings, &data, &error)
            || !readSharedStrings(data, &ctx.sharedStrings, &ctx.textChars, cancelled, &error)))
        return failed(error);
    if (!parts.styles.isNull()
        && (!zip.read(parts.styles, &data, &error) || !readStyles(data, &ctx.xfKinds, cancelled, &error)))
        return failed(error);
    if (!zip.read(parts.sheet, &data, &error))
        return failed(error);
    SpreadsheetSheet sheet;
    if (!readSheet(data, ctx, &sheet, cancelled, &error))
        return failed(error);
    return sheet;
}

SpreadsheetSheet readXlsxFile(const QString& path, const Cancel& cancelled)
{
    QString why = checkFile(path);
    if (!why.isEmpty())
        return failed(why);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot open file"));
    // The size may change after the check: never read past the cap.
    QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes)
        return failed(QStringLiteral("file too large"));
    return readXlsxBytes(bytes, cancelled);
}

namespace {

// The workbook stream ("Workbook", or "Book" in BIFF5) of the compound file
// at path, read with libgsf.
bool readWorkbookStream(const QString& path, QByteArray* stream, QString* error)
{
    *error = QStringLiteral("not a readable xls file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) {
        *error = QStringLiteral("file too large");
        return false;
    }
    gsf_init();
    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.constData()), bytes.size(), FALSE);
    if (!input)
        return false;
    GsfInfile* ole = gsf_infile_msole_new(input, nullptr);
    g_object_unref(input);
    if (!ole)
        return false;
    GsfInput* found = nullptr;
    for (int i = 0; i < gsf_infile_num_children(ole) && !found; ++i) {
        if (qstricmp(gsf_infile_name_by_index(ole, i), "Workbook") == 0)
            found = gsf_infile_child_by_index(ole, i);
    }
    for (int i = 0; i < gsf_infile_num_children(ole) && !found; ++i) {
        if (qstricmp(gsf_infile_name_by_index(ole, i), "Book") == 0)
            found = gsf_infile_child_by_index(ole, i);
    }
    g_object_unref(ole);
    if (!found)
        return false;
    const gsf_off_t size = gsf_input_size(found);
    bool ok = size >= 0 && size <= maxFileBytes;
    if (ok) {
        stream->resize(static_cast<int>(size));
        ok = size == 0 || gsf_input_read(found, static_cast<size_t>(size), reinterpret_cast<guint8*>(stream->data()));
    }
    g_object_unref(found);
    return ok;
}

// Run in the child only: a book that makes the reader go wrong never
// touches the parent's memory or time.
SpreadsheetSheet readXlsInProcess(const QString& path)
{
    QByteArray stream;
    QString error;
    if (!readWorkbookStream(path, &stream, &error))
        return failed(error);
    const XlsBook::Sheet book = XlsBook::read(stream);
    if (!book.error.isEmpty())
        return failed(book.error);
    SpreadsheetSheet sheet;
    sheet.drawing = book.drawing;
    for (const XlsBook::Cell& c : book.cells) {
        if (c.row > maxRows)
            return failed(QStringLiteral("too many rows"));
        if (c.column > maxColumns)
            return failed(QStringLiteral("too many columns"));
        // A cell given twice (no writer does) is what its last record says.
        sheet.rows[c.row].insert(c.column, c.value);
    }
    return sheet;
}

// The child's answer: a magic, then cells or one error, then an end mark,
// so that a child that dies half-way is never taken for a short sheet.
constexpr quint32 wireMagic = 0x4b565831; // "KVX1"
enum WireRecord : quint8 { WireCell = 'C', WireDrawing = 'D', WireError = 'E', WireEnd = 'Z' };

QByteArray encodeSheet(const SpreadsheetSheet& sheet)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_0);
    s << wireMagic;
    if (!sheet.ok()) {
        s << quint8(WireError) << sheet.error.toUtf8();
    } else {
        if (sheet.drawing)
            s << quint8(WireDrawing);
        for (auto r = sheet.rows.constBegin(); r != sheet.rows.constEnd(); ++r) {
            for (auto c = r->constBegin(); c != r->constEnd(); ++c) {
                s << quint8(WireCell) << qint32(r.key()) << qint32(c.key()) << quint8(c->kind);
                switch (c->kind) {
                case SpreadsheetCell::Text:
                    s << c->string.toUtf8();
                    break;
                case SpreadsheetCell::Number:
                case SpreadsheetCell::Bool:
                    s << c->number;
                    break;
                case SpreadsheetCell::Date:
                case SpreadsheetCell::Time:
                case SpreadsheetCell::DateTime:
                    s << qint64(c->date.isValid() ? c->date.toJulianDay() : 0)
                      << qint32(c->time.isValid() ? c->time.msecsSinceStartOfDay() : -1);
                    break;
                case SpreadsheetCell::Formula:
                    break; // no value
                }
            }
        }
    }
    s << quint8(WireEnd);
    return out;
}

// Reads the child's answer with every length and range checked.
SpreadsheetSheet decodeSheet(const QByteArray& bytes)
{
    const SpreadsheetSheet garbled = failed(QStringLiteral("xls reader gave no answer"));
    QDataStream s(bytes);
    s.setVersion(QDataStream::Qt_5_0);
    quint32 magic = 0;
    s >> magic;
    if (magic != wireMagic)
        return garbled;
    auto readUtf8 = [&](QString* out) {
        quint32 length = 0;
        s >> length;
        if (s.status() != QDataStream::Ok || length == 0xffffffffu)
            return length == 0xffffffffu && s.status() == QDataStream::Ok; // null array
        if (length > static_cast<quint32>(maxStringChars) * 3u || length > static_cast<quint32>(s.device()->bytesAvailable()))
            return false;
        QByteArray raw(static_cast<int>(length), Qt::Uninitialized);
        if (s.readRawData(raw.data(), static_cast<int>(length)) != static_cast<int>(length))
            return false;
        *out = QString::fromUtf8(raw);
        return out->size() <= maxStringChars;
    };
    SpreadsheetSheet sheet;
    int cells = 0;
    qint64 textChars = 0;
    QString tooMuch;
    for (;;) {
        quint8 record = 0;
        s >> record;
        if (s.status() != QDataStream::Ok)
            return garbled;
        if (record == WireEnd)
            return s.atEnd() ? sheet : garbled;
        if (record == WireError) {
            QString why;
            if (!readUtf8(&why))
                return garbled;
            s >> record;
            if (s.status() != QDataStream::Ok || record != WireEnd || !s.atEnd())
                return garbled;
            return failed(why.isEmpty() ? QStringLiteral("not a readable xls file") : why);
        }
        if (record == WireDrawing) {
            if (sheet.drawing || !sheet.rows.isEmpty())
                return garbled;
            sheet.drawing = true;
            continue;
        }
        if (record != WireCell)
            return garbled;
        qint32 row = 0, column = 0;
        quint8 kind = 0;
        s >> row >> column >> kind;
        if (s.status() != QDataStream::Ok || row < 1 || row > maxRows || column < 1 || column > maxColumns
            || kind > SpreadsheetCell::Formula)
            return garbled;
        SpreadsheetCell cell;
        cell.kind = static_cast<SpreadsheetCell::Kind>(kind);
        switch (cell.kind) {
        case SpreadsheetCell::Text:
            if (!readUtf8(&cell.string))
                return garbled;
            break;
        case SpreadsheetCell::Number:
        case SpreadsheetCell::Bool:
            s >> cell.number;
            break;
        case SpreadsheetCell::Date:
        case SpreadsheetCell::Time:
        case SpreadsheetCell::DateTime: {
            qint64 day = 0;
            qint32 msecs = -1;
            s >> day >> msecs;
            if (cell.kind != SpreadsheetCell::Time)
                cell.date = QDate::fromJulianDay(day);
            if (cell.kind != SpreadsheetCell::Date) {
                if (msecs < 0 || msecs >= 86400000)
                    return garbled;
                cell.time = QTime::fromMSecsSinceStartOfDay(msecs);
            }
            if (cell.kind != SpreadsheetCell::Time && !cell.date.isValid())
                return garbled;
            break;
        }
        case SpreadsheetCell::Formula:
            break;
        }
        if (s.status() != QDataStream::Ok || ++cells > maxCells
            || (cell.kind == SpreadsheetCell::Text && !spendText(&textChars, cell.string.size(), &tooMuch)))
            return garbled;
        sheet.rows[row].insert(column, cell);
    }
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
#define KV8_XLS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV8_XLS_ASAN 1
#endif
#endif

void (*xlsChildHook)(int) = nullptr;
qint64 xlsCpuMs = 0;
qint64 xlsIdleMs = 0;

qint64 cpuLimitMs()
{
    return xlsCpuMs > 0 ? xlsCpuMs : static_cast<qint64>(xlsChildSeconds) * 1000;
}

qint64 idleLimitMs()
{
    return xlsIdleMs > 0 ? xlsIdleMs : static_cast<qint64>(xlsChildIdleSeconds) * 1000;
}

extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

[[noreturn]] void runChild(const QString& path, int out)
{
    // A fault in the reader ends this process only; it must not report as the
    // parent's (a fuzzer would file the parent's input as a crash).
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDERR_FILENO);
    }
    // The parent ends the child at its CPU bound; the kernel's limit, a
    // second later, is there should the parent not be heard.
    const rlim_t seconds = static_cast<rlim_t>((cpuLimitMs() + 999) / 1000) + 1;
    struct rlimit cpu = {seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef KV8_XLS_ASAN
    // The sanitizers reserve terabytes of address space; elsewhere this
    // bounds what the reader may allocate beyond the copy of the parent.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages > 0) {
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + xlsChildExtraBytes;
        struct rlimit as = {limit, limit};
        ::setrlimit(RLIMIT_AS, &as);
    }
#endif
    if (xlsChildHook)
        xlsChildHook(out);
    const bool ok = writeAll(out, encodeSheet(readXlsInProcess(path)));
    ::_exit(ok ? 0 : 1);
}

} // namespace

void setXlsChildHookForTests(void (*hook)(int answerFd))
{
    xlsChildHook = hook;
}

void setXlsChildLimitsForTests(qint64 cpuMs, qint64 idleMs)
{
    xlsCpuMs = cpuMs;
    xlsIdleMs = idleMs;
}

SpreadsheetSheet readXlsFile(const QString& path, const Cancel& cancelled)
{
    QString why = checkFile(path);
    if (!why.isEmpty())
        return failed(why);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return failed(QStringLiteral("cannot start the xls reader"));
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return failed(QStringLiteral("cannot start the xls reader"));
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(path, fds[1]);
    }
    ::close(fds[1]);

    QByteArray answer;
    bool tooLong = false;
    bool timedOut = false;
    bool stopped = false;
    // The child's CPU time, read from its CPU-time clock; -1 if unknown
    // (then it counts as standing still).
    clockid_t childClock;
    const bool haveClock = ::clock_getcpuclockid(pid, &childClock) == 0;
    qint64 lastCpuNs = -1;
    auto cpuUsedNs = [&]() -> qint64 {
        struct timespec used;
        if (!haveClock || ::clock_gettime(childClock, &used) != 0)
            return -1;
        return static_cast<qint64>(used.tv_sec) * 1000000000 + used.tv_nsec;
    };
    QDeadlineTimer standingStill(idleLimitMs());
    // Waited for in slices, so that a caller that gives up is heard soon.
    constexpr int sliceMs = 100;
    char buffer[65536];
    for (;;) {
        if (cancelled && cancelled()) {
            stopped = true;
            break;
        }
        const qint64 usedNs = cpuUsedNs();
        if (usedNs > lastCpuNs) {
            lastCpuNs = usedNs;
            standingStill.setRemainingTime(idleLimitMs());
        }
        if (usedNs / 1000000 >= cpuLimitMs() || standingStill.hasExpired()) {
            timedOut = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, sliceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        if (ready < 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (answer.size() + n > maxXlsAnswerBytes) {
            tooLong = true;
            break;
        }
        answer.append(buffer, static_cast<int>(n));
    }
    ::close(fds[0]);
    if (timedOut || tooLong || stopped)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped)
        return failed(QStringLiteral("xls reading cancelled"));
    if (timedOut)
        return failed(QStringLiteral("xls reader timed out"));
    if (tooLong)
        return failed(QStringLiteral("too much text"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status))
            qWarning("xls reader ended by signal %d on %s", WTERMSIG(status), qUtf8Printable(path));
        return failed(QStringLiteral("xls reader failed"));
    }
    return decodeSheet(answer);
}

SpreadsheetSheet readFile(const QString& path, const Cancel& cancelled)
{
    switch (DocumentFiles::kindOf(path)) {
    case DocumentFiles::Kind::Xlsx:
        return readXlsxFile(path, cancelled);
    case DocumentFiles::Kind::Xls:
        return readXlsFile(path, cancelled);
    default:
        return failed(QStringLiteral("not a spreadsheet"));
    }
}

} // namespace SpreadsheetReader

} // namespace UI
} // namespace Korvex
} // namespace Vt
