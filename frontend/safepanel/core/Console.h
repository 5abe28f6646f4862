// What the program does with its process: the console kept in graphics mode,
// and SIGTERM/SIGINT turned into a quit of the event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace Vt::Lumora::safepanel {

// Opens the first console that opens and switches it to graphics mode; the
// descriptor stays open for the process's life.
void switchConsoleToGraphics();

// The handlers only write to a pipe; the loop logs and quits.
class SignalQuit : public QObject {
    Q_OBJECT

public:
    explicit SignalQuit(QObject* parent = nullptr);
    ~SignalQuit() override;

private:
    void onSignal();
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace Vt::Lumora::safepanel
