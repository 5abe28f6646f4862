// The start light's documents: the custom sequence, the selection by id and
// name, and starting lists, over a temporary media folder.
#include "../sema/SemaRecorder.h"

#include "FileSystemProxyModel.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QLockFile>
#include <QProcess>
#include <QQmlEngine>
#include <QSettings>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace semats;
using E = SemaEnum;
using Vt::Korvex::UI::FileSystemProxyModel;
using Vt::Korvex::UI::SemaInterval;

namespace {

QJsonDocument json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text));
}

class SemaDocuments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        FileSystemProxyModel::setDefaultMediaRoot(media());
        FileSystemProxyModel::checkDirectories();
    }
    void TearDown() override { FileSystemProxyModel::setDefaultMediaRoot(QStringLiteral("/tmp/media")); }

    QString ini() const { return dir.path() + QStringLiteral("/Cadrix.ini"); }
    QString media() const { return dir.path() + QStringLiteral("/media"); }
    void write(const QString& relative, const QByteArray& bytes)
    {
        const QString file = media() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static void startRun(Sema& s)
    {
        s.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
        s.initSema();
        s.setStartTime(timeOfDay(12, 0, 0));
        s.setStartDate(day());
        s.setRepetitionTime(60 * SEC);
        s.setSequenceStatus(true);
        ASSERT_TRUE(s.getSequenceStatus());
    }

    QTemporaryDir dir;
};

const char* const kOldList = R"({"StartingListName":"old","StartingListId":"o","StartingList":[{"BibNumber":9}]})";

// Each refused list keeps the one loaded before and says why, naming the
// entry (a sheet's row, counted from 1) whose value did not read.
TEST_F(SemaDocuments, StartingListErrors)
{
    struct Case {
        const char* document;
        const char* message;
        int row; // 0: the document's own keys
    };
    const Case cases[] = {
        {R"({"StartingListId":"i","StartingList":[]})", "Error to get name", 0},
        {R"({"StartingListName":"","StartingListId":"i","StartingList":[]})", "Error to get name", 0},
        {R"({"StartingListName":"n","StartingList":[]})", "Error to get id", 0},
        {R"({"StartingListName":"n","StartingListId":"i"})", "Error to get starting list", 0},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1},{"BibNumber":2},{"BibNumber":0}]})",
         "Error to set bib number", 3},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"Time":"9h"}]})", "Error to set time", 1},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"Date":"5.3.25"}]})", "Error to set date", 1},
        // Values that do not read as their kind are never taken as 0 or
        // now.
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":"abc"})", "Error to get starting list", 0},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1},7]})",
         "Error to get starting list", 2},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":"abc"}]})",
         "Error to set bib number", 1},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":7.5}]})",
         "Error to set bib number", 1},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Time":36000}]})",
         "Error to set time", 1},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Date":null}]})",
         "Error to set date", 1},
        // Read whole: no sign, nothing in front of the hours or behind.
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Time":"10:00:00"},
            {"BibNumber":2,"Time":"zz12:00:00"}]})", "Error to set time", 2},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Time":"-1:00:00"}]})",
         "Error to set time", 1},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Time":"10:00:00 "}]})",
         "Error to set time", 1},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Time":"10:00:00"},
            {"BibNumber":2,"Time":"10:01:00"},{"BibNumber":-3,"Time":"10:02:00"}]})", "Error to set bib number", 3},
        {R"({"StartingListName":"n","StartingListId":"i","StartingList":[{"BibNumber":1,"Date":"+5/03/26"}]})",
         "Error to set date", 1},
    };
    Bench b(at(9, 30, 0), ini());
    ASSERT_TRUE(b.sema.loadStartingList(json(kOldList)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        b.sema.errorMessage.clear();
        EXPECT_FALSE(b.sema.loadStartingList(json(c.document)));
        const QString message = QString::fromLatin1(c.message) +
                                (c.row > 0 ? QStringLiteral("\nRow %1").arg(c.row) : QString());
        EXPECT_EQ(b.sema.errorMessage, message);
        EXPECT_EQ(b.sema.getCurrentStartingListName(), QStringLiteral("old"));
        EXPECT_EQ(b.sema.getCurrentStartingListId(), QStringLiteral("o"));
    }
}

