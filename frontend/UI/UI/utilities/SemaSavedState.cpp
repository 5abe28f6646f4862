// Runs of a starting list, and the saved copy of mode and repetition presets.
#include "Sema.h"

#include "AppSettings.h"
#include "DateTime.h"
#include "SemaTime.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;

QSharedPointer<StartingListItem> Sema::getNextStartingListItem() const
{
    QMutexLocker lock(&mutex);
    if (!startingList)
        return {};
    const qint64 second = SemaTime::floorTo(DateTime::getDateTime(), SemaTime::SEC);
    for (const auto& item : startingList->items) {
        if (item && item->startTime > second)
            return item;
    }
    return {};
}

QString Sema::getCurrentStartingListId() const
{
    QMutexLocker lock(&mutex);
    return startingList ? startingList->id : QString();
}

QString Sema::getCurrentStartingListName() const
{
    QMutexLocker lock(&mutex);
    return startingList ? startingList->name : QString();
}

namespace {
const char* const kSavedRepetition[3] = {"SavedRepetitionTime1", "SavedRepetitionTime2", "SavedRepetitionTime3"};
const qint64 kSavedRepetitionDefault[3] = {1500000, 3000000, 6000000};
}  // namespace

// The settings are written to their file outside the lock: the step never
// waits for a disk.
void Sema::saveCurrentData()
{
    {
        QMutexLocker lock(&mutex);
        settings.setValue(QStringLiteral("SavedSequenceMode"), static_cast<int>(sequenceMode));
        const auto presets = hooks->repetitionPresets();
        for (int i = 0; i < 3; ++i)
            settings.setValue(QString::fromLatin1(kSavedRepetition[i]), QVariant::fromValue<qlonglong>(presets[i]));
    }
    settings.sync();
}

void Sema::loadSavedData()
{
    QMutexLocker lock(&mutex);
    // The keys are read from what the settings object already holds.
    const QString modeKey = QStringLiteral("SavedSequenceMode");
    if (settings.contains(modeKey)) {
        // Read strictly; a value that does not read takes the default.
        int mode = E::SEQUENCE_MODE_AUTO;
        AppSettings::readInt(settings, modeKey, 0, E::MAX_SEQUENCE_MODE - 1, &mode);
        sequenceMode = static_cast<SemaSequenceMode>(mode);
        // The setting again: the next start of the program reads it.
        storeSetting(QStringLiteral("SequenceMode"), mode);
        settings.remove(modeKey);
    }
    auto presets = hooks->repetitionPresets();
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        const QString key = QString::fromLatin1(kSavedRepetition[i]);
        if (!settings.contains(key))
            continue;
        qint64 value = kSavedRepetitionDefault[i];
        AppSettings::readInt64(settings, key, 0, MAX_REPETITION_TIME, &value);
        presets[i] = value;
        settings.remove(key);
        any = true;
    }
    if (any)
        hooks->setRepetitionPresetsDirect(presets);
    lock.unlock();
    settings.sync();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
