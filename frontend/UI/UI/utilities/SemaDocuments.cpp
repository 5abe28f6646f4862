// Sequence and starting-list documents: the custom sequence and the
// starting list from documents and files, and the selection by id or name.
#include "Sema.h"

#include "DateTime.h"
#include "DocumentParsers.h"
#include "FileSystemProxyModel.h"
#include "StartingListSheet.h"

#include <QJsonArray>
#include <QMutexLocker>

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;

namespace {

// The FileSystemProxyModel lookups used below answer "nothing found" with an empty document, so
// callers test for that here before they parse.
bool isEmptyDocument(const QJsonDocument& document)
{
    return document.isNull() || document.isEmpty();
}

}  // namespace

// The lock is held over the name, the id and every step, so the document is one consistent state
// even if another thread replaces the sequence meanwhile.
QJsonDocument Sema::getJsonDocFromSequence(SemaSequenceType type)
{
    QMutexLocker lock(&mutex);
    SequenceDocument sequence{getNameFromSequenceType(type), getIdFromSequenceType(type), {}};
    const int count = intervalCount(type);
    for (int i = 0; i < count; ++i) {
        const SemaInterval step = getInterval(i, type);
        // Steps are appended in index order, and putCustomSequence writes step i back to interval
        // i, so a document made here keeps its order when read in again.
        sequence.steps.append({step.time, step.color, step.sound, step.isFalseStartWindow});
    }
    return sequenceToDocument(sequence);
}

