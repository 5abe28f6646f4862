// Remote commands of the settings, the network, GPS and the system.
//
// Every value a command is given is checked before anything is changed: a
// value of the wrong kind, out of range or empty where a value is needed
// gets its error reply, as does an item of Data that is no object.
// "SetSettings" then still sets its good keys (each key is a setting of its
// own); every other command changes nothing.
#include "GPS.h"
#include "LumoraEnum.h"
#include "RemoteCommands.h"
#include "Sema.h"
#include "SystemHw.h"
#include "Utils.h"

#include "hubd_net.pb.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <vector>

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

struct Refusal {
    int code;
    const char* text;
};

void refuse(const Command& cmd, const Refusal& r)
{
    cmd.error(r.code, translated(r.text));
}

// A JSON number that is a whole int; nothing for anything else (a text, a
// fraction, a number beyond an int).
boost::optional<int> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return boost::none;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return boost::none;
    return static_cast<int>(d);
}

// A switch: a JSON boolean, or the number 0 or 1.
boost::optional<int> switchValue(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    const boost::optional<int> n = wholeNumber(value);
    if (n && (*n == 0 || *n == 1))
        return n;
    return boost::none;
}

struct SettingField {
    RemoteTargets::Setting which;
    const char* name;
    bool isBool;
    int min, max;  // numbers only
    Refusal refusal;
};

// In the order of the settings table, which is the order they are set in.
const SettingField SETTINGS[] = {
    {RemoteTargets::Language, "Language", false, 0, 2, {8, QT_TRANSLATE_NOOP("SerialPathFinder", "Error language")}},
    {RemoteTargets::DateFormat, "DateFormat", false, 0, 1,
     {9, QT_TRANSLATE_NOOP("SerialPathFinder", "Error date format")}},
    {RemoteTargets::TimeFormat, "TimeFormat", false, 0, 1,
     {10, QT_TRANSLATE_NOOP("SerialPathFinder", "Error time format")}},
    {RemoteTargets::VisualizationMode, "VisualizationMode", false, 0, 6,
     {12, QT_TRANSLATE_NOOP("SerialPathFinder", "Error visualization mode")}},
    // Only red, green and blue: checked apart.
    {RemoteTargets::DisplayboardTimeColor, "DisplayboardTimeColor", false, 1, 4,
     {15, QT_TRANSLATE_NOOP("SerialPathFinder", "Error time color")}},
    {RemoteTargets::IsHighContrast, "IsHighContrast", true, 0, 1,
     {30, QT_TRANSLATE_NOOP("SerialPathFinder", "Error high contrast")}},
    {RemoteTargets::IsTapHandlerEnabled, "IsTapHandlerEnabled", true, 0, 1,
     {31, QT_TRANSLATE_NOOP("SerialPathFinder", "Error tap handler")}},
    {RemoteTargets::IsShowTimeOfDay, "IsShowTimeOfDay", true, 0, 1,
     {32, QT_TRANSLATE_NOOP("SerialPathFinder", "Error show time of day")}},
    {RemoteTargets::IsCheckFalseStart, "IsCheckFalseStart", true, 0, 1,
     {33, QT_TRANSLATE_NOOP("SerialPathFinder", "Error check false start")}},
    {RemoteTargets::IsGenerateStart, "IsGenerateStart", true, 0, 1,
     {34, QT_TRANSLATE_NOOP("SerialPathFinder", "Error generate start")}},
    {RemoteTargets::OffMode, "OffMode", false, 0, 3, {11, QT_TRANSLATE_NOOP("SerialPathFinder", "Error off mode")}},
    {RemoteTargets::IsSkipOutOfWindow, "IsSkipOutOfWindow", true, 0, 1,
     {35, QT_TRANSLATE_NOOP("SerialPathFinder", "Error skip out of window")}},
    {RemoteTargets::IsRestartWithNextMinute, "IsRestartWithNextMinute", true, 0, 1,
     {36, QT_TRANSLATE_NOOP("SerialPathFinder", "Error restart with next minute")}},
    {RemoteTargets::DelayFalseStart, "DelayFalseStart", false, 0, Sema::MAX_DELAY_FALSE_START,
     {37, QT_TRANSLATE_NOOP("SerialPathFinder", "Error false start delay")}},
    {RemoteTargets::OutputSoundVolume, "OutputSoundVolume", false, 0, SystemHw::MAX_OUTPUT_SOUND_VOLUME,
     {38, QT_TRANSLATE_NOOP("SerialPathFinder", "Error sound volume")}},
    {RemoteTargets::DisplayboardMode, "DisplayboardMode", false, LumoraEnum::COUNTDOWN_MODE,
     LumoraEnum::DISPLAYBOARD_MODE, {39, QT_TRANSLATE_NOOP("SerialPathFinder", "Error displayboard mode")}},
    {RemoteTargets::PowerSaveTime, "PowerSaveTime", false, 0, SystemHw::MAX_POWER_SAVE_TIME,
     {40, QT_TRANSLATE_NOOP("SerialPathFinder", "Error power save time")}},
    {RemoteTargets::BrightnessMode, "BrightnessMode", false, LumoraEnum::AUTO_BRIGHTNESS,
     LumoraEnum::MANUAL_BRIGHTNESS, {41, QT_TRANSLATE_NOOP("SerialPathFinder", "Error brightness mode")}},
    {RemoteTargets::Brightness, "Brightness", false, 0, SystemHw::MAX_BRIGHTNESS,
     {42, QT_TRANSLATE_NOOP("SerialPathFinder", "Error brightness")}},
};

