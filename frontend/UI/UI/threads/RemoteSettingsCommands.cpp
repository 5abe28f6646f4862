// Remote commands of the settings, the network, GPS and the system.
#include "RemoteCommands.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QVariantMap>

namespace Vt {
namespace Korvex {
namespace UI {
namespace remote {

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("SerialPathFinder", text);
}

const char* const VERSION_NUMBER = "1.2.34";

struct SettingField {
    RemoteTargets::Setting which;
    const char* name;
    bool isBool;
    int max;  // -1: any value
    int error;
    const char* errorText;
};

const SettingField SETTINGS[] = {
    {RemoteTargets::Language, "Language", false, 2, 8, QT_TRANSLATE_NOOP("SerialPathFinder", "Error language")},
    {RemoteTargets::DateFormat, "DateFormat", false, 1, 9,
     QT_TRANSLATE_NOOP("SerialPathFinder", "Error date format")},
    {RemoteTargets::TimeFormat, "TimeFormat", false, 1, 10,
     QT_TRANSLATE_NOOP("SerialPathFinder", "Error time format")},
    {RemoteTargets::VisualizationMode, "VisualizationMode", false, 6, 12,
     QT_TRANSLATE_NOOP("SerialPathFinder", "Error visualization mode")},
    {RemoteTargets::DisplayboardTimeColor, "DisplayboardTimeColor", false, 4, 15,
     QT_TRANSLATE_NOOP("SerialPathFinder", "Error time color")},
    {RemoteTargets::IsHighContrast, "IsHighContrast", true, -1, 0, nullptr},
    {RemoteTargets::IsTapHandlerEnabled, "IsTapHandlerEnabled", true, -1, 0, nullptr},
    {RemoteTargets::IsShowTimeOfDay, "IsShowTimeOfDay", true, -1, 0, nullptr},
    {RemoteTargets::IsCheckFalseStart, "IsCheckFalseStart", true, -1, 0, nullptr},
    {RemoteTargets::IsGenerateStart, "IsGenerateStart", true, -1, 0, nullptr},
    {RemoteTargets::OffMode, "OffMode", false, 3, 11, QT_TRANSLATE_NOOP("SerialPathFinder", "Error off mode")},
    {RemoteTargets::IsSkipOutOfWindow, "IsSkipOutOfWindow", true, -1, 0, nullptr},
    {RemoteTargets::IsRestartWithNextMinute, "IsRestartWithNextMinute", true, -1, 0, nullptr},
    {RemoteTargets::DelayFalseStart, "DelayFalseStart", false, -1, 0, nullptr},
    {RemoteTargets::OutputSoundVolume, "OutputSoundVolume", false, -1, 0, nullptr},
    {RemoteTargets::DisplayboardMode, "DisplayboardMode", false, -1, 0, nullptr},
    {RemoteTargets::PowerSaveTime, "PowerSaveTime", false, -1, 0, nullptr},
    // Outside these the matrix is left in neither mode, or a percentage is
    // cut to 16 bits and taken as another one. These fields have no error
    // reply of their own: a value outside is logged and not set.
    {RemoteTargets::BrightnessMode, "BrightnessMode", false, 1, 0, nullptr},
    {RemoteTargets::Brightness, "Brightness", false, 100, 0, nullptr},
};

bool accepted(const SettingField& field, int value)
{
    if (field.which == RemoteTargets::DisplayboardTimeColor)
        return value == 1 || value == 2 || value == 4;
    return field.max < 0 || (value >= 0 && value <= field.max);
}

void setSettings(const Command& cmd)
{
    for (const QJsonValue& item : cmd.data) {
        const QJsonObject object = item.toObject();
        for (const SettingField& field : SETTINGS) {
            const QJsonValue value = object.value(QLatin1String(field.name));
            if (!Utils::isValidJson(value))
                continue;
            int v = 0;
            if (field.isBool) {
                v = value.isBool() ? value.toBool() : number(value).value_or(0) != 0;
            } else {
                const boost::optional<int> n = value.isBool() ? boost::optional<int>(value.toBool()) : number(value);
                // A text or object is no number: the field's error, or nothing for "any" fields.
                if (!n || !accepted(field, *n)) {
                    if (field.errorText)
                        cmd.error(field.error, translated(field.errorText));
                    else if (!n)
                        qWarning().noquote() << "Remote settings: no number for" << field.name;
                    else
                        qWarning().noquote() << "Remote settings:" << field.name << *n << "out of range, not set";
                    continue;
                }
                v = *n;
            }
            cmd.targets.setSetting(field.which, v);
        }
    }
    cmd.targets.backgroundConfigChanged();
}

QJsonObject getSettings(RemoteTargets& t)
{
    QJsonObject object;
    for (const SettingField& field : SETTINGS) {
        const int value = t.setting(field.which);
        if (field.isBool)
            object.insert(QLatin1String(field.name), value != 0);
        else
            object.insert(QLatin1String(field.name), value);
    }
    return object;
}

void setInterface(const Command& cmd, const QString& name)
{
    boost::optional<QString> address, netMask, mode;
    for (const QJsonValue& item : cmd.data) {
        const QJsonObject object = item.toObject();
        const QJsonValue a = object.value(QStringLiteral("Address"));
        const QJsonValue m = object.value(QStringLiteral("NetMask"));
        const QJsonValue md = object.value(QStringLiteral("Mode"));
        // A malformed address would cut the device off its network.
        if (Utils::isValidJson(a)) {
            address = dottedAddress(a.toString());
            if (!address) {
                qWarning().noquote() << "Remote settings of" << name << "refused: malformed Address";
                return;
            }
        }
        if (Utils::isValidJson(m)) {
            netMask = dottedAddress(m.toString());
            if (!netMask) {
                qWarning().noquote() << "Remote settings of" << name << "refused: malformed NetMask";
                return;
            }
        }
        if (Utils::isValidJson(md))
            mode = md.toString();
    }
    cmd.targets.applyNetworkSettings(name, address, netMask, mode);
    cmd.targets.backgroundConfigChanged();
}

QJsonObject interfaceObject(RemoteTargets& t, const QString& name)
{
    const RemoteTargets::Interface info = t.getInterface(name);
    return {{QStringLiteral("Address"), info.address},
            {QStringLiteral("NetMask"), info.netMask},
            {QStringLiteral("Mode"), info.mode}};
}

QJsonArray networkList(RemoteTargets& t)
{
    QJsonArray list;
    for (const QVariant& entry : t.getListWifiNetwork()) {
        const QVariantMap map = entry.toMap();
        list.append(QJsonObject{{QStringLiteral("SSID"), map.value(QStringLiteral("SSID")).toString()},
                                {QStringLiteral("BSSID"), map.value(QStringLiteral("BSSID")).toString()},
                                {QStringLiteral("SignalLevel"), map.value(QStringLiteral("SignalLevel")).toInt()},
                                {QStringLiteral("Quality"), map.value(QStringLiteral("Quality")).toString()},
                                {QStringLiteral("Selected"), map.value(QStringLiteral("Selected")).toBool()}});
    }
    return list;
}

void setSyncMode(const Command& cmd)
{
    if (!cmd.targets.getEnabledSyncGPS()) {
        cmd.error(19,
                  translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error to set GPS mode because Tembra is enabled")));
        return;
    }
    for (const QJsonValue& item : cmd.data) {
        const boost::optional<int> mode = number(item.toObject().value(QStringLiteral("GPSSyncMode")));
        if (mode && *mode >= 0 && *mode <= 2) {
            cmd.targets.setSyncMode(*mode);
            cmd.targets.backgroundConfigChanged();
        }
    }
}

}  // namespace

bool settingsCommand(const Command& cmd)
{
    const QString& s = cmd.section;
    RemoteTargets& t = cmd.targets;
    if (s == QLatin1String("SetEnableWifi") || s == QLatin1String("SetDisableWifi")) {
        t.setWifiEnabled(s == QLatin1String("SetEnableWifi"));
        t.backgroundConfigChanged();
    } else if (s == QLatin1String("GetWifiEnabled")) {
        cmd.reply({{QStringLiteral("IsEnabled"), t.getWifiEnabled()}});
    } else if (s == QLatin1String("SetNetwork")) {
        const QString ssid = lastField(cmd.data, QStringLiteral("SSID")).toString();
        if (ssid.isEmpty()) {
            cmd.error(7, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error wifi SSID")));
            return true;
        }
        t.setWifiConfig(ssid, lastField(cmd.data, QStringLiteral("Password")).toString());
        t.backgroundConfigChanged();
    } else if (s == QLatin1String("GetNetworkList")) {
        cmd.reply({{QStringLiteral("NetworkList"), networkList(t)}});
    } else if (s == QLatin1String("GetEthernetSettings")) {
        cmd.reply(interfaceObject(t, QStringLiteral("eth0")));
    } else if (s == QLatin1String("GetWifiSettings")) {
        QJsonObject object = interfaceObject(t, QStringLiteral("wlan0"));
        const RemoteTargets::WifiStatus status = t.getWifiStatus();
        object.insert(QStringLiteral("Status"), status.status);
        object.insert(QStringLiteral("StatusCode"), status.statusCode);
        object.insert(QStringLiteral("SignalLevel"), status.signalLevel);
        cmd.reply(object);
    } else if (s == QLatin1String("SetEthernetSettings")) {
        setInterface(cmd, QStringLiteral("eth0"));
    } else if (s == QLatin1String("SetWiFiSettings")) {
        setInterface(cmd, QStringLiteral("wlan0"));
    } else if (s == QLatin1String("SetSettings")) {
        setSettings(cmd);
    } else if (s == QLatin1String("GetSettings")) {
        cmd.reply(getSettings(t));
    } else if (s == QLatin1String("GetVersionNumber")) {
        cmd.reply({{QStringLiteral("VersionNumber"), QLatin1String(VERSION_NUMBER)}});
    } else if (s == QLatin1String("GetGPSEnabled")) {
        cmd.reply({{QStringLiteral("IsEnabled"), t.getGpsEnabled()}});
    } else if (s == QLatin1String("SetGPSSyncMode")) {
        setSyncMode(cmd);
    } else if (s == QLatin1String("GetGPSSyncMode")) {
        cmd.reply({{QStringLiteral("GPSSyncMode"), t.getSyncMode()}});
    } else if (s == QLatin1String("SetGPSTimeZoneShift")) {
        for (const QJsonValue& item : cmd.data) {
            const boost::optional<int> shift = number(item.toObject().value(QStringLiteral("GPSTimeZoneShift")));
            if (shift) {
                t.setTimeZoneShift(*shift);
                t.backgroundConfigChanged();
            }
        }
    } else if (s == QLatin1String("GetGPSTimeZoneShift")) {
        cmd.reply({{QStringLiteral("GPSTimeZoneShift"), t.getTimeZoneShift()}});
    } else if (s == QLatin1String("SetStartOscillatorCalibration")) {
        t.execCalibration();
    } else if (s == QLatin1String("SetStopOscillatorCalibration") ||
               s == QLatin1String("SetStopTestOscillatorCalibration")) {
        t.stopCalibration();
    } else if (s == QLatin1String("SetStartTestOscillatorCalibration")) {
        t.checkCalibration();
    } else {
        return false;
    }
    return true;
}

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
