#pragma once
// The process's peak resident memory from a point on, for tests and
// benchmarks that bound what a piece of work holds at once.
#include <QByteArray>
#include <QFile>
#include <QIODevice>

// Sets the peak back to what is resident now. False when the kernel does
// not let it be set back.
inline bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The peak resident bytes since the process began or the last reset (-1
// when unknown).
inline qint64 peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
