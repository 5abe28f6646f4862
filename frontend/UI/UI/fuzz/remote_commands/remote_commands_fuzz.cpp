// Remote commands of every family as frames from a link: a section (one of
// the known ones, or any text), a header type and a Data array (JSON text,
// or fields and values picked by the bytes), through the
// command thread's framing and dispatch into recording targets. Never a
// crash or an escaping exception; every frame gets exactly one
// acknowledgement first, then only well-formed replies of its own section
// (error codes 1-19, and 30-50 for the settings, network, GPS and
// calibration); no target gets a value outside what it takes, no setting is
// set twice or to the value in force, the repetition preset in use is never
// left below the minimum by a command that touches it; a calibration call
// not made is answered later on the asking link; no file is written outside
// the internal folder.
#include "FakeRemote.h"
#include "FileSystemProxyModel.h"
#include "RecordingTargets.h"
#include "SerialPathFinder.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Vt::Korvex::UI;
using remotetest::FakeRemote;
using remotetest::RecordingTargets;

namespace {

[[noreturn]] void fail(const char* what, const QString& detail = QString())
{
    // Goes straight to stderr, because world() silences Qt's own message output; the abort then
    // ends the run at the first broken rule.
    std::fprintf(stderr, "remote_commands: %s %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

// The caller builds the detail text even when the check holds, so it must be valid in both cases.
// That is why the optional addresses below are passed with value_or instead of being dereferenced.
void expect(bool ok, const char* what, const QString& detail = QString())
{
    if (!ok)
        fail(what, detail);
}

bool dotted(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!form.match(text).hasMatch())
        return false;
    for (const QString& part : text.split(QLatin1Char('.')))
        if (part.toInt() > 255)
            return false;
    return true;
}

// The recording targets, refusing every value the real start light,
// application and facades do not take.
class CheckingTargets : public RecordingTargets
{
public:
    void setSema(const QString& text, int color) override
    {
        expect(color >= 0 && color <= 7, "colour", QString::number(color));
        RecordingTargets::setSema(text, color);
    }
    void setCurrentSequenceSound(int sound) override
    {
        expect(sound >= 0 && sound <= 4, "sound", QString::number(sound));
        RecordingTargets::setCurrentSequenceSound(sound);
    }
    // First half of the start handshake: the outcome is kept in prepared, and startSequence
    // refuses to run without it. For mode 1 only the presence of the three times is checked here;
    // the minimum repetition is checked at the start itself.
    SemaStart prepareStart(int mode, const Ticks& start, const Ticks& date, const Ticks& repetition,
                           const QString& id, const QJsonDocument& custom, Lookup lookup) override
    {
        expect(mode >= 0 && mode <= 2, "sequence mode", QString::number(mode));
        if (mode == 1)
            expect(start && date && repetition, "automatic start");
        expect(setting(DisplayboardMode) == 0, "start in display-board mode");
        const SemaStart ready = RecordingTargets::prepareStart(mode, start, date, repetition, id, custom, lookup);
        // Any result other than Started withdraws the permission, including one left by an earlier
        // successful call.
        prepared = ready == SemaStart::Started;
        return ready;
    }
    SemaStart startSequence(int mode, const Ticks& start, const Ticks& date, const Ticks& repetition,
                            const QVariant& bib) override
    {
        expect(prepared, "start without its sequence checked");
        // One successful prepareStart allows one start; a second start needs a check of its own.
        prepared = false;
        expect(mode >= 0 && mode <= 2, "sequence mode", QString::number(mode));
        // The presence tests must come before *repetition, as an empty optional must not be
        // dereferenced.
        if (mode == 1)
            expect(start && date && repetition && *repetition >= minRepetition, "automatic start");
        expect(setting(DisplayboardMode) == 0, "start in display-board mode");
        expect(inTimingMenu, "start before the timing screen");
        return RecordingTargets::startSequence(mode, start, date, repetition, bib);
    }
    void setBibNumber(const boost::optional<int>& bib) override
    {
        // No value is accepted and stands apart from a number; when there is a number it has to be
        // 1 or more.
        expect(!bib || *bib > 0, "bib 0 or signed set");
        RecordingTargets::setBibNumber(bib);
    }
    qint64 getRepetitionTime(int index) override
    {
        // Indexes are 1 to 3 in these calls, while repetitionIndex, read at the end of the input,
        // counts from 0.
        expect(index >= 1 && index <= 3, "repetition index read", QString::number(index));
        return RecordingTargets::getRepetitionTime(index);
    }
    void setRepetitionTime(int index, qint64 ticks) override
    {
        expect(index >= 1 && index <= 3, "repetition index", QString::number(index));
        RecordingTargets::setRepetitionTime(index, ticks);
    }
    void setSetting(Setting which, int value) override
    {
        // Comes first because which is used as an index into setThisFrame further down.
        expect(which >= 0 && which < SettingCount, "setting");
        // Stays -1 for settings whose range is not checked here, which skips the range test below.
        // For the others the valid range is 0 to max inclusive.
        int max = -1;
        switch (which) {
        case Language: max = 2; break;
        case DateFormat:
        case TimeFormat: max = 1; break;
        case VisualizationMode: max = 6; break;
        case OffMode: max = 3; break;
        case IsHighContrast:
        case IsTapHandlerEnabled:
        case IsShowTimeOfDay:
        case IsCheckFalseStart:
        case IsGenerateStart:
        case IsSkipOutOfWindow:
        case IsRestartWithNextMinute: max = 1; break;
        case DisplayboardTimeColor:
            // The valid values have a gap, so they are listed instead of given as a maximum: 3
            // lies between 2 and 4 but is refused. max stays -1 here.
            expect(value == 1 || value == 2 || value == 4, "time colour", QString::number(value));
            break;
        default: break;
        }
        if (max >= 0)
            expect(value >= 0 && value <= max, "setting value", QStringLiteral("%1=%2").arg(int(which)).arg(value));
        // Has to run before the base class is called, since it compares with the value from before
        // this change. DisplayboardMode is never passed on below, so it is compared with the value
        // the input's flags chose.
        expect(value != setting(which), "setting set to the value in force", QString::number(int(which)));
        expect(!setThisFrame[which], "setting set twice", QString::number(int(which)));
        setThisFrame[which] = true;
        // Display-board mode stays as the input chose it.
        if (which != DisplayboardMode)
            RecordingTargets::setSetting(which, value);
    }
    void setWifiConfig(const QString& ssid, const QString& password) override
    {
        expect(!ssid.isEmpty(), "empty SSID");
        RecordingTargets::setWifiConfig(ssid, password);
    }
    void applyNetworkSettings(const QString& name, const boost::optional<QString>& address,
                              const boost::optional<QString>& netMask, const boost::optional<QString>& mode) override
    {
        expect(name == QLatin1String("eth0") || name == QLatin1String("wlan0"), "interface", name);
        // A missing address or mask is allowed; one that is present must already be in plain
        // dotted form, without padding zeros.
        expect(!address || dotted(*address), "address", address.value_or(QString()));
        expect(!netMask || dotted(*netMask), "net mask", netMask.value_or(QString()));
        RecordingTargets::applyNetworkSettings(name, address, netMask, mode);
    }
    void setSyncMode(int mode) override
    {
        // The input's flags decide whether synchronisation is blocked, so the command has to look
        // at enabledSyncGPS before it calls this.
        expect(enabledSyncGPS, "sync mode while blocked");
        expect(mode >= 0 && mode <= 2, "sync mode", QString::number(mode));
        RecordingTargets::setSyncMode(mode);
    }
    void bootToRecoveryMode() override
    {
        // Counted instead of only noted, so that the check at the end also catches a second
        // restart from one frame.
        ++recoveries;
        RecordingTargets::bootToRecoveryMode();
    }
    int recoveries = 0;
    bool prepared = false;
    // One mark per setting, cleared before each input, so a repeated setting is only an error
    // within the same frame.
    bool setThisFrame[SettingCount] = {};
};

// The second input byte is an index into this list: 0 is SetSema, 1 is SetStartSequence. Inserting
// or reordering names changes what saved inputs mean, and each added name takes one value away
// from the free-text sections.
const char* const SECTIONS[] = {
    // start light
    "SetSema", "SetStartSequence", "SetStopSequence", "SetPauseSequence", "SetRestartSequence", "SetBibNumber",
    "SetMessage", "GetStatus", "SetEnableOutputStatus", "SetDisableOutputStatus", "ClearOldStatus",
    "GetRepetitionTimes", "SetRepetitionTimes",
    // documents
    "SetCurrentSequenceName", "GetCurrentSequenceName", "SetCurrentSequenceId", "GetCurrentSequenceId",
    "SetSequence", "DeleteSequenceById", "DeleteSequenceByName", "GetAllSequences", "SetStartingList",
    "SetCurrentStartingListName", "GetCurrentStartingListName", "SetCurrentStartingListId",
    "GetCurrentStartingListId", "DeleteStartingListById", "DeleteStartingListByName",
    // settings, network, GPS, system
    "SetEnableWifi", "SetDisableWifi", "GetWifiEnabled", "SetNetwork", "GetNetworkList", "GetEthernetSettings",
    "GetWifiSettings", "SetEthernetSettings", "SetWiFiSettings", "SetSettings", "GetSettings", "GetVersionNumber",
    "GetSerialNumber", "GetGPSEnabled", "SetGPSSyncMode", "GetGPSSyncMode", "SetGPSTimeZoneShift",
    "GetGPSTimeZoneShift", "SetStartOscillatorCalibration", "SetStopOscillatorCalibration",
    "SetStartTestOscillatorCalibration", "SetStopTestOscillatorCalibration", "BootToRecoveryMode"};
constexpr int SECTION_COUNT = int(sizeof(SECTIONS) / sizeof(SECTIONS[0]));

// Data built from bytes: the fields the commands read, with values dense in
// the edges (small and large numbers, times, dates, addresses, arrays).
const char* const FIELDS[] = {
    "Color", "Sound", "Text", "ShowTime", "ShowDate", "SequenceId", "SequenceMode", "StartTime", "StartDate",
    "RepetitionTime", "BibNumber", "Sequence", "Message", "RepetitionTime1", "RepetitionTime2", "RepetitionTime3",
    "RepetitionTimeIndex", "SequenceName", "StartingListId", "StartingListName", "StartingList", "SSID", "Password",
    "Address", "NetMask", "Mode", "Language", "DateFormat", "TimeFormat", "VisualizationMode",
    "DisplayboardTimeColor", "IsHighContrast", "IsTapHandlerEnabled", "IsShowTimeOfDay", "IsCheckFalseStart",
    "IsGenerateStart", "OffMode", "IsSkipOutOfWindow", "IsRestartWithNextMinute", "DelayFalseStart",
    "OutputSoundVolume", "DisplayboardMode", "PowerSaveTime", "BrightnessMode", "Brightness", "GPSSyncMode",
    "GPSTimeZoneShift"};
const char* const TEXTS[] = {"", "0", "12", "-3", "x", "10:00:00", "00:02:30", "00:00:00.5", "25:61:61", "01/02/2026",
                             "31/12/2099", "S1", "Rally", "L1", "Juniors", "192.168.001.010", "256.1.1.1", "1.2.3",
                             "1.2.3.4.5", " 1.2.3.4", "255.255.255.0", "static", "dhcp", "../x", "a/b", "Sequence_1"};
const char* const VALUES[] = {"[]", "[{\"Time\":0}]", "[{\"Time\":-5,\"Color\":2},{\"Time\":0,\"Sound\":1}]",
                              "[{\"Time\":1e15}]", "[{\"BibNumber\":1}]", "{}", "null", "1e300", "-1e300", "2.5",
                              "[1]"};

template <class T, std::size_t N>
constexpr std::size_t count(const T (&)[N])
{
    // N is deduced from the array's type, so passing a plain pointer does not compile instead of
    // giving a wrong count.
    return N;
}

// The fields each section reads, so that most picks hit one of them.
QStringList fieldsOf(const QString& section)
{
    static const QMap<QString, QStringList> table{
        {QStringLiteral("SetSema"), {"Color", "Sound", "Text", "ShowTime", "ShowDate"}},
        {QStringLiteral("SetStartSequence"),
         {"SequenceMode", "SequenceId", "StartTime", "StartDate", "RepetitionTime", "BibNumber", "Sequence"}},
        {QStringLiteral("SetBibNumber"), {"BibNumber"}},
        {QStringLiteral("SetMessage"), {"Message"}},
        {QStringLiteral("SetRepetitionTimes"),
         {"RepetitionTime1", "RepetitionTime2", "RepetitionTime3", "RepetitionTimeIndex"}},
        {QStringLiteral("SetSequence"), {"SequenceId", "SequenceName", "Sequence"}},
        {QStringLiteral("SetStartingList"), {"StartingListId", "StartingListName", "StartingList"}},
        {QStringLiteral("SetNetwork"), {"SSID", "Password"}},
        {QStringLiteral("SetEthernetSettings"), {"Address", "NetMask", "Mode"}},
        {QStringLiteral("SetWiFiSettings"), {"Address", "NetMask", "Mode"}},
        {QStringLiteral("SetSettings"),
         {"Language", "DateFormat", "TimeFormat", "VisualizationMode", "DisplayboardTimeColor", "IsHighContrast",
          "IsTapHandlerEnabled", "IsShowTimeOfDay", "IsCheckFalseStart", "IsGenerateStart", "OffMode",
          "IsSkipOutOfWindow", "IsRestartWithNextMinute", "DelayFalseStart", "OutputSoundVolume", "DisplayboardMode",
          "PowerSaveTime", "BrightnessMode", "Brightness"}},
        {QStringLiteral("SetGPSSyncMode"), {"GPSSyncMode"}},
        {QStringLiteral("SetGPSTimeZoneShift"), {"GPSTimeZoneShift"}},
    };
    // An unknown section, or one that is not in the table, yields an empty list and then gets all
    // the known fields. The result is therefore never empty, which dataFromBytes needs for its op
    // % own.size().
    QStringList fields = table.value(section);
    if (fields.isEmpty())
        for (const char* f : FIELDS)
            fields << QLatin1String(f);
    return fields;
}

// Pairs of bytes pick a field (the section's own, or with the top bit any)
// and the kind of its value; then the value's bytes. Small numbers are the
// byte itself, so that the fuzzer's compare tracing reaches every bound.
QJsonArray dataFromBytes(const QByteArray& bytes, const QString& section)
{
    const QStringList own = fieldsOf(section);
    QJsonArray items;
    QJsonObject object;
    int i = 0;
    // Past the end it returns 0 without moving on, so a value cut off by the end of the input is
    // completed with zero bytes.
    auto next = [&]() -> std::uint8_t { return i < bytes.size() ? std::uint8_t(bytes[i++]) : 0; };
    while (i < bytes.size()) {
        const std::uint8_t op = next();
        // This byte does two jobs, and 0xff is taken as a separator before it can pick a field.
        // Each round uses up at least this byte, so the loop always ends.
        if (op == 0xff) {  // next object
            items.append(object);
            object = QJsonObject();
            continue;
        }
        // For SetBibNumber, which has one field, op 0x01 gives 1 % 1 = 0 and so BibNumber, while
        // op 0x81 takes entry 1 of FIELDS, Sound, which that section does not list.
        const QString field = (op & 0x80) ? QString(QLatin1String(FIELDS[(op & 0x7f) % count(FIELDS)]))
                                          : own.at(op % own.size());
        const std::uint8_t kind = next();
        QJsonValue value;
        // For SetBibNumber the bytes 00 00 fd read as field 0, kind 0 and the signed byte -3,
        // which gives {"BibNumber":-3}.
        switch (kind % 7) {
        case 0: value = int(std::int8_t(next())); break;
        case 1: {
            std::uint32_t v = 0;
            // Most significant byte first: 00 0f 42 40 becomes 1000000. The cast to a signed type
            // below turns values with the top bit set into negative numbers.
            for (int k = 0; k < 4; ++k)
                v = (v << 8) | next();
            value = double(std::int32_t(v));
            break;
        }
        case 2: value = QLatin1String(TEXTS[next() % count(TEXTS)]); break;
        case 3: {
            const int n = next() % 16;
            value = QString::fromUtf8(bytes.mid(i, n));
            // n may be more than what is left. mid() then returns the shorter remainder and i ends
            // up beyond the size, which is why both the loop and next() test with less-than.
            i += n;
            break;
        }
        case 4: value = bool(next() & 1); break;
        case 5: {
            // The brackets make each entry a JSON array, since entries such as null or 2.5 are not
            // documents that QJsonDocument can hold on their own. The first element is then the
            // wanted value.
            const QJsonDocument d = QJsonDocument::fromJson(
                QByteArray("[") + VALUES[next() % count(VALUES)] + "]");
            value = d.array().first();
            break;
        }
        // The same small numbers as kind 0, but as text: byte 0xfd gives "-3". This covers fields
        // whose number arrives as a string.
        default: value = QString::number(int(std::int8_t(next()))); break;
        }
        // Picking a field again replaces its earlier value in the same object; a second value for
        // it needs a new object, started with 0xff.
        object.insert(field, value);
    }
    // The last object is added even when it has no fields, so empty input gives a Data array with
    // one empty object.
    items.append(object);
    return items;
}

// Sections that always answer with one reply of their own.
bool alwaysReplies(const QString& s)
{
    // GetStatus is left out although its name fits: it falls to the last rule of the answer check,
    // which takes no reply and at most one error.
    return s.startsWith(QLatin1String("Get")) && s != QLatin1String("GetStatus");
}

// Stores sync their files: on a memory file system when there is one.
QString scratch()
{
    // QTemporaryDir replaces the XXXXXX with a unique ending, so several runs can work side by
    // side.
    const QString shm = QStringLiteral("/dev/shm");
    return QDir(shm).exists() ? shm + QStringLiteral("/remote_commands_XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/remote_commands_XXXXXX");
}

// Member order matters: the worker is built from fake, and as members are destroyed in reverse, it
// goes before the targets, the fake link and the folder it works with.
struct World {
    QTemporaryDir dir{scratch()};
    std::shared_ptr<FakeRemote> fake = std::make_shared<FakeRemote>();
    CheckingTargets targets;
    SerialPathFinder worker{fake, [] { return qint64(0); }};
    QString internal;

    World()
    {
        // Without a folder the file checks would have nothing to look at, so the run stops at
        // once.
        if (!dir.isValid())
            fail("no temporary folder");
        targets.root = dir.path();
        targets.allSequences = QJsonArray{QStringLiteral(R"({"SequenceId":"b"})")};
        targets.networks = {QVariantMap{{QStringLiteral("SSID"), QStringLiteral("home")},
                                        {QStringLiteral("Password"), QStringLiteral("secret")}}};
        // A plain pointer to a member of this object, so a World must not be copied or moved;
        // world() keeps the only one in a static.
        fake->targets = &targets;
        // Cleaned in the same way as the paths in checkFiles, because they are compared as text.
        internal = QDir::cleanPath(FileSystemProxyModel::getInternalPath(dir.path()));
    }
};

World& world()
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so all three
    // are static. The application is created before the World, and so outlives it when statics are
    // destroyed.
    static int argc = 1;
    static char name[] = "remote_commands";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static World w;
    return w;
}

void checkFiles(World& w)
{
    int stored = 0;
    QDirIterator it(w.dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir::cleanPath(it.next());
        // The added slash stops a neighbouring folder whose name merely begins like the internal
        // one from passing as inside it.
        expect(file.startsWith(w.internal + QLatin1Char('/')), "file outside the internal folder", file);
        // What follows the internal path must be a bare file name, so a document name containing a
        // slash cannot create a subfolder unnoticed.
        expect(!file.mid(w.internal.size() + 1).contains(QLatin1Char('/')), "file below the internal folder", file);
        ++stored;
    }
    // Keeps the folder small across a long run.
    if (stored > 3)
        QDir(w.internal).removeRecursively();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    if (size < 3)
        return 0;
    // Six of each eight byte values give Sema, the family that can be answered with more than an
    // acknowledgement; 6 gives System and 7 a type of neither kind.
    const QString type = data[0] % 8 < 6 ? QStringLiteral("Sema")
                                         : data[0] % 8 == 6 ? QStringLiteral("System") : QStringLiteral("Other");
    QByteArray rest(reinterpret_cast<const char*>(data + 3), int(size - 3));
    QString section;
    // Bytes from SECTION_COUNT up mean that the section is spelled out in the input, up to the
    // first line feed. Without a line feed the section is empty and all remaining bytes serve as
    // data.
    if (data[1] < SECTION_COUNT) {
        section = QLatin1String(SECTIONS[data[1]]);
    } else {
        const int end = rest.indexOf('\n');
        section = QString::fromUtf8(rest.left(end < 0 ? 0 : end));
        rest = end < 0 ? rest : rest.mid(end + 1);
    }
    // The display-board output has its own screen waits (and no
    // acknowledgement); it belongs to the command thread's own tests.
    if (section == SerialPathFinder::DISPLAYBOARD_OUTPUT)
        return 0;

    // Each bit sets one condition the commands meet. For example 0x12 has bits 2 and 16 set: the
    // timing menu is open and the minimum repetition is 6000000. Bit 8 works the other way round
    // and switches synchronisation off.
    const std::uint8_t flags = data[2];
    // The World is shared by all inputs, so records and marks of the previous frame are cleared
    // before this one. Of the settings only DisplayboardMode is set anew here, and the repetition
    // presets are not reset.
    w.targets.calls.clear();
    w.targets.calibrationNotMade.clear();
    std::fill(std::begin(w.targets.setThisFrame), std::end(w.targets.setThisFrame), false);
    w.targets.acceptCustom = flags & 1;
    w.targets.inTimingMenu = flags & 2;
    w.targets.settings[RemoteTargets::DisplayboardMode] = (flags & 4) ? 1 : 0;
    w.targets.enabledSyncGPS = !(flags & 8);
    w.targets.minRepetition = (flags & 16) ? 6000000 : 0;
    w.targets.menuOpens = true;
    w.targets.recoveries = 0;

    // JSON text as it is, or Data built from the bytes.
    QJsonArray items;
    // The first byte alone decides. Text that starts like JSON but does not parse leaves items
    // empty, and the frame is still sent with an empty Data array.
    if (rest.startsWith('[') || rest.startsWith('{')) {
        const QJsonDocument doc = QJsonDocument::fromJson(rest);
        if (doc.isArray())
            items = doc.array();
        else if (doc.isObject())
            items.append(doc.object());
    } else {
        items = dataFromBytes(rest, section);
    }

    QJsonObject header{{QStringLiteral("Type"), type},
                       {QStringLiteral("Section"), section},
                       {QStringLiteral("ID"), QStringLiteral("fz")}};
    // A tab opens the frame and 0x02 closes it. JSON output escapes control characters inside
    // strings, so neither byte can turn up in between, whatever text the input holds.
    const QByteArray frame = '\t' + QJsonDocument(QJsonObject{{QStringLiteral("Header"), header},
                                                               {QStringLiteral("Data"), items}})
                                        .toJson(QJsonDocument::Compact) +
                             '\x02';
    const quint32 linkId = 7;
    // Drops anything still recorded from before, so that the answers counted below belong to this
    // frame.
    w.fake->takeWritten();
    w.fake->send(SerialEnum::SERVER_TCP, linkId, frame);
    // The order is step, wait for the worker, then let Qt deliver queued events; reading the
    // answers any earlier could miss some and report a false failure.
    w.worker.step(0);
    // Commands that may wait for a drive or a daemon are handled, and
    // answered, on the interpreter's worker.
    expect(w.worker.waitForWorker(10000), "frame still handled after 10 s");
    QCoreApplication::processEvents();

    const QList<remotetest::Written> written = w.fake->takeWritten();
    expect(!written.isEmpty(), "no acknowledgement");
    int replies = 0, errors = 0;
    for (int i = 0; i < written.size(); ++i) {
        const QByteArray& bytes = written[i].bytes;
        expect(written[i].linkId == linkId, "answer on another link");
        expect(bytes.startsWith('\t') && bytes.endsWith('\x02'), "unframed answer");
        QString t, s, id;
        QJsonArray d;
        // Leaves out the first and last byte, the frame marks checked above, so that only the JSON
        // is parsed.
        expect(Utils::parseJsonData(QString::fromUtf8(bytes.mid(1, bytes.size() - 2)), t, s, id, d),
               "answer does not parse", QString::fromUtf8(bytes));
        if (i == 0) {
            // The acknowledgement must carry the ID sent in the header, which ties it to this
            // command.
            expect(t == Utils::JSON_ACK && id == QLatin1String("fz"), "first answer not the acknowledgement");
            continue;
        }
        expect(t != Utils::JSON_ACK, "second acknowledgement");
        expect(s == section, "answer of another section", s);
        // "fz" is no UUID and reads as a null one, so an answer that merely repeats the command's
        // ID fails here.
        expect(!QUuid(id).isNull(), "answer without a new id", id);
        expect(d.size() == 1 && d.first().isObject(), "answer data");
        if (t == Utils::JSON_ERROR) {
            const QJsonObject e = d.first().toObject();
            const int code = e.value(QStringLiteral("ErrorIndex")).toInt();
            expect((code >= 1 && code <= 19) || (code >= 30 && code <= 50), "error code", QString::number(code));
            expect(!e.value(QStringLiteral("Error")).toString().isEmpty(), "error without text");
            ++errors;
        } else {
            expect(t == QLatin1String("Sema"), "answer type", t);
            ++replies;
        }
    }
    // The cases run from special to general. SetSettings stands before the last rule because it
    // may report several errors, while other commands without a reply may report one at most.
    const bool sema = type == QLatin1String("Sema");
    if (!sema)
        expect(replies + errors == 0, "answer to a non-Sema command");
    else if (section == QLatin1String("SetSettings"))
        expect(replies == 0, "reply to SetSettings");
    else if (alwaysReplies(section))
        expect(replies == 1 && errors == 0, "missing reply", section);
    else
        expect(replies == 0 && errors <= 1, "more than one answer", section);
    // The preset in use, when the command touched it, is one the sequence
    // repeats with.
    const int inUse = w.targets.repetitionIndex;
    // Presets are only checked when this frame touched them: they carry over between inputs while
    // the minimum changes, so one stored under a minimum of 0 may rightly lie below 6000000 now.
    // The recorded calls count presets from 1, so index 0 is looked up as "repetition1 ".
    bool touched = false;
    for (const QString& call : w.targets.calls)
        touched = touched || call.startsWith(QLatin1String("repetitionIndex ")) ||
                  call.startsWith(QStringLiteral("repetition%1 ").arg(inUse + 1));
    if (touched) {
        const qint64 time = w.targets.repetitionTimes[inUse];
        expect(time > 0 && time >= w.targets.minRepetition, "preset in use below the minimum",
               QString::number(time));
    }
    // A calibration call not made is answered later, on the asking link.
    for (const auto& notMade : w.targets.calibrationNotMade)
        notMade(QStringLiteral("not made"));
    // Runs the events queued by the callbacks just made, before the late answers are collected.
    QCoreApplication::processEvents();
    for (const remotetest::Written& later : w.fake->takeWritten()) {
        QString t, s, id;
        QJsonArray d;
        expect(later.linkId == linkId, "later answer on another link");
        // The request's own section must come back with error 50, the code for a calibration call
        // that was not made.
        expect(Utils::parseJsonData(QString::fromUtf8(later.bytes.mid(1, later.bytes.size() - 2)), t, s, id, d) &&
                   t == Utils::JSON_ERROR && s == section && d.size() == 1 &&
                   d.first().toObject().value(QStringLiteral("ErrorIndex")).toInt() == 50,
               "later answer", QString::fromUtf8(later.bytes));
    }
    // Both parts of the header count: the same section sent as Sema or Other must not restart
    // anything.
    expect(w.targets.recoveries ==
               (type == QLatin1String("System") && section == QLatin1String("BootToRecoveryMode") ? 1 : 0),
           "recovery restart");
    // Comes last because it may empty the internal folder once more than three files are stored
    // there.
    checkFiles(w);
    return 0;
}
