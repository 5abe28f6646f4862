// Run control: activation, the three modes, pause, manual arming and the
// start time, date and repetition time.
#include "Sema.h"

#include "DateTime.h"
#include "SemaTime.h"

#include <QMutexLocker>
#include <QPointer>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;
using namespace SemaTime;

namespace {
// The two formats differ in the hours: start times and the minimum repetition time are printed
// with the first, the repetition time handed to setInfo with the second.
const unsigned FMT_CRONO_SEC = 16421;    // hh:mm:ss
const unsigned FMT_CRONO_MIN_SEC = 17189;  // mm:ss

// The text may begin inside the buffer: the formatter's result is taken as the index of the first
// character. It is clamped so that a negative or too large result still points into the buffer,
// and the zero fill ends the text wherever the formatter wrote nothing.
QString formatted(qint64 ticks, unsigned format)
{
    char buffer[DateTime::TIME_BUFFER_SIZE] = {};
    const int first = DateTime::timeFormatter(ticks, buffer, format);
    return QString::fromLatin1(buffer + qBound(0, first, DateTime::TIME_BUFFER_SIZE - 1));
}

// Null, undefined or an empty text: none. ok is false for text that is no
// number.
boost::optional<qint64> ticksOf(const QVariant& value, bool* ok)
{
    *ok = true;
    if (!value.isValid() || value.isNull())
        return boost::none;
    // Tested before the conversion, which would report blank text as a failure; a cleared input
    // field has to mean "no value" instead.
    if (value.type() == QVariant::String && value.toString().trimmed().isEmpty())
        return boost::none;
    // A failed conversion also ends in none, so callers must look at ok first: none with ok true
    // is a valid request to clear the value.
    const qint64 v = value.toLongLong(ok);
    if (!*ok)
        return boost::none;
    return v;
}
}  // namespace

// Offset of the first interval from the zero, in ticks. It is negative for a countdown, -10 s in
// the built-in sequences, and 0 when the sequence has no intervals, because getInterval then gives
// an all-zero one.
qint64 Sema::firstIntervalTicks() const
{
    return seconds(getInterval(0, sequenceType).time);
}

// Moves the zero forward by whole repetitions until zero plus offset is no longer before now. With
// a zero at 12:00:00, an offset of -10 s, a repetition of 60 s and now at 12:02:00, the first
// interval is 130 s behind; 130 / 60 gives 2, the remainder adds 1, and the zero becomes 12:03:00.
// A distance of exactly 120 s needs just 2 steps and lands on now.
void Sema::skipPastZeros(qint64 offset, qint64 now)
{
    if (!actualZero || !repetitionTime || *repetitionTime <= 0)
        return;
    // In one step, whatever the distance.
    const qint64 rep = *repetitionTime;
    const qint64 at = add(*actualZero, offset);
    if (at < now) {
        const qint64 behind = sub(now, at);
        actualZero = add(*actualZero, mul(behind / rep + (behind % rep ? 1 : 0), rep));
    }
}

// To be called with the lock held, since hooks is read here. The lambda owns copies of the pointer
// and the text, so it depends on neither the lock nor the caller's variables when it runs later.
void Sema::queueMessageBox(const QString& text, int ms)
{
    // Shown once the caller has let go of the state lock, from the start
    // light's thread.
    const std::shared_ptr<SemaHooks> peers = hooks;
    // With this as context, Qt drops the queued call if the object is destroyed before it is
    // delivered.
    QMetaObject::invokeMethod(
        this, [peers, text, ms] { peers->showMessageBox(text, ms); }, Qt::QueuedConnection);
}

QString Sema::repetitionNotValidText() const
{
    return repetitionNotValidText(getMinRepetitionTime());
}

QString Sema::repetitionNotValidText(qint64 minimum) const
{
    return tr("Repetition time is not valid\nThe minimum time is %1").arg(formatted(minimum, FMT_CRONO_SEC).trimmed());
}

