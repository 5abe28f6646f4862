/*
 * Defines the numbers for the protocols, speeds, link kinds and channel masks of the remote links,
 * and a small struct that identifies one link.
 */
#pragma once
// Vocabulary of the remote links.

#include <QMetaType>
#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

class SerialEnum : public QObject
{
    Q_OBJECT
public:
    explicit SerialEnum(QObject* parent = nullptr) : QObject(parent) {}

    enum SerialTickType { SER_TICK_DISABLED = 0, SER_TICK_SEC = 1, SER_TICK_DEC = 2 };
    Q_ENUM(SerialTickType)
    enum ProtocolType {
        VELTRONA_PROTOCOL = 0, VELTRONA_DUVANE_PROTOCOL = 1, ALGE_PROTOCOL = 2, RADIO_MODEM_PROTOCOL = 3,
        FINISHLYNX_PROTOCOL = 4, MAX_PROTOCOL_TYPE = 5
    };
    Q_ENUM(ProtocolType)
    enum SerialSpeedType {
        // Each value is the speed number itself, so no lookup table is needed.
        SER_SPEED_1200 = 1200, SER_SPEED_2400 = 2400, SER_SPEED_4800 = 4800, SER_SPEED_9600 = 9600,
        SER_SPEED_19200 = 19200, SER_SPEED_28800 = 28800, SER_SPEED_38400 = 38400, SER_SPEED_57600 = 57600,
        SER_SPEED_115200 = 115200
    };
    Q_ENUM(SerialSpeedType)
    enum SerialDataType { STANDARD_DATA_TYPE = 0, RADIO_IN = 1, MODEM_OUT = 2 };
    Q_ENUM(SerialDataType)
    // The link kinds.
    enum SerialType {
        // MAX_SERIAL_TYPE closes only the kinds 1 to 5; four more values follow it, so it is not
        // an upper bound for the enum.
        SER_PCA = 1, SER_PCB = 2, SER_USB = 3, SERVER_TCP = 4, BLUETOOTH = 5, MAX_SERIAL_TYPE = 6,
        SER_VIRTUAL = 7, MODEM = 8, SER_ALL = 9, SER_NONE = 10
    };
    Q_ENUM(SerialType)
    // Bit mask of link kinds.
    enum SerialChannelType {
        // A kind k from SER_PCA to BLUETOOTH has the bit 1 << (k - 1): SER_USB, 3, gives 4.
        // SERIAL_CHANNEL_ALL is 1+2+4+8+16 = 31 and leaves out the bits from 32 up.
        SERIAL_CHANNEL_NONE = 0, SERIAL_CHANNEL_PCA = 1, SERIAL_CHANNEL_PCB = 2, SERIAL_CHANNEL_USB = 4,
        SERIAL_CHANNEL_SERVER_TCP = 8, SERIAL_CHANNEL_BLUETOOTH = 16, SERIAL_CHANNEL_ALL = 31,
        SERIAL_CHANNEL_DUVANENET = 32, SERIAL_CHANNEL_TAB = 64, SERIAL_CHANNEL_MODEM = 128
    };
    Q_ENUM(SerialChannelType)
};

// One remote link.
struct SerialInfoType {
    quint32 linkId = 0;
    SerialEnum::SerialType serialType = SerialEnum::SER_NONE;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt

Q_DECLARE_METATYPE(Vt::Korvex::UI::SerialInfoType)
