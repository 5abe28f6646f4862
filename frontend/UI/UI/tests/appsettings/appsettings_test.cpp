// Settings file rules: the start-up matrix, the version offer, range checks
// and the repetition-time choice.
#include "AppSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using Vt::Korvex::UI::AppSettings;
namespace Keys = Vt::Korvex::UI::SettingsKeys;

namespace {

// Gives each test its own temporary directory, so a test starts without a settings file. The file
// is written through one QSettings object, used through a second and checked through a third.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("Cadrix.ini")); }

    QTemporaryDir dir;
};

// Both clocks run on; a request to the timing daemon takes `delay` ticks
// before it acts on the counter, a reading of the counter `readTime`, half
// of it before the value is taken.
struct ClockRecorder {
    // Both counters start equal, so a test moves unit alone to create a difference. 2500 ticks for
    // 50 ms make 50 ticks per millisecond, so one tick is 20 µs.
    qint64 system = 80000000000000LL;
    qint64 unit = 80000000000000LL;
    qint64 delay = 2500;  // 50 ms
    qint64 readTime = 200;
    int requests = 0;
    void pass(qint64 ticks)
    {
        system += ticks;
        unit += ticks;
    }
    // The functions capture this, so the recorder must outlive the returned Clocks. They are
    // matched by position: read the system clock, read the counter, set the counter, shift the
    // counter.
    AppSettings::Clocks clocks()
    {
        return {[this] { return system; },
                [this] {
                    // A reading is sampled in the middle of its 200 ticks. A system time read just
                    // before the call is 100 ticks older than the sample and one read just after
                    // it 100 ticks newer, so the midpoint of the two matches the sample.
                    pass(readTime / 2);
                    const qint64 value = unit;
                    pass(readTime - readTime / 2);
                    return value;
                },
                [this](qint64 t) {
                    // The target is applied 2500 ticks after it was sent. Sending the current
                    // system time unchanged would leave the counter 50 ms behind, because the
                    // system clock moves on during the delay.
                    ++requests;
                    pass(delay);
                    unit = t;
                },
                [this](qint64 d) {
                    // A shift is immune to the delay, since both counters advance by it: with the
                    // counter 1587 behind, a shift of 1587 lands exactly on the system clock
                    // however late it is applied.
                    ++requests;
                    pass(delay);
                    unit += d;
                }};
    }
};

// std::nullopt: the key is absent from the file.
struct MatrixCase {
    const char* name;
    std::optional<bool> storedClosed;
    qint64 unitMinusSystem;
    std::optional<bool> storedSynchronized;
    bool expectClockSet;
    bool expectSynchronized;
};

class StartupMatrix : public SettingsFile, public ::testing::WithParamInterface<MatrixCase>
{};

TEST_P(StartupMatrix, ClockAndSynchronisedFlag)
{
    const MatrixCase& c = GetParam();
    {
        // The scope matters: the QSettings destructor writes pending values out, so the file is
        // complete before the code under test opens it.
        QSettings file(path(), QSettings::IniFormat);
        // Tests for presence, not for the value: a stored false is written too, and only
        // std::nullopt leaves the key out.
        if (c.storedClosed)
            file.setValue(Keys::ApplicationCorrectlyClosed, *c.storedClosed);
        if (c.storedSynchronized)
            file.setValue(Keys::IsSynchronized, *c.storedSynchronized);
    }
    ClockRecorder clock;
    clock.unit = clock.system + c.unitMinusSystem;

    QSettings settings(path(), QSettings::IniFormat);
    const auto marks = AppSettings::startupChecks(settings, QStringLiteral("1.3.0"), clock.clocks());
    settings.sync();

    EXPECT_EQ(marks.isApplicationCorrectlyClosed, c.storedClosed.value_or(true));
    EXPECT_EQ(clock.requests > 0, c.expectClockSet);
    if (c.expectClockSet) {
        // The counter meets the system clock although each request lands late.
        EXPECT_EQ(clock.unit, clock.system);
    } else {
        // Without a request the offset must survive to the tick, because readings move both
        // counters equally.
        EXPECT_EQ(clock.unit - clock.system, c.unitMinusSystem);
    }
    EXPECT_EQ(marks.isSynchronized, c.expectSynchronized);

    QSettings reread(path(), QSettings::IniFormat);
    // A crash from now on leaves "not closed correctly" behind.
    EXPECT_EQ(reread.value(Keys::ApplicationCorrectlyClosed).toString(), QStringLiteral("false"));
    // toBool() gives false for an absent key as well, so presence is checked first. In the row
    // without a stored flag the start-up itself must have written it.
    ASSERT_TRUE(reread.contains(Keys::IsSynchronized));
    EXPECT_EQ(reread.value(Keys::IsSynchronized).toBool(), c.expectSynchronized);
}

