/*
 * Keeps the GPS daemon (navd) and the timing daemon (chronod) at the set-up the user chose, and
 * turns their events into signals and messages to the links. init() reads the settings, subscribes
 * to both daemons and posts the first set-up. A later change or a returning daemon goes through
 * refreshGPS() to runSetup() on the worker, whose result onSetupDone() takes on the GUI thread,
 * retrying after a growing delay. Calibration calls and satellite lists use the same worker.
 * Separate mutexes guard the receiver's status, the synchronisation status, the set-up record and
 * the waiting calibration call.
 */
#include "GPS.h"

#include "AppSettings.h"
#include "GuiCall.h"
#include "OwnerOnlySettings.h"
#include "Utils.h"
#include "bizgps.h"
#include "biztu.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QMutexLocker>
#include <QCoreApplication>
#include <QSettings>
#include <QThread>

#include <algorithm>

namespace Vt {
namespace Korvex {
namespace UI {

const QString GPS::JSON_HEADER = QStringLiteral("GPS");
const QString GPS::DEFAULT_SETTINGS_FILE = QStringLiteral("/mnt/config/Lumora.ini");

namespace {
const QString KEY_SYNC_MODE = QStringLiteral("GPSSyncMode");
const QString KEY_TIME_ZONE_SHIFT = QStringLiteral("GPSTimeZoneShift");
// These two are job keys of the worker, not settings: a request posted under one replaces the
// request still waiting under it.
const QString KEY_SETUP = QStringLiteral("setup");
const QString KEY_SATELLITES = QStringLiteral("satellites");
// Tests: how long waitForSetup() waits for the worker at most.
constexpr int WAIT_FOR_SETUP_MS = 60000;

// A daemon's event port came or went: one that goes has lost what it had
// of the set-up. True when the one there lacks `wanted`.
template <class T>
bool notePeer(bool up, bool& isUp, unsigned& goings, std::optional<T>& has, const T& wanted)
{
    isUp = up;
    if (!up) {
        // The count shows runSetup() that a daemon went while it was being asked, even when it is
        // back by the time the call returns.
        ++goings;
        has.reset();
    }
    // An empty optional differs from any value, so a daemon that has confirmed nothing yet counts
    // as lacking the set-up.
    return up && has != wanted;
}
}  // namespace

// The two call clients are given factories that look up the address when they run, so an address
// from setAddresses() holds for clients made after it.
GPS::GPS(QObject* parent, const QString& settingsFile)
    : QObject(parent),
      settingsFile(settingsFile),
      navdCalls([this] { return std::make_unique<BizMQ::BizGPS>(navd(), BizMQ::BizMQ::Mode::CallsOnly); }),
      chronodCalls([this] { return std::make_unique<BizMQ::BizTU>(chronod(), BizMQ::BizMQ::Mode::CallsOnly); }),
      worker(QStringLiteral("GPS facade"))
{
    calibrationTimer.setInterval(1000);
    calibrationTimer.setSingleShot(false);
    connect(&calibrationTimer, &QTimer::timeout, this, &GPS::onCalibrationTick);
    setupRetry.setSingleShot(true);
    // Goes to postSetup() directly, because refreshGPS() would set the back-off to its first delay
    // again.
    connect(&setupRetry, &QTimer::timeout, this, [this] { postSetup(true); });
}

GPS::~GPS()
{
    // The worker's jobs hold this, so its thread has to end before the members go.
    shutdown();
}

// Also resets the delay in use, so the next retry waits firstMs whatever came before.
void GPS::setSetupRetry(int firstMs, int longestMs)
{
    setupRetryFirstMs = firstMs;
    setupRetryLongestMs = longestMs;
    setupRetryMs = firstMs;
}

// Has to come before init() to reach the subscribers: makeSubscribers() reads the addresses once
// and keeps a client it has made.
void GPS::setAddresses(const kv8zmq::Address& navd, const kv8zmq::Address& chronod)
{
    navdAddress = navd;
    chronodAddress = chronod;
}

kv8zmq::Address GPS::navd() const
{
    return navdAddress ? *navdAddress : BizMQ::BizGPS::defaultAddress();
}

kv8zmq::Address GPS::chronod() const
{
    return chronodAddress ? *chronodAddress : BizMQ::BizTU::defaultAddress();
}

// The GUI thread's clients carry the events only: made without a request,
// they never wait, and their subscription stands whether or not the daemons
// run yet. The daemons' coming and going is watched: a restarted chronod
// has lost the mode, a restarted navd the receiver's switch.
void GPS::makeSubscribers()
{
    // The two clients are made independently, so a failure of one leaves the other working. One
    // that exists is kept, which avoids connecting its events twice.
    if (!bizGPS) {
        try {
            bizGPS = std::make_unique<BizMQ::BizGPS>(navd(), BizMQ::BizMQ::Mode::Subscribe);
            connect(bizGPS.get(), &BizMQ::BizGPS::eventEventStatus, this, &GPS::checkStatus);
            bizGPS->setEventPeerHandler([this](bool up) { onNavdPeer(up); });
        } catch (const std::exception& e) {
            qCritical("GPS: no client of the GPS daemon: %s", e.what());
        }
    }
    if (!bizTU) {
        try {
            bizTU = std::make_unique<BizMQ::BizTU>(chronod(), BizMQ::BizMQ::Mode::Subscribe);
            connect(bizTU.get(), &BizMQ::BizTU::eventGPSSyncReceived, this, &GPS::checkTuSyncStatus);
            connect(bizTU.get(), &BizMQ::BizTU::eventCalibCheckStatusReceived, this, &GPS::onCalibCheckStatus);
            connect(bizTU.get(), &BizMQ::BizTU::eventCalibCheckResultReceived, this, &GPS::onCalibCheckResult);
            connect(bizTU.get(), &BizMQ::BizTU::eventCalibCheckErrorReceived, this, &GPS::onCalibCheckError);
            connect(bizTU.get(), &BizMQ::BizTU::eventCalibStatusReceived, this, &GPS::onCalibStatus);
            connect(bizTU.get(), &BizMQ::BizTU::eventCalibResultReceived, this, &GPS::onCalibResult);
            connect(bizTU.get(), &BizMQ::BizTU::eventCalibErrorReceived, this, &GPS::onCalibError);
            bizTU->setEventPeerHandler([this](bool up) { onChronodPeer(up); });
        } catch (const std::exception& e) {
            qCritical("GPS: no client of the timing daemon: %s", e.what());
        }
    }
}

void GPS::init()
{
    {
        QMutexLocker lock(&mutexTuSyncStatus);
        tuStatusStr = tr("Disabled");
    }
    // Read strictly (AppSettings): a value in another form than the file's
    // own is logged and ignored, never read as 0.
    QSettings settings(settingsFile, QSettings::IniFormat);
    int stored = 0;
    // MAX_GPS_SYNC_MODE is one past the last mode, as the check in setSyncMode() shows too, hence
    // the minus one.
    if (AppSettings::readInt(settings, KEY_SYNC_MODE, GPSEnum::GPS_SYNC_NONE, GPSEnum::MAX_GPS_SYNC_MODE - 1,
                             &stored)) {
        syncMode = static_cast<GPSEnum::GPSSyncMode>(stored);
        // Continuous synchronisation is in force once chronod has it.
        emit isSynchedByCountinuosChanged();
        emit syncModeChanged();
    }
    if (AppSettings::readInt(settings, KEY_TIME_ZONE_SHIFT, -MAX_TIME_ZONE_SHIFT, MAX_TIME_ZONE_SHIFT, &stored))
        timeZoneShift = stored;
    emit isEnabledChanged();
    // Subscribed before the first set-up is posted, so the handlers are connected by the time the
    // daemons react to it.
    makeSubscribers();
    refreshGPS();
}

void GPS::writeSetting(const QString& key, int value)
{
    // A failed write is logged and no more: the setters carry on with the new value in memory.
    if (!OwnerOnlySettings::write(settingsFile, [&](QSettings& s) { s.setValue(key, value); }))
        qCritical("GPS: could not store %s", qPrintable(key));
}

void GPS::setIsSynchedByCountinuos(bool value)
{
    // handOver() is given this same call to run in the GUI thread. When it returns true this call
    // ends here, and the state below is changed by the one handed over. The other setters and the
    // calibration calls begin the same way.
    if (GuiCall::handOver(this, "setIsSynchedByCountinuos", [=] { setIsSynchedByCountinuos(value); }))
        return;
    if (isSynchedByCountinuos == value)
        return;
    isSynchedByCountinuos = value;
    emit isSynchedByCountinuosChanged();
}

// The receiver is wanted for either purpose: to show satellites or to synchronise. Leaving the
// satellite screen therefore does not switch it off while a synchronisation mode is set.
bool GPS::isEnabled() const
{
    return isShowSatellites || syncMode == GPSEnum::GPS_SYNC_ONE_TIME || syncMode == GPSEnum::GPS_SYNC_CONTINUOUS;
}

// While continuous synchronisation is in force, chronod's status decides, otherwise the receiver's
// fix. With a fix but chronod still waiting for its first synchronisation, this is false while
// isValidSignal() is true. Without a receiver status both are false.
bool GPS::isValid() const
{
    QMutexLocker lock(&mutexGPSStatus);
    if (!gpsStatus)
        return false;
    if (isSynchedByCountinuos) {
        QMutexLocker syncLock(&mutexTuSyncStatus);
        return syncStatus == TuMessages::GPS_SYNC_STATUS_SYNCED;
    }
    return gpsStatus->valid_fix();
}

bool GPS::isValidSignal() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus && gpsStatus->valid_fix();
}

bool GPS::getTuIsSynced() const
{
    QMutexLocker lock(&mutex);
    return tuIsSynced;
}

QString GPS::getTuStatusStr() const
{
    QMutexLocker lock(&mutexTuSyncStatus);
    return tuStatusStr;
}

bool GPS::deviceGPSIsEnabled() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus && gpsStatus->enabled();
}

// Given without a fix too, unlike the position. An empty QVariant means that no status is known,
// which is not the same as 0 satellites.
QVariant GPS::numSatellites() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus ? QVariant(gpsStatus->num_satellites()) : QVariant();
}

