/*
 * Implements the parts of Sema that need more than a field write: the optional repetition time,
 * the sequence status and the names of the sequences.
 */
#include "Sema.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

const QString Sema::JSON_HEADER = QStringLiteral("Sema");

bool Sema::setRepetitionTime(const QVariant& time)
{
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        boost::optional<qint64> value;
        // An invalid or null variant clears the time. No time and a time of 0 are different
        // values, so setting 0 on a fresh object counts as a change.
        if (time.isValid() && !time.isNull())
            value = time.toLongLong();
        if (value != repetitionTime) {
            repetitionTime = value;
            changed = true;
        }
    }
    // Emitted after the lock is released: QMutex is not recursive, so a directly connected slot
    // calling getMinRepetitionTime would otherwise block forever.
    if (changed)
        emit repetitionTimeChanged();
    return true;
}

qint64 Sema::getMinRepetitionTime()
{
    QMutexLocker lock(&m_mutex);
    return 0;
}

void Sema::setSequenceStatus(bool on)
{
    m_sequenceStatus = on;
    // Emitted on each call, even when the status stays the same.
    emit sequenceStatusChanged();
}

QString Sema::getNameFromSequenceType(int sequence) const
{
    switch (sequence) {
    case 0: return tr("ALPINE SKI");
    case 1: return tr("NORDIK SKI");
    case 2: return tr("RALLY");
    case 3: return tr("SHAKEDOWN");
    case 4: return tr("UP HILL NO COUNTDOWN");
    case 5: return tr("UP HILL COUNTDOWN");
    case 6: return customSequenceName;
    default: return QString();
    }
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
