/*
 * Tests DateTime: turning tick counts into text, converting calendar dates, reading typed and
 * received texts, building input masks, and reading and setting the clock. Times and dates are
 * tick counts from the start of 1970, 50000 to the second. Tables of rows drive the formatting and
 * reading tests, where a refused text matters as much as an accepted one. The clock tests put in
 * their own tick reader and tick setter. A screen's setting goes into a queue, a worker hands it
 * to the setter, and the outcome comes back as a signal. Formats, clock and setter are shared by
 * the whole process, so they must be put back after a test changes them.
 */
#include "AppContext.h"
#include "DateTime.h"
#include "FacadeWorker.h"
#include "ReturnsWhileHeld.h"
#include "TickSetterRecorder.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QThread>
#include <QJSEngine>
#include <QQmlEngine>
#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

using Vt::Korvex::UI::AppContext;
using Vt::Korvex::UI::DateTime;
using Vt::Korvex::UI::LumoraEnum;

namespace {

// One tick is 20 microseconds, so a millisecond is 50 ticks and a ten-thousandth of a second is 5.
constexpr qint64 SEC = 50000;
constexpr qint64 MIN = 60 * SEC;
constexpr qint64 HOUR = 60 * MIN;
// 4320000000 ticks, more than 32 bits hold, which is why these constants and all sums made from
// them are qint64.
constexpr qint64 DAY = 24 * HOUR;

// Adds up the fields without checking or carrying them. For example 12:34:56.7890 gives 2264800000
// + 7890 * 5 = 2264839450.
qint64 hms(qint64 h, qint64 m, qint64 s, qint64 tenThousandths = 0)
{
    return h * HOUR + m * MIN + s * SEC + tenThousandths * 5;
}

// Midnight of the given day in ticks. The arguments run day, month, year, the order
// setDateFromVector expects, while DateTime::setDateTime further down takes year, month, day.
qint64 date(unsigned day, unsigned month, unsigned year)
{
    const unsigned v[3] = {day, month, year};
    return DateTime::setDateFromVector(v);
}

// Restores the application formats a test changed.
class FormatGuard
{
public:
    // Writes fixed values, day first and 24 hours, and not the ones found at the start. The other
    // tests count on these two. As a destructor it also runs when a failed ASSERT leaves the test
    // early.
    ~FormatGuard()
    {
        AppContext::setDateFormat(LumoraEnum::DATE_FORMAT_DD_MM_YYYY);
        AppContext::setTimeFormat(LumoraEnum::TIME_FORMAT_24_H);
    }
};

// --- Formatting -------------------------------------------------------------

struct FormatCase {
    const char* name;
    qint64 ticks;
    // Layout flags and the precision combined in one number; 0 gives the plain layout with four
    // decimals.
    unsigned format;
    bool onlySeconds;
    // Sign character to put before the number; 0 asks for none.
    char prefix;
    const char* expected;
};

class TimeFormatting : public ::testing::TestWithParam<FormatCase> {};

// Runs once for each row of the table below. The text is compared as std::string so that a failure
// prints it readably.
TEST_P(TimeFormatting, FormatsAsLaidOut)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(DateTime::displayTime(c.ticks, c.format, c.onlySeconds, false, c.prefix).toStdString(), c.expected);
}

// 2264839450 ticks. The digits 1 to 9 follow one another, so a swapped or lost place shows in the
// text.
const qint64 T = hms(12, 34, 56, 7890);
// 62.5 s, or 3125000 ticks, the number the script test below writes out. It is short enough for
// the running layouts to have blanks in front.
const qint64 RUN = hms(0, 1, 2, 5000);  // 1 min 2.5 s

