/*
 * Finds sequence and starting list documents in the config folder and on the USB drives under a
 * media root, reads them within a size limit, and turns spreadsheets into starting lists; the
 * model part hides and renames entries for display. Lookups run over a list of files in a fixed
 * order and take the first match, config before drives. What is read from drives is also held in
 * memory, and a fetched document is shared while someone keeps it, so later lookups need not wait
 * for a drive. A process-wide stop flag ends reads between pieces.
 */
#include "FileSystemProxyModel.h"

#include "DateTime.h"
#include "DocumentFiles.h"
#include "FacadeWorker.h"
#include "SpreadsheetReader.h"
#include "StartingListSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {

// Guards the media root and the observer. It is not recursive: code holding it must not call
// defaultMediaRoot, nor rootOf with an empty argument.
QMutex rootMutex;
QString mediaRootValue = QStringLiteral("/tmp/media");
std::function<void(const QString&)> readObserver;

void observeRead(const QString& fileName)
{
    std::function<void(const QString&)> observer;
    {
        // The observer is copied under the lock and called after it is released, so it may itself
        // call functions that take rootMutex.
        QMutexLocker lock(&rootMutex);
        observer = readObserver;
    }
    if (observer)
        observer(fileName);
}

QString rootOf(const QString& mediaRoot)
{
    return mediaRoot.isEmpty() ? FileSystemProxyModel::defaultMediaRoot() : mediaRoot;
}

QString configFolder(const QString& root)
{
    return root + QStringLiteral("/config");
}

// USB drives: every directory of the media folder named with "usbhd".
QStringList usbFolders(const QString& root, const QString& pattern = QStringLiteral("*usbhd*"))
{
    QStringList folders;
    // The order by name decides which drive is searched first, and so which of two documents with
    // the same id is found. A root that does not exist gives an empty list.
    const QFileInfoList entries = QDir(root).entryInfoList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot,
                                                            QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        folders << entry.absoluteFilePath();
    return folders;
}

struct Folder {
    QString path;
    bool drive = false;  // a USB drive's: its sequence documents are held once read
};

// The temporary folder is searched alone. Otherwise the config folder comes first, so a stored
// document wins over one with the same key on a drive.
QVector<Folder> searchFolders(const QString& mediaRoot, bool searchInTemp)
{
    const QString root = rootOf(mediaRoot);
    if (searchInTemp)
        return {Folder{root + QStringLiteral("/tmp")}};
    QVector<Folder> folders{Folder{configFolder(root)}};
    for (const QString& drive : usbFolders(root))
        folders.append(Folder{drive, true});
    return folders;
}

struct DocumentFile {
    QString path;
    QString drive;  // the drive's folder, empty for any other
};

// The document files of the folders, folder by folder, each in name order
// ignoring case; folders that do not exist are skipped.
QVector<DocumentFile> documentFiles(const QVector<Folder>& folders)
{
    QVector<DocumentFile> files;
    for (const Folder& folder : folders) {
        QDir dir(folder.path);
        if (!dir.exists())
            continue;
        dir.setFilter(QDir::Files);
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : dir.entryInfoList()) {
            // The drive's path travels with the file. It tells later steps that the document is to
            // be held, and under which folder.
            if (DocumentFiles::isJson(entry.fileName()))
                files.append(DocumentFile{entry.absoluteFilePath(), folder.drive ? folder.path : QString()});
        }
    }
    return files;
}

// Set by one thread and read by others, hence atomic. A read ended by it gives a null document
// just as an unreadable file does, so callers ask stopped() before they draw a conclusion from a
// null one.
std::atomic<bool> readsStopped{false};

// The bytes of a document read at a time.
constexpr qint64 readPieceBytes = 64 * 1024;

bool stopped()
{
    return readsStopped.load();
}

// Enough for a file that was named directly. A search through folders asks for both keys, with
// holdsBoth, before it takes a document for one of the kind.
bool holdsEither(const QJsonObject& object, const char* a, const char* b)
{
    return object.contains(QLatin1String(a)) || object.contains(QLatin1String(b));
}

bool holdsBoth(const QJsonObject& object, const char* a, const char* b)
{
    return object.contains(QLatin1String(a)) && object.contains(QLatin1String(b));
}

const char* const sequenceName = "SequenceName";
const char* const sequenceId = "SequenceId";
const char* const listName = "StartingListName";
const char* const listId = "StartingListId";

// A file of a drive as it was read.
struct DriveRead {
    QString drive;
    QString file;
    QJsonDocument document;
};

