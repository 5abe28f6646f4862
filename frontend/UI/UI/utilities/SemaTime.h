// Tick arithmetic of the start light that never overflows: values from
// documents and remote peers are taken as they come.
#pragma once

#include <QtGlobal>

#include <limits>

namespace Vt {
namespace Korvex {
namespace UI {
namespace SemaTime {

constexpr qint64 SEC = 50000;
constexpr qint64 MIN = 3000000;
constexpr qint64 DAY = 4320000000LL;

inline qint64 add(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

inline qint64 sub(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

inline qint64 mul(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return r;
}

// Floor division (toward minus infinity); d > 0.
inline qint64 floorDiv(qint64 v, qint64 d)
{
    qint64 q = v / d;
    if ((v % d) < 0)
        --q;
    return q;
}

inline qint64 floorTo(qint64 v, qint64 step)
{
    return mul(floorDiv(v, step), step);
}

inline qint64 ceilTo(qint64 v, qint64 step)
{
    const qint64 f = floorTo(v, step);
    return f == v ? v : add(f, step);
}

// Interval seconds as ticks.
inline qint64 seconds(qint64 s)
{
    return mul(s, SEC);
}

}  // namespace SemaTime
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