// Runs in list order: at 09:30 the 09:00 entry is never run.
TEST_F(SemaDocuments, StartingListRunsInListOrder)
{
    Bench b(at(9, 30, 0), ini());
    EXPECT_TRUE(b.sema.getCurrentStartingListName().isEmpty());
    EXPECT_FALSE(b.sema.getNextStartingListItem());
    int nameChanges = 0;
    QObject::connect(&b.sema, &Sema::startListNameChanged, [&] { ++nameChanges; });
    ASSERT_TRUE(b.sema.loadStartingList(json(R"({"StartingListName":"Heats","StartingListId":"h1","StartingList":[
        {"BibNumber":1,"Time":"10:00:00"},{"BibNumber":2,"Time":"09:00:00"},{"BibNumber":3,"Time":"10:30:00"},
        {"BibNumber":4,"Time":"08:00:00","Date":"05/03/27"}]})")));
    EXPECT_EQ(nameChanges, 1);
    EXPECT_EQ(b.sema.getCurrentStartingListName(), QStringLiteral("Heats"));
    auto next = b.sema.getNextStartingListItem();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bibNumber, 1);
    EXPECT_EQ(next->startTime, at(10, 0, 0));
    b.set(at(10, 0, 0, 5));
    next = b.sema.getNextStartingListItem();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bibNumber, 3);
    b.set(at(10, 30, 1));
    next = b.sema.getNextStartingListItem();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bibNumber, 4);
    EXPECT_EQ(next->startTime, QDateTime(QDate(2027, 3, 5), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch() * 50);
}

// Files: an unreadable one always says so; lists by id and name from the
// configuration folder or a drive; the screen's view.
TEST_F(SemaDocuments, StartingListsFromFiles)
{
    Bench b(at(9, 30, 0), ini());
    b.sema.errorMessage = QStringLiteral("stale");
    EXPECT_FALSE(b.sema.setStartingListFromFile(media() + "/config/missing.json"));
    EXPECT_EQ(b.sema.errorMessage, QStringLiteral("Error to get starting list"));

    write("config/a.json", R"({"StartingListName":"A","StartingListId":"ida","StartingList":[{"BibNumber":5,"Time":"11:00:00"}]})");
    write("usbhd-sda1/b.json", R"({"StartingListName":"B","StartingListId":"idb","StartingList":[]})");
    write("config/bad.json", R"({"StartingListName":"Bad","StartingListId":"idbad","StartingList":[{"BibNumber":0}]})");
    ASSERT_TRUE(b.sema.setStartingListFromFile(media() + "/config/a.json"));
    EXPECT_EQ(b.sema.getCurrentStartingListId(), QStringLiteral("ida"));
    EXPECT_TRUE(b.sema.setCurrentStartingListId(QStringLiteral("idb")));
    EXPECT_EQ(b.sema.getCurrentStartingListName(), QStringLiteral("B"));
    EXPECT_TRUE(b.sema.setCurrentStartingListName(QStringLiteral("A")));
    EXPECT_EQ(b.sema.getCurrentStartingListName(), QStringLiteral("A"));
    EXPECT_FALSE(b.sema.setCurrentStartingListName(QString()));
    EXPECT_FALSE(b.sema.setCurrentStartingListId(QStringLiteral("none")));
    EXPECT_FALSE(b.sema.setCurrentStartingListId(QStringLiteral("idbad")));
    EXPECT_EQ(b.sema.errorMessage, QStringLiteral("Error to set bib number\nRow 1"));
    EXPECT_EQ(b.sema.getCurrentStartingListName(), QStringLiteral("A"));

    const QVariantMap view = b.sema.loadStartingList(media() + "/config/bad.json");
    EXPECT_EQ(view.value("startingListName").toString(), QStringLiteral("Bad"));
    EXPECT_EQ(view.value("startingList").toList().size(), 1);
    EXPECT_TRUE(b.sema.loadStartingList(media() + "/config/missing.json").isEmpty());
    EXPECT_EQ(b.sema.getCurrentStartingListName(), QStringLiteral("A"));
}

