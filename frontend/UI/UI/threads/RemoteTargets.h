// What the remote commands drive: the start light, the application object,
// the system and GPS facades. The application implements it over the real
// objects (making the calls safe from the command thread); tests record.
#pragma once

#include "SemaStart.h"

#include <QJsonDocument>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <boost/optional.hpp>

#include <functional>
#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

class RemoteTargets
{
public:
    virtual ~RemoteTargets() = default;

    // --- Start light ---
    virtual void setSema(const QString& text, int color) = 0;
    virtual void setCurrentSequenceSound(int sound) = 0;
    // Ticks of the time to show; 0 writes the matrix at once.
    virtual void refreshDisplay(qint64 showTime) = 0;
    // Today's date in ticks.
    virtual qint64 today() = 0;
    // Where a selection looks for its sequence. Held: only among those the
    // device holds without reading a drive (built in, stored, or read from
    // a drive before), for a selection made while another link's reading
    // has the drives; one not held there throws SequenceNotHeld, nothing
    // changed. A command makes its lookup before it changes or answers
    // anything, so that it can be run again to look everywhere.
    enum class Lookup { Everywhere, Held };
    struct SequenceNotHeld {
    };
    // A document a command looks up by id or name, looked up before the
    // command takes the lock of what it changes, so that its own lookup then
    // reads nothing: while the answer lives, that lookup finds what this one
    // found, or that there is none. Held: only among the documents the
    // device holds without reading a drive (and the built-in sequences);
    // null when it is not among them. Everywhere: never null.
    enum class DocumentKey { SequenceId, SequenceName, StartingListId, StartingListName };
    using Fetched = std::shared_ptr<const void>;
    virtual Fetched fetch(DocumentKey key, const QString& value, Lookup lookup) = 0;
    // False, nothing changed, when no sequence has the id.
    virtual bool setCurrentSequenceId(const QString& id, Lookup lookup) = 0;
    virtual QString getCurrentSequenceId() = 0;
    virtual bool setCurrentSequenceName(const QString& name, Lookup lookup) = 0;
    virtual QString getCurrentSequenceName() = 0;
    virtual bool isInTimingMenu() = 0;
    virtual void saveCurrentData() = 0;
    // Shows the sequence screen of the current sequence type; an open one
    // comes to its run.
    virtual void showHandleSequenceMenu() = 0;
    using Ticks = boost::optional<qint64>;
    // A remote start's sequence (the stored or built-in one of the id, else
    // the custom document when not null, else the one selected) checked with
    // the start's values, and selected only when the start light would start
    // it: otherwise nothing changes and the answer says why. The id is
    // looked up as a selection is (Lookup).
    virtual SemaStart prepareStart(int mode, const Ticks& startTime, const Ticks& startDate,
                                   const Ticks& repetitionTime, const QString& sequenceId,
                                   const QJsonDocument& customSequence, Lookup lookup) = 0;
    // Started, or why nothing starts (nothing changed then).
    virtual SemaStart startSequence(int mode, const Ticks& startTime, const Ticks& startDate,
                                    const Ticks& repetitionTime, const QVariant& bibNumber) = 0;
    // Under the start light's lock: the run stops and the sequence screen goes.
    virtual void stopSequence() = 0;
    virtual void setIsOff(bool off) = 0;
    virtual void setBibNumber(const boost::optional<int>& bib) = 0;
    virtual void setInfo(const QString& text) = 0;
    virtual void sendStatus(bool forceSend) = 0;
    virtual void setOutputStatusEnabled(bool on) = 0;
    virtual void clearOldStatus() = 0;
    // index 1..3
    virtual qint64 getRepetitionTime(int index) = 0;
    virtual void setRepetitionTime(int index, qint64 ticks) = 0;
    virtual int getRepetitionTimeIndex() = 0;
    // Stores the index and shows it on the light.
    virtual void setRepetitionTimeIndex(int index) = 0;
    // The shortest repetition the selected sequence runs with in the mode
    // in hand (ticks; 0 where nothing repeats).
    virtual qint64 minRepetitionTime() { return 0; }

    // --- Documents ---
    virtual bool setCurrentStartingListId(const QString& id) = 0;
    virtual QString getCurrentStartingListId() = 0;
    virtual bool setCurrentStartingListName(const QString& name) = 0;
    virtual QString getCurrentStartingListName() = 0;
    // An array of the sequence documents' compact texts, built-in ones first.
    virtual QJsonDocument getJsonDocFromAllSequences() = 0;
    // Root of the media folders (empty: the device's).
    virtual QString mediaRoot() = 0;
    virtual void internalFilesChanged() = 0;

    // --- Settings, in the order of the remote settings table ---
    enum Setting {
        Language,
        DateFormat,
        TimeFormat,
        VisualizationMode,
        DisplayboardTimeColor,
        IsHighContrast,
        IsTapHandlerEnabled,
        IsShowTimeOfDay,
        IsCheckFalseStart,
        IsGenerateStart,
        OffMode,
        IsSkipOutOfWindow,
        IsRestartWithNextMinute,
        DelayFalseStart,
        OutputSoundVolume,
        DisplayboardMode,
        PowerSaveTime,
        BrightnessMode,
        Brightness,
        SettingCount
    };
    virtual int setting(Setting which) = 0;
    virtual void setSetting(Setting which, int value) = 0;
    virtual void backgroundConfigChanged() = 0;

    // --- Network ---
    virtual void setWifiEnabled(bool on) = 0;
    virtual bool getWifiEnabled() = 0;
    virtual void setWifiConfig(const QString& ssid, const QString& password) = 0;
    // One map per network: "SSID", "SignalLevel", "Quality", "Selected", ...
    virtual QVariantList getListWifiNetwork() = 0;
    struct Interface {
        QString address, netMask, mode;
    };
    // These two wait for hubd: remote::needs hands their commands to a worker.
    virtual Interface getInterface(const QString& name) = 0;
    struct WifiStatus {
        QString status;
        int statusCode = 0;
        int signalLevel = 0;
    };
    virtual WifiStatus getWifiStatus() = 0;
    // Configures an interface on a settings model of its own and applies it.
    virtual void applyNetworkSettings(const QString& name, const boost::optional<QString>& address,
                                      const boost::optional<QString>& netMask,
                                      const boost::optional<QString>& mode) = 0;

    // --- GPS ---
    virtual bool getGpsEnabled() = 0;
    virtual int getSyncMode() = 0;
    virtual void setSyncMode(int mode) = 0;
    virtual int getTimeZoneShift() = 0;
    virtual void setTimeZoneShift(int minutes) = 0;
    // False once a wireless synchronisation set the clock.
    virtual bool getEnabledSyncGPS() = 0;
    // Each queues its request to the timing daemon and returns. A call not
    // made (too many wait, or its request failed) is told to notMade, with
    // the reason in the user's language, later and on any thread.
    using CalibrationNotMade = std::function<void(const QString& why)>;
    virtual void execCalibration(const CalibrationNotMade& notMade) = 0;
    virtual void checkCalibration(const CalibrationNotMade& notMade) = 0;
    virtual void stopCalibration(const CalibrationNotMade& notMade) = 0;

    // --- System ---
    virtual void bootToRecoveryMode() = 0;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
