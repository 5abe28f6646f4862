/*
 * Carries out remote commands on the start light, the application object and the device facades. A
 * typical method wraps its work in a lambda and hands it to gui(), which runs it in the GUI
 * thread; results come back through locals captured by reference. Documents are looked up
 * beforehand in the calling thread, and the GUI thread only applies the finished result. Failures
 * travel as exceptions: need() throws for a missing object, gui() for a call not taken in time,
 * and the lookups for a stopped read or a sequence that is not held.
 */
#include "RemoteCommandTargets.h"

#include "Application.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "FileSystemProxyModel.h"
#include "GPS.h"
#include "GuiCall.h"
#include "Sema.h"
#include "SystemHw.h"
#include "bizpower.h"

#include <QDebug>
#include <QJsonArray>
#include <QMutexLocker>

#include <optional>
#include <stdexcept>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {

// Hands the pointer back unchanged or throws, so that a call can be chained on the result. For a
// null GPS facade the message reads "GPS facade not available".
template <class T>
T* need(T* object, const char* what)
{
    if (!object)
        throw std::runtime_error(std::string(what) + " not available");
    return object;
}

// A read the program's stop cut short found nothing: no answer, no change.
void throwIfReadingStopped()
{
    if (FileSystemProxyModel::readingStopped())
        throw std::runtime_error("the documents were not read, the program stops");
}

}  // namespace

void RemoteCommandTargets::gui(const std::function<void()>& fn)
{
    // The QPointer reads null once the application object is destroyed; need() turns that into an
    // exception before anything is handed to the GUI thread.
    Application* a = need(app.data(), "application");
    // Throwing here keeps a caller from returning its preset local as if it were an answer. The
    // lambdas hold references to the callers' locals, so they rely on GuiCall::run not running fn
    // after it has returned.
    if (!GuiCall::run(a, fn))
        throw std::runtime_error("the GUI thread did not take the call in time");
}

// Macros, not stored pointers: the getter is called anew at each use, and inside a gui() lambda
// that means in the GUI thread. They need the member app in scope.
#define SEMA need(app->getSema(), "start light")
#define SYS need(app->getSystemHw(), "system facade")
#define GPSF need(app->getGps(), "GPS facade")

void RemoteCommandTargets::setSema(const QString& text, int color)
{
    gui([&] { SEMA->setSema(text, static_cast<SemaEnum::SemaColor>(color)); });
}

void RemoteCommandTargets::setCurrentSequenceSound(int sound)
{
    gui([&] { SEMA->setCurrentSequenceSound(sound); });
}

void RemoteCommandTargets::refreshDisplay(qint64 showTime)
{
    gui([&] { need(app->getDisplayboard(), "display board")->refresh(showTime); });
}

qint64 RemoteCommandTargets::today()
{
    return DateTime::getDate();
}

// Documents are read here, on the command thread: the GUI thread only puts
// in what was found.
bool RemoteCommandTargets::selectFound(const Sema::SequenceFound& found, Lookup lookup)
{
    // Must come before the test of found: a read cut short also finds nothing and would otherwise
    // be reported as a sequence that is not held.
    throwIfReadingStopped();
    // A miss is an exception only for a Held lookup. For another lookup the empty result goes on
    // to selectSequence, whose answer becomes the return value.
    if (!found.found && lookup == Lookup::Held)
        throw SequenceNotHeld();
    bool ok = false;
    gui([&] { ok = SEMA->selectSequence(found); });
    return ok;
}

// Read here, on the command's worker; the built-in sequences are no files.
RemoteTargets::Fetched RemoteCommandTargets::fetch(DocumentKey key, const QString& value, Lookup lookup)
{
    // Only sequences have built-in entries, so a starting list key goes straight to the files.
    if (key == DocumentKey::SequenceId || key == DocumentKey::SequenceName) {
        const Sema* sema = need(need(app.data(), "application")->getSema(), "start light");
        // Walks the enum values from the first to the last built-in type, both included. A new
        // built-in type must lie within these bounds to be found here.
        for (int type = SemaEnum::SEMA_SEQUENCE_ALPINE_SKI; type <= SemaEnum::SEMA_SEQUENCE_UPHILL_COUNTDOWN; ++type) {
            const QString builtIn = key == DocumentKey::SequenceId ? sema->getIdFromSequenceType(type)
                                                                   : sema->getNameFromSequenceType(type);
            // An exact match ends the search without touching a file. The handle then points to
            // the type number, so it is non-null even for a type whose value is 0.
            if (builtIn == value)
                return std::make_shared<const int>(type);
        }
    }
    using F = FileSystemProxyModel::DocumentKey;
    // Translates the interface's key into the file model's own. The last arm takes whatever is
    // left, so a further DocumentKey needs an arm of its own or it would be searched as a starting
    // list name.
    const F fileKey = key == DocumentKey::SequenceId     ? F::SequenceId
                      : key == DocumentKey::SequenceName ? F::SequenceName
                      : key == DocumentKey::StartingListId ? F::StartingListId
                                                           : F::StartingListName;
    return FileSystemProxyModel::fetchDocument(fileKey, value, lookup == Lookup::Held);
}

