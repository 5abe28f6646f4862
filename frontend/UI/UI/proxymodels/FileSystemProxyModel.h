#pragma once

#include "SortFilterProxyModel.h"
#include "zmq/zmq_kv8.h"

#include <QJsonDocument>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

// The import screens' view of the media folders, and the lookups of sequence
// and starting-list documents there. Every static operation takes the media
// folder (empty: the default one, "/tmp/media" unless changed).
class FileSystemProxyModel : public SortFilterProxyModel
{
    Q_OBJECT
public:
    explicit FileSystemProxyModel(QObject* parent = nullptr);

    enum NameKind { SequenceNames, StartingListNames };
    Q_ENUM(NameKind)

    // Roles of the folder list model the screens use as source.
    static constexpr int FileNameRole = 257;
    static constexpr int FilePathRole = 258;
    // Documents are read whole, so anything bigger counts as empty.
    static constexpr qint64 maxDocumentBytes = 4 * 1024 * 1024;
    // The reply that carries all sequences, as it goes out: one packet, no
    // more than a link carries whole.
    static constexpr qint64 maxAllSequencesBytes = kv8zmq::LINK_PACKET_MAX_BYTES;

    static QString defaultMediaRoot();
    static void setDefaultMediaRoot(const QString& mediaRoot);

    QVariant data(const QModelIndex& index, int role) const override;
    Q_INVOKABLE QVariant convertPathString(const QVariant& value, const QVariant& path) const;
    Q_INVOKABLE static QString getPathString(bool internalMemory, const QString& mediaRoot = QString());
    Q_INVOKABLE static QVariantList getMultiPathString(bool internalMemory, const QString& mediaRoot = QString());
    // The wildcards of the documents a folder offers (DocumentFiles).
    Q_INVOKABLE QStringList namePatterns(bool startingLists) const;

    static void checkDirectories(const QString& mediaRoot = QString());
    static QString getInternalPath(const QString& mediaRoot = QString());

    static QJsonDocument getJsonFileWithSequenceId(const QString& sequenceId, bool searchInTemp,
                                                   const QString& mediaRoot = QString());
    static QJsonDocument getJsonFileWithSequenceName(const QString& sequenceName, bool searchInTemp,
                                                     const QString& mediaRoot = QString());
    static QJsonDocument getJsonFileWithStartingListId(const QString& startingListId, bool searchInTemp,
                                                       const QString& mediaRoot = QString());
    static QJsonDocument getJsonFileWithStartingListName(const QString& startingListName, bool searchInTemp,
                                                         const QString& mediaRoot = QString());
    static QString getFileNameWithSequenceId(const QString& sequenceId, const QString& mediaRoot = QString());
    static QString getFileNameWithSequenceName(const QString& sequenceName, const QString& mediaRoot = QString());
    static QString getFileNameWithStartingListId(const QString& startingListId,
                                                 const QString& mediaRoot = QString());
    static QString getFileNameWithStartingListName(const QString& startingListName,
                                                   const QString& mediaRoot = QString());
    static QVector<QJsonDocument> getJsonFileWithAllSequences(bool searchInTemp, const QString& mediaRoot = QString());
    // The same, read only while their compact texts stay within maxBytes;
    // *overflow tells that reading stopped there.
    static QVector<QJsonDocument> getJsonFileWithAllSequences(bool searchInTemp, const QString& mediaRoot,
                                                              qint64 maxBytes, bool* overflow);

    // The sequence documents the device holds without reading a drive: those
    // of the internal folder (read as ever, it is the device's own), then
    // those the lookups and lists read from the USB drives last time, of the
    // drives still there, in the order of the search. For a selection made
    // while another reading has the drives; the empty document when none
    // matches. At most maxAllSequencesBytes of drive documents are kept.
    static QJsonDocument heldSequenceWithId(const QString& sequenceId, const QString& mediaRoot = QString());
    static QJsonDocument heldSequenceWithName(const QString& sequenceName, const QString& mediaRoot = QString());

