// Remote commands of the sequence and starting-list documents: selection,
// store, delete and the list of all sequences.
#include "DocumentFiles.h"
#include "DocumentParsers.h"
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
    QString (*fileWithId)(const QString&, const QString&);
    QString (*fileWithName)(const QString&, const QString&);
    // False, with what did not read, for a document the light cannot take.
    bool (*readable)(const QJsonDocument&, qint64 today, QString* why);
};

bool readableSequence(const QJsonDocument& document, qint64, QString* why)
{
    SequenceDocument sequence;
    if (parseSequenceDocument(document, &sequence))
        return true;
    *why = QStringLiteral("a value does not read as its kind");
    return false;
}

bool readableStartingList(const QJsonDocument& document, qint64 today, QString* why)
{
    StartingListDocument list;
    int row = 0;
    const StartingListError error = parseStartingListDocument(document, today, &list, &row);
    if (error == StartingListError::None)
        return true;
    *why = QString::fromLatin1(startingListErrorText(error));
    if (row > 0)
        *why += QStringLiteral(" in entry %1").arg(row);
    return false;
}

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
                    &FileSystemProxyModel::getFileNameWithSequenceId,
                    &FileSystemProxyModel::getFileNameWithSequenceName,
                    &readableSequence};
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
                         &FileSystemProxyModel::getFileNameWithStartingListId,
                         &FileSystemProxyModel::getFileNameWithStartingListName,
                         &readableStartingList};

// At least the size of the value's indented text at that depth: every
// element starts a line of four blanks per level. Counting stops past
// limit, so that a little nesting never gets written out whole.
qint64 indentedFloor(const QJsonValue& value, int depth, qint64 limit)
{
    qint64 size = 0;
    auto element = [&](const QJsonValue& v, int keyLength) {
        size += 4 * (depth + 1) + 1 + keyLength;
        if (size <= limit)
            size += indentedFloor(v, depth + 1, limit - size);
    };
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            element(v, 0);
            if (size > limit)
                break;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end() && size <= limit; ++it)
            element(it.value(), it.key().size() + 4);
    } else if (value.isString()) {
        size += value.toString().size() + 2;
    } else {
        size += 1;
    }
    return size;
}

// The bytes of a reply as it goes out (framing included; the new ID is of
// fixed length).
qint64 replyBytes(const QString& section, const QJsonObject& reply)
{
    return Utils::convertToJSonString(QStringLiteral("Sema"), section, reply, true).toUtf8().size();
}

// What the internal folder holds: documents of the kind, those of the id,
// and the bytes of all documents.
struct FolderScan {
    QSet<QString> older;
    qint64 olderBytes = 0;
    int ofKind = 0;
    qint64 bytes = 0;
};

FolderScan scanFolder(const QString& folder, const Kind& kind, const QString& id)
{
    FolderScan scan;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) {
        if (!DocumentFiles::isJson(info.fileName()))
            continue;
        scan.bytes += info.size();
        const QJsonObject object = FileSystemProxyModel::readDocumentFile(info.absoluteFilePath()).object();
        if (!object.contains(QLatin1String(kind.idKey)) && !object.contains(QLatin1String(kind.nameKey)))
            continue;
        ++scan.ofKind;
        if (object.value(QLatin1String(kind.idKey)).toString() == id) {
            scan.older.insert(info.absoluteFilePath());
            scan.olderBytes += info.size();
        }
    }
    return scan;
}

