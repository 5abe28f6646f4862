#pragma once
// The user interface's GPS facade: switches the receiver through navd, sets
// the timing daemon's GPS synchronisation and time zone, shows fix and
// satellites, follows the synchronisation state and reports the oscillator
// calibration to the screens and every link.
//
// No caller waits for a daemon: requests run on the facade's own worker,
// the screens read the last known state and hear of news by signal. The
// events come through clients of the GUI thread that send nothing.

#include "FacadeWorker.h"
#include "GPSConstants.h"
#include "callclient.h"

#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <vector>

#include "gps.pb.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"

namespace Vt {
namespace Korvex {
namespace BizMQ {
class BizGPS;
class BizTU;
}  // namespace BizMQ
namespace UI {

// What the facade needs of the rest of the application; empty members do
// nothing (tests fill the ones they watch).
struct GPSHooks {
    std::function<bool()> isClosing;
    // No wireless synchronisation in force.
    std::function<bool()> enabledSyncGPS;
    std::function<void()> setSynchronized;
    // Stops the start light's run and registers its per-tick step again.
    std::function<void()> restartStartLight;
    // A framed text for every open link.
    std::function<void(const QString&)> sendToLinks;
};

class GPS : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSynchedByCountinuos READ getIsSynchedByCountinuos WRITE setIsSynchedByCountinuos
                   NOTIFY isSynchedByCountinuosChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)
    Q_PROPERTY(bool isValidSignal READ isValidSignal NOTIFY isValidChanged)
    Q_PROPERTY(Vt::Korvex::UI::GPSEnum::GPSSyncMode syncMode READ getSyncMode WRITE setSyncMode NOTIFY syncModeChanged)
    Q_PROPERTY(int timeZoneShift READ getTimeZoneShift WRITE setTimeZoneShift NOTIFY timeZoneShiftChanged)
    Q_PROPERTY(bool tuIsSynced READ getTuIsSynced NOTIFY tuIsSyncedChanged)
    Q_PROPERTY(QString tuStatusStr READ getTuStatusStr NOTIFY tuStatusStrChanged)
    Q_PROPERTY(bool deviceGPSIsEnabled READ deviceGPSIsEnabled NOTIFY deviceGPSIsEnabledChanged)
    Q_PROPERTY(QVariant numSatellites READ numSatellites NOTIFY numSatellitesChanged)
    Q_PROPERTY(QVariant locLat READ locLat NOTIFY locLatChanged)
    Q_PROPERTY(QVariant locLong READ locLong NOTIFY locLongChanged)
    Q_PROPERTY(QVariant altitude READ altitude NOTIFY altitudeChanged)
    Q_PROPERTY(bool isExtAntenna READ isExtAntenna NOTIFY isExtAntennaChanged)
    Q_PROPERTY(bool isShowSatellites READ getIsShowSatellites WRITE setIsShowSatellites NOTIFY isShowSatellitesChanged)
    // The last satellite list read (refreshSatellitesStatus asks for a new one).
    Q_PROPERTY(QVariantList satellites READ getSatellites NOTIFY satellitesChanged)

public:
    static const QString JSON_HEADER;  // "GPS"
    static const QString DEFAULT_SETTINGS_FILE;
    // A larger shift (minutes east of UTC) is refused: no zone is further
    // from UTC than a day, and the daemon gets the shift in seconds.
    static constexpr int MAX_TIME_ZONE_SHIFT = 24 * 60;

    explicit GPS(QObject* parent = nullptr, const QString& settingsFile = DEFAULT_SETTINGS_FILE);
    // shutdown().
    ~GPS() override;

    void setHooks(GPSHooks hooks) { m_hooks = std::move(hooks); }
    // Seams: the daemons' endpoints (default: the application's MQ address).
    void setAddresses(const kv8zmq::Address& navd, const kv8zmq::Address& chronod);
    void setCalibrationInterval(int ms) { calibrationTimer.setInterval(ms); }
    // A set-up that did not reach a daemon is tried again after this long,
    // doubled each time up to the longest.
    void setSetupRetry(int firstMs, int longestMs);

    void init();