    // A document a command looks up by id or name, looked up ahead, before
    // the command takes the lock of what it changes: while the answer lives,
    // the lookups of the same key in the device's folders (getJsonFileWith...
    // without searchInTemp) give what it found, or that there is none,
    // without reading anything. heldOnly: looked up only among the documents
    // the device holds without reading a drive (the internal folder's, and
    // for sequences those held from the drives); null when it is not among
    // them. Otherwise looked up everywhere, never null.
    enum class DocumentKey { SequenceId, SequenceName, StartingListId, StartingListName };
    struct Fetched;
    static std::shared_ptr<const Fetched> fetchDocument(DocumentKey key, const QString& value, bool heldOnly,
                                                        const QString& mediaRoot = QString());

    // The program stops: every document read in progress ends at its next
    // piece or file, and later ones read nothing (the empty document), so
    // that no stop waits for a drive. Tests set it back with false.
    static void stopReading(bool stop = true);
    static bool readingStopped();

    // The names of files (getSequenceName or getStartingListName), read on
    // a worker shared by all models, never on the caller's thread; answered
    // by namesRead with {path: name}. A later request of the same model
    // replaces one still waiting.
    Q_INVOKABLE void readNames(const QStringList& paths, Vt::Korvex::UI::FileSystemProxyModel::NameKind kind);
    // Tests: true once no request of names is queued or being read (an
    // answer is then queued for the model's thread, or none comes).
    static bool nameReadsDone(int timeoutMs);

    // A file's id or name, read where they are called (a drive; a
    // spreadsheet through its converting child): not for the screens, which
    // ask readNames.
    static QString getSequenceId(const QString& fileName);
    static QString getSequenceName(const QString& fileName);
    static QString getStartingListId(const QString& fileName);
    static QString getStartingListName(const QString& fileName);
    static QJsonDocument getSequenceFromFile(const QString& fileName);
    // cancelled: asked while a spreadsheet is converted (true gives up);
    // endedAtRow, told: as convertSpreadsheet gives them (0 and, unless the
    // file is no starting list, empty for a JSON document).
    static QJsonDocument getStartingListFromFile(const QString& fileName,
                                                 const std::function<bool()>& cancelled = {},
                                                 int* endedAtRow = nullptr, QString* told = nullptr);

    // A document file: a regular file (links resolved) of at most
    // maxDocumentBytes, checked before it is opened (anything else is never
    // opened) and read without blocking, up to its first NUL as UTF-8 JSON.
    // Anything else is the empty document; error says why.
    static QJsonDocument readDocumentFile(const QString& fileName, QString* error = nullptr);
    // An .xls or .xlsx by the last suffix, case aside (DocumentFiles).
    static bool isSpreadsheet(const QString& fileName);
    // The starting-list document of a spreadsheet's first sheet; the empty
    // document when the sheet cannot be read, or holds no cell (error says
    // why). endedAtRow: the row the list ended at while later rows still
    // hold bibs, else 0 (StartingListSheet::List). told: what the user is
    // told beside the start light's error or the list taken, translated: the
    // cause of a refusal (refusalCause), or where the list ended and why.
    static QJsonDocument convertSpreadsheet(const QString& fileName, QString* error = nullptr,
                                            const std::function<bool()>& cancelled = {},
                                            int* endedAtRow = nullptr, QString* told = nullptr);
    // Why a file gives no starting list, in words the user can act on
    // (translated in the start light's context), from the error of its
    // reading; empty for a reading given up.
    static QString refusalCause(const QString& fileName, const QString& error);
    // Tests: told of every document file and spreadsheet about to be read,
    // in the reading thread; null to stop.
    static void setReadObserverForTests(std::function<void(const QString&)> observer);

signals:
    void namesRead(const QVariantMap& names);

protected:
    bool checkKeyFilter(int sourceRow, const QModelIndex& sourceParent) const override;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