// Precision cuts and does not round: 56.7890 s in hundredths shows 56.78, not 56.79. Hiding the
// hours leaves three blanks, so the other fields keep their columns. A whole day more does not
// show, as only the time of day is written. In the running and gap layouts the sign stands
// directly before the first digit; a minus replaces the prefix, and the gap layout adds its own
// plus to a positive value.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeFormatting,
    ::testing::Values(
        FormatCase{"full", T, 0, false, 0, "12:34:56.7890"},
        FormatCase{"seconds", T, LumoraEnum::TIME_PRECISION_SEC, false, 0, "12:34:56"},
        FormatCase{"hundredths", T, LumoraEnum::TIME_PRECISION_CEN, false, 0, "12:34:56.78"},
        FormatCase{"hoursHidden", T, 0x300, false, 0, "   34:56.7890"},
        FormatCase{"dayWraps", DAY + T, 0, false, 0, "12:34:56.7890"},
        FormatCase{"secondsOfDay", RUN, 0, true, 0, "00000062.5000"},
        FormatCase{"crono", T, LumoraEnum::QFMT_CRONO, false, 0, "12:34:56.7890 "},
        FormatCase{"cronoCutKeepsPlaces", T, LumoraEnum::QFMT_CRONO | 2, false, 0, "12:34:56.78_90"},
        FormatCase{"cronoDuration", T, LumoraEnum::QFMT_CRONO | 0x25, false, 0, "12:34:56"},
        FormatCase{"running", RUN, LumoraEnum::QFMT_RUNNING, false, 0, "    1:02.5000"},
        FormatCase{"runningNegative", -RUN, LumoraEnum::QFMT_RUNNING, false, 0, "   -1:02.5000"},
        FormatCase{"runningSeconds", RUN, LumoraEnum::QFMT_RUNNING | 5, false, 0, "    1:02"},
        FormatCase{"runningLastThreeBlank", RUN, LumoraEnum::QFMT_RUNNING | 0x80, false, 0, "    1:02.5   "},
        FormatCase{"runningOnlySeconds", RUN, LumoraEnum::QFMT_RUNNING, true, 0, "      62.5000"},
        FormatCase{"runningPrefix", RUN, LumoraEnum::QFMT_RUNNING, false, '+', "   +1:02.5000"},
        FormatCase{"runningPrefixDroppedWhenNegative", -RUN, LumoraEnum::QFMT_RUNNING, false, '+', "   -1:02.5000"},
        FormatCase{"gapPositive", RUN, LumoraEnum::QFMT_GAP, false, 0, "   +1:02.5000"},
        FormatCase{"gapPrefixDropped", RUN, LumoraEnum::QFMT_GAP, false, '+', "   +1:02.5000"},
        FormatCase{"gapNegative", -RUN, LumoraEnum::QFMT_GAP, false, 0, "   -1:02.5000"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The application's 12-hour setting counts only when the caller passes QFMT_CHECK_FORMAT; without
// it 13:05 stays 13:05. Noon must stay 12 and not become 00.
TEST(TimeFormatter, TwelveHourClockOnlyWithCheckFormat)
{
    FormatGuard guard;
    AppContext::setTimeFormat(LumoraEnum::TIME_FORMAT_12_H);
    EXPECT_EQ(DateTime::displayTime(hms(13, 5, 0)), QStringLiteral("13:05:00.0000"));
    EXPECT_EQ(DateTime::displayTime(hms(13, 5, 0), LumoraEnum::QFMT_CHECK_FORMAT), QStringLiteral("01:05:00.0000"));
    EXPECT_EQ(DateTime::displayTime(hms(12, 5, 0), LumoraEnum::QFMT_CHECK_FORMAT), QStringLiteral("12:05:00.0000"));
}

// Without a cache the result is the index of the first character shown: "    1:02.5000" has four
// blanks, hence 4, and a minus takes the place before it, hence 3. With a cache of the text last
// drawn, the result is the first index that differs, so a caller can redraw from there on.
TEST(TimeFormatter, ReturnsFirstShownPositionAndTracksChanges)
{
    char buffer[DateTime::TIME_BUFFER_SIZE];
    EXPECT_EQ(DateTime::timeFormatter(RUN, buffer, LumoraEnum::QFMT_RUNNING), 4);
    EXPECT_EQ(DateTime::timeFormatter(-RUN, buffer, LumoraEnum::QFMT_RUNNING), 3);
    // Behind a separator a proportional font starts one place earlier.
    EXPECT_EQ(DateTime::timeFormatter(hms(0, 10, 0), buffer, LumoraEnum::QFMT_RUNNING, false, false, 0, true), 2);

    // Zero-filled, so the places behind the 13 characters copied in next hold a known value. The
    // copy takes no terminator along.
    char cache[DateTime::UPDATE_CHECK_SIZE] = {};
    std::memcpy(cache, "12:34:56.7890", 13);
    // "12:34:57.0000" against the cached "12:34:56.7890" first differs at index 7, the last digit
    // of the seconds.
    EXPECT_EQ(DateTime::timeFormatter(hms(12, 34, 57), buffer, 0, false, false, 0, false, cache), 7);
    // The call has also written the new text into the cache; that is why going back to T in the
    // next line reports index 7 again.
    EXPECT_EQ(cache[7], '7');
    EXPECT_EQ(DateTime::timeFormatter(T, buffer, 0, false, false, 0, false, cache), 7);
    std::memcpy(cache, "12:34:56.7890", 13);
    // Nothing differs. The size of the cache is one past its last index, so it cannot be mistaken
    // for a changed place.
    EXPECT_EQ(DateTime::timeFormatter(T, buffer, 0, false, false, 0, false, cache), DateTime::UPDATE_CHECK_SIZE);
}

// An absent time gives an empty text, but an absent flag in displayNetTime throws when it is read.
// C++ callers have to pass the flag.
TEST(TimeFormatter, OptionalValues)
{
    EXPECT_TRUE(DateTime::displayTime(boost::optional<qint64>()).isEmpty());
    EXPECT_EQ(DateTime::displayTime(boost::optional<qint64>(T)), QStringLiteral("12:34:56.7890"));
    EXPECT_EQ(DateTime::displayCronoTime(T), QStringLiteral("12:34:56.7890 "));
    // displayRunningTime keeps the full 13 places: the five of the cut decimals are filled with
    // blanks, whereas displayTime ends its text after the seconds.
    EXPECT_EQ(DateTime::displayRunningTime(RUN, LumoraEnum::QFMT_RUNNING | LumoraEnum::TIME_PRECISION_SEC), QStringLiteral("    1:02     "));
    EXPECT_EQ(DateTime::displayNetTime(RUN, 0, false), QStringLiteral("    1:02.5000"));
    EXPECT_THROW(DateTime::displayNetTime(RUN, 0, boost::optional<bool>()), boost::bad_optional_access);
}

// A gap of zero gives no text, and from one day on only the whole days are written, so 2 days and
// 1 hour is "+2 Days". Both are settled before the flag is read, so they work without it. Only a
// shorter gap such as RUN needs the flag, and throws when it is absent.
TEST(TimeFormatter, TimeGap)
{
    EXPECT_TRUE(DateTime::displayTimeGap(0, 0, boost::optional<bool>()).isEmpty());
    EXPECT_EQ(DateTime::displayTimeGap(DAY, 0, boost::optional<bool>()), QStringLiteral("+1 Day"));
    EXPECT_EQ(DateTime::displayTimeGap(2 * DAY + HOUR, 0, boost::optional<bool>()), QStringLiteral("+2 Days"));
    EXPECT_EQ(DateTime::displayTimeGap(RUN, 0, false), QStringLiteral("   +1:02.5000"));
    EXPECT_THROW(DateTime::displayTimeGap(RUN, 0, boost::optional<bool>()), boost::bad_optional_access);
}

// The screens pass undefined for optional arguments; the engine must get a
// text back, not an exception.
TEST(TimeFormatter, ScreensGetEmptyTextForMissingArguments)
{
    DateTime util;
    QJSEngine engine;
    // The object lives on the stack. Without this the engine would own an object that has no
    // parent and could delete it when collecting garbage.
    QQmlEngine::setObjectOwnership(&util, QQmlEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("dt"), engine.newQObject(&util));
    // The numbers are tick counts: 3125000 is 1 min 2.5 s and 4320000000 is one day. The two calls
    // with a missing flag that throw in C++ must give an empty text here, while a gap of a whole
    // day still gets its text, as the flag is not needed for it.
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"dt.displayNetTime(3125000, 0, undefined)", ""},
        {"dt.displayNetTime(3125000, 0, false)", "    1:02.5000"},
        {"dt.displayTimeGap(3125000, 0, undefined)", ""},
        {"dt.displayTimeGap(4320000000, 0, undefined)", "+1 Day"},
        {"dt.displayTime(undefined)", ""},
        {"dt.displayTime(null, 0)", ""},
        {"dt.displayTime(3125000, 8192)", "    1:02.5000"},
        {"dt.displayCronoTime(undefined)", ""},
    };
    for (const auto& c : cases) {
        const QJSValue result = engine.evaluate(QString::fromLatin1(c.script));
        // A script that throws comes back as an error value, whose text would only confuse the
        // comparison below, so the test stops here and names the script.
        ASSERT_FALSE(result.isError()) << c.script << ": " << result.toString().toStdString();
        EXPECT_EQ(result.toString().toStdString(), c.expected) << c.script;
    }
}