TEST_F(SemaDocuments, CustomSequence)
{
    Bench b(at(9, 30, 0), ini());
    Sema& s = b.sema;
    ASSERT_TRUE(s.setCustomSequenceFromJsonDoc(json(R"({"SequenceName":"Mine","SequenceId":"m1","Sequence":[
        {"Time":-5,"Color":2,"Sound":1,"IsFalseStartWindow":false},{"Time":0,"Color":4,"Sound":3,"IsFalseStartWindow":true}]})")));
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_CUSTOM), 2);
    EXPECT_EQ(s.getInterval(0, E::SEMA_SEQUENCE_CUSTOM), (SemaInterval{-5, E::SEMA_SOUND_BIP, E::SEMA_COLOR_RED, false}));
    EXPECT_EQ(s.getNameFromSequenceType(E::SEMA_SEQUENCE_CUSTOM), QStringLiteral("Mine"));
    const QJsonDocument back = s.getJsonDocFromSequence(E::SEMA_SEQUENCE_CUSTOM);
    EXPECT_EQ(back.object().value("SequenceId").toString(), QStringLiteral("m1"));
    EXPECT_EQ(back.object().value("Sequence").toArray().size(), 2);
    EXPECT_NE(s.getSequenceType(), E::SEMA_SEQUENCE_CUSTOM);

    // A remote 10^15 s, or a colour or sound the light has not, is refused
    // whole; the custom sequence stays.
    // A value present that does not read as its kind is refused likewise,
    // never taken as 0 or false.
    for (const char* refused : {R"({"SequenceName":"Far","SequenceId":"f","Sequence":[{"Time":1e15}]})",
                                R"({"SequenceName":"Hue","SequenceId":"h","Sequence":[{"Color":99}]})",
                                R"({"SequenceName":"Tone","SequenceId":"t","Sequence":[{"Color":2,"Sound":-1}]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":[{"Time":"x","Color":2}]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":[{"Time":-1.5}]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":[{"Color":"2"}]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":[{"Sound":true}]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":[{"IsFalseStartWindow":1}]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":[{"Time":-1},5]})",
                                R"({"SequenceName":"T","SequenceId":"t","Sequence":"abc"})",
                                R"({"SequenceName":5,"SequenceId":"t","Sequence":[{"Time":-1}]})",
                                R"({"SequenceName":"T","SequenceId":[],"Sequence":[{"Time":-1}]})"}) {
        EXPECT_FALSE(s.setCustomSequenceFromJsonDoc(json(refused))) << refused;
        EXPECT_EQ(s.getNameFromSequenceType(E::SEMA_SEQUENCE_CUSTOM), QStringLiteral("Mine"));
        EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_CUSTOM), 2);
    }

    // An empty "Sequence" leaves no intervals.
    ASSERT_TRUE(s.setCustomSequenceFromJsonDoc(json(R"({"SequenceName":"Empty","SequenceId":"e","Sequence":[]})")));
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_CUSTOM), 0);

    write("config/c.json", R"({"SequenceName":"FromFile","SequenceId":"c1","Sequence":[{"Time":-1}]})");
    write("config/list.json", R"({"StartingListName":"L","StartingListId":"l"})");
    EXPECT_TRUE(s.setCustomSequenceFromFile(media() + "/config/c.json"));
    EXPECT_EQ(s.getIdFromSequenceType(E::SEMA_SEQUENCE_CUSTOM), QStringLiteral("c1"));
    EXPECT_FALSE(s.setCustomSequenceFromFile(media() + "/config/list.json"));
    EXPECT_FALSE(s.setCustomSequenceFromFile(media() + "/config/missing.json"));
    EXPECT_EQ(s.getIdFromSequenceType(E::SEMA_SEQUENCE_CUSTOM), QStringLiteral("c1"));
}