bool RemoteCommandTargets::setCurrentSequenceId(const QString& id, Lookup lookup)
{
    // The search runs in the calling thread before selectFound is entered; only the selection goes
    // through gui(). The Held lookup is passed down as true.
    return selectFound(need(need(app.data(), "application")->getSema(), "start light")
                      ->findSequenceById(id, lookup == Lookup::Held),
                  lookup);
}

QString RemoteCommandTargets::getCurrentSequenceId()
{
    QString id;
    gui([&] { id = SEMA->getCurrentSequenceId(); });
    return id;
}

bool RemoteCommandTargets::setCurrentSequenceName(const QString& name, Lookup lookup)
{
    return selectFound(need(need(app.data(), "application")->getSema(), "start light")
                      ->findSequenceByName(name, lookup == Lookup::Held),
                  lookup);
}

QString RemoteCommandTargets::getCurrentSequenceName()
{
    QString name;
    gui([&] { name = SEMA->getCurrentSequenceName(); });
    return name;
}

bool RemoteCommandTargets::isInTimingMenu()
{
    bool shown = false;
    gui([&] { shown = app->getIsInTimingMenu(); });
    return shown;
}

void RemoteCommandTargets::saveCurrentData()
{
    gui([&] { SEMA->saveCurrentData(); });
}

void RemoteCommandTargets::showHandleSequenceMenu()
{
    // The type is read in the same GUI call that emits the signal, so no other GUI event can
    // change it in between.
    gui([&] { emit app->showHandleSequenceMenu(SEMA->getSequenceType()); });
}

// The sequence is looked for here, on the command thread; the GUI thread
// checks it against the light and selects it in one go.
SemaStart RemoteCommandTargets::prepareStart(int mode, const Ticks& startTime, const Ticks& startDate,
                                             const Ticks& repetitionTime, const QString& sequenceId,
                                             const QJsonDocument& customSequence, Lookup lookup)
{
    Sema::SequenceFound found;
    // Stays false when neither an id nor a document came; the start light then gets a null pointer
    // instead of an empty result. When both came, the id wins and the document is not looked at.
    const bool given = !sequenceId.isEmpty() || !customSequence.isNull();
    if (!sequenceId.isEmpty()) {
        found = need(need(app.data(), "application")->getSema(), "start light")
                    ->findSequenceById(sequenceId, lookup == Lookup::Held);
        // Same order as in selectFound: first whether the read was stopped, then whether something
        // was found.
        throwIfReadingStopped();
        if (!found.found && lookup == Lookup::Held)
            throw SequenceNotHeld();
    } else if (!customSequence.isNull()) {
        found = Sema::sequenceFromDocument(customSequence);
        // A document that yields no sequence ends the command here, before the GUI thread is
        // troubled.
        if (!found.found)
            return SemaStart::BadSequence;
    }
    SemaStart result = SemaStart::NoSequence;
    gui([&] {
        // found lives on the calling thread's stack, so the pointer holds only for the length of
        // this call.
        result = SEMA->prepareStart(static_cast<SemaEnum::SemaSequenceMode>(mode), startTime, startDate,
                                    repetitionTime, given ? &found : nullptr);
    });
    return result;
}

SemaStart RemoteCommandTargets::startSequence(int mode, const Ticks& startTime, const Ticks& startDate,
                                              const Ticks& repetitionTime, const QVariant& bibNumber)
{
    SemaStart result = SemaStart::NoSequence;
    gui([&] {
        result = SEMA->startSequence(static_cast<SemaEnum::SemaSequenceMode>(mode), startTime, startDate,
                                     repetitionTime, bibNumber);
    });
    return result;
}

void RemoteCommandTargets::stopSequence()
{
    gui([&] {
        Sema* sema = SEMA;
        // The status change and the signal happen under the start light's mutex, so another holder
        // of that mutex sees the run either still on or fully stopped.
        QMutexLocker lock(&sema->mutex);
        sema->setSequenceStatus(false);
        emit app->hideHandleSequenceMenu();
    });
}

