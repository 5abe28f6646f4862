#pragma once

#include "LumoraEnum.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <boost/optional.hpp>
#include <functional>

namespace Vt {
namespace Korvex {
namespace UI {

// Calendar and clock on the tick scale (50 000 ticks per second since
// 1970-01-01 00:00:00); the QML type "DateTimeUtil".
class DateTime : public QObject
{
    Q_OBJECT
public:
    explicit DateTime(QObject* parent = nullptr) : QObject(parent) {}

    enum TimeConst : qint64 {
        QDMIL1 = 5,
        QMIL1 = 50,
        QCEN1 = 500,
        QDEC1 = 5000,
        QSEC1 = 50000,
        QMIN1 = 3000000,
        QH1 = 180000000,
        QH12 = 2160000000LL
    };
    Q_ENUM(TimeConst)

    static constexpr qint64 DAY = 4320000000LL;
    static constexpr int TIME_BUFFER_SIZE = 20;
    static constexpr int UPDATE_CHECK_SIZE = 14;

    // Where the current time comes from: the timing unit's counter (-1 when
    // unreadable) and the system clock. Tests install their own.
    struct Clock {
        std::function<qint64()> tuTicks;
        std::function<QDateTime()> systemUtc;
    };
    static void setClock(Clock clock);  // empty members restore the defaults

    // Clock
    Q_INVOKABLE static qint64 getDateTime();
    static qint64 getDateTime(qint64& dateTime);
    Q_INVOKABLE static qint64 getTime();
    Q_INVOKABLE static qint64 getDate();
    Q_INVOKABLE static int getDay();
    Q_INVOKABLE static int getMonth();
    Q_INVOKABLE static int getYear();
    static qint64 qDateTimeToTicks(const QDateTime& dateTime);
    // The screens: the counter is set so that `tick` becomes the given date
    // and time. The request to the timing daemon is queued (it never waits);
    // the outcome comes with dateTimeSet. False, and nothing queued, for a
    // date that does not exist or while the queue is full.
    Q_INVOKABLE bool setDateTime(qint64 tick, qint64 time, int year, int month, int day);
    // The same, waiting for the timing daemon (not on the GUI thread).
    static bool setDateTimeNow(qint64 tick, qint64 time, int year, int month, int day);
    static bool setDateTime(qint64 tickAbsTime);
    // Queued as above, without an answer: the program's start restores the
    // clock with these. The time the setting waited in the queue is added,
    // so the value does not age there.
    static void setDateTimeLater(qint64 tickAbsTime);
    static void modifySynchroTimeLater(qint64 value);
    // The program stops: a setting waiting for the timing daemon ends at
    // once, queued ones are dropped, none is made afterwards.
    static void stopSetting();
    // Tests: waits (bounded) until the queued settings are made.
    static bool waitForSettings(int timeoutMs);
    // Moves the counter by `value` ticks, waiting for the timing daemon:
    // not for the screens (modifySynchroTimeLater queues it).
    static bool modifySynchroTime(qint64 value);
    static bool modifySynchroTime(int sign, const QString& timeString, const QString& dateString);

    // Arithmetic
    Q_INVOKABLE static qint64 getOnlyDate(qint64 value);
    Q_INVOKABLE static qint64 getOnlyTime(qint64 value);
    static qint64 roundTimeLowPrecision(qint64 t);
    static void roundPrec(qint64& t, qint64 tr_p1, qint64 tr_p2);
    static void roundPrec(boost::optional<qint64>& t, qint64 tr_p1, qint64 tr_p2);

    // Calendar
    static void getDateToVector(qint64 value, unsigned* dateVector);
    static void getDateToVector(qint64 value, unsigned* dateVector, LumoraEnum::DateFormat format);
    static qint64 setDateFromVector(const unsigned* dateVector);
    Q_INVOKABLE static bool isLeapYear(int year);
    Q_INVOKABLE static bool isDateValid(int day, int month, int year);
    static void getTimeToVector(qint64 value, unsigned* timeVector, LumoraEnum::TimeFormat format);