// A German catalogue of one word, for the built-in names.
class German : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override
    {
        if (QByteArray(context) == "Vt::Korvex::UI::Sema" && QByteArray(source) == "NORDIK SKI")
            return QStringLiteral("NORDISCH");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

TEST_F(SemaDocuments, SelectionByIdAndName)
{
    Bench b(at(11, 59, 30), ini());
    Sema& s = b.sema;
    // A file claiming a built-in id is never read for it.
    write("config/nordic.json", QJsonDocument(QJsonObject{{"SequenceName", "impostor"}, {"SequenceId", Sema::ID_NORDIC_SKI},
                                                          {"Sequence", QJsonArray()}})
                                    .toJson());
    write("usbhd-sda1/u.json", R"({"SequenceName":"Usb seq","SequenceId":"u1","Sequence":[{"Time":-3},{"Time":0}]})");

    startRun(s);
    EXPECT_TRUE(s.setCurrentSequenceId(Sema::ID_NORDIC_SKI));
    EXPECT_FALSE(s.getSequenceStatus());
    EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_NORDIC_SKI);
    EXPECT_TRUE(s.getNameFromSequenceType(E::SEMA_SEQUENCE_CUSTOM).isEmpty());

    // A selection that finds nothing is refused and changes nothing: the
    // run in hand goes on.
    startRun(s);
    EXPECT_FALSE(s.setCurrentSequenceId(QStringLiteral("nobody")));
    EXPECT_TRUE(s.getSequenceStatus());
    EXPECT_FALSE(s.setCurrentSequenceName(QStringLiteral("nobody")));
    EXPECT_FALSE(s.setCurrentSequenceId(QString()));
    EXPECT_TRUE(s.getSequenceStatus());
    EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_ALPINE_SKI);

    EXPECT_TRUE(s.setCurrentSequenceId(QStringLiteral("u1")));
    EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_CUSTOM);
    EXPECT_EQ(s.getCurrentSequenceName(), QStringLiteral("Usb seq"));
    EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_CUSTOM), 2);

    EXPECT_TRUE(s.setCurrentSequenceName(QStringLiteral("NORDIK SKI")));
    EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_NORDIC_SKI);
    EXPECT_TRUE(s.setCurrentSequenceName(QStringLiteral("impostor")));
    EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_CUSTOM);
    {
        German german;
        QCoreApplication::installTranslator(&german);
        EXPECT_FALSE(s.setCurrentSequenceName(QStringLiteral("NORDIK SKI")));
        EXPECT_TRUE(s.setCurrentSequenceName(QStringLiteral("NORDISCH")));
        EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_NORDIC_SKI);
        QCoreApplication::removeTranslator(&german);
    }
}

TEST_F(SemaDocuments, AllSequences)
{
    Bench b(at(9, 30, 0), ini());
    QJsonArray texts = b.sema.getJsonDocFromAllSequences().array();
    ASSERT_EQ(texts.size(), 6);
    for (int type = 0; type < 6; ++type) {
        const QJsonObject o = QJsonDocument::fromJson(texts[type].toString().toUtf8()).object();
        EXPECT_EQ(o.value("SequenceId").toString(), b.sema.getIdFromSequenceType(type));
        EXPECT_EQ(o.value("SequenceName").toString(), b.sema.getNameFromSequenceType(type));
        EXPECT_EQ(o.value("Sequence").toArray().size(), b.sema.intervalCount(static_cast<E::SemaSequenceType>(type)));
    }
    write("config/x.json", R"({"Anything":1})");
    write("usbhd-sda1/y.json", R"({"SequenceName":"Y","SequenceId":"y"})");
    write("config/empty.json", "");
    texts = b.sema.getJsonDocFromAllSequences().array();
    ASSERT_EQ(texts.size(), 8);
    EXPECT_EQ(texts[6].toString(), QStringLiteral(R"({"Anything":1})"));
    EXPECT_EQ(texts[7].toString(), QStringLiteral(R"({"SequenceId":"y","SequenceName":"Y"})"));
}

// Document files are read, and spreadsheets converted, while the start
// light's lock is free: its 100 ms step never waits on a drive.
TEST_F(SemaDocuments, FilesAreReadWithoutTheLock)
{
    Bench b(at(9, 30, 0), ini());
    Sema& s = b.sema;
    write("config/seq.json", R"({"SequenceName":"Mine","SequenceId":"m1","Sequence":[{"Time":-1}]})");
    write("usbhd-sda1/list.json",
          R"({"StartingListName":"Heats","StartingListId":"h1","StartingList":[{"BibNumber":1,"Time":"10:00:00"}]})");
    write("config/list.xlsx", "no book");
    int reads = 0;
    QStringList held;
    FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        ++reads;
        if (!b.rec->lockFree())
            held << QFileInfo(file).fileName();
    });
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"sequence by id", [&] { EXPECT_TRUE(s.setCurrentSequenceId(QStringLiteral("m1"))); }},
        {"sequence by name", [&] { EXPECT_TRUE(s.setCurrentSequenceName(QStringLiteral("Mine"))); }},
        {"list by id", [&] { EXPECT_TRUE(s.setCurrentStartingListId(QStringLiteral("h1"))); }},
        {"list by name", [&] { EXPECT_TRUE(s.setCurrentStartingListName(QStringLiteral("Heats"))); }},
        {"list from a file", [&] { EXPECT_TRUE(s.setStartingListFromFile(media() + "/usbhd-sda1/list.json")); }},
        {"list from a spreadsheet", [&] { EXPECT_FALSE(s.setStartingListFromFile(media() + "/config/list.xlsx")); }},
        {"custom sequence from a file", [&] { EXPECT_TRUE(s.setCustomSequenceFromFile(media() + "/config/seq.json")); }},
        {"all sequences", [&] { EXPECT_TRUE(s.getJsonDocFromAllSequences().isArray()); }},
        {"a list for the screen", [&] { s.loadStartingList(media() + "/usbhd-sda1/list.json"); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        reads = 0;
        held.clear();
        c.call();
        EXPECT_GT(reads, 0);
        EXPECT_EQ(held, QStringList());
    }
    FileSystemProxyModel::setReadObserverForTests(nullptr);
}