// Nothing of the run goes on, its start output included, and the light is
// dark: a screen showing RUNNING, a status saying so or a pulse at the old
// zero would tell of a run that is not there.
void Sema::endRun(bool save)
{
    // Callers such as setSequenceStatus already hold this mutex, so it has to be recursive. The
    // same goes for the other nested locks in this class.
    QMutexLocker lock(&mutex);
    // Remembered before the reset, as it decides below whether there is a pulse, a zero and a lit
    // light to take back. An empty status means no run; 0 already counts as one, even while it
    // merely waits.
    const bool active = status.is_initialized();
    status.reset();
    if (save)
        saveEvents();
    setCurrentSequence(boost::none, false, E::SEMA_COLOR_OFF);
    if (!active)
        return;
    hooks->setSynchroAtTime(boost::none);
    setNextTime.reset();
    actualZero.reset();
    emit nextStartTimeChanged();
    if (!isOff)
        setSemaOff(true);
}

void Sema::setSequenceStatus(bool on)
{
    {
        QMutexLocker lock(&mutex);
        // Asking for the state already in force does nothing and emits nothing.
        if (on == status.is_initialized())
            return;
        if (on) {
            activateSequence();
            // Activation can decline, for instance without a start time in automatic mode. Status
            // is then still empty and no change is announced.
            if (!status)
                return;
        } else {
            endRun(true);
        }
    }
    emit sequenceStatusChanged();
}

// Builds a run from the current mode and leaves the outcome in status, which setSequenceStatus and
// setIsOff read afterwards. Automatic mode repeats from start date and time, auto-start takes the
// next list entry, and manual mode only arms itself for startManualSequence.
void Sema::activateSequence()
{
    QMutexLocker lock(&mutex);
    hooks->setSynchroAtTime(boost::none);
    if (sequenceType == E::NO_SEMA_SEQUENCE || intervalCount(sequenceType) == 0) {
        // A starting list loaded before any sequence, or a sequence without
        // intervals: nothing to run, and nothing said to run.
        endRun(false);
        return;
    }
    if (sequenceMode == E::SEQUENCE_MODE_AUTO) {
        if (!startTime || !startDate || !repetitionTime) {
            hooks->showInfoMessage(tr("Please insert start time and repetition time"), 1500,
                                   QStringLiteral("#d29730"));
            return;
        }
        reset(false);
        setNextTime.reset();
        // The date carries the ticks of midnight and the time those since midnight, so their sum
        // is the absolute zero.
        actualZero = add(*startTime, *startDate);
        // Cleared before the check that follows: a repetition time found too short is dropped
        // through setRepetitionTime, whose endRun then sees no active run and leaves the zero and
        // the light to the branch below.
        status.reset();
        calculateRepetitionTime();
        setCurrentSequence(boost::none, false, E::SEMA_COLOR_OFF);
        // Looked at again because calculateRepetitionTime may just have cleared it. Going on would
        // read an empty optional or divide by zero.
        if (!repetitionTime || *repetitionTime <= 0) {
            actualZero.reset();
            if (!isOff)
                setSemaOff(true);
            return;
        }
        // Two steps: first to the last zero not after now, then past a countdown already begun.
        // Start 09:00:00, repetition 60 s, now 12:00:25 gives 12:00:00; its first interval at
        // 11:59:50 is past, so the zero becomes 12:01:00. A start still ahead skips the first
        // step.
        const qint64 rep = *repetitionTime;
        const qint64 now = floorTo(DateTime::getDateTime(), SEC);
        if (*actualZero < now)
            actualZero = add(*actualZero, mul(sub(now, *actualZero) / rep, rep));
        // The first zero whose first interval is not past; the current
        // second counts as not past.
        skipPastZeros(firstIntervalTicks(), now);
        status = 0;
        reset(false);
        setNextTime.reset();
        setSemaOn();
        // Needs the final zero, so it must come after every adjustment of actualZero.
        setStartTimeImpulse();
        lastUpdateDisplayboard.reset();
        sequenceCyclic(0);
        showNextStartTime();
    } else if (sequenceMode == E::SEQUENCE_MODE_AUTOSTART) {
        reset(false);
        setNextTime.reset();
        status.reset();
        setCurrentSequence(boost::none, false, E::SEMA_COLOR_OFF);
        // The entry's start time is used as it stands, with no repetition and no skipping, even if
        // part of its countdown is already past.
        if (const auto item = getNextStartingListItem()) {
            actualZero = item->startTime;
            bibNumber = item->bibNumber;
            emit bibNumberChanged();
            status = 0;
            reset(false);
            setNextTime.reset();
            setSemaOn();
            setStartTimeImpulse();
            showNextStartTime();
            lastUpdateDisplayboard.reset();
            sequenceCyclic(0);
        } else {
            // No entry is left to start. Status 0 without a zero keeps auto-start waiting rather
            // than ended, a state that initSema leaves alone.
            bibNumber.reset();
            actualZero.reset();
            emit bibNumberChanged();
            emit nextStartTimeChanged();
            setSemaOff(true);
            status = 0;
            reset(false);
            setNextTime.reset();
        }
    } else {
        // Nothing starts yet: a dark light with status 0 is the armed state that
        // startManualSequence asks for.
        setSemaOff(true);
        status = 0;
        reset(false);
        setNextTime.reset();
    }
}

