// Any bytes as a document file: read through the bounded reader, then
// parsed as a sequence and as a starting list, and loaded into a start light
// as its custom sequence and its starting list. Never a crash, and whatever
// was loaded before stays whenever a load fails.
#include "DateTime.h"
#include "DocumentParsers.h"
#include "FileSystemProxyModel.h"
#include "Sema.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

using namespace Vt::Korvex::UI;

namespace {

struct DocumentFile {
    QString path = QDir::tempPath() + QStringLiteral("/lumora_documents_%1.json").arg(::getpid());
    ~DocumentFile() { QFile::remove(path); }
};

const QString& documentPath()
{
    static const DocumentFile file;
    return file.path;
}

// One start light for the whole run, its settings in a folder of its own;
// it holds a known custom sequence and starting list before each input.
struct Light {
    QTemporaryDir dir;
    Sema sema{nullptr, dir.path() + QStringLiteral("/Cadrix.ini")};
    const QJsonDocument sequence = QJsonDocument::fromJson(
        R"({"SequenceName":"kept","SequenceId":"k","Sequence":[{"Time":-3,"Color":2},{"Time":0,"Color":4}]})");
    const QJsonDocument list = QJsonDocument::fromJson(
        R"({"StartingListName":"kept","StartingListId":"k","StartingList":[{"BibNumber":1,"Time":"10:00:00"}]})");
};

Light& light()
{
    static int argc = 1;
    static char name[] = "lumora_documents_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static Light l;
    return l;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QFile file(documentPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        std::abort();
    file.close();
    const QJsonDocument document = FileSystemProxyModel::readDocumentFile(documentPath());

    SequenceDocument sequence{QStringLiteral("previous"), QStringLiteral("p"), {{1, 2, 3, true}}};
    if (parseSequenceDocument(document, &sequence)) {
        for (const SequenceDocumentStep& step : sequence.steps)
            if (step.time > maxStepSeconds || step.time < -maxStepSeconds || step.color < 0
                || step.color > maxStepColor || step.sound < 0 || step.sound > maxStepSound)
                std::abort();
        // What was loaded is what the start light would send back.
        SequenceDocument again;
        if (!parseSequenceDocument(sequenceToDocument(sequence), &again) || !(again.steps == sequence.steps)
            || again.name != sequence.name || again.id != sequence.id)
            std::abort();
    } else if (sequence.name != QLatin1String("previous") || sequence.steps.size() != 1) {
        std::abort();
    }

    StartingListDocument list;
    list.name = QStringLiteral("previous");
    list.entries.append({7, 1});
    const qint64 today = 20000 * DateTime::DAY;
    if (parseStartingListDocument(document, today, &list) == StartingListError::None) {
        if (list.name.isEmpty() || list.id.isEmpty())
            std::abort();
        for (const StartingListEntry& entry : list.entries)
            if (entry.startTime < 0)
                std::abort();
    } else if (list.name != QLatin1String("previous") || list.entries.size() != 1) {
        std::abort();
    }
    startingListForScreen(document);

    Light& l = light();
    if (!l.sema.setCustomSequenceFromJsonDoc(l.sequence) || !l.sema.loadStartingList(l.list))
        std::abort();
    if (!l.sema.setCustomSequenceFromJsonDoc(document)
        && (l.sema.getIdFromSequenceType(SemaEnum::SEMA_SEQUENCE_CUSTOM) != QLatin1String("k")
            || l.sema.intervalCount(SemaEnum::SEMA_SEQUENCE_CUSTOM) != 2))
        std::abort();
    // Whatever was taken holds only the light's colours and sounds.
    for (int i = 0; i < l.sema.intervalCount(SemaEnum::SEMA_SEQUENCE_CUSTOM); ++i) {
        const int color = l.sema.getIntervalColor(i, SemaEnum::SEMA_SEQUENCE_CUSTOM);
        const int sound = l.sema.getIntervalSound(i, SemaEnum::SEMA_SEQUENCE_CUSTOM);
        if (color < 0 || color >= SemaEnum::MAX_SEMA_COLOR || sound < 0 || sound >= SemaEnum::MAX_SEMA_SOUND)
            std::abort();
    }
    if (!l.sema.loadStartingList(document) && l.sema.getCurrentStartingListName() != QLatin1String("kept"))
        std::abort();
    return 0;
}