    bool getIsSynchedByCountinuos() const { return isSynchedByCountinuos; }
    void setIsSynchedByCountinuos(bool value);
    bool isEnabled() const;
    bool isValid() const;
    bool isValidSignal() const;
    GPSEnum::GPSSyncMode getSyncMode() const { return syncMode; }
    void setSyncMode(GPSEnum::GPSSyncMode mode);
    int getTimeZoneShift() const { return timeZoneShift; }
    void setTimeZoneShift(int value);
    bool getTuIsSynced() const;
    QString getTuStatusStr() const;
    bool deviceGPSIsEnabled() const;
    QVariant numSatellites() const;
    QVariant locLat() const;
    QVariant locLong() const;
    QVariant altitude() const;
    bool isExtAntenna() const;
    bool getIsShowSatellites() const { return isShowSatellites; }
    void setIsShowSatellites(bool value);
    GPSEnum::GPSSyncMode currentSyncMode() const { return syncMode; }
    QVariantList getSatellites() const { return satellites; }

    // Each queues its request to the timing daemon and returns. A call that
    // is not made (too many requests wait for the timing daemon, or its
    // request failed) is told to whoever asked: the screens' calls by
    // calibMessage, the others by notMade with the reason in the user's
    // language, in the GUI thread; neither waits for the daemon to learn it.
    using CalibrationNotMade = std::function<void(const QString& why)>;
    Q_INVOKABLE void checkCalibration();
    Q_INVOKABLE void execCalibration();
    Q_INVOKABLE void stopCalibration();
    void checkCalibration(const CalibrationNotMade& notMade);
    void execCalibration(const CalibrationNotMade& notMade);
    void stopCalibration(const CalibrationNotMade& notMade);
    // The last list read; a fresh one is asked for and comes with
    // satellitesChanged and the four summary signals.
    Q_INVOKABLE QVariantList refreshSatellitesStatus();

    // Tests: waits (bounded) until the facade's requests so far are done,
    // then applies their results.
    void waitForSetup();
    // The program stops: a request waiting for a daemon ends at once, the
    // rest is dropped, the worker ends. Nothing is asked afterwards.
    void shutdown();
    // Tests (GUI thread): each daemon there has the set-up the facade wants
    // and nothing is asked or waits to be asked again.
    bool setupSettled() const;
    // Tests: chronod's event port is connected, as the facade last heard.
    bool chronodConnected() const;
    int calibrationRemaining() const { return calibrationTimeRemaning; }
    bool calibrationRunning() const { return calibrationTimer.isActive(); }

public slots:
    void checkStatus(const QString& topic, const GPSMessages::EventStatus& event);
    void checkTuSyncStatus(const TuMessages::EventGPSSync& event);
    void onCalibCheckStatus(const TuMessages::EventCalibCheckStatus& event);
    void onCalibCheckResult(const TuMessages::EventCalibCheckResult& event);
    void onCalibCheckError(const TuMessages::EventCalibCheckError& event);
    void onCalibStatus(const TuMessages::EventCalibStatus& event);
    void onCalibResult(const TuMessages::EventCalibResult& event);
    void onCalibError(const TuMessages::EventCalibError& event);
    // One tick of the calibration countdown.
    void onCalibrationTick();

signals:
    void isSynchedByCountinuosChanged();
    void isEnabledChanged();
    void isValidChanged();
    void syncModeChanged();
    void timeZoneShiftChanged();
    void tuIsSyncedChanged();
    void tuStatusStrChanged();
    void deviceGPSIsEnabledChanged();
    void numSatellitesChanged();
    void locLatChanged();
    void locLongChanged();
    void altitudeChanged();
    void isExtAntennaChanged();
    void isShowSatellitesChanged();
    void satellitesChanged();
    void calibMessage(QString message);
    void calibDuration(QVariant duration);
    void satCountChanged(QString text);
    void usedChanged(QString text);
    void avgCNOChanged(QString text);
    void lastUpdateChanged(QString text);

private:
    // What chronod is asked to keep: its synchronisation mode and time-zone
    // offset in seconds.
    struct ChronodSetting {
        TuMessages::GPSSyncMode mode;
        int tzSeconds;
        bool operator==(const ChronodSetting& o) const { return mode == o.mode && tzSeconds == o.tzSeconds; }
        bool operator!=(const ChronodSetting& o) const { return !(*this == o); }
    };
    // What one set-up run asked and got.
    struct SetupResult {
        quint64 run = 0;
        std::optional<ChronodSetting> chronodAsked;
        bool chronodOk = false;
        std::optional<bool> navdAsked;
        bool navdOk = false;
    };