// The result is an array of strings, each the compact JSON text of a whole document, not an array
// of nested objects. The built-in sequences come first, then those from files.
QJsonDocument Sema::getJsonDocFromAllSequences()
{
    QJsonArray texts;
    qint64 bytes = 0;
    // The loop needs the enum values from the first to the last built-in type to be consecutive.
    // Each call locks for itself, so the lock is free between two documents and the periodic step
    // can run.
    for (int type = E::SEMA_SEQUENCE_ALPINE_SKI; type <= E::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
        const QByteArray text =
            getJsonDocFromSequence(static_cast<SemaSequenceType>(type)).toJson(QJsonDocument::Compact);
        // Sizes are counted in UTF-8 bytes. Their sum is taken off maxAllSequencesBytes below, so
        // the files only get the room the built-in sequences leave.
        bytes += text.size();
        texts.append(QString::fromUtf8(text));
    }
    // The files are read outside the lock, and only as far as one reply
    // may carry: beyond that there is no list (the empty document).
    bool overflow = false;
    const QVector<QJsonDocument> files = FileSystemProxyModel::getJsonFileWithAllSequences(
        false, QString(), FileSystemProxyModel::maxAllSequencesBytes - bytes, &overflow);
    if (overflow) {
        qWarning("All sequences: the documents pass %lld bytes", FileSystemProxyModel::maxAllSequencesBytes);
        return QJsonDocument();
    }
    // A list cut short by the program's stop is no list.
    if (FileSystemProxyModel::readingStopped())
        return QJsonDocument();
    for (const QJsonDocument& document : files)
        texts.append(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
    return QJsonDocument(texts);
}

namespace {

// Under the lock: the custom sequence becomes the document's.
void putCustomSequence(Sema& sema, const SequenceDocument& sequence)
{
    // The old intervals go first, as the loop below writes only the indices the new sequence has.
    // With five old steps and three new ones, steps 3 and 4 would otherwise stay and be played
    // after the new end.
    sema.resetListInterval(E::SEMA_SEQUENCE_CUSTOM);
    sema.customSequenceName = sequence.name;
    sema.customSequenceId = sequence.id;
    for (int i = 0; i < sequence.steps.size(); ++i) {
        const SequenceDocumentStep& step = sequence.steps[i];
        SemaInterval value;
        value.time = step.time;
        // In range: the parser refuses any other colour or sound.
        value.color = static_cast<SemaEnum::SemaColor>(step.color);
        value.sound = static_cast<SemaEnum::SemaSound>(step.sound);
        value.isFalseStartWindow = step.isFalseStartWindow;
        sema.setInterval(i, E::SEMA_SEQUENCE_CUSTOM, value);
    }
}

// True means refused, the reverse of parseSequenceDocument. On false, *sequence holds the parsed
// steps.
bool refusedSequence(const QJsonDocument& document, SequenceDocument* sequence)
{
    if (parseSequenceDocument(document, sequence))
        return false;
    qWarning("Custom sequence refused: an interval lies beyond %lld s or has no colour or sound of the light",
             static_cast<long long>(maxStepSeconds));
    return true;
}

// Without the lock: the sequence of a file, false when it holds none the
// light can take.
bool readSequenceFile(const QString& fileName, SequenceDocument* sequence)
{
    const QJsonDocument document = FileSystemProxyModel::getSequenceFromFile(fileName);
    // The empty test comes first, so a file with nothing in it gives false without the warning
    // about a refused interval.
    return !isEmptyDocument(document) && !refusedSequence(document, sequence);
}

}  // namespace

// Parsing ends before the lock is taken, so a refused document leaves the present custom sequence
// as it was. The sequence type is not changed here; selectSequence does that.
bool Sema::setCustomSequenceFromJsonDoc(const QJsonDocument& doc)
{
    SequenceDocument sequence;
    if (refusedSequence(doc, &sequence))
        return false;
    QMutexLocker lock(&mutex);
    putCustomSequence(*this, sequence);
    return true;
}

// The file is read before the lock is taken: sequenceCyclic needs the same mutex, and a slow disk
// would hold up the light.
bool Sema::setCustomSequenceFromFile(QString fileName)
{
    SequenceDocument sequence;
    if (!readSequenceFile(fileName, &sequence))
        return false;
    QMutexLocker lock(&mutex);
    putCustomSequence(*this, sequence);
    return true;
}

// Built-in types are searched first, so a file with the id of a built-in sequence is never
// reached. With heldOnly the search asks heldSequenceWithId in place of getJsonFileWithSequenceId.
Sema::SequenceFound Sema::findSequenceById(const QString& id, bool heldOnly) const
{
    SequenceFound found;
    if (id.isEmpty())
        return found;
    for (int type = E::SEMA_SEQUENCE_ALPINE_SKI; type <= E::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
        if (getIdFromSequenceType(type) == id) {
            found.found = true;
            found.builtIn = type;
            return found;
        }
    }
    const QJsonDocument document = heldOnly ? FileSystemProxyModel::heldSequenceWithId(id)
                                            : FileSystemProxyModel::getJsonFileWithSequenceId(id, false);
    // A document that is there but refused counts as not found, so selectSequence leaves the
    // current selection alone. builtIn keeps its default, which must be negative for
    // selectSequence to take the custom steps.
    found.found = !isEmptyDocument(document) && !refusedSequence(document, &found.custom);
    return found;
}

// Works as findSequenceById does, with an exact, case-sensitive comparison of names.
Sema::SequenceFound Sema::findSequenceByName(const QString& name, bool heldOnly) const
{
    SequenceFound found;
    if (name.isEmpty())
        return found;
    for (int type = E::SEMA_SEQUENCE_ALPINE_SKI; type <= E::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
        if (getNameFromSequenceType(type) == name) {
            found.found = true;
            found.builtIn = type;
            return found;
        }
    }
    const QJsonDocument document = heldOnly ? FileSystemProxyModel::heldSequenceWithName(name)
                                            : FileSystemProxyModel::getJsonFileWithSequenceName(name, false);
    found.found = !isEmptyDocument(document) && !refusedSequence(document, &found.custom);
    return found;
}

// For a document already in hand: built-in types are not looked up, so the result can only be a
// custom sequence.
Sema::SequenceFound Sema::sequenceFromDocument(const QJsonDocument& document)
{
    SequenceFound found;
    found.found = !isEmptyDocument(document) && !refusedSequence(document, &found.custom);
    return found;
}

// A selection that finds nothing is refused: the run in hand goes on.
bool Sema::selectSequence(const SequenceFound& found)
{
    if (!found.found)
        return false;
    QMutexLocker lock(&mutex);
    // The run is stopped before its intervals or type change, all under one lock. The periodic
    // step takes the same mutex and so cannot walk the new sequence with the old run's position.
    setSequenceStatus(false);
    if (found.builtIn >= 0) {
        setSequenceType(static_cast<SemaSequenceType>(found.builtIn));
        return true;
    }
    // The custom intervals are in place before the type points to them.
    putCustomSequence(*this, found.custom);
    setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
    return true;
}

bool Sema::setCurrentSequenceId(QString id)
{
    return selectSequence(findSequenceById(id));
}

bool Sema::setCurrentSequenceName(QString name)
{
    return selectSequence(findSequenceByName(name));
}

// found is true even when the parser reports an error. That lets takeStartingList tell a list that
// was refused, which gets an error message, from one that does not exist. The parser is also given
// today's date.
Sema::StartingListFound Sema::readStartingList(const QJsonDocument& document)
{
    StartingListFound found;
    found.found = true;
    found.error = parseStartingListDocument(document, DateTime::getDate(), &found.list, &found.errorRow);
    return found;
}

// An empty id and an unknown one both give a default result, on which takeStartingList returns
// false and leaves errorMessage unchanged.
Sema::StartingListFound Sema::findStartingListById(const QString& id)
{
    if (id.isEmpty())
        return {};
    const QJsonDocument document = FileSystemProxyModel::getJsonFileWithStartingListId(id, false);
    return isEmptyDocument(document) ? StartingListFound() : readStartingList(document);
}

Sema::StartingListFound Sema::findStartingListByName(const QString& name)
{
    if (name.isEmpty())
        return {};
    const QJsonDocument document = FileSystemProxyModel::getJsonFileWithStartingListName(name, false);
    return isEmptyDocument(document) ? StartingListFound() : readStartingList(document);
}

Sema::StartingListFound Sema::readStartingListFile(const QString& fileName, const std::function<bool()>& cancelled)
{
    int endedAtRow = 0;
    QString told;
    const QJsonDocument document =
        FileSystemProxyModel::getStartingListFromFile(fileName, cancelled, &endedAtRow, &told);
    if (!isEmptyDocument(document)) {
        StartingListFound found = readStartingList(document);
        // Set after readStartingList, which knows only the document. A row above 0 means the sheet
        // was read up to there, and told is the text for the user.
        found.endedAtRow = endedAtRow;
        found.told = told;
        return found;
    }
    // The import screen shows this message: never a stale one.
    StartingListFound found;
    // Marked as found although there is no list, because takeStartingList leaves before it sets
    // errorMessage when found is false.
    found.found = true;
    found.error = StartingListError::List;
    found.told = told;
    return found;
}

// Common end of all the ways to load a list. The new list is built completely before the lock is
// taken, so the lock covers only the exchange of the pointer and the activation.
bool Sema::takeStartingList(const StartingListFound& found)
{
    if (!found.found)
        return false;
    if (found.error != StartingListError::None) {
        QMutexLocker lock(&mutex);
        errorMessage = tr(startingListErrorText(found.error));
        // The entry that did not read is named: for a sheet, its row.
        if (found.errorRow > 0)
            errorMessage += QLatin1Char('\n') + tr("Row %1").arg(found.errorRow);
        return false;
    }
    auto list = QSharedPointer<StartingList>::create();
    list->id = found.list.id;
    list->name = found.list.name;
    list->items.reserve(found.list.entries.size());
    for (const StartingListEntry& entry : found.list.entries) {
        auto item = QSharedPointer<StartingListItem>::create();
        item->bibNumber = entry.bibNumber;
        item->startTime = entry.startTime;
        list->items.append(item);
    }
    {
        // The list is exchanged and activated in one hold of the lock, so no periodic step can run
        // with the new list and the old activation. Whoever still shares the old list keeps it
        // alive through its pointer.
        QMutexLocker lock(&mutex);
        startingList = list;
        activateSequence();
    }
    // Emitted after this function's lock is released, so a directly connected slot does not run
    // inside it.
    emit startListNameChanged();
    return true;
}

bool Sema::loadStartingList(const QJsonDocument& doc)
{
    return takeStartingList(readStartingList(doc));
}

bool Sema::setStartingListFromFile(QString fileName)
{
    return takeStartingList(readStartingListFile(fileName));
}

bool Sema::setCurrentStartingListId(QString id)
{
    return takeStartingList(findStartingListById(id));
}

bool Sema::setCurrentStartingListName(QString name)
{
    return takeStartingList(findStartingListByName(name));
}

// Only reads the file for display: startingList and errorMessage stay as they are. The caller's
// thread is blocked for the whole reading; readStartingListForScreen does the same work on the
// worker.
QVariantMap Sema::loadStartingList(QString fileName)
{
    try {
        return startingListForScreen(FileSystemProxyModel::getStartingListFromFile(fileName));
    } catch (const std::exception& e) {
        qDebug("loadStartingList(%s): %s", qUtf8Printable(fileName), e.what());
        return {};
    }
}

// Created on first use and then kept. The test and the creation take no lock, so calls belong on
// one thread.
FacadeWorker& Sema::documentWorker()
{
    if (!documents)
        documents = std::make_unique<FacadeWorker>(QStringLiteral("SemaDocuments"));
    return *documents;
}

namespace {

// A screen's request of one kind: read runs on the worker, answer on the
// object's thread. Each request has a ticket of its own and the newest is
// the one in hand; an older one, or one cancelled, is cut short (read is
// told) and never answered.
template <typename Result, typename Read, typename Answer>
int postScreenRequest(QObject* owner, FacadeWorker& worker, std::atomic<int>& lastTicket, std::atomic<int>& inHand,
                      const QString& key, Read read, Answer answer)
{
    // Both kinds of request draw from the same lastTicket, so a screen reading and an import never
    // have equal tickets. cancelStartingListWork relies on that.
    const int ticket = ++lastTicket;
    // Storing the new ticket is what cancels the older request: with 4 in hand and 5 stored, the
    // check of request 4 finds 5 != 4 and turns true.
    inHand = ticket;
    // worker and inHand are captured by reference, so both must outlive the job.
    const std::function<bool()> cancelled = [&worker, &inHand, ticket] {
        return worker.stopping() || inHand != ticket || FileSystemProxyModel::readingStopped();
    };
    worker.post(key, [owner, &inHand, ticket, cancelled, read, answer] {
        const Result result = read(cancelled);
        // Tested again after the reading, because a read that was told to stop may return a
        // partial result.
        if (cancelled())
            return;
        // Queued to the owner, so the answer runs in that object's thread; Qt drops the call if
        // the owner is destroyed first.
        QMetaObject::invokeMethod(
            owner,
            [&inHand, ticket, result, answer] {
                // The request may be cancelled or replaced while the call waits in the queue, so
                // the ticket is tested once more. If it is still in hand, it becomes 0, meaning no
                // request, in the same atomic step; if not, the result is dropped.
                int expected = ticket;
                if (inHand.compare_exchange_strong(expected, 0))
                    answer(result);
            },
            Qt::QueuedConnection);
    });
    return ticket;
}

}  // namespace

// Returns the ticket to hand to cancelStartingListWork. The answer comes later through
// startingListRead, with an empty map if the reading threw.
int Sema::readStartingListForScreen(QString fileName)
{
    return postScreenRequest<QVariantMap>(
        this, documentWorker(), lastTicket, screenReadTicket, QStringLiteral("screen"),
        [fileName](const std::function<bool()>& cancelled) {
            try {
                return startingListForScreen(FileSystemProxyModel::getStartingListFromFile(fileName, cancelled));
            } catch (const std::exception& e) {
                qDebug("readStartingListForScreen(%s): %s", qUtf8Printable(fileName), e.what());
                return QVariantMap();
            }
        },
        [this, fileName](const QVariantMap& list) { emit startingListRead(fileName, list); });
}

// The list is taken on this object's thread, and only while the screen that
// asked still waits for it.
int Sema::importStartingListFile(QString fileName)
{
    return postScreenRequest<StartingListFound>(
        this, documentWorker(), lastTicket, importTicket, QStringLiteral("import"),
        [fileName](const std::function<bool()>& cancelled) {
            try {
                return readStartingListFile(fileName, cancelled);
            } catch (const std::exception& e) {
                // The screen waits for an answer: a failed reading is a refusal.
                qWarning("importStartingListFile(%s): %s", qUtf8Printable(fileName), e.what());
                StartingListFound refused;
                refused.found = true;
                refused.error = StartingListError::List;
                return refused;
            }
        },
        [this, fileName](const StartingListFound& found) {
            // takeStartingList sets errorMessage itself on a refusal, so the note is only needed
            // for what that text lacks.
            const bool ok = takeStartingList(found);
            // The rest of the sheet is not in the list: the user is told
            // where it ended; a refused file, why.
            const QString note = (ok && found.endedAtRow > 0) || (!ok && found.error == StartingListError::List)
                                     ? found.told
                                     : QString();
            // For example, a list taken up to row 40 carries told, a complete one an empty note. A
            // refusal other than List has an empty note too, its reason being in errorMessage.
            emit startingListImported(fileName, ok, note);
        });
}

// The caller need not say which kind the ticket belongs to: both are tried and at most one
// matches. A ticket already answered or replaced matches neither, and nothing happens.
void Sema::cancelStartingListWork(int ticket)
{
    int expected = ticket;
    screenReadTicket.compare_exchange_strong(expected, 0);
    // A failed exchange writes the value it found into expected, so the ticket must be put back
    // before the second try.
    expected = ticket;
    importTicket.compare_exchange_strong(expected, 0);
}

void Sema::readCustomSequenceFile(QString fileName)
{
    // The pointer is fetched here, on the caller's thread, so that the job does not have to call
    // documentWorker() from the worker's.
    FacadeWorker* worker = &documentWorker();
    // One reading per file: every screen waiting for it takes the answer.
    worker->post(QStringLiteral("sequence ") + fileName, [this, worker, fileName] {
        SequenceDocument sequence;
        bool ok = false;
        try {
            ok = readSequenceFile(fileName, &sequence);
        } catch (const std::exception& e) {
            qWarning("readCustomSequenceFile(%s): %s", qUtf8Printable(fileName), e.what());
        }
        // While the program stops no answer is queued, so customSequenceFileRead is not emitted
        // for this file.
        if (worker->stopping() || FileSystemProxyModel::readingStopped())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, fileName, ok, sequence] {
                // A failed reading leaves the old custom sequence in place, but the signal still
                // goes out with false so that a waiting screen can finish.
                if (ok) {
                    QMutexLocker lock(&mutex);
                    putCustomSequence(*this, sequence);
                }
                emit customSequenceFileRead(fileName, ok);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
