/*
 * Keeps the device records behind one mutex; snapshot() hands out a copy that stays valid after
 * the lock is released.
 */
#include "BTDeviceList.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

void BTDeviceList::onConnect(const QByteArray& address, qint64 ticks)
{
    QMutexLocker lock(&m_mutex);
    for (auto& device : m_list) {
        if (device.address == address) {
            // A repeat with equal ticks keeps the link; ticks going from 100 to 200 reset linkId,
            // while isUsedForSync stays.
            if (device.ticks != ticks)
                device.linkId = 0;
            device.ticks = ticks;
            return;
        }
    }
    BTDeviceConnected device;
    device.address = address;
    device.ticks = ticks;
    m_list.append(device);
}

QList<BTDeviceConnected> BTDeviceList::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_list;
}

void BTDeviceList::modify(const std::function<void(QList<BTDeviceConnected>&)>& f)
{
    QMutexLocker lock(&m_mutex);
    f(m_list);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
