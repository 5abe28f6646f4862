/*
 * Names the serial link types and channels as enums known to Qt's meta-object system, and pairs a
 * link number with its type. The types are plain numbers, the channels single bits.
 */
#pragma once
// Temporary stand-in (see standins/README.md).

#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

class SerialEnum : public QObject
{
    Q_OBJECT
public:
    explicit SerialEnum(QObject* parent = nullptr) : QObject(parent) {}

    enum SerialType {
        SER_PCA = 1, SER_PCB = 2, SER_USB = 3, SERVER_TCP = 4, BLUETOOTH = 5, MAX_SERIAL_TYPE = 6,
        SER_VIRTUAL = 7, MODEM = 8, SER_ALL = 9, SER_NONE = 10
    };
    Q_ENUM(SerialType)
    enum SerialChannelType {
        // Channels can be combined with a bitwise or. SERIAL_CHANNEL_ALL is 1 + 2 + 4 + 8 + 16 =
        // 31, so it leaves out DUVANENET, TAB and MODEM.
        SERIAL_CHANNEL_NONE = 0, SERIAL_CHANNEL_PCA = 1, SERIAL_CHANNEL_PCB = 2, SERIAL_CHANNEL_USB = 4,
        SERIAL_CHANNEL_SERVER_TCP = 8, SERIAL_CHANNEL_BLUETOOTH = 16, SERIAL_CHANNEL_ALL = 31,
        SERIAL_CHANNEL_DUVANENET = 32, SERIAL_CHANNEL_TAB = 64, SERIAL_CHANNEL_MODEM = 128
    };
    Q_ENUM(SerialChannelType)
};

// One remote link.
struct SerialInfoType {
    // A default-built value means link 0 with no serial type.
    quint32 linkId = 0;
    SerialEnum::SerialType serialType = SerialEnum::SER_NONE;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