// The new document is written completely under its final name before the
// older ones of its id go, so a failed write loses nothing. A store that
// would overfill the folder, or write a file too large to be read again,
// writes nothing.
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
    // A document the start light could never take is not stored: it would
    // only be refused when it is chosen.
    QString why;
    if (!kind.readable(QJsonDocument(object), cmd.targets.today(), &why)) {
        qWarning().noquote() << QStringLiteral("Remote store of %1 refused: %2").arg(id, why);
        cmd.error(kind.dataError, translated(kind.dataText));
        return;
    }

    const QString root = cmd.targets.mediaRoot();
    const QString folder = FileSystemProxyModel::getInternalPath(root);
    QDir().mkpath(folder);
    const FolderScan scan = scanFolder(folder, kind, id);
    QSet<QString> older = scan.older;
    auto refuse = [&](const QString& why) {
        qWarning().noquote() << QStringLiteral("Remote store of %1 refused: %2").arg(id, why);
        cmd.error(kind.dataError, translated(kind.dataText));
    };
    if (scan.ofKind - older.size() + 1 > MAX_STORED_DOCUMENTS) {
        refuse(QStringLiteral("%1 documents of its kind are stored").arg(scan.ofKind));
        return;
    }
    const qint64 cap = FileSystemProxyModel::maxDocumentBytes;
    QByteArray bytes;
    if (indentedFloor(object, 0, cap) <= cap)
        bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (bytes.isEmpty() || bytes.size() > cap) {
        refuse(QStringLiteral("its file would be larger than %1 bytes").arg(cap));
        return;
    }
    if (scan.bytes - scan.olderBytes + bytes.size() > MAX_STORED_BYTES) {
        refuse(QStringLiteral("the folder would hold more than %1 bytes of documents").arg(MAX_STORED_BYTES));
        return;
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
    const char* sequenceMissing = QT_TRANSLATE_NOOP("SerialPathFinder", "Sequence not exists");
    const char* listMissing = QT_TRANSLATE_NOOP("SerialPathFinder", "Starting list not exists");
    // A name or id that is no text, or an empty one, names no document: the
    // command is refused before anything is looked up. So is one among
    // items of Data that are no objects.
    QString text;
    auto named = [&](const char* key, int code, const char* missing) {
        const QJsonValue value = lastField(cmd.data, QLatin1String(key));
        text = value.toString();
        bool objects = true;
        for (const QJsonValue& item : cmd.data)
            objects = objects && item.isObject();
        if (objects && value.isString() && !text.isEmpty())
            return true;
        cmd.error(code, translated(missing));
        return false;
    };
    const QString root = t.mediaRoot();
    if (s == QLatin1String("SetCurrentSequenceName")) {
        if (named("SequenceName", 1, sequenceMissing))
            selectSequence(cmd, t.setCurrentSequenceName(text, cmd.lookup), 1);
    } else if (s == QLatin1String("GetCurrentSequenceName")) {
        cmd.reply({{QStringLiteral("SequenceName"), t.getCurrentSequenceName()}});
    } else if (s == QLatin1String("SetCurrentSequenceId")) {
        if (named("SequenceId", 13, sequenceMissing))
            selectSequence(cmd, t.setCurrentSequenceId(text, cmd.lookup), 13);
    } else if (s == QLatin1String("GetCurrentSequenceId")) {
        cmd.reply({{QStringLiteral("SequenceId"), t.getCurrentSequenceId()}});
    } else if (s == QLatin1String("SetSequence")) {
        store(cmd, SEQUENCE);
    } else if (s == QLatin1String("DeleteSequenceById")) {
        if (named("SequenceId", 13, sequenceMissing))
            remove(cmd, FileSystemProxyModel::getFileNameWithSequenceId(text, root), 13, sequenceMissing);
    } else if (s == QLatin1String("DeleteSequenceByName")) {
        if (named("SequenceName", 1, sequenceMissing))
            remove(cmd, FileSystemProxyModel::getFileNameWithSequenceName(text, root), 1, sequenceMissing);
    } else if (s == QLatin1String("GetAllSequences")) {
        // Texts as the start light gives them; a document given as an object
        // is sent as its compact text. The reply goes out as one packet, and
        // no link carries a longer one whole: such a reply is refused. The
        // start light gives no list at all when its texts alone pass the
        // bound.
        const qint64 bound = FileSystemProxyModel::maxAllSequencesBytes;
        QJsonArray sequences;
        qint64 bytes = 0;
        const QJsonDocument all = t.getJsonDocFromAllSequences();
        for (const QJsonValue& value : all.array()) {
            QString text;
            if (value.isString())
                text = value.toString();
            else if (value.isObject())
                text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
            else
                continue;
            // No more than the bytes it takes in the reply: past the bound,
            // the rest need not be gathered.
            bytes += text.size();
            if (bytes > bound)
                break;
            sequences.append(text);
        }
        const QJsonObject reply{{QStringLiteral("Sequences"), sequences}};
        if (!all.isArray() || bytes > bound || replyBytes(s, reply) > bound) {
            qWarning().noquote() << "GetAllSequences refused: the sequences are more than one reply may carry";
            cmd.error(14, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error sequence")));
            return true;
        }
        cmd.reply(reply);
    } else if (s == QLatin1String("SetStartingList")) {
        store(cmd, STARTING_LIST);
    } else if (s == QLatin1String("SetCurrentStartingListName")) {
        if (named("StartingListName", 17, listMissing) && !t.setCurrentStartingListName(text))
            cmd.error(17, translated(listMissing));
    } else if (s == QLatin1String("GetCurrentStartingListName")) {
        cmd.reply({{QStringLiteral("StartingListName"), t.getCurrentStartingListName()}});
    } else if (s == QLatin1String("SetCurrentStartingListId")) {
        if (named("StartingListId", 18, listMissing) && !t.setCurrentStartingListId(text))
            cmd.error(18, translated(listMissing));
    } else if (s == QLatin1String("GetCurrentStartingListId")) {
        cmd.reply({{QStringLiteral("StartingListId"), t.getCurrentStartingListId()}});
    } else if (s == QLatin1String("DeleteStartingListById")) {
        if (named("StartingListId", 18, listMissing))
            remove(cmd, FileSystemProxyModel::getFileNameWithStartingListId(text, root), 18, listMissing);
    } else if (s == QLatin1String("DeleteStartingListByName")) {
        if (named("StartingListName", 17, listMissing))
            remove(cmd, FileSystemProxyModel::getFileNameWithStartingListName(text, root), 17, listMissing);
    } else {
        return false;
    }
    return true;
}

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
