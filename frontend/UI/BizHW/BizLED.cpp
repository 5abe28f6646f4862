/*
 * Drives three status LEDs and a backlight by writing short text values to attribute files through
 * sysfs. The LED methods go through write(), which builds folder, LED name and attribute into one
 * path and drops an LED value outside the list.
 */
#include "BizLED.h"

#include "utils/sysfs.h"

namespace Vt {
namespace Korvex {
namespace BizHW {

BizLED::BizLED(const QString& ledsDir, QObject* parent) : QObject(parent), dir(ledsDir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // The order must match the Leds values, because write() uses the enum as an index: STATUS_BLUE
    // = 2 takes the third entry.
    ledList = {{QStringLiteral("pca963x:led_red")}, {QStringLiteral("pca963x:led_green")},
               {QStringLiteral("pca963x:led_blue")}};
}

void BizLED::write(Leds led, const char* attribute, const std::string& value) const
{
    if (led < 0 || led >= ledList.size())
        return;
    // Failures are logged by sysfs and otherwise ignored.
    sysfs::write((dir + ledList.at(led).Suffix + QLatin1Char('/')).toStdString() + attribute, value);
}

void BizLED::switchOff(Leds led) const
{
    write(led, "brightness", "0");
}

void BizLED::blink(Leds led) const
{
    // Brightness 0 also clears an active trigger. The delay files appear once the timer trigger is
    // set, so the trigger has to be written before them.
    switchOff(led);
    write(led, "trigger", "timer");
    write(led, "delay_on", "250");
    write(led, "delay_off", "750");
    write(led, "brightness", "127");
}

BizDisplay::BizDisplay(const QString& backlightDir, QObject* parent) : QObject(parent), dir(backlightDir) {}

void BizDisplay::setBrightness(quint16 value) const
{
    sysfs::write((dir + QStringLiteral("/brightness")).toStdString(), value);
}

quint16 BizDisplay::maxBrightness() const
{
    std::string text;
    if (!sysfs::read((dir + QStringLiteral("/max_brightness")).toStdString(), text) || text.empty())
        return 0;
    bool ok = false;
    const uint v = QString::fromStdString(text).trimmed().toUInt(&ok);
    // A value such as 70000 would wrap in a quint16, so it gives 0.
    return ok && v <= 0xFFFF ? quint16(v) : 0;
}

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
