// The settings, network and GPS commands as a computer sends them, through
// the command thread's dispatch on a recording link and recording targets:
// every value is checked before anything is changed, each refused value is
// answered with its error, and a refused command changes nothing but what
// the settings command sets of its good keys.
#include "FakeRemote.h"
#include "RecordingTargets.h"
#include "SerialPathFinder.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <thread>

// GoogleTest finds this printer by argument-dependent lookup, so it must stand in the global
// namespace beside QString and not in the anonymous one below. With it, a failed comparison of
// strings or string lists shows readable text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Vt::Korvex::UI;
using remotetest::FakeRemote;
using remotetest::RecordingTargets;

namespace {

// Text that is not valid JSON gives an empty array instead of a failure, so a typing error in a
// test row behaves like the request "[]".
QJsonArray array(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

// Targets whose every change notes how many frames the link had by then.
class OrderedTargets : public RecordingTargets
{
public:
    void setSetting(Setting which, int value) override
    {
        // The change is recorded first, so the entries of changedAfter stand in the order of the
        // set calls. Without a link the note is -1, which matches no expected frame count.
        RecordingTargets::setSetting(which, value);
        changedAfter << (fake ? fake->writtenCount() : -1);
    }
    // Not owned: the fixture holds the link in a shared pointer and sets this in SetUp.
    FakeRemote* fake = nullptr;
    QList<int> changedAfter;
};

// One row of the settings table. The good value is kept as JSON text because the tests paste it
// straight into a request. For a number it is also the highest value accepted: the test asks for
// one more and expects the error, as with Brightness, where 100 is taken and 101 gives error 42.
struct Field {
    const char* name;
    bool isBool;
    int code;
    const char* good;
    // The good value as the targets hold it, and one that differs from it.
    int value() const
    {
        // A switch is held as 1 or 0, a number as itself: "true" gives 1, "false" gives 0, "35791"
        // gives 35791.
        return isBool ? (QLatin1String(good) == QLatin1String("true") ? 1 : 0) : QString::fromLatin1(good).toInt();
    }
    // Any value but 0 gives 0, and 0 gives 1. It is written directly into the targets and does not
    // pass the command's checks, so it may be a value the command would refuse, such as 0 for
    // DisplayboardTimeColor.
    int other() const { return value() == 0 ? 1 : 0; }
};

// The settings table, in its order, with the error of each field.
const Field FIELDS[] = {
    {"Language", false, 8, "2"},
    {"DateFormat", false, 9, "1"},
    {"TimeFormat", false, 10, "1"},
    {"VisualizationMode", false, 12, "6"},
    {"DisplayboardTimeColor", false, 15, "4"},
    {"IsHighContrast", true, 30, "true"},
    {"IsTapHandlerEnabled", true, 31, "true"},
    {"IsShowTimeOfDay", true, 32, "false"},
    {"IsCheckFalseStart", true, 33, "false"},
    {"IsGenerateStart", true, 34, "false"},
    {"OffMode", false, 11, "3"},
    {"IsSkipOutOfWindow", true, 35, "true"},
    {"IsRestartWithNextMinute", true, 36, "false"},
    {"DelayFalseStart", false, 37, "2147483"},
    {"OutputSoundVolume", false, 38, "100"},
    {"DisplayboardMode", false, 39, "1"},
    {"PowerSaveTime", false, 40, "35791"},
    {"BrightnessMode", false, 41, "1"},
    {"Brightness", false, 42, "100"},
};

// Calls the worker's dispatch directly in the test's thread and turns what comes back into two
// lists to compare: the answers on the link, and the calls that reached the targets. A test puts
// the starting state into targets, calls run, then looks at targets.calls. State in
// targets.settings is kept from one run to the next within a test.
class SettingsCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeRemote>();
        // The link is given its targets before the worker is built on it, and targets learns of
        // the link so that it can count frames.
        fake->targets = &targets;
        targets.fake = fake.get();
        // The clock function handed to the worker stands at 0, so no result depends on the real
        // time.
        worker = std::make_unique<SerialPathFinder>(fake, [] { return qint64(0); });
    }