void RemoteCommandTargets::setIsOff(bool off)
{
    gui([&] { SEMA->setIsOff(off); });
}

void RemoteCommandTargets::setBibNumber(const boost::optional<int>& bib)
{
    gui([&] { SEMA->setBibNumber(bib); });
}

void RemoteCommandTargets::setInfo(const QString& text)
{
    gui([&] { SEMA->setInfo(text); });
}

void RemoteCommandTargets::sendStatus(bool forceSend)
{
    gui([&] { SEMA->sendStatus(forceSend); });
}

void RemoteCommandTargets::setOutputStatusEnabled(bool on)
{
    gui([&] { SEMA->isOutputStatusEnabled = on; });
}

void RemoteCommandTargets::clearOldStatus()
{
    gui([&] { SEMA->clearOldStatus(); });
}

qint64 RemoteCommandTargets::getRepetitionTime(int index)
{
    qint64 ticks = 0;
    gui([&] {
        // Index 1 and 2 have their own slot; every other value means the third, so 3 and 7 give
        // the same result.
        ticks = index == 1 ? app->getRepetitionTime1()
                           : index == 2 ? app->getRepetitionTime2() : app->getRepetitionTime3();
    });
    return ticks;
}

void RemoteCommandTargets::setRepetitionTime(int index, qint64 ticks)
{
    gui([&] {
        // Has to keep the same mapping as getRepetitionTime, or a value written under an index
        // would be read back from another slot.
        if (index == 1)
            app->setRepetitionTime1(ticks);
        else if (index == 2)
            app->setRepetitionTime2(ticks);
        else
            app->setRepetitionTime3(ticks);
    });
}

int RemoteCommandTargets::getRepetitionTimeIndex()
{
    int index = 0;
    gui([&] { index = app->getRepetitionTimeIndex(); });
    return index;
}

void RemoteCommandTargets::setRepetitionTimeIndex(int index)
{
    gui([&] {
        // Stored before the display call, which is given no index of its own.
        app->setRepetitionTimeIndex(index);
        SEMA->displayRepetitionTimeIndex();
    });
}

qint64 RemoteCommandTargets::minRepetitionTime()
{
    qint64 ticks = 0;
    gui([&] { ticks = SEMA->getMinRepetitionTime(); });
    return ticks;
}

bool RemoteCommandTargets::setCurrentStartingListId(const QString& id)
{
    // Searched in the calling thread. There is no Lookup for starting lists: a miss is not thrown
    // but handed to takeStartingList, whose answer is returned.
    const Sema::StartingListFound found = Sema::findStartingListById(id);
    throwIfReadingStopped();
    bool ok = false;
    gui([&] { ok = SEMA->takeStartingList(found); });
    return ok;
}

QString RemoteCommandTargets::getCurrentStartingListId()
{
    QString id;
    gui([&] { id = SEMA->getCurrentStartingListId(); });
    return id;
}

bool RemoteCommandTargets::setCurrentStartingListName(const QString& name)
{
    const Sema::StartingListFound found = Sema::findStartingListByName(name);
    // Without this check a stopped read would reach the start light looking like a name that does
    // not exist.
    throwIfReadingStopped();
    bool ok = false;
    gui([&] { ok = SEMA->takeStartingList(found); });
    return ok;
}

QString RemoteCommandTargets::getCurrentStartingListName()
{
    QString name;
    gui([&] { name = SEMA->getCurrentStartingListName(); });
    return name;
}

// Reads the folders on the command thread; the start light's lock is taken
// only for the built-in sequences.
QJsonDocument RemoteCommandTargets::getJsonDocFromAllSequences()
{
    QJsonDocument all = need(need(app.data(), "application")->getSema(), "start light")->getJsonDocFromAllSequences();
    // A list cut short by the program's stop may lack entries, so it is dropped instead of being
    // sent as the full one.
    throwIfReadingStopped();
    return all;
}

void RemoteCommandTargets::internalFilesChanged()
{
    gui([&] { emit app->internalFilesChanged(); });
}