// Moving the clock waits for the timing daemon: out of the screens' reach,
// which set the clock with setDateTime and hear of it by dateTimeSet.
TEST(ClockSetting, ScreensReachOnlyTheQueuedOne)
{
    DateTime util;
    QJSEngine engine;
    QQmlEngine::setObjectOwnership(&util, QQmlEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("dt"), engine.newQObject(&util));
    const struct {
        const char* name;
        const char* type;
    } rows[] = {{"modifySynchroTime", "undefined"}, {"setDateTime", "function"}};
    for (const auto& row : rows) {
        // typeof gives "undefined" for a property that does not exist instead of raising an error,
        // so the test can ask for a method without calling it and moving the clock.
        const QString typeOf = QStringLiteral("typeof dt.") + QLatin1String(row.name);
        EXPECT_EQ(engine.evaluate(typeOf).toString().toStdString(), row.type) << row.name;
    }
}

// --- Calendar and arithmetic -------------------------------------------------

TEST(Calendar, RoundsTowardZero)
{
    // Cuts to a multiple of 5 ticks, the ten-thousandth of a second that the texts can show.
    // Negative values move toward zero as well: -7 becomes -5, not -10.
    EXPECT_EQ(DateTime::roundTimeLowPrecision(1234567), 1234565);
    EXPECT_EQ(DateTime::roundTimeLowPrecision(-7), -5);
    // The rows fit adding p2 and then cutting to a multiple of p1 toward zero. 12500 + 500 gives
    // 13000, and 12345 + 500 = 12845 gives 12000. Since p2 is added to negative values too, -12700
    // becomes -12200 and then -12000. With p2 at 0 the value is only cut.
    const struct {
        qint64 in, p1, p2, out;
    } cases[] = {
        {12345, 1000, 500, 12000}, {12500, 1000, 500, 13000}, {12999, 1000, 0, 12000}, {-12999, 1000, 0, -12000},
        {-12700, 1000, 500, -12000},
    };
    for (const auto& c : cases) {
        qint64 t = c.in;
        DateTime::roundPrec(t, c.p1, c.p2);
        EXPECT_EQ(t, c.out) << c.in;
    }
    // An absent value must stay absent and not turn into 0, which would be a real time.
    boost::optional<qint64> empty;
    DateTime::roundPrec(empty, 1000, 500);
    EXPECT_FALSE(empty);
}

TEST(Calendar, SplitsTimeOfDay)
{
    // d counts ten-thousandths. Whole days are left out and so is the sign: -90000 ticks is 1.8 s
    // before zero and gives 1 second and 8000 ten-thousandths.
    const struct {
        qint64 ticks;
        unsigned h, m, s, d;
    } cases[] = {
        {DAY + hms(1, 2, 3, 4), 1, 2, 3, 4},
        {-90000, 0, 0, 1, 8000},
        {hms(23, 59, 59, 9999), 23, 59, 59, 9999},
    };
    for (const auto& c : cases) {
        // Filled from the smallest unit up: ten-thousandths, seconds, minutes, hours.
        unsigned v[4];
        DateTime::getTimeToVector(c.ticks, v, LumoraEnum::TIME_FORMAT_24_H);
        EXPECT_EQ(v[3], c.h) << c.ticks;
        EXPECT_EQ(v[2], c.m) << c.ticks;
        EXPECT_EQ(v[1], c.s) << c.ticks;
        EXPECT_EQ(v[0], c.d) << c.ticks;
    }
    // getOnlyDate gives a number of days, here 3, and not ticks as setDateFromVector and getDate
    // do.
    EXPECT_EQ(DateTime::getOnlyDate(3 * DAY + 5), 3);
    EXPECT_EQ(DateTime::getOnlyTime(3 * DAY + 5), 5);
    // The rest keeps the sign of the value, so a negative input does not give a time between 0 and
    // one day.
    EXPECT_EQ(DateTime::getOnlyTime(-DAY - 5), -5);
}

// 130 years of 365 days and 32 leap days make the 47482 days of the loop. It covers 29 February
// 2000, a leap day in a year divisible by 100.
TEST(Calendar, DatesRoundTrip)
{
    // Every day from 1970 to 2099 converts to its vector and back.
    for (qint64 days = 0; days < 47482; days += 1) {
        unsigned v[3];
        // The 13 hours must not get into the vector: the way back has to end at midnight of the
        // same day.
        DateTime::getDateToVector(days * DAY + hms(13, 0, 0), v);
        // ASSERT stops at the first bad day, as one mistake in the calendar would otherwise fail
        // for thousands of them.
        ASSERT_EQ(DateTime::setDateFromVector(v), days * DAY) << days;
        ASSERT_TRUE(DateTime::isDateValid(int(v[0]), int(v[1]), int(v[2]))) << days;
    }
    // 1 February 2021 is day 18659 after 1 January 1970, times 4320000000 ticks. The fixed number
    // checks the conversion against something other than its own inverse.
    EXPECT_EQ(date(1, 2, 2021), 80606880000000LL);
    EXPECT_EQ(DateTime::qDateTimeToTicks(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC)), 50000);
    EXPECT_EQ(DateTime::qDateTimeToTicks(QDateTime(QDate(2021, 2, 1), QTime(0, 0), Qt::UTC)), date(1, 2, 2021));
}

// The order of day and month comes from the application's setting, which displayDate reads at each
// call. The hour added to the date must not change the text.
TEST(Calendar, DisplayDateFollowsAppFormat)
{
    FormatGuard guard;
    EXPECT_EQ(DateTime::displayDate(0), QStringLiteral("01/01/1970"));
    EXPECT_EQ(DateTime::displayDate(date(4, 3, 2021) + HOUR), QStringLiteral("04/03/2021"));
    AppContext::setDateFormat(LumoraEnum::DATE_FORMAT_MM_DD_YYYY);
    EXPECT_EQ(DateTime::displayDate(date(4, 3, 2021)), QStringLiteral("03/04/2021"));
}

// A year divisible by 100 is a leap year only when 400 divides it too: 2000 is one, 1900 and 2100
// are not.
TEST(Calendar, LeapYearsAndValidity)
{
    EXPECT_TRUE(DateTime::isDateValid(29, 2, 2000));
    EXPECT_FALSE(DateTime::isDateValid(29, 2, 2100));
    EXPECT_FALSE(DateTime::isLeapYear(1900));
    EXPECT_TRUE(DateTime::isLeapYear(2024));
    EXPECT_FALSE(DateTime::isDateValid(31, 4, 2021));
    EXPECT_FALSE(DateTime::isDateValid(1, 13, 2021));
    EXPECT_FALSE(DateTime::isDateValid(0, 1, 2021));
}

