#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <boost/optional.hpp>

namespace Vt {
namespace Korvex {
namespace UI {

// The digital outputs as the synchro output drives them: the timing unit sets
// the bits of pinToSet and clears those of pinToReset when its tick count
// reaches `time`. The application passes its system hardware facade.
class SynchroPins
{
public:
    virtual ~SynchroPins() = default;
    virtual void setDigitalPin(qint64 time, unsigned pinToSet, unsigned pinToReset) = 0;
    virtual void disableDigitalOut() = 0;
};

// A 0.5 s pulse on both digital outputs at a set tick time, optionally
// repeated with a period; watched by a 100 ms timer in the GUI thread.
class SynchroOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned OUTPUT_MASK = 3;
    static constexpr qint64 PULSE_TICKS = 25000;      // 0.5 s
    static constexpr qint64 RESET_ARM_TICKS = 10000;  // 0.2 s
    static constexpr int WATCH_INTERVAL_MS = 100;
    static constexpr unsigned DISPLAY_FORMAT = 0x4025;

    explicit SynchroOutput(SynchroPins* pins, QObject* parent = nullptr);

    // Arms (or with an empty time cancels) the pulse; with addDate the time
    // is a time of day, today or, when already past, tomorrow. Any thread.
    void setSynchroAtTime(const boost::optional<qint64>& time, bool addDate);
    // The screens' text form: empty cancels; a text that is not a time of
    // day is refused (false) and changes nothing.
    bool setSynchroAtTimeText(const QString& time);
    QString getSynchroAtTime() const;
    bool setRepetitionSynchroAtTime(const QString& time);
    QString getRepetitionSynchroAtTime() const;

    // For the intake: read under the lock, never waits for the outputs.
    boost::optional<qint64> synchroAtTime() const;
    boost::optional<qint64> repetitionSynchroAtTime() const;
    bool isHandledResetSynchroAtTime() const;
    bool isWatching() const { return m_watching; }

public slots:
    // One tick of the watch timer.
    void watchStep();

signals:
    void synchroAtTimeChanged();
    void startTimerSynchroAtTime();
    void stopTimerSynchroAtTime();
    void synchSent();
    void reloadMenuModel(QString name);

private:
    void arm(const boost::optional<qint64>& time, bool addDate);

    SynchroPins* m_pins;
    // Serialises whole operations, the output calls included.
    QMutex m_operationMutex;
    // Guards the fields only; never held across an output call.
    mutable QMutex mutex;
    boost::optional<qint64> synchroAt;
    boost::optional<qint64> repetitionSynchroAt;
    bool isHandledResetSynchroAt = false;
    QTimer timerSynchroAtTime;
    std::atomic<bool> m_watching{false};
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