// The readers that wait for a drive (or the spreadsheet's converting child)
// are out of the screens' reach; the screens have the ones answered by
// signal.
TEST_F(SemaDocuments, ScreensReachOnlyTheReadersAnsweredBySignal)
{
    Bench b(at(9, 30, 0), ini());
    QJSEngine engine;
    QQmlEngine::setObjectOwnership(&b.sema, QQmlEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("sema"), engine.newQObject(&b.sema));
    const struct {
        const char* name;
        const char* type;
    } rows[] = {
        {"setCustomSequenceFromFile", "undefined"}, {"setStartingListFromFile", "undefined"},
        {"loadStartingList", "undefined"},          {"readCustomSequenceFile", "function"},
        {"importStartingListFile", "function"},     {"readStartingListForScreen", "function"},
    };
    for (const auto& row : rows) {
        const QString typeOf = QStringLiteral("typeof sema.") + QLatin1String(row.name);
        EXPECT_EQ(engine.evaluate(typeOf).toString().toStdString(), row.type) << row.name;
    }
}

// The screens' sequence files are read on the documents' worker, never on
// the asking thread and without the lock; the custom sequence is put in on
// the asking thread when the answer comes. A file without a sequence the
// light can take leaves it as it was, and the selected type never changes.
TEST_F(SemaDocuments, ScreensReadSequenceFilesOnAWorker)
{
    Bench b(at(9, 30, 0), ini());
    Sema& s = b.sema;
    write("config/seq.json", R"({"SequenceName":"Mine","SequenceId":"m1","Sequence":[{"Time":-1},{"Color":2}]})");
    write("config/hue.json", R"({"SequenceName":"Hue","SequenceId":"h","Sequence":[{"Color":99}]})");
    write("config/list.json", R"({"StartingListName":"Heats","StartingListId":"h1","StartingList":[]})");
    const QThread* asking = QThread::currentThread();
    QStringList onAskingThread, held, readFiles;
    FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        readFiles << QFileInfo(file).fileName();
        if (QThread::currentThread() == asking)
            onAskingThread << QFileInfo(file).fileName();
        if (!b.rec->lockFree())
            held << QFileInfo(file).fileName();
    });
    struct Row {
        const char* file;
        bool ok;
        const char* name;
        int intervals;
    };
    const Row table[] = {
        {"seq.json", true, "Mine", 2},
        {"hue.json", false, "Before", 1},
        {"list.json", false, "Before", 1},
        {"missing.json", false, "Before", 1},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.file);
        ASSERT_TRUE(s.setCustomSequenceFromJsonDoc(
            json(R"({"SequenceName":"Before","SequenceId":"b","Sequence":[{"Time":-2}]})")));
        s.setSequenceType(E::SEMA_SEQUENCE_RALLY);
        readFiles.clear();
        QList<QPair<QString, bool>> answers;
        const QMetaObject::Connection c = QObject::connect(
            &s, &Sema::customSequenceFileRead, [&](const QString& file, bool ok) { answers.append({file, ok}); });
        const QString path = media() + "/config/" + row.file;
        s.readCustomSequenceFile(path);
        // Nothing is put in before the answer is handled here.
        EXPECT_EQ(s.getNameFromSequenceType(E::SEMA_SEQUENCE_CUSTOM), QStringLiteral("Before"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
        QObject::disconnect(c);
        EXPECT_EQ(answers, (QList<QPair<QString, bool>>{{path, row.ok}}));
        EXPECT_EQ(s.getNameFromSequenceType(E::SEMA_SEQUENCE_CUSTOM), QString::fromLatin1(row.name));
        EXPECT_EQ(s.intervalCount(E::SEMA_SEQUENCE_CUSTOM), row.intervals);
        EXPECT_EQ(s.getSequenceType(), E::SEMA_SEQUENCE_RALLY);
        if (QFile::exists(path)) {
            EXPECT_EQ(readFiles, QStringList(row.file));
        }
    }
    FileSystemProxyModel::setReadObserverForTests(nullptr);
    EXPECT_EQ(onAskingThread, QStringList());
    EXPECT_EQ(held, QStringList());
}