// --- Reading time texts ------------------------------------------------------

struct TimeTextCase {
    const char* text;
    // Reads the text as a plain number of seconds with decimals instead of hours, minutes and
    // seconds.
    bool onlySeconds;
    bool accepted;
    qint64 ticks;  // what the reader leaves, accepted or not
};

class TimeText : public ::testing::TestWithParam<TimeTextCase> {};

TEST_P(TimeText, ReadsOrRefuses)
{
    const TimeTextCase& c = GetParam();
    const QString text = QString::fromLatin1(c.text);
    // A start value that no row expects, so a reader that returns without writing its result is
    // noticed.
    qint64 ticks = 12345;
    EXPECT_EQ(DateTime::stringToTimeWithPoint(text, ticks, c.onlySeconds, ':', '.'), c.accepted);
    EXPECT_EQ(ticks, c.ticks);
    // The variant for the screens has no success flag. It gives back whatever the reader left, so
    // a refused text can come out as 0, just like midnight.
    EXPECT_EQ(DateTime::stringToTimeWithPointQML(text, c.onlySeconds), c.ticks);
    const boost::optional<qint64> value = DateTime::stringToTimeWithPoint(text, c.onlySeconds, ':', '.');
    EXPECT_EQ(bool(value), c.accepted);
    // checkTime has no switch for plain seconds, so only the rows with clock fields can be
    // compared with it.
    if (!c.onlySeconds) {
        EXPECT_EQ(DateTime::checkTime(text), c.accepted);
    }
}

// Fields are counted from the right: "12:34" is 12 min 34 s, or 754 * 50000 = 37700000 ticks.
// Underscores left by an input mask are skipped. With plain seconds, a separator and one to four
// decimals are required. The whole seconds are kept even when the decimals are refused, so "12"
// leaves 600000. 2147483647 is the largest number of seconds taken; anything above is refused and
// leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeText,
    ::testing::Values(TimeTextCase{"12:34:56", false, true, 2264800000LL},
                      TimeTextCase{"12.34.56,7", false, true, 2264835000LL},
                      TimeTextCase{"23:59:59.9999", false, true, 4319999995LL},
                      TimeTextCase{"24:00:00", false, false, 0},
                      TimeTextCase{"12:60:00", false, false, 0},
                      TimeTextCase{"12:34:60", false, false, 0},
                      TimeTextCase{"1:23:45.6", false, true, 251280000LL},
                      TimeTextCase{"12:34", false, true, 37700000LL},
                      TimeTextCase{"123", false, true, 1150000LL},
                      TimeTextCase{"1234", false, false, 0},
                      TimeTextCase{"-1:00:00", false, true, -180000000LL},
                      TimeTextCase{"12:34:56.7890 ", false, true, 2264839450LL},
                      TimeTextCase{"12:34:56 ", false, false, 0},
                      TimeTextCase{"12:3_4:5_6", false, true, 2264800000LL},
                      TimeTextCase{"5.25", false, true, 5 * SEC + 2500 * 5},
                      TimeTextCase{"5.", false, false, 0},
                      TimeTextCase{"1:2x:33", false, false, 0},
                      TimeTextCase{"", false, false, 0},
                      TimeTextCase{"__", false, false, 0},
                      TimeTextCase{"12.5", true, true, 625000},
                      TimeTextCase{"12,5", true, true, 625000},
                      TimeTextCase{"0.0001", true, true, 5},
                      TimeTextCase{"12", true, false, 600000},
                      TimeTextCase{"12.12345", true, false, 600000},
                      TimeTextCase{"12.", true, false, 600000},
                      TimeTextCase{",5", true, false, 0},
                      TimeTextCase{"1a.5", true, false, 0},
                      TimeTextCase{"2147483647.0", true, true, 2147483647LL * 50000},
                      TimeTextCase{"2147483648.0", true, false, 0},
                      TimeTextCase{"12345678901234567890123456789.5", true, false, 0}));

// The reader takes its separators from the caller: here a dash between the fields and a comma
// before the decimals, so the text is 62.5 s.
TEST(TimeText, OtherSeparatorsInFreeForm)
{
    qint64 ticks = 0;
    EXPECT_TRUE(DateTime::stringToTimeWithPoint(QStringLiteral("1-02,5"), ticks, false, '-', ','));
    EXPECT_EQ(ticks, MIN + 2 * SEC + 5000 * 5);
}

// --- Reading values from outside ------------------------------------------------

// The strict reader of the links, stored documents and starting lists, as
// bytes come off a link (UTF-8): the forms the documents name and nothing
// else. Each refused row is a text the screens' reader takes as some time.
struct StrictCase {
    // A std::string and not a char pointer, because one row holds a zero byte inside its text, and
    // a pointer would end there.
    std::string bytes;
    bool accepted;
    // Compared only for accepted rows; the refused ones just carry 0.
    qint64 ticks;
};

class StrictTime : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictTime, TakesOnlyTheNamedForms)
{
    const StrictCase& c = GetParam();
    // Passing the size takes a zero byte along into the text. Without it "12:00:00" with a zero
    // behind would look like a good time.
    const QString text = QString::fromUtf8(c.bytes.data(), int(c.bytes.size()));
    const boost::optional<qint64> read = DateTime::strictTime(text);
    EXPECT_EQ(bool(read), c.accepted);
    // Both conditions are needed: reading an absent value is not allowed, and a row taken by
    // mistake has already failed above.
    if (read && c.accepted) {
        EXPECT_EQ(*read, c.ticks);
        // Never another value than the screens read.
        const boost::optional<qint64> screens = DateTime::stringToTimeWithPoint(text, false, ':', '.');
        EXPECT_TRUE(screens && *screens == *read);
    }
}

