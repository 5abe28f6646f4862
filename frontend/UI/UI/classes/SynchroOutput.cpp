/*
 * Schedules a pulse on a digital output at a set time and can repeat it with a fixed period. arm
 * stores the time and programs the start of the pulse; a timer then calls watchStep, which
 * programs the end and afterwards arms the next pulse or clears the time. m_operationMutex keeps
 * whole operations from interleaving, while mutex guards only the stored values and is held
 * briefly, so the getters do not wait for pin calls. When both are needed, m_operationMutex is
 * taken first.
 */
#include "SynchroOutput.h"

#include "DateTime.h"

#include <QMutexLocker>
#include <QtDebug>

namespace Vt {
namespace Korvex {
namespace UI {

// The pins object is only pointed to, so it must outlive this one.
SynchroOutput::SynchroOutput(SynchroPins* pins, QObject* parent) : QObject(parent), m_pins(pins)
{
    // The timer lives in this object's (GUI) thread; the signals may come
    // from a scheduler thread.
    connect(this, &SynchroOutput::startTimerSynchroAtTime, this, [this] {
        m_watching = true;
        timerSynchroAtTime.start(WATCH_INTERVAL_MS);
    });
    connect(this, &SynchroOutput::stopTimerSynchroAtTime, this, [this] {
        m_watching = false;
        timerSynchroAtTime.stop();
    });
    connect(&timerSynchroAtTime, &QTimer::timeout, this, &SynchroOutput::watchStep);
}

void SynchroOutput::setSynchroAtTime(const boost::optional<qint64>& time, bool addDate)
{
    QMutexLocker op(&m_operationMutex);
    arm(time, addDate);
}

// The caller must already hold m_operationMutex. No time means: clear the stored time, switch the
// pin off and disable the output.
void SynchroOutput::arm(const boost::optional<qint64>& time, bool addDate)
{
    if (!time) {
        {
            QMutexLocker lock(&mutex);
            synchroAt = boost::none;
        }
        emit stopTimerSynchroAtTime();
        m_pins->setDigitalPin(0, 0, OUTPUT_MASK);
        m_pins->disableDigitalOut();
        emit synchroAtTimeChanged();
        return;
    }
    qint64 at = *time;
    // Turns a time of day into a full date and time. At 14:00, 15:00 means today and 13:00 means
    // tomorrow; a time equal to the present one also means tomorrow.
    if (addDate)
        at += DateTime::getTime() < at ? DateTime::getDate() : DateTime::getDate() + DateTime::DAY;
    {
        QMutexLocker lock(&mutex);
        synchroAt = at;
        // Lets watchStep program the switch-off once for this new pulse.
        isHandledResetSynchroAt = false;
    }
    if (!m_watching)
        emit startTimerSynchroAtTime();
    m_pins->setDigitalPin(at, OUTPUT_MASK, 0);
    emit synchroAtTimeChanged();
}

bool SynchroOutput::setSynchroAtTimeText(const QString& time)
{
    boost::optional<qint64> parsed;
    if (!time.isEmpty()) {
        // Read strictly: a sign or a character left over would arm the
        // pulse at another time.
        parsed = DateTime::strictTime(time);
        if (!parsed) {
            qWarning().noquote() << "Synchro output: not a time of day:" << time;
            return false;
        }
    }
    QMutexLocker op(&m_operationMutex);
    emit stopTimerSynchroAtTime();
    if (parsed)
        arm(parsed, true);
    else
        arm(boost::none, false);
    return true;
}

QString SynchroOutput::getSynchroAtTime() const
{
    const auto t = synchroAtTime();
    return t ? DateTime::displayCronoTime(*t, DISPLAY_FORMAT) : QString();
}

bool SynchroOutput::setRepetitionSynchroAtTime(const QString& time)
{
    boost::optional<qint64> parsed;
    if (!time.isEmpty()) {
        parsed = DateTime::strictTime(time);
        if (!parsed) {
            qWarning().noquote() << "Synchro output: not a period:" << time;
            return false;
        }
    }
    // Only stored here; a pulse already armed keeps its time, and watchStep reads the period when
    // that pulse is over.
    QMutexLocker lock(&mutex);
    repetitionSynchroAt = parsed;
    return true;
}

QString SynchroOutput::getRepetitionSynchroAtTime() const
{
    const auto t = repetitionSynchroAtTime();
    return t ? DateTime::displayCronoTime(*t, DISPLAY_FORMAT) : QString();
}

boost::optional<qint64> SynchroOutput::synchroAtTime() const
{
    QMutexLocker lock(&mutex);
    return synchroAt;
}

boost::optional<qint64> SynchroOutput::repetitionSynchroAtTime() const
{
    QMutexLocker lock(&mutex);
    return repetitionSynchroAt;
}

bool SynchroOutput::isHandledResetSynchroAtTime() const
{
    QMutexLocker lock(&mutex);
    return isHandledResetSynchroAt;
}

// Works in two stages: shortly after the pulse starts it programs the end, and once PULSE_TICKS
// have passed it deals with what comes next.
void SynchroOutput::watchStep()
{
    QMutexLocker op(&m_operationMutex);
    boost::optional<qint64> switchOff;
    {
        QMutexLocker lock(&mutex);
        if (!isHandledResetSynchroAt) {
            if (!synchroAt)
                return;
            if (DateTime::getDateTime() - *synchroAt > RESET_ARM_TICKS) {
                // Set together with switchOff, so later timer ticks do not program the same end
                // again. The pin call itself waits until the lock is released.
                isHandledResetSynchroAt = true;
                switchOff = *synchroAt + PULSE_TICKS;
            }
        }
    }
    if (switchOff) {
        m_pins->setDigitalPin(*switchOff, 0, OUTPUT_MASK);
        emit synchSent();
    }

    boost::optional<qint64> next;
    {
        QMutexLocker lock(&mutex);
        if (!synchroAt)
            return;
        const qint64 now = DateTime::getDateTime();
        if (now - *synchroAt <= PULSE_TICKS)
            return;
        // A period of zero counts as no repetition, which also keeps the division below from
        // dividing by zero.
        if (repetitionSynchroAt && *repetitionSynchroAt > 0) {
            const qint64 period = *repetitionSynchroAt;
            // After a forward jump of the clock, the first period still ahead:
            // overdue pulses are skipped, not fired one after another.
            const qint64 periods = (now - *synchroAt) / period + 1;
            // With a pulse at 100, a period of 10 and now 135, periods is 35 / 10 + 1 = 4 and the
            // next pulse is at 140. At exactly 130 it is also 140, so the result lies after now.
            next = *synchroAt + periods * period;
        } else {
            synchroAt = boost::none;
        }
    }
    // This runs in the timer's own thread, so the stop takes effect at once; arm then finds
    // m_watching false and starts the watch again.
    emit stopTimerSynchroAtTime();
    if (next)
        arm(next, false);
    else
        emit synchroAtTimeChanged();
    emit reloadMenuModel(QStringLiteral("SynchroOutput"));
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
