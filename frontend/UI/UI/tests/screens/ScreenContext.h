#pragma once
// What the screens find in the QML engine in these tests: the registered
// types of the program and stand-ins (fakes/*.qml) of the context objects.

class QQmlEngine;

namespace screentest {

// Registers the program's QML types once and publishes the fake context
// objects in the engine's root context. Returns false when a fake fails to
// load (the errors are printed).
bool installScreenContext(QQmlEngine* engine, bool emulator = false);

}  // namespace screentest
