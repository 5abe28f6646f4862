/*
 * Forwards the drawing calls to the Displayboard that renderer() returns, and does nothing when
 * that is null. The renderer is asked for anew on each call and no pointer is kept, so an override
 * may change its answer between calls. Overriding renderer() alone is enough to reach a real
 * panel, while a recorder can override the single calls instead.
 */
#include "SemaHooks.h"

#include "Displayboard.h"

namespace Vt {
namespace Korvex {
namespace UI {

void SemaHooks::showSema(int mode, bool tod, int color, int yellowPixelsCount, bool isNetTime, bool isOff)
{
    if (Displayboard* d = renderer())
        d->showSema(mode, tod, color, yellowPixelsCount, isNetTime, isOff);
}

void SemaHooks::showTime(int mode, bool tod, const boost::optional<qint64>& time, bool isNetTime, int color,
                         const boost::optional<int>& bib)
{
    if (Displayboard* d = renderer())
        d->showTime(mode, tod, time, isNetTime, color, bib);
}

void SemaHooks::showText(int mode, bool tod, const QString& text, int color)
{
    if (Displayboard* d = renderer())
        d->showText(mode, tod, text, color);
}

void SemaHooks::showTimeOfDay(int mode, const QString& time, bool isSequenceActive)
{
    if (Displayboard* d = renderer())
        d->showTimeOfDay(mode, time, isSequenceActive);
}

void SemaHooks::resetStartTimeText(bool tod)
{
    if (Displayboard* d = renderer())
        d->resetStartTimeText(tod);
}

void SemaHooks::resetPanel(bool sendPixels)
{
    if (Displayboard* d = renderer())
        d->reset(sendPixels);
}

void SemaHooks::resetRect(int x, int y, int width, int height, bool sendPixels)
{
    if (Displayboard* d = renderer())
        d->resetRect(x, y, width, height, DisplayboardEnum::DISP_COLOR_OFF, sendPixels);
}

void SemaHooks::drawText(int x, int y, const QString& text, int color)
{
    // The last argument, false, holds back the write to the panel; the text waits for a later one,
    // such as refreshPanel.
    if (Displayboard* d = renderer())
        d->drawText(x, y, text, color, DisplayboardEnum::DISP_COLOR_OFF, DisplayboardEnum::DISP_FONT_SMALL, false);
}

bool SemaHooks::refreshPanel()
{
    Displayboard* d = renderer();
    // Without a renderer the result is false, the same as when the refresh itself reports false.
    return d && d->refresh();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