// Empty without a valid fix, even if the status carries a number; locLong() and altitude() keep
// the same rule.
QVariant GPS::locLat() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus && gpsStatus->valid_fix() ? QVariant(gpsStatus->loc_lat()) : QVariant();
}

QVariant GPS::locLong() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus && gpsStatus->valid_fix() ? QVariant(gpsStatus->loc_long()) : QVariant();
}

QVariant GPS::altitude() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus && gpsStatus->valid_fix() ? QVariant(gpsStatus->altitude() / 1000) : QVariant();
}

bool GPS::isExtAntenna() const
{
    QMutexLocker lock(&mutexGPSStatus);
    return gpsStatus && gpsStatus->ext_antenna();
}

void GPS::setSyncMode(GPSEnum::GPSSyncMode mode)
{
    if (GuiCall::handOver(this, "setSyncMode", [=] { setSyncMode(mode); }))
        return;
    // A missing hook allows the change; a hook that returns false leaves mode, file and daemons as
    // they are.
    if (m_hooks.enabledSyncGPS && !m_hooks.enabledSyncGPS())
        return;
    if (mode == syncMode || mode < GPSEnum::GPS_SYNC_NONE || mode >= GPSEnum::MAX_GPS_SYNC_MODE)
        return;
    syncMode = mode;
    writeSetting(KEY_SYNC_MODE, mode);
    {
        QMutexLocker lock(&mutexTuSyncStatus);
        // The status belonged to the mode before. Left at synchronised, it would count for the new
        // mode before chronod has reported anything about it.
        syncStatus = TuMessages::GPS_SYNC_STATUS_DISABLED;
    }
    emit isValidChanged();
    // Continuous synchronisation is in force once chronod has the new mode.
    isSynchedByCountinuos = false;
    emit isSynchedByCountinuosChanged();
    // Posted after syncMode is set, since the run works out the wanted set-up from the members
    // when it starts.
    refreshGPS();
    emit syncModeChanged();
    emit isEnabledChanged();
}

