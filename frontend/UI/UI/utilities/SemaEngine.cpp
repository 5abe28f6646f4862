// The start light's state, its display primitives and the periodic step.
#include "Sema.h"

#include "CyclicHandler.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "LedTest.h"
#include "LumoraEnum.h"
#include "SemaTime.h"
#include "TimerSoftware.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;
using namespace SemaTime;

const QString Sema::JSON_HEADER = QStringLiteral("Sema");

namespace {
// formatShownTime uses the first for running times and the second, with its finer precision, for
// net times. FMT_TIME_OF_DAY is for the clock.
const unsigned FMT_TIME = LumoraEnum::QFMT_RUNNING + 0x20 + LumoraEnum::TIME_PRECISION_SEC;     // 8229
const unsigned FMT_NET_TIME = LumoraEnum::QFMT_RUNNING + 0x20 + LumoraEnum::TIME_PRECISION_DEC;  // 8227
const unsigned FMT_TIME_OF_DAY = LumoraEnum::QFMT_CHECK_FORMAT + LumoraEnum::TIME_PRECISION_SEC;  // 4101
const int SEQUENCE_CYCLIC_IDX = 0;
}  // namespace

// hooks starts with a plain SemaHooks object and setHooks never stores null, which is why the code
// below calls through hooks without testing it.
Sema::Sema(QObject* parent, const QString& settingsFile)
    : QObject(parent), settings(settingsFile, QSettings::IniFormat), hooks(std::make_shared<SemaHooks>())
{
    Common::registerEventMetaType();
    resetAllIntervals();
    changeSequence.setSingleShot(true);
    changeSequence.setInterval(2000);
    timerDelayFalseStart.setSingleShot(true);
    timerInfo.setSingleShot(true);
    // An info text stays for four seconds after the latest setInfo, as start() on a running timer
    // begins its interval anew.
    timerInfo.setInterval(4000);
    connect(&changeSequence, &QTimer::timeout, this, &Sema::onChangeSequenceTimeout);
    connect(&timerDelayFalseStart, &QTimer::timeout, this, &Sema::onDelayFalseStartTimeout);
    connect(&timerInfo, &QTimer::timeout, this, &Sema::onTimerInfoTimeout);
    // Started in the timer's own (GUI) thread, whoever sets the info.
    connect(this, &Sema::startTimerInfo, &timerInfo, static_cast<void (QTimer::*)()>(&QTimer::start));
}

// Defined here, where LedTest.h is included: deleting through the unique_ptr needs the complete
// type.
Sema::~Sema() = default;

void Sema::setHooks(std::shared_ptr<SemaHooks> newHooks)
{
    QMutexLocker lock(&mutex);
    hooks = newHooks ? std::move(newHooks) : std::make_shared<SemaHooks>();
}

// status is the index of the next interval to play, and having a value at all is what marks a run.
bool Sema::getSequenceStatus() const
{
    QMutexLocker lock(&mutex);
    return status.is_initialized();
}

// Compares, sets and stores under one lock, then emits after releasing it. The result tells
// whether the value changed; an equal value is neither stored nor signalled. Values are stored as
// int, so a bool becomes 0 or 1 and an enum its number.
template <typename T>
bool Sema::setSetting(T& field, T value, const QString& key, void (Sema::*changed)())
{
    {
        QMutexLocker lock(&mutex);
        if (field == value)
            return false;
        field = value;
        storeSetting(key, static_cast<int>(value));
    }
    emit(this->*changed)();
    return true;
}

void Sema::storeSetting(const QString& key, const QVariant& value)
{
    // Written out by QSettings itself; other objects on the file in this
    // process see the value at once.
    settings.setValue(key, value);
}

void Sema::setIsShowTimeOfDay(bool value)
{
    setSetting(isShowTimeOfDay, value, QStringLiteral("IsShowTimeOfDay"), &Sema::isShowTimeOfDayChanged);
}

void Sema::setIsCheckFalseStart(bool value)
{
    setSetting(isCheckFalseStart, value, QStringLiteral("IsCheckFalseStart"), &Sema::isCheckFalseStartChanged);
}

