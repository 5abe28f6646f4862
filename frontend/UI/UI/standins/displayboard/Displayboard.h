#pragma once
// Temporary stand-in (see standins/README.md): records resets, draws nothing.

#include <QObject>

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

    int resetCount = 0;
    bool lastResetSentPixels = false;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