void GPS::setTimeZoneShift(int value)
{
    if (GuiCall::handOver(this, "setTimeZoneShift", [=] { setTimeZoneShift(value); }))
        return;
    if (value == timeZoneShift)
        return;
    // The shift is in minutes, with the same limit in both directions. A refused value changes
    // neither the member nor the file.
    if (value < -MAX_TIME_ZONE_SHIFT || value > MAX_TIME_ZONE_SHIFT) {
        qCritical("GPS: time-zone shift %d minutes refused (at most %d)", value, MAX_TIME_ZONE_SHIFT);
        return;
    }
    timeZoneShift = value;
    writeSetting(KEY_TIME_ZONE_SHIFT, value);
    // The shift is part of the setting compared with chronodHas, so a new shift alone is enough
    // for chronod to be asked again while the receiver is enabled.
    refreshGPS();
    emit timeZoneShiftChanged();
}

void GPS::setIsShowSatellites(bool value)
{
    if (GuiCall::handOver(this, "setIsShowSatellites", [=] { setIsShowSatellites(value); }))
        return;
    if (value == isShowSatellites)
        return;
    isShowSatellites = value;
    // With a synchronisation mode set, the wanted set-up is the same before and after, and the run
    // has nothing new to ask.
    refreshGPS();
    emit isShowSatellitesChanged();
    // A list of an earlier visit is not shown again.
    if (!value && !satellites.isEmpty()) {
        satellites.clear();
        emit satellitesChanged();
    }
}

GPS::ChronodSetting GPS::wantedChronod() const
{
    // Off carries shift 0 whatever the user's shift is, so changing the shift while off does not
    // make chronod lack anything.
    if (!isEnabled())
        return {TuMessages::GPS_SYNC_MODE_DISABLED, 0};
    // Minutes become seconds here: a shift of 90 is sent as 5400.
    return {syncMode == GPSEnum::GPS_SYNC_CONTINUOUS ? TuMessages::GPS_SYNC_MODE_CONTINUOUS
                                                     : TuMessages::GPS_SYNC_MODE_ONCE,
            timeZoneShift * 60};
}

void GPS::refreshGPS()
{
    // A change or a daemon's coming: at once, and the back-off starts again.
    setupRetry.stop();
    setupRetryMs = setupRetryFirstMs;
    postSetup(false);
}

// Set-up runs are merged: a run still waiting is replaced by the newer one,
// which asks every daemon if either of them would have.
void GPS::postSetup(bool retry)
{
    // Set here and cleared by the run that takes it. If a retry replaces a refresh that still
    // waits, the flag stays set and the retry's run asks both daemons.
    if (!retry)
        setupAsksAll = true;
    // The number travels with the run, so onSetupDone() can tell the newest run from one that has
    // been followed by another.
    const quint64 run = ++setupPosted;
    worker.post(KEY_SETUP, [this, run, retry] { runSetup(run, retry); });
}

