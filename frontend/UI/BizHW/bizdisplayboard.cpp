/*
 * Sends a picture to a sink in two steps, all bytes first and then the latch, and reads or writes
 * brightness and ambient light through sysfs text files. The picture path needs a sink, either the
 * device opened here or one handed in by the caller. The sysfs methods work without one and use
 * the paths alone.
 */
#include "bizdisplayboard.h"

#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "kv8exceptions.h"
#include "utils/sysfs.h"

namespace Vt {
namespace Korvex {
namespace BizHW {

LedMemDevice::LedMemDevice(const std::string& path)
{
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw kv8::SysException("Unable to open ledmem device");
}

LedMemDevice::~LedMemDevice()
{
    if (fd != -1)
        ::close(fd);
}

bool LedMemDevice::write(const unsigned char* pixels, int size)
{
    // The offset is left at the end of the previous picture, so go back to make the first pixel
    // land on byte 0 again.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    int done = 0;
    // A write may take fewer bytes than asked. With size 768 and 512 taken, done is 512 and the
    // next pass sends the remaining 256. A result of 0 counts as failure, so the loop cannot spin
    // without progress.
    while (done < size) {
        const ssize_t n = ::write(fd, pixels + done, static_cast<size_t>(size - done));
        if (n > 0)
            done += static_cast<int>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

bool LedMemDevice::latch()
{
    int rc;
    do
        rc = ::ioctl(fd, LATCH_IOCTL);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

BizDisplayboard::BizDisplayboard() = default;

BizDisplayboard::BizDisplayboard(const Paths& paths) : paths(paths) {}

BizDisplayboard::BizDisplayboard(int rows, int columns)
    : sink(std::make_unique<LedMemDevice>(LEDMEM_DEVICE)), displaySize(rows * columns)
{
}

BizDisplayboard::BizDisplayboard(int rows, int columns, std::unique_ptr<LedMatrixSink> sink)
    : sink(std::move(sink)), displaySize(rows * columns)
{
}

BizDisplayboard::BizDisplayboard(int rows, int columns, std::unique_ptr<LedMatrixSink> sink, const Paths& paths)
    : paths(paths), sink(std::move(sink)), displaySize(rows * columns)
{
}

BizDisplayboard::~BizDisplayboard() = default;

bool BizDisplayboard::setMatrix(qint64 showAtTime, const QList<QVariant>& pixels)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(pixels.size()));
    for (const QVariant& v : pixels) {
        // A char is taken bit for bit. Other types go through toInt() and keep the low 8 bits, so
        // 300 becomes 44. An element that does not convert becomes 0 rather than being skipped,
        // which keeps later pixels in their positions.
        if (v.userType() == QMetaType::Char)
            bytes.push_back(static_cast<unsigned char>(v.value<char>()));
        else {
            bool ok = false;
            const int value = v.toInt(&ok);
            bytes.push_back(ok ? static_cast<unsigned char>(value) : 0);
        }
    }
    return setMatrix(showAtTime, bytes.data(), static_cast<int>(bytes.size()));
}

bool BizDisplayboard::setMatrix(qint64, const unsigned char* pixels, int size)
{
    // The constructors without a matrix size leave the sink null.
    if (!sink)
        return false;
    // A half-written picture is not latched: the next refresh writes it whole.
    if (!sink->write(pixels, size))
        return false;
    return sink->latch();
}

unsigned int BizDisplayboard::ambientLight() const
{
    std::string text;
    if (!sysfs::read(paths.ambientLight + "/in_illuminance_input", text) || text.empty())
        return 0;
    // toUInt() ignores the trailing newline and gives 0 for text that is not a number.
    return QString::fromStdString(text).toUInt();
}

unsigned int BizDisplayboard::getBrightness()
{
    std::string text;
    if (!sysfs::read(paths.tuSysfs + "/config/led_brightness", text) || text.empty()) {
        qCritical("Unable to read led_brightness");
        return 0;
    }
    return QString::fromStdString(text).toUInt();
}

void BizDisplayboard::setBrightness(unsigned int value)
{
    if (!sysfs::write(paths.tuSysfs + "/config/led_brightness", value))
        qCritical("Failed writing led_brightness");
}

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
