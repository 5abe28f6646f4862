#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

// A Bluetooth device connected for wireless synchronisation.
struct BTDeviceConnected {
    QByteArray address;
    quint32 linkId = 0;
    qint64 ticks = 0;
    bool isUsedForSync = false;
};

// The application's list of such devices. The intake thread and the link
// layer's threads both change it, so every access goes through its lock.
class BTDeviceList
{
public:
    // A connect event from the timing daemon: the first record with this
    // address gets the ticks (and loses its link when the ticks changed);
    // an unknown address is appended.
    void onConnect(const QByteArray& address, qint64 ticks);

    QList<BTDeviceConnected> snapshot() const;
    // Runs f on the list under the lock; f must not call back into the list.
    void modify(const std::function<void(QList<BTDeviceConnected>&)>& f);

private:
    mutable QMutex m_mutex;
    QList<BTDeviceConnected> m_list;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