// A spreadsheet whose list ends while later rows hold bibs is taken with a
// note that names the row (the rest of the sheet is not in the list); a list
// read whole has none; a refused one says why.
TEST_F(SemaDocuments, ImportedSpreadsheetThatEndedEarlyNamesTheRow)
{
    const QString lists = media() + QStringLiteral("/usbhd-sda1");
    ASSERT_TRUE(QDir().mkpath(lists));
    ASSERT_EQ(QProcess::execute(QStringLiteral(FIXTURE_PYTHON), {QStringLiteral(LISTS_SCRIPT), lists}), 0);
    write("usbhd-sda1/whole.json",
          R"({"StartingListName":"Whole","StartingListId":"w","StartingList":[{"BibNumber":1,"Time":"10:00:00"}]})");
    Bench b(at(9, 30, 0), ini());
    Sema& s = b.sema;
    struct Row {
        const char* file;
        bool ok;
        const char* note;
        int entries; // of the list taken
    };
    const Row table[] = {
        {"list.xlsx", true, "Starting list ends at row 5, later rows hold bib numbers", 4},
        {"list.xls", true, "Starting list ends at row 5, later rows hold bib numbers", 4},
        {"bib0.xlsx", true, "Starting list ends at row 2, later rows hold bib numbers", 1},
        {"whole.json", true, "", 1},
        {"missing.xlsx", false, "the file cannot be read from the drive: copy it again", 0},
        // Bibs numbered by formulas: read whole where the results were
        // saved, named at the first formula where they were not.
        {"kept.xls", true, "", 50},
        {"kept_none.xls", true, "a formula without a saved result in row 2: open and save the file once", 1},
        // The same lists again, in the other order.
        {"kept_none.xls", true, "a formula without a saved result in row 2: open and save the file once", 1},
        {"kept.xls", true, "", 50},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.file);
        struct Answer {
            QString file;
            bool ok;
            QString note;
        };
        QList<Answer> answers;
        const QMetaObject::Connection c =
            QObject::connect(&s, &Sema::startingListImported, [&](const QString& file, bool ok, const QString& note) {
                answers.append({file, ok, note});
            });
        const QString path = lists + QLatin1Char('/') + QLatin1String(row.file);
        s.importStartingListFile(path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
        QObject::disconnect(c);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].file, path);
        EXPECT_EQ(answers[0].ok, row.ok);
        EXPECT_EQ(answers[0].note, QString::fromUtf8(row.note));
        if (row.ok) {
            EXPECT_EQ(s.loadStartingList(path).value("startingList").toList().size(), row.entries);
        }
    }
}

// A sheet's text cells are read as a list's entries are: a time with a sign
// or characters in front of the hours ends the list at its row, and the
// user is told the row; a signed bib refuses the list, naming its row.
TEST_F(SemaDocuments, SpreadsheetTextCellsAreReadAsListEntries)
{
    const QString lists = media() + QStringLiteral("/usbhd-sda1");
    ASSERT_TRUE(QDir().mkpath(lists));
    ASSERT_EQ(QProcess::execute(QStringLiteral(FIXTURE_PYTHON), {QStringLiteral(STRICT_LISTS_SCRIPT), lists}), 0);
    Bench b(at(8, 30, 0), ini());
    Sema& s = b.sema;
    struct Row {
        const char* file;
        bool ok;
        const char* note;     // taken: where the list ended
        const char* message;  // refused: the error
        int entries;          // of the list taken
    };
    const Row table[] = {
        {"signedtime.xlsx", true, "Starting list ends at row 2, later rows hold bib numbers", "", 1},
        {"signedtime.xls", true, "Starting list ends at row 2, later rows hold bib numbers", "", 1},
        {"leadingtime.xlsx", true, "Starting list ends at row 3, later rows hold bib numbers", "", 2},
        {"leadingtime.xls", true, "Starting list ends at row 3, later rows hold bib numbers", "", 2},
        {"signedminutes.xlsx", true, "Starting list ends at row 1, later rows hold bib numbers", "", 0},
        {"signedbib.xlsx", false, "", "Error to set bib number\nRow 2", 0},
        {"signedbib.xls", false, "", "Error to set bib number\nRow 2", 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.file);
        QList<std::pair<bool, QString>> answers;
        const QMetaObject::Connection c = QObject::connect(
            &s, &Sema::startingListImported,
            [&](const QString&, bool ok, const QString& note) { answers.append({ok, note}); });
        const QString path = lists + QLatin1Char('/') + QLatin1String(row.file);
        s.errorMessage.clear();
        s.importStartingListFile(path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
        QObject::disconnect(c);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].first, row.ok);
        EXPECT_EQ(answers[0].second, QString::fromUtf8(row.note));
        if (row.ok)
            EXPECT_EQ(s.loadStartingList(path).value("startingList").toList().size(), row.entries);
        else
            EXPECT_EQ(s.errorMessage, QString::fromUtf8(row.message));
    }
}