// A single-digit hour is taken only with colons and a point before the decimals, so "9.05.30" and
// "9:05:30,5" are refused. Between two-digit fields colons and points may be mixed. One refused
// row splits its literal in two because a hex escape goes on over every hex digit that follows and
// would swallow the "1".
INSTANTIATE_TEST_SUITE_P(
    Bytes, StrictTime,
    ::testing::Values(
        // Accepted: hours, minutes and seconds; one to four decimals.
        StrictCase{"12:34:56", true, hms(12, 34, 56)}, StrictCase{"00:00:00", true, 0},
        StrictCase{"23:59:59.9999", true, hms(23, 59, 59, 9999)}, StrictCase{"9:05:30", true, hms(9, 5, 30)},
        StrictCase{"9:05:30.5", true, hms(9, 5, 30, 5000)}, StrictCase{"12:34:56.7", true, hms(12, 34, 56, 7000)},
        StrictCase{"12:34:56.78", true, hms(12, 34, 56, 7800)},
        StrictCase{"12:34:56.789", true, hms(12, 34, 56, 7890)},
        // The screens' fixed layout: points between the fields, a comma
        // before the decimals.
        StrictCase{"12.34.56", true, hms(12, 34, 56)}, StrictCase{"12.34.56,7", true, hms(12, 34, 56, 7000)},
        StrictCase{"12:34.56,25", true, hms(12, 34, 56, 2500)},
        // Refused: a sign anywhere.
        StrictCase{"-01:00:00", false, 0}, StrictCase{"-1:00:00", false, 0}, StrictCase{"+1:00:00", false, 0},
        StrictCase{"01:-1:00", false, 0}, StrictCase{"00:00:-1", false, 0}, StrictCase{"\xe2\x88\x92" "1:00:00", false, 0},
        // Characters in front of the hours or behind.
        StrictCase{"xx12:00:00", false, 0}, StrictCase{"zz12:00:00", false, 0}, StrictCase{"xx23:59:00", false, 0},
        StrictCase{"112:00:00", false, 0}, StrictCase{" 9:05:30", false, 0}, StrictCase{"12:00:00 ", false, 0},
        StrictCase{"\t12:00:00", false, 0}, StrictCase{"12:34:56.7890 ", false, 0},
        StrictCase{std::string("12:00:00\0", 9), false, 0}, StrictCase{"12:00:00x", false, 0},
        StrictCase{"12:3_4:5_6", false, 0}, StrictCase{"12:00:00.", false, 0}, StrictCase{"12:00:00,5x", false, 0},
        StrictCase{"12:00:00.12345", false, 0}, StrictCase{"12:00:00.1.2", false, 0},
        // Fields missing, short or of other digits.
        StrictCase{"12:34", false, 0}, StrictCase{"123", false, 0}, StrictCase{"5", false, 0},
        StrictCase{"5.25", false, 0}, StrictCase{"1:2:33", false, 0}, StrictCase{"12:3:45", false, 0},
        StrictCase{"9.05.30", false, 0}, StrictCase{"9:05:30,5", false, 0}, StrictCase{"12;00;00", false, 0},
        StrictCase{"\xef\xbc\x91\xef\xbc\x92:00:00", false, 0}, StrictCase{"\xd9\xa1\xd9\xa2:00:00", false, 0},
        // Out of range.
        StrictCase{"24:00:00", false, 0}, StrictCase{"12:60:00", false, 0}, StrictCase{"12:00:60", false, 0},
        StrictCase{"99:99:99", false, 0},
        // Empty.
        StrictCase{"", false, 0}, StrictCase{"::", false, 0}, StrictCase{"__:__:__", false, 0}));

// Uses the same kind of row as StrictTime, but has no comparison with the screens' reader, which
// corrects some dates that the strict one refuses.
class StrictDate : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictDate, TakesOnlyTheNamedForms)
{
    const StrictCase& c = GetParam();
    const QString text = QString::fromUtf8(c.bytes.data(), int(c.bytes.size()));
    const boost::optional<qint64> read = DateTime::strictDate(text);
    EXPECT_EQ(bool(read), c.accepted);
    if (read && c.accepted) {
        EXPECT_EQ(*read, c.ticks);
    }
}

// The order is day, month, year, whatever the application's format. Day and month have one or two
// digits and the year two or four, so 25 means 2025, while 025 and 20255 are refused. A day that
// does not exist is refused and not moved to the nearest one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, StrictDate,
    ::testing::Values(StrictCase{"05/03/25", true, date(5, 3, 2025)}, StrictCase{"5/3/25", true, date(5, 3, 2025)},
                      StrictCase{"05/03/2025", true, date(5, 3, 2025)}, StrictCase{"29/02/2024", true, date(29, 2, 2024)},
                      StrictCase{"01/01/1970", true, 0}, StrictCase{"31/12/2099", true, date(31, 12, 2099)},
                      // Refused: a sign, characters around, other separators.
                      StrictCase{"+5/03/25", false, 0}, StrictCase{"-5/03/25", false, 0}, StrictCase{"05/-3/25", false, 0},
                      StrictCase{" 05/03/25", false, 0}, StrictCase{"05/03/25 ", false, 0},
                      StrictCase{"05/03/2025xyz", false, 0}, StrictCase{"x05/03/25", false, 0},
                      StrictCase{"05.03.25", false, 0}, StrictCase{"05-03-2025", false, 0},
                      StrictCase{"005/03/25", false, 0}, StrictCase{"05/003/25", false, 0},
                      StrictCase{"05/03/025", false, 0}, StrictCase{"05/03/20255", false, 0},
                      StrictCase{"12", false, 0}, StrictCase{"05/03", false, 0}, StrictCase{"05/03/25/1", false, 0},
                      // A day that does not exist, outside 1970 to 2099.
                      StrictCase{"29/02/2025", false, 0}, StrictCase{"31/04/2025", false, 0},
                      StrictCase{"00/05/2025", false, 0}, StrictCase{"15/13/2025", false, 0},
                      StrictCase{"31/12/1969", false, 0}, StrictCase{"01/01/2100", false, 0},
                      StrictCase{"29/02/2100", false, 0},
                      // Empty.
                      StrictCase{"", false, 0}, StrictCase{"//", false, 0}));

// --- Reading date texts ------------------------------------------------------

struct DateTextCase {
    const char* text;
    LumoraEnum::DateFormat format;
    // False also for a date that could be corrected: the caller gets a usable value but is told
    // that it is not what was typed.
    bool accepted;
    // The value left behind: the date read, the corrected date, or 0 when nothing could be made of
    // the text.
    qint64 ticks;
    // Empty both when the date was accepted and when it was beyond correcting; accepted tells the
    // two apart.
    const char* corrected;
};

class DateText : public ::testing::TestWithParam<DateTextCase> {};