// The sequence documents read from the USB drives, as last read, per
// drive folder in name order ignoring case: what the device holds of them.
class HeldDocuments
{
public:
    // A drive's file as just read: its sequence document kept (within the
    // bound), anything else it held before forgotten.
    void keep(const DriveRead& read)
    {
        QMutexLocker lock(&m_mutex);
        keepLocked(read);
    }
    // Every drive's files were read, in the order of the search: what is
    // held is what they hold now.
    void replaceAll(const QVector<DriveRead>& reads)
    {
        // Locked for the whole exchange, so find sees either the old set or the new one. Entries
        // are appended without sorting, which relies on the reads coming in the order of the
        // search.
        QMutexLocker lock(&m_mutex);
        m_folders.clear();
        m_bytes = 0;
        for (const DriveRead& read : reads) {
            const qint64 bytes = takeRoom(read.document);
            if (bytes > 0)
                m_folders[read.drive].append(Held{read.file, orderOf(read.file), read.document, bytes});
        }
    }
    // The first held document of the drives, in their order, whose key
    // equals the value.
    QJsonDocument find(const QStringList& drives, const char* key, const QString& value)
    {
        QMutexLocker lock(&m_mutex);
        // Only the folders passed in are looked at. The documents of a drive that was pulled out
        // may still be held, but they are not found while its folder is missing.
        for (const QString& drive : drives) {
            const auto it = m_folders.constFind(drive);
            if (it == m_folders.constEnd())
                continue;
            for (const Held& held : *it)
                if (held.document.object().value(QLatin1String(key)).toString() == value)
                    return held.document;
        }
        return {};
    }

private:
    struct Held {
        QString file;
        QString order;  // the name as the folder's order compares it
        QJsonDocument document;
        qint64 bytes = 0;
    };
    // Lower case gives the same order as the folder listing that ignores case, so held documents
    // are found in the order in which the files would be.
    static QString orderOf(const QString& file) { return QFileInfo(file).fileName().toLower(); }
    // Room taken for the document: its bytes, 0 (nothing taken) when it is
    // no sequence or would pass the bound.
    qint64 takeRoom(const QJsonDocument& document)
    {
        if (!holdsBoth(document.object(), sequenceName, sequenceId))
            return 0;
        const qint64 bytes = document.toJson(QJsonDocument::Compact).size();
        // Adding comes before the comparison, so a document that fills the bound exactly is kept.
        // One that does not fit is left out, and a smaller one after it may still go in.
        if (m_bytes + bytes > FileSystemProxyModel::maxAllSequencesBytes)
            return 0;
        m_bytes += bytes;
        return bytes;
    }
    void keepLocked(const DriveRead& read)
    {
        QVector<Held>& held = m_folders[read.drive];
        const QString order = orderOf(read.file);
        // Finds the file's own entry or the place where it belongs. Names that differ only in case
        // have the same order, so the second loop passes over them until the path matches: b.json
        // is put behind a held B.json and does not replace it.
        int at = 0;
        while (at < held.size() && held[at].order < order)
            ++at;
        while (at < held.size() && held[at].order == order && held[at].file != read.file)
            ++at;
        if (at < held.size() && held[at].file == read.file) {
            // The old entry's bytes are given back before room is taken for the new one, or a file
            // read again would count twice. If the new document is refused, the file is no longer
            // held.
            m_bytes -= held[at].bytes;
            held.remove(at);
        }
        const qint64 bytes = takeRoom(read.document);
        if (bytes > 0)
            held.insert(at, Held{read.file, order, read.document, bytes});
    }

    QMutex m_mutex;
    QMap<QString, QVector<Held>> m_folders;
    qint64 m_bytes = 0;
};

HeldDocuments& heldDocuments()
{
    static HeldDocuments held;
    return held;
}

struct Match {
    QString file;
    QJsonDocument document;
};

// The first document of the files that holds both kind keys and whose key
// equals the value.
Match findFirst(const QVector<DocumentFile>& files, const char* kindA, const char* kindB, const char* key,
                const QString& value)
{
    // Each file is read and parsed until one matches. Since drive files are also held on the way,
    // a search refreshes what is known of the files it passes.
    for (const DocumentFile& file : files) {
        if (stopped())
            break;
        const QJsonDocument document = FileSystemProxyModel::readDocumentFile(file.path);
        // A read cut short by the stop gives a null document, and keeping that would make the held
        // one forgotten. A real failure to read does have this effect.
        if (!file.drive.isEmpty() && !stopped())
            heldDocuments().keep(DriveRead{file.drive, file.path, document});
        const QJsonObject object = document.object();
        if (holdsBoth(object, kindA, kindB) && object.value(QLatin1String(key)).toString() == value)
            return {file.path, document};
    }
    return {};
}

