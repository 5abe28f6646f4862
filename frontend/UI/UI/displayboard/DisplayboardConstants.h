#pragma once
// The LED matrix vocabulary for the screens: colours are pixel bytes (a bit
// mask of red 1, green 2, blue 4); 5 and 6 are valid but unnamed.

#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

class DisplayboardEnum : public QObject
{
    Q_OBJECT
public:
    explicit DisplayboardEnum(QObject* parent = nullptr) : QObject(parent) {}

    enum DisplayboardColor {
        DISP_COLOR_OFF = 0, DISP_COLOR_RED = 1, DISP_COLOR_GREEN = 2, DISP_COLOR_YELLOW = 3, DISP_COLOR_BLUE = 4,
        DISP_COLOR_WHITE = 7
    };
    Q_ENUM(DisplayboardColor)
    enum DisplayboardFont { DISP_FONT_SMALL = 0, DISP_FONT_BIG = 2 };
    Q_ENUM(DisplayboardFont)
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
