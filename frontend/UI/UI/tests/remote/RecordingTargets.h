// The start light, application and facades as the remote commands see
// them: every call recorded as a line, the values asked for kept here.
#pragma once

#include "RemoteTargets.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <vector>

namespace remotetest {

using namespace Vt::Korvex::UI;

// Tests compare calls as a whole list, so the wording, the blanks and the order of the lines are
// part of what they rely on, and so is what leaves no line, such as the getters. The public fields
// are the answers a test sets before it runs a command. The class stays copyable because the
// tables reset it by assignment.
class RecordingTargets : public RemoteTargets
{
public:
    // The array has no initial values of its own, so every setting starts at 0 here.
    RecordingTargets() { settings.fill(0); }

    // An empty text leaves its place empty: colour 4 without a text reads "setSema  4", with two
    // blanks.
    void setSema(const QString& text, int color) override { log(QStringLiteral("setSema %1 %2").arg(text).arg(color)); }
    void setCurrentSequenceSound(int sound) override { log(QStringLiteral("sound %1").arg(sound)); }
    void refreshDisplay(qint64 showTime) override { log(QStringLiteral("refresh %1").arg(showTime)); }
    qint64 today() override { return todayTicks; }
    // Held: what the device holds (heldSequences, heldLists) or nothing;
    // everywhere: always an answer. Nothing is recorded.
    Fetched fetch(DocumentKey key, const QString& value, Lookup lookup) override
    {
        // The key chooses between lists and sequences only. Ids and names stand in the same list,
        // so a test has to enter the one its command uses.
        const bool list = key == DocumentKey::StartingListId || key == DocumentKey::StartingListName;
        if (lookup == Lookup::Held && !(list ? heldLists : heldSequences).contains(value))
            return nullptr;
        // Not being null is the whole answer; the number carries no document.
        return std::make_shared<const int>(0);
    }
    // Held: a sequence not held throws before anything is recorded.
    bool setCurrentSequenceId(const QString& id, Lookup lookup) override
    {
        // heldSequences is empty by default, so a Held lookup throws until a test fills it.
        // Throwing before the log line means that a command repeated with the wider lookup leaves
        // one line, not two.
        if (lookup == Lookup::Held && !heldSequences.contains(id))
            throw SequenceNotHeld();
        log(QStringLiteral("sequenceId %1").arg(id));
        // An unknown id has been recorded already, but the current id stays what it was.
        if (!knownSequences.contains(id))
            return false;
        currentSequenceId = id;
        return true;
    }
    QString getCurrentSequenceId() override { return currentSequenceId; }
    bool setCurrentSequenceName(const QString& name, Lookup lookup) override
    {
        if (lookup == Lookup::Held && !heldSequences.contains(name))
            throw SequenceNotHeld();
        log(QStringLiteral("sequenceName %1").arg(name));
        // Unlike the selection by id, this leaves currentSequenceId alone.
        return knownSequences.contains(name);
    }
    QString getCurrentSequenceName() override { return QStringLiteral("Rally"); }
    bool isInTimingMenu() override
    {
        // The callback runs before the field is read, so it can change the answer to this very
        // question.
        if (onTimingMenuAsked)
            onTimingMenuAsked();
        return inTimingMenu;
    }
    void saveCurrentData() override { log(QStringLiteral("saveCurrentData")); }
    void showHandleSequenceMenu() override
    {
        log(QStringLiteral("showSequenceMenu"));
        // With menuOpens false the request is recorded but the screen does not come up, which
        // keeps a start waiting.
        if (menuOpens)
            inTimingMenu = true;
    }
    // The sequence looked up ("custom", "sequenceId ID") and checked as the
    // start light does; selected ("selectCustom", the current id) only when
    // the start would start.
    SemaStart prepareStart(int mode, const Ticks&, const Ticks&, const Ticks& repetition, const QString& id,
                           const QJsonDocument& custom, Lookup lookup) override
    {
        // An id goes before a custom document, so a caller with a custom sequence has to pass an
        // empty id. The current selection counts when neither is given.
        if (!id.isEmpty()) {
            if (lookup == Lookup::Held && !heldSequences.contains(id))
                throw SequenceNotHeld();
            log(QStringLiteral("sequenceId %1").arg(id));
            if (!knownSequences.contains(id))
                return SemaStart::NoSequence;
        } else if (!custom.isNull()) {
            // Kept before the verdict, so a test can look at a refused document too.
            customDoc = custom;
            log(QStringLiteral("custom"));
            if (!acceptCustom)
                return SemaStart::BadSequence;
        } else if (currentSequenceId.isEmpty()) {
            return SemaStart::NoSequence;
        }
        // Applies to mode 1 with a repetition given. With a minimum of 45 s (2250000 ticks at
        // 50000 a second), 30 s (1500000 ticks) is refused; exactly the minimum passes.
        if (mode == 1 && repetition && *repetition < minRepetition)
            return SemaStart::BadRepetitionTime;
        // A refusal set by the test comes after the lookup, so the lines of the lookup are in
        // calls by then.
        if (prepareResult != SemaStart::Started)
            return prepareResult;
        // Selection is the last step: the refusals above return with currentSequenceId unchanged.
        if (!id.isEmpty())
            currentSequenceId = id;
        else if (!custom.isNull())
            log(QStringLiteral("selectCustom"));
        return SemaStart::Started;
    }
    SemaStart startSequence(int mode, const Ticks& start, const Ticks& date, const Ticks& repetition,
                            const QVariant& bib) override
    {
        // Times not given are written as 0 and a bib not given as "-", so a plain manual start
        // reads "start 0 0 0 0 -". A time given as 0 looks the same as none.
        log(QStringLiteral("start %1 %2 %3 %4 %5")
                .arg(mode)
                .arg(start.value_or(0))
                .arg(date.value_or(0))
                .arg(repetition.value_or(0))
                .arg(bib.isValid() ? bib.toString() : QStringLiteral("-")));
        // The line is written before the result is returned, so a start the light refuses shows in
        // calls as well.
        return startResult;
    }
    void stopSequence() override { log(QStringLiteral("stop")); }
    // The bool is formatted as a number: "isOff 1" or "isOff 0".
    void setIsOff(bool off) override { log(QStringLiteral("isOff %1").arg(off)); }
    void setBibNumber(const boost::optional<int>& bib) override
    {
        log(bib ? QStringLiteral("bib %1").arg(*bib) : QStringLiteral("bib -"));
    }
    void setInfo(const QString& text) override { log(QStringLiteral("info %1").arg(text)); }
    void sendStatus(bool force) override { log(QStringLiteral("sendStatus %1").arg(force)); }
    void setOutputStatusEnabled(bool on) override { log(QStringLiteral("outputStatus %1").arg(on)); }
    void clearOldStatus() override { log(QStringLiteral("clearOldStatus")); }
    // Presets count from 1 to 3 here and the array from 0; an index of 0 would read in front of
    // the array.
    qint64 getRepetitionTime(int index) override { return repetitionTimes[index - 1]; }
    void setRepetitionTime(int index, qint64 ticks) override
    {
        repetitionTimes[index - 1] = ticks;
        log(QStringLiteral("repetition%1 %2").arg(index).arg(ticks));
    }
    // The choice counts from 0, unlike the index of getRepetitionTime: 2 chooses RepetitionTime3.
    int getRepetitionTimeIndex() override { return repetitionIndex; }
    qint64 minRepetitionTime() override { return minRepetition; }
    void setRepetitionTimeIndex(int index) override
    {
        repetitionIndex = index;
        log(QStringLiteral("repetitionIndex %1").arg(index));
    }