Match findFirstIn(const QString& folder, const char* kindA, const char* kindB, const char* key, const QString& value)
{
    // The folder is not marked as a drive, so nothing read here is held.
    return findFirst(documentFiles({Folder{folder}}), kindA, kindB, key, value);
}

QJsonDocument findHeld(const QString& mediaRoot, const char* key, const QString& value)
{
    // A key that is missing or no string reads as an empty string, so an empty value could match a
    // document that has no usable key.
    if (value.isEmpty())
        return {};
    const QString root = rootOf(mediaRoot);
    // The config folder is read from disk each time; for the drives only memory is asked, so no
    // drive file is opened here. A match is recognised by its file name.
    const Match stored = findFirstIn(configFolder(root), sequenceName, sequenceId, key, value);
    if (!stored.file.isEmpty())
        return stored.document;
    return heldDocuments().find(usbFolders(root), key, value);
}

// The user's texts are the start light's.
QString inSema(const char* text)
{
    // The context must be the one given in the QT_TRANSLATE_NOOP marks below. Under another one no
    // translation is found and the text comes back as it was passed.
    return QCoreApplication::translate("Vt::Korvex::UI::Sema", text);
}

// What a sheet that was read is refused for; the user's words are in
// refusalCause.
constexpr const char* emptySheetError = "the first sheet holds no cell";
// The refusal and its row in refusalCause use this same constant, so the two cannot drift apart.
constexpr const char* drawingOnlyError = "the first sheet holds a drawing and no cell";

QString keyOfFile(const QString& fileName, const char* condA, const char* condB, const char* key)
{
    // Reads and parses the whole file for one key. A document that holds only SequenceId passes
    // the check, yet gives an empty string when asked for its name.
    const QJsonObject object = FileSystemProxyModel::readDocumentFile(fileName).object();
    if (!holdsEither(object, condA, condB))
        return QString();
    return object.value(QLatin1String(key)).toString();
}

QJsonDocument sheetToStartingList(const SpreadsheetSheet& sheet, const QString& name, int* endedAtRow, QString* told)
{
    StartingListSheet::Readers readers;
    // A cell's text is read as the list's entries are (the start light reads
    // them again): no sign, nothing in front of the hours or behind.
    readers.isTimeOfDay = [](const QString& text) { return bool(DateTime::strictTime(text)); };
    readers.isDate = [](const QString& text) { return bool(DateTime::strictDate(text)); };
    const StartingListSheet::List list = StartingListSheet::read(sheet, readers);
    if (endedAtRow)
        *endedAtRow = list.endedAtRow;
    // The formula message goes first when both apply. With neither, told is left as it is, so the
    // callers clear it beforehand.
    if (told && list.formulaRow > 0)
        *told = inSema(StartingListSheet::unsavedFormulaText).arg(list.formulaRow);
    else if (told && list.endedAtRow > 0)
        *told = inSema(StartingListSheet::endedEarlyText).arg(list.endedAtRow);
    // A new id is made at each conversion. The same spreadsheet converted twice gives lists with
    // different ids, so the id does not tell that they come from one file.
    return QJsonDocument(QJsonObject{{QLatin1String(listName), name},
                                     {QLatin1String(listId), QUuid::createUuid().toString()},
                                     {QStringLiteral("StartingList"), list.entries}});
}

}  // namespace

// What was asked and what was found, kept together so that a later lookup can compare the
// question. The document is null when a full search found nothing.
struct FileSystemProxyModel::Fetched {
    DocumentKey key;
    QString value;
    QString root;
    QJsonDocument document;
};

