/*
 * Posts synthetic key events to Qt's event queue, choosing the target from the main window's focus
 * item, an explicit receiver and the application's focus object. emitKey sends a full press and
 * release, while pressKey and releaseKey each send one half through singleTarget. A focus item
 * whose "handleFunctionButtons" property is true gets F1 to F15 first. If a main window exists but
 * no item in it has focus, nothing is sent, even when a receiver was given.
 */
#include "KeyEmitter.h"

#include "AppContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {

bool isFunctionKey(Qt::Key key)
{
    return key >= Qt::Key_F1 && key <= Qt::Key_F15;
}

bool handlesFunctionButtons(QObject* item)
{
    // An item without this property yields an invalid QVariant, which toBool reads as false.
    return item && item->property("handleFunctionButtons").toBool();
}

QString keyText(Qt::Key key)
{
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

// postEvent takes ownership of the event, so it must be on the heap and must not be deleted here.
// A scan code of 0 means none was given.
void post(QObject* target, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text,
          uint nativeScanCode = 0)
{
    QKeyEvent* event = nativeScanCode != 0
        ? new QKeyEvent(type, key, modifiers, nativeScanCode, 0, 0, text, false, 1)
        : new QKeyEvent(type, key, modifiers, text, false, 1);
    QCoreApplication::postEvent(target, event);
}

// Where a press or release alone goes: the focused item takes function
// keys it handles itself; otherwise the receiver or the focus object.
QObject* singleTarget(Qt::Key key, QObject* receiver)
{
    if (QQuickWindow* window = AppContext::mainWindow()) {
        QQuickItem* focus = window->activeFocusItem();
        if (!focus)
            return nullptr;
        if (handlesFunctionButtons(focus) && isFunctionKey(key))
            return focus;
    }
    return receiver ? receiver : QGuiApplication::focusObject();
}

}  // namespace

void KeyEmitter::emitKey(Qt::Key key, QObject* receiver, bool altPressed, bool shiftPressed, bool ctrlPressed,
                         uint nativeScanCode)
{
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (altPressed)
        modifiers |= Qt::AltModifier;
    if (shiftPressed)
        modifiers |= Qt::ShiftModifier;
    if (ctrlPressed)
        modifiers |= Qt::ControlModifier;
    const QString text = keyText(key);

    if (QQuickWindow* window = AppContext::mainWindow()) {
        QQuickItem* focus = window->activeFocusItem();
        if (!focus)
            return;
        // With a receiver as well, the key goes to both: first to the focus item, then to the
        // receiver below. Without one, returning here keeps the focus item from getting it twice.
        if (handlesFunctionButtons(focus) && isFunctionKey(key)) {
            post(focus, QEvent::KeyPress, key, modifiers, text, nativeScanCode);
            post(focus, QEvent::KeyRelease, key, modifiers, text, nativeScanCode);
            if (!receiver)
                return;
        }
    }
    QObject* target = receiver ? receiver : QGuiApplication::focusObject();
    if (!target)
        return;
    post(target, QEvent::KeyPress, key, modifiers, text, nativeScanCode);
    post(target, QEvent::KeyRelease, key, modifiers, text, nativeScanCode);
}

void KeyEmitter::pressKey(Qt::Key key, QObject* receiver)
{
    if (QObject* target = singleTarget(key, receiver))
        post(target, QEvent::KeyPress, key, Qt::NoModifier, keyText(key));
}

void KeyEmitter::releaseKey(Qt::Key key, QObject* receiver)
{
    // A release carries no text, unlike the one emitKey posts.
    if (QObject* target = singleTarget(key, receiver))
        post(target, QEvent::KeyRelease, key, Qt::NoModifier, QString());
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
