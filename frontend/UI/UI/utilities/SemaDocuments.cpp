// Sequence and starting-list documents: the custom sequence and the
// starting list from documents and files, and the selection by id or name.
#include "Sema.h"

#include "DateTime.h"
#include "DocumentParsers.h"
#include "FileSystemProxyModel.h"

#include <QJsonArray>
#include <QMutexLocker>

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;

namespace {

bool isEmptyDocument(const QJsonDocument& document)
{
    return document.isNull() || document.isEmpty();
}

}  // namespace

QJsonDocument Sema::getJsonDocFromSequence(SemaSequenceType type)
{
    QMutexLocker lock(&mutex);
    SequenceDocument sequence{getNameFromSequenceType(type), getIdFromSequenceType(type), {}};
    const int count = intervalCount(type);
    for (int i = 0; i < count; ++i) {
        const SemaInterval step = getInterval(i, type);
        sequence.steps.append({step.time, step.color, step.sound, step.isFalseStartWindow});
    }
    return sequenceToDocument(sequence);
}

QJsonDocument Sema::getJsonDocFromAllSequences()
{
    QJsonArray texts;
    qint64 bytes = 0;
    for (int type = E::SEMA_SEQUENCE_ALPINE_SKI; type <= E::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
        const QByteArray text =
            getJsonDocFromSequence(static_cast<SemaSequenceType>(type)).toJson(QJsonDocument::Compact);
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
    for (const QJsonDocument& document : files)
        texts.append(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
    return QJsonDocument(texts);
}

bool Sema::setCustomSequenceFromJsonDoc(const QJsonDocument& doc)
{
    SequenceDocument sequence;
    if (!parseSequenceDocument(doc, &sequence)) {
        qWarning("Custom sequence refused: an interval lies beyond %lld s or has no colour or sound of the light",
                 static_cast<long long>(maxStepSeconds));
        return false;
    }
    QMutexLocker lock(&mutex);
    resetListInterval(E::SEMA_SEQUENCE_CUSTOM);
    customSequenceName = sequence.name;
    customSequenceId = sequence.id;
    for (int i = 0; i < sequence.steps.size(); ++i) {
        const SequenceDocumentStep& step = sequence.steps[i];
        SemaInterval value;
        value.time = step.time;
        // In range: the parser refuses any other colour or sound.
        value.color = static_cast<SemaColor>(step.color);
        value.sound = static_cast<SemaSound>(step.sound);
        value.isFalseStartWindow = step.isFalseStartWindow;
        setInterval(i, E::SEMA_SEQUENCE_CUSTOM, value);
    }
    return true;
}

bool Sema::setCustomSequenceFromFile(QString fileName)
{
    const QJsonDocument document = FileSystemProxyModel::getSequenceFromFile(fileName);
    if (isEmptyDocument(document))
        return false;
    return setCustomSequenceFromJsonDoc(document);
}

bool Sema::setCurrentSequenceId(QString id)
{
    QMutexLocker lock(&mutex);
    setSequenceStatus(false);
    if (id.isEmpty())
        return false;
    for (int type = E::SEMA_SEQUENCE_ALPINE_SKI; type <= E::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
        if (getIdFromSequenceType(type) == id) {
            setSequenceType(static_cast<SemaSequenceType>(type));
            return true;
        }
    }
    const QJsonDocument document = FileSystemProxyModel::getJsonFileWithSequenceId(id, false);
    if (isEmptyDocument(document) || !setCustomSequenceFromJsonDoc(document))
        return false;
    setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
    return true;
}

bool Sema::setCurrentSequenceName(QString name)
{
    QMutexLocker lock(&mutex);
    setSequenceStatus(false);
    if (name.isEmpty())
        return false;
    for (int type = E::SEMA_SEQUENCE_ALPINE_SKI; type <= E::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
        if (getNameFromSequenceType(type) == name) {
            setSequenceType(static_cast<SemaSequenceType>(type));
            return true;
        }
    }
    const QJsonDocument document = FileSystemProxyModel::getJsonFileWithSequenceName(name, false);
    if (isEmptyDocument(document) || !setCustomSequenceFromJsonDoc(document))
        return false;
    setSequenceType(E::SEMA_SEQUENCE_CUSTOM);
    return true;
}

bool Sema::loadStartingList(const QJsonDocument& doc)
{
    {
        QMutexLocker lock(&mutex);
        StartingListDocument parsed;
        const StartingListError error = parseStartingListDocument(doc, DateTime::getDate(), &parsed);
        if (error != StartingListError::None) {
            errorMessage = tr(startingListErrorText(error));
            return false;
        }
        auto list = QSharedPointer<StartingList>::create();
        list->id = parsed.id;
        list->name = parsed.name;
        list->items.reserve(parsed.entries.size());
        for (const StartingListEntry& entry : parsed.entries) {
            auto item = QSharedPointer<StartingListItem>::create();
            item->bibNumber = entry.bibNumber;
            item->startTime = entry.startTime;
            list->items.append(item);
        }
        startingList = list;
        activateSequence();
    }
    emit startListNameChanged();
    return true;
}

bool Sema::setStartingListFromFile(QString fileName)
{
    const QJsonDocument document = FileSystemProxyModel::getStartingListFromFile(fileName);
    if (isEmptyDocument(document)) {
        // The import screen shows this message: never a stale one.
        QMutexLocker lock(&mutex);
        errorMessage = tr(startingListErrorText(StartingListError::List));
        return false;
    }
    return loadStartingList(document);
}

bool Sema::setCurrentStartingListId(QString id)
{
    if (id.isEmpty())
        return false;
    const QJsonDocument document = FileSystemProxyModel::getJsonFileWithStartingListId(id, false);
    if (isEmptyDocument(document))
        return false;
    return loadStartingList(document);
}

bool Sema::setCurrentStartingListName(QString name)
{
    if (name.isEmpty())
        return false;
    const QJsonDocument document = FileSystemProxyModel::getJsonFileWithStartingListName(name, false);
    if (isEmptyDocument(document))
        return false;
    return loadStartingList(document);
}

QVariantMap Sema::loadStartingList(QString fileName)
{
    try {
        return startingListForScreen(FileSystemProxyModel::getStartingListFromFile(fileName));
    } catch (const std::exception& e) {
        qDebug("loadStartingList(%s): %s", qUtf8Printable(fileName), e.what());
        return {};
    }
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