void Sema::setIsOff(bool off)
{
    {
        QMutexLocker lock(&mutex);
        if (sequenceType == E::NO_SEMA_SEQUENCE || off == isOff)
            return;
        isOff = off;
        currentColor = E::NO_SEMA_COLOR;
        hooks->resetPanel(false);
        if (off) {
            hooks->setSynchroAtTime(boost::none);
            saveEvents();
            // A stopped manual run is armed again at once. The other modes keep their status, and
            // resuming works out a fresh zero in activateSequence.
            if (sequenceMode == E::SEQUENCE_MODE_MANUAL)
                status = 0;
        } else {
            const qint64 now = floorTo(DateTime::getDateTime(), SEC);
            if (isRestartWithNextMinute) {
                // The next full minute, split into day and time of day. At 23:59:25 it is midnight
                // of the following day, so the time becomes 0 and the date moves on by one day.
                // The fields are written directly because setStartTime and setStartDate would end
                // the run.
                const qint64 minute = add(floorTo(now, MIN), MIN);
                startTime = minute - floorTo(minute, DAY);
                startDate = floorTo(minute, DAY);
                emit startTimeChanged();
                emit startDateChanged();
            }
            activateSequence();
            // Nothing to resume (no start time, say): the light stays dark.
            if (!status)
                isOff = true;
        }
    }
    emit isOffChanged();
}

// The lock spans reading and flipping isOff, so two threads toggling at once cannot both act on
// the same old value.
void Sema::changePause()
{
    QMutexLocker lock(&mutex);
    setIsOff(!isOff);
}

void Sema::setSequenceMode(SemaEnum::SemaSequenceMode mode)
{
    if (mode < 0 || mode >= E::MAX_SEQUENCE_MODE)
        return;
    {
        QMutexLocker lock(&mutex);
        if (mode == sequenceMode)
            return;
        // Ended while the old mode is still set, so no run is ever carried over into a mode it was
        // not built for.
        endRun(false);
        sequenceMode = mode;
        storeSetting(QStringLiteral("SequenceMode"), static_cast<int>(mode));
    }
    emit sequenceModeChanged();
}

// Only the field changes: no run is ended and no signal is emitted here.
void Sema::setSequenceType(SemaEnum::SemaSequenceType type)
{
    QMutexLocker lock(&mutex);
    sequenceType = type;
}

SemaEnum::SemaSequenceType Sema::getSequenceType() const
{
    QMutexLocker lock(&mutex);
    return sequenceType;
}

void Sema::initSema()
{
    bool offChanged = false;
    {
        QMutexLocker lock(&mutex);
        // The screen opens onto a run already on, or an auto-start run
        // waiting for its entry (a list loaded, a remote start before the
        // screen came): that run and its bib stay as they are.
        if (status && (!isOff || sequenceMode == E::SEQUENCE_MODE_AUTOSTART))
            return;
        bibNumberFromDevice = false;
        // In auto-start mode each run takes its entry's bib.
        if (sequenceMode == E::SEQUENCE_MODE_AUTOSTART)
            bibNumber.reset();
        else
            bibNumber = 1;
        if (sequenceMode == E::SEQUENCE_MODE_MANUAL) {
            offChanged = !isOff;
            isOff = true;
            status = 0;
        }
    }
    emit bibNumberChanged();
    if (offChanged)
        emit isOffChanged();
}

// An unset time is an invalid QVariant, not 0, because 0 is midnight and a valid start time.
QVariant Sema::getStartTime() const
{
    QMutexLocker lock(&mutex);
    return startTime ? QVariant::fromValue<qlonglong>(*startTime) : QVariant();
}