int RemoteCommandTargets::setting(Setting which)
{
    // Remains the answer for SettingCount, which is no setting.
    int value = 0;
    gui([&] {
        // There is no default label, so the compiler can warn when a new Setting has no case. Some
        // values are plain members of the start light or the system facade; they are read in the
        // GUI thread like the ones behind getters. A new case needs its counterpart in setSetting.
        switch (which) {
        case Language: value = app->getCurrentLanguage(); break;
        case DateFormat: value = app->getDateFormat(); break;
        case TimeFormat: value = app->getTimeFormat(); break;
        case VisualizationMode: value = SEMA->visualizationMode; break;
        case DisplayboardTimeColor: value = app->getDisplayboardTimeColor(); break;
        case IsHighContrast: value = app->getIsHighContrast(); break;
        case IsTapHandlerEnabled: value = app->getIsTapHandlerEnabled(); break;
        case IsShowTimeOfDay: value = SEMA->isShowTimeOfDay; break;
        case IsCheckFalseStart: value = SEMA->isCheckFalseStart; break;
        case IsGenerateStart: value = SEMA->isGenerateStart; break;
        case OffMode: value = SEMA->offMode; break;
        case IsSkipOutOfWindow: value = SEMA->isSkipOutOfWindow; break;
        case IsRestartWithNextMinute: value = SEMA->isRestartWithNextMinute; break;
        case DelayFalseStart: value = SEMA->delayFalseStart; break;
        case OutputSoundVolume: value = SYS->outputSoundVolume; break;
        case DisplayboardMode: value = app->getDisplayboardMode(); break;
        case PowerSaveTime: value = SYS->powerSaveTime; break;
        case BrightnessMode: value = SYS->brightnessMode; break;
        case Brightness: value = SYS->brightness; break;
        case SettingCount: break;
        }
    });
    return value;
}

void RemoteCommandTargets::setSetting(Setting which, int value)
{
    // The facades' setters take effect here or queue their daemon request;
    // none waits on the GUI thread.
    gui([&] {
        // Every setting arrives as an int. For flags any non-zero value means on, so 2 switches on
        // just as 1 does. Enum values are cast as they come, so their range is the caller's to
        // keep.
        switch (which) {
        case Language: app->setCurrentLanguage(static_cast<LumoraEnum::Language>(value)); break;
        case DateFormat: app->setDateFormat(value); break;
        case TimeFormat: app->setTimeFormat(value); break;
        case VisualizationMode: SEMA->setVisualizationMode(static_cast<SemaEnum::VisualizationMode>(value)); break;
        case DisplayboardTimeColor: app->setDisplayboardTimeColor(value); break;
        case IsHighContrast: app->setIsHighContrast(value != 0); break;
        case IsTapHandlerEnabled: app->setIsTapHandlerEnabled(value != 0); break;
        case IsShowTimeOfDay: SEMA->setIsShowTimeOfDay(value != 0); break;
        case IsCheckFalseStart: SEMA->setIsCheckFalseStart(value != 0); break;
        case IsGenerateStart: SEMA->setIsGenerateStart(value != 0); break;
        case OffMode: SEMA->setOffMode(static_cast<SemaEnum::SemaOffMode>(value)); break;
        case IsSkipOutOfWindow: SEMA->setIsSkipOutOfWindow(value != 0); break;
        case IsRestartWithNextMinute: SEMA->setIsRestartWithNextMinute(value != 0); break;
        case DelayFalseStart: SEMA->setDelayFalseStart(value); break;
        case OutputSoundVolume: SYS->setOutputSoundVolume(value); break;
        // Called directly, as this lambda already runs in the GUI thread; the member function may
        // have to end a run before it passes the mode on.
        case DisplayboardMode: setDisplayboardMode(value); break;
        case PowerSaveTime: SYS->setPowerSaveTime(value); break;
        case BrightnessMode: SYS->setBrightnessMode(value); break;
        case Brightness: SYS->setBrightness(static_cast<unsigned short>(value)); break;
        case SettingCount: break;
        }
    });
}

// GUI thread. The display board takes the light from the start light: a
// run still on ends as a remote stop ends it (its events kept, the sequence
// screen goes), and every link is told at once, before the mode changes and
// again after.
void RemoteCommandTargets::setDisplayboardMode(int value)
{
    Sema* sema = SEMA;
    // Held to the end of the function, so that the run status tested next cannot be changed by
    // another holder of the mutex before the mode is set.
    QMutexLocker lock(&sema->mutex);
    // True only when the mode changes to DISPLAYBOARD_MODE while a run is on. Asking for that mode
    // again, or for another one, leaves the run alone. It is worked out once, up front, because
    // the steps below change both the status and the mode it reads: asked again at the end it
    // would be false and the second status would not go out.
    const bool endsRun = value == LumoraEnum::DISPLAYBOARD_MODE && value != app->getDisplayboardMode() &&
                         sema->getSequenceStatus();
    if (endsRun) {
        sema->setSequenceStatus(false);
        emit app->hideHandleSequenceMenu();
        sema->sendStatus(true);
        qInfo("Remote settings: the display board ends the run");
    }
    app->setDisplayboardMode(value);
    if (endsRun)
        sema->sendStatus(true);
}