    bool setCurrentStartingListId(const QString& id) override
    {
        // Recorded first, so selecting an unknown list also leaves its line.
        log(QStringLiteral("listId %1").arg(id));
        return knownLists.contains(id);
    }
    QString getCurrentStartingListId() override { return QStringLiteral("L1"); }
    bool setCurrentStartingListName(const QString& name) override
    {
        log(QStringLiteral("listName %1").arg(name));
        return knownLists.contains(name);
    }
    QString getCurrentStartingListName() override { return QStringLiteral("Juniors"); }
    QJsonDocument getJsonDocFromAllSequences() override
    {
        // A null document means that no list could be made; an empty array would be a list without
        // sequences.
        return noSequenceList ? QJsonDocument() : QJsonDocument(allSequences);
    }
    QString mediaRoot() override { return root; }
    void internalFilesChanged() override { log(QStringLiteral("internalFilesChanged")); }

    int setting(Setting which) override { return settings[which]; }
    void setSetting(Setting which, int value) override
    {
        settings[which] = value;
        // The setting is written as its enumerator's number, so expected lines are best built from
        // the enumerator.
        log(QStringLiteral("set %1 %2").arg(int(which)).arg(value));
    }
    void backgroundConfigChanged() override { log(QStringLiteral("stored")); }

