#include "AppSettings.h"

#include "VtException.h"

#include <QDebug>

#include <exception>

namespace Vt {
namespace Korvex {
namespace UI {

using Exceptions::inlineExceptionHandler;

namespace {
const QVersionNumber kFirstVersionWithNewDefaults(1, 2, 26);
}

QVersionNumber AppSettings::parseVersion(const QString& text)
{
    QVersionNumber version = QVersionNumber::fromString(text.trimmed());
    return version.isNull() ? QVersionNumber(0, 0, 0) : version;
}

AppSettings::StartupMarks AppSettings::startupChecks(QSettings& settings, const QString& currentVersion,
                                                     const Clocks& clocks)
{
    StartupMarks marks;
    marks.currentVersion = parseVersion(currentVersion);

    try {
        bool closed = true;
        if (readBool(settings, SettingsKeys::ApplicationCorrectlyClosed, &closed))
            marks.isApplicationCorrectlyClosed = closed;
        // A crash or power loss from here on leaves false behind.
        settings.setValue(SettingsKeys::ApplicationCorrectlyClosed, false);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "Application", __FILE__, __LINE__);
    }

    try {
        if (settings.contains(SettingsKeys::Version))
            marks.oldVersion = parseVersion(settings.value(SettingsKeys::Version).toString());
        marks.isNewVersion = marks.oldVersion != marks.currentVersion;
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "Application", __FILE__, __LINE__);
    }

    try {
        // The counter compared with the system clock in the middle of the
        // reading (reading it takes a while).
        const auto unitAhead = [&clocks] {
            const qint64 before = clocks.systemTicks();
            const qint64 unit = clocks.unitTicks();
            const qint64 after = clocks.systemTicks();
            return unit - (before + (after - before) / 2);
        };
        const qint64 difference = unitAhead();
        const bool clocksDisagree = difference > CLOCK_AGREEMENT_TICKS || difference < -CLOCK_AGREEMENT_TICKS;
        if (marks.isApplicationCorrectlyClosed || clocksDisagree) {
            // A value read now reaches the timing daemon a while later and
            // would leave the counter behind by that time (after a GPS sync
            // an offset the daemon then has to correct). A counter that is
            // close is moved by a fresh difference, which does not age; one
            // that is far off is set first.
            if (clocksDisagree)
                clocks.setUnitTicks(clocks.systemTicks());
            const qint64 rest = -unitAhead();
            if (rest != 0 && rest <= CLOCK_AGREEMENT_TICKS && rest >= -CLOCK_AGREEMENT_TICKS)
                clocks.shiftUnitTicks(rest);
            marks.clockRestored = true;
            settings.setValue(SettingsKeys::IsSynchronized, false);
        } else {
            // Restarted while the timing unit kept its time: keep the state.
            bool synchronized = false;
            if (readBool(settings, SettingsKeys::IsSynchronized, &synchronized))
                marks.isSynchronized = synchronized;
            else
                settings.setValue(SettingsKeys::IsSynchronized, false);
        }
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "Application", __FILE__, __LINE__);
    }
    return marks;
}

bool AppSettings::offersFactoryReset(const StartupMarks& marks)
{
    return marks.isNewVersion && marks.oldVersion < kFirstVersionWithNewDefaults;
}

void AppSettings::storeVersion(QSettings& settings, const QVersionNumber& version)
{
    settings.setValue(SettingsKeys::Version, version.toString());
}

bool AppSettings::readInt64(const QSettings& settings, const QString& key, qint64 min, qint64 max, qint64* out)
{
    if (!settings.contains(key))
        return false;
    const QVariant value = settings.value(key);
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok || number < min || number > max) {
        qWarning() << "Settings:" << key << "holds" << value.toString().left(32) << "outside" << min << "to" << max
                   << "- ignored";
        return false;
    }
    *out = number;
    return true;
}

bool AppSettings::readInt(const QSettings& settings, const QString& key, int min, int max, int* out)
{
    qint64 number = 0;
    if (!readInt64(settings, key, min, max, &number))
        return false;
    *out = static_cast<int>(number);
    return true;
}

bool AppSettings::readBool(const QSettings& settings, const QString& key, bool* out)
{
    if (!settings.contains(key))
        return false;
    // Conversion as QVariant does it: unconvertible text is false.
    *out = settings.value(key).toBool();
    return true;
}

bool AppSettings::readLanguage(const QSettings& settings, int* out)
{
    return readInt(settings, SettingsKeys::CurrentLanguage, 0, 2, out);
}

bool AppSettings::readDisplayboardTimeColor(const QSettings& settings, int* out)
{
    int color = 0;
    if (!readInt(settings, SettingsKeys::DisplayboardTimeColor, 0, 7, &color))
        return false;
    *out = color == 7 ? 2 : color;
    return true;
}

qint64 AppSettings::repetitionTimeOf(int index, const qint64 (&times)[3])
{
    if (index == 1)
        return times[1];
    if (index == 2)
        return times[2];
    return times[0];
}

int AppSettings::searchRepetitionIndex(int current, int value, const qint64 (&times)[3], qint64 minTime)
{
    if (value == current)
        return current;
    const int step = current > value ? -1 : 1;
    // The candidate is wrapped into 0-2 before it is tried, so at most four
    // candidates are tried before the start index comes round again.
    int candidate = value;
    for (int tries = 0; tries < 4; ++tries) {
        if (candidate > 2)
            candidate = 0;
        else if (candidate < 0)
            candidate = 2;
        const qint64 time = times[candidate];
        if (time != 0 && time >= minTime)
            return candidate;
        if (candidate == current)
            return candidate;
        candidate += step;
    }
    return current;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
