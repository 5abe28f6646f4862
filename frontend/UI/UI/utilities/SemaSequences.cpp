// Vocabulary and built-in sequences of the start light.
#include "Sema.h"

#include <QMutexLocker>

namespace Vt {
namespace Korvex {
namespace UI {

using E = SemaEnum;

// Ids of the built-in sequences. A custom sequence brings its own, kept in customSequenceId.
const QString Sema::ID_ALPINE_SKI = QStringLiteral("FB5BC35B-EAF3-4E19-BB64-F5387B230522");
const QString Sema::ID_NORDIC_SKI = QStringLiteral("26DED030-6120-417C-934F-468598800AEC");
const QString Sema::ID_RALLY = QStringLiteral("51F4980F-C131-44F2-9AB7-EA948759482F");
const QString Sema::ID_SHAKEDOWN = QStringLiteral("3CAA1A00-A880-40DF-9B95-D96568193981");
const QString Sema::ID_UPHILL_NO_COUNTDOWN = QStringLiteral("03BFBD71-E2A3-41A0-8803-5EF1B5CC5508");
const QString Sema::ID_UPHILL_COUNTDOWN = QStringLiteral("F4268BDE-BCDB-4D41-B764-08B70CE3813E");

namespace {

// One step of a built-in sequence. The time is in whole seconds relative to the zero, negative
// before it. Colour and sound stand in the opposite order to SemaInterval, so fill has to place
// the fields one by one.
struct Row {
    qint64 time;
    E::SemaColor color;
    E::SemaSound sound;
    bool window;
};

// Green and the false start window both begin at -5 and end with the red row at 5. The last row is
// dark and silent, which makes the minimum repetition time the plain span of 20 s.
const Row kAlpine[] = {{-10, E::SEMA_COLOR_RED, E::SEMA_SOUND_LONG_BOOP, false},
                       {-5, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {-4, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {-3, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {-2, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {-1, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {0, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_LONG_BIP, true},
                       {5, E::SEMA_COLOR_RED, E::NO_SEMA_SOUND, false},
                       {10, E::SEMA_COLOR_OFF, E::NO_SEMA_SOUND, false}};
// Here the window opens at -4, one second before the light turns green, and closes with the red
// row at 3.
const Row kNordic[] = {{-10, E::SEMA_COLOR_RED, E::SEMA_SOUND_LONG_BOOP, false},
                       {-5, E::SEMA_COLOR_RED, E::SEMA_SOUND_BIP, false},
                       {-4, E::SEMA_COLOR_RED, E::SEMA_SOUND_BIP, true},
                       {-3, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {-2, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {-1, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_BIP, true},
                       {0, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_LONG_BIP, true},
                       {3, E::SEMA_COLOR_RED, E::NO_SEMA_SOUND, false},
                       {10, E::SEMA_COLOR_OFF, E::NO_SEMA_SOUND, false}};

// Rally, shakedown and uphill with countdown differ only in their end.
template <qint64 End>
struct PixelCountdown {
    // End changes the last row alone. Since that row is dark and silent, the minimum repetition
    // time is End + 10 seconds, for example 31 s for an End of 21.
    static constexpr Row rows[] = {{-10, E::SEMA_COLOR_RED, E::SEMA_SOUND_LONG_BOOP, false},
                                   {-5, E::SEMA_COLOR_YELLOW_PIXEL, E::SEMA_SOUND_BIP, false},
                                   {-4, E::SEMA_COLOR_PIXEL, E::SEMA_SOUND_BIP, false},
                                   {-3, E::SEMA_COLOR_PIXEL, E::SEMA_SOUND_BIP, false},
                                   {-2, E::SEMA_COLOR_PIXEL, E::SEMA_SOUND_BIP, false},
                                   {-1, E::SEMA_COLOR_PIXEL, E::SEMA_SOUND_BIP, false},
                                   {0, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_LONG_BIP, true},
                                   {End, E::SEMA_COLOR_OFF, E::NO_SEMA_SOUND, false}};
};
// The definition outside the class is needed before C++17: fill binds the array to a reference,
// and without it the program would not link.
template <qint64 End>
constexpr Row PixelCountdown<End>::rows[];

// No rows between -10 and 0, so there are no beeps or colour changes to count down with.
const Row kUphillNoCountdown[] = {{-10, E::SEMA_COLOR_RED, E::SEMA_SOUND_LONG_BOOP, false},
                                  {0, E::SEMA_COLOR_GREEN, E::SEMA_SOUND_LONG_BIP, true},
                                  {11, E::SEMA_COLOR_OFF, E::NO_SEMA_SOUND, false}};

// The array length is deduced, so the loop always matches its table. Rows get the indices 0 to N -
// 1 without a gap, as intervalCount requires. Existing rows are overwritten but surplus ones stay:
// three rows written over nine leave six old ones, so empty the list first when it may be longer.
// The caller holds the lock.
template <size_t N>
void fill(std::map<SemaIntervalKey, SemaInterval>& table, int type, const Row (&rows)[N])
{
    const auto t = static_cast<E::SemaSequenceType>(type);
    for (int i = 0; i < static_cast<int>(N); ++i)
        table[{i, t}] = SemaInterval{rows[i].time, rows[i].sound, rows[i].color, rows[i].window};
}

}  // namespace

// Takes a plain int, and a number that is no known sequence gives an empty string. Just the custom
// case locks, because its id can change while the others are constants.
QString Sema::getIdFromSequenceType(int sequence) const
{
    switch (sequence) {
    case E::SEMA_SEQUENCE_ALPINE_SKI: return ID_ALPINE_SKI;
    case E::SEMA_SEQUENCE_NORDIC_SKI: return ID_NORDIC_SKI;
    case E::SEMA_SEQUENCE_RALLY: return ID_RALLY;
    case E::SEMA_SEQUENCE_SHAKEDOWN: return ID_SHAKEDOWN;
    case E::SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN: return ID_UPHILL_NO_COUNTDOWN;
    case E::SEMA_SEQUENCE_UPHILL_COUNTDOWN: return ID_UPHILL_COUNTDOWN;
    case E::SEMA_SEQUENCE_CUSTOM: {
        QMutexLocker lock(&mutex);
        return customSequenceId;
    }
    default: return QString();
    }
}

QString Sema::getCurrentSequenceId() const
{
    return getIdFromSequenceType(getSequenceType());
}

// Built-in names go through tr and follow the language of the program; the custom name is returned
// as stored.
QString Sema::getNameFromSequenceType(int sequence) const
{
    switch (sequence) {
    case E::SEMA_SEQUENCE_ALPINE_SKI: return tr("ALPINE SKI");
    case E::SEMA_SEQUENCE_NORDIC_SKI: return tr("NORDIK SKI");
    case E::SEMA_SEQUENCE_RALLY: return tr("RALLY");
    case E::SEMA_SEQUENCE_SHAKEDOWN: return tr("SHAKEDOWN");
    case E::SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN: return tr("UP HILL NO COUNTDOWN");
    case E::SEMA_SEQUENCE_UPHILL_COUNTDOWN: return tr("UP HILL COUNTDOWN");
    case E::SEMA_SEQUENCE_CUSTOM: {
        QMutexLocker lock(&mutex);
        return customSequenceName;
    }
    default: return QString();
    }
}

QString Sema::getCurrentSequenceName() const
{
    return getNameFromSequenceType(getSequenceType());
}

// NO_SEMA_COLOR is not listed and gives an empty text, unlike NO_SEMA_SOUND below, which reads as
// "Silent".
QString Sema::getStringColor(int color)
{
    switch (color) {
    case E::SEMA_COLOR_OFF: return tr("Off");
    case E::SEMA_COLOR_RED: return tr("Red");
    case E::SEMA_COLOR_YELLOW: return tr("Yellow");
    case E::SEMA_COLOR_GREEN: return tr("Green");
    case E::SEMA_COLOR_PIXEL: return tr("Pixel");
    case E::SEMA_COLOR_YELLOW_PIXEL: return tr("Yellow Pixel");
    default: return QString();
    }
}

QString Sema::getStringSound(int sound)
{
    switch (sound) {
    case E::NO_SEMA_SOUND: return tr("Silent");
    case E::SEMA_SOUND_BIP: return tr("Bip");
    case E::SEMA_SOUND_BOOP: return tr("Boop");
    case E::SEMA_SOUND_LONG_BIP: return tr("Long Bip");
    case E::SEMA_SOUND_LONG_BOOP: return tr("Long Boop");
    default: return QString();
    }
}

// The long sounds pass 1000 instead of 300 as second value. Silence makes no call at all, so it
// does not cut off a sound already set.
void Sema::setCurrentSequenceSound(int sound)
{
    switch (sound) {
    case E::SEMA_SOUND_BIP: hooks->setSound(922, 300); break;
    case E::SEMA_SOUND_BOOP: hooks->setSound(460, 300); break;
    case E::SEMA_SOUND_LONG_BIP: hooks->setSound(1840, 1000); break;
    case E::SEMA_SOUND_LONG_BOOP: hooks->setSound(460, 1000); break;
    default: break;
    }
}

// Readers lock too (remote loads write from another thread) and never
// insert: an absent key reads as the all-zero interval.
SemaInterval Sema::getInterval(int index, SemaSequenceType type) const
{
    QMutexLocker lock(&mutex);
    const auto it = interval.find({index, type});
    // Returned as a copy made under the lock, so the caller can go on using it while another
    // thread changes or erases the row.
    return it == interval.end() ? SemaInterval{} : it->second;
}

// The index is not checked against the length. After rows 0 to 2, writing row 4 leaves the count
// at 3; once row 3 is written as well, the count is 5.
void Sema::setInterval(int index, SemaSequenceType type, const SemaInterval& value)
{
    QMutexLocker lock(&mutex);
    interval[{index, type}] = value;
}

// In ticks, whereas the table and the lists further down hold whole seconds.
qlonglong Sema::getIntervalTime(int index, SemaSequenceType type) const
{
    return getInterval(index, type).time * SEC;
}

// The division drops fractions of a second towards zero, so -1.5 s is stored as -1. As in the
// other single-field setters, an absent row is created with its remaining fields at zero, which
// can lengthen the sequence.
void Sema::setIntervalTime(int index, SemaSequenceType type, qlonglong ticks)
{
    QMutexLocker lock(&mutex);
    interval[{index, type}].time = ticks / SEC;
}

int Sema::getIntervalColor(int index, SemaSequenceType type) const
{
    return getInterval(index, type).color;
}

// Numbers the enums do not hold are refused before any cast: the interval
// stays as it was.
void Sema::setIntervalColor(int index, SemaSequenceType type, int color)
{
    if (color < E::NO_SEMA_COLOR || color >= E::MAX_SEMA_COLOR) {
        qWarning("setIntervalColor: %d is no colour of the light", color);
        return;
    }
    QMutexLocker lock(&mutex);
    interval[{index, type}].color = static_cast<SemaColor>(color);
}

int Sema::getIntervalSound(int index, SemaSequenceType type) const
{
    return getInterval(index, type).sound;
}

void Sema::setIntervalSound(int index, SemaSequenceType type, int sound)
{
    // NO_SEMA_SOUND is the lower bound and is accepted, so a step can be made silent.
    if (sound < E::NO_SEMA_SOUND || sound >= E::MAX_SEMA_SOUND) {
        qWarning("setIntervalSound: %d is no sound of the light", sound);
        return;
    }
    QMutexLocker lock(&mutex);
    interval[{index, type}].sound = static_cast<SemaSound>(sound);
}

bool Sema::getIntervalIsFalseStartWindow(int index, SemaSequenceType type) const
{
    return getInterval(index, type).isFalseStartWindow;
}

void Sema::setIntervalIsFalseStartWindow(int index, SemaSequenceType type, bool value)
{
    QMutexLocker lock(&mutex);
    interval[{index, type}].isFalseStartWindow = value;
}

// Counts from index 0 up to the first missing one; rows behind a gap do not belong to the
// sequence. The result is therefore also the index at which a new row would extend it, and 0 tells
// activateSequence that there is nothing to run.
int Sema::intervalCount(SemaSequenceType type) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    while (interval.count({n, type}))
        ++n;
    return n;
}

namespace {
// Walks the rows as intervalCount does, up to the first gap, and lets field pick the value from
// each. One lock covers the whole walk, so the list shows a single state of the table; asking
// getInterval row by row would let a writer in between. A type without rows gives an empty list.
template <typename F>
QVariantList listOf(const Sema& sema, int type, F field)
{
    QVariantList out;
    QMutexLocker lock(&sema.mutex);
    const auto t = static_cast<E::SemaSequenceType>(type);
    for (int i = 0;; ++i) {
        const auto it = sema.interval.find({i, t});
        if (it == sema.interval.end())
            break;
        out.append(field(it->second));
    }
    return out;
}
}  // namespace

// Whole seconds as stored, not the ticks that getIntervalTime returns.
QVariantList Sema::getListIntervalTime(int type) const
{
    return listOf(*this, type, [](const SemaInterval& i) { return QVariant::fromValue<qlonglong>(i.time); });
}

// Cast to int so that the list holds plain numbers instead of a C++ enum type.
QVariantList Sema::getListIntervalColor(int type) const
{
    return listOf(*this, type, [](const SemaInterval& i) { return QVariant(static_cast<int>(i.color)); });
}

QVariantList Sema::getListIntervalSound(int type) const
{
    return listOf(*this, type, [](const SemaInterval& i) { return QVariant(static_cast<int>(i.sound)); });
}

QVariantList Sema::getListIntervalIsFalseStartWindow(int type) const
{
    return listOf(*this, type, [](const SemaInterval& i) { return QVariant(i.isFalseStartWindow); });
}

// One map per interval. These key names are what readers of the list look up, so renaming one
// breaks them without a compile error.
QVariantList Sema::getListInterval(int type) const
{
    return listOf(*this, type, [](const SemaInterval& i) {
        QVariantMap m;
        m.insert(QStringLiteral("Time"), QVariant::fromValue<qlonglong>(i.time));
        m.insert(QStringLiteral("Sound"), static_cast<int>(i.sound));
        m.insert(QStringLiteral("Color"), static_cast<int>(i.color));
        m.insert(QStringLiteral("IsFalseStartWindow"), i.isFalseStartWindow);
        return QVariant(m);
    });
}

// Removes every row of the type, those behind a gap included, and leaves other types alone.
void Sema::resetListInterval(int type)
{
    QMutexLocker lock(&mutex);
    for (auto it = interval.begin(); it != interval.end();) {
        // erase returns the next valid iterator; stepping on from the erased one would be
        // undefined.
        if (it->first.type == type)
            it = interval.erase(it);
        else
            ++it;
    }
}

// Back to the built-in tables. Intervals of the custom sequence are cleared too and not refilled.
// The lock is held from the clearing to the last table, so no reader finds the list half built;
// the configuration methods take it again inside.
void Sema::resetAllIntervals()
{
    QMutexLocker lock(&mutex);
    interval.clear();
    configurationAlpineSki(E::SEMA_SEQUENCE_ALPINE_SKI);
    configurationNordicSki(E::SEMA_SEQUENCE_NORDIC_SKI);
    configurationRally(E::SEMA_SEQUENCE_RALLY);
    configurationShakedown(E::SEMA_SEQUENCE_SHAKEDOWN);
    configurationUpHillNoCountdown(E::SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN);
    configurationUpHillCountdown(E::SEMA_SEQUENCE_UPHILL_COUNTDOWN);
}

// The type is just the key the rows are stored under, so the alpine table can be written to
// another type as well. This holds for each of the configuration methods.
void Sema::configurationAlpineSki(int type)
{
    QMutexLocker lock(&mutex);
    fill(interval, type, kAlpine);
}

void Sema::configurationNordicSki(int type)
{
    QMutexLocker lock(&mutex);
    fill(interval, type, kNordic);
}

// Goes dark 21 s after the zero, a span of 31 s from the first row.
void Sema::configurationRally(int type)
{
    QMutexLocker lock(&mutex);
    fill(interval, type, PixelCountdown<21>::rows);
}

// The same countdown as rally but dark after 16 s, which allows a repetition time of 26 s.
void Sema::configurationShakedown(int type)
{
    QMutexLocker lock(&mutex);
    fill(interval, type, PixelCountdown<16>::rows);
}

void Sema::configurationUpHillNoCountdown(int type)
{
    QMutexLocker lock(&mutex);
    fill(interval, type, kUphillNoCountdown);
}

// Ends at 11 s like the uphill table without countdown, so both have a minimum repetition time of
// 21 s.
void Sema::configurationUpHillCountdown(int type)
{
    QMutexLocker lock(&mutex);
    fill(interval, type, PixelCountdown<11>::rows);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