TEST_P(DateText, ReadsCorrectsOrRefuses)
{
    const DateTextCase& c = GetParam();
    FormatGuard guard;
    // The corrected text is written in the application's format, not in the one passed to the
    // reader, so both are set alike here to fit the expected texts.
    AppContext::setDateFormat(c.format);
    qint64 ticks = 12345;
    QString corrected;
    EXPECT_EQ(DateTime::stringToDateWithPoint(QString::fromLatin1(c.text), ticks, '/', c.format, &corrected),
              c.accepted);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(corrected.toStdString(), c.corrected);
    // This variant returns the ticks alone, so the caller cannot tell a corrected date from a
    // typed one.
    EXPECT_EQ(DateTime::stringToDateWithPoint(QString::fromLatin1(c.text), '/', c.format), c.ticks);
}

const auto DMY = LumoraEnum::DATE_FORMAT_DD_MM_YYYY;
const auto MDY = LumoraEnum::DATE_FORMAT_MM_DD_YYYY;

// Too large a day goes to the last of its month and too large a month to December: 31/04 becomes
// 30/04 and 15/13 becomes 15/12. Day 0 becomes 1, but day -1 ends at the last of the month. A lone
// number fills in for day, month and year, so "12" is 12/12/2012. A year outside the range or a
// part that is not a number gives 0 and no corrected text.
INSTANTIATE_TEST_SUITE_P(
    Table, DateText,
    ::testing::Values(DateTextCase{"01/02/21", DMY, true, 80606880000000LL, ""},
                      DateTextCase{"01/02/2021", DMY, true, 80606880000000LL, ""},
                      DateTextCase{"29/02/2021", DMY, false, date(28, 2, 2021), "28/02/2021"},
                      DateTextCase{"31/04/2021", DMY, false, date(30, 4, 2021), "30/04/2021"},
                      DateTextCase{"15/13/2021", DMY, false, date(15, 12, 2021), "15/12/2021"},
                      DateTextCase{"00/05/2021", DMY, false, date(1, 5, 2021), "01/05/2021"},
                      DateTextCase{"-1/05/2021", DMY, false, date(31, 5, 2021), "31/05/2021"},
                      DateTextCase{"01/01/1969", DMY, false, 0, ""},
                      DateTextCase{"01/01/10000", DMY, false, 0, ""},
                      DateTextCase{"01/01/x", DMY, false, 0, ""},
                      DateTextCase{"aa/01/2021", DMY, false, 0, ""},
                      DateTextCase{"29/02/2100", DMY, true, date(29, 2, 2100), ""},
                      DateTextCase{"12", DMY, true, date(12, 12, 2012), ""},
                      DateTextCase{"", DMY, false, 0, ""},
                      DateTextCase{"02/29/2024", MDY, true, date(29, 2, 2024), ""},
                      DateTextCase{"02/30/2021", MDY, false, date(28, 2, 2021), "02/28/2021"}));

// The argument decides how the text is read, the application's format how the correction is
// written: 31/04 read day first comes out as 04/30.
TEST(DateText, CorrectedTextFollowsAppFormatNotArgument)
{
    FormatGuard guard;
    AppContext::setDateFormat(LumoraEnum::DATE_FORMAT_MM_DD_YYYY);
    qint64 ticks = 0;
    QString corrected;
    EXPECT_FALSE(DateTime::stringToDateWithPoint(QStringLiteral("31/04/2021"), ticks, '/', DMY, &corrected));
    EXPECT_EQ(corrected, QStringLiteral("04/30/2021"));
    // checkDate reads day first even with the month-first setting on; otherwise 31 would be a
    // month and the date would be refused.
    EXPECT_TRUE(DateTime::checkDate(QStringLiteral("31/01/2021")));
    EXPECT_FALSE(DateTime::checkDate(QStringLiteral("31/02/2021")));
}

TEST(DateText, ResultTimeAndDate)
{
    // Time and days of both sides are joined into one amount, and b is added or, with sign -1,
    // subtracted. 1 day 1 h less 2 h leaves 23 h and 0 days; 2 days 23 h plus 1 day 2 h carries
    // over to 4 days 1 h. An unreadable text counts as 0. 2147483647 days make about 9.28e18
    // ticks, more than the 9.22e18 a qint64 holds, and the result is then zero for both parts.
    const struct {
        int sign;
        const char *timeA, *dateA, *timeB, *dateB, *time, *days;
    } cases[] = {
        {1, "01:00:00", "0", "00:30:00.5", "0", "01:30:00.5000", "0"},
        {-1, "01:00:00", "1", "02:00:00", "0", "23:00:00.0000", "0"},
        {1, "23:00:00", "2", "02:00:00", "1", "01:00:00.0000", "4"},
        {1, "garbage", "0", "00:00:05", "0", "00:00:05.0000", "0"},
        {1, "", "2147483647", "", "2147483647", "00:00:00.0000", "0"},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromLatin1(c.timeA), da = QString::fromLatin1(c.dateA);
        const QString b = QString::fromLatin1(c.timeB), db = QString::fromLatin1(c.dateB);
        EXPECT_EQ(DateTime::resultTime(c.sign, a, da, b, db).toStdString(), c.time) << c.timeA;
        EXPECT_EQ(DateTime::resultDate(c.sign, a, da, b, db).toStdString(), c.days) << c.timeA;
    }
    // Only placeholders and separators count as empty; a single digit is enough to make it an
    // input.
    EXPECT_TRUE(DateTime::isEmptyDateTime(QStringLiteral("__:__:__")));
    EXPECT_FALSE(DateTime::isEmptyDateTime(QStringLiteral("__:_1:__")));
}

// --- Masks ---------------------------------------------------------------

TEST(Masks, Table)
{
    // In a Qt input mask 9 stands for a required digit and 0 for an optional one, and the
    // character behind the semicolon is shown in places not filled in. The value 0x300 takes the
    // hours away, or three of the eight digits when only seconds are entered. The crono mask ends
    // in a blank, just as the crono layout does.
    const struct {
        QString mask;
        const char* expected;
    } cases[] = {
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_DMIL), "99:99:99.9999;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_MIL), "99:99:99.999;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_CEN), "99:99:99.99;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_DEC), "99:99:99.9;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_SEC), "99:99:99;_"},
        {DateTime::getTimeMask(0x300), "99:99.9999;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_DMIL, QStringLiteral("_"), true), "99999999.9999;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_MIL, QStringLiteral("_"), true), "99999999.999;_"},
        {DateTime::getTimeMask(LumoraEnum::TIME_PRECISION_SEC, QStringLiteral("_"), true), "99999999;_"},
        {DateTime::getTimeMask(0x300, QStringLiteral("_"), true), "99999.9999;_"},
        {DateTime::getCronoTimeMask(), "99:99:99.9999 ;_"},
        {DateTime::getPointMask(), "0009.9999; "},
        {DateTime::getDateMask(), "99/99/9999;_"},
        {DateTime::getDateMask(QStringLiteral(" ")), "99/99/9999; "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.mask.toStdString(), c.expected);
}