void Sema::setIsGenerateStart(bool value)
{
    setSetting(isGenerateStart, value, QStringLiteral("IsGenerateStart"), &Sema::isGenerateStartChanged);
}

// An enum argument can carry any number cast to it, so the range is tested. MAX_SEMA_OFF_MODE
// itself is already outside.
void Sema::setOffMode(SemaEnum::SemaOffMode value)
{
    if (value < 0 || value >= E::MAX_SEMA_OFF_MODE)
        return;
    setSetting(offMode, value, QStringLiteral("OffMode"), &Sema::offModeChanged);
}

void Sema::setIsSkipOutOfWindow(bool value)
{
    setSetting(isSkipOutOfWindow, value, QStringLiteral("IsSkipOutOfWindow"), &Sema::isSkipOutOfWindowChanged);
}

void Sema::setIsRestartWithNextMinute(bool value)
{
    setSetting(isRestartWithNextMinute, value, QStringLiteral("IsRestartWithNextMinute"),
               &Sema::isRestartWithNextMinuteChanged);
}

// False means out of range only; a value equal to the present one still gives true. A 32-bit int
// holds 2147483647 ms, so about 2147483 s is the most that could be converted.
bool Sema::setDelayFalseStart(int seconds)
{
    // Its milliseconds must fit the timer's int.
    if (seconds < 0 || seconds > MAX_DELAY_FALSE_START)
        return false;
    setSetting(delayFalseStart, seconds, QStringLiteral("DelayFalseStart"), &Sema::delayFalseStartChanged);
    return true;
}

void Sema::setVisualizationMode(SemaEnum::VisualizationMode value)
{
    if (value < 0 || value >= E::MAX_VISUALIZATION_MODE)
        return;
    // The panel is reset only on a real change of mode. The lock is taken anew because setSetting
    // has released its own, and setHooks may replace hooks from elsewhere.
    if (setSetting(visualizationMode, value, QStringLiteral("VisualizationMode"), &Sema::visualizationModeChanged)) {
        QMutexLocker lock(&mutex);
        hooks->resetPanel(true);
    }
}

// Without a run the time of day is shown whatever the setting says. It takes no lock: callers hold
// the state mutex.
bool Sema::isShowingTimeOfDay() const
{
    return status ? isShowTimeOfDay : true;
}

QString Sema::getBibNumber() const
{
    QMutexLocker lock(&mutex);
    return bibNumber ? QString::number(*bibNumber) : QString();
}

// No time gives an empty string, which clears the shown time for receivers of semaTimeChanged.
QString Sema::formatShownTime(const Ticks& time, bool isNetTime)
{
    return time ? DateTime::displayTime(*time, isNetTime ? FMT_NET_TIME : FMT_TIME) : QString();
}

// --- Display primitives ---

void Sema::emitLampSignals(SemaColor color)
{
    // The three signals are sent on each call, so receivers need no memory of the previous colour.
    if (color == E::SEMA_COLOR_RED) {
        emit semaRedChanged(true);
        emit semaGreenChanged(false);
        emit semaYellowChanged(false);
    } else if (color == E::SEMA_COLOR_GREEN) {
        emit semaGreenChanged(true);
        emit semaRedChanged(false);
        emit semaYellowChanged(false);
    } else {
        // Both pixel colours count as yellow. A colour named in none of the conditions ends with
        // all three signals false.
        emit semaYellowChanged(color == E::SEMA_COLOR_YELLOW || color == E::SEMA_COLOR_PIXEL ||
                               color == E::SEMA_COLOR_YELLOW_PIXEL);
        emit semaRedChanged(false);
        emit semaGreenChanged(false);
    }
}

void Sema::setCurrentSequenceColor(SemaColor color, bool forceUpdate)
{
    // setRed and its like already hold this mutex when they call here, so it has to be recursive.
    // The order, state mutex first and then mutexSequenceString, is the same in all the setters;
    // reversing it in one could deadlock.
    QMutexLocker state(&mutex);
    QMutexLocker lock(&mutexSequenceString);
    if (!forceUpdate && color == currentColor)
        return;
    currentColor = color;
    hooks->showSema(visualizationMode, isShowingTimeOfDay(), color, yellowPixelsCount, currentIsNetTime, isOff);
    emitLampSignals(color);
}

