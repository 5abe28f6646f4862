#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace Vt {
namespace Korvex {
namespace BizHW {

// Identity and version files; the path arguments exist for tests.
QString serialNumber(const QString& path = QStringLiteral("/mnt/config/serialno"));
QString hostname(const QString& path = QStringLiteral("/mnt/config/hostname"));
QString versionNumber(const QString& path = QStringLiteral("/opt/app/VERSION"));
QString appBuildDate(const QString& path = QStringLiteral("/opt/app/VERSION"));
QString osBuildDate(const QString& path = QStringLiteral("/etc/BUILDDATE"));

// The timing unit's tick counter ("/dev/ticks"), read directly, set through
// the timing daemon. One process-wide instance serves tuTimestamp() and
// setTuTimestamp(); tests build their own with a path and a clock.
class TickCounter
{
public:
    // Monotonic milliseconds; paces the re-opening of a missing device.
    using Clock = std::function<qint64()>;
    // Asks the timing daemon to set (or move) the counter.
    using Setter = std::function<bool(qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue)>;

    static constexpr qint64 REOPEN_INTERVAL_MS = 5000;

    explicit TickCounter(const QString& path = QStringLiteral("/dev/ticks"), Clock clock = {},
                         Setter setter = {});
    ~TickCounter();
    TickCounter(const TickCounter&) = delete;
    TickCounter& operator=(const TickCounter&) = delete;

    // Current tick count, -1 when the device cannot be opened or read.
    qint64 read();
    // True when the timing daemon took the new time. Settings of several
    // threads go to the daemon side by side: none waits for another's.
    bool set(qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue);

    void setSetter(Setter setter);
    bool isOpen() const;

    static TickCounter& instance();

private:
    bool openLocked();

    mutable QMutex m_mutex;  // the device and the setter; never held across a call
    QString m_path;
    Clock m_clock;
    Setter m_setter;
    int m_fd = -1;  // descriptor 0 is a valid one
    bool m_triedOpen = false;
    qint64 m_lastOpenAttempt = 0;
};

// Timing unit's current tick count; -1 when it cannot be read.
qint64 tuTimestamp();
// Sets the tick counter to tickAbsTime (useAbsValue) or moves it by tickRelValue.
bool setTuTimestamp(qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue);
// The program stops: a setting waiting for the timing daemon ends at once
// (reported as failed), later ones fail at once.
void abortTickSetting();

}  // namespace BizHW
}  // namespace Korvex
}  // namespace Vt
