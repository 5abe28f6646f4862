// Wi-Fi, Bluetooth, network information and drives of the system facade,
// all over hubd.
#include "SystemHw.h"

#include "GuiCall.h"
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
#include <QtConcurrent>

namespace Vt {
namespace Korvex {
namespace UI {

namespace net = protoHubd::net;
namespace bt = protoHubd::bt;

namespace {
const QString KEY_WIFI_PASSWORDS = QStringLiteral("WifiPasswords");
const QString KEY_WIFI_ENABLED = QStringLiteral("IsWifiEnabled");
const QString GREEN = QStringLiteral("#007743");
const QString ORANGE = QStringLiteral("#d29730");

// A device that has no name yet is shown by its address ("00:11:22:33:44:55").
bool isBareAddress(const QString& name)
{
    return name.count(QLatin1Char(':')) == 5;
}
}  // namespace

void SystemHw::constructNetwork()
{
    worker.setMaxThreadCount(1);
    timerBTEnabled.setInterval(1000);
    timerWifiEnabled.setInterval(1000);
    wifiStatusTimer.setInterval(20000);
    connect(&timerWifiEnabled, &QTimer::timeout, this, &SystemHw::retryWifiEnable);
    connect(&timerBTEnabled, &QTimer::timeout, this, &SystemHw::retryBTEnable);
    connect(&wifiStatusTimer, &QTimer::timeout, this, &SystemHw::onStartWifiScan, Qt::QueuedConnection);
    showInfo = [](const QString& text, int ms, const QString& color) { Utils::showInfoMessage(text, ms, color); };
    QSettings settings(settingsFile, QSettings::IniFormat);
    const auto saved = QJsonDocument::fromJson(settings.value(KEY_WIFI_PASSWORDS).toString().toUtf8()).object();
    for (auto it = saved.begin(); it != saved.end(); ++it)
        wifiPasswords.insert(it.key(), it.value().toString());
}

void SystemHw::destroyNetwork()
{
    timerWifiEnabled.stop();
    timerBTEnabled.stop();
    waitForWorker();
}

void SystemHw::setRetryInterval(int ms)
{
    timerBTEnabled.setInterval(ms);
    timerWifiEnabled.setInterval(ms);
}

void SystemHw::waitForWorker()
{
    worker.waitForDone(-1);
}

// The GUI thread's client; without hubd it is made again on the next use.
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
        connect(bizConn.get(), &BizMQ::BizConn::eventBTEnabledChanged, this,
                [this](const bt::EvtEnabledChanged& e) {
                    if (bluetoothEnabled != e.enabled()) {
                        bluetoothEnabled = e.enabled();
                        emit isBluetoothEnabledChanged();
                    }
                });
        return true;
    } catch (const std::exception& e) {
        qCritical("SystemHw: no hubd client: %s", e.what());
        bizConn.reset();
        return false;
    }
}

void SystemHw::initNetwork()
{
    ensureConn();
    // Start-up requests go to the worker: without hubd they would hold the
    // screens for whole time-outs.
    workerBusy = true;
    QtConcurrent::run(&worker, [this] {
        bool haveStatus = false;
        net::WifiStatus status;
        try {
            BizMQ::BizConn conn;
            try {
                conn.delAllNetworkInterfaces();
            } catch (const std::exception&) {
            }
            status = conn.netProxy.wifiStatus();
            haveStatus = true;
        } catch (const std::exception& e) {
            qCritical("SystemHw: Wi-Fi status at start: %s", e.what());
        }
        QMetaObject::invokeMethod(this, [this, haveStatus, status] {
            workerBusy = false;
            if (haveStatus) {
                wifiEnabled = status.connstatus() != net::DISABLED;
                emit isWifiEnabledChanged();
                setWifiStatus(status);
            }
        }, Qt::QueuedConnection);
    });
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.value(KEY_WIFI_ENABLED, false).toBool())
        timerWifiEnabled.start();
    timerBTEnabled.start();
}