void GPS::waitForSetup()
{
    if (!worker.waitForIdle(WAIT_FOR_SETUP_MS))
        qWarning("GPS: the facade's requests did not end in time");
    // The worker hands its results over as queued calls. On this object's own thread they are
    // delivered here, so the caller finds the state updated; from another thread they are left to
    // the event loop.
    if (thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool GPS::setupSettled() const
{
    // Settled means that no retry is due, no set-up job waits or runs, and both daemons have
    // confirmed what is wanted now. A daemon that has confirmed nothing keeps this false.
    if (setupRetry.isActive() || worker.busy(KEY_SETUP))
        return false;
    QMutexLocker lock(&mutexSetup);
    return chronodHas == wantedChronod() && navdHas == isEnabled();
}

bool GPS::chronodConnected() const
{
    QMutexLocker lock(&mutexSetup);
    return chronodUp;
}

void GPS::shutdown()
{
    // A QTimer may be stopped only from the thread it lives in.
    if (thread() == QThread::currentThread())
        setupRetry.stop();
    // The calls are aborted before stop(), which joins the thread and so waits for a job still
    // inside a call.
    navdCalls.abort();
    chronodCalls.abort();
    worker.stop();
}

// On the worker. Each daemon is asked for what it lacks of the wanted
// set-up, chronod first: its mode never waits for navd's answer, nor is it
// withheld when navd refuses. Nothing here is held while a daemon is asked.
void GPS::runSetup(quint64 run, bool retry)
{
    // A daemon that keeps refusing is logged once, not at every try.
    const auto failed = [retry](bool enable, const char* what) {
        if (retry)
            qDebug("Error setting GPS again: %i, %s", enable, what);
        else
            qCritical("Error setting GPS: %i, %s", enable, what);
    };
    // Read and cleared in one step: a refresh posted while this run is under way sets the flag
    // again for its own run.
    const bool askAll = setupAsksAll.exchange(false);
    const bool enable = isEnabled();
    const ChronodSetting wanted = wantedChronod();
    SetupResult result;
    result.run = run;
    unsigned chronodGoingsBefore = 0;
    unsigned navdGoingsBefore = 0;
    {
        QMutexLocker lock(&mutexSetup);
        // A refresh asks a daemon even if its event port has not been seen, as at the program's
        // start. A retry asks only one that is up. A daemon that has confirmed the wanted value is
        // not asked in either case.
        if (chronodHas != wanted && (askAll || chronodUp))
            result.chronodAsked = wanted;
        if (navdHas != enable && (askAll || navdUp))
            result.navdAsked = enable;
        // Taken under the same lock as the decision, to be compared after the calls.
        chronodGoingsBefore = chronodGoings;
        navdGoingsBefore = navdGoings;
    }
    if (result.chronodAsked) {
        bool wasSynced = false;
        {
            QMutexLocker lock(&mutex);
            wasSynced = tuIsSynced;
            // Cleared before chronod is asked. Done afterwards, it could wipe out a
            // synchronisation that chronod reports in answer to this very request.
            tuIsSynced = false;
        }
        if (wasSynced)
            QMetaObject::invokeMethod(this, [this] { emit tuIsSyncedChanged(); }, Qt::QueuedConnection);
        try {
            chronodCalls.call([&](BizMQ::BizTU& tu) { tu.gpsSetSync(wanted.mode, wanted.tzSeconds); });
            result.chronodOk = true;
        } catch (const std::exception& e) {
            // While stopping, a failed call ends the run without a log line or a result, so no
            // retry follows from it.
            if (worker.stopping())
                return;
            failed(enable, e.what());
        }
    }
    if (result.navdAsked) {
        try {
            navdCalls.call([&](BizMQ::BizGPS& gps) {
                // The switch is tried twice within one call. The first failure is a debug line,
                // unless the worker is stopping; the second goes to the outer catch and counts as
                // navd's refusal.
                try {
                    gps.enable(enable);
                } catch (const std::exception& e) {
                    if (worker.stopping())
                        throw;
                    qDebug("First error to setting GPS: %i, %s", enable, e.what());
                    gps.enable(enable);
                }
            });
            result.navdOk = true;
        } catch (const std::exception& e) {
            if (worker.stopping())
                return;
            failed(enable, e.what());
        }
        if (result.navdOk && enable) {
            try {
                // Asks for the status at once instead of waiting for navd's next event. A failure
                // here does not undo navdOk: the receiver is switched on, its values just come
                // later.
                const auto status = navdCalls.call([](BizMQ::BizGPS& gps) { return gps.status(); });
                // The status is copied into the lambda, which runs after this function's own copy
                // is gone.
                QMetaObject::invokeMethod(this, [this, status] { applyStatus(&status); }, Qt::QueuedConnection);
            } catch (const std::exception& e) {
                if (worker.stopping())
                    return;
                qDebug("GPS status: %s", e.what());
            }
        } else if (result.navdOk) {
            // A receiver that is switched off has no current values, so the last ones are dropped.
            QMetaObject::invokeMethod(this, [this] { dropStatus(); }, Qt::QueuedConnection);
        }
    }
    {
        // An answer of a daemon that went meanwhile counts for nothing: the
        // one now there has not had it.
        QMutexLocker lock(&mutexSetup);
        // Example: chronodGoings was 0 before the call and is 1 now. The record emptied by
        // notePeer() stays empty, and the chronod that comes back is asked again.
        if (result.chronodOk && chronodGoings == chronodGoingsBefore)
            chronodHas = result.chronodAsked;
        if (result.navdOk && navdGoings == navdGoingsBefore)
            navdHas = result.navdAsked;
    }
    QMetaObject::invokeMethod(this, [this, result] { onSetupDone(result); }, Qt::QueuedConnection);
}

// GUI thread: chronod's event port came or went. A chronod that comes
// without the mode (it started after the program, or was restarted) gets
// it again, as at the program's start; while it is gone no synchronisation
// is in force.
void GPS::onChronodPeer(bool up)
{
    bool lacks = false;
    {
        QMutexLocker lock(&mutexSetup);
        lacks = notePeer(up, chronodUp, chronodGoings, chronodHas, wantedChronod());
    }
    if (!up) {
        {
            // Lock order: getTuIsSynced() takes `mutex` while this lock is held, as
            // checkTuSyncStatus() does too. Code holding `mutex` must not take mutexTuSyncStatus.
            QMutexLocker lock(&mutexTuSyncStatus);
            syncStatus = TuMessages::GPS_SYNC_STATUS_DISABLED;
            // As when chronod reports its synchronisation off: a one-time
            // synchronisation done keeps its text.
            if (syncMode == GPSEnum::GPS_SYNC_CONTINUOUS
                || (syncMode == GPSEnum::GPS_SYNC_ONE_TIME && !getTuIsSynced())) {
                const QString text = tr("Disabled");
                if (text != tuStatusStr) {
                    tuStatusStr = text;
                    emit tuStatusStrChanged();
                }
            }
        }
        // With chronod gone, isValid() goes by the receiver's own fix again.
        setIsSynchedByCountinuos(false);
        emit isValidChanged();
        return;
    }
    // A chronod that answered the set-up before its event port was noticed has the wanted setting
    // already and is not asked twice.
    if (lacks)
        refreshGPS();
}

// GUI thread: navd's event port came or went; a navd that comes gets the
// receiver's switch again.
void GPS::onNavdPeer(bool up)
{
    bool lacks = false;
    {
        QMutexLocker lock(&mutexSetup);
        lacks = notePeer(up, navdUp, navdGoings, navdHas, isEnabled());
    }
    if (lacks)
        refreshGPS();
}

// GUI thread: what a set-up run achieved. What a daemon still lacks is
// asked again after a back-off, as long as the daemon is there; one that is
// away is asked when it comes.
void GPS::onSetupDone(const SetupResult& result)
{
    // Worked out afresh, not taken from the result: the user may have changed the mode while the
    // run was under way, and what chronod confirmed then no longer counts as in force.
    const ChronodSetting wanted = wantedChronod();
    bool chronodInForce = false;
    bool again = false;
    {
        QMutexLocker lock(&mutexSetup);
        chronodInForce = chronodHas == wanted;
        // A daemon that is down is left out here; its coming brings a refresh through
        // onChronodPeer() or onNavdPeer().
        again = (chronodUp && chronodHas != wanted) || (navdUp && navdHas != isEnabled());
    }
    const bool byContinuous = chronodInForce && wanted.mode == TuMessages::GPS_SYNC_MODE_CONTINUOUS;
    if (byContinuous != isSynchedByCountinuos) {
        setIsSynchedByCountinuos(byContinuous);
        emit isValidChanged();  // read by the synchronisation in force
    }
    // The value of isEnabled() has not changed through the refusal; the signal makes its readers
    // ask for it again.
    if ((result.chronodAsked && !result.chronodOk) || (result.navdAsked && !result.navdOk))
        emit isEnabledChanged();
    // If run 4 ends when run 5 has been posted, the retry is left to run 5, which also knows the
    // later wishes.
    if (result.run != setupPosted)
        return;  // a newer run is on its way
    if (!again) {
        setupRetryMs = setupRetryFirstMs;
        return;
    }
    if (!setupRetry.isActive()) {
        setupRetry.start(setupRetryMs);
        // The delay doubles up to the longest. With setSetupRetry(1000, 5000) the waits are 1000,
        // 2000, 4000, 5000 and then 5000 ms each time, until a refresh or a settled set-up starts
        // again at 1000.
        setupRetryMs = std::min(setupRetryMs * 2, setupRetryLongestMs);
    }
}

void GPS::dropStatus()
{
    {
        QMutexLocker lock(&mutexGPSStatus);
        // Without a status there is nothing to drop, and no signals go out. Otherwise they follow
        // once the lock is released, when the getters already give their empty values.
        if (!gpsStatus)
            return;
        gpsStatus.reset();
    }
    emit isValidChanged();
    emit numSatellitesChanged();
    emit locLatChanged();
    emit locLongChanged();
    emit altitudeChanged();
    emit isExtAntennaChanged();
    emit deviceGPSIsEnabledChanged();
}

// Wraps navd's direct answer as an event, so that it is compared and announced by checkStatus()
// like a broadcast one. A null status leaves the event's status at its defaults.
void GPS::applyStatus(const GPSMessages::RespStatus* status)
{
    GPSMessages::EventStatus event;
    if (status)
        *event.mutable_status() = *status;
    checkStatus(QStringLiteral("EventStatus"), event);
}

void GPS::checkStatus(const QString& topic, const GPSMessages::EventStatus& event)
{
    Q_UNUSED(topic);
    if (m_hooks.isClosing && m_hooks.isClosing())
        return;
    // Held while the signals below go out: a directly connected slot that calls a getter takes
    // this mutex again on the same thread, which needs a recursive mutex.
    QMutexLocker lock(&mutexGPSStatus);
    // The old status is copied before it is replaced, because the signals depend on the
    // difference. Without an old one, every comparison counts as a change.
    const std::optional<GPSMessages::RespStatus> old = gpsStatus;
    gpsStatus = event.status();
    const auto& now = *gpsStatus;
    const bool fresh = !old;
    if (fresh || old->valid_fix() != now.valid_fix())
        emit isValidChanged();
    // Satellite count and position are announced only while the receiver is enabled.
    if (now.enabled()) {
        if (fresh || old->num_satellites() != now.num_satellites())
            emit numSatellitesChanged();
        // The position getters go from a value to empty when the fix is lost, even if the number
        // in the status stays the same. A change of the fix therefore announces all three.
        const bool fixChanged = fresh || old->valid_fix() != now.valid_fix();
        if (fixChanged || old->loc_lat() != now.loc_lat())
            emit locLatChanged();
        if (fixChanged || old->loc_long() != now.loc_long())
            emit locLongChanged();
        if (fixChanged || old->altitude() != now.altitude())
            emit altitudeChanged();
    }
    if (fresh || old->ext_antenna() != now.ext_antenna())
        emit isExtAntennaChanged();
    if (fresh || old->enabled() != now.enabled())
        emit deviceGPSIsEnabledChanged();
}

void GPS::checkTuSyncStatus(const TuMessages::EventGPSSync& event)
{
    if (m_hooks.isClosing && m_hooks.isClosing())
        return;
    QMutexLocker lock(&mutexTuSyncStatus);
    // Stored before the mode is looked at, since isValid() reads it while continuous
    // synchronisation is in force.
    syncStatus = event.new_status();
    QString text = tuStatusStr;
    switch (event.new_status()) {
    case TuMessages::GPS_SYNC_STATUS_DISABLED: {
        // Only a one-time synchronisation done ends the mode the user chose.
        // chronod reports "disabled" also as it stops (the launcher stops a
        // hung one), and a switch-off asked before the user's latest choice
        // may be reported after it: neither is a choice.
        const bool oneTimeDone = syncMode == GPSEnum::GPS_SYNC_ONE_TIME && getTuIsSynced();
        // After a one-time synchronisation the text stays as it is: SYNCED sets tuIsSynced and
        // "Synchronized", and the DISABLED that follows ends the mode without replacing that text.
        if (syncMode == GPSEnum::GPS_SYNC_CONTINUOUS || (syncMode == GPSEnum::GPS_SYNC_ONE_TIME && !oneTimeDone))
            text = tr("Disabled");
        // Goes through setSyncMode(), so the ended mode is also stored and does not start again
        // with the program. That takes mutexTuSyncStatus once more while it is held here, so the
        // mutex has to be recursive.
        if (oneTimeDone)
            setSyncMode(GPSEnum::GPS_SYNC_NONE);
        else
            setIsSynchedByCountinuos(false);
        break;
    }
    case TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC:
    case TuMessages::GPS_SYNC_STATUS_INVALID_TIME:
        text = tr("Waiting for GPS signal");
        break;
    case TuMessages::GPS_SYNC_STATUS_SYNCED:
        setIsSynchedByCountinuos(syncMode != GPSEnum::GPS_SYNC_ONE_TIME);
        if (syncMode == GPSEnum::GPS_SYNC_ONE_TIME) {
            QMutexLocker syncedLock(&mutex);
            tuIsSynced = true;
        }
        // Asked a second time so that `mutex` is free again when the signal goes out: its readers
        // call getTuIsSynced(), which takes it.
        if (syncMode == GPSEnum::GPS_SYNC_ONE_TIME)
            emit tuIsSyncedChanged();
        // The start light is restarted only when chronod comes from waiting for its first
        // synchronisation. A return from INVALID_TIME to SYNCED runs just the setSynchronized
        // hook.
        if (event.old_status() == TuMessages::GPS_SYNC_STATUS_WAIT_FIRST_SYNC && m_hooks.restartStartLight)
            m_hooks.restartStartLight();
        if (m_hooks.setSynchronized)
            m_hooks.setSynchronized();
        text = tr("Synchronized");
        break;
    default:
        break;
    }
    if (text != tuStatusStr) {
        tuStatusStr = text;
        emit tuStatusStrChanged();
    }
    // Sent for each report that gets this far, changed or not, as the status stored above may have
    // altered isValid().
    emit isValidChanged();
}

// Only the started state carries a duration and so a countdown. The empty QVariant of the others
// stops one that still runs, and an unknown status sends nothing.
void GPS::onCalibCheckStatus(const TuMessages::EventCalibCheckStatus& event)
{
    switch (event.status()) {
    case TuMessages::CCS_WAIT_GPS:
        sendInfo(tr("Test not started, waiting for GPS signal"), QVariant());
        break;
    case TuMessages::CCS_STARTED:
        sendInfo(tr("Test started, please wait"), static_cast<int>(event.time_remaining()));
        break;
    case TuMessages::CCS_DONE:
        sendInfo(tr("Test done"), QVariant());
        break;
    default:
        break;
    }
}

void GPS::onCalibCheckResult(const TuMessages::EventCalibCheckResult& event)
{
    sendInfo(event.needs_recalibration() ? tr("The system needs calibration") : tr("The system is calibrated"),
             QVariant());
}

void GPS::onCalibCheckError(const TuMessages::EventCalibCheckError& event)
{
    sendInfo(tr("Error") + QStringLiteral(": ") + QString::fromStdString(event.error_msg()), QVariant());
}

// Warm-up and calibration each bring their own remaining time. When the second differs from the
// first, sendInfo() starts a new countdown.
void GPS::onCalibStatus(const TuMessages::EventCalibStatus& event)
{
    switch (event.status()) {
    case TuMessages::CS_WAIT_GPS:
        sendInfo(tr("Test not started, waiting for GPS signal"), QVariant());
        break;
    case TuMessages::CS_WARMUP:
        sendInfo(tr("System calibration warm up, please wait"), static_cast<int>(event.time_remaining()));
        break;
    case TuMessages::CS_CALIBRATING:
        sendInfo(tr("System calibration, please wait"), static_cast<int>(event.time_remaining()));
        break;
    default:
        break;
    }
}

void GPS::onCalibResult(const TuMessages::EventCalibResult& event)
{
    Q_UNUSED(event);
    sendInfo(tr("The system is calibrated"), QVariant());
}

void GPS::onCalibError(const TuMessages::EventCalibError& event)
{
    sendInfo(tr("Error") + QStringLiteral(": ") + QString::fromStdString(event.error_msg()), QVariant());
}

// No nested event loop here: a later report handled inside one would reach
// the links before this one.
void GPS::sendInfo(const QString& message, const QVariant& duration)
{
    // Kept for onCalibrationTick(), which sends the same text again with each second.
    lastCalibrationMessage = message;
    emit calibMessage(message);
    // Listeners get the duration passed in, at each tick the full one; the time remaining goes to
    // the links alone.
    emit calibDuration(duration);
    QJsonObject data;
    data.insert(QStringLiteral("Message"), message);
    if (duration.isValid()) {
        const int seconds = duration.toInt();
        // The countdown starts only on a new duration. A report of 30 sets both values to 30 and
        // starts the timer. The tick lowers the rest to 29 and calls this again with 30, which is
        // no change, so the links get Duration 30 and Remaining 29.
        if (seconds != calibrationDuration) {
            calibrationDuration = seconds;
            calibrationTimeRemaning = seconds;
            calibrationTimer.start();
        }
        data.insert(QStringLiteral("Duration"), calibrationDuration);
        data.insert(QStringLiteral("Remaining"), calibrationTimeRemaning);
    } else {
        // A later run of the same length counts down afresh.
        calibrationTimer.stop();
        calibrationDuration = 0;
    }
    sendToLinks(QStringLiteral("Calibration"), data);
}

void GPS::sendToLinks(const QString& section, const QJsonObject& data)
{
    // Without a hook the message is dropped; the screen's signals do not depend on it.
    if (m_hooks.sendToLinks)
        m_hooks.sendToLinks(Utils::convertToJSonString(JSON_HEADER, section, data, true));
}

void GPS::onCalibrationTick()
{
    --calibrationTimeRemaning;
    if (calibrationTimeRemaning <= 0) {
        sendInfo(lastCalibrationMessage, 0);
        // Has to follow sendInfo(): the duration 0 differs from the one counted down, so
        // sendInfo() has just started the timer again.
        calibrationTimer.stop();
    } else {
        sendInfo(lastCalibrationMessage, calibrationDuration);
    }
}

// Each call reaches chronod, in the order asked: a test asked while a start
// waits does not replace it. Only a call asked again while the same one
// still waits is taken as that one; whoever asked it is told as the first
// asker is when it is not made.
void GPS::postCalibration(CalibrationCall call, const CalibrationNotMade& notMade)
{
    const char* name = call == CalibrationCall::Check   ? "checkCalibration"
                       : call == CalibrationCall::Start ? "execCalibration"
                                                        : "stopCalibration";
    quint64 posted = 0;
    {
        QMutexLocker lock(&mutexCalibration);
        // Only the call posted last is compared. Check followed by Check makes one job; Check,
        // Start, Check makes three, because Start is the last one when the second Check comes.
        if (calibrationWaiting == call) {
            qDebug("%s: the same call still waits", name);
            // calibrationPosted is still the number of the waiting call, so the new asker joins
            // the list of the first.
            if (notMade)
                calibrationAskers[calibrationPosted].push_back(notMade);
            return;
        }
        calibrationWaiting = call;
        posted = ++calibrationPosted;
        if (notMade)
            calibrationAskers[posted].push_back(notMade);
    }
    // Under the lock: the askers of this call, who are told no more.
    const auto takeAskers = [this, posted] {
        std::vector<CalibrationNotMade> askers;
        // A later call may have been posted meanwhile. If Check is number 1 and Start number 2,
        // the job of Check leaves calibrationWaiting at Start.
        if (calibrationPosted == posted)
            calibrationWaiting.reset();
        const auto it = calibrationAskers.find(posted);
        if (it != calibrationAskers.end()) {
            askers.swap(it->second);
            calibrationAskers.erase(it);
        }
        return askers;
    };
    const auto job = [this, call, name, takeAskers] {
        std::vector<CalibrationNotMade> askers;
        {
            QMutexLocker lock(&mutexCalibration);
            // Taken before the call is made: from now on it no longer waits, and the same call
            // asked again becomes a job of its own. When the call succeeds the askers hear
            // nothing, as its outcome comes with chronod's events.
            askers = takeAskers();
        }
        try {
            chronodCalls.call([call](BizMQ::BizTU& tu) {
                switch (call) {
                case CalibrationCall::Check: tu.checkCalibration(); break;
                case CalibrationCall::Start: tu.execCalibration(); break;
                case CalibrationCall::Stop: tu.stopCalibration(); break;
                }
            });
        } catch (const std::exception& e) {
            qWarning("%s: not made: %s", name, e.what());
            // Told on the GUI thread, behind the reports already queued there.
            QMetaObject::invokeMethod(
                this,
                [askers] {
                    const QString why = tr("Error") + QStringLiteral(": ") +
                                        tr("the request to the timing unit failed");
                    for (const CalibrationNotMade& asker : askers)
                        asker(why);
                },
                Qt::QueuedConnection);
        }
    };
    // Posted without a key, so the worker merges none of these. It refuses when its bound of
    // unkeyed jobs is waiting, and also after a stop.
    if (!worker.post(job)) {
        qWarning("%s: not asked, too many requests wait for chronod", name);
        std::vector<CalibrationNotMade> askers;
        {
            QMutexLocker lock(&mutexCalibration);
            // The job will not run, so its entry is cleared here; otherwise the next call of the
            // same kind would be taken as waiting and never made. The askers are called with the
            // lock released, so one of them may ask again.
            askers = takeAskers();
        }
        const QString why = tr("Error") + QStringLiteral(": ") + tr("too many requests are waiting");
        for (const CalibrationNotMade& asker : askers)
            asker(why);
    }
}

GPS::CalibrationNotMade GPS::screenNotMade()
{
    // Emits the signals without sendInfo(): the links get no message, and a countdown under way
    // keeps its text and timer.
    return [this](const QString& why) {
        emit calibMessage(why);
        emit calibDuration(QVariant());
    };
}

void GPS::checkCalibration()
{
    checkCalibration(screenNotMade());
}

void GPS::execCalibration()
{
    execCalibration(screenNotMade());
}

void GPS::stopCalibration()
{
    stopCalibration(screenNotMade());
}

void GPS::checkCalibration(const CalibrationNotMade& notMade)
{
    // The lambda copies notMade, since the caller's object may be gone when the handed-over call
    // runs.
    if (GuiCall::handOver(this, "checkCalibration", [=] { checkCalibration(notMade); }))
        return;
    postCalibration(CalibrationCall::Check, notMade);
}

void GPS::execCalibration(const CalibrationNotMade& notMade)
{
    if (GuiCall::handOver(this, "execCalibration", [=] { execCalibration(notMade); }))
        return;
    postCalibration(CalibrationCall::Start, notMade);
}

void GPS::stopCalibration(const CalibrationNotMade& notMade)
{
    if (GuiCall::handOver(this, "stopCalibration", [=] { stopCalibration(notMade); }))
        return;
    postCalibration(CalibrationCall::Stop, notMade);
}

QVariantList GPS::refreshSatellitesStatus()
{
    // The list returned is the one known so far; the new one arrives later with satellitesChanged.
    // Quick repeats merge under the key, so a slow navd does not pile up requests.
    worker.post(KEY_SATELLITES, [this] { fetchSatellites(); });
    return satellites;
}

// On the worker: the list and its summary, handed to the GUI thread.
void GPS::fetchSatellites()
{
    try {
        const auto sats = navdCalls.call([](BizMQ::BizGPS& gps) { return gps.satStatus(); });
        QVariantList result;
        int used = 0;
        int counted = 0;
        qint64 sum = 0;
        for (const auto& sat : sats.sats()) {
            QVariantMap entry;
            entry.insert(QStringLiteral("Name"), QString::fromStdString(sat.satname()));
            entry.insert(QStringLiteral("CNO"), sat.cno());
            entry.insert(QStringLiteral("QualitInd"), static_cast<int>(sat.qualityind()));
            entry.insert(QStringLiteral("Used"), sat.svused());
            result.append(entry);
            if (sat.svused())
                ++used;
            // Satellites with a CNO of 0 are counted but left out of the average. Values of 40, 35
            // and 0 give a count of 3 and an average of 75 / 2 = 37.5.
            if (sat.cno() > 0) {
                sum += sat.cno();
                ++counted;
            }
        }
        const QString count = QString::number(sats.sats_size());
        const QString usedText = QString::number(used);
        // Without a satellite above 0 the average reads 0.0, which also avoids a division by zero.
        const QString average =
            QStringLiteral("%1").arg(counted ? static_cast<double>(sum) / counted : 0.0, 0, 'f', 1);
        const QString lastUpdate = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
        QMetaObject::invokeMethod(
            this,
            [=] {
                // Assigned on the GUI thread, where setIsShowSatellites() clears it too, so the
                // list needs no mutex between those two.
                satellites = result;
                emit satellitesChanged();
                emit satCountChanged(count);
                emit usedChanged(usedText);
                emit avgCNOChanged(average);
                emit lastUpdateChanged(lastUpdate);
                QJsonObject data;
                data.insert(QStringLiteral("Count"), count);
                data.insert(QStringLiteral("Used"), usedText);
                data.insert(QStringLiteral("AverageCNO"), average);
                data.insert(QStringLiteral("LastUpdate"), lastUpdate);
                sendToLinks(QStringLiteral("Satellites"), data);
            },
            Qt::QueuedConnection);
    } catch (const std::exception& e) {
        // On a failure the list and its summary stay as they were and no signal goes out.
        qDebug("refreshSatellitesStatus: %s", e.what());
    }
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