    void setWifiEnabled(bool on) override { log(QStringLiteral("wifi %1").arg(on)); }
    bool getWifiEnabled() override { return true; }
    void setWifiConfig(const QString& ssid, const QString& password) override
    {
        // The form of arg with two texts fills both places in one pass, so a percent sign in the
        // network name is not taken for the second place.
        log(QStringLiteral("wifiConfig %1 %2").arg(ssid, password));
    }
    QVariantList getListWifiNetwork() override { return networks; }
    Interface getInterface(const QString& name) override
    {
        // eth0 has an address of its own; other names get the wireless one.
        return {name == QLatin1String("eth0") ? QStringLiteral("10.0.0.2") : QStringLiteral("192.168.1.10"),
                QStringLiteral("255.255.255.0"), QStringLiteral("dhcp")};
    }
    WifiStatus getWifiStatus() override { return {QStringLiteral("Connected"), 3, -51}; }
    void applyNetworkSettings(const QString& name, const boost::optional<QString>& address,
                              const boost::optional<QString>& netMask, const boost::optional<QString>& mode) override
    {
        log(QStringLiteral("apply %1 %2 %3 %4")
                .arg(name, address.value_or(QStringLiteral("-")), netMask.value_or(QStringLiteral("-")),
                     mode.value_or(QStringLiteral("-"))));
    }

    bool getGpsEnabled() override { return true; }
    int getSyncMode() override { return syncMode; }
    void setSyncMode(int mode) override
    {
        syncMode = mode;
        log(QStringLiteral("syncMode %1").arg(mode));
    }
    int getTimeZoneShift() override { return shift; }
    void setTimeZoneShift(int minutes) override
    {
        shift = minutes;
        log(QStringLiteral("shift %1").arg(minutes));
    }
    bool getEnabledSyncGPS() override { return enabledSyncGPS; }
    // A call refused (calibrationRefusal not empty) is told at once; one
    // whose request fails later is kept in calibrationNotMade for the test.
    void execCalibration(const CalibrationNotMade& notMade) override { calibration("execCalibration", notMade); }
    void checkCalibration(const CalibrationNotMade& notMade) override { calibration("checkCalibration", notMade); }
    void stopCalibration(const CalibrationNotMade& notMade) override { calibration("stopCalibration", notMade); }
    void calibration(const char* call, const CalibrationNotMade& notMade)
    {
        // The line and the callback are kept before a refusal is told. The refusal calls back from
        // within this call, so the caller has to be ready for the callback before its request
        // returns.
        log(QLatin1String(call));
        calibrationNotMade.push_back(notMade);
        if (!calibrationRefusal.isEmpty())
            notMade(calibrationRefusal);
    }
    QString calibrationRefusal;
    std::vector<CalibrationNotMade> calibrationNotMade;
    void bootToRecoveryMode() override { log(QStringLiteral("bootToRecovery")); }

    void log(const QString& line) { calls << line; }

    QStringList calls;
    // Ids and names share the list because both kinds of lookup just ask whether it contains the
    // text.
    QStringList knownSequences{QStringLiteral("S1"), QStringLiteral("Rally")};
    // Those of them the device holds without reading a drive.
    QStringList heldSequences;
    QStringList knownLists{QStringLiteral("L1"), QStringLiteral("Juniors")};
    QStringList heldLists;
    // Selected from the start, so a start without an id works; a test clears it to get NoSequence.
    QString currentSequenceId = QStringLiteral("S1");
    QString root;
    QJsonArray allSequences;
    bool noSequenceList = false;  // the start light found too much to list
    QVariantList networks;
    QJsonDocument customDoc;
    bool acceptCustom = true;
    SemaStart prepareResult = SemaStart::Started;
    SemaStart startResult = SemaStart::Started;
    bool inTimingMenu = true;
    bool menuOpens = true;
    bool enabledSyncGPS = true;
    qint64 todayTicks = 1000000000;
    // With 0 no repetition time is too short.
    qint64 minRepetition = 0;
    std::array<qint64, 3> repetitionTimes{{0, 0, 0}};
    int repetitionIndex = 0;
    int syncMode = 0;
    int shift = 0;
    std::array<int, SettingCount> settings;
    std::function<void()> onTimingMenuAsked;
};

}  // namespace remotetest
