/*
 * Holds the start settings as public fields that QML reaches as properties, and logs the requests
 * it gets in counters and lists. A property write goes through its setter into setField, which
 * stores and signals only a real change. The repetition time takes another path: it is optional,
 * is set under a mutex and is signalled once the lock is released. Commands such as
 * startSequenceCyclic just raise a counter, so the sequence status moves only through
 * setSequenceStatus.
 */
#pragma once
// Temporary stand-in (see standins/README.md): keeps the settings fields and
// records what it is asked; runs no sequence and stores nothing.

#include "SemaConstants.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <boost/optional.hpp>

namespace Vt {
namespace Korvex {
namespace UI {

class Sema : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SemaEnum::VisualizationMode visualizationMode MEMBER visualizationMode WRITE setVisualizationMode NOTIFY visualizationModeChanged)
    Q_PROPERTY(SemaEnum::SemaSequenceMode sequenceMode MEMBER sequenceMode WRITE setSequenceMode NOTIFY sequenceModeChanged)
    Q_PROPERTY(bool isShowTimeOfDay MEMBER isShowTimeOfDay WRITE setIsShowTimeOfDay NOTIFY isShowTimeOfDayChanged)
    Q_PROPERTY(bool isCheckFalseStart MEMBER isCheckFalseStart WRITE setIsCheckFalseStart NOTIFY isCheckFalseStartChanged)
    Q_PROPERTY(bool isGenerateStart MEMBER isGenerateStart WRITE setIsGenerateStart NOTIFY isGenerateStartChanged)
    Q_PROPERTY(bool isSkipOutOfWindow MEMBER isSkipOutOfWindow WRITE setIsSkipOutOfWindow NOTIFY isSkipOutOfWindowChanged)
    Q_PROPERTY(bool isRestartWithNextMinute MEMBER isRestartWithNextMinute WRITE setIsRestartWithNextMinute NOTIFY isRestartWithNextMinuteChanged)
    Q_PROPERTY(SemaEnum::SemaOffMode offMode MEMBER offMode WRITE setOffMode NOTIFY offModeChanged)
    Q_PROPERTY(int delayFalseStart MEMBER delayFalseStart WRITE setDelayFalseStart NOTIFY delayFalseStartChanged)

public:
    static const QString JSON_HEADER;  // "Sema"

    explicit Sema(QObject* parent = nullptr) : QObject(parent) {}

    // QML reads these fields directly but writes them through the setters. C++ code that assigns a
    // field itself changes the value without a signal, and bindings keep showing the old one.
    SemaEnum::VisualizationMode visualizationMode = SemaEnum::VISUALIZATION_MODE_1;
    bool isShowTimeOfDay = true;
    bool isCheckFalseStart = true;
    bool isGenerateStart = true;
    SemaEnum::SemaOffMode offMode = SemaEnum::SEMA_OFF_MODE_BLINKING_RED;
    bool isSkipOutOfWindow = false;
    bool isRestartWithNextMinute = true;
    int delayFalseStart = 0;
    SemaEnum::SemaSequenceMode sequenceMode = SemaEnum::SEQUENCE_MODE_AUTO;
    // Empty means that no time is set, which is not the same as 0. setRepetitionTime changes it
    // under m_mutex; code reading the field directly does so without that lock.
    boost::optional<qint64> repetitionTime;

    // Each setter pairs its field with the signal to emit. On a fresh object setDelayFalseStart(0)
    // does nothing, as the field is already 0; setDelayFalseStart(3) stores 3 and emits
    // delayFalseStartChanged once.
    void setVisualizationMode(SemaEnum::VisualizationMode v) { setField(visualizationMode, v, &Sema::visualizationModeChanged); }
    void setIsShowTimeOfDay(bool v) { setField(isShowTimeOfDay, v, &Sema::isShowTimeOfDayChanged); }
    void setIsCheckFalseStart(bool v) { setField(isCheckFalseStart, v, &Sema::isCheckFalseStartChanged); }
    void setIsGenerateStart(bool v) { setField(isGenerateStart, v, &Sema::isGenerateStartChanged); }
    void setOffMode(SemaEnum::SemaOffMode v) { setField(offMode, v, &Sema::offModeChanged); }
    void setIsSkipOutOfWindow(bool v) { setField(isSkipOutOfWindow, v, &Sema::isSkipOutOfWindowChanged); }
    void setIsRestartWithNextMinute(bool v) { setField(isRestartWithNextMinute, v, &Sema::isRestartWithNextMinuteChanged); }
    void setDelayFalseStart(int v) { setField(delayFalseStart, v, &Sema::delayFalseStartChanged); }
    void setSequenceMode(SemaEnum::SemaSequenceMode v) { setField(sequenceMode, v, &Sema::sequenceModeChanged); }

    // Returns true in all cases, also when the time is unchanged or cleared, so the result does
    // not tell whether a signal was sent.
    bool setRepetitionTime(const QVariant& time);
    qint64 getMinRepetitionTime();
    // Starts false and reads without a lock.
    bool getSequenceStatus() const { return m_sequenceStatus; }
    void setSequenceStatus(bool on);
    void resetAllIntervals() { ++resetAllIntervalsCount; }
    void loadSavedData() { ++loadSavedDataCount; }
    void resetModels() { ++resetModelsCount; }
    // Texts are appended, never replaced, so the last entry is the newest.
    void setInfo(const QString& text) { infos << text; }
    void clearOldStatus() { ++clearOldStatusCount; }
    void startSequenceCyclic() { ++startSequenceCyclicCount; }
    // Numbers 0 to 5 give fixed, translatable names and 6 gives customSequenceName; anything else
    // gives an empty string.
    Q_INVOKABLE QString getNameFromSequenceType(int sequence) const;

    // What the stand-in was asked.
    QStringList infos;
    // Pairs of event and isFalling in the order of arrival, repeats included.
    QList<QPair<QVariant, bool>> receivedEvents;
    int resetAllIntervalsCount = 0;
    int loadSavedDataCount = 0;
    int resetModelsCount = 0;
    int startSequenceCyclicCount = 0;
    int clearOldStatusCount = 0;
    // Assigning it emits nothing, so whoever shows the name of sequence 6 has to ask again.
    QString customSequenceName;

public slots:
    // The variant is stored as it came, with no check of its type or content.
    void onEventReceived(QVariant event, bool isFalling) { receivedEvents.append(qMakePair(event, isFalling)); }

signals:
    void visualizationModeChanged();
    void isShowTimeOfDayChanged();
    void isCheckFalseStartChanged();
    void isGenerateStartChanged();
    void offModeChanged();
    void isSkipOutOfWindowChanged();
    void isRestartWithNextMinuteChanged();
    void delayFalseStartChanged();
    void sequenceModeChanged();
    void repetitionTimeChanged();
    void sequenceStatusChanged();

private:
    // Field and value must have exactly the same type, since T is deduced from both. The signal
    // comes as a member pointer, so one body serves all the settings.
    template <typename T>
    void setField(T& field, T value, void (Sema::*changed)())
    {
        // Leaving without a signal when nothing changes keeps two properties bound to each other
        // from notifying in a circle.
        if (field == value)
            return;
        field = value;
        // The field already has its new value here, so slots that read it back see the new one.
        emit(this->*changed)();
    }

    // Guards repetitionTime inside setRepetitionTime; the other settings are written without it.
    QMutex m_mutex;
    bool m_sequenceStatus = false;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