namespace {

QMutex fetchedMutex;
// Weak pointers: whoever holds the result of fetchDocument decides how long it counts. Once the
// last holder lets go, lookups go to the folders again.
std::vector<std::weak_ptr<const FileSystemProxyModel::Fetched>> fetchedDocuments;

// What a fetch of the key that still lives found, the newest first.
bool fetchedFor(FileSystemProxyModel::DocumentKey key, const QString& value, const QString& mediaRoot,
                QJsonDocument* document)
{
    // Resolved before locking and compared in this form, so an empty root and the default root
    // written out are the same question.
    const QString root = rootOf(mediaRoot);
    QMutexLocker lock(&fetchedMutex);
    for (auto it = fetchedDocuments.rbegin(); it != fetchedDocuments.rend(); ++it) {
        const std::shared_ptr<const FileSystemProxyModel::Fetched> fetched = it->lock();
        // A match with a null document also returns true. The caller then takes nothing found as
        // the answer and does not search again.
        if (fetched && fetched->key == key && fetched->value == value && fetched->root == root) {
            *document = fetched->document;
            return true;
        }
    }
    return false;
}

struct KeyOf {
    const char* kindA;
    const char* kindB;
    const char* key;
};

KeyOf keyOf(FileSystemProxyModel::DocumentKey key)
{
    using K = FileSystemProxyModel::DocumentKey;
    switch (key) {
    case K::SequenceId: return {sequenceName, sequenceId, sequenceId};
    case K::SequenceName: return {sequenceName, sequenceId, sequenceName};
    case K::StartingListId: return {listName, listId, listId};
    // Leaves the switch for the return below, which also covers a value outside the listed ones.
    case K::StartingListName: break;
    }
    return {listName, listId, listName};
}

bool isSequence(FileSystemProxyModel::DocumentKey key)
{
    return key == FileSystemProxyModel::DocumentKey::SequenceId
           || key == FileSystemProxyModel::DocumentKey::SequenceName;
}

// The lookup of the device's folders, or what a living fetch of it found.
QJsonDocument lookUp(FileSystemProxyModel::DocumentKey key, const QString& value, bool searchInTemp,
                     const QString& mediaRoot)
{
    QJsonDocument document;
    // Fetches cover the config folder and the drives, never the temporary folder, so a search
    // there must not be answered from them.
    if (!searchInTemp && fetchedFor(key, value, mediaRoot, &document))
        return document;
    const KeyOf k = keyOf(key);
    return findFirst(documentFiles(searchFolders(mediaRoot, searchInTemp)), k.kindA, k.kindB, k.key, value).document;
}

}  // namespace

std::shared_ptr<const FileSystemProxyModel::Fetched>
FileSystemProxyModel::fetchDocument(DocumentKey key, const QString& value, bool heldOnly, const QString& mediaRoot)
{
    const KeyOf k = keyOf(key);
    QJsonDocument document;
    if (!heldOnly) {
        // The full search, which may read drive files and wait for them. Its result is recorded
        // even when nothing was found.
        document = findFirst(documentFiles(searchFolders(mediaRoot, false)), k.kindA, k.kindB, k.key, value).document;
    } else {
        // Starting lists on drives are not held in memory, so for them the quick way knows the
        // config folder alone.
        document = isSequence(key) ? findHeld(mediaRoot, k.key, value)
                                   : findFirstIn(configFolder(rootOf(mediaRoot)), k.kindA, k.kindB, k.key, value)
                                         .document;
        // Not found without reading the drives says nothing about what is on them, so it is not
        // recorded and a later lookup still searches.
        if (document.isNull())
            return nullptr;
    }
    auto fetched = std::make_shared<const Fetched>(Fetched{key, value, rootOf(mediaRoot), document});
    QMutexLocker lock(&fetchedMutex);
    // Entries without a holder are removed at each recorded fetch, which keeps the list from
    // growing with every document ever fetched.
    fetchedDocuments.erase(std::remove_if(fetchedDocuments.begin(), fetchedDocuments.end(),
                                          [](const std::weak_ptr<const Fetched>& f) { return f.expired(); }),
                           fetchedDocuments.end());
    fetchedDocuments.push_back(fetched);
    return fetched;
}

FileSystemProxyModel::FileSystemProxyModel(QObject* parent) : SortFilterProxyModel(parent) {}

namespace {

// Files on a drive are never read on the screens' thread.
FacadeWorker& namesWorker()
{
    static FacadeWorker worker(QStringLiteral("DocumentNames"));
    return worker;
}

}  // namespace

void FileSystemProxyModel::readNames(const QStringList& paths, NameKind kind)
{
    // The model may be destroyed while its files are being read. The job itself works on copies of
    // the paths and looks at this pointer only later, in the application's thread.
    const QPointer<FileSystemProxyModel> self(this);
    namesWorker().post(QString::number(reinterpret_cast<quintptr>(this)), [self, paths, kind] {
        QVariantMap names;
        for (const QString& path : paths) {
            // Asked before each file, so a long list ends after the file being read. A job that
            // ends here sends no names, not even those it has.
            if (namesWorker().stopping() || stopped())
                return;
            // A file without a usable name goes into the map with an empty string, so the receiver
            // can tell a path that was read from one still awaited.
            names.insert(path, kind == SequenceNames ? getSequenceName(path) : getStartingListName(path));
        }
        // Names of reads cut short are no names.
        if (stopped())
            return;
        // Without an application object there is no event loop to deliver the names, and they are
        // dropped.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, names] {
                    if (self)
                        emit self->namesRead(names);
                },
                Qt::QueuedConnection);
    });
}

bool FileSystemProxyModel::nameReadsDone(int timeoutMs)
{
    // Waits for the jobs of all models, as they share the worker. The names of a finished job may
    // still be queued and arrive once the application's thread handles its events.
    return namesWorker().waitForIdle(timeoutMs);
}