// The pixel count returns to 0 here and in the plain colour setters, so the next pixel sequence
// starts from 5 again.
void Sema::reset(bool force)
{
    QMutexLocker state(&mutex);
    yellowPixelsCount = 0;
    setCurrentSequenceColor(E::SEMA_COLOR_OFF, force);
}

void Sema::setRed(bool force)
{
    QMutexLocker state(&mutex);
    yellowPixelsCount = 0;
    setCurrentSequenceColor(E::SEMA_COLOR_RED, force);
}

void Sema::setYellow(bool force)
{
    QMutexLocker state(&mutex);
    yellowPixelsCount = 0;
    setCurrentSequenceColor(E::SEMA_COLOR_YELLOW, force);
}

void Sema::setGreen(bool force)
{
    QMutexLocker state(&mutex);
    yellowPixelsCount = 0;
    setCurrentSequenceColor(E::SEMA_COLOR_GREEN, force);
}

void Sema::setPixel()
{
    QMutexLocker state(&mutex);
    // From 0, successive calls give 5, 4, 3, 2, 1, 0 and then 5 again. The update below is forced
    // because the colour stays the same while the count changes.
    yellowPixelsCount = yellowPixelsCount == 0 ? 5 : yellowPixelsCount - 1;
    setCurrentSequenceColor(E::SEMA_COLOR_PIXEL, true);
}

void Sema::setYellowPixel()
{
    QMutexLocker state(&mutex);
    yellowPixelsCount = yellowPixelsCount == 0 ? 5 : yellowPixelsCount - 1;
    setCurrentSequenceColor(E::SEMA_COLOR_YELLOW_PIXEL, true);
}

void Sema::setAll()
{
    setCurrentSequenceColor(E::SEMA_COLOR_ALL, false);
}

// Shows a time in the current colour. The periodic step also calls it forced with the unchanged
// time, to redraw the digits after a change of colour.
void Sema::setCurrentSequenceTime(const Ticks& time, bool isNetTime, bool forceUpdate)
{
    QMutexLocker state(&mutex);
    QMutexLocker lock(&mutexSequenceString);
    if (!forceUpdate && time == currentTime && isNetTime == currentIsNetTime)
        return;
    currentTime = time;
    const bool tod = isShowingTimeOfDay();
    // Leaving a net time clears its text and redraws the light before the new time is drawn.
    // currentIsNetTime is updated only afterwards, so showSema still receives true here.
    if (currentIsNetTime && !isNetTime) {
        hooks->resetStartTimeText(tod);
        hooks->showSema(visualizationMode, tod, currentColor, yellowPixelsCount, currentIsNetTime, isOff);
    }
    currentIsNetTime = isNetTime;
    hooks->showTime(visualizationMode, tod, time, isNetTime, currentColor, bibNumber);
    emit semaTimeChanged(formatShownTime(time, isNetTime));
}

// Sets time and colour together, without a force option. While the light is off nothing is drawn,
// but the state is kept and the signals go out, so listeners stay up to date.
void Sema::setCurrentSequence(const Ticks& time, bool isNetTime, SemaColor color)
{
    QMutexLocker state(&mutex);
    QMutexLocker lock(&mutexSequenceString);
    const bool tod = isShowingTimeOfDay();
    if (time != currentTime || isNetTime != currentIsNetTime) {
        currentSetText.clear();
        currentTime = time;
        currentIsNetTime = isNetTime;
        if (!isOff)
            hooks->showTime(visualizationMode, tod, time, isNetTime, currentColor, bibNumber);
        emit semaTimeChanged(formatShownTime(time, isNetTime));
    }
    if (color != currentColor) {
        currentColor = color;
        currentSetColor = E::SEMA_COLOR_OFF;
        if (!isOff)
            hooks->showSema(visualizationMode, tod, color, yellowPixelsCount, currentIsNetTime, isOff);
        emitLampSignals(color);
    }
}

