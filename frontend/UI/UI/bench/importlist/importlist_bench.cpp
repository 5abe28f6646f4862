// Figures, not checks: the starting-list import's list of 200 files (120
// JSON lists, 40 .xls, 40 .xlsx) built through the screens' folder models
// (a folder list model and a FileSystemProxyModel per pattern, names read
// on their worker as the screen has them read), against a plain QDir listing of the same
// patterns with the same name lookups, and against the bare QDir listing;
// the time Qt's folder list model alone takes to read the folder is shown
// as the floor of the first figure.
#include "FileSystemProxyModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml>

#include "bench_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace Vt::Korvex::UI;

namespace {

// The last index decides the kind of file: writeFiles makes JSON lists below 120, .xls up to 159
// and .xlsx from there on. The screen's run waits for exactly this many rows, and the exit code
// compares with it too.
const int files = 200;
// A name filter matches the whole file name, so "*.xls" does not take "sheet160.xlsx" and no file
// is found by two patterns. The QML text in screenList repeats the three patterns and has to be
// kept the same for a fair comparison.
const QStringList patterns{QStringLiteral("*.json"), QStringLiteral("*.xls"), QStringLiteral("*.xlsx")};

struct Figures {
    double median = 0;
    double p90 = 0;
};

// The whole of work is timed, so whatever it builds and deletes counts in the figure; what should
// stay out of it is prepared before the call.
Figures measure(int runs, const std::function<void()>& work)
{
    const std::vector<double> ms = benchfig::times<std::milli>(runs, [&](int) { work(); });
    return {benchfig::percentile(ms, 0.5), benchfig::percentile(ms, 0.9)};
}

// Stops the program when a file cannot be made, because with fewer than 200 files every screen run
// would wait out its 10 s limit.
void writeFiles(const QString& folder)
{
    for (int i = 0; i < files; ++i) {
        QString name;
        QByteArray content;
        if (i < 120) {
            // Three digits with leading zeros, list000.json to list119.json, make the order by
            // name the order by number.
            name = QStringLiteral("list%1.json").arg(i, 3, 10, QLatin1Char('0'));
            // One arg() call replaces both %1 markers, so list 7 gets the name "List 7" and the id
            // "{7}".
            content = QStringLiteral("{\"StartingListName\": \"List %1\", \"StartingListId\": \"{%1}\", "
                                     "\"StartingList\": [{\"BibNumber\": 1, \"Time\": \"10:00:00\"}]}")
                          .arg(i)
                          .toUtf8();
        } else {
            // Gives sheet120.xls to sheet159.xls and sheet160.xlsx to sheet199.xlsx. The content
            // stays empty, so these sheets are files of no bytes and the write below has to return
            // 0.
            name = QStringLiteral("sheet%1.%2").arg(i).arg(i < 160 ? "xls" : "xlsx");
        }
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            std::abort();
    }
}

// The list as the starting-list import screen builds it (the screen's
// listDocuments on the same DocumentFolders).
const char* const screenList = R"(
import QtQuick 2.12
import veltrona.Lumora 1.0
import "qrc:/customcontrols"
Item {
    id: root
    property var folders: []
    property int listed: -1
    property int builds: 0
    FileSystemProxyModel { id: fileSystem }
    ListModel { id: rows }
    DocumentFolders {
        id: documents
        folders: root.folders
        patterns: ["*.json", "*.xls", "*.xlsx"]
        nameKind: FileSystemProxyModel.StartingListNames
        onFilesChanged: Qt.callLater(build)
    }
    function build() {
        if (documents.loading())
            return
        builds++
        var found = documents.namedPaths()
        var elements = []
        for (var i = 0; i < found.length; ++i)
            elements.push({ name: "ReadStartingList", param: found[i].path, text: found[i].name,
                            title: found[i].name, page: "", image: "", back: "", form: "", listModel: "",
                            menuTitle: "" })
        rows.clear()
        if (elements.length > 0)
            rows.append(elements)
        listed = rows.count
    }
}
)";

