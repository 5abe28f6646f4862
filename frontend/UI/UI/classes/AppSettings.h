// The application settings file: start-up marks, range-checked reading of
// stored preferences and the repetition-time choice. Kept apart from the
// application object so the rules can be exercised on a plain QSettings.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVersionNumber>

#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

namespace SettingsKeys {
inline const QString CurrentLanguage = QStringLiteral("CurrentLanguage");
inline const QString DateFormat = QStringLiteral("DateFormat");
inline const QString TimeFormat = QStringLiteral("TimeFormat");
inline const QString IsHighContrast = QStringLiteral("isHighContrast");
inline const QString IsTapHandlerEnabled = QStringLiteral("IsTapHandlerEnabled");
inline const QString RepetitionTimeIndex = QStringLiteral("RepetitionTimeIndex");
inline const QString RepetitionTime1 = QStringLiteral("RepetitionTime1");
inline const QString RepetitionTime2 = QStringLiteral("RepetitionTime2");
inline const QString RepetitionTime3 = QStringLiteral("RepetitionTime3");
inline const QString DisplayboardMode = QStringLiteral("DisplayboardMode");
inline const QString DisplayboardTimeColor = QStringLiteral("DisplayboardTimeColor");
inline const QString IsSynchronized = QStringLiteral("IsSynchronized");
inline const QString ApplicationCorrectlyClosed = QStringLiteral("ApplicationCorrectlyClosed");
inline const QString Version = QStringLiteral("Version");
inline const QString VisualizationMode = QStringLiteral("VisualizationMode");
inline const QString IsShowTimeOfDay = QStringLiteral("IsShowTimeOfDay");
inline const QString IsCheckFalseStart = QStringLiteral("IsCheckFalseStart");
inline const QString IsGenerateStart = QStringLiteral("IsGenerateStart");
inline const QString OffMode = QStringLiteral("OffMode");
inline const QString IsSkipOutOfWindow = QStringLiteral("IsSkipOutOfWindow");
inline const QString IsRestartWithNextMinute = QStringLiteral("IsRestartWithNextMinute");
inline const QString DelayFalseStart = QStringLiteral("DelayFalseStart");
inline const QString SequenceMode = QStringLiteral("SequenceMode");
}  // namespace SettingsKeys

class AppSettings
{
public:
    static QString defaultFileName() { return QStringLiteral("/mnt/config/Cadrix.ini"); }

    // Clocks in ticks (20 us): the system clock in UTC, the timing unit's
    // clock, setting the timing unit's clock absolutely and moving it.
    struct Clocks {
        std::function<qint64()> systemTicks;
        std::function<qint64()> unitTicks;
        std::function<void(qint64)> setUnitTicks;
        std::function<void(qint64)> shiftUnitTicks;
    };

    // What the start-up checks found.
    struct StartupMarks {
        bool isApplicationCorrectlyClosed = true;
        bool isNewVersion = false;
        QVersionNumber oldVersion = QVersionNumber(0, 0, 0);
        QVersionNumber currentVersion;
        bool isSynchronized = false;
        bool clockRestored = false;
    };

    static constexpr qint64 CLOCK_AGREEMENT_TICKS = 3000000;  // 60 s
    static constexpr qint64 DEFAULT_REPETITION_TIME1 = 1500000;
    static constexpr qint64 DEFAULT_REPETITION_TIME2 = 3000000;
    static constexpr qint64 DEFAULT_REPETITION_TIME3 = 6000000;
    // Longest repetition time accepted from the file: one day in ticks.
    static constexpr qint64 MAX_REPETITION_TIME = 4320000000LL;

    // Reads and clears the correct-close mark, compares the stored version
    // with the running one and restores the clock or takes over the stored
    // synchronisation state. "Version" is left as it is: it is written by
    // storeVersion() once the factory-reset offer has been answered, so an
    // offer that could not be shown is made again at the next start.
    static StartupMarks startupChecks(QSettings& settings, const QString& currentVersion, const Clocks& clocks);

    // The stored version is older than the one that brought new defaults.
    static bool offersFactoryReset(const StartupMarks& marks);
    static void storeVersion(QSettings& settings, const QVersionNumber& version);

    static QVersionNumber parseVersion(const QString& text);

    // Strict, range-checked reads, for every settings file of the program:
    // true and *out set when the key holds a usable value. Numbers are read
    // as the file holds them (decimal text, '-' only for a negative one),
    // bools as the words true and false. A missing key, a value in another
    // form or outside [min, max] leaves *out alone (the latter two logged).
    static bool readInt(const QSettings& settings, const QString& key, int min, int max, int* out);
    static bool readInt64(const QSettings& settings, const QString& key, qint64 min, qint64 max, qint64* out);
    static bool readBool(const QSettings& settings, const QString& key, bool* out);
    // Language: 0-2 are languages, anything else leaves the value alone.
    static bool readLanguage(const QSettings& settings, int* out);
    // Panel time colour with the stored white (7) read as green (2).
    static bool readDisplayboardTimeColor(const QSettings& settings, int* out);

    // Index chosen by setRepetitionTimeIndex(value) from index current.
    static int searchRepetitionIndex(int current, int value, const qint64 (&times)[3], qint64 minTime);
    static qint64 repetitionTimeOf(int index, const qint64 (&times)[3]);
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
