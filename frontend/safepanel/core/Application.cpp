/*
 * Runs the recovery screen as a small state machine. The constructor asks the updater for device
 * data and status, then connects to its events; init() adds the battery values and starts the
 * evaluation. Status and result events store flags and schedule evalState(), which derives the
 * text and the next state from them, while progress events switch to UPDATING directly. Delayed
 * steps share one single-shot timer, so at most one evaluation is pending and a newer request
 * replaces an older one.
 */
#include "Application.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSettings>

#include <algorithm>

#include "VtException.h"

namespace Vt::Lumora::safepanel {

using Korvex::BizMQ::BizMQ;
using Korvex::BizMQ::BizPower;
using Korvex::BizMQ::BizUpdater;
using Korvex::Exceptions::VtException;

namespace {
// Used both to subscribe and to tell values apart in onBatteryValue(), so the two uses must stay
// identical.
const QString kBattPercTopic = QStringLiteral("RespBatteryValue.battPerc");
const QString kExtSupplyTopic = QStringLiteral("RespBatteryValue.extSupplyValid");

QString version(uint32_t major, uint32_t minor, uint32_t revision) {
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(revision);
}
}  // namespace

Application::Platform Application::defaults() {
    const std::string host = BizMQ::getMQAddress().toStdString();
    return Platform{BizUpdater::defaultAddress(), kv8zmq::voltdAddress(host), QStringLiteral("/mnt/config/Strovan.ini")};
}

Application::Application(QObject* parent) : Application(defaults(), parent) {}

Application::Application(const Platform& platform, QObject* parent) : QObject(parent), m_platform(platform) {
    m_evalTimer.setSingleShot(true);
    m_power = std::make_unique<BizPower>(m_platform.power, QVector<QString>{kBattPercTopic, kExtSupplyTopic});
    m_updater = std::make_unique<BizUpdater>(m_platform.updater);

    qInfo() << "safepanel started, v" << "1.0.0";
    loadLanguage();
    // If the first request throws, the status is not asked for either: the version numbers stay
    // 0.0.0 and the flags keep their false defaults.
    try {
        m_info = m_updater->getInfoHwSw();
        qInfo().noquote() << "Updater version: " + updaterVersionNumberStr();
        applyStatus(m_updater->getStatus());
    } catch (const VtException&) {
        // The events fill in what the updater could not tell now.
    }

    connect(&m_evalTimer, &QTimer::timeout, this, &Application::evalState);
    connect(m_updater.get(), &BizUpdater::eventStatusChanged, this, &Application::onStatusChanged);
    connect(m_updater.get(), &BizUpdater::eventUpdateInProgress, this, &Application::onUpdateInProgress);
    connect(m_updater.get(), &BizUpdater::eventUpdateResult, this, &Application::onUpdateResult);
}

Application::~Application() {
    QCoreApplication::removeTranslator(&m_translator);
}

// Only "it_IT" loads a translation; with another value, or no settings file, the texts stay as
// written in the source. The old translator is removed first, so a repeated call does not leave it
// installed.
void Application::loadLanguage() {
    const QSettings settings(m_platform.settingsPath, QSettings::IniFormat);
    QCoreApplication::removeTranslator(&m_translator);
    if (settings.value(QStringLiteral("CurrentLanguage")).toString() != QLatin1String("it_IT")) return;
    if (m_translator.load(QStringLiteral("safepanel_it_IT"), QStringLiteral(":/resources/languages")))
        QCoreApplication::installTranslator(&m_translator);
    else
        qDebug() << "Translation file not found";
}

void Application::init() {
    try {
        initBattery();
    } catch (const VtException&) {
        // The power daemon's published values fill in later.
    }
    // Set without setState(), so STARTUP itself is not signalled; evalState() moves on to
    // WAIT_EVENTS at once and signals that.
    m_state = StatusEnum::STARTUP;
    evalState();
}

void Application::initBattery() {
    // Connected before the requests, so published values still arrive when a request throws. The
    // unique connection keeps a repeated init() from delivering each value twice.
    connect(m_power.get(), &BizPower::eventBatteryValue, this, &Application::onBatteryValue, Qt::UniqueConnection);
    onBatteryValue(kBattPercTopic, m_power->getBatteryValue(QStringLiteral("battPerc")));
    onBatteryValue(kExtSupplyTopic, m_power->getBatteryValue(QStringLiteral("extSupplyValid")));
}

void Application::onBatteryValue(const QString& topic, const PowerMessages::RespBatteryValue& value) {
    if (topic == kBattPercTopic)
        emit batteryPercChanged(value.value_int());
    else if (topic == kExtSupplyTopic)
        emit isExtSupplyValidChanged(value.value_int() != 0);
}

// Signals even when the state is unchanged; a caller that repeats itself, such as
// onUpdateInProgress(), has to compare first.
void Application::setState(int state) {
    qDebug("State %d", state);
    m_state = state;
    emit stateChanged();
}

void Application::setUserInfoText(const QString& text) {
    if (text == m_userInfoText) return;
    qDebug("Info text: %s", qUtf8Printable(text));
    m_userInfoText = text;
    emit userInfoTextChanged();
}

// Only the flags change here; the text follows at the next evalState(). An update counts as ready
// only with enough charge: update_ready with low_battery gives false. Each flag is stored before
// its signal, so a handler reads the new value.
void Application::applyStatus(const Updater::RespStatus& status) {
    m_lowBattery = status.low_battery();
    if (m_mscConnected != status.msc_connected()) {
        m_mscConnected = status.msc_connected();
        emit mscConnectedChanged();
    }
    const bool ready = status.update_ready() && !status.low_battery();
    if (m_isUpdateReady != ready) {
        m_isUpdateReady = ready;
        emit isUpdateReadyChanged();
    }
}

// Replaces a pending evaluation: a call with 0 during a 10000 ms wait makes it due at the next
// pass of the event loop.
void Application::scheduleEval(int ms) {
    m_evalTimer.stop();
    m_evalTimer.start(ms);
}

void Application::startUpdate() {
    if (!m_isUpdateReady || m_updateRequested) return;
    // Set before the request so that a second press is ignored. It is cleared when sending fails
    // or a result arrives.
    m_updateRequested = true;
    try {
        m_updater->startUpdate();
    } catch (const VtException&) {
        // Not sent (logged by the client): the button may try again.
        m_updateRequested = false;
    }
}

void Application::keyPressedLong(int keyCode) {
    // Outside WAIT_EVENTS the key does nothing, so a running update cannot be cut short by it. The
    // shutdown itself is requested by evalState() once the delay has let the text be read.
    if (keyCode != POWER_KEY || m_state != StatusEnum::WAIT_EVENTS) return;
    qInfo() << "Shutdown by power key";
    setUserInfoText(QStringLiteral("Powering off..."));
    setState(StatusEnum::POWER_OFF);
    scheduleEval(POWER_OFF_DELAY_MS);
}

void Application::onStatusChanged(const Updater::EvtStatusChanged& event) {
    // Applied even while a result is shown, so the evaluation after it already uses the newest
    // flags. During UPDATING the scheduled evaluation changes nothing.
    applyStatus(event.status());
    // The updater reports its status right after every result; the result
    // keeps the screen until its evaluation is due.
    if (!m_resultShown)
        scheduleEval(0);
}

void Application::onUpdateInProgress(const Updater::EvtUpdateInProgress& event) {
    m_resultShown = false;
    if (m_state != StatusEnum::UPDATING) setState(StatusEnum::UPDATING);
    // The two parts share one bar: rootfs fills 0 to 75 and boot 75 to 100, so 40 % of rootfs
    // shows 30 and 40 % of boot shows 85. Other types are shown unscaled, and fractions are cut
    // off.
    const double progress = event.progress();
    double shown = progress;
    if (event.type() == "rootfs")
        shown = progress * 0.75;
    else if (event.type() == "boot")
        shown = progress * 0.25 + 75;
    // A peer's value beyond 100 % would not fit the bar (nor, far beyond, an int).
    emit updateProgressChanged(static_cast<int>(std::min(shown, 100.0)), 100);
}

void Application::onUpdateResult(const Updater::EvtUpdateResult& event) {
    // An empty result text stands for success in evalState(), so each failure branch must set one.
    m_resultText.clear();
    m_updateRequested = false;
    m_rebootAfterUpdate = event.reboot();
    switch (event.result()) {
    case Updater::UPDRES_SUCCESS:
        break;
    case Updater::UPDRES_NOFILE:
        m_resultText = tr("No firmware files found");
        break;
    case Updater::UPDRES_CHKSUM:
        m_resultText = tr("Invalid file checksum");
        break;
    case Updater::UPDRES_INVALIDFILE:
        m_resultText = tr("Invalid file");
        break;
    case Updater::UPDRES_INTERNAL:
        m_resultText = tr("Internal error");
        break;
    // A code without a branch is shown with its number and message, for example "Undefined result,
    // 9, disk full".
    default:
        m_resultText = tr("Undefined result") + QStringLiteral(", ") + QString::number(event.result()) +
                       QStringLiteral(", ") + QString::fromStdString(event.errmsg());
        break;
    }
    setState(StatusEnum::UPDATE_DONE);
    scheduleEval(0);
}

void Application::evalState() {
    m_resultShown = false;
    switch (m_state) {
    case StatusEnum::STARTUP:
        // The state changes before the automatic start, and the text is chosen one pass later,
        // when m_updateRequested is already set and "Update is starting..." can be shown.
        setState(StatusEnum::WAIT_EVENTS);
        if (!m_lowBattery && m_isUpdateReady) startUpdate();
        scheduleEval(0);
        break;
    case StatusEnum::WAIT_EVENTS:
        // The order is the priority: low charge hides the other hints, and a connected computer
        // hides a ready update. No timer is started, so this text stays until an event arrives.
        if (m_lowBattery)
            setUserInfoText(QStringLiteral("The battery charge is too low, please connect the power supply!"));
        else if (m_mscConnected)
            setUserInfoText(tr("Please download the update to the Lumora Drive and disconnect"));
        else if (m_isUpdateReady)
            setUserInfoText(m_updateRequested ? tr("Update is starting...") : tr("Update is ready"));
        else
            setUserInfoText(tr("Please connect the computer to the Lumora"));
        break;
    case StatusEnum::UPDATE_DONE:
        if (!m_resultText.isEmpty()) {
            setUserInfoText(tr("Update failed: ") + m_resultText);
            // The state is already waiting again while the result stays on screen; the evaluation
            // after RESULT_SHOWN_MS clears m_resultShown and puts up the waiting text.
            setState(StatusEnum::WAIT_EVENTS);
            m_resultShown = true;
            scheduleEval(RESULT_SHOWN_MS);
        } else if (m_rebootAfterUpdate) {
            setUserInfoText(tr("Update finished, Lumora reboots...!"));
            setState(StatusEnum::WAIT_REBOOT);
            scheduleEval(0);
        } else {
            setUserInfoText(tr("Update finished!"));
            setState(StatusEnum::WAIT_EVENTS);
            m_resultShown = true;
            scheduleEval(RESULT_SHOWN_MS);
        }
        break;
    case StatusEnum::POWER_OFF:
        try {
            m_updater->requestShutdown();
        } catch (const VtException&) {
            // Logged by the client; nothing else can power the device off.
        }
        break;
    // UPDATING and WAIT_REBOOT end here, so their screen stays until another event changes the
    // state.
    default:
        break;
    }
}

QString Application::serialNumber() const {
    // Padded to six digits: 42 gives "000042", while a longer number is kept whole.
    return QStringLiteral("%1").arg(m_info.serialno(), 6, 10, QLatin1Char('0'));
}

QString Application::versionNumberStr() const {
    return version(m_info.app_ver_major(), m_info.app_ver_minor(), m_info.app_ver_revision());
}

QString Application::tuVersionNumberStr() const {
    return version(m_info.tu_ver_major(), m_info.tu_ver_minor(), m_info.tu_ver_revision());
}

QString Application::updaterVersionNumberStr() const {
    return version(m_info.updater_ver_major(), m_info.updater_ver_minor(), m_info.updater_ver_revision());
}

QString Application::osBuildDateStr() const {
    // 0: the updater could not read the date.
    if (m_info.os_build_date() == 0)
        return tr("unknown");
    // Formatted in UTC, so the text does not depend on the device's time zone: 86400 gives
    // "197001020000".
    return QDateTime::fromSecsSinceEpoch(m_info.os_build_date(), Qt::UTC).toString(QStringLiteral("yyyyMMddhhmm"));
}

}  // namespace Vt::Lumora::safepanel
