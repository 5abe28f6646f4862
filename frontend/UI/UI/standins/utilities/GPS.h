/*
 * Answers as a GPS that is disabled, not valid and not synchronised, while recording how it is set
 * up. The three state getters are constant and nothing here emits their signals, so QML bindings
 * on them keep the value false.
 */
#pragma once
// Temporary stand-in (see standins/README.md): no receiver, no fix.

#include "GPSConstants.h"

#include <QList>
#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

class GPS : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)
    Q_PROPERTY(bool isSynchedByCountinuos READ isSynchedByCountinuos NOTIFY isSynchedByCountinuosChanged)

public:
    static const QString JSON_HEADER;  // "GPS"

    explicit GPS(QObject* parent = nullptr) : QObject(parent) {}

    void init() { ++initCount; }
    // The history grows on each call, also when the mode is the same as before; syncMode holds the
    // latest one.
    void setSyncMode(GPSEnum::GPSSyncMode mode) { syncModes.append(mode); syncMode = mode; }
    bool isEnabled() const { return false; }
    bool isValid() const { return false; }
    bool isSynchedByCountinuos() const { return false; }

    GPSEnum::GPSSyncMode syncMode = GPSEnum::GPS_SYNC_NONE;
    // In order of the calls; empty while syncMode still has its initial value.
    QList<GPSEnum::GPSSyncMode> syncModes;
    int initCount = 0;

signals:
    void isEnabledChanged();
    void isValidChanged();
    void isSynchedByCountinuosChanged();
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