// --- The clock -------------------------------------------------------------

class ClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list is static and outlives each test, so it is emptied before the handler can add
        // to it.
        s_messages.clear();
        m_previous = qInstallMessageHandler(&ClockTest::capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        // Takes out the test's readers. They may refer to local variables of the test body, which
        // are gone by now.
        DateTime::setClock({});
    }
    // Sets both sources: tu as the reader of the timing unit's ticks, and a system clock standing
    // still at a known moment, which makes the fallback exact to compare.
    void useClock(std::function<qint64()> tu)
    {
        DateTime::setClock({std::move(tu), [] {
                                return QDateTime(QDate(1970, 1, 2), QTime(0, 0, 1, 3), Qt::UTC);
                            }});
    }
    // Static because qInstallMessageHandler takes a plain function pointer, which cannot carry an
    // object; the list it fills is static for the same reason. Only warnings and information are
    // kept, so debug output does not disturb the counts.
    static void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg || type == QtInfoMsg)
            s_messages << message;
    }

    static QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

QStringList ClockTest::s_messages;

// The fixed system clock of useClock in ticks: one day, one second and 3 ms at 50 ticks each.
const qint64 SYSTEM_TICKS = DAY + SEC + 150;

TEST_F(ClockTest, ReadsTimingUnitRounded)
{
    // 1234567 is no multiple of 5, so the test sees that both forms of getDateTime cut to the
    // ten-thousandth.
    useClock([] { return 1234567; });
    EXPECT_EQ(DateTime::getDateTime(), 1234565);
    qint64 out = 0;
    DateTime::getDateTime(out);
    EXPECT_EQ(out, 1234565);
}

TEST_F(ClockTest, FallsBackToSystemClockVisiblyOncePerChange)
{
    qint64 tu = -1;
    // Captured by reference, so changing tu below changes what the clock reads without setting it
    // anew.
    useClock([&] { return tu; });
    EXPECT_EQ(DateTime::getDateTime(), SYSTEM_TICKS);
    EXPECT_EQ(DateTime::getDateTime(), SYSTEM_TICKS);
    // A negative tick count means that there is no reading. The second call in the same state must
    // stay silent, or each reading would fill the log.
    ASSERT_EQ(s_messages.size(), 1);
    EXPECT_TRUE(s_messages[0].contains(QStringLiteral("system clock")));
    tu = 1000;
    EXPECT_EQ(DateTime::getDateTime(), 1000);
    // The return to the timing unit is reported as well, and so is the next loss: one message for
    // each change.
    EXPECT_EQ(s_messages.size(), 2);
    tu = -1;
    EXPECT_EQ(DateTime::getDateTime(), SYSTEM_TICKS);
    EXPECT_EQ(s_messages.size(), 3);
    // Ends with a good reading, so the clock is not left in its fallback state.
    tu = 1000;
    DateTime::getDateTime();
}

TEST_F(ClockTest, ThrowingReaderFallsBack)
{
    // The return type has to be written out: a body that only throws would be taken as returning
    // void and would not fit the reader's type.
    useClock([]() -> qint64 { throw std::runtime_error("no ticks"); });
    EXPECT_EQ(DateTime::getDateTime(), SYSTEM_TICKS);
    useClock([] { return 1000; });
    DateTime::getDateTime();
}

TEST_F(ClockTest, CalendarGettersUseCurrentTime)
{
    // getDate gives midnight of this day in ticks and getTime the rest, so the two add up to the
    // current time again.
    const qint64 now = date(4, 3, 2021) + hms(10, 20, 30);
    useClock([now] { return now; });
    EXPECT_EQ(DateTime::getTime(), hms(10, 20, 30));
    EXPECT_EQ(DateTime::getDate(), date(4, 3, 2021));
    EXPECT_EQ(DateTime::getDay(), 4);
    EXPECT_EQ(DateTime::getMonth(), 3);
    EXPECT_EQ(DateTime::getYear(), 2021);
}

// The screens' setting is made on the clock's worker; its outcome comes by
// signal on the asking object's thread.
std::vector<bool> setOnScreen(qint64 tick, qint64 time, int year, int month, int day, bool* queued)
{
    DateTime screen;
    std::vector<bool> outcomes;
    // The receiver is a plain function that collects the outcomes, so the caller sees how many
    // came and not only the last one.
    QObject::connect(&screen, &DateTime::dateTimeSet, [&](bool ok) { outcomes.push_back(ok); });
    *queued = screen.setDateTime(tick, time, year, month, day);
    // Waits until the worker has finished the settings. Sending the posted events before that
    // could miss an outcome not yet posted.
    EXPECT_TRUE(DateTime::waitForSettings(20000));
    // No event loop runs in a test, so the outcome posted to this thread would stay undelivered
    // without this call.
    QCoreApplication::sendPostedEvents();
    return outcomes;
}

TEST_F(ClockTest, SettingGoesThroughTheTimingClient)
{
    useClock([] { return 1000; });
    TickSetterRecorder recorder;
    // The moment the user confirmed the input. The setting is sent as the distance from it to the
    // target, here 62 days and 8 hours, so time spent waiting does not falsify the clock.
    const qint64 confirmedAt = date(1, 1, 2021);
    bool queued = false;
    EXPECT_EQ(setOnScreen(confirmedAt, hms(8, 0, 0), 2021, 3, 4, &queued), std::vector<bool>{true});
    EXPECT_TRUE(queued);
    EXPECT_TRUE(DateTime::setDateTime(777));
    EXPECT_TRUE(DateTime::modifySynchroTime(100));
    // Sign, time and days give the distance: minus one second and one day.
    EXPECT_TRUE(DateTime::modifySynchroTime(-1, QStringLiteral("00:00:01"), QStringLiteral("1")));
    // That many days do not fit in the tick range, so the call is refused before it reaches the
    // setter and leaves no record; four calls remain.
    EXPECT_FALSE(DateTime::modifySynchroTime(1, QString(), QStringLiteral("2147483647")));

    ASSERT_EQ(recorder.calls.size(), 4u);
    const qint64 target = date(4, 3, 2021) + hms(8, 0, 0);
    EXPECT_EQ(recorder.calls[0].abs, target);
    EXPECT_EQ(recorder.calls[0].rel, target - confirmedAt);
    // Tells the setter to go by the distance; the target is passed along beside it. Setting an
    // absolute tick, as with 777, turns this on.
    EXPECT_FALSE(recorder.calls[0].useAbs);
    EXPECT_EQ(recorder.calls[1].abs, 777);
    EXPECT_TRUE(recorder.calls[1].useAbs);
    // For a change by a distance, the absolute value passed along is the clock's current reading,
    // here the fixed 1000.
    EXPECT_EQ(recorder.calls[2].abs, 1000);
    EXPECT_EQ(recorder.calls[2].rel, 100);
    EXPECT_EQ(recorder.calls[3].rel, -(SEC + DAY));
}