QString FileSystemProxyModel::defaultMediaRoot()
{
    QMutexLocker lock(&rootMutex);
    return mediaRootValue;
}

void FileSystemProxyModel::setDefaultMediaRoot(const QString& mediaRoot)
{
    QMutexLocker lock(&rootMutex);
    mediaRootValue = mediaRoot;
}

bool FileSystemProxyModel::checkKeyFilter(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* model = sourceModel();
    if (!model)
        return true;
    // The name is read from the source model, so the renaming done in data() has no influence on
    // the filter.
    return model->data(model->index(sourceRow, 0, sourceParent), FileNameRole).toString()
           != QLatin1String("lost+found");
}

QVariant FileSystemProxyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Name and path come from the base class in their original form; asking this class for the
    // name would lead back here.
    if (role == FileNameRole)
        return convertPathString(SortFilterProxyModel::data(index, FileNameRole),
                                 SortFilterProxyModel::data(index, FilePathRole));
    return SortFilterProxyModel::data(index, role);
}

QVariant FileSystemProxyModel::convertPathString(const QVariant& value, const QVariant& path) const
{
    if (!value.isValid() || !path.isValid())
        return value;
    const QString root = defaultMediaRoot();
    const QString text = value.toString();
    const QString where = path.toString();
    // The path must be the config folder itself, so a folder called config on a drive keeps its
    // name. The default root is used here, whatever root was passed to the static lookups.
    if (text.startsWith(QLatin1String("config")) && where == configFolder(root))
        return tr("Cadrix Configurations Folder");
    // With the root /tmp/media, usbhd-sda1 in /tmp/media/usbhd-sda1 gets the label, while a folder
    // of that name below config does not.
    if (text.startsWith(QLatin1String("usbhd")) && where.startsWith(root + QStringLiteral("/usbhd")))
        return tr("USB Flash Drive");
    return value;
}

QString FileSystemProxyModel::getPathString(bool internalMemory, const QString& mediaRoot)
{
    const QString root = rootOf(mediaRoot);
    if (internalMemory)
        return QStringLiteral("file://") + configFolder(root);
    // A narrower pattern than the searches use: a drive folder named usbhd-sdb1 is not offered
    // here, though getMultiPathString lists it. Without a match the result is an empty string.
    const QStringList drives = usbFolders(root, QStringLiteral("*usbhd-sda1*"));
    return drives.isEmpty() ? QString() : QStringLiteral("file://") + drives.first();
}

QVariantList FileSystemProxyModel::getMultiPathString(bool internalMemory, const QString& mediaRoot)
{
    const QString root = rootOf(mediaRoot);
    if (internalMemory)
        return {QStringLiteral("file://") + configFolder(root)};
    QVariantList paths;
    for (const QString& drive : usbFolders(root))
        paths << QStringLiteral("file://") + drive;
    return paths;
}

QStringList FileSystemProxyModel::namePatterns(bool startingLists) const
{
    return DocumentFiles::patterns(startingLists);
}