void SystemHw::retryWifiEnable()
{
    if (workerBusy.exchange(true))
        return;  // the previous try is still waiting for hubd
    QtConcurrent::run(&worker, [this] {
        bool on = false;
        try {
            BizMQ::BizConn conn;
            conn.netProxy.wifiEnable();
            on = conn.netProxy.wifiStatus().connstatus() != net::DISABLED;
        } catch (const std::exception& e) {
            qCritical("operator(): %s", e.what());
        }
        QMetaObject::invokeMethod(this, [this, on] {
            workerBusy = false;
            if (!on || !timerWifiEnabled.isActive())
                return;
            timerWifiEnabled.stop();
            wifiEnabled = true;
            emit isWifiEnabledChanged();
            startWifiScan();
            wifiStatusTimer.start();
        }, Qt::QueuedConnection);
    });
}

void SystemHw::retryBTEnable()
{
    if (workerBusy.exchange(true))
        return;
    QtConcurrent::run(&worker, [this] {
        bool on = false;
        try {
            BizMQ::BizConn conn;
            conn.btProxy.btEnable();
            on = conn.btProxy.getStatus().enabled();
        } catch (const std::exception& e) {
            qCritical("operator(): %s", e.what());
        }
        QMetaObject::invokeMethod(this, [this, on] {
            workerBusy = false;
            if (!on || !timerBTEnabled.isActive())
                return;
            timerBTEnabled.stop();
            bluetoothEnabled = true;
            emit isBluetoothEnabledChanged();
        }, Qt::QueuedConnection);
    });
}

// The flag follows hubd: a refused switch leaves it as it was, so that the
// screens and "GetWifiEnabled" tell the truth and a retry asks again.
void SystemHw::setWifiEnabled(bool enable)
{
    if (GuiCall::handOver(this, "setWifiEnabled", [=] { setWifiEnabled(enable); }))
        return;
    if (enable == wifiEnabled || !ensureConn())
        return;
    QMutexLocker lock(&mutexConn);
    try {
        if (enable)
            bizConn->netProxy.wifiEnable();
        else
            bizConn->netProxy.wifiDisable();
    } catch (const std::exception& e) {
        qCritical("setWifiEnabled: %s", e.what());
        return;
    }
    wifiEnabled = enable;
    emit isWifiEnabledChanged();
    if (enable) {
        startWifiScan();
        wifiStatusTimer.start();
    } else {
        {
            QMutexLocker listLock(&listWifiNetworkMutex);
            listWifiNetwork.clear();
        }
        wifiStatusTimer.stop();
    }
    OwnerOnlySettings::write(settingsFile, [enable](QSettings& s) { s.setValue(KEY_WIFI_ENABLED, enable); });
}

void SystemHw::startWifiScan()
{
    if (GuiCall::handOver(this, "startWifiScan", [=] { startWifiScan(); }))
        return;
    if (!ensureConn())
        return;
    QMutexLocker lock(&mutexConn);
    try {
        bizConn->netProxy.wifiScan();
    } catch (const std::exception&) {
    }
}

void SystemHw::onStartWifiScan()
{
    if (wifiStatus != net::DISABLED)
        startWifiScan();
}

QVariantList SystemHw::getListWifiNetwork()
{
    QMutexLocker lock(&listWifiNetworkMutex);
    return listWifiNetwork;
}

void SystemHw::setWifiConfig(QString ssid, QString passphrase)
{
    if (GuiCall::handOver(this, "setWifiConfig", [=] { setWifiConfig(ssid, passphrase); }))
        return;
    QMutexLocker listLock(&listWifiNetworkMutex);
    if (!ensureConn())
        return;
    QMutexLocker lock(&mutexConn);
    lastSsid = ssid;
    lastPassphrase = passphrase;
    try {
        bizConn->netProxy.wifiSetNetwork(ssid, passphrase);
    } catch (const std::exception&) {
    }
}

