#include "DocumentFiles.h"

#include <QFileInfo>

namespace Vt {
namespace Korvex {
namespace UI {
namespace DocumentFiles {

namespace {

struct Suffix {
    const char* text;
    Kind kind;
};

constexpr Suffix suffixes[] = {
    {"json", Kind::Json},
    {"xls", Kind::Xls},
    {"xlsx", Kind::Xlsx},
    {"csv", Kind::Csv},
};

} // namespace

Kind kindOf(const QString& fileName)
{
    // QFileInfo::suffix() is the text after the last dot of the name (not
    // of the path); a name that only begins with a dot has none.
    const QFileInfo info(fileName);
    if (info.completeBaseName().isEmpty())
        return Kind::Other;
    const QString suffix = info.suffix();
    for (const Suffix& s : suffixes)
        if (suffix.compare(QLatin1String(s.text), Qt::CaseInsensitive) == 0)
            return s.kind;
    return Kind::Other;
}

bool isSpreadsheet(const QString& fileName)
{
    const Kind kind = kindOf(fileName);
    return kind == Kind::Xls || kind == Kind::Xlsx;
}

bool isJson(const QString& fileName)
{
    return kindOf(fileName) == Kind::Json;
}

QString listName(const QString& fileName)
{
    return QFileInfo(fileName).completeBaseName();
}

QStringList patterns(bool startingLists)
{
    QStringList list;
    for (const Suffix& s : suffixes) {
        if (s.kind == Kind::Json || (startingLists && (s.kind == Kind::Xls || s.kind == Kind::Xlsx)))
            list << QStringLiteral("*.") + QLatin1String(s.text);
    }
    return list;
}

} // namespace DocumentFiles
} // namespace UI
} // namespace Korvex
} // namespace Vt
