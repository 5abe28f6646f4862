// The system facade in tests: its files in a temporary tree, and voltd's
// answer to a battery value for doubles that serve voltd's requests.
#pragma once

#include "SystemHw.h"
#include "voltd.pb.h"

#include <QDir>

#include <functional>
#include <string>
#include <utility>

namespace rt {

// Settings file, media folder, LEDs, backlight and the timing unit's and
// ambient-light sensor's attributes below root.
inline void placeIn(Vt::Korvex::UI::SystemHw::Platform& p, const QDir& root)
{
    p.settingsFile = root.filePath(QStringLiteral("Lumora.ini"));
    p.mediaDir = root.filePath(QStringLiteral("media"));
    p.ledsDir = root.filePath(QStringLiteral("leds"));
    p.backlightDir = root.filePath(QStringLiteral("backlight"));
    p.displayboard.tuSysfs = root.filePath(QStringLiteral("tu")).toStdString();
    p.displayboard.ambientLight = root.filePath(QStringLiteral("iio")).toStdString();
}

// The reply frames (type name, payload) to a GetBatteryValue payload.
inline std::pair<std::string, std::string> batteryValueReply(const std::string& request,
                                                             const std::function<int(const std::string&)>& valueOf)
{
    PowerMessages::GetBatteryValue m;
    m.ParseFromString(request);
    PowerMessages::RespBatteryValue v;
    v.set_name(m.name());
    v.set_value_int(valueOf(m.name()));
    return {"RespBatteryValue", v.SerializeAsString()};
}

}  // namespace rt