void SystemHw::resetWifiConfig()
{
    if (GuiCall::handOver(this, "resetWifiConfig", [=] { resetWifiConfig(); }))
        return;
    QMutexLocker listLock(&listWifiNetworkMutex);
    if (!ensureConn())
        return;
    QMutexLocker lock(&mutexConn);
    lastSsid.clear();
    lastPassphrase.clear();
    try {
        bizConn->netProxy.wifiClearNetwork();
    } catch (const std::exception&) {
    }
}

QString SystemHw::getWifiPassword(QString wifiName)
{
    if (!wifiPasswords.contains(wifiName))
        wifiPasswords.insert(wifiName, QString());
    return wifiPasswords.value(wifiName);
}

void SystemHw::setWifiPassword(QString wifiName, QString password)
{
    if (GuiCall::handOver(this, "setWifiPassword", [=] { setWifiPassword(wifiName, password); }))
        return;
    wifiPasswords.insert(wifiName, password);
    QJsonObject all;
    for (auto it = wifiPasswords.constBegin(); it != wifiPasswords.constEnd(); ++it)
        if (!it.value().isEmpty() || it.key() == wifiName)
            all.insert(it.key(), it.value());
    const QString json = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
    if (!OwnerOnlySettings::write(settingsFile, [&json](QSettings& s) { s.setValue(KEY_WIFI_PASSWORDS, json); }))
        qCritical("setWifiPassword: the settings could not be written");
}

void SystemHw::onEventWifiStatus(const net::EventWifiStatusChanged& event)
{
    setWifiStatus(event.status());
}

void SystemHw::setWifiStatus(const net::WifiStatus& newStatus)
{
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
        default: wifiStatusString = tr("Disabled"); break;
        }
        if (wifiStatus != net::CONNECTED && wifiSignalLevel != 0) {
            wifiSignalLevel = 0;
            emit wifiSignalLevelChanged();
            level = 0;
        }
        emit wifiStatusChanged();
    }
    if (level != wifiSignalLevel) {
        wifiSignalLevel = level;
        emit wifiSignalLevelChanged();
    }
}

void SystemHw::onEventWifiScanResults(const net::EventWifiScanResultChanged& event)
{
    {
        QMutexLocker listLock(&listWifiNetworkMutex);
        listWifiNetwork.clear();
        for (const auto& network : event.list()) {
            QVariantMap entry;
            const int s = network.signallevel();
            entry.insert(QStringLiteral("SSID"), QString::fromStdString(network.ssid()));
            entry.insert(QStringLiteral("SignalLevel"), s);
            QString quality;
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
                try {
                    BizMQ::BizConn conn;
                    const auto status = conn.netProxy.wifiStatus();
                    int level = 0;
                    if (status.connstatus() == net::CONNECTED) {
                        selected = true;
                        level = s;
                    } else if (status.connstatus() == net::DISCONNECTED) {
                        selected = true;
                    }
                    if (level != wifiSignalLevel) {
                        wifiSignalLevel = level;
                        emit wifiSignalLevelChanged();
                    }
                } catch (const std::exception& e) {
                    qCritical("onEventWifiScanResults: %s", e.what());
                    selected = false;
                }
            }
            entry.insert(QStringLiteral("Selected"), selected);
            listWifiNetwork.append(entry);
        }
    }
    emit wifiScanResultsDone();
}

bool SystemHw::getBluetoothEnabled()
{
    if (!ensureConn())
        return false;
    QMutexLocker lock(&mutexConn);
    try {
        const bool on = bizConn->btProxy.getStatus().enabled();
        if (on != bluetoothEnabled) {
            bluetoothEnabled = on;
            emit isBluetoothEnabledChanged();
        }
        return on;
    } catch (const std::exception& e) {
        qCritical("getBluetoothEnabled: %s", e.what());
        return false;
    }
}

void SystemHw::setBluetoothEnabled(bool enable)
{
    if (GuiCall::handOver(this, "setBluetoothEnabled", [=] { setBluetoothEnabled(enable); }))
        return;
    if (!ensureConn())
        return;
    QMutexLocker lock(&mutexConn);
    try {
        if (bizConn->btProxy.getStatus().enabled() == enable)
            return;
        if (enable)
            bizConn->btProxy.btEnable();
        else
            bizConn->btProxy.btDisable();
        bluetoothEnabled = enable;
        emit isBluetoothEnabledChanged();
    } catch (const std::exception& e) {
        qCritical("setBluetoothEnabled: %s", e.what());
    }
}

