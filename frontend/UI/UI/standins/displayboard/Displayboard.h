/*
 * Remembers what was asked of the board so that it can be read back from public fields. Each reset
 * or drawText raises its counter and overwrites the details of the call before, so only the latest
 * text is known.
 */
#pragma once
// Temporary stand-in (see standins/README.md): records resets, draws nothing.

#include "DisplayboardConstants.h"

#include <QObject>
#include <QString>

namespace Vt {
namespace Korvex {
namespace UI {

class Displayboard : public QObject
{
    Q_OBJECT
public:
    explicit Displayboard(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE void reset(bool sendPixels = true)
    {
        ++resetCount;
        lastResetSentPixels = sendPixels;
    }

    void drawText(int x, int y, const QString& text, int foregroundColor, int backgroundColor,
                  DisplayboardEnum::DisplayboardFont displayboardFont, bool sendPixels)
    {
        // These three arguments leave no trace.
        Q_UNUSED(backgroundColor)
        Q_UNUSED(displayboardFont)
        Q_UNUSED(sendPixels)
        lastText = text;
        lastTextX = x;
        lastTextY = y;
        lastTextColor = foregroundColor;
        ++drawTextCount;
    }

    int resetCount = 0;
    int drawTextCount = 0;
    QString lastText;
    // Position and colour stay -1 until the first text is drawn; a reset does not bring them back
    // to -1.
    int lastTextX = -1;
    int lastTextY = -1;
    int lastTextColor = -1;
    bool lastResetSentPixels = false;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
