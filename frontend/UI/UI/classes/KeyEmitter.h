#pragma once

#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

// Turns on-screen buttons into key events, so that touch and device keys
// take one path through the screens' key handling. Events are posted.
class KeyEmitter : public QObject
{
    Q_OBJECT
public:
    explicit KeyEmitter(QObject* parent = nullptr) : QObject(parent) {}

public slots:
    void emitKey(Qt::Key key, QObject* receiver = nullptr, bool altPressed = false, bool shiftPressed = false,
                 bool ctrlPressed = false, uint nativeScanCode = 0);
    void pressKey(Qt::Key key, QObject* receiver = nullptr);
    void releaseKey(Qt::Key key, QObject* receiver = nullptr);
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
