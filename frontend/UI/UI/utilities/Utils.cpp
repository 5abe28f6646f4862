/*
 * Builds and parses the JSON command envelope, converts IPv4 texts, waits while events are
 * processed, and wraps small rounding, message and file helpers. Each way of building an envelope
 * ends in the createJsonData that takes an id, and parseJsonData reads the same Header and Data
 * layout back. Failure is reported through the return value: an empty string, false or 0. The
 * functions share nothing but constants, so they need no call order.
 */
#include "Utils.h"

#include "AppContext.h"
#include "InfoBarMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>
#include <QUuid>

#include <cmath>

namespace Vt {
namespace Korvex {
namespace UI {

using Vt::Korvex::Exceptions::inlineExceptionHandler;

const QString Utils::JSON_ACK = QStringLiteral("SemaACK");
const QString Utils::JSON_ERROR = QStringLiteral("SemaError");

namespace {
const QChar TAB(0x09);
const QChar STX(0x02);

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
}  // namespace

QString Utils::createJsonData(const QString& headerType, const QString& headerSection, const QString& id,
                              const QJsonArray& data, bool toSend)
{
    try {
        QJsonObject header;
        header.insert(QStringLiteral("Type"), headerType);
        header.insert(QStringLiteral("Section"), headerSection);
        header.insert(QStringLiteral("ID"), id.isNull() ? newId() : id);
        QJsonObject envelope;
        envelope.insert(QStringLiteral("Header"), header);
        envelope.insert(QStringLiteral("Data"), data);
        // QJsonObject keeps its keys sorted, which is the order on the wire.
        const QString text = QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
        // Compact JSON escapes control characters inside strings, so neither frame character can
        // occur within the text itself.
        return toSend ? TAB + text + STX : text;
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "createJsonData", __FILE__, __LINE__);
        return QString();
    }
}

QString Utils::createJsonData(const QString& headerType, const QString& headerSection, const QJsonArray& data,
                              bool toSend)
{
    // The id must be a null QString here: an empty literal would be sent as an empty ID instead of
    // being replaced by a new one.
    return createJsonData(headerType, headerSection, QString(), data, toSend);
}

QString Utils::convertToJSonString(const QString& header, const QString& section, const QJsonObject& data,
                                   bool toSend)
{
    try {
        // The object becomes the only element of the array, so {"a":1} goes out as
        // "Data":[{"a":1}].
        return createJsonData(header, section, QString(), QJsonArray{data}, toSend);
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "convertToJSonString", __FILE__, __LINE__);
        return QString();
    }
}

bool Utils::parseJsonData(const QString& jsonString, QString& headerType, QString& headerSection, QString& id,
                          QJsonArray& data)
{
    try {
        if (jsonString.isEmpty())
            return false;
        const QJsonDocument doc = QJsonDocument::fromJson(jsonString.toUtf8());
        // Malformed text gives a null document, not an exception. A top-level array is refused
        // too, because object() is then empty.
        if (doc.isNull() || doc.isEmpty() || doc.object().isEmpty())
            return false;
        const QJsonObject top = doc.object();
        if (!top.contains(QStringLiteral("Data")) || !top.contains(QStringLiteral("Header"))
            || top.value(QStringLiteral("Data")).isNull() || top.value(QStringLiteral("Header")).isNull())
            return false;
        const QJsonObject header = top.value(QStringLiteral("Header")).toObject();
        // Written before Type is checked, so data may have changed even when the result is false.
        // A Data value that is not an array reads as an empty one.
        data = top.value(QStringLiteral("Data")).toArray();
        if (header.isEmpty() || !header.contains(QStringLiteral("Type"))
            || header.value(QStringLiteral("Type")).isNull())
            return false;
        headerType = header.value(QStringLiteral("Type")).toString();
        // Only Type is mandatory; a missing Section or ID comes back as an empty string.
        headerSection = header.value(QStringLiteral("Section")).toString();
        id = header.value(QStringLiteral("ID")).toString();
        return true;
    } catch (const std::exception& e) {
        inlineExceptionHandler(e.what(), "parseJsonData", __FILE__, __LINE__);
        return false;
    }
}

bool Utils::isValidJson(const QJsonValue& value)
{
    // Reading an absent key gives undefined, an explicit null gives null; 0, false and "" are
    // valid.
    return !value.isNull() && !value.isUndefined();
}

quint32 Utils::convertIPAddressToInt(const QString& address)
{
    if (address.isEmpty())
        return 0;
    // Empty parts are kept so that positions hold: "10..0.1" still has four parts and reads as
    // 10.0.0.1. Parts after the fourth are ignored.
    const QStringList parts = address.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 4)
        return 0;
    quint32 result = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        quint32 part = parts.at(i).toUInt(&ok, 10);
        if (!ok)
            part = 0;
        // An octet above 255 would spill into its neighbour.
        if (part > 255)
            return 0;
        result |= part << (8 * (3 - i));
    }
    return result;
}

QHostAddress Utils::convertIPAddress(const QString& address)
{
    return QHostAddress(convertIPAddressToInt(address));
}

QString Utils::ipAddressConvertFromMask(const QString& address)
{
    return convertIPAddress(address).toString();
}

QString Utils::maskConvertFromIPAddress(const QString& address)
{
    if (address.isEmpty())
        return QString();
    const QStringList parts = address.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 4)
        return QString();
    QStringList padded;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        quint32 part = parts.at(i).toUInt(&ok, 10);
        if (!ok)
            part = 0;
        padded << QString::number(part).rightJustified(3, QLatin1Char('0'));
    }
    return padded.join(QLatin1Char('.'));
}

std::vector<unsigned long> Utils::processEventsSteps(unsigned long mSec, unsigned long every)
{
    if (every == 0)
        return {mSec};
    // One sleep of the full interval, longer than asked: 10 with every 25 waits 25.
    if (every > mSec)
        return {every};
    // The division drops the remainder: 50 with every 20 gives two sleeps, 40 ms in all. Zero was
    // handled above.
    return std::vector<unsigned long>(mSec / every, every);
}

void Utils::processEvents(unsigned long mSec, unsigned long every)
{
    for (unsigned long ms : processEventsSteps(mSec, every)) {
        QThread::msleep(ms);
        // Handlers run inside this call, so the caller's state may have changed when it returns.
        QCoreApplication::processEvents();
    }
}

void Utils::showInfoMessage(const QString& text, int time, const QString& color)
{
    // Without an info bar the message is dropped.
    if (InfoBarMessage* bar = AppContext::infoBar())
        emit bar->showInfoMessage(text, time, color);
}

double Utils::round(double dbVal, int nPlaces)
{
    const double scale = std::pow(10.0, nPlaces);
    // Halves round away from zero: 3.14159 to 2 places goes through 314.159 and 314 to 3.14.
    return std::round(dbVal * scale) / scale;
}

bool Utils::fileExists(const QString& fileName)
{
    return QFileInfo::exists(fileName);
}

bool Utils::dirExists(const QString& dirName)
{
    return QFileInfo::exists(dirName);
}

bool Utils::deleteFile(const QString& fileName)
{
    // False therefore means either that nothing was there or that removal failed.
    if (!QFileInfo::exists(fileName))
        return false;
    return QFile::remove(fileName);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