boost::optional<int> settingValue(const SettingField& field, const QJsonValue& value)
{
    if (field.isBool)
        return switchValue(value);
    const boost::optional<int> n = wholeNumber(value);
    if (!n || *n < field.min || *n > field.max)
        return boost::none;
    if (field.which == RemoteTargets::DisplayboardTimeColor && *n == 3)
        return boost::none;
    return n;
}

const Refusal ERROR_SETTINGS{49, QT_TRANSLATE_NOOP("SerialPathFinder", "Error settings")};

bool objectsOnly(const QJsonArray& data)
{
    for (const QJsonValue& item : data)
        if (!item.isObject())
            return false;
    return true;
}

// All keys of all objects are checked first (objects in order, keys in table
// order); the first refused one is answered. What the good keys ask is then
// applied once, key by key in table order, the last value of a key given
// twice winning: a key whose value is the one in force is not set at all,
// so a request that ends where the device stands changes nothing (a switch
// to the display board and back ends no run). The refused keys keep their
// values.
void setSettings(const Command& cmd)
{
    if (!objectsOnly(cmd.data)) {
        refuse(cmd, ERROR_SETTINGS);
        return;
    }
    boost::optional<int> wanted[RemoteTargets::SettingCount];
    const SettingField* firstRefused = nullptr;
    for (const QJsonValue& item : cmd.data) {
        const QJsonObject object = item.toObject();
        for (const SettingField& field : SETTINGS) {
            const QJsonValue json = object.value(QLatin1String(field.name));
            if (!Utils::isValidJson(json))
                continue;
            const boost::optional<int> value = settingValue(field, json);
            if (!value) {
                qWarning().noquote() << "Remote settings:" << field.name << "refused:"
                                     << QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
                if (!firstRefused)
                    firstRefused = &field;
                continue;
            }
            wanted[field.which] = *value;
        }
    }
    if (firstRefused)
        refuse(cmd, firstRefused->refusal);
    for (const SettingField& field : SETTINGS) {
        if (wanted[field.which] && *wanted[field.which] != cmd.targets.setting(field.which))
            cmd.targets.setSetting(field.which, *wanted[field.which]);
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

const Refusal ERROR_SSID{7, QT_TRANSLATE_NOOP("SerialPathFinder", "Error wifi SSID")};
const Refusal ERROR_PASSWORD{43, QT_TRANSLATE_NOOP("SerialPathFinder", "Error wifi password")};
const Refusal ERROR_ADDRESS{44, QT_TRANSLATE_NOOP("SerialPathFinder", "Error address")};
const Refusal ERROR_NET_MASK{45, QT_TRANSLATE_NOOP("SerialPathFinder", "Error net mask")};
const Refusal ERROR_NETWORK_MODE{46, QT_TRANSLATE_NOOP("SerialPathFinder", "Error network mode")};
const Refusal ERROR_SYNC_MODE{47, QT_TRANSLATE_NOOP("SerialPathFinder", "Error GPS sync mode")};
const Refusal ERROR_TIME_ZONE_SHIFT{48, QT_TRANSLATE_NOOP("SerialPathFinder", "Error time zone shift")};
const Refusal ERROR_SYNC_BLOCKED{19, QT_TRANSLATE_NOOP("SerialPathFinder",
                                                       "Error to set GPS mode because Tembra is enabled")};

// Every present value of a field, in the order of Data (the last one wins
// where the command takes one).
std::vector<QJsonValue> presentValues(const QJsonArray& data, const QString& name)
{
    std::vector<QJsonValue> values;
    for (const QJsonValue& item : data) {
        const QJsonValue value = item.toObject().value(name);
        if (Utils::isValidJson(value))
            values.push_back(value);
    }
    return values;
}

void setNetwork(const Command& cmd)
{
    if (!objectsOnly(cmd.data))
        return refuse(cmd, ERROR_SSID);
    const std::vector<QJsonValue> ssids = presentValues(cmd.data, QStringLiteral("SSID"));
    const std::vector<QJsonValue> passwords = presentValues(cmd.data, QStringLiteral("Password"));
    for (const QJsonValue& ssid : ssids) {
        if (!ssid.isString() || ssid.toString().isEmpty())
            return refuse(cmd, ERROR_SSID);
    }
    if (ssids.empty())
        return refuse(cmd, ERROR_SSID);
    // An open network has an empty password; a password of another kind is
    // no password.
    for (const QJsonValue& password : passwords) {
        if (!password.isString())
            return refuse(cmd, ERROR_PASSWORD);
    }
    cmd.targets.setWifiConfig(ssids.back().toString(), passwords.empty() ? QString() : passwords.back().toString());
    cmd.targets.backgroundConfigChanged();
}

boost::optional<QString> networkMode(const QJsonValue& value)
{
    protoHubd::net::PhyIfIPCfgMode mode;
    if (!value.isString() || value.toString().isEmpty() ||
        !protoHubd::net::PhyIfIPCfgMode_Parse(value.toString().toUpper().toStdString(), &mode))
        return boost::none;
    return value.toString();
}

// A malformed address would cut the device off its network: nothing is
// applied unless every value given is good; nothing given applies nothing.
void setInterface(const Command& cmd, const QString& name)
{
    if (!objectsOnly(cmd.data))
        return refuse(cmd, ERROR_ADDRESS);
    boost::optional<QString> address, netMask, mode;
    for (const QJsonValue& item : cmd.data) {
        const QJsonObject object = item.toObject();
        const QJsonValue a = object.value(QStringLiteral("Address"));
        const QJsonValue m = object.value(QStringLiteral("NetMask"));
        const QJsonValue md = object.value(QStringLiteral("Mode"));
        if (Utils::isValidJson(a)) {
            address = a.isString() ? dottedAddress(a.toString()) : boost::none;
            if (!address)
                return refuse(cmd, ERROR_ADDRESS);
        }
        if (Utils::isValidJson(m)) {
            netMask = m.isString() ? dottedAddress(m.toString()) : boost::none;
            if (!netMask)
                return refuse(cmd, ERROR_NET_MASK);
        }
        if (Utils::isValidJson(md)) {
            mode = networkMode(md);
            if (!mode)
                return refuse(cmd, ERROR_NETWORK_MODE);
        }
    }
    if (!address && !netMask && !mode)
        return;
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

// The values of one field, one per object of Data, each within [min, max];
// nothing when one of them is not (its error answered then).
boost::optional<std::vector<int>> checkedNumbers(const Command& cmd, const QString& name, int min, int max,
                                                 const Refusal& refusal)
{
    std::vector<int> values;
    if (!objectsOnly(cmd.data)) {
        refuse(cmd, refusal);
        return boost::none;
    }
    for (const QJsonValue& value : presentValues(cmd.data, name)) {
        const boost::optional<int> n = wholeNumber(value);
        if (!n || *n < min || *n > max) {
            refuse(cmd, refusal);
            return boost::none;
        }
        values.push_back(*n);
    }
    return values;
}

void setSyncMode(const Command& cmd)
{
    if (!cmd.targets.getEnabledSyncGPS())
        return refuse(cmd, ERROR_SYNC_BLOCKED);
    const auto modes =
        checkedNumbers(cmd, QStringLiteral("GPSSyncMode"), GPSEnum::GPS_SYNC_NONE, GPSEnum::GPS_SYNC_CONTINUOUS,
                       ERROR_SYNC_MODE);
    if (!modes)
        return;
    for (int mode : *modes) {
        cmd.targets.setSyncMode(mode);
        cmd.targets.backgroundConfigChanged();
    }
}

void setTimeZoneShift(const Command& cmd)
{
    const auto shifts = checkedNumbers(cmd, QStringLiteral("GPSTimeZoneShift"), -GPS::MAX_TIME_ZONE_SHIFT,
                                       GPS::MAX_TIME_ZONE_SHIFT, ERROR_TIME_ZONE_SHIFT);
    if (!shifts)
        return;
    for (int shift : *shifts) {
        cmd.targets.setTimeZoneShift(shift);
        cmd.targets.backgroundConfigChanged();
    }
}

// A calibration call reaches chronod after the command has ended: the link
// hears of one that was not made then, from whichever thread learns it.
RemoteTargets::CalibrationNotMade calibrationNotMade(const Command& cmd)
{
    const std::function<void(int, const QString&)> later = cmd.laterError;
    const QString section = cmd.section;
    return [later, section](const QString& why) {
        qWarning().noquote() << "Remote" << section << "not made:" << why;
        if (later)
            later(50, translated(QT_TRANSLATE_NOOP("SerialPathFinder", "Error calibration")));
    };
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
        setNetwork(cmd);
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
        setTimeZoneShift(cmd);
    } else if (s == QLatin1String("GetGPSTimeZoneShift")) {
        cmd.reply({{QStringLiteral("GPSTimeZoneShift"), t.getTimeZoneShift()}});
    } else if (s == QLatin1String("SetStartOscillatorCalibration")) {
        t.execCalibration(calibrationNotMade(cmd));
    } else if (s == QLatin1String("SetStopOscillatorCalibration") ||
               s == QLatin1String("SetStopTestOscillatorCalibration")) {
        t.stopCalibration(calibrationNotMade(cmd));
    } else if (s == QLatin1String("SetStartTestOscillatorCalibration")) {
        t.checkCalibration(calibrationNotMade(cmd));
    } else {
        return false;
    }
    return true;
}

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
