// The recovery panel's states, as QML sees them ("StatusEnum" in
// "qml.veltrona" 1.0).
#pragma once

#include <QObject>

namespace Vt::Lumora::safepanel {

class StatusEnum : public QObject {
    Q_OBJECT

public:
    enum Status {
        STARTUP = 0,      // first evaluation pending
        WAIT_EVENTS = 1,  // instructions shown, waiting for the updater
        UPDATING = 2,     // progress shown
        UPDATE_DONE = 3,  // a result came, evaluation pending
        WAIT_REBOOT = 4,  // update succeeded, the device reboots
        POWER_OFF = 5,    // the user asked to power off
    };
    Q_ENUM(Status)

    // Registers the uncreatable QML type.
    static void registerType();
};

}  // namespace Vt::Lumora::safepanel
