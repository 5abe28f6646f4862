// Remote commands of the sequence and starting-list documents: selection,
// store, delete and the list of all sequences.
#include "FileSystemProxyModel.h"
#include "RemoteCommands.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>
#include <QTime>

namespace Vt {
namespace Korvex {
namespace UI {
namespace remote {

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("SerialPathFinder", text);
}

struct Kind {
    const char* idKey;
    const char* nameKey;
    const char* arrayKey;
    const char* filePrefix;
    int dataError;
    const char* dataText;
    int idError;
    const char* idText;
    int nameError;
    const char* nameText;
    QString (*idOfFile)(const QString&);
    QString (*fileWithId)(const QString&, const QString&);
    QString (*fileWithName)(const QString&, const QString&);
};

const Kind SEQUENCE{"SequenceId",
                    "SequenceName",
                    "Sequence",
                    "Sequence_",
                    14,
                    QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence"),
                    13,
                    QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence Id"),
                    1,
                    QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence name"),
                    &FileSystemProxyModel::getSequenceId,
                    &FileSystemProxyModel::getFileNameWithSequenceId,
                    &FileSystemProxyModel::getFileNameWithSequenceName};
const Kind STARTING_LIST{"StartingListId",
                         "StartingListName",
                         "StartingList",
                         "StartingList_",
                         16,
                         QT_TRANSLATE_NOOP("SerialPathFinder", "Error starting list"),
                         18,
                         QT_TRANSLATE_NOOP("SerialPathFinder", "Error starting list Id"),
                         17,
                         QT_TRANSLATE_NOOP("SerialPathFinder", "Error starting list name"),
                         &FileSystemProxyModel::getStartingListId,
                         &FileSystemProxyModel::getFileNameWithStartingListId,
                         &FileSystemProxyModel::getFileNameWithStartingListName};

// The new document is written completely under its final name before the
// older ones of its id go, so a failed write loses nothing.
void store(const Command& cmd, const Kind& kind)
{
    if (cmd.data.isEmpty()) {
        cmd.error(kind.dataError, translated(kind.dataText));
        return;
    }
    const QJsonObject object = cmd.data.first().toObject();
    const QString id = object.value(QLatin1String(kind.idKey)).toString();
    const QString name = object.value(QLatin1String(kind.nameKey)).toString();
    if (id.isEmpty()) {
        cmd.error(kind.idError, translated(kind.idText));
        return;
    }
    if (name.isEmpty()) {
        cmd.error(kind.nameError, translated(kind.nameText));
        return;
    }
    if (object.value(QLatin1String(kind.arrayKey)).toArray().isEmpty()) {
        cmd.error(kind.dataError, translated(kind.dataText));
        return;
    }

    const QString root = cmd.targets.mediaRoot();
    const QString folder = FileSystemProxyModel::getInternalPath(root);
    QDir().mkpath(folder);
    QSet<QString> older;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        if (kind.idOfFile(info.absoluteFilePath()) == id)
            older.insert(info.absoluteFilePath());
    }
    // The first number free (an older file of the same id counts as free).
    const QString time = QTime::currentTime().toString(QStringLiteral("_HH_mm_ss"));
    QString fileName;
    for (int n = 1;; ++n) {
        fileName = QDir(folder).absoluteFilePath(QLatin1String(kind.filePrefix) + QString::number(n) + time +
                                                 QStringLiteral(".json"));
        if (older.contains(fileName) || !QFileInfo::exists(fileName))
            break;
    }
    QSaveFile file(fileName);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The buffer is flushed here: commit() would rename a file whose last
    // write failed (disk full) as if it were whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        qWarning().noquote() << QStringLiteral("Remote store: %1 not written (%2), the older document kept")
                                    .arg(fileName, file.errorString());
        cmd.error(kind.dataError, translated(kind.dataText));
        return;
    }
    older.remove(fileName);
    for (const QString& old : older) {
        if (!QFile::remove(old))
            qWarning().noquote() << QStringLiteral("Remote store: older document %1 not removed").arg(old);
    }
    cmd.targets.internalFilesChanged();
}

void remove(const Command& cmd, const QString& fileName, int code, const char* text)
{
    if (!fileName.isEmpty() && QFile::remove(fileName)) {
        cmd.targets.internalFilesChanged();
        return;
    }
    cmd.error(code, translated(text));
}

void selectSequence(const Command& cmd, bool ok, int code)
{
    if (!ok) {
        cmd.error(code, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists")));
        return;
    }
    if (cmd.targets.setting(RemoteTargets::DisplayboardMode) != 0)
        return;
    if (!cmd.targets.isInTimingMenu())
        cmd.targets.saveCurrentData();
    cmd.targets.showHandleSequenceMenu();
}

}  // namespace

bool documentCommand(const Command& cmd)
{
    const QString& s = cmd.section;
    RemoteTargets& t = cmd.targets;
    auto text = [&](const char* key) { return lastField(cmd.data, QLatin1String(key)).toString(); };
    const char* sequenceMissing = QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists");
    const char* listMissing = QT_TRANSLATE_NOOP("SerialPathFinder", "Starting list not exists");
    const QString root = t.mediaRoot();
    if (s == QLatin1String("SetCurrentSequenceName")) {
        selectSequence(cmd, t.setCurrentSequenceName(text("SequenceName")), 1);
    } else if (s == QLatin1String("GetCurrentSequenceName")) {
        cmd.reply({{QStringLiteral("SequenceName"), t.getCurrentSequenceName()}});
    } else if (s == QLatin1String("SetCurrentSequenceId")) {
        selectSequence(cmd, t.setCurrentSequenceId(text("SequenceId")), 13);
    } else if (s == QLatin1String("GetCurrentSequenceId")) {
        cmd.reply({{QStringLiteral("SequenceId"), t.getCurrentSequenceId()}});
    } else if (s == QLatin1String("SetSequence")) {
        store(cmd, SEQUENCE);
    } else if (s == QLatin1String("DeleteSequenceById")) {
        remove(cmd, FileSystemProxyModel::getFileNameWithSequenceId(text("SequenceId"), root), 13, sequenceMissing);
    } else if (s == QLatin1String("DeleteSequenceByName")) {
        remove(cmd, FileSystemProxyModel::getFileNameWithSequenceName(text("SequenceName"), root), 1,
               sequenceMissing);
    } else if (s == QLatin1String("GetAllSequences")) {
        // Texts as the start light gives them; a document given as an object
        // is sent as its compact text.
        QJsonArray sequences;
        const QJsonDocument all = t.getJsonDocFromAllSequences();
        for (const QJsonValue& value : all.array()) {
            if (value.isString())
                sequences.append(value);
            else if (value.isObject())
                sequences.append(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        }
        cmd.reply({{QStringLiteral("Sequences"), sequences}});
    } else if (s == QLatin1String("SetStartingList")) {
        store(cmd, STARTING_LIST);
    } else if (s == QLatin1String("SetCurrentStartingListName")) {
        if (!t.setCurrentStartingListName(text("StartingListName")))
            cmd.error(17, translated(listMissing));
    } else if (s == QLatin1String("GetCurrentStartingListName")) {
        cmd.reply({{QStringLiteral("StartingListName"), t.getCurrentStartingListName()}});
    } else if (s == QLatin1String("SetCurrentStartingListId")) {
        if (!t.setCurrentStartingListId(text("StartingListId")))
            cmd.error(18, translated(listMissing));
    } else if (s == QLatin1String("GetCurrentStartingListId")) {
        cmd.reply({{QStringLiteral("StartingListId"), t.getCurrentStartingListId()}});
    } else if (s == QLatin1String("DeleteStartingListById")) {
        remove(cmd, FileSystemProxyModel::getFileNameWithStartingListId(text("StartingListId"), root), 18,
               listMissing);
    } else if (s == QLatin1String("DeleteStartingListByName")) {
        remove(cmd, FileSystemProxyModel::getFileNameWithStartingListName(text("StartingListName"), root), 17,
               listMissing);
    } else {
        return false;
    }
    return true;
}

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
