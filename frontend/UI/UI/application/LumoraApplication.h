// The program's Qt application: no exception leaves an event handler, and
// SIGTERM reaches the GUI thread through a self-pipe.
#pragma once

#include <QGuiApplication>

class QSocketNotifier;

namespace Vt {
namespace Korvex {
namespace UI {

class LumoraApplication : public QGuiApplication
{
    Q_OBJECT

public:
    LumoraApplication(int& argc, char** argv);
    ~LumoraApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Installs the SIGFPE and SIGTERM handlers and watches the SIGTERM pipe
    // from this (the GUI) thread.
    void installSignalHandlers();

    // A first SIGTERM asked the program to quit. QCoreApplication::quit()
    // called before exec() is forgotten by exec(), so main looks here before
    // it starts the event loop.
    static bool quitRequested();
    // SIGTERMs received so far.
    static int sigtermCount();

private:
    void onSigtermPipe();

    QSocketNotifier* m_sigtermNotifier = nullptr;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
