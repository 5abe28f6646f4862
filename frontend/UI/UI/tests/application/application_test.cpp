// The application object without screens: settings loading and storing,
// preference setters, computed format strings, wait-box signals, shutdown.
#include "Application.h"
#include "Sema.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vt::Korvex::UI;
namespace Keys = SettingsKeys;

namespace {

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path() const { return dir.filePath(QStringLiteral("Cadrix.ini")); }

    void store(std::initializer_list<std::pair<QString, QVariant>> values)
    {
        QSettings file(path(), QSettings::IniFormat);
        for (const auto& [key, value] : values)
            file.setValue(key, value);
    }

    QVariant stored(const QString& key) const
    {
        QSettings file(path(), QSettings::IniFormat);
        return file.value(key);
    }

    std::unique_ptr<Application> make()
    {
        AppSettings::Clocks clocks{[] { return qint64(80000000000000); }, [] { return qint64(80000000000000); },
                                   [](qint64) {}};
        auto app = std::make_unique<Application>(nullptr, nullptr, dir.path(), nullptr, nullptr, path(), clocks);
        app->init();
        return app;
    }

    QTemporaryDir dir;
};

struct FormatCase {
    int date;
    int time;
    const char* dateString;
    const char* timeString;
    const char* dateTimeString;
};

TEST_F(ApplicationTest, FormatStrings)
{
    const FormatCase cases[] = {
        {0, 0, "dd/MM/yyyy", "HH:mm:ss", "dd/MM/yyyy HH:mm:ss"},
        {1, 1, "MM/dd/yyyy", "hh:mm:ssap", "MM/dd/yyyy hh:mm:ssap"},
        {0, 1, "dd/MM/yyyy", "hh:mm:ssap", "dd/MM/yyyy hh:mm:ssap"},
        {1, 0, "MM/dd/yyyy", "HH:mm:ss", "MM/dd/yyyy HH:mm:ss"},
    };
    auto app = make();
    for (const auto& c : cases) {
        app->setDateFormat(c.date);
        app->setTimeFormat(c.time);
        EXPECT_EQ(app->getDateFormatString(), QLatin1String(c.dateString));
        EXPECT_EQ(app->getTimeFormatString(), QLatin1String(c.timeString));
        EXPECT_EQ(app->getDateTimeFormatString(), QLatin1String(c.dateTimeString));
    }
}

TEST_F(ApplicationTest, PreferenceSettersStoreAndSignalOnlyOnChange)
{
    auto app = make();
    QSignalSpy dateFormat(app.get(), &Application::dateFormatChanged);
    QSignalSpy dateTimeFormat(app.get(), &Application::dateTimeFormatStringChanged);
    QSignalSpy contrast(app.get(), &Application::isHighContrastChanged);
    app->setDateFormat(1);
    app->setDateFormat(1);
    app->setIsHighContrast(true);
    app->setIsHighContrast(true);
    // Out of range from a screen: refused, nothing stored.
    app->setDateFormat(7);
    EXPECT_EQ(dateFormat.count(), 1);
    EXPECT_EQ(dateTimeFormat.count(), 1);
    EXPECT_EQ(contrast.count(), 1);
    app->saveSettings();
    EXPECT_EQ(stored(Keys::DateFormat).toInt(), 1);
    EXPECT_EQ(stored(Keys::IsHighContrast).toString(), QStringLiteral("true"));

    // Flags written through a field: some signal on change only, some always.
    QSignalSpy timing(app.get(), &Application::isInTimingMenuChanged);
    QSignalSpy check(app.get(), &Application::isCheckSynchroChanged);
    app->setIsInTimingMenu(false);
    app->setIsCheckSynchro(false);
    EXPECT_EQ(timing.count(), 0);
    EXPECT_EQ(check.count(), 1);
    EXPECT_TRUE(app->getEnabledSyncGPS());
}

TEST_F(ApplicationTest, SynchronisedFlagGoesToDiskAtOnce)
{
    auto app = make();
    app->setIsSynchronized(true);
    EXPECT_EQ(stored(Keys::IsSynchronized).toString(), QStringLiteral("true"));
}