void SystemHw::clearAllBT()
{
    if (GuiCall::handOver(this, "clearAllBT", [=] { clearAllBT(); }))
        return;
    QMutexLocker lock(&mutexConn);
    if (showInfo)
        showInfo(tr("DONE!"), 3000, GREEN);
}

// The passkey is shown (the other device needs it), never logged.
void SystemHw::onEventBTPairingShowPasskey(const bt::EvtPairingShowPasskey& event)
{
    startPowerSaveTimer();
    if (showMessageBox)
        showMessageBox(tr("Bluetooth password:\n%1").arg(event.passkey()), 20000);
}

void SystemHw::onEventBTDeviceChanged(const bt::EvtDeviceChanged& event)
{
    const QString name = QString::fromStdString(event.device().name());
    if (event.action() == bt::EvtDeviceChanged::REMOVED || event.device().status() != bt::BT_CONNECTED ||
        name == bluetoothDeviceConnectedName)
        return;
    bluetoothDeviceConnectedName = name;
    emit isBluetoothDeviceConnectedChanged();
    if (!isBareAddress(name)) {
        startPowerSaveTimer();
        if (showInfo)
            showInfo(tr("BT Device %1 is connected").arg(name), 3000, GREEN);
    }
}

void SystemHw::onEventBTConnected(const bt::EvtDeviceConnected& event)
{
    const QString name = QString::fromStdString(event.device().name());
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
    ns.reset(new BizMQ::NetworkSettings(this, nic));
    return ns.data();
}

QString SystemHw::getCurrentIPAddress(QString nic)
{
    try {
        BizMQ::BizConn conn;
        const auto phy = conn.getPhyIf(nic);
        return phy.ipaddrs_size() ? QString::fromStdString(phy.ipaddrs(0).ip()) : QString();
    } catch (const std::exception& e) {
        qCritical("getCurrentIPAddress: %s", e.what());
        return QString();
    }
}

QString SystemHw::getCurrentSubnetMask(QString nic)
{
    try {
        BizMQ::BizConn conn;
        const auto phy = conn.getPhyIf(nic);
        return phy.ipaddrs_size() ? QString::fromStdString(phy.ipaddrs(0).netmask()) : QString();
    } catch (const std::exception& e) {
        qCritical("getCurrentSubnetMask: %s", e.what());
        return QString();
    }
}

QString SystemHw::getCurrentModeStr(QString nic)
{
    try {
        if (QThread::currentThread() == thread())
            return getNetworkSetting(nic)->getModeStr();
        BizMQ::NetworkSettings temporary(nullptr, nic);
        return temporary.getModeStr();
    } catch (const std::exception& e) {
        qCritical("getCurrentModeStr: %s", e.what());
        return QString();
    }
}

bool SystemHw::isInSameNetwork(QString address, QString nic)
{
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
    return QDir(mediaDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
}

QStringList SystemHw::drives()
{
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
        if (storage.displayName() != storage.rootPath())
            display += QLatin1Char(' ') + storage.displayName();
        entry.insert(QStringLiteral("DisplayName"), display);
        entry.insert(QStringLiteral("Name"), storage.name());
        entry.insert(QStringLiteral("RootPath"), storage.rootPath());
        volumes.append(entry);
    }
    originalFileInfoList = listMedia();
    return volumes;
}

void SystemHw::checkForDriveChanges()
{
    const auto now = listMedia();
    bool changed = now.size() != originalFileInfoList.size();
    for (int i = 0; !changed && i < now.size(); ++i) {
        bool found = false;
        for (const auto& old : originalFileInfoList)
            found = found || old.absoluteFilePath() == now.at(i).absoluteFilePath();
        changed = !found;
    }
    if (changed)
        emit devicesConnectedChanged();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