// Qt's folder list model alone, until it has read the folder once.
const char* const folderOnly = R"(
import QtQuick 2.12
import Qt.labs.folderlistmodel 2.12
FolderListModel {
    property bool done: false
    showDirs: false
    sortField: FolderListModel.Name
    onStatusChanged: if (status === FolderListModel.Ready && count > 0) done = true
}
)";

}  // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a platform already set in the environment. It has to come before
    // QGuiApplication, which picks its platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // The QML text imports veltrona.Lumora 1.0, so the type must be registered before setData
    // compiles it.
    qmlRegisterType<FileSystemProxyModel>("veltrona.Lumora", 1, 0, "FileSystemProxyModel");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    writeFiles(dir.path());
    const int runs = 30;

    // Engine and component are set up once outside measure, so the figure covers making the
    // objects and filling the list, not compiling the QML text.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(screenList, QUrl(QStringLiteral("qrc:/importlist_bench.qml")));
    // A failed import ends the program here with its message; otherwise create() would return null
    // inside the measured run.
    if (component.isError()) {
        fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    int built = 0;
    const Figures screen = measure(runs, [&] {
        QElapsedTimer phase;
        phase.start();
        QObject* list = component.create();
        const qint64 created = phase.nsecsElapsed();
        // The object starts with an empty folder list, so reading the folder begins with this
        // line. The path is passed as the text of a file URL.
        list->setProperty("folders", QVariantList{QUrl::fromLocalFile(dir.path()).toString()});
        QElapsedTimer limit;
        limit.start();
        // The rows come through the event loop (build is put off with Qt.callLater), so it has to
        // be turned here. "listed" is -1 until the first build and may pass through smaller
        // counts. After 10 s the loop gives up and the short count shows in built.
        while (list->property("listed").toInt() != files && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Overwritten by each run: the printed count and the exit code are those of the last one.
        built = list->property("listed").toInt();
        if (getenv("BENCH_VERBOSE"))
            fprintf(stderr, "builds %d in %lld ms, created in %.2f ms", list->property("builds").toInt(),
                    limit.elapsed(), created / 1e6);
        phase.restart();
        // Deleting the list is inside the timed work, so the screen's figure includes taking it
        // down.
        delete list;
        if (getenv("BENCH_VERBOSE"))
            fprintf(stderr, ", deleted in %.2f ms\n", phase.nsecsElapsed() / 1e6);
    });

    QQmlComponent folderComponent(&engine);
    folderComponent.setData(folderOnly, QUrl(QStringLiteral("qrc:/importlist_folder_bench.qml")));
    // A single model without name filters, where the screen has one per pattern; no list names are
    // looked up.
    const Figures folderModel = measure(runs, [&] {
        QObject* model = folderComponent.create();
        model->setProperty("folder", QUrl::fromLocalFile(dir.path()));
        QElapsedTimer limit;
        limit.start();
        while (!model->property("done").toBool() && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        delete model;
    });

    int plainCount = 0;
    const Figures plain = measure(runs, [&] {
        // Keeps a path from being counted twice if two patterns should match it. With the present
        // patterns nothing is skipped, but the search through the list is part of the time.
        QStringList seen;
        QStringList names;
        for (const QString& pattern : patterns) {
            QDir folder(dir.path());
            folder.setFilter(QDir::Files);
            folder.setNameFilters({pattern});
            folder.setSorting(QDir::Name);
            for (const QFileInfo& entry : folder.entryInfoList()) {
                const QString path = entry.absoluteFilePath();
                if (seen.contains(path))
                    continue;
                seen << path;
                // Files for which the lookup gives an empty name are left out, so plainCount can
                // be lower than the number of files.
                const QString name = FileSystemProxyModel::getStartingListName(path);
                if (!name.isEmpty())
                    names << name;
            }
        }
        plainCount = names.size();
    });

    int bareCount = 0;
    // One listing takes the three patterns together and returns names without opening a file,
    // which leaves the cost of the directory alone.
    const Figures bare = measure(runs, [&] {
        QDir folder(dir.path());
        folder.setFilter(QDir::Files);
        folder.setNameFilters(patterns);
        folder.setSorting(QDir::Name);
        bareCount = folder.entryList().size();
    });

    printf("import list of %d files over three patterns (%d runs, ms):\n", files, runs);
    printf("  built by the screen's folder models   median %8.2f  p90 %8.2f  (%d listed)\n", screen.median,
           screen.p90, built);
    printf("  plain QDir listing + name lookups    median %8.2f  p90 %8.2f  (%d listed)\n", plain.median, plain.p90,
           plainCount);
    printf("  bare QDir listing, names not read    median %8.2f  p90 %8.2f  (%d files)\n", bare.median, bare.p90,
           bareCount);
    printf("  one folder list model reading it     median %8.2f  p90 %8.2f\n", folderModel.median, folderModel.p90);
    // Medians are divided: 40 ms built against 10 ms plain prints 4.00x. Missing the goal does not
    // change the exit code, which depends on the row count alone.
    printf("  ratio built / plain: %.2fx (goal within 5x)\n", screen.median / plain.median);
    return built == files ? 0 : 1;
}
