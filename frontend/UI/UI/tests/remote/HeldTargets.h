// The recording targets with answers a test may hold, one kind of peer at a
// time: hubd (the address settings), the drive (the list of all sequences)
// or the screen (whether the timing screen shows: a remote start holds there
// between its selection and its start). Safe to call from several links'
// workers at once.
#pragma once

#include "RecordingTargets.h"
#include "ReturnsWhileHeld.h"

#include <mutex>

namespace remotetest {

// Overrides take the mutex and then run the recording code of the base, which has no lock of its
// own. A base method that several workers may reach at once therefore needs an override here.
class HeldTargets : public RecordingTargets
{
public:
    Interface getInterface(const QString& name) override
    {
        // holds() has released the mutex again before the wait begins. Waiting with the mutex held
        // would stop the other overrides too, as well as recorded() and holdAnswersOf(), which the
        // test needs while a worker is held.
        if (holds("hubd"))
            gate.pass();
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::getInterface(name);
    }
    QJsonDocument getJsonDocFromAllSequences() override
    {
        // Whether to wait is decided on entry: naming another peer later does not release a call
        // that already stands at the gate.
        if (holds("drive"))
            gate.pass();
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::getJsonDocFromAllSequences();
    }
    bool isInTimingMenu() override
    {
        if (holds("screen"))
            gate.pass();
        // The base runs onTimingMenuAsked inside this lock. A std::mutex is not recursive, so that
        // callback must not call a method that locks, such as recorded().
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::isInTimingMenu();
    }
    bool setCurrentSequenceId(const QString& id, Lookup lookup) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::setCurrentSequenceId(id, lookup);
    }
    QString getCurrentSequenceId() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::getCurrentSequenceId();
    }
    bool setCurrentSequenceName(const QString& name, Lookup lookup) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::setCurrentSequenceName(name, lookup);
    }
    SemaStart prepareStart(int mode, const Ticks& start, const Ticks& date, const Ticks& repetition,
                           const QString& id, const QJsonDocument& custom, Lookup lookup) override
    {
        // Lookup, checks and selection happen under one lock, so two starts cannot mix their
        // changes of the current sequence.
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::prepareStart(mode, start, date, repetition, id, custom, lookup);
    }
    void saveCurrentData() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        RecordingTargets::saveCurrentData();
    }
    void showHandleSequenceMenu() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        RecordingTargets::showHandleSequenceMenu();
    }
    bool setCurrentStartingListId(const QString& id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::setCurrentStartingListId(id);
    }
    bool setCurrentStartingListName(const QString& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::setCurrentStartingListName(name);
    }
    void internalFilesChanged() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        RecordingTargets::internalFilesChanged();
    }
    void sendStatus(bool force) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        RecordingTargets::sendStatus(force);
    }
    QString getCurrentSequenceName() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A test can replace the fixed name of the base. The check is isNull and not isEmpty, so
        // an empty but non-null name is also given out.
        return sequenceName.isNull() ? RecordingTargets::getCurrentSequenceName() : sequenceName;
    }
    SemaStart startSequence(int mode, const Ticks& start, const Ticks& date, const Ticks& repetition,
                            const QVariant& bib) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return RecordingTargets::startSequence(mode, start, date, repetition, bib);
    }
    void setSema(const QString& text, int color) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        RecordingTargets::setSema(text, color);
    }
    QStringList recorded()
    {
        // The copy is made under the lock; reading calls directly would race with workers that
        // append to it.
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // The answers of this peer wait while the gate is closed.
    void holdAnswersOf(const QString& peer)
    {
        // One peer at a time: a new name replaces the former one, and a name that no override asks
        // for holds nobody.
        std::lock_guard<std::mutex> lock(mutex);
        holder = peer;
    }
    bool holds(const char* peer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return holder == QLatin1String(peer);
    }

    // Shared by the three peers; holder decides who comes to it.
    rt::AnswerGate gate;
    std::mutex mutex;
    QString holder;
    QString sequenceName;
};

}  // namespace remotetest
