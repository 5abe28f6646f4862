// Start key, line events, false starts and the automatic start event.
#include "Sema.h"

#include "DateTime.h"
#include "SemaTime.h"

#include <QMutexLocker>
#include <QUuid>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;
using namespace SemaTime;

namespace {
// Channel of the start key. checkEvent takes its events as key presses, so they are never sent or
// logged as line events.
const qint64 START_KEY_CHANNEL = 2;
const qint64 AUTO_EVENT_CHANNEL = 9;
const quint32 NET_TIME_SHOWN = 500;  // 5 s of 10 ms steps

// What leaves the lock: the links and the log read their own copy while
// the start light may still mark the event.
Common::EntityPtr<Common::Event> snapshot(const Common::EntityPtr<Common::Event>& event)
{
    return Common::EntityPtr<Common::Event>::create(*event);
}
}  // namespace

void Sema::onEventReceived(QVariant event, bool isFalling)
{
    if (!event.canConvert<EventPtr>())
        return;
    const EventPtr e = event.value<EventPtr>();
    if (e)
        checkEvent(e, isFalling);
}

void Sema::checkEvent(const EventPtr& event, bool isFalling)
{
    if (!event)
        return;
    if (event->PhysicalChannel() == START_KEY_CHANNEL) {
        QMutexLocker lock(&mutex);
        // The press starts changeSequence and the release decides. Released while it still runs,
        // the key starts a manual run that is off, at the release's ticks, or else calls
        // changePause. A release that finds it no longer running does nothing.
        if (isFalling) {
            changeSequence.start();
        } else if (changeSequence.isActive()) {
            changeSequence.stop();
            if (sequenceMode == E::SEQUENCE_MODE_MANUAL && isOff) {
                setSequenceStatus(true);
                setActivationTime(event->Ticks(), false);
            } else {
                changePause();
            }
        }
        return;
    }
    if (!isFalling)
        return;

    QMutexLocker lock(&mutex);
    if (!status || isOff || !actualZero)
        return;
    int idx = *status;
    const qint64 second = floorTo(event->Ticks(), SEC);
    // The step may already have moved on when an event from just before the boundary arrives. With
    // an interval at 0 s and the zero at 10:00:00, an event at 09:59:59.98 floors to 09:59:59 and
    // counts for the interval before.
    if (idx > 0 && second < add(*actualZero, seconds(getInterval(idx, sequenceType).time)))
        --idx;

    // An automatic event, once made, is the reference instead of the zero. Cutting toward zero
    // turns 0.05 s early into 0 and 0.19 s early into -0.1 s.
    qint64 gap = sub(event->Ticks(), autoEvent ? autoEvent->Ticks() : *actualZero);
    gap -= gap % DateTime::QDEC1;  // toward zero, to tenths
    // Kept in a member because onDelayFalseStartTimeout shows it later; an event arriving during
    // the delay replaces the value shown.
    startGap = gap;

    // With the light dark or not yet drawn, the event ends here: neither sent nor kept as
    // lineEvent.
    if (isSkipOutOfWindow && (currentColor == E::NO_SEMA_COLOR || currentColor == E::SEMA_COLOR_OFF))
        return;

    if (isCheckFalseStart) {
        const int delay = qBound(0, delayFalseStart, MAX_DELAY_FALSE_START);
        if (delay != 0) {
            timerDelayFalseStart.start(delay * 1000);
        } else {
            setBeeper(NET_TIME_SHOWN);
            setCurrentSequenceTime(startGap, true, false);
        }
        if (startGap != 0)
            event->setIsScartIn(getInterval(idx, sequenceType).isFalseStartWindow);
    }
    // One of the two start events stays valid: a line event at or before the reference skips the
    // automatic one, a later one is skipped itself.
    if (isGenerateStart && autoEvent) {
        if (startGap <= 0)
            autoEvent->setIsSkipped(true);
        else
            event->setIsSkipped(true);
    }
    event->setBibNumber(bibNumber);
    event->setIsAuto(false);
    hooks->sendEvent(snapshot(event));
    // The replaced line event goes to the log now. The newest stays in hand, because makeAutoEvent
    // may still mark it as skipped, until saveEvents writes it.
    if (lineEvent)
        hooks->saveEvent(snapshot(lineEvent));
    lineEvent = event;
}

void Sema::saveEvents()
{
    QMutexLocker lock(&mutex);
    // Logged in order of time; on equal ticks the automatic event goes first.
    if (autoEvent && lineEvent) {
        const bool autoFirst = autoEvent->Ticks() <= lineEvent->Ticks();
        hooks->saveEvent(snapshot(autoFirst ? autoEvent : lineEvent));
        hooks->saveEvent(snapshot(autoFirst ? lineEvent : autoEvent));
    } else if (autoEvent) {
        hooks->saveEvent(snapshot(autoEvent));
    } else if (lineEvent) {
        hooks->saveEvent(snapshot(lineEvent));
    }
    autoEvent.reset();
    lineEvent.reset();
}

// Built in the step, from the zero and bib of this run; only the sending
// goes to the pool.
void Sema::makeAutoEvent(bool firstPass, int index)
{
    if (!firstPass || !isGenerateStart || !actualZero)
        return;
    const auto it = interval.find({index, sequenceType});
    if (it == interval.end() || it->second.time != 0)
        return;
    // When several intervals in a row have time 0, only the first makes the event.
    const auto before = interval.find({index - 1, sequenceType});
    if (before != interval.end() && before->second.time == 0)
        return;

    auto event = Common::EntityPtr<Common::Event>::create();
    event->setTicks(*actualZero);
    event->setPhysicalChannel(AUTO_EVENT_CHANNEL);
    event->setIsAuto(true);
    EventPtr resend;
    if (lineEvent) {
        // Here the line event came before the automatic one existed. If later than the zero, it is
        // marked skipped and sent again, so that receivers learn of the change.
        if (*actualZero < lineEvent->Ticks()) {
            lineEvent->setIsSkipped(true);
            resend = snapshot(lineEvent);
        } else {
            event->setIsSkipped(true);
        }
    }
    autoEvent = event;
    event->setBibNumber(bibNumber);
    const EventPtr sent = snapshot(event);
    // The task holds its own reference to the hooks and copies of the events, so it needs neither
    // this object nor the lock when it runs.
    const std::shared_ptr<SemaHooks> peers = hooks;
    peers->post([peers, resend, sent] {
        if (resend)
            peers->sendEvent(resend);
        peers->sendEvent(sent);
    });
}

void Sema::onChangeSequenceTimeout()
{
    std::shared_ptr<SemaHooks> peers;
    {
        QMutexLocker lock(&mutex);
        peers = hooks;
    }
    // Not under the lock: the application calls back into the start light.
    peers->stepRepetitionPreset();
    calculateRepetitionTime();
    displayRepetitionTimeIndex();
}

void Sema::onDelayFalseStartTimeout()
{
    QMutexLocker lock(&mutex);
    setBeeper(NET_TIME_SHOWN);
    setCurrentSequenceTime(startGap, true, false);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
