// Construction and start-up of the system facade; its power, battery,
// backlight, standby, tone and brightness side.
#include "SystemHw.h"
#include "AppSettings.h"

#include "LumoraEnum.h"
#include "OwnerOnlySettings.h"
#include "SystemHwOutputs.h"
#include "Utils.h"
#include "VtException.h"

#include <QMutexLocker>
#include <QSettings>
#include <QThread>

#include <limits>

namespace Vt {
namespace Korvex {
namespace UI {

// Joins the device's supply, backlight, tones, LED matrix brightness and timed outputs to the user
// interface. init() loads the stored preferences, connects events and timers and queues the first
// voltd reading; after that, touches, timer ticks and voltd events drive the state. Jobs for voltd
// run on a worker and give their results back through toGui, while most setters check their value
// first and change state inside inFacadeThread. The power save step, the calibration flag and the
// brightness mode are shared: they decide together what backlight, standby LED and matrix show. On
// destruction the workers have to end before the clients and locks their jobs use.
const QString SystemHw::JSON_HEADER = QStringLiteral("System");
const QString SystemHw::DEFAULT_SETTINGS_FILE = QStringLiteral("/mnt/config/Lumora.ini");
const QString SystemHw::DEFAULT_MEDIA_DIR = QStringLiteral("/tmp/media");

namespace {
const QString KEY_POWER_SAVE_TIME = QStringLiteral("PowerSaveTime");
const QString KEY_BRIGHTNESS = QStringLiteral("Brightness");
const QString KEY_BRIGHTNESS_MODE = QStringLiteral("BrightnessMode");
const QString KEY_OUTPUT_SOUND_VOLUME = QStringLiteral("OutputSoundVolume");

// Handed to the client whose events reach onEventBatteryValue; the worker's own client is built
// with an empty list instead.
const QVector<QString> POWER_TOPICS = {
    QStringLiteral("RespBatteryValue.battPerc"),         QStringLiteral("RespBatteryValue.extSupplyValid"),
    QStringLiteral("RespBatteryValue.battIsLowBattery"), QStringLiteral("RespBatteryValue.shutdownRequired"),
    QStringLiteral("RespBatteryValue.battCalibrationMode"), QStringLiteral("RespBatteryValue.battIsCalibrated")};

// Minutes of the power save → the timer's interval in ms, in 64 bits; none
// when it does not fit the timer.
std::optional<int> powerSaveMs(int minutes)
{
    // The timer fires half a minute before the full time: 1 minute gives 30000 ms, 5 minutes give
    // 270000 ms. 35791 minutes is the longest time that still fits an int.
    const qint64 ms = qint64(minutes) * 60000 - 30000;
    // Zero minutes ends here too, so callers leave the timer stopped: that is how power save is
    // switched off.
    if (minutes <= 0 || ms > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(ms);
}

bool validPowerSaveTime(int minutes)
{
    // Zero is valid and means no power save; powerSaveMs then yields no interval.
    return minutes >= 0 && minutes <= SystemHw::MAX_POWER_SAVE_TIME;
}

// Only marked for translation here; tr() looks the text up at the moment of use, so the context
// given must stay the class's full name.
const char* WAIT_SHUTDOWN = QT_TRANSLATE_NOOP("Vt::Korvex::UI::SystemHw", "Wait until Cadrix will shutdown");
const char* IN_CALIBRATION = QT_TRANSLATE_NOOP("Vt::Korvex::UI::SystemHw",
                                               "Battery is in calibration\nPlease don't remove the power supply");

// Keys of the voltd worker's requests (a newer one replaces one queued).
const QString JOB_SUPPLY = QStringLiteral("supply");
const QString JOB_CALIBRATION_RESULT = QStringLiteral("calibrationResult");
// A prefix: the name of the value read is appended, so a queued read is replaced only by one of
// the same value.
const QString JOB_VALUE = QStringLiteral("value:");

bool validBrightnessMode(int mode)
{
    return mode == LumoraEnum::AUTO_BRIGHTNESS || mode == LumoraEnum::MANUAL_BRIGHTNESS;
}
}  // namespace

// What getSupplyInfo read, up to the first failure.
struct SystemHw::Supply {
    // An empty field means "not read", and applySupply then leaves the facade's value as it was.
    std::optional<int> percent;
    std::optional<bool> extSupply;
    // Set to true only when there is no external supply as well.
    std::optional<bool> lowBattery;
    std::optional<bool> shutdown;
};

SystemHw::Platform& SystemHw::defaultPlatform()
{
    // Built on the first call and shared from then on; a change made through the returned
    // reference reaches facades constructed later with the defaults.
    static Platform platform;
    return platform;
}

SystemHw::SystemHw(QObject* parent) : SystemHw(parent, defaultPlatform()) {}

SystemHw::SystemHw(QObject* parent, const QString& settingsFile, const QString& mediaDir)
    : SystemHw(parent, [&] {
          // A copy, so that the two paths given here don't alter the shared defaults.
          Platform p = defaultPlatform();
          p.settingsFile = settingsFile;
          p.mediaDir = mediaDir;
          return p;
      }())
{
}

SystemHw::SystemHw(QObject* parent, const Platform& platform)
    : QObject(parent),
      bizLED(platform.ledsDir),
      bizDisplay(platform.backlightDir),
      touchListener(),
      bizDisplayboard(platform.displayboard),
      platform(platform),
      settingsFile(platform.settingsFile),
      mediaDir(platform.mediaDir),
      hubdCalls([] { return std::make_unique<HubdClients>(); }),
      // Requests only: the events come to the facade's own client.
      voltdCalls([voltd = platform.voltd] {
          return voltd ? std::make_unique<BizMQ::BizPower>(*voltd, QVector<QString>())
                       : std::make_unique<BizMQ::BizPower>(QVector<QString>());
      })
{
    // Whoever made the file first: it holds passphrases.
    OwnerOnlySettings::restrict(settingsFile);
    voltdWorker = std::make_unique<FacadeWorker>(QStringLiteral("SystemHw voltd"));
    constructNetwork();
    outputs = std::make_unique<SystemHwOutputs>(platform.chronod);
    // Repeating on purpose: powerSaveStep returns without stopping the timer during start-up or
    // calibration, and the next timeout tries again.
    powerSaveTimer.setSingleShot(false);
    ambientLightTimer.setSingleShot(false);
    // Pairs each player member with its tone. A new tone also has to be listed in players(), or
    // setSound won't find it and the destructor won't delete it.
    const struct {
        AudioOutput** player;
        int freq, duration;
    } tones[] = {{&audio_1250_300, 1250, 300},  {&audio_1000_300, 1000, 300}, {&audio_750_300, 750, 300},
                 {&audio_3686_300, 3686, 300},  {&audio_2800_300, 2800, 300}, {&audio_2800_1000, 2800, 1000},
                 {&audio_3000_300, 3000, 300},  {&audio_922_300, 922, 300},   {&audio_460_300, 460, 300},
                 {&audio_1840_1000, 1840, 1000}, {&audio_460_1000, 460, 1000}, {&audio_2000_300, 2000, 300}};
    for (const auto& t : tones)
        *t.player = new AudioOutput(&audioMutex, t.freq, t.duration, this, platform.pcm);
}

// Deletes the players by hand although the facade is their parent: QObject would delete its
// children only after this class's members, audioMutex among them, are gone.
SystemHw::~SystemHw()
{
    powerSaveTimer.stop();
    ambientLightTimer.stop();
    // The workers' jobs use the facade: they end first, together, their
    // requests in flight cut short.
    abortDaemonCalls();
    voltdWorker->stop();
    // Only after the worker has stopped, because its jobs reach the client through voltd().
    voltdCalls.reset();
    destroyNetwork();
    outputs.reset();
    // The players stop their workers before the shared lock goes.
    for (AudioOutput* p : players())
        delete p;
}

// All workers are told to stop before any call is cut short. A job whose request then fails can
// see stopping() and skip its further requests, as the one in init() does.
void SystemHw::abortDaemonCalls()
{
    voltdWorker->requestStop();
    hubdWorker->requestStop();
    outputs->requestStop();
    voltdCalls.abort();
    hubdCalls.abort();
    outputs->abortCalls();
}

// An empty key is used for jobs that must each run, such as switching the charging; a named key
// suits readings, where the newest request is enough.
void SystemHw::postVoltd(const QString& key, FacadeWorker::Job job)
{
    voltdWorker->post(key, std::move(job));
}

// The lambda passes the client itself out, so the request is made by the caller after call() has
// returned. Meant for jobs on the voltd worker; the facade's own event client comes from power().
BizMQ::BizPower& SystemHw::voltd()
{
    return voltdCalls.call([](BizMQ::BizPower& client) -> BizMQ::BizPower& { return client; });
}

// Doesn't wait, only asks. The worker is tested before the pending count, since a job still
// running could add a result after the count was read.
bool SystemHw::hubdSettled() const
{
    return hubdWorker->waitForIdle(0) && resultsPending.load() == 0;
}

// Uses the same pending count as hubdSettled, so a result outstanding from either side keeps both
// unsettled.
bool SystemHw::voltdSettled() const
{
    return voltdWorker->waitForIdle(0) && resultsPending.load() == 0;
}

// The one list that setSound searches and the destructor deletes from.
QList<AudioOutput*> SystemHw::players() const
{
    return {audio_1250_300, audio_1000_300, audio_750_300,  audio_3686_300,  audio_2800_300, audio_2800_1000,
            audio_3000_300, audio_922_300,  audio_460_300,  audio_1840_1000, audio_460_1000, audio_2000_300};
}

bool SystemHw::inOwnThread() const
{
    return QThread::currentThread() == thread();
}

void SystemHw::writeSetting(const QString& key, const QVariant& value)
{
    OwnerOnlySettings::write(settingsFile, [&](QSettings& s) { s.setValue(key, value); });
}

// Creates the event client on first use and returns the same one afterwards. It becomes a child of
// the facade, so the first call belongs in the facade's thread; init() makes it. linuxShutDown
// calls this with mutexBizPower already held, so that mutex has to allow a second lock by the same
// thread.
BizMQ::BizPower* SystemHw::power()
{
    QMutexLocker lock(&mutexBizPower);
    if (!bizPower) {
        bizPower = platform.voltd ? new BizMQ::BizPower(*platform.voltd, POWER_TOPICS, this)
                                  : new BizMQ::BizPower(POWER_TOPICS, this);
    }
    return bizPower;
}

void SystemHw::init()
{
    // 1. Stored preferences; values the facade could not use are left out.
    {
        // Read strictly (AppSettings): a value in another form than the
        // file's own is logged and ignored, never read as 0.
        QSettings s(settingsFile, QSettings::IniFormat);
        // Reused for each key; its content counts only where readInt returned true, so a missing
        // or unreadable entry keeps the member's default.
        int v = 0;
        // The full int range is let through so that validPowerSaveTime decides and the refused
        // number can be logged.
        if (AppSettings::readInt(s, KEY_POWER_SAVE_TIME, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max(), &v)) {
            if (validPowerSaveTime(v))
                powerSaveTime = v;
            else
                qWarning("SystemHw: stored power save time %d ignored", v);
        }
        if (AppSettings::readInt(s, KEY_BRIGHTNESS, 0, 100, &v))
            brightness = quint16(v);
        if (AppSettings::readInt(s, KEY_BRIGHTNESS_MODE, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max(), &v)) {
            if (validBrightnessMode(v))
                brightnessMode = v;
            else
                qWarning("SystemHw: stored brightness mode %d ignored", v);
        }
        if (AppSettings::readInt(s, KEY_OUTPUT_SOUND_VOLUME, 0, 100, &v))
            outputSoundVolume = v;
    }
    // 2. The volume on the sound card.
    if (platform.applyMasterVolume)
        AudioOutput::setAlsaMasterVolume(outputSoundVolume);
    // 3. hubd: network interfaces, Wi-Fi, Bluetooth (and the Bluetooth retry).
    initNetwork();
    // 4. to 7. voltd, on its worker. Without it the screens still start: the
    // failure is logged and the values arrive once voltd publishes them.
    connect(power(), &BizMQ::BizPower::eventBatteryValue, this, &SystemHw::onEventBatteryValue);
    // Posted with an empty key so that no later job replaces it. If the amplifier request fails,
    // the job ends there and spends no further requests on a voltd that doesn't answer.
    postVoltd(QString(), [this] {
        try {
            voltd().pwrOnOff(true, 1);  // the audio amplifier
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "init", __FILE__, __LINE__);
            return;
        }
        // Stays empty when the reading fails: the calibration state is then left alone, but the
        // supply is still read.
        std::optional<int> mode;
        try {
            mode = voltd().getBatteryValue(QStringLiteral("battCalibrationMode")).value_int();
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "init", __FILE__, __LINE__);
        }
        // The reading ahead makes up to five more requests, which would only hold up a facade that
        // is being destroyed.
        if (voltdWorker->stopping())
            return;
        const Supply supply = readSupply();
        toGui([this, mode, supply] {
            // Mode 1 shows the wait-for-shutdown text, any other mode but 0 the in-calibration
            // text. Both put the matrix at full brightness.
            if (mode && *mode != 0) {
                setCalibration(true, *mode == 1 ? tr(WAIT_SHUTDOWN) : tr(IN_CALIBRATION));
                sendBrightness(100);
            }
            applySupply(supply);
        });
    });
    // 8. Input filter and both outputs off.
    setNoiseFilter(true, true);
    // Mask 3 covers bits 0 and 1, the two outputs: nothing is set and both are cleared.
    setDigitalPin(0, 0, 3);
    // 9. Backlight on, standby LED off.
    setLCDBrightness();
    // 10. LED matrix brightness.
    brightnessStartUp();
    // 11., 12. Power save.
    connect(&powerSaveTimer, &QTimer::timeout, this, &SystemHw::powerSaveStep, Qt::UniqueConnection);
    startPowerSaveTimer();
    // A touch stops the timer and its end starts it again, so the display can't go dark under a
    // finger that stays down. A key has no such pair and simply restarts the time.
    connect(&touchListener, &TouchListener::touchBegin, this, &SystemHw::stopPowerSaveTimer, Qt::UniqueConnection);
    connect(&touchListener, &TouchListener::touchEnd, this, &SystemHw::startPowerSaveTimer, Qt::UniqueConnection);
    connect(&touchListener, &TouchListener::keyPress, this, &SystemHw::startPowerSaveTimer, Qt::UniqueConnection);
}

// --- tones ---

void SystemHw::setSound(uint freq_hz, uint duration_ms)
{
    // Only an exact pair of frequency and duration sounds: 1250 Hz with 300 ms plays, 1250 Hz with
    // 500 ms matches no player and stays silent.
    for (AudioOutput* p : players()) {
        if (p && uint(p->frequency()) == freq_hz && uint(p->durationMs()) == duration_ms) {
            p->playSound();
            return;
        }
    }
}

void SystemHw::setOutputSoundVolume(int value)
{
    if (value < 0 || value > MAX_OUTPUT_SOUND_VOLUME) {
        qWarning("setOutputSoundVolume: %d refused (0 to 100)", value);
        return;
    }
    inFacadeThread([this, value] {
        if (outputSoundVolume != value) {
            outputSoundVolume = value;
            writeSetting(KEY_OUTPUT_SOUND_VOLUME, value);
            emit outputSoundVolumeChanged();
        }
        // Outside the comparison, so asking for the current volume again still sets the sound
        // card, without writing the file or emitting the signal.
        if (platform.applyMasterVolume)
            AudioOutput::setAlsaMasterVolume(value);
    });
}

// --- power save, touch and standby ---

void SystemHw::setPowerSaveTime(int value)
{
    if (!validPowerSaveTime(value)) {
        qWarning("setPowerSaveTime: %d minutes refused", value);
        return;
    }
    inFacadeThread([this, value] {
        if (powerSaveTime == value)
            return;
        powerSaveTime = value;
        writeSetting(KEY_POWER_SAVE_TIME, value);
        // Stopped first, so that a new time of 0 leaves the timer off and any other time counts
        // from now.
        powerSaveTimer.stop();
        if (const auto ms = powerSaveMs(value))
            powerSaveTimer.start(*ms);
        emit powerSaveTimeChanged();
    });
}

void SystemHw::startPowerSaveTimer()
{
    inFacadeThread([this] {
        // Also wakes a dark display, so every caller of this method turns the screen on, the
        // change of external supply included.
        stopPowerSaveTimer();
        if (const auto ms = powerSaveMs(powerSaveTime))
            powerSaveTimer.start(*ms);
    });
}

void SystemHw::stopPowerSaveTimer()
{
    inFacadeThread([this] {
        powerSaveTimer.stop();
        // The backlight is written only when power save had turned it off; an ordinary touch on a
        // lit screen costs no hardware access.
        if (stepPowerSave == DISPLAY_OFF) {
            stepPowerSave = DISPLAY_NORMAL_BRIGHTNESS;
            setLCDBrightness();
        }
    });
}

void SystemHw::powerSaveStep()
{
    // Without a callback, start-up counts as complete.
    const bool complete = isStartUpComplete ? isStartUpComplete() : true;
    if (!complete || isInCalibration)
        return;
    // Still held when setLCDBrightness locks it again below, so mutexBizDisplay has to allow a
    // second lock by the same thread.
    QMutexLocker lock(&mutexBizDisplay);
    powerSaveTimer.stop();
    stepPowerSave = DISPLAY_OFF;
    setLCDBrightness();
}

// Brings backlight, standby LED and the touch filter's flag in line with stepPowerSave, so callers
// set the step first and then call this. The display lock is taken before the LED lock; keep that
// order elsewhere. Hardware errors are logged here and don't reach the caller; if the backlight
// write throws, flag and LED keep their previous state.
void SystemHw::setLCDBrightness()
{
    try {
        QMutexLocker lock(&mutexBizDisplay);
        if (stepPowerSave == DISPLAY_OFF) {
            bizDisplay.setBrightness(OFF_BRIGHTNESS);
            // From now on the touch filter swallows touches, so the one that wakes the screen
            // doesn't also press what lies under it.
            touchListener.isInStandby = true;
            QMutexLocker ledLock(&mutexBizLED);
            bizLED.blink(BizHW::BizLED::STATUS_GREEN);
        } else {
            bizDisplay.setBrightness(bizDisplay.maxBrightness());
            touchListener.isInStandby = false;
            QMutexLocker ledLock(&mutexBizLED);
            bizLED.switchOff(BizHW::BizLED::STATUS_GREEN);
        }
    } catch (const std::exception& e) {
        Exceptions::inlineExceptionHandler(e.what(), "setLCDBrightness", __FILE__, __LINE__);
    }
}

void SystemHw::setTouchEnabled(bool value)
{
    // exchange returns the old value in one atomic step, so of several threads setting the same
    // value only the one that changed it emits the signal.
    if (touchListener.touchEnabled.exchange(value) != value)
        emit touchEnabledChanged();
}

// Sets the standby flag, the touch filter and the LED but leaves the backlight alone; that follows
// stepPowerSave in setLCDBrightness.
void SystemHw::setIsInStandby(bool value)
{
    inFacadeThread([this, value] {
        if (isInStandby == value)
            return;
        isInStandby = value;
        touchListener.isInStandby = value;
        {
            // The block releases the LED lock before the signal goes out, so connected code may
            // use the LED itself.
            QMutexLocker lock(&mutexBizLED);
            if (value)
                bizLED.blink(BizHW::BizLED::STATUS_GREEN);
            else
                bizLED.switchOff(BizHW::BizLED::STATUS_GREEN);
        }
        emit isInStandbyChanged();
    });
}

void SystemHw::touchListenerListenTo(QObject* object)
{
    if (object)
        object->installEventFilter(&touchListener);
}

bool TouchListener::eventFilter(QObject* watched, QEvent* event)
{
    // Copied before any signal: touchBegin leads to stopPowerSaveTimer, which can clear the flag
    // while this method is still running. Testing the flag afterwards would let the waking touch
    // through to the control below.
    const bool wasInStandby = isInStandby;
    const QEvent::Type type = event->type();
    // Outside the touchEnabled test, so keys still wake the display when touch is disabled; they
    // aren't in the switch below and pass on to the watched object.
    if (type == QEvent::KeyPress)
        emit keyPress();
    if (touchEnabled) {
        // Qt can deliver a double click in place of a second press, so it counts as the beginning
        // of a touch as well.
        if (type == QEvent::TouchBegin || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            emit touchBegin();
        else if (type == QEvent::TouchEnd || type == QEvent::MouseButtonRelease)
            emit touchEnd();
    }
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Returning true ends the delivery. With touch disabled no signal was emitted either, so
        // touching then neither wakes the screen nor operates it.
        if (!touchEnabled || wasInStandby) {
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// --- voltd: supply, battery, calibration, shutdown ---

void SystemHw::setCalibration(bool active, const QString& message)
{
    // Set before the flag, so that whoever reacts to the flag's signal already finds the matching
    // text.
    setCalibrationMessage(message);
    if (isInCalibration != active) {
        isInCalibration = active;
        emit isInCalibrationChanged();
    }
}

void SystemHw::setCalibrationMessage(const QString& message)
{
    batteryCalibrationMessage = message;
    emit batteryCalibrationMessageChanged();
}

void SystemHw::getSupplyInfo()
{
    // Returns at once; the values arrive later through applySupply. Several calls in a row leave
    // one queued reading.
    postVoltd(JOB_SUPPLY, [this] {
        const Supply supply = readSupply();
        toGui([this, supply] { applySupply(supply); });
    });
}

// Makes blocking requests and so runs inside jobs of the voltd worker. The order of the readings
// matters, because the first failure ends them: if battIsLowBattery fails, percent and external
// supply are filled while low battery and shutdown stay empty.
SystemHw::Supply SystemHw::readSupply()
{
    Supply s;
    try {
        BizMQ::BizPower& p = voltd();
        const bool present = p.getBatteryValue(QStringLiteral("battPresent")).value_int() != 0;
        // Without a battery the charge counts as 0 and isn't asked for.
        s.percent = present ? p.getBatteryValue(QStringLiteral("battPerc")).value_int() : 0;
        s.extSupply = p.getBatteryValue(QStringLiteral("extSupplyValid")).value_int() != 0;
        // With external supply the result is false at once and the second request is never sent.
        s.lowBattery = !*s.extSupply && p.getBatteryValue(QStringLiteral("battIsLowBattery")).value_int() != 0;
        s.shutdown = p.getBatteryValue(QStringLiteral("shutdownRequired")).value_int() != 0;
    } catch (const std::exception&) {
        // The values read so far stay.
    }
    return s;
}

// Emits for every value that was read, even an unchanged one, so the screens get their first
// values too. The shutdown signal is the exception and goes out only for true.
void SystemHw::applySupply(const Supply& supply)
{
    if (supply.percent) {
        batteryPerc = *supply.percent;
        emit batteryPercChanged(batteryPerc);
    }
    if (supply.extSupply) {
        isExtSupplyValid = *supply.extSupply;
        emit isExtSupplyValidChanged(isExtSupplyValid);
    }
    if (supply.lowBattery) {
        isLowBattery = *supply.lowBattery;
        emit isLowBatteryChanged(isLowBattery);
    }
    if (supply.shutdown) {
        isShutDownRequired = *supply.shutdown;
        if (isShutDownRequired)
            emit isShutDownRequiredChanged(true);
    }
}

// What an event needs besides its own value is read on the voltd worker.
void SystemHw::onEventBatteryValue(const QString&, const PowerMessages::RespBatteryValue& value)
{
    const std::string& name = value.name();
    const int v = value.value_int();
    // Reads a second value on the worker, then runs apply with it through toGui. The three callers
    // below each ask for a different value, so their keys never replace one another; a repeat of
    // the same event replaces its queued predecessor and brings its own newer v.
    auto readThen = [this](const QString& other, std::function<void(int)> apply) {
        postVoltd(JOB_VALUE + other, [this, other, apply = std::move(apply)] {
            try {
                const int read = voltd().getBatteryValue(other).value_int();
                toGui([apply, read] { apply(read); });
            } catch (const std::exception& e) {
                Exceptions::inlineExceptionHandler(e.what(), "onEventBatteryValue", __FILE__, __LINE__);
            }
        });
    };
    if (name == "battCalibrationMode") {
        // Only the change into calibration acts; further non-zero modes leave text and brightness
        // as they are.
        if (v != 0 && !isInCalibration) {
            isInCalibration = true;
            emit isInCalibrationChanged();
            sendBrightness(100);
            setCalibrationMessage(tr(WAIT_SHUTDOWN));
        } else if (v == 0 && isInCalibration) {
            // The flag stays set here so that the result can be shown; disableCalibration clears
            // it.
            readCalibrationResult();
        }
    } else if (name == "battPerc") {
        readThen(QStringLiteral("battPresent"), [this, v](int present) {
            // An event of 80 % with no battery present is shown as 0.
            batteryPerc = present != 0 ? v : 0;
            emit batteryPercChanged(batteryPerc);
        });
    } else if (name == "extSupplyValid") {
        isExtSupplyValid = v != 0;
        emit isExtSupplyValidChanged(isExtSupplyValid);
        if (isExtSupplyValid) {
            // External supply rules out a low battery, so no request is needed to clear it.
            isLowBattery = false;
            emit isLowBatteryChanged(isLowBattery);
        } else {
            readThen(QStringLiteral("battIsLowBattery"), [this](int low) {
                // The supply is tested again on arrival, because it may have come back while the
                // request was under way.
                isLowBattery = !isExtSupplyValid && low != 0;
                emit isLowBatteryChanged(isLowBattery);
            });
        }
        // Plugging in or unplugging counts as activity: the display wakes and the power save time
        // starts over.
        startPowerSaveTimer();
    } else if (name == "battIsLowBattery") {
        // The supply is read afresh instead of using the member, since its own event may not have
        // arrived yet.
        readThen(QStringLiteral("extSupplyValid"), [this, v](int supply) {
            isExtSupplyValid = supply != 0;
            emit isExtSupplyValidChanged(isExtSupplyValid);
            isLowBattery = !isExtSupplyValid && v != 0;
            emit isLowBatteryChanged(isLowBattery);
        });
    } else if (name == "shutdownRequired") {
        // The flag follows both ways, but only a demand to shut down is signalled.
        isShutDownRequired = v != 0;
        if (isShutDownRequired)
            emit isShutDownRequiredChanged(true);
    }
}

void SystemHw::readCalibrationResult()
{
    postVoltd(JOB_CALIBRATION_RESULT, [this] {
        try {
            const int result = voltd().getBatteryValue(QStringLiteral("battCalibrationResult")).value_int();
            toGui([this, result] {
                QString text;
                // Any other result code leaves the text empty, which clears the waiting message.
                switch (result) {
                case 1:
                    text = tr("Battery calibration is finished");
                    break;
                case 2:
                    text = tr("Battery calibration aborted: Temperature ouf of range");
                    break;
                case 3:
                    text = tr("Battery calibration aborted: charger connected");
                    break;
                case 4:
                    text = tr("Battery calibration aborted: charger disconnected");
                    break;
                default:
                    break;
                }
                // Calibration may have been switched off while the request was running; the late
                // result is then dropped.
                if (isInCalibration)
                    setCalibrationMessage(text);
            });
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "onEventBatteryValue", __FILE__, __LINE__);
        }
    });
}

// Every path through this method ends in batteryCalibrationActivated, with false for a refusal, so
// the screen is never left waiting once the question is answered.
void SystemHw::activateBatteryCalibration()
{
    if (!inOwnThread()) {
        // Queued, so a call from another thread returns before the outcome is known; the signal
        // reports it.
        QMetaObject::invokeMethod(this, [this] { activateBatteryCalibration(); }, Qt::QueuedConnection);
        return;
    }
    if (isExtSupplyValid) {
        if (showMessageBox)
            showMessageBox(tr("Please disconnect power supply\nto start calibration"), 3000);
        emit batteryCalibrationActivated(false);
        return;
    }
    // With nobody to ask, the answer counts as no.
    if (!askSure) {
        emit batteryCalibrationActivated(false);
        return;
    }
    askSure(tr("Activate battery calibration"), [this](bool yes) {
        if (!yes) {
            emit batteryCalibrationActivated(false);
            return;
        }
        startBatteryCalibration();
        // True means the request has been queued. A refusal by voltd comes later, as the message
        // box in startBatteryCalibration.
        emit batteryCalibrationActivated(true);
    });
}

void SystemHw::startBatteryCalibration()
{
    // Shown at once; taken back when voltd refuses.
    setCalibration(true, tr(WAIT_SHUTDOWN));
    sendBrightness(100);
    postVoltd(QString(), [this] {
        try {
            voltd().setBattCalibration();
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "activateBatteryCalibration", __FILE__, __LINE__);
            toGui([this] {
                if (showMessageBox)
                    showMessageBox(tr("Error activating battery calibration"), 3000);
                // Cleared before the brightness is sent, so that matrix writes follow the chosen
                // level again and are no longer held at 100.
                isInCalibration = false;
                emit isInCalibrationChanged();
                sendBrightness(getBrightness());
            });
        }
    });
}

// Unlike the start, this shows nothing in advance: flag and brightness change only after voltd has
// accepted. On a failure the screen stays in calibration and a message box tells why.
void SystemHw::disableCalibration()
{
    postVoltd(QString(), [this] {
        try {
            voltd().stopBattCalibration();
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "disableCalibration", __FILE__, __LINE__);
            toGui([this] {
                if (showMessageBox)
                    showMessageBox(tr("Error deactivating battery calibration"), 3000);
            });
            return;
        }
        toGui([this] {
            isInCalibration = false;
            emit isInCalibrationChanged();
            sendBrightness(getBrightness());
        });
    });
}

// Asked as the program ends (its event loop has stopped): the power goes
// last, so this one request is awaited where it is called, but not for a
// whole time-out: a voltd that has not answered by then is not coming.
void SystemHw::linuxShutDown()
{
    // Keeps other users of power() out until the request is over.
    QMutexLocker lock(&mutexBizPower);
    try {
        BizMQ::BizPower* p = power();
        p->setCallTimeout(SHUTDOWN_REQUEST_MS);
        p->pmSystem(PowerMessages::PmSystem::PMSYS_SHUTDOWN);
    } catch (const std::exception& e) {
        Exceptions::inlineExceptionHandler(e.what(), "linuxShutDown", __FILE__, __LINE__);
    }
}

void SystemHw::bootToRecoveryMode()
{
    postVoltd(QString(), [this] {
        try {
            voltd().pmSystem(PowerMessages::PmSystem::PMSYS_RESTART_TO_SDCARD);
        } catch (const std::exception& e) {
            Exceptions::inlineExceptionHandler(e.what(), "bootToRecoveryMode", __FILE__, __LINE__);
        }
    });
}

void SystemHw::setIsRechargeEnabled(bool enable)
{
    inFacadeThread([this, enable] {
        if (isRechargeEnabled == enable)
            return;
        // The flag says what was asked for; voltd's answer doesn't change it, and a failed request
        // is only logged.
        isRechargeEnabled = enable;
        emit isRechargeEnabledChanged();
        // Every switch goes out, in order.
        postVoltd(QString(), [this, enable] {
            try {
                voltd().pmSystem(enable ? PowerMessages::PmSystem::PMSYS_ENABLE_CHARGING
                                        : PowerMessages::PmSystem::PMSYS_SUSPEND_CHARGING);
            } catch (const std::exception& e) {
                Exceptions::inlineExceptionHandler(e.what(), "setIsRechargeEnabled", __FILE__, __LINE__);
            }
        });
    });
}

// --- LED matrix brightness ---

void SystemHw::sendBrightness(quint16 percent)
{
    QMutexLocker lock(&mutexBizDisplayboard);
    // The board's scale is half of percent and never goes below 1: 100 % sends 50, 30 % sends 15,
    // and both 0 % and 1 % send 1, so the matrix is never switched off from here.
    bizDisplayboard.setBrightness(qMax(1, percent / 2));
}

void SystemHw::writeMatrixBrightness(quint16 percent)
{
    // During calibration the chosen level is still stored by the callers but has no effect;
    // getBrightness brings it back afterwards.
    sendBrightness(isInCalibration ? 100 : percent);
}

// The level in force for the current mode, which is also what the matrix returns to after
// calibration.
unsigned short SystemHw::getBrightness() const
{
    return brightnessMode == LumoraEnum::MANUAL_BRIGHTNESS ? brightness : ambientLightBrightness;
}

void SystemHw::setBrightness(unsigned short value)
{
    if (value > MAX_BRIGHTNESS) {
        // led_brightness keeps only the low byte: 1000 % would become 244.
        qWarning("setBrightness: %u %% refused (0 to 100)", unsigned(value));
        return;
    }
    inFacadeThread([this, value] {
        // In automatic mode the value is ignored and not stored, so the manual level can't change
        // unnoticed.
        if (brightnessMode != LumoraEnum::MANUAL_BRIGHTNESS || value == brightness)
            return;
        brightness = value;
        writeSetting(KEY_BRIGHTNESS, int(value));
        writeMatrixBrightness(value);
        emit brightnessChanged();
    });
}

void SystemHw::setBrightnessMode(int value)
{
    if (!validBrightnessMode(value)) {
        qWarning("setBrightnessMode: %d refused (0 automatic, 1 manual)", value);
        return;
    }
    inFacadeThread([this, value] {
        if (value == brightnessMode)
            return;
        brightnessMode = value;
        // Manual mode goes straight to its stored level. Automatic mode starts at 0, which differs
        // from every target since the lowest is 1, so the next evaluation is sure to write a
        // level.
        if (value == LumoraEnum::MANUAL_BRIGHTNESS)
            writeMatrixBrightness(brightness);
        else
            ambientLightBrightness = 0;
        writeSetting(KEY_BRIGHTNESS_MODE, value);
        emit brightnessModeChanged();
    });
}

// Settles the first level before the ambient light takes part. With no level stored, the board's
// own value is doubled back to percent: 35 becomes 70, and a board at 0 gives 100. A stored 1
// becomes 0, which sendBrightness still sends as 1.
void SystemHw::brightnessStartUp()
{
    if (brightness == 0) {
        quint16 doubled;
        {
            QMutexLocker lock(&mutexBizDisplayboard);
            doubled = quint16(bizDisplayboard.getBrightness() * 2);
        }
        brightness = doubled == 0 ? 100 : doubled;
    } else if (brightness == 1) {
        brightness = 0;
    }
    // The automatic level starts from the same value, so the matrix doesn't jump at the first
    // evaluation.
    ambientLightBrightness = brightness;
    writeMatrixBrightness(brightness);
    connect(&ambientLightTimer, &QTimer::timeout, this, &SystemHw::ambientLightStep, Qt::UniqueConnection);
    ambientLightTimer.start(1000);
}

// Runs once a second over a sliding window of samples. Nothing is adjusted until the window is
// full; after that each tick moves the level at most one step towards the target, so a passing
// shadow or light barely shows.
void SystemHw::ambientLightStep()
{
    QMutexLocker lock(&ambientLightMutex);
    if (quint32(ambientLightList.size()) == WINDOW_BRIGHTNESS) {
        quint64 sum = 0;
        for (unsigned v : ambientLightList)
            sum += v;
        const quint64 average = sum / WINDOW_BRIGHTNESS;
        // Sorted downwards, so the first bound reached decides: an average of 5000 misses 5697 and
        // gets level 40 from 4515.
        static const struct {
            quint64 from;
            quint16 level;
        } levels[] = {{18227, 100}, {14445, 90}, {11447, 80}, {9072, 70}, {7189, 60},
                      {5697, 50},   {4515, 40},  {3578, 30},  {2836, 20}, {2300, 10}};
        // Applies below the lowest bound, an average under 2300.
        quint16 target = 1;
        for (const auto& l : levels) {
            if (average >= l.from) {
                target = l.level;
                break;
            }
        }
        quint16& current = ambientLightBrightness;
        // In manual mode the window still moves on, so its samples are current when automatic mode
        // returns.
        if (brightnessMode == LumoraEnum::AUTO_BRIGHTNESS && target != current) {
            if (target > current) {
                // A rise of exactly 10 is one step of 10: from 0 the level
                // climbs 50, 60, ... 90, 100.
                const int d = target - current;
                // From 20 to 100 the level goes 70, 80, 90, 100; a gap under 10 closes by 1 a
                // second.
                current += d > 50 ? 50 : d >= 10 ? 10 : 1;
            } else {
                // Falls faster than it rises: a gap over 50 takes 50 and a smaller step in the
                // same tick. From 100 to 10 that gives 40, 30, 20 and then 19, 18 and so on, as a
                // gap of exactly 10 shrinks by 1 here. No step exceeds the gap, so the unsigned
                // level can't wrap.
                int d = current - target;
                if (d > 50) {
                    current -= 50;
                    d = current - target;
                }
                current -= d > 10 ? 10 : 1;
            }
            writeMatrixBrightness(current);
            emit brightnessChanged();
        }
        // Drops the oldest sample, so the one appended below fills the window again.
        ambientLightList.removeFirst();
    }
    // Taken after the evaluation, so a new sample counts from the next tick on.
    ambientLightList.append(bizDisplayboard.ambientLight());
}

// --- timed outputs and input filter ---

void SystemHw::setDigitalPin(qint64 time, uint pinToSet, uint pinToReset)
{
    quint32 pins;
    {
        QMutexLocker lock(&mutexDigital);
        // Clearing comes last, so a bit in both masks ends up off. With output 1 on, setting 2 and
        // resetting 1 gives (1 | 2) & ~1 = 2.
        digitalPin = (digitalPin | pinToSet) & ~pinToReset;
        pins = digitalPin;
        // Queued under the lock: the requests keep the order of the calls.
        outputs->setDigitalPin(time, pins, pinToSet, pinToReset);
    }
}

void SystemHw::disableDigitalOut()
{
    // The same lock as in setDigitalPin, so this request keeps its place among the pin changes.
    // The remembered pins stay as they are.
    QMutexLocker lock(&mutexDigital);
    outputs->disableDigitalOut();
}

void SystemHw::setNoiseFilter(bool isStartOn, bool isLapOn)
{
    QMutexLocker lock(&mutexDigital);
    outputs->setNoiseFilter(isStartOn, isLapOn);
}

// The state last asked for, not one read back from the outputs; a change with a later time already
// shows here.
quint32 SystemHw::getDigitalPin() const
{
    QMutexLocker lock(&mutexDigital);
    return digitalPin;
}

bool SystemHw::waitForOutputs(int ms)
{
    return outputs->waitIdle(ms);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