void FileSystemProxyModel::checkDirectories(const QString& mediaRoot)
{
    const QString root = rootOf(mediaRoot);
    // mkpath makes missing parents too and leaves an existing folder alone. The usbhd folder
    // matches the drive pattern, so from then on it is searched like a drive.
    for (const char* sub : {"tmp", "config", "usbhd"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
}

QString FileSystemProxyModel::getInternalPath(const QString& mediaRoot)
{
    return configFolder(rootOf(mediaRoot));
}

QJsonDocument FileSystemProxyModel::getJsonFileWithSequenceId(const QString& id, bool searchInTemp,
                                                              const QString& mediaRoot)
{
    return lookUp(DocumentKey::SequenceId, id, searchInTemp, mediaRoot);
}

QJsonDocument FileSystemProxyModel::getJsonFileWithSequenceName(const QString& name, bool searchInTemp,
                                                                const QString& mediaRoot)
{
    return lookUp(DocumentKey::SequenceName, name, searchInTemp, mediaRoot);
}

QJsonDocument FileSystemProxyModel::getJsonFileWithStartingListId(const QString& id, bool searchInTemp,
                                                                  const QString& mediaRoot)
{
    return lookUp(DocumentKey::StartingListId, id, searchInTemp, mediaRoot);
}

QJsonDocument FileSystemProxyModel::getJsonFileWithStartingListName(const QString& name, bool searchInTemp,
                                                                    const QString& mediaRoot)
{
    return lookUp(DocumentKey::StartingListName, name, searchInTemp, mediaRoot);
}

QString FileSystemProxyModel::getFileNameWithSequenceId(const QString& id, const QString& mediaRoot)
{
    // The file name lookups search the config folder only. A document that the JSON lookups find
    // on a drive gives an empty name here.
    return findFirstIn(getInternalPath(mediaRoot), sequenceName, sequenceId, sequenceId, id).file;
}

QString FileSystemProxyModel::getFileNameWithSequenceName(const QString& name, const QString& mediaRoot)
{
    return findFirstIn(getInternalPath(mediaRoot), sequenceName, sequenceId, sequenceName, name).file;
}

QString FileSystemProxyModel::getFileNameWithStartingListId(const QString& id, const QString& mediaRoot)
{
    return findFirstIn(getInternalPath(mediaRoot), listName, listId, listId, id).file;
}

QString FileSystemProxyModel::getFileNameWithStartingListName(const QString& name, const QString& mediaRoot)
{
    return findFirstIn(getInternalPath(mediaRoot), listName, listId, listName, name).file;
}

QVector<QJsonDocument> FileSystemProxyModel::getJsonFileWithAllSequences(bool searchInTemp, const QString& mediaRoot)
{
    bool overflow = false;
    // No sum of sizes can pass this limit, so overflow stays false and is not handed on.
    return getJsonFileWithAllSequences(searchInTemp, mediaRoot, std::numeric_limits<qint64>::max(), &overflow);
}

QVector<QJsonDocument> FileSystemProxyModel::getJsonFileWithAllSequences(bool searchInTemp, const QString& mediaRoot,
                                                                         qint64 maxBytes, bool* overflow)
{
    *overflow = false;
    const QVector<Folder> folders = searchFolders(mediaRoot, searchInTemp);
    QVector<QJsonDocument> documents;
    QVector<DriveRead> reads;
    qint64 bytes = 0;
    bool whole = true;
    // No kind key is asked for, so each document that parses and is not empty goes into the
    // result, starting lists included.
    for (const DocumentFile& file : documentFiles(folders)) {
        if (stopped()) {
            whole = false;
            break;
        }
        const QJsonDocument document = readDocumentFile(file.path);
        // Recorded before the check for an empty document, so that a drive file which no longer
        // holds a sequence also drops out of what is held.
        if (!file.drive.isEmpty())
            reads.append(DriveRead{file.drive, file.path, document});
        if (document.isNull() || document.isEmpty())
            continue;
        bytes += document.toJson(QJsonDocument::Compact).size();
        // The document that passes the limit is left out and ends the list. With a limit of 100
        // and documents of 60 and 50 bytes, the sum becomes 110 and only the first is returned.
        if (bytes > maxBytes) {
            *overflow = true;
            whole = false;
            break;
        }
        documents << document;
    }
    // What the drives hold now, for the selections that cannot wait for
    // them; a list that ended early only adds to it.
    if (!searchInTemp && !stopped()) {
        // Only a complete pass may replace everything, for then a file that was not seen is really
        // gone. In a search of the temporary folder the reads are empty, and replacing would clear
        // what is held of the drives.
        if (whole) {
            heldDocuments().replaceAll(reads);
        } else {
            // The files after the break were not read, so their held documents stay as they were.
            for (const DriveRead& read : reads)
                heldDocuments().keep(read);
        }
    }
    return documents;
}

QJsonDocument FileSystemProxyModel::heldSequenceWithId(const QString& id, const QString& mediaRoot)
{
    return findHeld(mediaRoot, sequenceId, id);
}

QJsonDocument FileSystemProxyModel::heldSequenceWithName(const QString& name, const QString& mediaRoot)
{
    return findHeld(mediaRoot, sequenceName, name);
}

void FileSystemProxyModel::stopReading(bool stop)
{
    // Applies to all reads of the process, running ones included. They fail until it is set back
    // to false.
    readsStopped = stop;
}

bool FileSystemProxyModel::readingStopped()
{
    return stopped();
}

QString FileSystemProxyModel::getSequenceId(const QString& fileName)
{
    return keyOfFile(fileName, sequenceName, sequenceId, sequenceId);
}

QString FileSystemProxyModel::getSequenceName(const QString& fileName)
{
    return keyOfFile(fileName, sequenceName, sequenceId, sequenceName);
}

QString FileSystemProxyModel::getStartingListId(const QString& fileName)
{
    return keyOfFile(fileName, listName, listId, listId);
}

QString FileSystemProxyModel::getStartingListName(const QString& fileName)
{
    // A spreadsheet is not opened for its name. convertSpreadsheet gives the list the same name,
    // so the one shown beforehand matches the one loaded.
    if (isSpreadsheet(fileName))
        return DocumentFiles::listName(fileName);
    return keyOfFile(fileName, listName, listId, listName);
}

QJsonDocument FileSystemProxyModel::getSequenceFromFile(const QString& fileName)
{
    const QJsonDocument document = readDocumentFile(fileName);
    return holdsEither(document.object(), sequenceName, sequenceId) ? document : QJsonDocument();
}

QJsonDocument FileSystemProxyModel::getStartingListFromFile(const QString& fileName,
                                                            const std::function<bool()>& cancelled,
                                                            int* endedAtRow, QString* told)
{
    if (endedAtRow)
        *endedAtRow = 0;
    if (told)
        told->clear();
    // The cancel function reaches spreadsheets only; reading a JSON document heeds the stop flag
    // alone.
    if (isSpreadsheet(fileName))
        return convertSpreadsheet(fileName, nullptr, cancelled, endedAtRow, told);
    QString error;
    const QJsonDocument document = readDocumentFile(fileName, &error);
    if (holdsEither(document.object(), listName, listId))
        return document;
    // The error is empty when the file parsed but holds neither key, and refusalCause then says
    // that it is no starting list. A read that was given up leaves the text empty.
    if (told)
        *told = refusalCause(fileName, error);
    return QJsonDocument();
}

QString FileSystemProxyModel::refusalCause(const QString& fileName, const QString& error)
{
    struct Cause {
        const char* error;
        const char* cause;
    };
    // The reader's errors by what the user can do about them.
    static const Cause causes[] = {
        {"no such file", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file cannot be read from the drive: copy it again")},
        {"not a regular file", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file cannot be read from the drive: copy it again")},
        {"cannot open file", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file cannot be read from the drive: copy it again")},
        {"cannot open", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file cannot be read from the drive: copy it again")},
        {"cannot read", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file cannot be read from the drive: copy it again")},
        {"file too large", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file is larger than 16 MiB: keep only the starting list in it")},
        {"too large", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file is larger than 4 MiB: keep only the starting list in it")},
        {"encrypted xls file", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file is protected by a password: save it without one")},
        {"unsupported xls version", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "this .xls is older than Excel 5.0: save it as .xlsx")},
        {"too many cells", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"too much text", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"too many rows", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"too many columns", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"too many shared strings", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"row number out of range", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"string too long", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds more than a starting list: keep only the list on it")},
        {"no worksheet", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the book has no sheet of cells: put the starting list on the first sheet")},
        {"workbook without sheets", QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the book has no sheet of cells: put the starting list on the first sheet")},
        {emptySheetError, QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet is empty: put the starting list on the first sheet")},
        {drawingOnlyError, QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the first sheet holds a chart and no list: put the starting list on the first sheet")},
        // Given up: the user asked for nothing more.
        {"xls reading cancelled", ""},
        {"xlsx reading cancelled", ""},
        {"not read, the program stops", ""},
        {"not read whole, the program stops", ""},
    };
    for (const Cause& c : causes) {
        // The whole text must be equal, which keeps too large apart from file too large with its
        // other limit. An error reworded at its source no longer matches and falls through to the
        // general answers below.
        if (error == QLatin1String(c.error))
            return *c.cause ? inSema(c.cause) : QString();
    }
    // Reached for errors without a row above. The kind follows from the file's name, so the advice
    // suits the format the user sees.
    switch (DocumentFiles::kindOf(fileName)) {
    case DocumentFiles::Kind::Xls:
        return inSema(QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema",
                                        "this .xls holds something this reader cannot read: save it as .xlsx"));
    case DocumentFiles::Kind::Xlsx:
        return inSema(QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema",
                                        "this .xlsx holds something this reader cannot read: open it and save it again"));
    case DocumentFiles::Kind::Csv:
        return inSema(QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "CSV is not read: save it as .xlsx or .xls"));
    default:
        break;
    }
    // A JSON document that does not parse, or holds no list's name or id.
    if (!error.isEmpty())
        return inSema(QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema", "the file is no JSON document (%1): save the starting list again"))
            .arg(error);
    return inSema(QT_TRANSLATE_NOOP("Vt::Korvex::UI::Sema",
                                    "the file holds no StartingListName or StartingListId: it is no starting list"));
}

QJsonDocument FileSystemProxyModel::readDocumentFile(const QString& fileName, QString* error)
{
    // Logs the reason and hands it out in the exact words that refusalCause looks up; a change
    // here needs the same change there.
    auto fail = [&](const char* why) {
        qWarning("Document %s: %s", qUtf8Printable(fileName), why);
        if (error)
            *error = QString::fromLatin1(why);
        return QJsonDocument();
    };
    if (stopped())
        return fail("not read, the program stops");
    observeRead(fileName);
    // Closes its descriptor on each way out of the function. A negative one means that the open
    // failed and there is nothing to close.
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    // Looked up (links followed) without being opened: a device or a FIFO
    // named *.json never sees an open, whatever its driver would do on one.
    const QByteArray native = QFile::encodeName(fileName);
    const Closer found{::open(native.constData(), O_PATH | O_CLOEXEC)};
    if (found.fd < 0)
        return fail("cannot open");
    struct stat st;
    // A descriptor opened with O_PATH cannot be read from, but fstat works on it and tells type,
    // size and identity. Folders and devices end here.
    if (::fstat(found.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("not a regular file");
    // Spares the buffer and the read for a file that is too large already. It can still grow
    // afterwards, so the bytes are counted again at the end.
    if (st.st_size > maxDocumentBytes)
        return fail("too large");
    // Opened through what was looked at, so that a file swapped in since is
    // not the one opened; without /proc, by name, and checked to be the same.
    const QByteArray viaProc = "/proc/self/fd/" + QByteArray::number(found.fd);
    // Non-blocking so that the open itself does not wait, closed on exec so that a child process
    // does not inherit it, and never taken as the controlling terminal.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    Closer closer{::open(viaProc.constData(), flags)};
    // Any other error is final. On this way by name a link as the last part of the path is
    // refused, as it could have been changed since the lookup.
    if (closer.fd < 0 && errno == ENOENT)
        closer.fd = ::open(native.constData(), flags | O_NOFOLLOW);
    if (closer.fd < 0)
        return fail("cannot open");
    const int fd = closer.fd;
    struct stat opened;
    // Device and inode together identify a file. If they differ, the type and size checked above
    // belonged to another one.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return fail("not a regular file");
    QByteArray bytes;
    // One byte more than is allowed: a file that has grown fills it and is recognised below, while
    // one exactly at the limit leaves it unused.
    bytes.resize(static_cast<int>(maxDocumentBytes) + 1);
    qint64 got = 0;
    while (got < bytes.size()) {
        // A piece at a time: a slow drive holds no stop longer than one.
        if (stopped())
            return fail("not read whole, the program stops");
        const qint64 piece = std::min<qint64>(readPieceBytes, bytes.size() - got);
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(piece));
        // A signal interrupted the read before any byte came. The loop tries again, after another
        // look at the stop flag.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read");
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxDocumentBytes)
        return fail("too large");
    bytes.truncate(static_cast<int>(got));
    // The text ends at the first NUL and what follows is ignored, so a document padded with NULs
    // still parses.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A parse error goes to the caller in Qt's own words and is not logged. It has no row in
    // refusalCause, which quotes it in the message for the user.
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return QJsonDocument();
    }
    return document;
}

bool FileSystemProxyModel::isSpreadsheet(const QString& fileName)
{
    return DocumentFiles::isSpreadsheet(fileName);
}

void FileSystemProxyModel::setReadObserverForTests(std::function<void(const QString&)> observer)
{
    // An empty function turns the observer off. A read that has already copied the old one may
    // still call it.
    QMutexLocker lock(&rootMutex);
    readObserver = std::move(observer);
}

QJsonDocument FileSystemProxyModel::convertSpreadsheet(const QString& fileName, QString* error,
                                                       const std::function<bool()>& cancelled, int* endedAtRow,
                                                       QString* told)
{
    if (endedAtRow)
        *endedAtRow = 0;
    if (told)
        told->clear();
    // Serves two readers: error gets the reader's own words, told the translated advice for the
    // user, which stays empty for a conversion that was given up.
    auto refuse = [&](const QString& why) {
        qWarning("Spreadsheet %s: %s", qUtf8Printable(fileName), qUtf8Printable(why));
        if (error)
            *error = why;
        if (told)
            *told = refusalCause(fileName, why);
        return QJsonDocument();
    };
    if (stopped())
        return refuse(QStringLiteral("not read, the program stops"));
    observeRead(fileName);
    const SpreadsheetSheet sheet =
        SpreadsheetReader::readFile(fileName, [cancelled] { return stopped() || (cancelled && cancelled()); });
    if (!sheet.ok())
        return refuse(sheet.error);
    // A first sheet without any cell (LibreOffice keeps a chart sheet as a
    // sheet that holds the chart alone) is no list: an empty one loaded
    // would leave the user without a word.
    if (sheet.rows.isEmpty())
        return refuse(QLatin1String(sheet.drawing ? drawingOnlyError : emptySheetError));
    // From here on the conversion succeeds. A told text now is a remark on the list that is
    // returned, not a refusal.
    return sheetToStartingList(sheet, DocumentFiles::listName(fileName), endedAtRow, told);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