// The limit is 3000000 ticks / 50 per ms = 60000 ms and still counts as agreeing, in both
// directions; one tick more makes the clock be set and clears the synchronised flag. In the last
// row the counter starts at 80000000000000 - 80000000000000 = 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupMatrix,
    ::testing::Values(
        // After a correct close the clock always comes from the system clock
        // (nothing to send when they are equal).
        MatrixCase{"ClosedUnitBehind", true, -1587, true, true, false},
        MatrixCase{"ClosedFlagAbsent", std::nullopt, 1200, true, true, false},
        MatrixCase{"ClosedClocksEqual", true, 0, true, false, false},
        // A crash while the timing unit kept its time keeps the stored flag.
        MatrixCase{"CrashAgreeSynced", false, 0, true, false, true},
        MatrixCase{"CrashAgreeNotSynced", false, 0, false, false, false},
        MatrixCase{"CrashAgreeFlagAbsent", false, 0, std::nullopt, false, false},
        MatrixCase{"CrashAtLimitAhead", false, 3000000, true, false, true},
        MatrixCase{"CrashAtLimitBehind", false, -3000000, true, false, true},
        // More than 60 s apart either way: the unit lost its time.
        MatrixCase{"CrashJustAhead", false, 3000001, true, true, false},
        MatrixCase{"CrashJustBehind", false, -3000001, true, true, false},
        MatrixCase{"CrashFarBehind", false, -80000000000000LL, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* name;
    std::optional<const char*> stored;
    bool isNew;
    bool offer;
    const char* oldVersion;
};

class VersionOffer : public SettingsFile, public ::testing::WithParamInterface<VersionCase>
{};

// Runs in two stages: after the start-up checks the file must hold what it held before, and only
// after storeVersion() does it hold the running version.
TEST_P(VersionOffer, ComparesAndLeavesTheStoredVersionAlone)
{
    const VersionCase& c = GetParam();
    if (c.stored) {
        QSettings file(path(), QSettings::IniFormat);
        file.setValue(Keys::Version, QString::fromLatin1(*c.stored));
    }
    ClockRecorder clock;
    QSettings settings(path(), QSettings::IniFormat);
    const auto marks = AppSettings::startupChecks(settings, QStringLiteral("1.3.0"), clock.clocks());
    EXPECT_EQ(marks.isNewVersion, c.isNew);
    EXPECT_EQ(AppSettings::offersFactoryReset(marks), c.offer);
    EXPECT_EQ(marks.oldVersion.toString(), QString::fromLatin1(c.oldVersion));

    // The stored version changes only once the offer has been answered.
    settings.sync();
    QSettings reread(path(), QSettings::IniFormat);
    // On a first run the key must still be missing here. Writing it early would make the next
    // start see the same version and lose the offer.
    EXPECT_EQ(reread.contains(Keys::Version), c.stored.has_value());
    if (c.stored) {
        EXPECT_EQ(reread.value(Keys::Version).toString(), QString::fromLatin1(*c.stored));
    }

    AppSettings::storeVersion(settings, marks.currentVersion);
    settings.sync();
    QSettings after(path(), QSettings::IniFormat);
    EXPECT_EQ(after.value(Keys::Version).toString(), QStringLiteral("1.3.0"));
}

// A newer version alone does not bring the offer: 1.2.25 still gets it, 1.2.26 no longer does. The
// 1.2.100 row shows that the parts are compared as numbers, since as text "1.2.100" would sort
// before "1.2.25" and get the offer.
INSTANTIATE_TEST_SUITE_P(Table, VersionOffer,
                         ::testing::Values(VersionCase{"FirstRun", std::nullopt, true, true, "0.0.0"},
                                           VersionCase{"From1_2_25", "1.2.25", true, true, "1.2.25"},
                                           VersionCase{"From1_2_26", "1.2.26", true, false, "1.2.26"},
                                           VersionCase{"From1_2_100", "1.2.100", true, false, "1.2.100"},
                                           VersionCase{"SameVersion", "1.3.0", false, false, "1.3.0"},
                                           VersionCase{"Unreadable", "garbage", true, true, "0.0.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, MissingOrUnreadableFileBehavesAsEmpty)
{
    ClockRecorder clock;
    // The counter starts 100 ticks behind, so equality afterwards shows that the clock was set,
    // which follows from an absent close flag counting as a correct close. The missing version
    // likewise brings the offer.
    clock.unit -= 100;
    QSettings settings(dir.filePath(QStringLiteral("no/such/dir/Cadrix.ini")), QSettings::IniFormat);
    const auto marks = AppSettings::startupChecks(settings, QStringLiteral("1.3.0"), clock.clocks());
    EXPECT_TRUE(marks.isApplicationCorrectlyClosed);
    EXPECT_EQ(clock.unit, clock.system);
    EXPECT_TRUE(AppSettings::offersFactoryReset(marks));
}

// Values from the file are range-checked before use; a rejected or absent
// value leaves the field as it was (here: -1).
struct RangeCase {
    const char* name;
    QString key;
    QVariant stored;  // invalid: absent
    int expected;
};

class RangeChecks : public SettingsFile, public ::testing::WithParamInterface<RangeCase>
{};

TEST_P(RangeChecks, IntegersAndEnumerations)
{
    const RangeCase& c = GetParam();
    {
        QSettings file(path(), QSettings::IniFormat);
        if (c.stored.isValid())
            file.setValue(c.key, c.stored);
    }
    QSettings settings(path(), QSettings::IniFormat);
    int value = -1;
    // The key picks the reader: language and colour have readers with their own sets of valid
    // values, while the other keys go through readInt with the inclusive range 0 to 2.
    if (c.key == Keys::CurrentLanguage)
        AppSettings::readLanguage(settings, &value);
    else if (c.key == Keys::DisplayboardTimeColor)
        AppSettings::readDisplayboardTimeColor(settings, &value);
    else
        AppSettings::readInt(settings, c.key, 0, 2, &value);
    EXPECT_EQ(value, c.expected);
}

// 4294967296 is 2^32; cut to 32 bits it would become 0 and pass the range check, so that row shows
// that the full number is checked. The bool row fails because the file holds the word true, not a
// number. Colour 7 is the one value here that loads as a different one, 2.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeChecks,
    ::testing::Values(RangeCase{"IndexInRange", Keys::RepetitionTimeIndex, 2, 2},
                      RangeCase{"IndexTooLarge", Keys::RepetitionTimeIndex, 3, -1},
                      RangeCase{"IndexNegative", Keys::RepetitionTimeIndex, -1, -1},
                      RangeCase{"IndexText", Keys::RepetitionTimeIndex, QStringLiteral("two"), -1},
                      RangeCase{"IndexAbsent", Keys::RepetitionTimeIndex, QVariant(), -1},
                      RangeCase{"IndexHuge", Keys::RepetitionTimeIndex, QStringLiteral("4294967296"), -1},
                      // Read as the file holds numbers: decimal text and a
                      // '-' only, nothing around.
                      RangeCase{"IndexAsText", Keys::RepetitionTimeIndex, QStringLiteral("1"), 1},
                      RangeCase{"IndexSigned", Keys::RepetitionTimeIndex, QStringLiteral("+2"), -1},
                      RangeCase{"IndexBlankInFront", Keys::RepetitionTimeIndex, QStringLiteral(" 2"), -1},
                      RangeCase{"IndexLeftover", Keys::RepetitionTimeIndex, QStringLiteral("2x"), -1},
                      RangeCase{"IndexFraction", Keys::RepetitionTimeIndex, QStringLiteral("1.0"), -1},
                      RangeCase{"IndexEmpty", Keys::RepetitionTimeIndex, QStringLiteral(""), -1},
                      RangeCase{"IndexList", Keys::RepetitionTimeIndex, QStringList{"1", "2"}, -1},
                      RangeCase{"IndexBool", Keys::RepetitionTimeIndex, true, -1},
                      RangeCase{"LanguageGerman", Keys::CurrentLanguage, 2, 2},
                      RangeCase{"LanguageNone", Keys::CurrentLanguage, 99, -1},
                      RangeCase{"LanguageUnknown", Keys::CurrentLanguage, 3, -1},
                      RangeCase{"ColorGreen", Keys::DisplayboardTimeColor, 2, 2},
                      RangeCase{"ColorWhiteLoadsAsGreen", Keys::DisplayboardTimeColor, 7, 2},
                      RangeCase{"ColorBlue", Keys::DisplayboardTimeColor, 4, 4},
                      RangeCase{"ColorOutOfRange", Keys::DisplayboardTimeColor, 8, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Bools as the file holds them, the words true and false; any other value
// is ignored, never read as true.
TEST_F(SettingsFile, BoolsAreTheWordsTrueAndFalse)
{
    // read is the expected return value, value the expected output afterwards. An ignored entry
    // leaves the output at its initial false. The integer 1 and the text "1" look the same in the
    // file and are both ignored.
    const struct {
        QVariant stored;
        bool read;
        bool value;
    } rows[] = {
        {true, true, true},
        {false, true, false},
        {QStringLiteral("true"), true, true},
        {QStringLiteral("false"), true, false},
        {QStringLiteral("yes"), false, false},
        {QStringLiteral("True"), false, false},
        {QStringLiteral("1"), false, false},
        {QStringLiteral(" true"), false, false},
        {QStringLiteral(""), false, false},
        {1, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        {
            QSettings file(path(), QSettings::IniFormat);
            file.setValue(Keys::IsHighContrast, row.stored);
        }
        QSettings settings(path(), QSettings::IniFormat);
        bool value = false;
        EXPECT_EQ(AppSettings::readBool(settings, Keys::IsHighContrast, &value), row.read);
        EXPECT_EQ(value, row.value);
    }
}

// 4500000 ticks are 90 s and lie within the bounds. -50 is below the lower bound of 0, and the
// twenty-digit number exceeds the qint64 maximum of 9223372036854775807. A rejected read leaves
// its output at the starting value.
TEST_F(SettingsFile, RepetitionTimesAreBoundedTicks)
{
    {
        QSettings file(path(), QSettings::IniFormat);
        file.setValue(Keys::RepetitionTime1, 4500000);
        file.setValue(Keys::RepetitionTime2, QStringLiteral("-50"));
        file.setValue(Keys::RepetitionTime3, QStringLiteral("99999999999999999999"));
    }
    QSettings settings(path(), QSettings::IniFormat);
    qint64 t1 = 1, t2 = 2, t3 = 3;
    EXPECT_TRUE(AppSettings::readInt64(settings, Keys::RepetitionTime1, 0, AppSettings::MAX_REPETITION_TIME, &t1));
    EXPECT_FALSE(AppSettings::readInt64(settings, Keys::RepetitionTime2, 0, AppSettings::MAX_REPETITION_TIME, &t2));
    EXPECT_FALSE(AppSettings::readInt64(settings, Keys::RepetitionTime3, 0, AppSettings::MAX_REPETITION_TIME, &t3));
    EXPECT_EQ(t1, 4500000);
    EXPECT_EQ(t2, 2);
    EXPECT_EQ(t3, 3);
}

struct IndexCase {
    const char* name;
    int current;
    int value;
    qint64 times[3];
    qint64 minTime;
    int expected;
};

class RepetitionIndex : public ::testing::TestWithParam<IndexCase>
{};

TEST_P(RepetitionIndex, Search)
{
    const IndexCase& c = GetParam();
    EXPECT_EQ(AppSettings::searchRepetitionIndex(c.current, c.value, c.times, c.minTime), c.expected);
}

// A request past either end wraps to the other: 3 gives 0, -1 gives 2, and 100 also gives 0 rather
// than 100 modulo 3 = 1. Entries that are zero or shorter than minTime are passed over in the
// direction of the step: from 0 to 1 the search goes on to 2, from 2 to 1 it goes on to 0. If no
// entry qualifies, the current index is returned.
INSTANTIATE_TEST_SUITE_P(
    Table, RepetitionIndex,
    ::testing::Values(IndexCase{"Unchanged", 1, 1, {1500000, 3000000, 6000000}, 0, 1},
                      IndexCase{"PlainStep", 0, 1, {1500000, 3000000, 6000000}, 0, 1},
                      IndexCase{"WrapsAboveToZero", 0, 3, {1500000, 3000000, 6000000}, 0, 0},
                      IndexCase{"WrapsBelowToTwo", 0, -1, {1500000, 3000000, 6000000}, 0, 2},
                      IndexCase{"SkipsZeroForward", 0, 1, {1500000, 0, 6000000}, 0, 2},
                      IndexCase{"SkipsZeroBackward", 2, 1, {1500000, 0, 6000000}, 0, 0},
                      IndexCase{"SkipsTooShort", 0, 1, {1500000, 100, 6000000}, 200, 2},
                      IndexCase{"NoneValidKeepsStart", 0, 1, {0, 0, 0}, 0, 0},
                      IndexCase{"NoneLongEnoughKeepsStart", 2, 0, {10, 10, 10}, 1000, 2},
                      IndexCase{"FarOutOfRangeWraps", 1, 100, {1500000, 3000000, 6000000}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