    // The answers, as "error N" or the reply's compact JSON.
    QStringList run(const QString& section, const QJsonArray& data)
    {
        // Whatever an earlier run left is dropped, so the answers and calls seen afterwards belong
        // to this request alone. The settings themselves are not reset.
        fake->takeWritten();
        targets.calls.clear();
        targets.changedAfter.clear();
        worker->handleData(link, QStringLiteral("Sema"), section, data);
        // Anything the command queued to this thread is delivered before the frames are read.
        QCoreApplication::processEvents();
        QStringList out;
        for (const auto& w : fake->takeWritten()) {
            QString type, sec, id;
            QJsonArray d;
            // A frame has one byte before and one after its JSON, and both are cut off: a frame of
            // 50 bytes leaves the 48 from the second on.
            EXPECT_TRUE(Utils::parseJsonData(QString::fromUtf8(w.bytes.mid(1, w.bytes.size() - 2)), type, sec, id, d));
            // An answer carries the section of the request it belongs to.
            EXPECT_EQ(sec, section);
            const QJsonObject body = d.first().toObject();
            if (type == Utils::JSON_ERROR) {
                // The list returned holds only the number, so a missing error text has to be
                // caught here.
                EXPECT_FALSE(body.value(QStringLiteral("Error")).toString().isEmpty());
                out << QStringLiteral("error %1").arg(body.value(QStringLiteral("ErrorIndex")).toInt());
            } else {
                out << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
            }
        }
        return out;
    }
    // Writes a change the way the recording targets note it: setting 0 changed to 2 is "set 0 2".
    static QString set(int which, int value) { return QStringLiteral("set %1 %2").arg(which).arg(value); }

    // The calibration test compares the link number of a late answer with this one.
    SerialInfoType link{4242, SerialEnum::SERVER_TCP};
    // Declared before the link and the worker, and so destroyed after them: both can reach the
    // targets until they are gone.
    OrderedTargets targets;
    std::shared_ptr<FakeRemote> fake;
    std::unique_ptr<SerialPathFinder> worker;
};

// Every field with a value it cannot take, alone and beside a good value of
// another field: its own error, nothing of it set. Kinds: unreadable (a text
// for a number, a word for a switch), out of range, empty, wrong type.
TEST_F(SettingsCommands, EveryFieldRefusesWhatItCannotTake)
{
    // The index is also the number of the setting, in targets.settings and in the expected "set"
    // entry. A row moved or inserted in FIELDS without the same change in the settings' numbering
    // would test the wrong field.
    for (int i = 0; i < int(sizeof FIELDS / sizeof FIELDS[0]); ++i) {
        const Field& f = FIELDS[i];
        // A switch also takes the number 0, as the end of this loop shows, but not 2, -1 or 0.5.
        // For numbers, 2147483648 is one more than a 32-bit int holds, so it must be refused and
        // not wrap round to a negative value.
        const QStringList bad = f.isBool ? QStringList{"\"yes\"", "2", "\"\"", "[true]", "{}", "0.5", "-1"}
                                         : QStringList{"\"1\"", "\"abc\"", "-1", "\"\"", "true", "[1]", "{}", "0.5",
                                                       "1e12", "2147483648"};
        QStringList outOfRange;
        if (!f.isBool) {
            // The good value is the top of the range, so the next number must be refused: for
            // Language 2 is good and 3 gives error 8.
            const int top = QString::fromLatin1(f.good).toInt();
            outOfRange << QString::number(top + 1);
            // This field does not start at 0: besides 5, from the line above, it refuses 0, 3 and
            // 7, while 4 is good.
            if (f.code == 15)
                outOfRange << "3" << "0" << "7";
        }
        for (const QString& value : bad + outOfRange) {
            SCOPED_TRACE(std::string(f.name) + " " + value.toStdString());
            EXPECT_EQ(run("SetSettings", array(QStringLiteral("[{\"%1\":%2}]").arg(f.name, value))),
                      QStringList(QStringLiteral("error %1").arg(f.code)));
            // The settings command ends with "stored" even when its only key was refused; what
            // matters is that no "set" comes before it.
            EXPECT_EQ(targets.calls, QStringList("stored"));
            // A good value of the field after or before it is still set.
            const int next = (i + 1) % int(sizeof FIELDS / sizeof FIELDS[0]);
            const Field& other = FIELDS[next];
            // The neighbour must start at a different value: one already in force would not be
            // set, and the call count below would be 1 and not 2.
            targets.settings[next] = other.other();
            EXPECT_EQ(run("SetSettings",
                          array(QStringLiteral("[{\"%1\":%2},{\"%3\":%4}]").arg(f.name, value, other.name, other.good))),
                      QStringList(QStringLiteral("error %1").arg(f.code)));
            // One "set" for the neighbour and the closing "stored"; a third call would mean that
            // the refused key was set too.
            EXPECT_EQ(targets.calls.size(), 2) << targets.calls.join(", ").toStdString();
        }
        SCOPED_TRACE(f.name);
        targets.settings[i] = f.other();
        EXPECT_EQ(run("SetSettings", array(QStringLiteral("[{\"%1\":%2}]").arg(f.name, f.good))), QStringList());
        // For Brightness, row 18, the targets start at 0 and the calls are "set 18 100" and
        // "stored".
        EXPECT_EQ(targets.calls, QStringList({set(i, f.value()), "stored"}));
        // The value in force again: nothing is set.
        EXPECT_EQ(run("SetSettings", array(QStringLiteral("[{\"%1\":%2}]").arg(f.name, f.good))), QStringList());
        EXPECT_EQ(targets.calls, QStringList("stored"));
        targets.settings[i] = f.other();
        // Zero is a valid value for every field but the one with error 15, and a switch takes it
        // as false. Only the answer is compared here, not the calls.
        EXPECT_EQ(run("SetSettings", array(QStringLiteral("[{\"%1\":0}]").arg(f.name))),
                  f.code == 15 ? QStringList("error 15") : QStringList());
    }
}

