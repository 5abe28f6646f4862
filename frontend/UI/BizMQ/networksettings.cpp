/*
 * Keeps a local copy of one adapter's address configuration, filled from hubd on first use.
 * Getters and setters go through readConfig(), so an edit always starts from a complete
 * configuration; setters change the copy and emit their signal, and only apply() sends it to hubd.
 * Functions that must not throw wrap their work in quietly(), while the mode functions and
 * readConfig() let errors through.
 */
#include "networksettings.h"

#include <QDebug>

#include "bizconn.h"

namespace Vt::Korvex::BizMQ {

namespace net = protoHubd::net;

const QString NetworkSettings::DEFAULT_INTERFACE = QStringLiteral("eth0");

namespace {

// Property functions: failures are logged and give a default.
template <class F>
auto quietly(const char* function, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        qCritical("%s(): %s", function, e.what());
        // Value-initialised: false for bool, empty for QString, and simply nothing for void.
        return decltype(f())();
    }
}

}  // namespace

// The client is borrowed, not owned, and hubd is not contacted until the first read.
NetworkSettings::NetworkSettings(QObject* parent, const QString& nic, const BizHubdNetProxy* client)
    : QObject(parent), networkInterface(nic), m_client(client) {}

NetworkSettings::~NetworkSettings() = default;

net::PhyIfIPCfg NetworkSettings::readFromHubd() const {
    if (m_client) return m_client->getNetworkInterfaceIPCfg(networkInterface);
    BizHubdNetProxy proxy;
    return proxy.getNetworkInterfaceIPCfg(networkInterface);
}

void NetworkSettings::writeToHubd() const {
    if (m_client) {
        m_client->setNetworkInterfaceIPCfg(networkInterface, cfg);
        return;
    }
    BizHubdNetProxy proxy;
    proxy.setNetworkInterfaceIPCfg(networkInterface, cfg);
}

void NetworkSettings::reread() {
    // If the read throws, the assignment never happens: the old copy and the flag stay, and an
    // object not yet read tries again on its next use.
    cfg = readFromHubd();
    initialized = true;
}

// The invokables: failures are logged and give a safe value, never an
// exception.
void NetworkSettings::refresh() {
    quietly("refresh", [&] { reread(); });
}

void NetworkSettings::readConfig() {
    if (!initialized) reread();
}

bool NetworkSettings::containsNic() const {
    try {
        // The result is dropped and the local copy left alone, so pending edits survive. False
        // covers every failure, an unreachable hubd as much as an unknown adapter.
        readFromHubd();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

net::PhyIfIPCfgMode NetworkSettings::getMode() {
    readConfig();
    return cfg.mode();
}

QString NetworkSettings::getModeStr() {
    return quietly("getModeStr", [&] { return modeToStr(getMode()); });
}

QString NetworkSettings::getAddress() {
    return quietly("getAddress", [&] {
        readConfig();
        return QString::fromStdString(cfg.ip_address());
    });
}

QString NetworkSettings::getNetmask() {
    return quietly("getNetmask", [&] {
        readConfig();
        return QString::fromStdString(cfg.netmask());
    });
}

QString NetworkSettings::getGateway() {
    return quietly("getGateway", [&] {
        readConfig();
        return QString::fromStdString(cfg.gateway());
    });
}

bool NetworkSettings::isKorvexNetMode() {
    return quietly("isKorvexNetMode", [&] {
        const auto mode = getMode();
        return mode == net::KORVEXNET || mode == net::KORVEXNET_MASTER;
    });
}

QString NetworkSettings::modeToStr(net::PhyIfIPCfgMode mode) {
    // Null for a number the enum does not define, which gives empty text. KORVEXNET_MASTER becomes
    // "korvexnet_master", the form setModeStr() accepts.
    const auto* value = net::PhyIfIPCfgMode_descriptor()->FindValueByNumber(mode);
    return value ? QString::fromStdString(value->name()).toLower() : QString();
}

void NetworkSettings::setMode(net::PhyIfIPCfgMode mode) {
    // Read before the change: a first read coming later would overwrite the edit.
    readConfig();
    cfg.set_mode(mode);
    emit modeChanged();
    // isKorvexNetMode is derived from the mode, so its listeners need telling too.
    emit isKorvexNetModeChanged();
}

void NetworkSettings::setModeStr(const QString& text) {
    net::PhyIfIPCfgMode mode;
    // Upper-casing makes the text case-insensitive. A bad name throws before the copy is touched.
    if (text.isEmpty() || !net::PhyIfIPCfgMode_Parse(text.toUpper().toStdString(), &mode)) {
        throw VtException(QStringLiteral("Invalid mode"));
    }
    setMode(mode);
}

void NetworkSettings::setAddress(const QString& text) {
    quietly("setAddress", [&] {
        // If this read fails, neither the change nor the signal happens.
        readConfig();
        cfg.set_ip_address(text.toStdString());
        emit ipAddressChanged();
    });
}

void NetworkSettings::setNetmask(const QString& text) {
    quietly("setNetmask", [&] {
        readConfig();
        cfg.set_netmask(text.toStdString());
        emit netmaskChanged();
    });
}

void NetworkSettings::setGateway(const QString& text) {
    quietly("setGateway", [&] {
        readConfig();
        cfg.set_gateway(text.toStdString());
        emit gatewayChanged();
    });
}

void NetworkSettings::setEmptyGateway() { setGateway(QString()); }

bool NetworkSettings::apply() {
    try {
        // Never write the empty defaults of an object that was not read.
        readConfig();
        writeToHubd();
        // Picks up what hubd now holds. If only this step fails, the result is false although the
        // write went through.
        reread();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString NetworkSettings::propModeStr() { return getModeStr(); }
void NetworkSettings::propSetModeStr(const QString& text) {
    // setModeStr() throws on an unknown name, unlike the other setters, which catch for
    // themselves.
    quietly("setModeStr", [&] { setModeStr(text); });
}
QString NetworkSettings::propAddress() { return getAddress(); }
void NetworkSettings::propSetAddress(const QString& text) { setAddress(text); }
QString NetworkSettings::propNetmask() { return getNetmask(); }
void NetworkSettings::propSetNetmask(const QString& text) { setNetmask(text); }
QString NetworkSettings::propGateway() { return getGateway(); }
void NetworkSettings::propSetGateway(const QString& text) { setGateway(text); }
bool NetworkSettings::propIsKorvexNetMode() { return isKorvexNetMode(); }

}  // namespace Vt::Korvex::BizMQ