    // Formatting. buffer holds at least TIME_BUFFER_SIZE characters,
    // updateCheck (optional) UPDATE_CHECK_SIZE.
    static int timeFormatter(qint64 dateTime, char* buffer, unsigned format = 0, bool onlySeconds = false,
                             bool noDots = false, char prefix = 0, bool proportionalFont = false,
                             char* updateCheck = nullptr);
    static int timeFormatter(const boost::optional<qint64>& dateTime, char* buffer, unsigned format = 0,
                             bool onlySeconds = false, bool noDots = false, char prefix = 0,
                             bool proportionalFont = false, char* updateCheck = nullptr);
    static QString displayTime(qint64 dateTime, unsigned format = 0, bool onlySeconds = false, bool noDots = false,
                               char prefix = 0, bool proportionalFont = false, char* updateCheck = nullptr);
    static QString displayTime(const boost::optional<qint64>& dateTime, unsigned format = 0,
                               bool onlySeconds = false, bool noDots = false, char prefix = 0,
                               bool proportionalFont = false, char* updateCheck = nullptr);
    static QString displayCronoTime(qint64 dateTime);
    static QString displayCronoTime(qint64 dateTime, unsigned precision);
    static QString displayRunningTime(qint64 dateTime, unsigned format = 0, bool onlySeconds = false,
                                      bool noDots = false, char prefix = 0, bool proportionalFont = false,
                                      char* updateCheck = nullptr);
    // An empty onlySeconds raises boost::bad_optional_access.
    static QString displayNetTime(qint64 dateTime, unsigned format, const boost::optional<bool>& onlySeconds);
    static QString displayNetTime(qint64 dateTime, unsigned format, bool onlySeconds);
    static QString displayTimeGap(qint64 dateTime, unsigned format, const boost::optional<bool>& onlySeconds);
    static QString displayTimeGap(qint64 dateTime, unsigned format, bool onlySeconds);
    Q_INVOKABLE static QString displayDate(qint64 dateTime);
    Q_INVOKABLE static QString resultTime(int sign, const QString& timeStringA, const QString& dateStringA,
                                          const QString& timeStringB, const QString& dateStringB);
    Q_INVOKABLE static QString resultDate(int sign, const QString& timeStringA, const QString& dateStringA,
                                          const QString& timeStringB, const QString& dateStringB);
    Q_INVOKABLE static bool checkTime(const QString& input, bool onlySeconds = false, char timeSeparator = ':',
                                      char decimalSeparator = '.');
    Q_INVOKABLE static bool checkDate(const QString& input, char dateSeparator = '/');
    Q_INVOKABLE static bool isEmptyDateTime(const QString& text);

    // Screens: an undefined or null time, or an undefined onlySeconds where
    // one is needed, gives an empty text instead of an exception.
    Q_INVOKABLE QString displayTime(const QVariant& dateTime, unsigned format = 0, bool onlySeconds = false,
                                    bool noDots = false) const;
    Q_INVOKABLE QString displayCronoTime(const QVariant& dateTime, unsigned precision = 0) const;
    Q_INVOKABLE QString displayRunningTime(const QVariant& dateTime, unsigned format = 0,
                                           bool onlySeconds = false) const;
    Q_INVOKABLE QString displayNetTime(const QVariant& dateTime, unsigned format,
                                       const QVariant& onlySeconds) const;
    Q_INVOKABLE QString displayTimeGap(const QVariant& dateTime, unsigned format,
                                       const QVariant& onlySeconds) const;

    // Reading texts
    static bool stringToTimeWithPoint(const QString& origText, qint64& time, bool onlySeconds, char timeSeparator,
                                      char decimalSeparator);
    static boost::optional<qint64> stringToTimeWithPoint(const QString& origText, bool onlySeconds,
                                                         char timeSeparator, char decimalSeparator);
    Q_INVOKABLE static qint64 stringToTimeWithPointQML(const QString& origText, bool onlySeconds = false,
                                                      char timeSeparator = ':', char decimalSeparator = '.');
    static bool stringToDateWithPoint(const QString& origText, qint64& date, char dateSeparator,
                                      LumoraEnum::DateFormat dateFormat, QString* resultText);
    Q_INVOKABLE static qint64 stringToDateWithPoint(const QString& origText, char dateSeparator = '/',
                                                   LumoraEnum::DateFormat dateFormat = LumoraEnum::DATE_FORMAT_DD_MM_YYYY,
                                                   QString* resultText = nullptr);

    // Values from outside (links, stored documents, starting lists): only
    // the forms the documents name, every character read. A time is hours,
    // minutes and seconds: "H:MM:SS" or "HH:MM:SS", optionally with one to
    // four decimals after '.' (with two-digit hours ':' or '.' may separate
    // the fields and ',' the decimals, as the screens' fixed layout reads);
    // hours below 24, minutes and seconds below 60; no sign, no blank, no
    // further character. A date is day/month/year with '/' ("D/M/YY" to
    // "DD/MM/YYYY", two digits meaning 20yy), a day of that month, in 1970
    // to 2099. Anything else is nothing. The screens' lenient readers above
    // stay for their masked fields.
    static boost::optional<qint64> strictTime(const QString& text);
    static boost::optional<qint64> strictDate(const QString& text);

    // Input masks
    Q_INVOKABLE static QString getCronoTimeMask(const QString& maskChar = QStringLiteral("_"));
    Q_INVOKABLE static QString getPointMask(const QString& maskChar = QStringLiteral(" "));
    Q_INVOKABLE static QString getTimeMask(unsigned precision = 0, const QString& maskChar = QStringLiteral("_"),
                                           bool onlySeconds = false);
    Q_INVOKABLE static QString getDateMask(const QString& maskChar = QStringLiteral("_"));

signals:
    // The outcome of setDateTime: true when the timing daemon took the time.
    void dateTimeSet(bool ok);
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