// Keys are checked before any is set: the answer names the first refused
// key (objects in order, keys in the table's order) and comes before the
// first change; what the good keys ask is then applied once, in the table's
// order, the last value of a key winning, and a key already at the value
// asked is not set: a request that ends where the device stands sets
// nothing. The refused keys are not set at all.
TEST_F(SettingsCommands, FirstRefusedKeyAnsweredBeforeTheGoodOnesAreSet)
{
    using T = RemoteTargets;
    // The rows run in turn on the same targets, so a row starts from the settings its predecessors
    // left. Language is 1 after the first row, which is why a later row sees it change to 2.
    // Reordering rows, or adding one in between, can change the calls expected further down.
    const struct Row {
        const char* what;
        const char* data;
        // At most one error is expected, however many keys are bad. With Brightness 7, then
        // OffMode 9, then Language 9 with OffMode 1, the second object holds the first refused
        // key. The answer is error 11, and not error 8 for the Language in the third.
        QStringList replies;
        // A refused key still lets the good ones through and ends in "stored". An item that is not
        // an object stops the whole request: error 49 and no call at all, not even "stored".
        QStringList calls;
    } rows[] = {
        {"a bad key after good ones", R"([{"Language":1,"PowerSaveTime":-5,"DateFormat":1}])", {"error 40"},
         {set(T::Language, 1), set(T::DateFormat, 1), "stored"}},
        {"several bad keys: the first in the table's order", R"([{"DelayFalseStart":-100,"DisplayboardMode":7,"TimeFormat":3}])",
         {"error 10"}, {"stored"}},
        {"several objects: the first object's first", R"([{"Brightness":7},{"OffMode":9},{"Language":9,"OffMode":1}])",
         {"error 11"}, {set(T::OffMode, 1), set(T::Brightness, 7), "stored"}},
        {"the last good value of a key wins, a bad one is left out",
         R"([{"OutputSoundVolume":20},{"OutputSoundVolume":101},{"OutputSoundVolume":30}])", {"error 38"},
         {set(T::OutputSoundVolume, 30), "stored"}},
        {"to the display board and back: nothing set", R"([{"DisplayboardMode":1},{"DisplayboardMode":0}])", {},
         {"stored"}},
        {"a key twice, its last value set once", R"([{"DisplayboardMode":1,"Language":2},{"DisplayboardMode":1}])",
         {}, {set(T::Language, 2), set(T::DisplayboardMode, 1), "stored"}},
        {"a switch to the value in force", R"([{"IsHighContrast":false,"IsShowTimeOfDay":0}])", {}, {"stored"}},
        {"an item that is no object: nothing set", R"([{"Language":1},"DateFormat"])", {"error 49"}, {}},
        {"an item of null", R"([null])", {"error 49"}, {}},
        {"null is no value", R"([{"DisplayboardMode":null,"IsHighContrast":null}])", {}, {"stored"}},
        {"empty", "[]", {}, {"stored"}},
        {"an empty object", "[{}]", {}, {"stored"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run("SetSettings", array(QLatin1String(row.data))), row.replies);
        EXPECT_EQ(targets.calls, row.calls);
        // Each change notes the frames written by then. With one error expected each note must be
        // 1, so the error went out first; with none expected it must be 0.
        for (int frames : targets.changedAfter)
            EXPECT_EQ(frames, row.replies.size()) << "a key was set before the answer";
    }
}

// Here one bad value stops the whole command, unlike SetSettings, which still applies its good
// keys and stores. All objects of the request count: an empty SSID in the first is refused
// although the second has a good one. An accepted request is applied once and then stored.
TEST_F(SettingsCommands, NetworkCommandsChangeNothingUnlessEveryValueIsGood)
{
    const struct Row {
        const char* what;
        const char* section;
        const char* data;
        QStringList replies;
        // Empty for every refused row, so a "stored" without a change would fail too. In "apply" a
        // dash stands for an address or net mask the request did not name, and the mode keeps the
        // letter case it was sent in.
        QStringList calls;
    } rows[] = {
        {"SSID of another kind", "SetNetwork", R"([{"SSID":42,"Password":"pw"}])", {"error 7"}, {}},
        {"SSID empty in one object", "SetNetwork", R"([{"SSID":""},{"SSID":"Field"}])", {"error 7"}, {}},
        {"no SSID", "SetNetwork", "[]", {"error 7"}, {}},
        {"password of another kind", "SetNetwork", R"([{"SSID":"Field","Password":1234}])", {"error 43"}, {}},
        {"password an object", "SetNetwork", R"([{"SSID":"Field","Password":{}}])", {"error 43"}, {}},
        {"open network", "SetNetwork", R"([{"SSID":"Field","Password":""}])", {}, {"wifiConfig Field ", "stored"}},
        {"address of another kind", "SetEthernetSettings", R"([{"Address":10,"Mode":"static"}])", {"error 44"}, {}},
        {"address empty", "SetWiFiSettings", R"([{"Address":"","Mode":"static"}])", {"error 44"}, {}},
        {"net mask unreadable", "SetEthernetSettings", R"([{"Address":"10.0.0.2","NetMask":"255.255.0"}])",
         {"error 45"}, {}},
        {"mode unknown", "SetEthernetSettings", R"([{"Address":"10.0.0.2","Mode":"manual"}])", {"error 46"}, {}},
        {"mode of another kind", "SetWiFiSettings", R"([{"Mode":1}])", {"error 46"}, {}},
        {"mode empty", "SetWiFiSettings", R"([{"Mode":""}])", {"error 46"}, {}},
        {"a bad value after good ones", "SetEthernetSettings",
         R"([{"Address":"10.0.0.2"},{"NetMask":"255.0.0.0"},{"Mode":"sometimes"}])", {"error 46"}, {}},
        {"nothing named: nothing applied", "SetEthernetSettings", "[{}]", {}, {}},
        {"mode in any case", "SetWiFiSettings", R"([{"Mode":"DHCP"}])", {}, {"apply wlan0 - - DHCP", "stored"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(QLatin1String(row.section), array(QLatin1String(row.data))), row.replies);
        EXPECT_EQ(targets.calls, row.calls);
    }
}

// All objects are checked before the first is applied, so a good mode 1 followed by a bad one
// leaves no call. When all are good they are applied one after another, each with its own
// "stored", where SetSettings would apply only the last value. The limits are tested on both
// sides: a shift of 1440, the minutes of a day, is taken east and west, and 1441 is refused.
TEST_F(SettingsCommands, GpsCommandsChangeNothingUnlessEveryValueIsGood)
{
    const struct Row {
        const char* what;
        const char* section;
        const char* data;
        QStringList replies;
        QStringList calls;
    } rows[] = {
        {"mode above continuous", "SetGPSSyncMode", R"([{"GPSSyncMode":3}])", {"error 47"}, {}},
        {"mode negative", "SetGPSSyncMode", R"([{"GPSSyncMode":-1}])", {"error 47"}, {}},
        {"mode as text", "SetGPSSyncMode", R"([{"GPSSyncMode":"2"}])", {"error 47"}, {}},
        {"mode empty", "SetGPSSyncMode", R"([{"GPSSyncMode":""}])", {"error 47"}, {}},
        {"mode a fraction", "SetGPSSyncMode", R"([{"GPSSyncMode":1.5}])", {"error 47"}, {}},
        {"a bad mode after a good one", "SetGPSSyncMode", R"([{"GPSSyncMode":1},{"GPSSyncMode":true}])",
         {"error 47"}, {}},
        {"no mode", "SetGPSSyncMode", "[]", {}, {}},
        {"modes in turn", "SetGPSSyncMode", R"([{"GPSSyncMode":1},{"GPSSyncMode":2}])", {},
         {"syncMode 1", "stored", "syncMode 2", "stored"}},
        {"shift beyond a day", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":1441}])", {"error 48"}, {}},
        {"shift beyond a day west", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":-1441}])", {"error 48"}, {}},
        {"shift as text", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":"60"}])", {"error 48"}, {}},
        {"shift empty", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":""}])", {"error 48"}, {}},
        {"shift an array", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":60},{"GPSTimeZoneShift":[60]}])",
         {"error 48"}, {}},
        {"shifts in turn", "SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":-1440},{"GPSTimeZoneShift":1440}])", {},
         {"shift -1440", "stored", "shift 1440", "stored"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(QLatin1String(row.section), array(QLatin1String(row.data))), row.replies);
        EXPECT_EQ(targets.calls, row.calls);
    }
    // Blocked by a wireless synchronisation: that error, whatever the value.
    targets.enabledSyncGPS = false;
    // The value 7 would give error 47 by itself; error 19 shows that the block is looked at before
    // the value.
    EXPECT_EQ(run("SetGPSSyncMode", array(R"([{"GPSSyncMode":7}])")), QStringList("error 19"));
    EXPECT_EQ(targets.calls, QStringList());
}