// --- Light on and off, info text, LED test ---

void Sema::setSemaOff(bool resetDisplayboard)
{
    QMutexLocker lock(&mutex);
    isOff = true;
    emit isOffChanged();
    // No lamp colour equals this value, so the next colour set is seen as a change and is drawn.
    // setSemaOn does the same.
    currentColor = E::NO_SEMA_COLOR;
    if (resetDisplayboard)
        hooks->resetPanel(false);
    else
        hooks->setSynchroAtTime(boost::none);
}

void Sema::setSemaOn()
{
    QMutexLocker lock(&mutex);
    isOff = false;
    saveEvents();
    emit isOffChanged();
    currentColor = E::NO_SEMA_COLOR;
    hooks->resetPanel(false);
}

// As long as the text is not empty, sequenceCyclic draws it and holds the walk. The signal is
// emitted after the lock is released.
void Sema::setInfo(QString text)
{
    {
        QMutexLocker lock(&mutex);
        info = text;
    }
    emit startTimerInfo();
}

QString Sema::getInfo() const
{
    QMutexLocker lock(&mutex);
    return info;
}

void Sema::onTimerInfoTimeout()
{
    QMutexLocker lock(&mutex);
    // Clearing the text lets the walk go on at the next step. During a run only the lower line was
    // used for the text, so only that is wiped; otherwise the whole area is.
    info.clear();
    if (status)
        hooks->resetRect(0, 8, 48, 8, false);
    else
        hooks->resetRect(0, 0, 48, 16, false);
}

// The caller holds the state lock. With a run the upper line belongs to the countdown, so the text
// goes to the lower one undivided.
void Sema::drawInfo()
{
    const int color = hooks->displayboardTimeColor();
    if (status) {
        hooks->resetRect(0, 8, 48, 8, false);
        hooks->drawText(1, 8, info, color);
        return;
    }
    hooks->resetRect(0, 0, 48, 16, false);
    const QStringList lines = info.split(QLatin1Char('\n'));
    // One line is drawn at height 4, midway between the two line positions 0 and 8. Of three or
    // more lines only the first two are shown.
    if (lines.size() < 2) {
        hooks->drawText(0, 4, info, color);
    } else {
        hooks->drawText(0, 0, lines[0], color);
        hooks->drawText(0, 8, lines[1], color);
    }
}

bool Sema::isShowingLedTest() const
{
    QMutexLocker lock(&mutex);
    return ledTest != nullptr;
}

// With no board to draw on, no test is started. The signal is sent in every case, so receivers
// have to ask isShowingLedTest for the actual state.
void Sema::setLedTest(bool on)
{
    {
        QMutexLocker lock(&mutex);
        Displayboard* board = hooks->renderer();
        if (on && !ledTest && board) {
            ledTest = std::make_unique<LedTest>(*board);
        } else {
            ledTest.reset();
            hooks->resetPanel(true);
        }
    }
    emit isShowingLedTestChanged();
}

void Sema::resetModels()
{
    QMutexLocker lock(&mutex);
    const int color = hooks->displayboardTimeColor();
    hooks->drawText(0, 0, QStringLiteral("Cadrix"), color);
    hooks->drawText(0, 8, QStringLiteral("V ") + hooks->versionText(), color);
}

void Sema::startSequenceCyclic()
{
    // The pointer is copied under the lock and used after its release. The step itself takes that
    // mutex, so stopping it from inside the lock could wait forever.
    CyclicHandler* scheduler;
    {
        QMutexLocker lock(&mutex);
        scheduler = hooks->scheduler();
    }
    if (!scheduler)
        return;
    // Not under the state lock: stopping waits for a running step.
    scheduler->stopCyclicEvent(SEQUENCE_CYCLIC_IDX);
    const auto slot =
        scheduler->allocCyclicEvent(0, 0, 100, 1, [this](unsigned) { sequenceCyclic(0); }, 5000);
    // The slot is registered under the same index that is stopped above, so a second start
    // replaces the periodic step and does not add another.
    scheduler->setActiveCyclic(SEQUENCE_CYCLIC_IDX, slot);
}

