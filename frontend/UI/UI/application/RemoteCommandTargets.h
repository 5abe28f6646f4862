// The application's side of the remote commands: the start light, the
// application object and the facades, called from the command thread.
// Whatever touches the screens runs in the GUI thread; daemon queries stay
// in the calling thread.
#pragma once

#include "RemoteTargets.h"
#include "Sema.h"

#include <QPointer>

namespace Vt {
namespace Korvex {
namespace UI {

class Application;

// Implements the remote command interface for the running program. Its only state is the
// application pointer: the start light, the display board and the facades are fetched again for
// each command, so a replaced or missing one is noticed at the next call. Failures come out as
// exceptions, mostly std::runtime_error, and the code that executes a command must be ready to
// catch them.
class RemoteCommandTargets : public RemoteTargets
{
public:
    // The application is not owned. In app(app) the member is set from the parameter of the same
    // name.
    explicit RemoteCommandTargets(Application* app) : app(app) {}

    void setSema(const QString& text, int color) override;
    void setCurrentSequenceSound(int sound) override;
    void refreshDisplay(qint64 showTime) override;
    qint64 today() override;
    // Looks a document up without selecting it; the start light's current sequence and starting
    // list stay as they are.
    Fetched fetch(DocumentKey key, const QString& value, Lookup lookup) override;
    // Throws SequenceNotHeld when a Held lookup misses; otherwise the result tells whether the
    // start light took the sequence.
    bool setCurrentSequenceId(const QString& id, Lookup lookup) override;
    QString getCurrentSequenceId() override;
    bool setCurrentSequenceName(const QString& name, Lookup lookup) override;
    QString getCurrentSequenceName() override;
    bool isInTimingMenu() override;
    void saveCurrentData() override;
    void showHandleSequenceMenu() override;
    // sequenceId goes before customSequence; with both empty the start light is asked without a
    // sequence.
    SemaStart prepareStart(int mode, const Ticks& startTime, const Ticks& startDate, const Ticks& repetitionTime,
                           const QString& sequenceId, const QJsonDocument& customSequence, Lookup lookup) override;
    SemaStart startSequence(int mode, const Ticks& startTime, const Ticks& startDate, const Ticks& repetitionTime,
                            const QVariant& bibNumber) override;
    void stopSequence() override;
    void setIsOff(bool off) override;
    void setBibNumber(const boost::optional<int>& bib) override;
    void setInfo(const QString& text) override;
    void sendStatus(bool forceSend) override;
    void setOutputStatusEnabled(bool on) override;
    void clearOldStatus() override;
    // The slots are numbered from 1, and anything but 1 or 2 means the third.
    qint64 getRepetitionTime(int index) override;
    void setRepetitionTime(int index, qint64 ticks) override;
    int getRepetitionTimeIndex() override;
    void setRepetitionTimeIndex(int index) override;
    qint64 minRepetitionTime() override;

    bool setCurrentStartingListId(const QString& id) override;
    QString getCurrentStartingListId() override;
    bool setCurrentStartingListName(const QString& name) override;
    QString getCurrentStartingListName() override;
    QJsonDocument getJsonDocFromAllSequences() override;
    QString mediaRoot() override { return QString(); }
    void internalFilesChanged() override;

    int setting(Setting which) override;
    void setSetting(Setting which, int value) override;
    void backgroundConfigChanged() override;

    void setWifiEnabled(bool on) override;
    bool getWifiEnabled() override;
    void setWifiConfig(const QString& ssid, const QString& password) override;
    QVariantList getListWifiNetwork() override;
    Interface getInterface(const QString& name) override;
    WifiStatus getWifiStatus() override;
    void applyNetworkSettings(const QString& name, const boost::optional<QString>& address,
                              const boost::optional<QString>& netMask, const boost::optional<QString>& mode) override;

    bool getGpsEnabled() override;
    int getSyncMode() override;
    void setSyncMode(int mode) override;
    int getTimeZoneShift() override;
    void setTimeZoneShift(int minutes) override;
    bool getEnabledSyncGPS() override;
    void execCalibration(const CalibrationNotMade& notMade) override;
    void checkCalibration(const CalibrationNotMade& notMade) override;
    void stopCalibration(const CalibrationNotMade& notMade) override;

    void bootToRecoveryMode() override;

private:
    // Callers read their results right after it returns, so it must come back normally only when
    // fn has run.
    void gui(const std::function<void()>& fn);
    // Expects to be in the GUI thread already and takes the start light's mutex itself.
    void setDisplayboardMode(int value);
    // Common last step of selecting by id and by name: checks the lookup result, then selects it
    // in the GUI thread.
    bool selectFound(const Sema::SequenceFound& found, Lookup lookup);
    // Turns null by itself when the application object is destroyed.
    QPointer<Application> app;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