    // chronod's setting the facade's state asks for (navd's is isEnabled()).
    ChronodSetting wantedChronod() const;
    // Worker side.
    void runSetup(quint64 run, bool retry);
    void fetchSatellites();
    enum class CalibrationCall { Check, Start, Stop };
    void postCalibration(CalibrationCall call, const CalibrationNotMade& notMade);
    // What the screens' calls are told.
    CalibrationNotMade screenNotMade();
    // GUI thread. refreshGPS: a set-up run for what either daemon lacks, at
    // once; postSetup(retry): a retry asks only the daemons seen up (one that
    // is away is asked when it comes).
    void refreshGPS();
    void postSetup(bool retry);
    void makeSubscribers();
    void onChronodPeer(bool up);
    void onNavdPeer(bool up);
    void onSetupDone(const SetupResult& result);
    void applyStatus(const GPSMessages::RespStatus* status);
    void dropStatus();
    void sendInfo(const QString& message, const QVariant& duration);
    void sendToLinks(const QString& section, const QJsonObject& data);
    void writeSetting(const QString& key, int value);
    kv8zmq::Address navd() const;
    kv8zmq::Address chronod() const;

    QString settingsFile;
    GPSHooks m_hooks;
    std::optional<kv8zmq::Address> navdAddress;
    std::optional<kv8zmq::Address> chronodAddress;
    // The GUI thread's clients: events only, nothing sent.
    std::unique_ptr<BizMQ::BizGPS> bizGPS;
    std::unique_ptr<BizMQ::BizTU> bizTU;
    // The worker's clients for every request.
    BizMQ::CallClient<BizMQ::BizGPS> navdCalls;
    BizMQ::CallClient<BizMQ::BizTU> chronodCalls;

    mutable QMutex mutex;                       // tuIsSynced; never held across a request
    mutable QRecursiveMutex mutexGPSStatus;     // gpsStatus
    mutable QRecursiveMutex mutexTuSyncStatus;  // syncStatus, tuStatusStr

    // The calibration call posted last, while it has not begun (GUI thread
    // and worker); never held across a request.
    QMutex mutexCalibration;
    std::optional<CalibrationCall> calibrationWaiting;
    // Who asked each call posted and not yet begun (by its number): told if
    // it is not made.
    std::map<quint64, std::vector<CalibrationNotMade>> calibrationAskers;
    quint64 calibrationPosted = 0;

    QTimer calibrationTimer;
    int calibrationTimeRemaning = 0;
    int calibrationDuration = 0;
    QString lastCalibrationMessage;

    // Read by the start light's step and the command thread too.
    std::atomic<bool> isShowSatellites{false};
    std::atomic<GPSEnum::GPSSyncMode> syncMode{GPSEnum::GPS_SYNC_NONE};
    std::atomic<int> timeZoneShift{0};
    std::optional<GPSMessages::RespStatus> gpsStatus;
    bool tuIsSynced = false;
    QString tuStatusStr;
    TuMessages::GPSSyncStatus syncStatus = TuMessages::GPS_SYNC_STATUS_DISABLED;
    std::atomic<bool> isSynchedByCountinuos{false};
    QVariantList satellites;

    // What each daemon now there has of the set-up, and whether its event
    // port is connected. A daemon that goes has lost it (a restarted one
    // starts without); one whose answer came after it went is not counted.
    // The peer handlers (GUI thread) and the worker's runs share them.
    mutable QMutex mutexSetup;  // never held across a request
    std::optional<ChronodSetting> chronodHas;
    std::optional<bool> navdHas;
    bool chronodUp = false;
    bool navdUp = false;
    unsigned chronodGoings = 0;
    unsigned navdGoings = 0;
    // GUI thread: the latest run posted (only its end decides on a retry),
    // whether a pending one asks every daemon, the retry's back-off.
    quint64 setupPosted = 0;
    std::atomic<bool> setupAsksAll{false};
    QTimer setupRetry;
    int setupRetryFirstMs = 1000;
    int setupRetryLongestMs = 10000;
    int setupRetryMs = 1000;

    // Last: its jobs use everything above; shutdown() ends it first.
    FacadeWorker worker;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
