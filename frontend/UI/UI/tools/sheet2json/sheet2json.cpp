// sheet2json FILE: prints the starting-list document the device would load
// from FILE (an .xls or .xlsx spreadsheet converted, or a JSON document), or
// why not, in the words the device shows beside its error (and the
// reader's own); a file of another format (CSV, text) is refused naming
// those. Which files are spreadsheets: the last suffix, case aside.
// Exit status 0 when it would load, 1 otherwise, 2 on wrong usage, 3 when it
// would load but the list ends at a row while later rows still hold bibs, or
// at a formula saved without its result: the document is printed and the
// row named.
#include "DateTime.h"
#include "DocumentFiles.h"
#include "DocumentParsers.h"
#include "FileSystemProxyModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdio>

using namespace Vt::Korvex::UI;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The tool says itself what went wrong; the library's log stays quiet.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Entries without a date start today: today by the system clock here.
    DateTime::setClock({[] { return qint64(-1); }, [] { return QDateTime::currentDateTimeUtc(); }});
    const QStringList args = app.arguments();
    const char* formats = "sheet2json reads .xls and .xlsx spreadsheets and JSON starting lists";
    if (args.size() != 2 || args[1].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: sheet2json FILE\n%s\n", formats);
        return 2;
    }
    const QString file = args[1];
    QString why;
    QJsonDocument document;
    int endedAtRow = 0;
    QString told;
    if (FileSystemProxyModel::isSpreadsheet(file)) {
        document = FileSystemProxyModel::convertSpreadsheet(file, &why, {}, &endedAtRow, &told);
        if (!why.isEmpty() && !told.isEmpty())
            why = QStringLiteral("%1 (%2)").arg(told, why);
    } else {
        // A file that was read but is no starting list: what was read, then
        // what would be.
        const QFileInfo info(file);
        const bool readable = info.isFile() && info.isReadable() && info.size() <= FileSystemProxyModel::maxDocumentBytes;
        document = FileSystemProxyModel::readDocumentFile(file, &why);
        const QJsonObject object = document.object();
        if (readable && DocumentFiles::kindOf(file) == DocumentFiles::Kind::Csv)
            why = QStringLiteral("not a starting list: CSV is not read, save it as .xlsx or .xls; %1")
                      .arg(QLatin1String(formats));
        else if (readable && !why.isEmpty())
            why = QStringLiteral("not a starting list: %1; %2").arg(why, QLatin1String(formats));
        else if (why.isEmpty() && !object.contains(QLatin1String("StartingListName"))
                 && !object.contains(QLatin1String("StartingListId")))
            why = QStringLiteral("not a starting list; %1").arg(QLatin1String(formats));
    }
    if (!why.isEmpty()) {
        std::fprintf(stderr, "sheet2json: %s: %s\n", qUtf8Printable(file), qUtf8Printable(why));
        return 1;
    }
    std::fputs(document.toJson(QJsonDocument::Indented).constData(), stdout);
    StartingListDocument list;
    const StartingListError error = parseStartingListDocument(document, DateTime::getDate(), &list);
    if (error != StartingListError::None) {
        std::fprintf(stderr, "sheet2json: %s: %s\n", qUtf8Printable(file), startingListErrorText(error));
        return 1;
    }
    if (endedAtRow > 0) {
        std::fprintf(stderr, "sheet2json: %s: %s\n", qUtf8Printable(file), qUtf8Printable(told));
        return 3;
    }
    return 0;
}
