#pragma once
// The status LEDs (kernel LED class) and the touch screen's backlight.

#include <QList>
#include <QObject>
#include <QString>

namespace Vt {
namespace Korvex {
namespace BizHW {

class BizLED : public QObject
{
    Q_OBJECT
public:
    enum Leds { STATUS_RED = 0, STATUS_GREEN = 1, STATUS_BLUE = 2 };
    Q_ENUM(Leds)

    struct LED {
        QString Suffix;  // the LED's name in the LED class
    };

    // ledsDir: the LED class folder (tests point it into a temporary tree).
    explicit BizLED(const QString& ledsDir = QStringLiteral("/sys/class/leds/"), QObject* parent = nullptr);

    void switchOff(Leds led) const;
    // 250 ms on, 750 ms off.
    void blink(Leds led) const;

private:
    void write(Leds led, const char* attribute, const std::string& value) const;
    QList<LED> ledList;
    QString dir;
};

class BizDisplay : public QObject
{
    Q_OBJECT
public:
    explicit BizDisplay(const QString& backlightDir = QStringLiteral("/sys/class/backlight/backlight"),
                        QObject* parent = nullptr);

    void setBrightness(quint16 value) const;
    // 0 when unreadable.
    quint16 maxBrightness() const;

private:
    QString dir;
};

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
