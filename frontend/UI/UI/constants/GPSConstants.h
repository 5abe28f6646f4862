#pragma once
// GPS synchronisation modes; the numbers are stored in the settings and
// used by the remote commands.

#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

class GPSEnum : public QObject
{
    Q_OBJECT
public:
    explicit GPSEnum(QObject* parent = nullptr) : QObject(parent) {}

    enum GPSSyncMode { GPS_SYNC_NONE = 0, GPS_SYNC_ONE_TIME = 1, GPS_SYNC_CONTINUOUS = 2, MAX_GPS_SYNC_MODE = 3 };
    Q_ENUM(GPSSyncMode)
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
