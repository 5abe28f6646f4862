#pragma once

#include "LumoraEnum.h"

#include <QPointer>

class QQuickWindow;

namespace Vt {
namespace Korvex {
namespace UI {

class InfoBarMessage;

// What the core reads of the application object: its date and time formats,
// its main window and its info-bar object. The application object keeps
// these current; until it exists they hold the defaults (day first, 24 h,
// no window, no info bar).
class AppContext
{
public:
    static LumoraEnum::DateFormat dateFormat();
    static void setDateFormat(LumoraEnum::DateFormat format);
    static LumoraEnum::TimeFormat timeFormat();
    static void setTimeFormat(LumoraEnum::TimeFormat format);

    // Both are GUI-thread objects; read them on the GUI thread only.
    static QQuickWindow* mainWindow();
    static void setMainWindow(QQuickWindow* window);
    static InfoBarMessage* infoBar();
    static void setInfoBar(InfoBarMessage* infoBar);
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
