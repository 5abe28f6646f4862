#include "AppSettings.h"

#include "VtException.h"

#include <QDebug>

#include <exception>
#include <limits>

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

namespace {

// A number as the settings file holds it: decimal text, a '-' only in front
// of a negative one (QSettings writes no '+', no blank, nothing behind), or
// a number the settings object still holds as one.
bool storedInteger(const QVariant& value, qint64* out)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        *out = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *out = value.toLongLong();
        return true;
    case QMetaType::QString: {
        const QString text = value.toString();
        const int from = text.startsWith(QLatin1Char('-')) ? 1 : 0;
        if (text.size() == from || text.size() - from > 18)
            return false;
        for (int i = from; i < text.size(); ++i)
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
                return false;
        *out = text.toLongLong();
        return true;
    }
    default:
        return false;
    }
}

// A bool as the settings file holds it: the words true and false.
bool storedBool(const QVariant& value, bool* out)
{
    if (value.userType() == QMetaType::Bool) {
        *out = value.toBool();
        return true;
    }
    if (value.userType() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    if (text != QLatin1String("true") && text != QLatin1String("false"))
        return false;
    *out = text == QLatin1String("true");
    return true;
}

QString shown(const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(',')).left(32);
    return value.toString().left(32);
}

}  // namespace

bool AppSettings::readInt64(const QSettings& settings, const QString& key, qint64 min, qint64 max, qint64* out)
{
    if (!settings.contains(key))
        return false;
    const QVariant value = settings.value(key);
    qint64 number = 0;
    if (!storedInteger(value, &number) || number < min || number > max) {
        qWarning() << "Settings:" << key << "holds" << shown(value) << "- not a number from" << min << "to" << max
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
    const QVariant value = settings.value(key);
    if (!storedBool(value, out)) {
        qWarning() << "Settings:" << key << "holds" << shown(value) << "- neither true nor false - ignored";
        return false;
    }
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
