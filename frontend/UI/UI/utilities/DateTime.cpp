/*
 * Converts between tick counts since 1970 and the dates, times and texts shown or typed on the
 * screens, and reads and sets the clock. Readings come from a replaceable clock with the system
 * clock as fallback; settings from the GUI thread are queued to one worker. All calendar work goes
 * through getDateToVector() and setDateFromVector(), which count in four-year cycles.
 * timeFormatter() lays out a time in a fixed-width buffer, and the display functions wrap it. In
 * the other direction there are lenient readers, which repair or guess at input, and strict ones,
 * which return nothing for input that is not well formed.
 */
#include "DateTime.h"

#include "VtException.h"
#include "AppContext.h"
#include "BizHW.h"
#include "FacadeWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vt {
namespace Korvex {
namespace UI {

using Vt::Korvex::Exceptions::inlineExceptionHandler;

namespace {

// February stands at its leap length; code that uses the table for February has to cut it to 28
// for other years.
const unsigned MONTH_DAYS_TABLE[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Indexed by the year's place in the cycle that starts in 1970, so the leap year is at index 2.
// The four lengths add up to CYCLE_DAYS.
const int CYCLE_YEAR_DAYS[4] = {365, 365, 366, 365};  // 1970, 1971, 1972, 1973
const qint64 CYCLE_DAYS = 1461;
// Years the date reader takes; later ones would overflow the tick scale's
// arithmetic and do not fit the four-digit date text.
const int MAX_YEAR = 9999;
// Whole seconds in the seconds-only reader: 19 digits and a terminating 0.
const int SECONDS_BUFFER = 20;

QMutex g_clockMutex;
DateTime::Clock g_clock;
// Remembers which clock served the last reading. It is atomic and changed by exchange(), so of
// several threads that notice a change one writes the log line.
std::atomic<bool> g_onSystemClock{false};

// Settings asked from the GUI thread go to the timing daemon from here,
// in the order asked; made on first use, stopped with the application.
QMutex g_settingMutex;
Vt::Korvex::UI::FacadeWorker* g_settingWorker = nullptr;

// False when the setting was refused (the program stops, or too many wait).
bool postSetting(Vt::Korvex::UI::FacadeWorker::Job job)
{
    QMutexLocker lock(&g_settingMutex);
    if (!g_settingWorker) {
        g_settingWorker = new Vt::Korvex::UI::FacadeWorker(QStringLiteral("clock setting"));
        // Registered once, together with the worker's creation, so stopSetting() runs when the
        // application object is destroyed.
        qAddPostRoutine(&DateTime::stopSetting);
    }
    // Posting under the lock keeps the order of requests and stops stopSetting() from coming in
    // between.
    return g_settingWorker->post(std::move(job));
}

// Hands out a copy, so the clock functions run without the lock held. A function left empty in
// g_clock gets its default here, which lets setClock() replace just one of the two.
DateTime::Clock currentClock()
{
    QMutexLocker lock(&g_clockMutex);
    DateTime::Clock clock = g_clock;
    if (!clock.tuTicks)
        clock.tuTicks = [] { return Vt::Korvex::BizHW::tuTimestamp(); };
    if (!clock.systemUtc)
        clock.systemUtc = [] { return QDateTime::currentDateTimeUtc(); };
    return clock;
}

// Month must be 1 to 12 and yearInCycle 0 to 3, where 2 is the leap year. Century years get no
// exception, so 2100 has a 29 February in this calendar.
int monthDays(int month, int yearInCycle)
{
    if (month == 2)
        return yearInCycle == 2 ? 29 : 28;
    return static_cast<int>(MONTH_DAYS_TABLE[month - 1]);
}

// Both readers first drop '_' and read a blank as '0'.
QString normalise(const QString& text)
{
    // Removing '_' shortens the text while a blank keeps its place: "_9: 5" becomes "9:05".
    QString copy = text;
    copy.remove(QLatin1Char('_'));
    copy.replace(QLatin1Char(' '), QLatin1Char('0'));
    return copy;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Leaves out untouched when the field is not a number that fits an int.
bool toInt(const QString& field, qint64& out)
{
    bool ok = false;
    const int v = field.toInt(&ok, 10);
    if (ok)
        out = v;
    return ok;
}

}  // namespace

// Replaces both functions at once; an empty Clock brings the defaults back.
void DateTime::setClock(Clock clock)
{
    QMutexLocker lock(&g_clockMutex);
    g_clock = std::move(clock);
}

// The value -1 stands for "no reading", whether the tick source returns it or throws. Either way
// the system clock steps in, and both sources get the same rounding.
qint64 DateTime::getDateTime()
{
    const Clock clock = currentClock();
    qint64 ticks = -1;
    try {
        ticks = clock.tuTicks();
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "getDateTime", __FILE__, __LINE__);
        ticks = -1;
    }
    if (ticks == -1) {
        // Said once per change, so that a device without its tick counter
        // shows in the log rather than silently running on another clock.
        if (!g_onSystemClock.exchange(true))
            qWarning("getDateTime(): timing unit clock unavailable, using the system clock");
        ticks = qDateTimeToTicks(clock.systemUtc());
    } else if (g_onSystemClock.exchange(false)) {
        qInfo("getDateTime(): timing unit clock available again");
    }
    return roundTimeLowPrecision(ticks);
}

qint64 DateTime::getDateTime(qint64& dateTime)
{
    dateTime = getDateTime();
    return dateTime;
}

qint64 DateTime::getTime()
{
    return getOnlyTime(getDateTime());
}

qint64 DateTime::getDate()
{
    // One reading serves both terms; with two, midnight could fall between them.
    const qint64 t = getDateTime();
    return t - getOnlyTime(t);
}

// getDay(), getMonth() and getYear() each take a reading of their own. Code that needs three
// values of the same moment takes one reading and calls getDateToVector() once.
int DateTime::getDay()
{
    unsigned v[3];
    getDateToVector(getDateTime(), v);
    return static_cast<int>(v[0]);
}

int DateTime::getMonth()
{
    unsigned v[3];
    getDateToVector(getDateTime(), v);
    return static_cast<int>(v[1]);
}

int DateTime::getYear()
{
    unsigned v[3];
    getDateToVector(getDateTime(), v);
    return static_cast<int>(v[2]);
}

// Milliseconds since the epoch are counted in UTC, so the time zone of the argument does not
// change the result.
qint64 DateTime::qDateTimeToTicks(const QDateTime& dateTime)
{
    return dateTime.toMSecsSinceEpoch() * QMIL1;
}

// The second argument to setTuTimestamp() is the distance from the tick the request was based on:
// with tick 1000 and a target of 1500 it is 500. The date is not checked here; setDateTime() does
// that before queuing.
bool DateTime::setDateTimeNow(qint64 tick, qint64 time, int year, int month, int day)
{
    const unsigned v[3] = {static_cast<unsigned>(day), static_cast<unsigned>(month), static_cast<unsigned>(year)};
    const qint64 target = setDateFromVector(v) + time;
    return Vt::Korvex::BizHW::setTuTimestamp(target, target - tick, false);
}

// True means that the setting was queued, not that it worked; the outcome follows in
// dateTimeSet().
bool DateTime::setDateTime(qint64 tick, qint64 time, int year, int month, int day)
{
    if (!isDateValid(day, month, year))
        return false;
    // The object may be deleted while the job waits. The guarded pointer is carried through the
    // worker and looked at only back on the GUI thread.
    QPointer<DateTime> self(this);
    return postSetting([self, tick, time, year, month, day] {
        const bool ok = setDateTimeNow(tick, time, year, month, day);
        // Told on the GUI thread, where the asking object lives (if it still does).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok] {
                if (self)
                    emit self->dateTimeSet(ok);
            },
            Qt::QueuedConnection);
    });
}

// Runs at once on the calling thread, unlike the overload that takes a date.
bool DateTime::setDateTime(qint64 tickAbsTime)
{
    return Vt::Korvex::BizHW::setTuTimestamp(tickAbsTime, 0, true);
}

void DateTime::setDateTimeLater(qint64 tickAbsTime)
{
    QElapsedTimer queued;
    queued.start();
    // The clock runs on while the job waits, so the waiting time is added. 20000 ns make one tick,
    // so a wait of one second adds 50000.
    postSetting([tickAbsTime, queued] { setDateTime(tickAbsTime + queued.nsecsElapsed() / 20000); });
}

// The job takes the current time when it runs, not when it is asked for, so no waiting time has to
// be added.
void DateTime::modifySynchroTimeLater(qint64 value)
{
    postSetting([value] { modifySynchroTime(value); });
}

void DateTime::stopSetting()
{
    Vt::Korvex::BizHW::abortTickSetting();
    QMutexLocker lock(&g_settingMutex);
    // The worker is stopped but the pointer stays set, so a later postSetting() gets that worker's
    // answer instead of starting a new one.
    if (g_settingWorker)
        g_settingWorker->stop();
}

// True at once if no setting was ever posted. The lock is held during the wait, so other threads
// cannot queue further settings meanwhile.
bool DateTime::waitForSettings(int timeoutMs)
{
    QMutexLocker lock(&g_settingMutex);
    return !g_settingWorker || g_settingWorker->waitForIdle(timeoutMs);
}

bool DateTime::modifySynchroTime(qint64 value)
{
    return Vt::Korvex::BizHW::setTuTimestamp(getDateTime(), value, false);
}

// An unreadable time or day count is taken as 0. The offset is sign × (time + days): -1 with
// "01:00:00" and "2" moves back by two days and one hour.
bool DateTime::modifySynchroTime(int sign, const QString& timeString, const QString& dateString)
{
    qint64 time = 0;
    if (!stringToTimeWithPoint(timeString, time, false, ':', '.'))
        time = 0;
    qint64 days = 0;
    qint64 value = 0;
    // Each step is checked, since a typed day count times DAY can exceed 64 bits. The || chain
    // stops at the first overflow, before a bad value is used.
    if (__builtin_mul_overflow(static_cast<qint64>(dateString.toInt()), DAY, &days)
        || __builtin_add_overflow(time, days, &value) || __builtin_mul_overflow(value, sign, &value)) {
        qWarning("modifySynchroTime(): offset out of range");
        return false;
    }
    return modifySynchroTime(value);
}

qint64 DateTime::getOnlyDate(qint64 value)
{
    return value / DAY;
}

// The remainder keeps the sign of value, so a negative value gives a negative time;
// getTimeToVector() drops that sign.
qint64 DateTime::getOnlyTime(qint64 value)
{
    return value % DAY;
}

// Drops the ticks below the fourth decimal of a second, the finest digit that the texts show.
qint64 DateTime::roundTimeLowPrecision(qint64 t)
{
    return t - t % QDMIL1;
}

// tr_p1 is the step and tr_p2 the remainder from which to round up; with tr_p2 at 0 the value is
// just cut. For a step of 100 and a threshold of 50, 1234 becomes 1200 and 1250 becomes 1300.
void DateTime::roundPrec(qint64& t, qint64 tr_p1, qint64 tr_p2)
{
    if (tr_p1 == 0)
        return;
    const qint64 r = t % tr_p1;
    t -= r;
    if (tr_p2 != 0 && r >= tr_p2)
        t += tr_p1;
}

void DateTime::roundPrec(boost::optional<qint64>& t, qint64 tr_p1, qint64 tr_p2)
{
    if (t)
        roundPrec(*t, tr_p1, tr_p2);
}

// Fills day, month and year, in that order. Day 789 lies in the first cycle; taking off 365 twice
// leaves 59 in 1972, and taking off January leaves 28, which is 29 February 1972.
void DateTime::getDateToVector(qint64 value, unsigned* dateVector)
{
    qint64 days = value / DAY;
    if (days < 0)
        days = 0;  // the calendar starts in 1970
    qint64 year = 1970 + 4 * (days / CYCLE_DAYS);
    days %= CYCLE_DAYS;
    int yearInCycle = 0;
    // The remainder is below CYCLE_DAYS, the sum of the four lengths, so the index stays within
    // the table. The month loop ends by December for the same reason.
    while (days >= CYCLE_YEAR_DAYS[yearInCycle]) {
        days -= CYCLE_YEAR_DAYS[yearInCycle];
        ++yearInCycle;
        ++year;
    }
    int month = 1;
    while (days >= monthDays(month, yearInCycle)) {
        days -= monthDays(month, yearInCycle);
        ++month;
    }
    dateVector[0] = static_cast<unsigned>(days + 1);
    dateVector[1] = static_cast<unsigned>(month);
    dateVector[2] = static_cast<unsigned>(year);
}

void DateTime::getDateToVector(qint64 value, unsigned* dateVector, LumoraEnum::DateFormat format)
{
    getDateToVector(value, dateVector);
    if (format == LumoraEnum::DATE_FORMAT_MM_DD_YYYY)
        std::swap(dateVector[0], dateVector[1]);
}

// The inverse of getDateToVector(). It does not check its input: a day past the month's end runs
// on into the next month.
qint64 DateTime::setDateFromVector(const unsigned* dateVector)
{
    const qint64 day = dateVector[0];
    const qint64 month = dateVector[1];
    // Through int, so that a negative year stored in the unsigned array gets its sign back.
    const qint64 year = static_cast<int>(dateVector[2]);
    const qint64 sinceEpoch = year - 1970;
    qint64 cycles = sinceEpoch / 4;
    qint64 yearInCycle = sinceEpoch % 4;
    // Division truncates toward zero, so earlier years need a step down. For 1969 the remainder -1
    // becomes 3 and cycles becomes -1: -1461 + 365 + 365 + 366 = -365 days.
    if (yearInCycle < 0) {
        yearInCycle += 4;
        --cycles;
    }
    qint64 days = cycles * CYCLE_DAYS;
    for (int y = 0; y < yearInCycle; ++y)
        days += CYCLE_YEAR_DAYS[y];
    for (qint64 m = 1; m < month && m <= 12; ++m)
        days += monthDays(static_cast<int>(m), static_cast<int>(yearInCycle));
    days += day - 1;
    return days * DAY;
}

// The Gregorian rule, under which 2100 is not a leap year. monthDays() counts every fourth year
// instead, so the two agree from 1970 to 2099.
bool DateTime::isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool DateTime::isDateValid(int day, int month, int year)
{
    if (month < 1 || month > 12 || day < 1)
        return false;
    int length = static_cast<int>(MONTH_DAYS_TABLE[month - 1]);
    if (month == 2 && !isLeapYear(year))
        length = 28;
    return day <= length;
}

// Fills from the smallest unit up: ten-thousandths, seconds, minutes, hours. The sign is dropped
// and left to the caller to show.
void DateTime::getTimeToVector(qint64 value, unsigned* timeVector, LumoraEnum::TimeFormat format)
{
    qint64 t = value % DAY;
    if (t < 0)
        t = -t;
    unsigned hours = static_cast<unsigned>(t / QH1);
    timeVector[2] = static_cast<unsigned>((t % QH1) / QMIN1);
    timeVector[1] = static_cast<unsigned>((t % QMIN1) / QSEC1);
    timeVector[0] = static_cast<unsigned>((t % QSEC1) / QDMIL1);
    // 13 becomes 1, while 12 and 0 stay as they are.
    if (format == LumoraEnum::TIME_FORMAT_12_H && hours > 12)
        hours -= 12;
    timeVector[3] = hours;
}

// Lays the time out at fixed places, "HH:MM:SS.dddd", so that all blanking works by index. The
// buffer must hold TIME_BUFFER_SIZE characters. Returns the index where the shown text starts or,
// with updateCheck, the index of a changed character.
int DateTime::timeFormatter(qint64 dateTime, char* buffer, unsigned format, bool onlySeconds, bool noDots,
                            char prefix, bool proportionalFont, char* updateCheck)
{
    // Bits 8 to 11 give the number of characters blanked on the left, the low five bits the number
    // cut on the right. With 3 on the right, cut is 10 and "12:34:56.7" remains.
    const unsigned left = (format >> 8) & 0xF;
    const unsigned right = format & 0x1F;
    const bool keepBlanked = format & 0x20;
    const bool searchFromZero = format & 0x40;
    const bool blankLastThree = format & 0x80;
    const bool running = format & LumoraEnum::QFMT_RUNNING;
    const bool gap = format & LumoraEnum::QFMT_GAP;
    const bool crono = format & LumoraEnum::QFMT_CRONO;
    // The right-hand blanking stays inside the 13-character time.
    const int cut = 13 - static_cast<int>(right > 13 ? 13 : right);

    unsigned tv[4];
    getTimeToVector(dateTime, tv,
                    (format & LumoraEnum::QFMT_CHECK_FORMAT) ? AppContext::timeFormat() : LumoraEnum::TIME_FORMAT_24_H);
    qint64 dayPart = dateTime % DAY;
    if (dayPart < 0)
        dayPart = -dayPart;
    const long long secondsOfDay = dayPart / QSEC1;

    // Without this, the bytes after the text would be leftovers of the caller's buffer.
    std::memset(buffer, 0, TIME_BUFFER_SIZE);
    auto writeTime = [&](bool trailingBlank) {
        // Three blanks replace the two colons and the point, so the text stays 14 characters wide
        // and the decimals stay at 9 to 12, where the code below expects them.
        if (noDots && trailingBlank)
            std::snprintf(buffer, TIME_BUFFER_SIZE, "   %02u%02u%02u%04u ", tv[3], tv[2], tv[1], tv[0]);
        else
            std::snprintf(buffer, TIME_BUFFER_SIZE, trailingBlank ? "%02u:%02u:%02u.%04u " : "%02u:%02u:%02u.%04u",
                          tv[3], tv[2], tv[1], tv[0]);
    };
    auto blankLeft = [&]() {
        for (unsigned i = 0; i < left && i < 14; ++i)
            buffer[i] = ' ';
    };

    if (running || gap) {
        if (!onlySeconds || crono)
            writeTime(true);
        else if (noDots)
            std::snprintf(buffer, TIME_BUFFER_SIZE, " %08lld%04u ", secondsOfDay, tv[0]);
        else
            std::snprintf(buffer, TIME_BUFFER_SIZE, "%08lld.%04u ", secondsOfDay, tv[0]);
        // Blanking of leading zeros stops before the units digit of the seconds, which is at 7
        // with separators and at 8 without. "00:01:05.1230" becomes "    1:05.1230", and a zero
        // time still shows a 0.
        const unsigned limit = noDots ? 8 : 7;
        blankLeft();
        for (unsigned i = left; i < limit && (buffer[i] == '0' || buffer[i] == ':'); ++i)
            buffer[i] = ' ';
        if (blankLastThree) {
            // Places 10 to 12 hold the last three decimals, so one decimal stays visible.
            for (int i = 10; i <= 12; ++i)
                buffer[i] = ' ';
        } else {
            for (int i = cut; i <= 12; ++i)
                buffer[i] = ' ';
        }
        // Unless 0x20 asks for the full width, the text ends at the cut. With nothing cut, this
        // removes the trailing blank at 13.
        if (!keepBlanked)
            buffer[cut] = '\0';
    } else if (crono) {
        writeTime(true);
        blankLeft();
        // A colon right after the blanked part has no field on its left, so it goes too.
        if (left < 14 && buffer[left] == ':')
            buffer[left] = ' ';
        if (keepBlanked) {
            buffer[cut] = '\0';
        } else if (right != 0) {
            // The shown part keeps its place; an underscore marks the cut.
            std::memmove(buffer + cut + 1, buffer + cut, 13 - cut);
            buffer[cut] = '_';
            buffer[14] = '\0';
        }
    } else {
        if (onlySeconds)
            std::snprintf(buffer, TIME_BUFFER_SIZE, "%08lld.%04u ", secondsOfDay, tv[0]);
        else
            writeTime(false);
        blankLeft();
        if (left < 14 && buffer[left] == ':')
            buffer[left] = ' ';
        buffer[cut] = '\0';
    }

    int position = searchFromZero ? 0 : static_cast<int>(left);
    // The digits carry no sign, so it is added here. A plain or chronometer text without a prefix
    // skips this step and shows none.
    if (running || gap || prefix != 0) {
        const bool negative = dateTime < 0;
        // A '+' or '-' prefix gives way where a real sign will be shown; otherwise two signs would
        // stand side by side.
        if ((prefix == '+' || prefix == '-') && (negative || (gap && dateTime != 0)))
            prefix = 0;
        const int length = static_cast<int>(std::strlen(buffer));
        int first = position;
        while (first < length && buffer[first] == ' ')
            ++first;
        if (first < length && buffer[first] == ':')
            buffer[first++] = ' ';
        char sign = 0;
        if (negative)
            sign = '-';
        else if (gap && dateTime > 0)
            sign = '+';
        // Sign and prefix go into the blanks before the first character, the sign next to the
        // digits and the prefix left of it. Without a free place they are left out, so the digits
        // never move.
        int shown = first;
        if (sign != 0 && shown > 0)
            buffer[--shown] = sign;
        if (prefix != 0 && shown > 0)
            buffer[--shown] = prefix;
        position = shown;
        // Places 2, 5 and 8 belong to the separators. A start just after one of them moves back by
        // one, so that place counts as part of the shown text.
        if (proportionalFont && (position == 3 || position == 6 || position == 9))
            --position;
    }

    if (!updateCheck)
        return position;
    // With 14 or 15 places blanked on the left, nothing is left to compare.
    if (position > 13)
        return UPDATE_CHECK_SIZE;
    // Only the first difference is stored and returned. Calling again with the same time reports
    // the next one, until UPDATE_CHECK_SIZE says that nothing differs. The array must hold that
    // many characters.
    for (int i = position; i < UPDATE_CHECK_SIZE; ++i) {
        if (buffer[i] != updateCheck[i]) {
            updateCheck[i] = buffer[i];
            return i;
        }
    }
    return UPDATE_CHECK_SIZE;
}

// No value gives an empty text and start 0, and leaves updateCheck as it was.
int DateTime::timeFormatter(const boost::optional<qint64>& dateTime, char* buffer, unsigned format,
                            bool onlySeconds, bool noDots, char prefix, bool proportionalFont, char* updateCheck)
{
    if (!dateTime) {
        buffer[0] = '\0';
        return 0;
    }
    return timeFormatter(*dateTime, buffer, format, onlySeconds, noDots, prefix, proportionalFont, updateCheck);
}

QString DateTime::displayTime(qint64 dateTime, unsigned format, bool onlySeconds, bool noDots, char prefix,
                              bool proportionalFont, char* updateCheck)
{
    char buffer[TIME_BUFFER_SIZE];
    timeFormatter(dateTime, buffer, format, onlySeconds, noDots, prefix, proportionalFont, updateCheck);
    return QString::fromLatin1(buffer);
}

QString DateTime::displayTime(const boost::optional<qint64>& dateTime, unsigned format, bool onlySeconds,
                              bool noDots, char prefix, bool proportionalFont, char* updateCheck)
{
    if (!dateTime)
        return QString();
    return displayTime(*dateTime, format, onlySeconds, noDots, prefix, proportionalFont, updateCheck);
}

QString DateTime::displayCronoTime(qint64 dateTime)
{
    return displayTime(dateTime, LumoraEnum::QFMT_CRONO);
}

QString DateTime::displayCronoTime(qint64 dateTime, unsigned precision)
{
    return displayTime(dateTime, precision | LumoraEnum::QFMT_CRONO);
}

QString DateTime::displayRunningTime(qint64 dateTime, unsigned format, bool onlySeconds, bool noDots, char prefix,
                                     bool proportionalFont, char* updateCheck)
{
    // Running and gap texts keep their full width with 0x20, including the trailing blank, which
    // chop() then removes.
    QString text = displayTime(dateTime, format | 0x20, onlySeconds, noDots, prefix, proportionalFont, updateCheck);
    text.chop(1);
    return text;
}

// onlySeconds must hold a value, since value() throws on an empty optional; the QVariant overload
// checks this first.
QString DateTime::displayNetTime(qint64 dateTime, unsigned format, const boost::optional<bool>& onlySeconds)
{
    return displayTime(dateTime, format | LumoraEnum::QFMT_RUNNING, onlySeconds.value());
}

QString DateTime::displayNetTime(qint64 dateTime, unsigned format, bool onlySeconds)
{
    return displayNetTime(dateTime, format, boost::optional<bool>(onlySeconds));
}

// Zero gives no text, and from one day on only whole days are shown: two days and an hour read "+2
// Days". Both cases return before onlySeconds is read, so it may be empty for them.
QString DateTime::displayTimeGap(qint64 dateTime, unsigned format, const boost::optional<bool>& onlySeconds)
{
    if (dateTime == 0)
        return QString();
    if (dateTime >= DAY) {
        const qint64 days = dateTime / DAY;
        return QStringLiteral("+%1 %2").arg(days).arg(days >= 2 ? tr("Days") : tr("Day"));
    }
    return displayTime(dateTime, format | LumoraEnum::QFMT_GAP, onlySeconds.value());
}

QString DateTime::displayTimeGap(qint64 dateTime, unsigned format, bool onlySeconds)
{
    return displayTimeGap(dateTime, format, boost::optional<bool>(onlySeconds));
}

QString DateTime::displayDate(qint64 dateTime)
{
    unsigned v[3];
    // The vector already comes in the order of the configured format, so the first two fields are
    // printed as they stand.
    getDateToVector(dateTime, v, AppContext::dateFormat());
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04u", v[0], v[1], v[2]);
    return QString::fromLatin1(buffer);
}

namespace {
// Adds b to a, or subtracts it when sign is -1. resultTime() and resultDate() each compute this
// same sum and take the time of day and the whole days from it, so their two texts belong
// together.
qint64 sumTexts(int sign, const QString& timeA, const QString& dateA, const QString& timeB, const QString& dateB)
{
    qint64 a = 0;
    qint64 b = 0;
    if (!DateTime::stringToTimeWithPoint(timeA, a, false, ':', '.'))
        a = 0;
    if (!DateTime::stringToTimeWithPoint(timeB, b, false, ':', '.'))
        b = 0;
    // Day counts come from the screens; a sum off the tick scale counts 0.
    qint64 daysA = 0, daysB = 0, result = 0;
    if (__builtin_mul_overflow(static_cast<qint64>(dateA.toInt()), DateTime::DAY, &daysA)
        || __builtin_mul_overflow(static_cast<qint64>(dateB.toInt()), DateTime::DAY, &daysB)
        || __builtin_add_overflow(a, daysA, &a) || __builtin_add_overflow(b, daysB, &b)
        || __builtin_mul_overflow(b, static_cast<qint64>(sign), &b) || __builtin_add_overflow(a, b, &result))
        return 0;
    return result;
}
}  // namespace

QString DateTime::resultTime(int sign, const QString& timeStringA, const QString& dateStringA,
                             const QString& timeStringB, const QString& dateStringB)
{
    unsigned tv[4];
    getTimeToVector(sumTexts(sign, timeStringA, dateStringA, timeStringB, dateStringB), tv,
                    LumoraEnum::TIME_FORMAT_24_H);
    char buffer[TIME_BUFFER_SIZE];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%04u", tv[3], tv[2], tv[1], tv[0]);
    return QString::fromLatin1(buffer);
}

QString DateTime::resultDate(int sign, const QString& timeStringA, const QString& dateStringA,
                             const QString& timeStringB, const QString& dateStringB)
{
    return QString::number(sumTexts(sign, timeStringA, dateStringA, timeStringB, dateStringB) / DAY);
}

bool DateTime::checkTime(const QString& input, bool onlySeconds, char timeSeparator, char decimalSeparator)
{
    qint64 time = 0;
    return stringToTimeWithPoint(input, time, onlySeconds, timeSeparator, decimalSeparator);
}

// A date that the reader had to correct counts as wrong: "31/02/2024" fails, although the reader
// produces a day for it.
bool DateTime::checkDate(const QString& input, char dateSeparator)
{
    qint64 date = 0;
    return stringToDateWithPoint(input, date, dateSeparator, LumoraEnum::DATE_FORMAT_DD_MM_YYYY, nullptr);
}

// Text without a digit is empty, so an unfilled mask such as "__:__:__" counts as empty while
// "00:00" does not.
bool DateTime::isEmptyDateTime(const QString& text)
{
    for (QChar c : text)
        if (isDigit(c))
            return false;
    return true;
}

// The QVariant overloads turn a missing, null or non-numeric value into an empty text, where a
// plain conversion would give 0 and show it as midnight.
QString DateTime::displayTime(const QVariant& dateTime, unsigned format, bool onlySeconds, bool noDots) const
{
    bool ok = false;
    const qint64 t = dateTime.toLongLong(&ok);
    if (!dateTime.isValid() || dateTime.isNull() || !ok)
        return QString();
    return displayTime(t, format, onlySeconds, noDots);
}

QString DateTime::displayCronoTime(const QVariant& dateTime, unsigned precision) const
{
    bool ok = false;
    const qint64 t = dateTime.toLongLong(&ok);
    if (!dateTime.isValid() || dateTime.isNull() || !ok)
        return QString();
    return displayCronoTime(t, precision);
}

QString DateTime::displayRunningTime(const QVariant& dateTime, unsigned format, bool onlySeconds) const
{
    bool ok = false;
    const qint64 t = dateTime.toLongLong(&ok);
    if (!dateTime.isValid() || dateTime.isNull() || !ok)
        return QString();
    return displayRunningTime(t, format, onlySeconds);
}

namespace {
// Keeps "not set" apart from false, which toBool() alone would merge.
boost::optional<bool> optionalBool(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return boost::none;
    return v.toBool();
}
}  // namespace

QString DateTime::displayNetTime(const QVariant& dateTime, unsigned format, const QVariant& onlySeconds) const
{
    bool ok = false;
    const qint64 t = dateTime.toLongLong(&ok);
    const boost::optional<bool> seconds = optionalBool(onlySeconds);
    if (!dateTime.isValid() || dateTime.isNull() || !ok || !seconds)
        return QString();
    return displayNetTime(t, format, seconds);
}

QString DateTime::displayTimeGap(const QVariant& dateTime, unsigned format, const QVariant& onlySeconds) const
{
    bool ok = false;
    const qint64 t = dateTime.toLongLong(&ok);
    if (!dateTime.isValid() || dateTime.isNull() || !ok)
        return QString();
    const boost::optional<bool> seconds = optionalBool(onlySeconds);
    // An unknown onlySeconds matters only where displayTimeGap() reads it. For zero and for whole
    // days the text does not depend on it, so the next call may pass false instead.
    if (!seconds && t != 0 && t < DAY)
        return QString();
    return displayTimeGap(t, format, seconds ? seconds : boost::optional<bool>(false));
}

// Tries up to three layouts: seconds with decimals if onlySeconds is set, otherwise the fixed
// "HH:MM:SS" form and then a free form. The two separator arguments count only in the free form.
bool DateTime::stringToTimeWithPoint(const QString& origText, qint64& time, bool onlySeconds, char timeSeparator,
                                     char decimalSeparator)
{
    time = 0;
    const QString text = normalise(origText);
    if (text.isEmpty())
        return false;
    const int length = text.size();

    if (onlySeconds) {
        int sep = 0;
        while (sep < length && text[sep] != QLatin1Char('.') && text[sep] != QLatin1Char(','))
            ++sep;
        if (sep == 0 || sep >= SECONDS_BUFFER)
            return false;  // no whole seconds, or more digits than fit
        for (int i = 0; i < sep; ++i)
            if (!isDigit(text[i]))
                return false;
        bool ok = false;
        const qint64 seconds = text.left(sep).toLongLong(&ok, 10);
        // Whole seconds are limited to the largest 32-bit signed value, which also keeps the
        // multiplication below within 64 bits.
        if (!ok || seconds > 2147483647LL)
            return false;
        // Set before the decimals are checked: "12" returns false but leaves 12 seconds in time,
        // and stringToTimeWithPointQML() passes that on.
        time = seconds * QSEC1;
        const int decimals = length - sep - 1;
        if (sep >= length || decimals < 1 || decimals > 4)
            return false;
        qint64 value = 0;
        if (!toInt(text.mid(sep + 1), value))
            return false;
        // Ticks for each unit of the last typed decimal, by number of decimals. "12.5" has one, so
        // 5 × 5000 = 25000 ticks are added to the 12 seconds.
        static const qint64 scale[5] = {0, 5000, 500, 50, 5};
        time += value * scale[decimals];
        return true;
    }

    const auto isTimeSep = [&](int i) { return text[i] == QLatin1Char(':') || text[i] == QLatin1Char('.'); };
    if (length >= 8 && length <= 14 && isTimeSep(2) && isTimeSep(5)
        && (length == 8 || text[8] == QLatin1Char('.') || text[8] == QLatin1Char(','))) {
        qint64 h = 0, m = 0, s = 0, d = 0;
        if (!toInt(text.mid(0, 2), h) || h >= 24)
            return false;
        if (!toInt(text.mid(3, 2), m) || m >= 60)
            return false;
        if (!toInt(text.mid(6, 2), s) || s >= 60)
            return false;
        if (length >= 10) {
            static const qint64 scale[4] = {1000, 100, 10, 1};
            // Up to four decimals are read, and the scale fills up the missing ones: "12:34:56.5"
            // gives 5 × 1000. A fourteenth character is ignored; it is where a chronometer text
            // has its trailing blank.
            const int count = length >= 13 ? 4 : length - 9;
            if (!toInt(text.mid(9, count), d))
                return false;
            d *= scale[count - 1];
            if (d > 9999)
                return false;
        }
        time = h * QH1 + m * QMIN1 + s * QSEC1 + d * QDMIL1;
        return true;
    }

    // Free form, read from the right.
    qint64 h = 0, m = 0, s = 0, d = 0;
    // e is the index of the last seconds digit and p that of the separator before it. In "5:07.25"
    // the decimals give 2500, e becomes 3, the seconds are 07 and p is 1, so 5 is read as minutes.
    int e = length - 1;
    const int dec = text.lastIndexOf(QLatin1Char(decimalSeparator));
    if (dec >= 1) {
        const QString field = text.mid(dec + 1);
        if (field.isEmpty() || !toInt(field, d))
            return false;
        if (field.size() == 1)
            d *= 1000;
        else if (field.size() == 2)
            d *= 100;
        else if (field.size() == 3)
            d *= 10;
        if (d > 9999)
            return false;
        e = dec - 1;
    }
    int p;
    // A lone digit is taken as seconds. After a separator the seconds need two digits, so "5:7" is
    // refused.
    if (e == 0) {
        if (!isDigit(text[0]))
            return false;
        s = text[0].digitValue();
        p = -1;
    } else {
        if (!isDigit(text[e - 1]) || !isDigit(text[e]))
            return false;
        s = text.mid(e - 1, 2).toInt();
        p = e - 2;
    }
    if (s >= 60)
        return false;
    // Reads the field that ends before the separator at p and moves p to the next separator on the
    // left. With p at 1 there is room for one digit, and -1 then means that nothing is left.
    const auto readField = [&](qint64& out, qint64 bound) {
        if (text[p] != QLatin1Char(timeSeparator))
            return false;
        const QString field = p == 1 ? text.left(1) : text.mid(p - 2, 2);
        if (!toInt(field, out) || out >= bound)
            return false;
        p = p == 1 ? -1 : p - 3;
        return true;
    };
    if (p >= 1) {
        if (!readField(m, 60))
            return false;
        if (p >= 1 && !readField(h, 24))
            return false;
    }
    time = h * QH1 + m * QMIN1 + s * QSEC1 + d * QDMIL1;
    return true;
}

boost::optional<qint64> DateTime::stringToTimeWithPoint(const QString& origText, bool onlySeconds,
                                                        char timeSeparator, char decimalSeparator)
{
    qint64 time = 0;
    if (!stringToTimeWithPoint(origText, time, onlySeconds, timeSeparator, decimalSeparator))
        return boost::none;
    return time;
}

// Returns the time without the success flag, so text that cannot be read at all gives 0, the same
// as midnight.
qint64 DateTime::stringToTimeWithPointQML(const QString& origText, bool onlySeconds, char timeSeparator,
                                          char decimalSeparator)
{
    qint64 time = 0;
    stringToTimeWithPoint(origText, time, onlySeconds, timeSeparator, decimalSeparator);
    return time;
}

// Returns true only for a date taken as typed. An out-of-range day or month is moved to the
// nearest valid one; date is then filled but the result is false. "31/02/2023" gives 28 February
// 2023 and false.
bool DateTime::stringToDateWithPoint(const QString& origText, qint64& date, char dateSeparator,
                                     LumoraEnum::DateFormat dateFormat, QString* resultText)
{
    date = 0;
    const QString text = normalise(origText);
    if (text.isEmpty())
        return false;
    const QChar sep = QLatin1Char(dateSeparator);
    QString f1, f2, f3;
    const int i1 = text.indexOf(sep);
    if (i1 < 0) {
        // A missing field repeats the last one: "12" alone is read as 12/12/2012 and "05/08", day
        // first, as 5 August 2008.
        f1 = f2 = f3 = text;
    } else {
        f1 = text.left(i1);
        const QString rest = text.mid(i1 + 1);
        const int i2 = rest.indexOf(sep);
        if (i2 < 0) {
            f2 = f3 = rest;
        } else {
            f2 = rest.left(i2);
            f3 = rest.mid(i2 + 1);
        }
    }
    bool ok1 = false, ok2 = false;
    const unsigned a = static_cast<unsigned>(f1.toInt(&ok1, 10));
    const unsigned b = static_cast<unsigned>(f2.toInt(&ok2, 10));
    if (!ok1 || !ok2)
        return false;
    unsigned day = a, month = b;
    if (dateFormat == LumoraEnum::DATE_FORMAT_MM_DD_YYYY) {
        month = a;
        day = b;
    }
    bool corrected = false;
    // The month is put right before the day, because the day's limit is looked up with month - 1.
    if (month == 0) {
        month = 1;
        corrected = true;
    } else if (month > 12) {
        month = 12;
        corrected = true;
    }
    if (day == 0) {
        day = 1;
        corrected = true;
    } else if (day > MONTH_DAYS_TABLE[month - 1]) {
        day = MONTH_DAYS_TABLE[month - 1];
        corrected = true;
    }
    if (f3.size() == 2)
        f3.prepend(QStringLiteral("20"));
    bool okYear = false;
    const int year = f3.toInt(&okYear, 10);
    if (!okYear || year < 1970 || year > MAX_YEAR)
        return false;
    // This has to wait for the year, as the table allows 29 days in February. The plain test by
    // four matches the tick calendar, not isLeapYear().
    if (year % 4 != 0 && month == 2 && day > 28) {
        day = 28;
        corrected = true;
    }
    const unsigned v[3] = {day, month, static_cast<unsigned>(year)};
    date = setDateFromVector(v);
    if (!corrected)
        return true;
    // Written only after a correction, and in the configured display format, which may differ from
    // the dateFormat used for reading.
    if (resultText) {
        char buffer[40];
        if (AppContext::dateFormat() == LumoraEnum::DATE_FORMAT_MM_DD_YYYY)
            std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04u", month, day, static_cast<unsigned>(year));
        else
            std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04u", day, month, static_cast<unsigned>(year));
        *resultText = QString::fromLatin1(buffer);
    }
    return false;
}

// A corrected date is returned like a good one. Text that cannot be read gives 0, which is also 1
// January 1970.
qint64 DateTime::stringToDateWithPoint(const QString& origText, char dateSeparator, LumoraEnum::DateFormat dateFormat,
                                       QString* resultText)
{
    qint64 date = 0;
    stringToDateWithPoint(origText, date, dateSeparator, dateFormat, resultText);
    return date;
}

namespace {

// The digits of text[from, from + count), each '0'-'9'; nothing otherwise.
boost::optional<qint64> digits(const QString& text, int from, int count)
{
    // The range is checked here, so callers may pass places past the end. They ask for at most
    // four digits, so value cannot overflow.
    if (count < 1 || from < 0 || from + count > text.size())
        return boost::none;
    qint64 value = 0;
    for (int i = from; i < from + count; ++i) {
        if (!isDigit(text[i]))
            return boost::none;
        value = value * 10 + text[i].digitValue();
    }
    return value;
}

}  // namespace

// Unlike stringToTimeWithPoint(), this does not normalise, so '_' or a blank makes it return
// nothing, and it repairs nothing.
boost::optional<qint64> DateTime::strictTime(const QString& text)
{
    // One-digit hours ("9:05:30") or two; the rest has fixed places from
    // the first separator on.
    const int h = text.size() > 1 && text[1] == QLatin1Char(':') ? 1 : 2;
    if (text.size() < h + 6)
        return boost::none;
    const QChar sep1 = text[h], sep2 = text[h + 3];
    // After a one-digit hour just ':' separates, and '.' alone starts the decimals. Two-digit
    // hours also allow '.' between the fields and ',' before the decimals.
    const auto isSep = [h](QChar c) { return c == QLatin1Char(':') || (h == 2 && c == QLatin1Char('.')); };
    if (!isSep(sep1) || !isSep(sep2))
        return boost::none;
    const boost::optional<qint64> hours = digits(text, 0, h);
    const boost::optional<qint64> minutes = digits(text, h + 1, 2);
    const boost::optional<qint64> seconds = digits(text, h + 4, 2);
    if (!hours || !minutes || !seconds || *hours >= 24 || *minutes >= 60 || *seconds >= 60)
        return boost::none;
    qint64 decimals = 0;
    const int rest = text.size() - (h + 6);
    if (rest > 0) {
        const QChar point = text[h + 6];
        // rest counts the point and one to four digits. For "9:05:30.25" it is 3, and 25 ×
        // scale[2] gives 2500 ten-thousandths.
        if (!(point == QLatin1Char('.') || (h == 2 && point == QLatin1Char(','))) || rest < 2 || rest > 5)
            return boost::none;
        const boost::optional<qint64> d = digits(text, h + 7, rest - 1);
        if (!d)
            return boost::none;
        static const qint64 scale[5] = {0, 1000, 100, 10, 1};
        decimals = *d * scale[rest - 1];
    }
    return *hours * QH1 + *minutes * QMIN1 + *seconds * QSEC1 + decimals * QDMIL1;
}

// Takes the day first, whatever format is configured: one or two digits each for day and month,
// and two or four for the year. "5/3/24" is 5 March 2024.
boost::optional<qint64> DateTime::strictDate(const QString& text)
{
    const int first = text.indexOf(QLatin1Char('/'));
    const int second = first < 0 ? -1 : text.indexOf(QLatin1Char('/'), first + 1);
    // A missing slash leaves second at -1, so the difference is too small and the text is refused
    // here.
    if (first < 1 || first > 2 || second - first < 2 || second - first > 3)
        return boost::none;
    const int yearDigits = text.size() - second - 1;
    if (yearDigits != 2 && yearDigits != 4)
        return boost::none;
    const boost::optional<qint64> day = digits(text, 0, first);
    const boost::optional<qint64> month = digits(text, first + 1, second - first - 1);
    boost::optional<qint64> year = digits(text, second + 1, yearDigits);
    if (!day || !month || !year)
        return boost::none;
    if (yearDigits == 2)
        *year += 2000;
    // The tick calendar counts every fourth year a leap year: right up to 2099.
    if (*year < 1970 || *year > 2099 || !isDateValid(int(*day), int(*month), int(*year)))
        return boost::none;
    const unsigned v[3] = {unsigned(*day), unsigned(*month), unsigned(*year)};
    return setDateFromVector(v);
}

// In a Qt input mask '9' requires a digit, and the character after ';' stands for an empty place.
// The blank at the end of the chronometer text stays in this mask.
QString DateTime::getCronoTimeMask(const QString& maskChar)
{
    QString mask = displayTime(qint64(0), LumoraEnum::QFMT_CRONO);
    mask.replace(QLatin1Char('0'), QLatin1Char('9'));
    return mask + QLatin1Char(';') + maskChar;
}

QString DateTime::getPointMask(const QString& maskChar)
{
    // Bits 8 to 11 of 0x2400 hold 4, so the first four characters are blanked, and mid(4) drops
    // them.
    QString mask = displayTime(qint64(0), 0x2400, true).mid(4);
    mask.replace(QLatin1Char('0'), QLatin1Char('9'));
    // A '0' in a mask allows a digit without requiring it. This has to come after the change from
    // '0' to '9', which would otherwise catch these zeros too.
    mask.replace(QLatin1Char(' '), QLatin1Char('0'));
    return mask.trimmed() + QLatin1Char(';') + maskChar;
}

// The mask comes from a formatted zero, so it has the same width and separators as a time shown
// with that precision.
QString DateTime::getTimeMask(unsigned precision, const QString& maskChar, bool onlySeconds)
{
    QString mask = displayTime(qint64(0), precision, onlySeconds).trimmed();
    mask.replace(QLatin1Char('0'), QLatin1Char('9'));
    return mask + QLatin1Char(';') + maskChar;
}

QString DateTime::getDateMask(const QString& maskChar)
{
    return QStringLiteral("99/99/9999;") + maskChar;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
