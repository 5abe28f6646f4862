/*
 * Holds the display formats, main window and info bar in file-local variables behind static
 * accessors, so callers need no application object. The formats are atomics and can be set on one
 * thread while another reads them. The two pointers are QPointers: they own nothing and turn null
 * once their object is destroyed, so callers must check for null.
 */
#include "AppContext.h"

#include "InfoBarMessage.h"

#include <QQuickWindow>

#include <atomic>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
std::atomic<int> g_dateFormat{LumoraEnum::DATE_FORMAT_DD_MM_YYYY};
std::atomic<int> g_timeFormat{LumoraEnum::TIME_FORMAT_24_H};
QPointer<QQuickWindow> g_mainWindow;
QPointer<InfoBarMessage> g_infoBar;
}  // namespace

LumoraEnum::DateFormat AppContext::dateFormat()
{
    return static_cast<LumoraEnum::DateFormat>(g_dateFormat.load());
}

void AppContext::setDateFormat(LumoraEnum::DateFormat format)
{
    g_dateFormat = format;
}

LumoraEnum::TimeFormat AppContext::timeFormat()
{
    return static_cast<LumoraEnum::TimeFormat>(g_timeFormat.load());
}

void AppContext::setTimeFormat(LumoraEnum::TimeFormat format)
{
    g_timeFormat = format;
}

QQuickWindow* AppContext::mainWindow()
{
    return g_mainWindow.data();
}

void AppContext::setMainWindow(QQuickWindow* window)
{
    g_mainWindow = window;
}

InfoBarMessage* AppContext::infoBar()
{
    return g_infoBar.data();
}

void AppContext::setInfoBar(InfoBarMessage* infoBar)
{
    g_infoBar = infoBar;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