TEST_F(ApplicationTest, WaitBoxSignals)
{
    auto app = make();
    QSignalSpy spy(app.get(), &Application::waitPleaseChanged);
    app->showWaitPlease();
    app->showWaitPlease(true);
    app->hideWaitPlease();
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{true, false, true}));
    EXPECT_EQ(spy.at(1), (QList<QVariant>{true, true, true}));
    EXPECT_EQ(spy.at(2), (QList<QVariant>{false, false, false}));
}

TEST_F(ApplicationTest, LoadSettingsRangeChecksTheFile)
{
    store({{Keys::CurrentLanguage, 42},
           {Keys::DateFormat, 1},
           {Keys::TimeFormat, -3},
           {Keys::RepetitionTimeIndex, 9},
           {Keys::RepetitionTime2, QStringLiteral("junk")},
           {Keys::RepetitionTime3, 4500000},
           {Keys::DisplayboardMode, 5},
           {Keys::DisplayboardTimeColor, 7},
           {Keys::OffMode, 99},
           {Keys::SequenceMode, 2},
           {Keys::IsShowTimeOfDay, false},
           {Keys::Version, QStringLiteral("1.3.0")}});
    auto app = make();
    EXPECT_EQ(app->getCurrentLanguage(), LumoraEnum::NO_LANGUAGE);
    EXPECT_EQ(app->getDateFormat(), 1);
    EXPECT_EQ(app->getTimeFormat(), 0);
    EXPECT_EQ(app->getRepetitionTimeIndex(), 0);
    EXPECT_EQ(app->getRepetitionTime2(), AppSettings::DEFAULT_REPETITION_TIME2);
    EXPECT_EQ(app->getRepetitionTime3(), 4500000);
    EXPECT_EQ(app->getDisplayboardMode(), 0);
    EXPECT_EQ(app->getDisplayboardTimeColor(), 2);
    ASSERT_NE(app->getSema(), nullptr);
    EXPECT_EQ(app->getSema()->offMode, SemaEnum::SEMA_OFF_MODE_BLINKING_RED);
    EXPECT_EQ(app->getSema()->sequenceMode, SemaEnum::SEQUENCE_MODE_AUTOSTART);
    EXPECT_FALSE(app->getSema()->isShowTimeOfDay);
}

TEST_F(ApplicationTest, RepetitionIndexStoredAndSignalledEvenWhenItWrapsBack)
{
    auto app = make();
    QSignalSpy spy(app.get(), &Application::repetitionTimeIndexChanged);
    app->setRepetitionTimeIndex(3);
    EXPECT_EQ(app->getRepetitionTimeIndex(), 0);
    EXPECT_EQ(spy.count(), 1);
    app->saveSettings();
    EXPECT_EQ(stored(Keys::RepetitionTimeIndex).toInt(), 0);

    app->setRepetitionTime2(0);
    app->setRepetitionTimeIndex(1);
    EXPECT_EQ(app->getRepetitionTimeIndex(), 2);
    EXPECT_EQ(app->getRepetitionTime(), AppSettings::DEFAULT_REPETITION_TIME3);
}

TEST_F(ApplicationTest, OfferWithoutAWindowKeepsTheStoredVersion)
{
    store({{Keys::Version, QStringLiteral("1.2.25")}});
    {
        auto app = make();
        EXPECT_TRUE(AppSettings::offersFactoryReset(app->startupMarks()));
        app->aboutToQuit();
    }
    // No window to ask in: offered again next time.
    EXPECT_EQ(stored(Keys::Version).toString(), QStringLiteral("1.2.25"));
}

TEST_F(ApplicationTest, AboutToQuitLeavesACorrectCloseOnDisk)
{
    auto app = make();
    EXPECT_EQ(stored(Keys::ApplicationCorrectlyClosed).toString(), QStringLiteral("false"));
    QSignalSpy closing(app.get(), &Application::isClosingChanged);
    app->aboutToQuit();
    EXPECT_TRUE(app->getIsClosing());
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(stored(Keys::ApplicationCorrectlyClosed).toString(), QStringLiteral("true"));
}

}  // namespace