QVariant Sema::getStartDate() const
{
    QMutexLocker lock(&mutex);
    return startDate ? QVariant::fromValue<qlonglong>(*startDate) : QVariant();
}

QVariant Sema::getRepetitionTime() const
{
    QMutexLocker lock(&mutex);
    return repetitionTime ? QVariant::fromValue<qlonglong>(*repetitionTime) : QVariant();
}

// True only if the stored value changed; unreadable and unchanged values both give false. A change
// ends the current run, whose zero was derived from the old time.
bool Sema::setStartTime(const QVariant& value)
{
    bool ok;
    const Ticks v = ticksOf(value, &ok);
    if (!ok)
        return false;
    {
        QMutexLocker lock(&mutex);
        if (v == startTime)
            return false;
        endRun(false);
        startTime = v;
    }
    emit startTimeChanged();
    return true;
}

bool Sema::setStartDate(const QVariant& value)
{
    bool ok;
    const Ticks v = ticksOf(value, &ok);
    if (!ok)
        return false;
    {
        QMutexLocker lock(&mutex);
        if (v == startDate)
            return false;
        endRun(false);
        startDate = v;
    }
    emit startDateChanged();
    return true;
}

bool Sema::setRepetitionTime(const QVariant& value)
{
    bool ok;
    Ticks v = ticksOf(value, &ok);
    if (!ok)
        return false;
    // A stored 0 means none; below it nothing repeats at all.
    if (v && *v == 0)
        v = boost::none;
    // Refused values leave the stored time and the current run as they are. The lock is taken just
    // for the text and the queueing.
    if (v && (*v < 0 || *v > MAX_REPETITION_TIME)) {
        QMutexLocker lock(&mutex);
        queueMessageBox(repetitionNotValidText(), 2000);
        return false;
    }
    {
        QMutexLocker lock(&mutex);
        if (v == repetitionTime)
            return false;
        // Only the automatic mode repeats: a manual run or a starting list
        // goes on with the time stored for later.
        if (sequenceMode == E::SEQUENCE_MODE_AUTO)
            endRun(false);
        repetitionTime = v;
        // Clearing the time does not touch the preset, which keeps the last real value.
        if (v)
            hooks->setRepetitionPreset(*v);
    }
    emit repetitionTimeChanged();
    return true;
}

// True means the date can be taken at once, which includes empty, unreadable and unchanged values.
// False means the user is being asked and the answer arrives later through startDateChecked.
bool Sema::checkStartDate(const QVariant& date)
{
    bool ok;
    const Ticks v = ticksOf(date, &ok);
    if (!ok || !v)
        return true;
    std::shared_ptr<SemaHooks> peers;
    {
        QMutexLocker lock(&mutex);
        if (v == startDate)
            return true;
        peers = hooks;
    }
    if (*v >= DateTime::getDate())
        return true;
    // Asked without the lock, and never waited for.
    QPointer<Sema> self(this);
    // The answer may come after this object is gone; the QPointer is then null and the answer is
    // dropped.
    peers->askSure(tr("The date is earlier than the current date"), [self, date](bool yes) {
        if (self)
            emit self->startDateChecked(date, yes);
    });
    return false;
}

qlonglong Sema::getMinRepetitionTime() const
{
    QMutexLocker lock(&mutex);
    if (sequenceMode != E::SEQUENCE_MODE_AUTO)
        return 0;
    return minRepetitionTimeOf(nullptr);
}

// A null sequence stands for the current one, a negative builtIn for the custom steps it carries,
// and another builtIn for the table of that type. The result is the span from first to last
// interval, or 0 if there are none.
qint64 Sema::minRepetitionTimeOf(const SequenceFound* sequence) const
{
    QMutexLocker lock(&mutex);
    SemaInterval first, last;
    if (sequence && sequence->builtIn < 0) {
        const auto& steps = sequence->custom.steps;
        if (steps.isEmpty())
            return 0;
        first.time = steps.first().time;
        last.time = steps.last().time;
        last.color = static_cast<SemaColor>(steps.last().color);
        last.sound = static_cast<SemaSound>(steps.last().sound);
    } else {
        const SemaSequenceType type = sequence ? static_cast<SemaSequenceType>(sequence->builtIn) : sequenceType;
        const int n = intervalCount(type);
        if (n == 0)
            return 0;
        first = getInterval(0, type);
        last = getInterval(n - 1, type);
    }
    qint64 min = seconds(sub(last.time, first.time));
    // A dark and silent last step can share its second with the first step of the next cycle.
    // Alpine runs from -10 to 10, so 20 s is enough: the next cycle opens at 20 - 10 = 10. A last
    // step that shows or sounds something gets one more second.
    const bool darkSilent =
        (last.color == E::NO_SEMA_COLOR || last.color == E::SEMA_COLOR_OFF) && last.sound == E::NO_SEMA_SOUND;
    if (!darkSilent)
        min = add(min, SEC);
    return min;
}

