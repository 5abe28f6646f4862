/*
 * Runs the static helpers of Utils on fixed input and compares their exact results. The envelope
 * tests build a message, strip its frame characters and read it back with parseJsonData, so
 * building and parsing are checked against each other. The last test registers an info bar in
 * AppContext, which is shared state, and must take it out again before the local bar is destroyed.
 */
#include "AppContext.h"
#include "InfoBarMessage.h"
#include "Utils.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Vt::Korvex::UI::AppContext;
using Vt::Korvex::UI::InfoBarMessage;
using Vt::Korvex::UI::Utils;

namespace {

const QRegularExpression UUID_RE(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

QString idOf(const QString& envelope)
{
    QString type, section, id;
    QJsonArray data;
    QString bare = envelope;
    // Works for framed and bare envelopes alike. JSON text escapes control characters inside
    // strings, so only the frame characters are removed.
    bare.remove(QChar(0x09)).remove(QChar(0x02));
    EXPECT_TRUE(Utils::parseJsonData(bare, type, section, id, data));
    return id;
}

TEST(JsonEnvelope, FramedWithSortedKeysAndNewId)
{
    const QString text = Utils::createJsonData(QStringLiteral("Sema"), QStringLiteral("Event"), QString(),
                                               QJsonArray(), true);
    // Guards front(), back() and mid() below, which need both frame characters.
    ASSERT_GE(text.size(), 2);
    EXPECT_EQ(text.front(), QChar(0x09));
    EXPECT_EQ(text.back(), QChar(0x02));
    const QString body = text.mid(1, text.size() - 2);
    const QString id = idOf(text);
    EXPECT_TRUE(UUID_RE.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(body, QStringLiteral("{\"Data\":[],\"Header\":{\"ID\":\"%1\",\"Section\":\"Event\",\"Type\":\"Sema\"}}")
                        .arg(id));
    // Each message gets its own id.
    EXPECT_NE(idOf(Utils::createJsonData(QStringLiteral("Sema"), QStringLiteral("Event"), QJsonArray(), false)), id);
}

TEST(JsonEnvelope, IdRule)
{
    // The object is given with b before a and comes out sorted, while the array keeps its order.
    const QJsonArray data{QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x")}}, 7};
    EXPECT_EQ(Utils::createJsonData(QStringLiteral("SemaACK"), QStringLiteral("Start"), QStringLiteral("abc-1"), data,
                                    false),
              QStringLiteral("{\"Data\":[{\"a\":\"x\",\"b\":1},7],\"Header\":{\"ID\":\"abc-1\",\"Section\":\"Start\","
                             "\"Type\":\"SemaACK\"}}"));
    // Empty but not null stays empty; null becomes a new id.
    EXPECT_EQ(idOf(Utils::createJsonData(QStringLiteral("Sema"), QStringLiteral("S"), QStringLiteral(""), {}, false)),
              QString());
    // A single object is wrapped into an array of one, and the message gets a new id since the
    // call takes none.
    const QString converted =
        Utils::convertToJSonString(QStringLiteral("System"), QStringLiteral("Settings"),
                                   QJsonObject{{QStringLiteral("Volume"), 3}}, true);
    EXPECT_TRUE(UUID_RE.match(idOf(converted)).hasMatch());
    EXPECT_TRUE(converted.contains(QStringLiteral("\"Data\":[{\"Volume\":3}]")));
    EXPECT_EQ(Utils::JSON_ACK, QStringLiteral("SemaACK"));
    EXPECT_EQ(Utils::JSON_ERROR, QStringLiteral("SemaError"));
}

TEST(JsonEnvelope, ParseTable)
{
    // Data and the Type in the Header must be present and not null, or parsing fails. Other wrong
    // kinds are tolerated: Data that is an object reads as an empty array, and an ID that is the
    // number 5 as empty text. A dataSize of -1 means that the array is not compared.
    const struct {
        const char* text;
        bool ok;
        const char *type, *section, *id;
        int dataSize;
    } cases[] = {
        {R"({"Data":[1,2],"Header":{"ID":"7","Section":"Start","Type":"Sema"}})", true, "Sema", "Start", "7", 2},
        {R"({"Header":{"Type":"Sema","Section":"Start"},"Data":[]})", true, "Sema", "Start", "", 0},
        {R"({"Data":{"a":1},"Header":{"Type":"Sema"}})", true, "Sema", "", "", 0},
        {R"({"Data":[],"Header":{"Type":"Sema","ID":5}})", true, "Sema", "", "", 0},
        {R"({"Header":{"Type":"Sema"}})", false, "", "", "", -1},
        {R"({"Data":[],"Header":{"Section":"Start"}})", false, "", "", "", -1},
        {R"({"Data":[],"Header":{"Type":null}})", false, "", "", "", -1},
        {R"({"Data":null,"Header":{"Type":"Sema"}})", false, "", "", "", -1},
        {R"({"Data":[],"Header":{}})", false, "", "", "", -1},
        {R"({"Data":[],"Header":"Sema"})", false, "", "", "", -1},
        {R"([1,2])", false, "", "", "", -1},
        {R"({})", false, "", "", "", -1},
        {R"({"Data":[],"Header":{"Type":"Sema")", false, "", "", "", -1},
        {"", false, "", "", "", -1},
    };
    for (const auto& c : cases) {
        QString type, section, id;
        // Filled beforehand, so the rows that expect 0 entries prove that a successful parse
        // replaces the old content.
        QJsonArray data{QStringLiteral("untouched")};
        EXPECT_EQ(Utils::parseJsonData(QString::fromUtf8(c.text), type, section, id, data), c.ok) << c.text;
        EXPECT_EQ(type.toStdString(), c.type) << c.text;
        EXPECT_EQ(section.toStdString(), c.section) << c.text;
        EXPECT_EQ(id.toStdString(), c.id) << c.text;
        if (c.dataSize >= 0) {
            EXPECT_EQ(data.size(), c.dataSize) << c.text;
        }
    }
    // Zero is a value like any other; only null and undefined count as not valid.
    EXPECT_TRUE(Utils::isValidJson(QJsonValue(0)));
    EXPECT_FALSE(Utils::isValidJson(QJsonValue()));
    EXPECT_FALSE(Utils::isValidJson(QJsonValue(QJsonValue::Undefined)));
}

TEST(IpAddress, ToNumberAndBack)
{
    // Four parts are needed, or the number is 0 and the masked text null. An empty or non-numeric
    // part counts as 0 and a fifth is ignored: "1.x.3.4.5" gives 1.0.3.4. The masked text only
    // pads with zeros and checks no range, so 256 stays in it although the number is refused.
    const struct {
        const char* text;
        quint32 value;
        const char* plain;
        const char* masked;  // nullptr: a null string
    } cases[] = {
        {"192.168.1.10", (192u << 24) + (168u << 16) + 256u + 10u, "192.168.1.10", "192.168.001.010"},
        {"010.000.000.001", (10u << 24) + 1u, "10.0.0.1", "010.000.000.001"},
        {"10.0.0.1", (10u << 24) + 1u, "10.0.0.1", "010.000.000.001"},
        {"1.2.3", 0, "0.0.0.0", nullptr},
        {"", 0, "0.0.0.0", nullptr},
        {"1..3.4", (1u << 24) + (3u << 8) + 4u, "1.0.3.4", "001.000.003.004"},
        {"1.x.3.4.5", (1u << 24) + (3u << 8) + 4u, "1.0.3.4", "001.000.003.004"},
        // An octet above 255 is refused instead of spilling into the next.
        {"1.2.3.256", 0, "0.0.0.0", "001.002.003.256"},
        {"1.300.3.4", 0, "0.0.0.0", "001.300.003.004"},
        {"255.255.255.255", 0xFFFFFFFFu, "255.255.255.255", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(Utils::convertIPAddressToInt(text), c.value) << c.text;
        EXPECT_FALSE(Utils::convertIPAddress(text).isNull()) << c.text;
        EXPECT_EQ(Utils::ipAddressConvertFromMask(text).toStdString(), c.plain) << c.text;
        const QString masked = Utils::maskConvertFromIPAddress(text);
        // A null string and an empty one give the same std::string, so null is checked on its own.
        if (c.masked) {
            EXPECT_EQ(masked.toStdString(), c.masked) << c.text;
        } else {
            EXPECT_TRUE(masked.isNull()) << c.text;
        }
    }
}

TEST(SmallHelpers, Round)
{
    // Halves go away from zero: -1.5 gives -2 and -0.05 to one place gives -0.1. Negative places
    // round before the decimal point, so 123 with -1 gives 120.
    const struct {
        double in;
        int places;
        double out;
    } cases[] = {{-1.5, 0, -2}, {2.5, 0, 3}, {1.234, 2, 1.23}, {1.235, 1, 1.2}, {-0.05, 1, -0.1}, {123.0, -1, 120}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Utils::round(c.in, c.places), c.out) << c.in;
}

TEST(SmallHelpers, ProcessEventsSteps)
{
    using Steps = std::vector<unsigned long>;
    // Steps(5, 10) is five steps of 10, while Steps{10} is a single one. A time shorter than the
    // step still gives one full step, a remainder is dropped (55 gives five tens), and a step of 0
    // gives the whole time at once.
    EXPECT_EQ(Utils::processEventsSteps(50, 10), Steps(5, 10));
    EXPECT_EQ(Utils::processEventsSteps(5, 10), Steps{10});
    EXPECT_EQ(Utils::processEventsSteps(50, 0), Steps{50});
    EXPECT_EQ(Utils::processEventsSteps(55, 10), Steps(5, 10));
    EXPECT_EQ(Utils::processEventsSteps(10, 10), Steps{10});
}

TEST(SmallHelpers, Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    EXPECT_FALSE(Utils::fileExists(file));
    // Deleting a file that does not exist reports false.
    EXPECT_FALSE(Utils::deleteFile(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(Utils::fileExists(file));
    EXPECT_TRUE(Utils::dirExists(dir.path()));
    EXPECT_TRUE(Utils::deleteFile(file));
    EXPECT_FALSE(Utils::fileExists(file));
}

TEST(SmallHelpers, InfoMessageReachesInfoBar)
{
    // Without an info bar nothing happens.
    Utils::showInfoMessage(QStringLiteral("lost"));
    InfoBarMessage bar;
    AppContext::setInfoBar(&bar);
    QSignalSpy spy(&bar, &InfoBarMessage::showInfoMessage);
    Utils::showInfoMessage(QStringLiteral("DONE!"));
    Utils::showInfoMessage(QStringLiteral("Low"), 10000, QStringLiteral("#d12f2f"));
    // Taken out before the assertion, which may leave the test early, so that AppContext keeps no
    // pointer to the local bar.
    AppContext::setInfoBar(nullptr);
    ASSERT_EQ(spy.size(), 2);
    // The first call named neither time nor colour, so this row pins the defaults.
    EXPECT_EQ(spy[0], (QVariantList{QStringLiteral("DONE!"), 3000, QStringLiteral("#007743")}));
    EXPECT_EQ(spy[1], (QVariantList{QStringLiteral("Low"), 10000, QStringLiteral("#d12f2f")}));
}

}  // namespace