// A calibration call that is not made is answered on the link that asked:
// at once when it is refused while the command runs, and when its request
// fails later, from the thread that learns it, after the command has ended
// (the command never waits for the timing daemon). A call made answers
// nothing.
TEST_F(SettingsCommands, CalibrationNotMadeIsAnsweredOnTheAskingLink)
{
    // Both stop commands reach the same target call, so only the section in the answer tells which
    // of them was asked.
    const struct Row {
        const char* section;
        const char* call;
    } rows[] = {
        {"SetStartOscillatorCalibration", "execCalibration"},
        {"SetStopOscillatorCalibration", "stopCalibration"},
        {"SetStartTestOscillatorCalibration", "checkCalibration"},
        {"SetStopTestOscillatorCalibration", "stopCalibration"},
    };
    // Reads the single frame of an answer that came after its command had ended. Unlike run, it
    // also returns the error text, which the language checks below need.
    const auto laterAnswer = [&](const QString& section) {
        const auto written = fake->takeWritten();
        EXPECT_EQ(written.size(), 1);
        // The expectation above does not end the function, and a fatal one cannot be used in a
        // lambda that returns a value. Without this return a missing frame would be read out of
        // bounds.
        if (written.size() != 1)
            return QString();
        EXPECT_EQ(written[0].linkId, link.linkId);
        QString type, sec, id;
        QJsonArray d;
        EXPECT_TRUE(Utils::parseJsonData(QString::fromUtf8(written[0].bytes.mid(1, written[0].bytes.size() - 2)),
                                         type, sec, id, d));
        EXPECT_EQ(type, Utils::JSON_ERROR);
        EXPECT_EQ(sec, section);
        const QJsonObject body = d.first().toObject();
        return QStringLiteral("error %1 %2")
            .arg(body.value(QStringLiteral("ErrorIndex")).toInt())
            .arg(body.value(QStringLiteral("Error")).toString());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section);
        // Refused while the command runs.
        targets.calibrationRefusal = QStringLiteral("too many");
        // Callbacks of the previous round are dropped, so the front one used below belongs to the
        // command just run.
        targets.calibrationNotMade.clear();
        // The refusal's own text, "too many", is not compared here; run returns only the number,
        // and the answer is already there when it returns.
        EXPECT_EQ(run(QLatin1String(row.section), array("[]")), QStringList("error 50"));
        EXPECT_EQ(targets.calls, QStringList(QLatin1String(row.call)));
        // Made, then failed on the facade's worker.
        targets.calibrationRefusal.clear();
        targets.calibrationNotMade.clear();
        EXPECT_EQ(run(QLatin1String(row.section), array("[]")), QStringList());
        // Stops the test if no callback was handed over, because the next step calls the front
        // one.
        ASSERT_EQ(targets.calibrationNotMade.size(), 1u);
        // The callback runs on another thread, as a late failure would. The join makes sure it has
        // returned before this thread handles its events and reads the frames.
        std::thread worker([&] { targets.calibrationNotMade.front()(QStringLiteral("no answer")); });
        worker.join();
        QCoreApplication::processEvents();
        // The computer gets the general text, not the reason "no answer" that was passed to the
        // callback.
        EXPECT_EQ(laterAnswer(QLatin1String(row.section)), QStringLiteral("error 50 Error calibration"));
    }
    // In the user's language.
    const struct {
        const char* catalogue;
        const char* text;
    } languages[] = {{"Lumora_de_DE", "Fehler Kalibrierung"}, {"Lumora_it_IT", "Errore calibrazione"}};
    for (const auto& language : languages) {
        SCOPED_TRACE(language.catalogue);
        QTranslator translator;
        // Without the catalogue the texts would stay English and the comparison would fail for a
        // misleading reason, so a failed load ends the test here.
        ASSERT_TRUE(translator.load(QString::fromLatin1(language.catalogue), QStringLiteral(LANG_DIR)));
        QCoreApplication::installTranslator(&translator);
        targets.calibrationNotMade.clear();
        // The refusal is still empty from the loop above, so the call counts as made and leaves a
        // callback behind.
        run(QStringLiteral("SetStartOscillatorCalibration"), array("[]"));
        ASSERT_EQ(targets.calibrationNotMade.size(), 1u);
        targets.calibrationNotMade.front()(QStringLiteral("no answer"));
        QCoreApplication::processEvents();
        EXPECT_EQ(laterAnswer(QStringLiteral("SetStartOscillatorCalibration")),
                  QStringLiteral("error 50 ") + QString::fromUtf8(language.text));
        // Taken out before the next catalogue is installed, so that each language is tested by
        // itself.
        QCoreApplication::removeTranslator(&translator);
    }
}