void Sema::calculateRepetitionTime()
{
    QMutexLocker lock(&mutex);
    if (sequenceMode != E::SEQUENCE_MODE_AUTO || !repetitionTime || *repetitionTime == 0)
        return;
    if (*repetitionTime < getMinRepetitionTime()) {
        queueMessageBox(repetitionNotValidText(), 2000);
        // In automatic mode this also ends an active run, through the endRun in setRepetitionTime.
        setRepetitionTime(QVariant());
    }
}

void Sema::displayRepetitionTimeIsNotValid()
{
    QMutexLocker lock(&mutex);
    queueMessageBox(repetitionNotValidText(), 2000);
}

void Sema::displayRepetitionTimeIndex()
{
    QMutexLocker lock(&mutex);
    if (status && repetitionTime)
        setInfo(formatted(*repetitionTime, FMT_CRONO_MIN_SEC));
}

// An empty zero is passed on as it is, the same call endRun makes to withdraw the pulse.
void Sema::setStartTimeImpulse()
{
    QMutexLocker lock(&mutex);
    hooks->setSynchroAtTime(actualZero);
}

QString Sema::getNextStartTime() const
{
    QMutexLocker lock(&mutex);
    return actualZero ? formatted(*actualZero, FMT_CRONO_SEC) : QString();
}

void Sema::showNextStartTime()
{
    QMutexLocker lock(&mutex);
    if (!actualZero)
        return;
    hooks->showInfoMessage(tr("Next start") + QStringLiteral(": ") + getNextStartTime(), 3000,
                           QStringLiteral("#007743"));
    emit nextStartTimeChanged();
}

// Stores the moment of the first interval, not of the zero. With a first interval at -10 s, a
// serial time of 12:00:00 gives 11:59:50 and so a zero at 12:00:00; restarting with the next
// minute at 12:00:25 gives 12:00:50 and a zero at 12:01:00. Otherwise the countdown begins at the
// given time or now.
void Sema::setActivationTime(const Ticks& time, bool fromSerial)
{
    QMutexLocker lock(&mutex);
    const qint64 first = firstIntervalTicks();
    if (fromSerial && time) {
        activationTime = add(*time, first);
    } else if (isRestartWithNextMinute) {
        const qint64 t = time ? *time : DateTime::getDateTime();
        activationTime = add(add(floorTo(t, MIN), MIN), first);
    } else {
        activationTime = time ? *time : DateTime::getDateTime();
    }
    startManualSequence();
}

// Without a time fromSerial has no effect, as that case needs both.
void Sema::setActivationTime(bool fromSerial)
{
    setActivationTime(boost::none, fromSerial);
}

void Sema::startManualSequence()
{
    QMutexLocker lock(&mutex);
    if (activationTime && sequenceMode == E::SEQUENCE_MODE_MANUAL && isOff && status) {
        const qint64 first = firstIntervalTicks();
        // Rounded up so that the zero falls on a full second: activation at 12:00:25.4 with a
        // first interval of -10 s counts from 12:00:26 and gives a zero at 12:00:36.
        const qint64 a = ceilTo(*activationTime, SEC);
        actualZero = sub(a, first);
        currentTime = first;
        setStartTimeImpulse();
        setSemaOn();
        lastUpdateDisplayboard = floorTo(*activationTime, SEC);
        sequenceCyclic(0);
        showNextStartTime();
        hooks->setSound(2000, 300);
    }
    // Cleared even when the conditions failed, so a refused activation cannot start a run later
    // on.
    activationTime.reset();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