// --- The periodic step ---

void Sema::setBeeper(quint32 value)
{
    if (TimerSoftware* beeper = hooks->beeperTimer())
        beeper->value = value;
}

// Without a beeper timer the answer is false, so the countdown is not held back.
bool Sema::beeperInUse()
{
    TimerSoftware* beeper = hooks->beeperTimer();
    return beeper && beeper->value.get() != TimerSoftware::TIMER_NOTUSED;
}

// status_spento is the mode drawn last, so a steady pattern is drawn once and then left alone.
// Blinking ignores it and toggles on each call; with one call per second the light is red for one
// second and dark for the next.
void Sema::drawOffPattern()
{
    switch (offMode) {
    case E::SEMA_OFF_MODE_OFF:
        if (status_spento != offMode)
            reset(false);
        break;
    case E::SEMA_OFF_MODE_ONLY_RED:
        if (status_spento != offMode)
            setRed(false);
        break;
    case E::SEMA_OFF_MODE_BLINKING_RED:
        spento_acceso = !spento_acceso;
        if (spento_acceso)
            setRed(false);
        else
            reset(false);
        break;
    case E::SEMA_OFF_MODE_ON:
        if (status_spento != offMode)
            setAll();
        break;
    default:
        break;
    }
    status_spento = offMode;
}

// The end of a run: chains the next one per mode. True when a zero is
// left to walk towards.
bool Sema::runEnd()
{
    // Back to the first interval. status keeps a value even when no run follows, so the periodic
    // step goes on into its branch for the switched-off light.
    status = 0;
    saveEvents();
    if (sequenceMode == E::SEQUENCE_MODE_AUTO) {
        // The repetition must be positive: with 0 the same zero would be run again and again. A
        // zero at 10:00:00 and a repetition of 60 s give 10:01:00 next.
        if (repetitionTime && *repetitionTime > 0 && actualZero) {
            actualZero = add(*actualZero, *repetitionTime);
            // A series that fell behind (a forward clock jump) goes on at the
            // next zero still ahead: no output is armed and no automatic
            // event made for a zero gone by. A run whose first intervals went
            // by while its zero is ahead (an info text held the walk) catches
            // them up instead of being dropped.
            skipPastZeros(0, DateTime::getDateTime());
            // Armed after skipPastZeros, so that the output belongs to the zero finally chosen.
            setStartTimeImpulse();
            showNextStartTime();
        } else {
            actualZero.reset();
            setSemaOff(true);
        }
    } else if (sequenceMode == E::SEQUENCE_MODE_AUTOSTART) {
        // The list supplies both the bib and the next zero. When it has no further entry, both are
        // cleared and the light goes off.
        if (const auto item = getNextStartingListItem()) {
            bibNumber = item->bibNumber;
            actualZero = item->startTime;
            emit bibNumberChanged();
            // Every new zero gets its output, not only the first.
            setStartTimeImpulse();
            showNextStartTime();
        } else {
            bibNumber.reset();
            actualZero.reset();
            emit bibNumberChanged();
            emit nextStartTimeChanged();
            setSemaOff(true);
        }
    } else {
        actualZero.reset();
        setSemaOff(true);
    }
    // Outside the starting-list mode bibs count up by one, 12 to 13, also when no run follows. A
    // number that came from a device is left alone.
    if (sequenceMode != E::SEQUENCE_MODE_AUTOSTART && bibNumber && !bibNumberFromDevice) {
        bibNumber = *bibNumber + 1;
        emit bibNumberChanged();
    }
    setNextTime.reset();
    // Comes after a possible setSemaOff: with the light off this updates the state and signals
    // without drawing over the panel.
    setCurrentSequence(boost::none, false, E::SEMA_COLOR_OFF);
    return actualZero.is_initialized();
}