// The errors of these commands in English, German and Italian.
TEST_F(SettingsCommands, ErrorTextsInGermanAndItalian)
{
    // One request per error number from 30 to 49, each with a single fault, and the text expected
    // in each language. A new error needs a row here and an entry in both catalogues.
    const struct Text {
        const char* section;
        const char* data;
        int code;
        const char* english;
        const char* german;
        const char* italian;
    } texts[] = {
        {"SetSettings", R"([{"IsHighContrast":"x"}])", 30, "Error high contrast", "Fehler hoher Kontrast",
         "Errore alto contrasto"},
        {"SetSettings", R"([{"IsTapHandlerEnabled":"x"}])", 31, "Error tap handler", "Fehler Antippen",
         "Errore tocco"},
        {"SetSettings", R"([{"IsShowTimeOfDay":"x"}])", 32, "Error show time of day", "Fehler Tageszeit anzeigen",
         "Errore mostra ora del giorno"},
        {"SetSettings", R"([{"IsCheckFalseStart":"x"}])", 33, "Error check false start", "Fehler Fehlstartprüfung",
         "Errore controllo falsa partenza"},
        {"SetSettings", R"([{"IsGenerateStart":"x"}])", 34, "Error generate start", "Fehler Start erzeugen",
         "Errore genera partenza"},
        {"SetSettings", R"([{"IsSkipOutOfWindow":"x"}])", 35, "Error skip out of window",
         "Fehler außerhalb des Fensters überspringen", "Errore salta fuori finestra"},
        {"SetSettings", R"([{"IsRestartWithNextMinute":"x"}])", 36, "Error restart with next minute",
         "Fehler Neustart mit nächster Minute", "Errore riavvio al minuto successivo"},
        {"SetSettings", R"([{"DelayFalseStart":-1}])", 37, "Error false start delay", "Fehler Fehlstartverzögerung",
         "Errore ritardo falsa partenza"},
        {"SetSettings", R"([{"OutputSoundVolume":-1}])", 38, "Error sound volume", "Fehler Lautstärke",
         "Errore volume"},
        {"SetSettings", R"([{"DisplayboardMode":7}])", 39, "Error displayboard mode", "Fehler Anzeigetafelmodus",
         "Errore modalità tabellone"},
        {"SetSettings", R"([{"PowerSaveTime":-5}])", 40, "Error power save time", "Fehler Energiesparzeit",
         "Errore tempo risparmio energetico"},
        {"SetSettings", R"([{"BrightnessMode":2}])", 41, "Error brightness mode", "Fehler Helligkeitsmodus",
         "Errore modalità luminosità"},
        {"SetSettings", R"([{"Brightness":101}])", 42, "Error brightness", "Fehler Helligkeit", "Errore luminosità"},
        {"SetNetwork", R"([{"SSID":"a","Password":1}])", 43, "Error wifi password", "Fehler Wifi Passwort",
         "Errore password Wifi"},
        {"SetEthernetSettings", R"([{"Address":"1.2.3"}])", 44, "Error address", "Fehler Adresse",
         "Errore indirizzo"},
        {"SetEthernetSettings", R"([{"NetMask":"1.2.3"}])", 45, "Error net mask", "Fehler Netzmaske",
         "Errore maschera di rete"},
        {"SetEthernetSettings", R"([{"Mode":"x"}])", 46, "Error network mode", "Fehler Netzwerkmodus",
         "Errore modalità rete"},
        {"SetGPSSyncMode", R"([{"GPSSyncMode":3}])", 47, "Error GPS sync mode", "Fehler GPS-Synchronisationsmodus",
         "Errore modalità sincronizzazione GPS"},
        {"SetGPSTimeZoneShift", R"([{"GPSTimeZoneShift":9999}])", 48, "Error time zone shift",
         "Fehler Zeitzonenverschiebung", "Errore fuso orario"},
        {"SetSettings", R"([["Language",1]])", 49, "Error settings", "Fehler Einstellungen", "Errore impostazioni"},
    };
    // Sends one request and returns the error's number and text. It does not use run, which drops
    // the text. No events are processed in between, so the answer to a refused request must be on
    // the link when handleData returns.
    const auto answer = [&](const Text& t) {
        fake->takeWritten();
        worker->handleData(link, QStringLiteral("Sema"), QLatin1String(t.section), array(QLatin1String(t.data)));
        const auto written = fake->takeWritten();
        EXPECT_EQ(written.size(), 1);
        QString type, section, id;
        QJsonArray d;
        // With no frame, or one that cannot be parsed, the result is 0 and an empty text. That
        // matches no row, so the comparison fails without reading a frame that is not there.
        if (written.isEmpty() || !Utils::parseJsonData(QString::fromUtf8(written[0].bytes.mid(1, written[0].bytes.size() - 2)),
                                                       type, section, id, d))
            return qMakePair(0, QString());
        const QJsonObject body = d.first().toObject();
        EXPECT_EQ(type, Utils::JSON_ERROR);
        return qMakePair(body.value(QStringLiteral("ErrorIndex")).toInt(), body.value(QStringLiteral("Error")).toString());
    };
    // This pass comes before any translator is installed, so it checks the texts as the program
    // has them in its source.
    for (const Text& t : texts) {
        SCOPED_TRACE(t.english);
        EXPECT_EQ(answer(t), qMakePair(t.code, QString::fromUtf8(t.english)));
    }
    const struct {
        const char* catalogue;
        // Points to the column of Text that holds this language's wording, so one loop serves both
        // languages.
        const char* Text::*text;
    } languages[] = {{"Lumora_de_DE", &Text::german}, {"Lumora_it_IT", &Text::italian}};
    for (const auto& language : languages) {
        SCOPED_TRACE(language.catalogue);
        QTranslator translator;
        ASSERT_TRUE(translator.load(QString::fromLatin1(language.catalogue), QStringLiteral(LANG_DIR)));
        QCoreApplication::installTranslator(&translator);
        for (const Text& t : texts) {
            SCOPED_TRACE(t.english);
            // The number must be the same in every language; only the text changes. The member
            // pointer is read from language first and then applied to t.
            EXPECT_EQ(answer(t), qMakePair(t.code, QString::fromUtf8(t.*language.text)));
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

}  // namespace
