/*
 * Sorts remote commands by what they may wait for or collide with, and reads the values they
 * carry. The classification takes its lookup value from the same field readers that the command
 * handlers can use, so both see the same id or name. The functions keep no changing state, and
 * unusable input comes back as an empty, undefined or none value instead of an exception.
 */
#include "RemoteCommands.h"

#include "Utils.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace Vt {
namespace Korvex {
namespace UI {
namespace remote {

Needs needs(const QString& type, const QString& section, const QJsonArray& data)
{
    static const QStringList run{
        QStringLiteral("SetStartSequence"),         QStringLiteral("SetCurrentSequenceName"),
        QStringLiteral("SetCurrentSequenceId"),     QStringLiteral("SetSequence"),
        QStringLiteral("DeleteSequenceById"),       QStringLiteral("DeleteSequenceByName"),
        QStringLiteral("SetStartingList"),          QStringLiteral("SetCurrentStartingListName"),
        QStringLiteral("SetCurrentStartingListId"), QStringLiteral("DeleteStartingListById"),
        QStringLiteral("DeleteStartingListByName"),
    };
    static const QStringList hubd{
        QStringLiteral("GetEthernetSettings"),
        QStringLiteral("GetWifiSettings"),
        QStringLiteral("SetEthernetSettings"),
        QStringLiteral("SetWiFiSettings"),
    };
    Needs needs;
    if (type != QLatin1String("Sema"))
        return needs;
    // SetStartSequence is always a run command, but counts as a document command only if it names
    // a stored id; the other run sections always touch documents.
    needs.run = run.contains(section);
    needs.documents = section == QLatin1String("SetStartSequence")
                          ? !startSequenceId(data).isEmpty()
                          : needs.run || section == QLatin1String("GetAllSequences");
    needs.mayWait = needs.run || needs.documents || hubd.contains(section);
    using Key = RemoteTargets::DocumentKey;
    static const struct {
        const char* section;
        const char* field;
        Key key;
    } lookups[] = {
        {"SetCurrentSequenceId", "SequenceId", Key::SequenceId},
        {"SetCurrentSequenceName", "SequenceName", Key::SequenceName},
        {"SetCurrentStartingListId", "StartingListId", Key::StartingListId},
        {"SetCurrentStartingListName", "StartingListName", Key::StartingListName},
    };
    if (section == QLatin1String("SetStartSequence")) {
        needs.key = Key::SequenceId;
        needs.value = startSequenceId(data);
    }
    for (const auto& l : lookups) {
        if (section == QLatin1String(l.section)) {
            needs.key = l.key;
            needs.value = lastField(data, QLatin1String(l.field)).toString();
        }
    }
    // A missing or non-text value has become an empty string by now, so such a command asks for no
    // lookup and key means nothing.
    needs.looksUp = !needs.value.isEmpty();
    return needs;
}

QString startSequenceId(const QJsonArray& data)
{
    // On an empty array at(0) is undefined, which turns into an empty object and so into an empty
    // id.
    const QJsonObject object = data.at(0).toObject();
    return object.contains(QStringLiteral("Sequence")) ? QString()
                                                       : object.value(QStringLiteral("SequenceId")).toString();
}

QJsonValue lastField(const QJsonArray& data, const QString& name)
{
    QJsonValue found(QJsonValue::Undefined);
    for (const QJsonValue& item : data) {
        const QJsonValue value = item.toObject().value(name);
        if (Utils::isValidJson(value))
            found = value;
    }
    return found;
}

boost::optional<int> number(const QJsonValue& value)
{
    if (!value.isDouble())
        return boost::none;
    const double d = value.toDouble();
    // Saturate before the cast, since converting an out-of-range double to int is undefined: 1e12
    // gives 2147483647, while 2.9 gives 2 and -2.9 gives -2.
    if (d >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(d));
}

boost::optional<QString> dottedAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return boost::none;
    QStringList out;
    for (const QString& part : parts) {
        if (part.isEmpty())
            return boost::none;
        // Checked by hand because toInt() would also accept a sign or surrounding blanks.
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return boost::none;
        // The last digit is kept even if it is zero, so "000" becomes "0" and "010" becomes "10".
        int start = 0;
        while (start < part.size() - 1 && part[start] == QLatin1Char('0'))
            ++start;
        // Keeps toInt() from overflowing: it would return 0 then, and a huge number would pass the
        // 255 check.
        if (part.size() - start > 3)
            return boost::none;
        const int value = part.mid(start).toInt();
        if (value > 255)
            return boost::none;
        out << QString::number(value);
    }
    return out.join(QLatin1Char('.'));
}

}  // namespace remote
}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