TEST_F(ClockTest, FailedSettingReportsFalse)
{
    // A setter that answers every call with failure.
    TickSetterRecorder recorder(false);
    EXPECT_FALSE(DateTime::setDateTime(777));
    bool queued = false;
    EXPECT_EQ(setOnScreen(0, hms(8, 0, 0), 2021, 3, 4, &queued), std::vector<bool>{false});
    // True although the setting fails: the return value says only that the queue took it, and the
    // signal brings the result.
    EXPECT_TRUE(queued);
    // A date that does not exist is not asked for at all.
    EXPECT_TRUE(setOnScreen(0, hms(8, 0, 0), 2021, 2, 29, &queued).empty());
    // 29 February 2021 is refused at once, without a signal and without a call to the setter, so
    // the count below stays at 2.
    EXPECT_FALSE(queued);
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// Neither the synchronisation screen nor the program's start waits while
// the timing daemon holds its answer to a clock setting; the start's
// absolute value is not left behind by the time it waited in the queue.
TEST_F(ClockTest, SettingsFromTheGuiThreadNeverWaitForTheTimingDaemon)
{
    useClock([] { return 1000; });
    rt::AnswerGate gate;
    // Filled on the worker and read here only after waitForSettings, so it needs no lock.
    std::vector<TickSetCall> calls;
    Vt::Korvex::BizHW::TickCounter::instance().setSetter([&](qint64 a, qint64 r, bool u) {
        // Holds the worker here while the gate is closed, standing for a daemon that does not
        // answer.
        gate.pass();
        calls.push_back({a, r, u});
        return true;
    });
    DateTime screen;
    std::vector<bool> outcomes;
    QObject::connect(&screen, &DateTime::dateTimeSet, [&](bool ok) { outcomes.push_back(ok); });
    gate.close();
    // Returning means that the setting was only queued. The function that opens the gate must not
    // have run by then, as the check below still expects a setter held in it.
    EXPECT_TRUE(rt::returnsWhileHeld([&] { EXPECT_TRUE(screen.setDateTime(0, hms(8, 0, 0), 2021, 3, 4)); },
                                     [&] { gate.open(); }));
    EXPECT_TRUE(rt::returnsWhileHeld([&] { DateTime::setDateTimeLater(5 * DAY); }, [&] { gate.open(); }));
    EXPECT_TRUE(rt::returnsWhileHeld([&] { DateTime::modifySynchroTimeLater(-7); }, [&] { gate.open(); }));
    // Held while the start's value waits behind the screen's setting.
    ASSERT_TRUE(rt::waitFor([&] { return gate.holding() == 1; }));
    // Makes the start's value wait at least 30 ms in the queue, a delay the check on its ticks can
    // measure.
    QThread::msleep(30);
    gate.open();
    ASSERT_TRUE(DateTime::waitForSettings(20000));
    QCoreApplication::sendPostedEvents();
    // The setter refers to the gate and the list on this stack, so it has to be taken out before
    // they go. By now the queue is empty and nothing calls it.
    Vt::Korvex::BizHW::TickCounter::instance().setSetter({});
    // Only the setting asked for by the screen is answered to it; the two made later on their own
    // send it nothing.
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].abs, date(4, 3, 2021) + hms(8, 0, 0));
    EXPECT_TRUE(calls[1].useAbs);
    // 30 ms are 1500 ticks, and they must have been added to the start's value. Only a lower bound
    // can be checked, as the wait may take longer.
    EXPECT_GE(calls[1].abs, 5 * DAY + 30 * 50);
    // A distance stays right however long it waits, so nothing is added to it.
    EXPECT_EQ(calls[2].rel, -7);
}

// A screen that keeps asking while the timing daemon holds its answer: the
// queue takes a bounded number of settings, each of them answered; one
// refused says so at once (false), so no screen waits for an answer that
// never comes.
TEST_F(ClockTest, EverySettingTakenIsAnsweredAndTheRestRefusedAtOnce)
{
    useClock([] { return 1000; });
    rt::AnswerGate gate;
    // Counted on the worker, hence atomic; answers is counted on this thread when the posted
    // events are sent, so a plain int will do.
    std::atomic<int> made{0};
    Vt::Korvex::BizHW::TickCounter::instance().setSetter([&](qint64, qint64, bool) {
        gate.pass();
        ++made;
        return true;
    });
    DateTime screen;
    int answers = 0;
    QObject::connect(&screen, &DateTime::dateTimeSet, [&](bool) { ++answers; });
    // Closed before the first request, since a worker that kept emptying the queue would never let
    // it reach its bound.
    gate.close();
    int taken = 0;
    for (int i = 0; i < 200; ++i)
        taken += screen.setDateTime(0, hms(8, 0, 0), 2021, 3, 4);
    // The bound, and the one the worker may already hold.
    EXPECT_GE(taken, Vt::Korvex::UI::FacadeWorker::MAX_PENDING_UNKEYED);
    // The worker may have taken one setting out before the queue filled up. That depends on
    // timing, so the test allows a range of two values.
    EXPECT_LE(taken, Vt::Korvex::UI::FacadeWorker::MAX_PENDING_UNKEYED + 1);
    gate.open();
    ASSERT_TRUE(DateTime::waitForSettings(20000));
    QCoreApplication::sendPostedEvents();
    Vt::Korvex::BizHW::TickCounter::instance().setSetter({});
    // Each setting taken reached the setter exactly once and, by the next line, was answered
    // exactly once; the refused ones did neither.
    EXPECT_EQ(made, taken);
    EXPECT_EQ(answers, taken);
}

}  // namespace
