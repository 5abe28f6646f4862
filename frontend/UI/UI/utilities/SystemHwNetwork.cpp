// Wi-Fi, Bluetooth, network information and drives of the system facade,
// all over hubd. Requests run on the hubd worker; their results are applied
// in the facade's thread.
#include "SystemHw.h"
#include "AppSettings.h"

#include "OwnerOnlySettings.h"
#include "Utils.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAddressEntry>
#include <QSettings>
#include <QStorageInfo>
#include <QThread>

#include <future>
#include <stdexcept>

namespace Vt {
namespace Korvex {
namespace UI {

namespace net = protoHubd::net;
namespace bt = protoHubd::bt;

namespace {
// All passwords sit under this one key as a single JSON text, so storing one network's password
// rewrites the whole set.
const QString KEY_WIFI_PASSWORDS = QStringLiteral("WifiPasswords");
const QString KEY_WIFI_ENABLED = QStringLiteral("IsWifiEnabled");
const QString GREEN = QStringLiteral("#007743");
const QString ORANGE = QStringLiteral("#d29730");

// Keys of the hubd worker's requests: a newer request of the same kind
// replaces one still queued.
const QString JOB_WIFI_RETRY = QStringLiteral("wifiRetry");
const QString JOB_BT_RETRY = QStringLiteral("btRetry");
const QString JOB_WIFI_SWITCH = QStringLiteral("wifiSwitch");
const QString JOB_WIFI_SCAN = QStringLiteral("wifiScan");
// Setting and clearing the network share this key, so the later of the two replaces the other
// while it still waits.
const QString JOB_WIFI_CONFIG = QStringLiteral("wifiConfig");
const QString JOB_SCAN_STATUS = QStringLiteral("scanStatus");
const QString JOB_BT_STATUS = QStringLiteral("btStatus");
const QString JOB_BT_SWITCH = QStringLiteral("btSwitch");
// A prefix: the interface's name is appended, so that a request for one interface never replaces a
// waiting one for another.
const QString JOB_NET_INFO = QStringLiteral("netInfo:");

// The interface's first address and netmask as hubd reports them: empty
// texts when it has none, nothing when hubd does not know it.
std::optional<std::pair<QString, QString>> firstAddress(const BizMQ::BizHubdNetProxy& proxy, const QString& nic)
{
    for (const auto& phy : proxy.getNetworkInterfaces()) {
        if (phy.name() == nic.toStdString()) {
            // Having no address is an answer of its own here, kept apart from the unknown
            // interface below. A failing request is not caught and reaches the caller.
            if (!phy.ipaddrs_size())
                return std::make_pair(QString(), QString());
            return std::make_pair(QString::fromStdString(phy.ipaddrs(0).ip()),
                                  QString::fromStdString(phy.ipaddrs(0).netmask()));
        }
    }
    return std::nullopt;
}

// A device that has no name yet is shown by its address ("00:11:22:33:44:55").
bool isBareAddress(const QString& name)
{
    // Six pairs of digits are joined by five colons. Only the colons are counted, so a real name
    // with exactly five of them is treated as an address too.
    return name.count(QLatin1Char(':')) == 5;
}
}  // namespace

SystemHw::HubdClients& SystemHw::hubd()
{
    // The lambda hands the clients straight through, which leaves the job a reference to use after
    // call() has returned. Jobs call this inside their try block, because it throws once the calls
    // are aborted.
    return hubdCalls.call([](HubdClients& clients) -> HubdClients& { return clients; });
}

void SystemHw::postHubd(const QString& key, FacadeWorker::Job job)
{
    // The worker's answer is dropped here, so a refused job simply never runs. awaitHubd posts
    // directly because it has to know.
    hubdWorker->post(key, std::move(job));
}

void SystemHw::constructNetwork()
{
    hubdWorker = std::make_unique<FacadeWorker>(QStringLiteral("SystemHw hubd"));
    // The timers are only set up here. initNetwork starts the two retries, and the scan timer
    // starts once Wi-Fi has been switched on.
    timerBTEnabled.setInterval(1000);
    timerWifiEnabled.setInterval(1000);
    wifiStatusTimer.setInterval(20000);
    connect(&timerWifiEnabled, &QTimer::timeout, this, &SystemHw::retryWifiEnable);
    connect(&timerBTEnabled, &QTimer::timeout, this, &SystemHw::retryBTEnable);
    connect(&wifiStatusTimer, &QTimer::timeout, this, &SystemHw::onStartWifiScan, Qt::QueuedConnection);
    showInfo = [](const QString& text, int ms, const QString& color) { Utils::showInfoMessage(text, ms, color); };
    QSettings settings(settingsFile, QSettings::IniFormat);
    // What follows runs only when passwords were stored, so set-up that each start needs belongs
    // above this return.
    if (!settings.contains(KEY_WIFI_PASSWORDS))
        return;
    // An object of texts, as setWifiPassword writes it; anything else is
    // logged and left out, never taken as an empty password.
    const QJsonDocument stored = QJsonDocument::fromJson(settings.value(KEY_WIFI_PASSWORDS).toString().toUtf8());
    // Only the warning depends on this test: object() of anything else is an empty object, so the
    // loop below then inserts nothing.
    if (!stored.isObject())
        qWarning("SystemHw: the stored Wi-Fi passwords do not read, ignored");
    const QJsonObject saved = stored.object();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (it.value().isString())
            wifiPasswords.insert(it.key(), it.value().toString());
        else
            qWarning("SystemHw: the stored Wi-Fi password of a network is no text, ignored");
    }
}

void SystemHw::destroyNetwork()
{
    // The order matters: with the timers stopped no tick posts a new job, and the worker has to
    // end before the clients are reset, because its jobs hold references to them.
    timerWifiEnabled.stop();
    timerBTEnabled.stop();
    wifiStatusTimer.stop();
    // A request in flight was cut short (abortDaemonCalls).
    hubdWorker->stop();
    hubdCalls.reset();
}

void SystemHw::setRetryInterval(int ms)
{
    // Qt restarts a running timer when its interval is set, so a retry under way counts anew from
    // here. The scan timer keeps its 20 s.
    timerBTEnabled.setInterval(ms);
    timerWifiEnabled.setInterval(ms);
}

// The GUI thread's client, for hubd's events only; without hubd it is made
// again on the next use.
bool SystemHw::ensureConn()
{
    if (bizConn)
        return true;
    try {
        bizConn = std::make_unique<BizMQ::BizConn>();
        connect(bizConn.get(), &BizMQ::BizConn::eventWifiScanResults, this, &SystemHw::onEventWifiScanResults);
        connect(bizConn.get(), &BizMQ::BizConn::eventWifiStatus, this, &SystemHw::onEventWifiStatus);
        connect(bizConn.get(), &BizMQ::BizConn::eventBTPairingShowPasskey, this, &SystemHw::onEventBTPairingShowPasskey);
        connect(bizConn.get(), &BizMQ::BizConn::eventBTDeviceChanged, this, &SystemHw::onEventBTDeviceChanged);
        connect(bizConn.get(), &BizMQ::BizConn::eventBTConnected, this, &SystemHw::onEventBTConnected);
        connect(bizConn.get(), &BizMQ::BizConn::eventBTDisconnected, this, &SystemHw::onEventBTDisconnected);
        // Passing this as the context ties the lambda's connection to the facade's lifetime and
        // runs it in the facade's thread.
        connect(bizConn.get(), &BizMQ::BizConn::eventBTEnabledChanged, this,
                [this](const bt::EvtEnabledChanged& e) { showBluetoothEnabled(e.enabled()); });
        return true;
    } catch (const std::exception& e) {
        qCritical("SystemHw: no hubd client: %s", e.what());
        // A client that failed half way through the connections is dropped, since the test at the
        // top takes any existing client as complete.
        bizConn.reset();
        return false;
    }
}

void SystemHw::initNetwork()
{
    // The result is not needed: without this client only hubd's events are missing, while the
    // requests below use the worker's own clients.
    ensureConn();
    postHubd(QString(), [this] {
        // Closing the old links and reading the status have separate try blocks, so a failure in
        // the first does not keep the Wi-Fi state from being read.
        try {
            HubdClients& h = hubd();
            for (const auto& intf : h.router.getInterfaces()) {
                if (intf.type() == protoHubd::router::INTF_TYPE_NET)
                    h.net.closeConnection(intf.linkid());
            }
        } catch (const std::exception& e) {
            qCritical("SystemHw: hubd's network links at start: %s", e.what());
        }
        if (hubdWorker->stopping())
            return;
        try {
            const net::WifiStatus status = hubd().net.wifiStatus();
            toGui([this, status] {
                // The status was read on the worker, perhaps before the user touched the switch.
                // Applying it now would make the switch jump back until hubd answers the user's
                // request.
                if (wifiSwitchPending)
                    return;  // the user's switch is on its way
                // Any state but DISABLED counts as switched on, including NOTCONFIGURED and
                // CONNECT_FAILED: the flag is about the radio, not about a connection.
                wifiEnabled = status.connstatus() != net::DISABLED;
                emit isWifiEnabledChanged();
                setWifiStatus(status);
            });
        } catch (const std::exception& e) {
            qCritical("SystemHw: Wi-Fi status at start: %s", e.what());
        }
    });
    QSettings settings(settingsFile, QSettings::IniFormat);
    bool wifiWanted = false;
    // A missing, unreadable or false setting starts no retry, and Wi-Fi then stays as hubd reports
    // it.
    if (AppSettings::readBool(settings, KEY_WIFI_ENABLED, &wifiWanted) && wifiWanted) {
        wifiRetryWanted = true;
        timerWifiEnabled.start();
    }
    // Bluetooth has no saved choice to consult, so the retry starts each time and runs until hubd
    // reports it enabled.
    timerBTEnabled.start();
}

void SystemHw::retryWifiEnable()
{
    // With the 1 s interval, a try started at second 1 and answered at 4.5 makes the ticks at 2, 3
    // and 4 return here; the tick at 5 may try again.
    if (hubdWorker->busy(JOB_WIFI_RETRY))
        return;  // the previous try is still with hubd
    postHubd(JOB_WIFI_RETRY, [this] {
        // Checked on the worker as well, because the user may have used the switch between the
        // tick and the job's turn. The flag is atomic for this reason.
        if (!wifiRetryWanted)
            return;
        bool on = false;
        try {
            hubd().net.wifiEnable();
            if (hubdWorker->stopping())
                return;
            // A request that returned is not taken as success: the state is read back, and only a
            // state other than DISABLED ends the retry.
            on = hubd().net.wifiStatus().connstatus() != net::DISABLED;
        } catch (const std::exception& e) {
            qCritical("operator(): %s", e.what());
        }
        // Nothing is reported on failure. The timer still runs, and its next tick is the next try.
        if (!on)
            return;
        toGui([this] {
            // switchWifi stops this timer, so an inactive timer means that the user decided after
            // hubd was asked, and this late result must not override that choice.
            if (!timerWifiEnabled.isActive())
                return;  // switched by the user meanwhile
            timerWifiEnabled.stop();
            wifiRetryWanted = false;
            wifiEnabled = true;
            emit isWifiEnabledChanged();
            // The first tick of the scan timer is 20 s away, so one scan is asked for at once to
            // fill the list.
            startWifiScan();
            wifiStatusTimer.start();
        });
    });
}

void SystemHw::retryBTEnable()
{
    if (hubdWorker->busy(JOB_BT_RETRY))
        return;
    // The same course as the Wi-Fi retry, but without a wanted flag: whether the timer still runs
    // decides alone if the result counts.
    postHubd(JOB_BT_RETRY, [this] {
        bool on = false;
        try {
            hubd().bt.btEnable();
            if (hubdWorker->stopping())
                return;
            // The state is read back here too, so an accepted request that left Bluetooth off is
            // tried again at the next tick.
            on = hubd().bt.getStatus().enabled();
        } catch (const std::exception& e) {
            qCritical("operator(): %s", e.what());
        }
        if (!on)
            return;
        toGui([this] {
            if (!timerBTEnabled.isActive())
                return;
            timerBTEnabled.stop();
            showBluetoothEnabled(true);
        });
    });
}

void SystemHw::setWifiEnabled(bool enable)
{
    // From another thread this only queues the switch, so getWifiEnabled still gives the old value
    // right after the call. Even in the facade's thread the flag waits for hubd's answer.
    inFacadeThread([this, enable] { switchWifi(enable); });
}

// The flag follows hubd: a refused switch leaves it as it was, so that the
// screens and "GetWifiEnabled" tell the truth and a retry asks again.
void SystemHw::switchWifi(bool enable)
{
    // The user's choice replaces the one saved for the start.
    const bool retrying = timerWifiEnabled.isActive();
    timerWifiEnabled.stop();
    wifiRetryWanted = false;
    // The wish is compared with the switch still on its way, or else with the flag. With the flag
    // off and "on" pending, a second "on" ends here while "off" goes through. A running retry
    // skips the shortcut: the flag may still say off although hubd has already been asked to
    // enable.
    if (enable == wifiSwitchPending.value_or(wifiEnabled) && !retrying)
        return;
    wifiSwitchPending = enable;
    postHubd(JOB_WIFI_SWITCH, [this, enable] {
        try {
            if (enable)
                hubd().net.wifiEnable();
            else
                hubd().net.wifiDisable();
        } catch (const std::exception& e) {
            qCritical("setWifiEnabled: %s", e.what());
            toGui([this, enable] {
                // Only the request's own mark is cleared. If "on" fails after the user has already
                // asked for "off", the mark holds false and must stay for the newer request.
                if (wifiSwitchPending == enable)
                    wifiSwitchPending.reset();
            });
            return;
        }
        toGui([this, enable] {
            if (wifiSwitchPending == enable)
                wifiSwitchPending.reset();
            // The start-up status or the retry may have set the flag already, so the signal is
            // sent only for a real change.
            if (wifiEnabled != enable) {
                wifiEnabled = enable;
                emit isWifiEnabledChanged();
            }
            if (enable) {
                startWifiScan();
                wifiStatusTimer.start();
            } else {
                {
                    // The networks found are of no use with Wi-Fi off. The list is cleared under
                    // its lock, but scanSelected keeps its rows, which is why scanSelectedStatus
                    // checks each index.
                    QMutexLocker listLock(&listWifiNetworkMutex);
                    listWifiNetwork.clear();
                }
                wifiStatusTimer.stop();
            }
            // Saved only after hubd took the switch, so a refused request leaves the choice for
            // the next start as it was.
            OwnerOnlySettings::write(settingsFile, [enable](QSettings& s) { s.setValue(KEY_WIFI_ENABLED, enable); });
        });
    });
}

void SystemHw::startWifiScan()
{
    // Nothing comes back through this job: the networks arrive later as an event in
    // onEventWifiScanResults. A failed request is dropped silently, and while the scan timer runs
    // a later tick can ask again.
    postHubd(JOB_WIFI_SCAN, [this] {
        try {
            hubd().net.wifiScan();
        } catch (const std::exception&) {
        }
    });
}

void SystemHw::onStartWifiScan()
{
    // The timer itself keeps running while the state is DISABLED, so scanning resumes by itself
    // once another state is reported.
    if (wifiStatus != net::DISABLED)
        startWifiScan();
}

QVariantList SystemHw::getListWifiNetwork()
{
    QMutexLocker lock(&listWifiNetworkMutex);
    // The caller gets a copy taken under the lock, which a later scan does not change.
    return listWifiNetwork;
}

void SystemHw::setWifiConfig(QString ssid, QString passphrase)
{
    {
        QMutexLocker listLock(&listWifiNetworkMutex);
        lastSsid = ssid;
        lastPassphrase = passphrase;
    }
    // The job carries its own copies of both texts, so it does not depend on the members above
    // when its turn comes. A failure is not reported to the caller.
    postHubd(JOB_WIFI_CONFIG, [this, ssid, passphrase] {
        try {
            hubd().net.wifiSetNetwork(ssid, passphrase);
        } catch (const std::exception&) {
        }
    });
}

void SystemHw::resetWifiConfig()
{
    {
        QMutexLocker listLock(&listWifiNetworkMutex);
        lastSsid.clear();
        lastPassphrase.clear();
    }
    // Under the shared key this replaces a configuration that has not been sent yet, so hubd is
    // then only asked to clear.
    postHubd(JOB_WIFI_CONFIG, [this] {
        try {
            hubd().net.wifiClearNetwork();
        } catch (const std::exception&) {
        }
    });
}

QString SystemHw::getWifiPassword(QString wifiName)
{
    // Asking for an unknown network adds it with an empty password. Such entries live in memory
    // only, as setWifiPassword leaves them out of the file.
    if (!wifiPasswords.contains(wifiName))
        wifiPasswords.insert(wifiName, QString());
    return wifiPasswords.value(wifiName);
}

void SystemHw::setWifiPassword(QString wifiName, QString password)
{
    // The map has no lock, so the change is made in the facade's thread. A call from another
    // thread returns before the password is stored.
    inFacadeThread([this, wifiName, password] {
        wifiPasswords.insert(wifiName, password);
        QJsonObject all;
        // Empty passwords are skipped unless this call set them. With A set, B empty from a mere
        // lookup and C now set to an empty text, the file receives A and C.
        for (auto it = wifiPasswords.constBegin(); it != wifiPasswords.constEnd(); ++it)
            if (!it.value().isEmpty() || it.key() == wifiName)
                all.insert(it.key(), it.value());
        const QString json = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
        // When writing fails, the new password still holds in memory until the program ends; only
        // the file lacks it.
        if (!OwnerOnlySettings::write(settingsFile, [&json](QSettings& s) { s.setValue(KEY_WIFI_PASSWORDS, json); }))
            qCritical("setWifiPassword: the settings could not be written");
    });
}

void SystemHw::onEventWifiStatus(const net::EventWifiStatusChanged& event)
{
    setWifiStatus(event.status());
}

void SystemHw::setWifiStatus(const net::WifiStatus& newStatus)
{
    // Kept in a variable because the state change below may overrule the reported level.
    int level = newStatus.network().signallevel();
    if (newStatus.connstatus() != wifiStatus) {
        wifiStatus = newStatus.connstatus();
        switch (wifiStatus) {
        case net::NOTCONFIGURED: wifiStatusString = tr("Not configured"); break;
        case net::DISCONNECTED: wifiStatusString = tr("Disconnected"); break;
        case net::CONNECT_FAILED: wifiStatusString = tr("Connect Failed"); break;
        case net::CONNECTED: wifiStatusString = tr("Connected"); break;
        case net::ASSOCIATION: wifiStatusString = tr("Associating"); break;
        case net::CONFIGURATION: wifiStatusString = tr("Configuring"); break;
        // Covers DISABLED and any state not named above.
        default: wifiStatusString = tr("Disabled"); break;
        }
        // Leaving the connection sets the level to 0, and level is cleared with it so that the
        // comparison below does not bring the reported value back. From level 70, a DISCONNECTED
        // report carrying 60 gives 0 and a single level signal.
        if (wifiStatus != net::CONNECTED && wifiSignalLevel != 0) {
            wifiSignalLevel = 0;
            emit wifiSignalLevelChanged();
            level = 0;
        }
        // Sent after the level has been reset, so a screen reacting to the new state does not read
        // the level of the lost connection.
        emit wifiStatusChanged();
    }
    if (level != wifiSignalLevel) {
        wifiSignalLevel = level;
        emit wifiSignalLevelChanged();
    }
}

namespace {
// The selected network of a scan by the connection state: shown as
// selected, and the level it keeps (the scan's level only when connected).
std::pair<bool, int> selectedState(net::WifiConnectionStatus state, int scanned)
{
    // With a scanned level of 70, CONNECTED gives selected and 70, DISCONNECTED gives selected and
    // 0, and other states such as ASSOCIATION give not selected and 0.
    if (state == net::CONNECTED)
        return {true, scanned};
    return {state == net::DISCONNECTED, 0};
}
}  // namespace

// The list is rebuilt at once from the scan and the connection state last
// reported; hubd is asked for a fresh state on the worker, and the list is
// announced again with it.
void SystemHw::onEventWifiScanResults(const net::EventWifiScanResultChanged& event)
{
    bool anySelected = false;
    {
        // The level signal below is sent with this lock held. The mutex is recursive, so a slot in
        // the same thread may call getListWifiNetwork without a deadlock, though it then sees a
        // list still being built.
        QMutexLocker listLock(&listWifiNetworkMutex);
        listWifiNetwork.clear();
        for (const auto& network : event.list()) {
            QVariantMap entry;
            const int s = network.signallevel();
            entry.insert(QStringLiteral("SSID"), QString::fromStdString(network.ssid()));
            entry.insert(QStringLiteral("SignalLevel"), s);
            QString quality;
            // Each bound belongs to the better class: 39 is unusable, 40 to 49 not good, 50 to 52
            // okay, 53 to 89 very good and 90 upwards perfect.
            if (s < 40)
                quality = tr("Unusable");
            else if (s < 50)
                quality = tr("Not Good");
            else if (s < 53)
                quality = tr("Okay");
            else if (s <= 89)
                quality = tr("Very good");
            else
                quality = tr("Perfect");
            entry.insert(QStringLiteral("Quality"), quality);
            bool selected = false;
            if (network.selected()) {
                anySelected = true;
                // The state last reported is good enough for a first display. Asking hubd here
                // would hold up the facade's thread.
                const auto state = selectedState(wifiStatus, s);
                selected = state.first;
                if (state.second != wifiSignalLevel) {
                    wifiSignalLevel = state.second;
                    emit wifiSignalLevelChanged();
                }
            }
            entry.insert(QStringLiteral("Selected"), selected);
            listWifiNetwork.append(entry);
        }
        // The rows are remembered by their position in the event. That matches the position in
        // listWifiNetwork only because the loop above appends one entry per network and skips
        // none, so a filter added there must be followed here.
        scanSelected.clear();
        for (int i = 0; i < event.list_size(); ++i)
            if (event.list(i).selected())
                scanSelected.emplace_back(i, event.list(i).signallevel());
    }
    // Sent after the lock is released, when the list and scanSelected belong to the same scan.
    emit wifiScanResultsDone();
    if (anySelected)
        scanSelectedStatus();
}

void SystemHw::scanSelectedStatus()
{
    postHubd(JOB_SCAN_STATUS, [this] {
        // Stays empty when hubd does not answer. The rows are then shown as not selected and the
        // signal level keeps its value.
        std::optional<net::WifiConnectionStatus> state;
        try {
            state = hubd().net.wifiStatus().connstatus();
        } catch (const std::exception& e) {
            qCritical("onEventWifiScanResults: %s", e.what());
        }
        toGui([this, state] {
            bool changed = false;
            {
                QMutexLocker listLock(&listWifiNetworkMutex);
                // The rows are read now and not captured with the job, so a scan that arrived
                // meanwhile is updated by its own rows and not by those of its predecessor.
                for (const auto& [index, scanned] : scanSelected) {
                    // Switching Wi-Fi off empties the list but not scanSelected: a remembered row
                    // 3 then meets a list of size 0 and is passed over.
                    if (index >= listWifiNetwork.size())
                        continue;
                    // toMap gives a copy, so the changed entry has to be written back into the
                    // list below.
                    QVariantMap entry = listWifiNetwork.at(index).toMap();
                    const auto fresh = state ? selectedState(*state, scanned) : std::make_pair(false, wifiSignalLevel.load());
                    if (entry.value(QStringLiteral("Selected")).toBool() != fresh.first) {
                        entry.insert(QStringLiteral("Selected"), fresh.first);
                        listWifiNetwork[index] = entry;
                        changed = true;
                    }
                    if (fresh.second != wifiSignalLevel) {
                        wifiSignalLevel = fresh.second;
                        emit wifiSignalLevelChanged();
                    }
                }
            }
            // Announced a second time only if a selection mark changed. A new level has its own
            // signal.
            if (changed)
                emit wifiScanResultsDone();
        });
    });
}

bool SystemHw::getBluetoothEnabled()
{
    postHubd(JOB_BT_STATUS, [this] {
        try {
            const bool on = hubd().bt.getStatus().enabled();
            toGui([this, on] { showBluetoothEnabled(on); });
        } catch (const std::exception& e) {
            qCritical("getBluetoothEnabled: %s", e.what());
        }
    });
    // This is the state from before the request above, so a caller that needs the fresh one has to
    // wait for the signal.
    return bluetoothEnabled;
}

void SystemHw::setBluetoothEnabled(bool enable)
{
    postHubd(JOB_BT_SWITCH, [this, enable] {
        try {
            // hubd is asked to switch only when its own state differs, whatever the flag here
            // says.
            if (hubd().bt.getStatus().enabled() != enable && !hubdWorker->stopping()) {
                if (enable)
                    hubd().bt.btEnable();
                else
                    hubd().bt.btDisable();
            }
            // Reached when no request has thrown. The wanted state is shown without being read
            // back, and after an exception the flag stays as it was.
            toGui([this, enable] { showBluetoothEnabled(enable); });
        } catch (const std::exception& e) {
            qCritical("setBluetoothEnabled: %s", e.what());
        }
    });
}

void SystemHw::showBluetoothEnabled(bool on)
{
    // Announcing only real changes also ends a circle: a screen that answers the signal with
    // getBluetoothEnabled causes another reading, which finds the same value and stays silent.
    if (bluetoothEnabled != on) {
        bluetoothEnabled = on;
        emit isBluetoothEnabledChanged();
    }
}

void SystemHw::clearAllBT()
{
    inFacadeThread([this] {
        QMutexLocker lock(&mutexConn);
        if (showInfo)
            showInfo(tr("DONE!"), 3000, GREEN);
    });
}

// The passkey is shown (the other device needs it), never logged: all six
// digits, leading zeros too, as the other device asks for them.
void SystemHw::onEventBTPairingShowPasskey(const bt::EvtPairingShowPasskey& event)
{
    startPowerSaveTimer();
    // The message box is optional, and without one the passkey is shown nowhere. The width of 6
    // filled with zeros turns 1234 into 001234.
    if (showMessageBox)
        showMessageBox(tr("Bluetooth password:\n%1").arg(event.passkey(), 6, 10, QLatin1Char('0')), 20000);
}

void SystemHw::onEventBTDeviceChanged(const bt::EvtDeviceChanged& event)
{
    const QString name = QString::fromStdString(event.device().name());
    // Only a connected device whose name differs from the one shown passes. This catches a device
    // that first connected under its bare address and reports its name later.
    if (event.action() == bt::EvtDeviceChanged::REMOVED || event.device().status() != bt::BT_CONNECTED ||
        name == bluetoothDeviceConnectedName)
        return;
    bluetoothDeviceConnectedName = name;
    emit isBluetoothDeviceConnectedChanged();
    // A bare address is stored but not announced, so the user sees the message once the real name
    // has arrived.
    if (!isBareAddress(name)) {
        startPowerSaveTimer();
        if (showInfo)
            showInfo(tr("BT Device %1 is connected").arg(name), 3000, GREEN);
    }
}

void SystemHw::onEventBTConnected(const bt::EvtDeviceConnected& event)
{
    const QString name = QString::fromStdString(event.device().name());
    // Name and flag are both set before the signal because the two properties share it, and a
    // screen reads both on receiving it.
    bluetoothDeviceConnectedName = name;
    isBluetoothDeviceConnected = true;
    emit isBluetoothDeviceConnectedChanged();
    if (!isBareAddress(name)) {
        startPowerSaveTimer();
        if (showInfo)
            showInfo(tr("BT Device %1 is connected").arg(name), 3000, GREEN);
    }
}

void SystemHw::onEventBTDisconnected(const bt::EvtDeviceDisconnected& event)
{
    // Taken from the event, since the stored name is cleared before the message is built.
    const QString name = QString::fromStdString(event.device().name());
    bluetoothDeviceConnectedName.clear();
    isBluetoothDeviceConnected = false;
    emit isBluetoothDeviceConnectedChanged();
    startPowerSaveTimer();
    if (showInfo)
        showInfo(isBareAddress(name) ? tr("BT Device is disconnected") : tr("BT Device %1 is disconnected").arg(name),
                 3000, ORANGE);
}

BizMQ::NetworkSettings* SystemHw::getNetworkSetting(QString nic)
{
    // The previous model is deleted here, so a pointer from an earlier call is no longer valid
    // after the next one. The facade owns the model and the caller must not delete it.
    ns.reset(new BizMQ::NetworkSettings(this, nic));
    return ns.data();
}

std::pair<std::optional<std::pair<QString, QString>>, std::optional<QString>> SystemHw::readNetInfo(const QString& nic)
{
    std::optional<std::pair<QString, QString>> address;
    std::optional<QString> mode;
    try {
        // An interface hubd does not know yields two empty texts, which replace older values. Only
        // a failed request leaves the optional empty, which means "not answered".
        address = firstAddress(hubd().net, nic).value_or(std::make_pair(QString(), QString()));
    } catch (const std::exception& e) {
        qCritical("getCurrentIPAddress: %s", e.what());
    }
    if (hubdWorker->stopping())
        return {address, mode};
    // Asked separately from the address, so that either part can be returned when the other fails.
    try {
        mode = BizMQ::NetworkSettings::modeToStr(hubd().net.getNetworkInterfaceIPCfg(nic).mode());
    } catch (const std::exception& e) {
        qCritical("getCurrentModeStr: %s", e.what());
    }
    return {address, mode};
}

// The values last read for the interface; a fresh reading is asked for (one
// per interface at a time) and announced when it differs.
SystemHw::NetInfo SystemHw::cachedNetInfo(const QString& nic)
{
    postHubd(JOB_NET_INFO + nic, [this, nic] {
        const auto read = readNetInfo(nic);
        const auto address = read.first;
        const auto mode = read.second;
        if (hubdWorker->stopping() || (!address && !mode))
            return;  // hubd silent: the last values stay
        toGui([this, nic, address, mode] {
            // Starts from the cached values and overwrites only what was answered. If the address
            // was read but the mode failed, the new address appears with the old mode.
            NetInfo info = netInfo.value(nic);
            if (address) {
                info.address = address->first;
                info.netmask = address->second;
            }
            if (mode)
                info.mode = *mode;
            storeNetInfo(nic, info);
        });
    });
    // Returned before the new reading arrives, so the first call for an interface gives three
    // empty texts.
    return netInfo.value(nic);
}

void SystemHw::storeNetInfo(const QString& nic, const NetInfo& info)
{
    // The first reading is stored and announced even if all its texts are empty. An equal later
    // one stays silent, so screens that read again on the signal do not keep each other going.
    if (netInfo.contains(nic) && netInfo.value(nic) == info)
        return;
    netInfo.insert(nic, info);
    emit networkInfoChanged();
}

QString SystemHw::getCurrentIPAddress(QString nic)
{
    // The three getters ask under the same key for an interface, so a screen reading all of them
    // in a row leaves at most one such request waiting.
    return inOwnThread() ? cachedNetInfo(nic).address : interfaceNow(nic).address;
}

QString SystemHw::getCurrentSubnetMask(QString nic)
{
    return inOwnThread() ? cachedNetInfo(nic).netmask : interfaceNow(nic).netmask;
}

QString SystemHw::getCurrentModeStr(QString nic)
{
    return inOwnThread() ? cachedNetInfo(nic).mode : interfaceNow(nic).mode;
}

// A job dropped by the program's stop breaks its promise: the waiting
// caller hears of it at once.
template <typename R>
R SystemHw::awaitHubd(const char* what, std::function<R(HubdClients&)> request)
{
    // On the worker the wait could never end, because the awaited job cannot start before the
    // current one returns. In the facade's thread it would freeze the screens.
    if (inOwnThread() || hubdWorker->onWorkerThread())
        throw std::logic_error(std::string(what) + ": never awaited on the facade's threads");
    // A promise can only be moved, while a shared pointer can be copied along with the job that
    // holds it.
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    if (!hubdWorker->post(QString(), [this, promise, request] {
            try {
                promise->set_value(request(hubd()));
            } catch (...) {
                // Hands any exception of the request to the waiting thread, where get() throws it
                // again. It also covers hubd() itself throwing after an abort.
                promise->set_exception(std::current_exception());
            }
        }))
        throw std::runtime_error(std::string(what) + ": refused, hubd's requests are stopped or too many wait");
    // From here the job holds the only promise, so that dropping it breaks it.
    promise.reset();
    try {
        return answer.get();
    } catch (const std::future_error&) {
        throw std::runtime_error(std::string(what) + ": dropped, the program stops");
    }
}

SystemHw::NetInfo SystemHw::interfaceNow(const QString& nic)
{
    try {
        // readNetInfo catches hubd's failures for each part, so a half answer is still used. The
        // catch below is for a request that was refused, dropped or cut off before it could read.
        const auto [address, mode] =
            awaitHubd<std::pair<std::optional<std::pair<QString, QString>>, std::optional<QString>>>(
                "interfaceNow", [this, nic](HubdClients&) { return readNetInfo(nic); });
        NetInfo info;
        if (address) {
            info.address = address->first;
            info.netmask = address->second;
        }
        info.mode = mode.value_or(QString());
        return info;
    } catch (const std::exception& e) {
        qCritical("interfaceNow: %s", e.what());
        // The caller cannot tell this from an interface without an address; the log holds the
        // difference.
        return {};
    }
}

void SystemHw::applyInterfaceNow(const QString& nic, const std::optional<QString>& address,
                                 const std::optional<QString>& netmask, const std::optional<QString>& mode)
{
    // The bool carries no information: awaitHubd needs some value to put into its promise, and
    // failure travels as an exception.
    awaitHubd<bool>("applyInterfaceNow", [nic, address, netmask, mode](HubdClients& h) {
        // The worker's client: a stop cuts its requests short.
        BizMQ::NetworkSettings settings(nullptr, nic, &h.net);
        // Only the parts given are set, so an absent one is not touched by this change.
        if (address)
            settings.setAddress(*address);
        if (netmask)
            settings.setNetmask(*netmask);
        if (mode)
            settings.setModeStr(*mode);
        // Thrown on the worker, carried by the promise and raised again in the thread that called
        // applyInterfaceNow.
        if (!settings.apply())
            throw std::runtime_error("network settings of " + nic.toStdString() + " not applied");
        return true;
    });
}

bool SystemHw::isInSameNetwork(QString address, QString nic)
{
    // In the facade's thread these are cached values, so the first question about an interface
    // finds empty texts and is answered with false.
    const QHostAddress own(getCurrentIPAddress(nic));
    const QHostAddress mask(getCurrentSubnetMask(nic));
    if (own.isNull() || mask.isNull() || own.protocol() != QAbstractSocket::IPv4Protocol ||
        mask.protocol() != QAbstractSocket::IPv4Protocol) {
        qCritical("Invalid address respectively netmask passed");
        return false;
    }
    const auto subnet = QHostAddress::parseSubnet(own.toString() + QLatin1Char('/') + mask.toString());
    if (subnet.first.isNull()) {
        qCritical("Invalid address respectively netmask passed");
        return false;
    }
    return Utils::convertIPAddress(address).isInSubnet(subnet);
}

QFileInfoList SystemHw::listMedia() const
{
    // The entries come unsorted, so their order means nothing to the callers. A missing directory
    // simply gives an empty list.
    return QDir(mediaDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
}

QStringList SystemHw::drives()
{
    // Reading the drives also sets the list that checkForDriveChanges compares with.
    originalFileInfoList = listMedia();
    QStringList paths;
    for (const auto& info : originalFileInfoList)
        paths.append(info.absoluteFilePath());
    return paths;
}

QVariantList SystemHw::mountedVolumes()
{
    QVariantList volumes;
    for (const auto& storage : QStorageInfo::mountedVolumes()) {
        if (!storage.isValid() || storage.fileSystemType().isEmpty())
            continue;
        QVariantMap entry;
        QString display = storage.rootPath();
        // Qt gives the root path as display name when a volume has no label, and adding it would
        // show the path twice. A volume with the label DATA is shown as its path, a blank and
        // DATA.
        if (storage.displayName() != storage.rootPath())
            display += QLatin1Char(' ') + storage.displayName();
        entry.insert(QStringLiteral("DisplayName"), display);
        entry.insert(QStringLiteral("Name"), storage.name());
        entry.insert(QStringLiteral("RootPath"), storage.rootPath());
        volumes.append(entry);
    }
    // Marks the present media as known, as drives() does, so the next check reports only later
    // changes.
    originalFileInfoList = listMedia();
    return volumes;
}

void SystemHw::checkForDriveChanges()
{
    const auto now = listMedia();
    // Paths in one directory are unique, so equal sizes with each present path found among the old
    // ones mean equal sets. Replacing a, b by a, c keeps the size at 2, but c is not found.
    bool changed = now.size() != originalFileInfoList.size();
    for (int i = 0; !changed && i < now.size(); ++i) {
        bool found = false;
        for (const auto& old : originalFileInfoList)
            found = found || old.absoluteFilePath() == now.at(i).absoluteFilePath();
        changed = !found;
    }
    // The remembered list is left alone here, so the signal is repeated at each check until
    // drives() or mountedVolumes() has read the new state.
    if (changed)
        emit devicesConnectedChanged();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
