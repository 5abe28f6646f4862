#pragma once

#include "Property.h"

#include <QObject>
#include <QRecursiveMutex>

namespace Vt {
namespace Korvex {
namespace UI {

// Indexes of the application object's software countdowns.
enum TimerEnum {
    TIMER_BEEPER = 0,
    PCA_RX_TIMER = 1,
    PCB_RX_TIMER = 2,
    USB_RX_TIMER = 3,
    MODEM_RX_TIMER = 4,
    BLUETOOTH_RX_TIMER = 5,
    SERVER_TCP_RX_TIMER = 6,
    N_OF_SW_TIMERS = 7
};

// A countdown in 10 ms steps of the cyclic scheduler.
class TimerSoftware : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 TIMER_NOTUSED = 0xFFFFFFFFu;

    explicit TimerSoftware(QObject* parent = nullptr);

    quint32 mValue = TIMER_NOTUSED;
    QRecursiveMutex mutex;
    bool isSignalConnected = false;
    // Locked access to mValue, from any thread.
    Property<quint32> value;

    // One scheduler step: counts down a running countdown; at its end emits
    // timerEnd() and goes idle when a receiver is connected, else rests at 0.
    void tick();

signals:
    void timerEnd();
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
