// The LED matrix as the timing unit's driver offers it: the 768 pixel bytes
// of "/dev/ledmem", the ioctl that makes the firmware take them over, the
// matrix brightness attribute and the ambient-light sensor.
#pragma once

#include <QList>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

namespace Vt {
namespace Korvex {
namespace BizHW {

// Where a picture goes: written whole, then latched. Either step reports
// failure, so that the caller can keep the picture pending.
class LedMatrixSink
{
public:
    virtual ~LedMatrixSink() = default;
    virtual bool write(const unsigned char* pixels, int size) = 0;
    virtual bool latch() = 0;
};

// The driver's device node: seek to 0, write, ioctl 0x7400.
class LedMemDevice : public LedMatrixSink
{
public:
    static constexpr unsigned long LATCH_IOCTL = 0x7400;  // _IO('t', 0)

    // Throws kv8::SysException "Unable to open ledmem device" when the node
    // cannot be opened for writing.
    explicit LedMemDevice(const std::string& path);
    ~LedMemDevice() override;
    LedMemDevice(const LedMemDevice&) = delete;
    LedMemDevice& operator=(const LedMemDevice&) = delete;

    bool write(const unsigned char* pixels, int size) override;
    bool latch() override;
    int descriptor() const { return fd; }

private:
    int fd = -1;
};

class BizDisplayboard
{
public:
    static constexpr const char* LEDMEM_DEVICE = "/dev/ledmem";
    static constexpr const char* TU_SYSFS_PATH = "/sys/devices/soc0/bff10000.kv8_tu_cfg";
    static constexpr const char* AMBIENT_LIGHT_PATH = "/sys/bus/iio/devices/iio:device1";
    static constexpr int LED_DISPLAY_SIZE = 768;

    // Attribute locations; tests point them into a temporary tree.
    struct Paths {
        std::string tuSysfs = TU_SYSFS_PATH;
        std::string ambientLight = AMBIENT_LIGHT_PATH;
    };

    // Brightness and ambient light only; opens nothing.
    BizDisplayboard();
    explicit BizDisplayboard(const Paths& paths);
    // Opens LEDMEM_DEVICE (throws kv8::SysException when it cannot).
    BizDisplayboard(int rows, int columns);
    // The picture goes to the given sink instead of the device.
    BizDisplayboard(int rows, int columns, std::unique_ptr<LedMatrixSink> sink);
    BizDisplayboard(int rows, int columns, std::unique_ptr<LedMatrixSink> sink, const Paths& paths);
    ~BizDisplayboard();
    BizDisplayboard(const BizDisplayboard&) = delete;
    BizDisplayboard& operator=(const BizDisplayboard&) = delete;

    // One byte per element, then the latch. showAtTime is not used: the
    // firmware takes the picture at once. False when the write or the
    // latch failed (nothing is thrown).
    bool setMatrix(qint64 showAtTime, const QList<QVariant>& pixels);
    bool setMatrix(qint64 showAtTime, const unsigned char* pixels, int size);

    // Illuminance of the ambient-light sensor; 0 when it cannot be read.
    unsigned int ambientLight() const;
    // led_brightness of the driver; 0 (and a log line) when unreadable.
    unsigned int getBrightness();
    // Writes led_brightness; failures are logged only.
    void setBrightness(unsigned int value);

    int getDisplaySize() const { return displaySize; }
    bool hasSink() const { return sink != nullptr; }

private:
    Paths paths;
    std::unique_ptr<LedMatrixSink> sink;
    int displaySize = 0;
};

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