void RemoteCommandTargets::backgroundConfigChanged()
{
    gui([&] { emit app->backgroundConfigChanged(); });
}

void RemoteCommandTargets::setWifiEnabled(bool on)
{
    // Queued: the facade asks hubd on its worker, never on the GUI thread.
    need(app->getSystemHw(), "system facade")->setWifiEnabled(on);
}

bool RemoteCommandTargets::getWifiEnabled()
{
    bool on = false;
    gui([&] { on = SYS->getWifiEnabled(); });
    return on;
}

void RemoteCommandTargets::setWifiConfig(const QString& ssid, const QString& password)
{
    SYS->setWifiConfig(ssid, password);
}

QVariantList RemoteCommandTargets::getListWifiNetwork()
{
    return SYS->getListWifiNetwork();
}

// A link's worker asks these (remote::needs): they wait for
// hubd through the facade's hubd worker, which the program's stop cuts short.
RemoteTargets::Interface RemoteCommandTargets::getInterface(const QString& name)
{
    // Not wrapped in gui(): waiting for hubd there would freeze the screens.
    SystemHw* sys = need(need(app.data(), "application")->getSystemHw(), "system facade");
    const SystemHw::NetInfo info = sys->interfaceNow(name);
    // Filled by position, so the order must follow the fields of RemoteTargets::Interface.
    return {info.address, info.netmask, info.mode};
}

RemoteTargets::WifiStatus RemoteCommandTargets::getWifiStatus()
{
    WifiStatus status;
    // All three values are read in one GUI call, so no GUI event can come between them and mix an
    // old state with a new level.
    gui([&] {
        SystemHw* sys = SYS;
        status.status = sys->wifiStatusString;
        status.statusCode = static_cast<int>(sys->wifiStatus);
        status.signalLevel = sys->wifiSignalLevel;
    });
    return status;
}

void RemoteCommandTargets::applyNetworkSettings(const QString& name, const boost::optional<QString>& address,
                                                const boost::optional<QString>& netMask,
                                                const boost::optional<QString>& mode)
{
    // The remote interface uses boost::optional, the facade std::optional. An unset value becomes
    // nullopt while an empty string stays a value, so the facade can tell the two apart.
    const auto optional = [](const boost::optional<QString>& v) { return v ? std::optional<QString>(*v) : std::nullopt; };
    // Runs in the calling thread, like getInterface.
    need(need(app.data(), "application")->getSystemHw(), "system facade")
        ->applyInterfaceNow(name, optional(address), optional(netMask), optional(mode));
}

bool RemoteCommandTargets::getGpsEnabled()
{
    bool on = false;
    gui([&] { on = GPSF->isEnabled(); });
    return on;
}

int RemoteCommandTargets::getSyncMode()
{
    int mode = 0;
    gui([&] { mode = GPSF->getSyncMode(); });
    return mode;
}

void RemoteCommandTargets::setSyncMode(int mode)
{
    GPSF->setSyncMode(static_cast<GPSEnum::GPSSyncMode>(mode));
}

int RemoteCommandTargets::getTimeZoneShift()
{
    int shift = 0;
    gui([&] { shift = GPSF->getTimeZoneShift(); });
    return shift;
}

void RemoteCommandTargets::setTimeZoneShift(int minutes)
{
    GPSF->setTimeZoneShift(minutes);
}

bool RemoteCommandTargets::getEnabledSyncGPS()
{
    return need(app.data(), "application")->getEnabledSyncGPS();
}

void RemoteCommandTargets::execCalibration(const CalibrationNotMade& notMade)
{
    // notMade is only passed on, not called here. If the call does not reach the GUI thread, the
    // caller learns it from the exception of gui() instead. The other two calibration commands
    // work the same way.
    gui([&] { GPSF->execCalibration(notMade); });
}

void RemoteCommandTargets::checkCalibration(const CalibrationNotMade& notMade)
{
    gui([&] { GPSF->checkCalibration(notMade); });
}

void RemoteCommandTargets::stopCalibration(const CalibrationNotMade& notMade)
{
    gui([&] { GPSF->stopCalibration(notMade); });
}

void RemoteCommandTargets::bootToRecoveryMode()
{
    // Queued to the facade's voltd worker; nothing else restarts the device.
    SYS->bootToRecoveryMode();
    // A missing facade throws above, so this line is logged only after the request was handed
    // over.
    qInfo().noquote() << "Restart into the recovery system asked of the power daemon";
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