void Sema::sequenceCyclic(uchar)
{
    QMutexLocker lock(&mutex);
    const qint64 exact = DateTime::getDateTime();
    // Display work uses the whole second, while intervals are compared with the exact time. At
    // 12:00:05.7, now is 12:00:05.
    const qint64 now = floorTo(exact, SEC);
    // With the last update at 12:00:05, a step at 12:00:05.9 is not a new second and one at
    // 12:00:06.0 is. A clock set back also counts as new; otherwise the display would stand still
    // until the old time was reached again.
    const bool newSecond =
        !lastUpdateDisplayboard || now < *lastUpdateDisplayboard || now >= add(*lastUpdateDisplayboard, SEC);

    // The panel belongs to the display-board screens.
    if (hooks->displayboardMode() == LumoraEnum::DISPLAYBOARD_MODE && hooks->isInTimingMenu()) {
        // In this mode only the time of day and the status are refreshed, at most every ten
        // seconds unless the clock goes back. The return keeps the walk from advancing.
        if (!lastUpdateDisplayboard || now < *lastUpdateDisplayboard ||
            now >= add(*lastUpdateDisplayboard, 10 * SEC)) {
            currentTimeOfDay = DateTime::displayTime(now, FMT_TIME_OF_DAY);
            lastUpdateDisplayboard = now;
            sendStatus(false);
        }
        return;
    }
    if (hooks->isInTestMenu() && !ledTest)
        return;

    const bool tod = isShowingTimeOfDay();
    // A change between the layouts with and without time of day resets the panel. The colour is
    // forgotten as well, so that the next one is drawn on the emptied panel.
    if (!oldIsShowingTimeOfDay || *oldIsShowingTimeOfDay != tod) {
        oldIsShowingTimeOfDay = tod;
        currentColor = E::NO_SEMA_COLOR;
        hooks->resetPanel(false);
    }

    if (newSecond) {
        currentTimeOfDay = DateTime::displayTime(now, FMT_TIME_OF_DAY);
        emit timeChanged(currentTimeOfDay);
        if (ledTest)
            ledTest->nextSequence();
        else if (tod)
            hooks->showTimeOfDay(visualizationMode, currentTimeOfDay, status.is_initialized());
    }

    // Records the second as handled, so that later steps within it do not draw again. The status
    // is sent only when refreshPanel returns true.
    auto finish = [&] {
        lastUpdateDisplayboard = now;
        if (hooks->refreshPanel())
            sendStatus(false);
    };

    // The info text holds the walk and the countdown.
    if (!info.isEmpty()) {
        // Redrawn once per second until the info timer clears the text. Intervals that fall due
        // meanwhile are played after that.
        if (newSecond)
            drawInfo();
        finish();
        return;
    }

    bool countdown = true;
    if (status) {
        if (TimerSoftware* beeper = hooks->beeperTimer()) {
            // Test and write happen in one hold of the beeper's mutex. A beeper that has run down
            // to 0 is marked unused, which lets beeperInUse release the countdown below.
            QMutexLocker beeperLock(&beeper->mutex);
            if (beeper->mValue == 0)
                beeper->mValue = TimerSoftware::TIMER_NOTUSED;
        }
        // With the light off no interval is played; only the off pattern is drawn, once per
        // second.
        if (isOff) {
            if (newSecond) {
                drawOffPattern();
                if (hooks->refreshPanel())
                    sendStatus(false);
            }
            // The leftover time is cleared once, and the reset of setNextTime keeps this from
            // being repeated at each step.
            if (setNextTime) {
                setNextTime.reset();
                setCurrentSequence(boost::none, false, E::SEMA_COLOR_OFF);
            }
            lastUpdateDisplayboard = now;
            return;
        }
        // Forgotten while the light is on, so a steady off pattern is drawn afresh the next time
        // it goes off.
        status_spento.reset();
        if (!actualZero)
            return;

        bool firstPass = true;
        bool ended = false;  // at most one run ends per call
        int walked = 0;
        for (;;) {
            // Intervals are keyed by index and sequence type; a missing index means the sequence
            // is past its end.
            auto node = interval.find({*status, sequenceType});
            bool endNow = node == interval.end();
            if (!endNow) {
                // Interval times are offsets in seconds from the zero: with a zero at 12:00:00, a
                // time of -10 falls due at 11:59:50.
                const qint64 t = add(*actualZero, seconds(node->second.time));
                setNextTime = t;
                // The exact time: a zero with tenths is not a second late.
                if (firstPass && exact < t)
                    break;
                const SemaInterval& iv = node->second;
                // A last interval that is dark and silent only marks the end. When its time comes
                // the run ends, without a sound or an automatic event for it.
                const bool isLast = interval.find({*status + 1, sequenceType}) == interval.end();
                if (isLast && (iv.color == E::NO_SEMA_COLOR || iv.color == E::SEMA_COLOR_OFF) &&
                    iv.sound == E::NO_SEMA_SOUND) {
                    // The run ends only on a new second, and newSecond is already fixed for this
                    // call. With no last update recorded, the next step counts as a new second and
                    // ends the run without waiting for the full one.
                    lastUpdateDisplayboard.reset();
                    reset(false);
                    endNow = true;
                }
            }
            if (endNow) {
                if (!newSecond)
                    return;
                // ended is tested first, so runEnd is called at most once per step. Without it, a
                // sequence with no intervals and a repetition would loop here with the lock held.
                if (ended || !runEnd()) {
                    // No next run (or not in this call).
                    if (isOff) {
                        // runEnd has just switched the light off, so the clock and the off pattern
                        // are drawn now instead of a second later.
                        if (isShowingTimeOfDay())
                            hooks->showTimeOfDay(visualizationMode, currentTimeOfDay, status.is_initialized());
                        drawOffPattern();
                    } else if (!ended) {
                        reset(false);
                    }
                    // Keeps the block at the end from overwriting what was just drawn.
                    countdown = false;
                    break;
                }
                // The next pass looks at the first interval of the new run, as runEnd has set
                // status to 0.
                ended = true;
                continue;
            }

            // A copy, because iv.time is still needed after calls that send signals, whose slots
            // might change the interval table.
            const SemaInterval iv = node->second;
            // The first interval of a run is drawn even when its colour is already the current
            // one. A colour not listed below leaves the lamp as it is.
            const bool force = *status == 0;
            switch (iv.color) {
            case E::SEMA_COLOR_OFF: reset(force); break;
            case E::SEMA_COLOR_RED: setRed(force); break;
            case E::SEMA_COLOR_YELLOW: setYellow(force); break;
            case E::SEMA_COLOR_GREEN: setGreen(force); break;
            case E::SEMA_COLOR_PIXEL: setPixel(); break;
            case E::SEMA_COLOR_YELLOW_PIXEL: setYellowPixel(); break;
            default: break;
            }
            setCurrentSequenceSound(iv.sound);
            // Same time, but forced: the digits are drawn again in the colour just set.
            setCurrentSequenceTime(currentTime, currentIsNetTime, true);
            // Called before status advances, so the event belongs to the interval just played.
            makeAutoEvent(firstPass, *status);
            status = *status + 1;
            const auto next = interval.find({*status, sequenceType});
            // Intervals with equal times are played in one step: of times 0, 0 and 5 the first two
            // go together and the third waits for its own time. MAX_INTERVALS_PER_STEP limits how
            // long one step can hold the lock; the rest follow in later steps.
            if (next != interval.end() && next->second.time == iv.time && ++walked < MAX_INTERVALS_PER_STEP) {
                // The next interval shares the time of the one just played, so it is due as well
                // and is not compared with the clock.
                firstPass = false;
                continue;
            }
            break;
        }
    }

    // Drawn once per second, and not while the beeper is in use.
    if (countdown && newSecond && !beeperInUse()) {
        // The difference is negative before the zero and positive after it: at 11:59:50 with a
        // zero at 12:00:00 it stands for -10 s. Without a run or a zero, or with the light off,
        // the time is cleared.
        if (!isOff && actualZero && status)
            setCurrentSequenceTime(sub(now, *actualZero), false, false);
        else
            setCurrentSequence(boost::none, false, E::SEMA_COLOR_OFF);
    }
    finish();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