// The settings file is written outside the lock: a write that waits (here
// on the file's lock, held by the test) leaves the start light's lock free.
TEST_F(SemaDocuments, SavedStateIsWrittenWithoutTheLock)
{
    // Tells when the save or load has the lock and is about to write.
    struct Reached : Recorder {
        std::atomic<bool> reached{false};
        std::array<qint64, 3> repetitionPresets() override
        {
            reached = true;
            return Recorder::repetitionPresets();
        }
    };
    const struct {
        const char* name;
        void (Sema::*call)();
    } calls[] = {{"save", &Sema::saveCurrentData}, {"load", &Sema::loadSavedData}};
    Bench b(at(9, 30, 0), ini());
    auto rec = std::make_shared<Reached>();
    rec->sema = &b.sema;
    b.sema.setHooks(rec);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        b.sema.saveCurrentData();  // keys for the load to remove
        rec->reached = false;
        QLockFile fileLock(ini() + QStringLiteral(".lock"));
        ASSERT_TRUE(fileLock.tryLock(0));
        std::thread writer([&] { (b.sema.*c.call)(); });
        // No events are handled meanwhile: the settings' own deferred sync
        // would wait on the writer.
        auto waitFor = [](const std::function<bool()>& done, int ms) {
            QElapsedTimer t;
            t.start();
            while (!done()) {
                if (t.elapsed() > ms)
                    return false;
                QThread::msleep(1);
            }
            return true;
        };
        const bool reached = waitFor([&] { return rec->reached.load(); }, 10000);
        // Bounded: with the lock held through the write it never comes free.
        const bool free = reached && waitFor([&] { return rec->lockFree(); }, 5000);
        fileLock.unlock();
        writer.join();
        EXPECT_TRUE(reached);
        EXPECT_TRUE(free);
    }
    EXPECT_FALSE(QSettings(ini(), QSettings::IniFormat).contains(QStringLiteral("SavedSequenceMode")));
}

// All texts, built-in ones included, stay within what one reply may carry;
// past that there is no list at all (the empty document), not a cut one.
TEST_F(SemaDocuments, AllSequencesAreBounded)
{
    Bench b(at(9, 30, 0), ini());
    qint64 builtIn = 0;
    for (const QJsonValue& text : b.sema.getJsonDocFromAllSequences().array())
        builtIn += text.toString().toUtf8().size();
    // A document whose compact text fills what is left to the byte.
    const QByteArray frame = R"({"SequenceId":"f","SequenceName":"F","X":""})";
    const qint64 fill = FileSystemProxyModel::maxAllSequencesBytes - builtIn - frame.size();
    const QByteArray fits = QByteArray(frame).insert(frame.size() - 2, QByteArray(int(fill), 'x'));
    write("config/a.json", fits);
    const QJsonDocument all = b.sema.getJsonDocFromAllSequences();
    ASSERT_TRUE(all.isArray());
    EXPECT_EQ(all.array().size(), 7);
    EXPECT_EQ(all.array().last().toString().toUtf8(), fits);
    write("usbhd-sda1/b.json", "{}");
    write("usbhd-sda1/c.json", R"({"B":1})");
    EXPECT_TRUE(b.sema.getJsonDocFromAllSequences().isNull());
}

}  // namespace
