// The media folders' model, the document lookups, document reading and the
// conversion of spreadsheet starting lists, in a temporary media folder.
#include "DateTime.h"
#include "DocumentParsers.h"
#include "FileSystemProxyModel.h"
#include "Sema.h"
#include "SpreadsheetReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include <ostream>

using namespace Vt::Korvex::UI;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using FS = FileSystemProxyModel;

void write(const QString& file, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray sequence(const char* name, const char* id)
{
    return QJsonDocument(QJsonObject{{"SequenceName", name}, {"SequenceId", id}, {"Sequence", QJsonArray()}})
        .toJson();
}

QByteArray list(const char* name, const char* id)
{
    return QJsonDocument(QJsonObject{{"StartingListName", name}, {"StartingListId", id}, {"StartingList", QJsonArray()}})
        .toJson();
}

QString nameOf(const QJsonDocument& d)
{
    const QJsonObject o = d.object();
    return o.contains("SequenceName") ? o.value("SequenceName").toString() : o.value("StartingListName").toString();
}

class Media : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
    }
    QString at(const QString& relative) const { return root + "/" + relative; }

    QTemporaryDir dir;
    QString root;
};

// Which document each lookup finds, and where it looks.
TEST_F(Media, LookupsTakeTheFirstMatchInFolderAndNameOrder)
{
    // Name order ignores case: a.json before B.json.
    write(at("config/B.json"), sequence("config second", "X"));
    write(at("config/a.json"), sequence("config first", "X"));
    write(at("config/only-id.json"), R"({"SequenceId":"Z"})");
    write(at("config/upper.JSON"), sequence("upper", "UP"));
    write(at("config/mixed.Json"), sequence("mixed", "MIX"));
    write(at("config/broken.json"), "{\"SequenceName\":");
    write(at("config/lists.json"), list("config list", "L1"));
    write(at("usbhd-sdb1/y.json"), sequence("usb Y", "Y"));
    write(at("usbhd-sda1/y.json"), sequence("usb first drive Y", "Y"));
    write(at("usbhd-sda1/x.json"), sequence("usb X", "X"));
    write(at("usbhd-sda1/l.json"), list("usb list", "L2"));
    write(at("other/o.json"), sequence("not a drive", "O"));
    write(at("tmp/t.json"), sequence("temp", "X"));
    write(at("tmp/tl.json"), list("temp list", "L1"));

    struct Case {
        const char* what;
        QJsonDocument (*lookup)(const QString&, bool, const QString&);
        const char* key;
        bool inTemp;
        const char* found; // name of the document, empty for none
    };
    const Case cases[] = {
        {"id: first in name order", &FS::getJsonFileWithSequenceId, "X", false, "config first"},
        {"name", &FS::getJsonFileWithSequenceName, "config second", false, "config second"},
        {"id only is no sequence", &FS::getJsonFileWithSequenceId, "Z", false, ""},
        {"upper-case suffix", &FS::getJsonFileWithSequenceId, "UP", false, "upper"},
        {"mixed-case suffix", &FS::getJsonFileWithSequenceId, "MIX", false, "mixed"},
        {"USB when config has none; drives in name order", &FS::getJsonFileWithSequenceId, "Y", false,
         "usb first drive Y"},
        {"a folder not named usbhd", &FS::getJsonFileWithSequenceId, "O", false, ""},
        {"temp folder alone", &FS::getJsonFileWithSequenceId, "X", true, "temp"},
        {"temp: no USB", &FS::getJsonFileWithSequenceId, "Y", true, ""},
        {"list id", &FS::getJsonFileWithStartingListId, "L1", false, "config list"},
        {"list id on USB", &FS::getJsonFileWithStartingListId, "L2", false, "usb list"},
        {"list name", &FS::getJsonFileWithStartingListName, "usb list", false, "usb list"},
        {"list in temp", &FS::getJsonFileWithStartingListId, "L1", true, "temp list"},
        {"a sequence is no list", &FS::getJsonFileWithStartingListName, "config first", false, ""},
        {"empty text", &FS::getJsonFileWithSequenceName, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonDocument found = c.lookup(QString::fromUtf8(c.key), c.inTemp, root);
        EXPECT_EQ(nameOf(found), QString::fromUtf8(c.found));
        EXPECT_EQ(found.isNull(), *c.found == '\0');
    }

    // File names: the configuration folder only.
    EXPECT_EQ(FS::getFileNameWithSequenceId("X", root), at("config/a.json"));
    EXPECT_EQ(FS::getFileNameWithSequenceName("config second", root), at("config/B.json"));
    EXPECT_EQ(FS::getFileNameWithSequenceId("Y", root), QString());
    EXPECT_EQ(FS::getFileNameWithStartingListId("L1", root), at("config/lists.json"));
    EXPECT_EQ(FS::getFileNameWithStartingListName("config list", root), at("config/lists.json"));
    EXPECT_EQ(FS::getFileNameWithStartingListName("usb list", root), QString());

    // Every document that parses and is not empty, whatever its keys, in
    // the order of the search.
    QStringList names;
    for (const QJsonDocument& d : FS::getJsonFileWithAllSequences(false, root))
        names << nameOf(d);
    EXPECT_EQ(names, QStringList({"config first", "config second", "config list", "mixed", "", "upper", "usb list",
                                  "usb X", "usb first drive Y", "usb Y"}));
    EXPECT_EQ(FS::getJsonFileWithAllSequences(true, root).size(), 2);
}

TEST_F(Media, MissingFoldersAreSkipped)
{
    write(at("usbhd/s.json"), sequence("usb", "S"));
    EXPECT_EQ(nameOf(FS::getJsonFileWithSequenceId("S", false, root)), "usb");
    EXPECT_TRUE(FS::getJsonFileWithSequenceId("S", true, root).isNull());
    EXPECT_TRUE(FS::getFileNameWithSequenceId("S", root).isEmpty());
    EXPECT_TRUE(FS::getJsonFileWithAllSequences(true, root).isEmpty());
}

TEST_F(Media, FoldersPathsAndTheDefaultRoot)
{
    FS::checkDirectories(root);
    FS::checkDirectories(root);
    for (const char* sub : {"tmp", "config", "usbhd"})
        EXPECT_TRUE(QDir(at(sub)).exists()) << sub;
    EXPECT_EQ(FS::getInternalPath(root), at("config"));
    EXPECT_EQ(FS::getPathString(true, root), "file://" + at("config"));
    EXPECT_EQ(FS::getMultiPathString(true, root), QVariantList{"file://" + at("config")});

    // Only a drive named with usbhd-sda1 is "the" drive; every usbhd folder
    // is listed.
    ASSERT_TRUE(QDir(root).mkdir("usbhd-sdb1"));
    EXPECT_TRUE(FS::getPathString(false, root).isEmpty());
    EXPECT_EQ(FS::getMultiPathString(false, root), QVariantList({"file://" + at("usbhd"), "file://" + at("usbhd-sdb1")}));
    ASSERT_TRUE(QDir(root).mkdir("usbhd-sda1"));
    EXPECT_EQ(FS::getPathString(false, root), "file://" + at("usbhd-sda1"));

    EXPECT_EQ(FS::defaultMediaRoot(), "/tmp/media");
    FS::setDefaultMediaRoot(root);
    write(at("config/d.json"), sequence("default root", "D"));
    EXPECT_EQ(nameOf(FS::getJsonFileWithSequenceId("D", false)), "default root");
    FS::setDefaultMediaRoot("/tmp/media");
}

// The model hides lost+found and names the configuration folder and drives.
TEST_F(Media, ModelHidesLostAndFoundAndNamesFolders)
{
    FS::setDefaultMediaRoot(root);
    QStandardItemModel source;
    const std::vector<std::pair<QString, QString>> rows = {
        {"config", at("config")},
        {"lost+found", at("usbhd-sda1/lost+found")},
        {"usbhd-sda1", at("usbhd-sda1")},
        {"config", at("usbhd-sda1/config")},
        {"usbhd-old", at("elsewhere/usbhd-old")},
        {"list.json", at("usbhd-sda1/list.json")},
    };
    for (const auto& row : rows) {
        auto* item = new QStandardItem;
        item->setData(row.first, FS::FileNameRole);
        item->setData(row.second, FS::FilePathRole);
        item->setData(row.first.toUpper(), Qt::DisplayRole);
        source.appendRow(item);
    }
    FileSystemProxyModel model;
    model.setSourceModel(&source);
    ASSERT_EQ(model.rowCount(), 5);
    QStringList names, display;
    for (int r = 0; r < model.rowCount(); ++r) {
        names << model.data(model.index(r, 0), FS::FileNameRole).toString();
        display << model.data(model.index(r, 0), Qt::DisplayRole).toString();
    }
    EXPECT_EQ(names, QStringList({"Cadrix Configurations Folder", "USB Flash Drive", "config", "usbhd-old",
                                  "list.json"}));
    EXPECT_EQ(display, QStringList({"CONFIG", "USBHD-SDA1", "CONFIG", "USBHD-OLD", "LIST.JSON"}));
    EXPECT_FALSE(model.data(QModelIndex(), FS::FileNameRole).isValid());
    EXPECT_EQ(model.convertPathString(QVariant(), at("config")), QVariant());
    EXPECT_EQ(model.convertPathString("config", QVariant()), QVariant("config"));
    FS::setDefaultMediaRoot("/tmp/media");
}

// The folder names, the starting-list errors and the causes of a refused
// list in German and Italian.
TEST(Translations, FolderNamesAndListErrors)
{
    struct Case {
        const char* catalogue;
        const char* config;
        const char* usb;
        const char* bibError;
        const char* xlsCause;
        const char* formulaCause;
    };
    for (const Case& c :
         {Case{"Lumora_de_DE", "Cadrix Konfigurationsverzeichnis", "Externer USB-Speicher",
               "Fehler beim Festlegen der Startnummer",
               "diese .xls-Datei enthält Inhalte, die hier nicht gelesen werden können: als .xlsx speichern",
               "eine Formel ohne gespeichertes Ergebnis in Zeile 2: Datei einmal öffnen und speichern"},
          Case{"Lumora_it_IT", "Cartella configurazioni Cadrix", "Memoria USB Esterna", "Errore impostazione pettorale",
               "questo file .xls contiene elementi che qui non si possono leggere: salvarlo come .xlsx",
               "una formula senza risultato salvato nella riga 2: aprire e salvare il file una volta"}}) {
        SCOPED_TRACE(c.catalogue);
        QTranslator translator;
        ASSERT_TRUE(translator.load(QString::fromLatin1(c.catalogue), QStringLiteral(LANG_DIR)));
        QCoreApplication::installTranslator(&translator);
        FileSystemProxyModel model;
        const QString root = FS::defaultMediaRoot();
        EXPECT_EQ(model.convertPathString("config", root + "/config").toString(), c.config);
        EXPECT_EQ(model.convertPathString("usbhd-sda1", root + "/usbhd-sda1").toString(), c.usb);
        EXPECT_EQ(QCoreApplication::translate("Vt::Korvex::UI::Sema",
                                              startingListErrorText(StartingListError::BibNumber)),
                  c.bibError);
        // The causes as the list screen is given them.
        QString told;
        EXPECT_TRUE(FS::getStartingListFromFile(QStringLiteral(READER_FIXTURES "/garbage.xls"), {}, nullptr, &told)
                        .isNull());
        EXPECT_EQ(told, QString::fromUtf8(c.xlsCause));
        int endedAtRow = 0;
        FS::getStartingListFromFile(QStringLiteral(READER_FIXTURES "/formulas.xls"), {}, &endedAtRow, &told);
        EXPECT_EQ(endedAtRow, 2);
        EXPECT_EQ(told, QString::fromUtf8(c.formulaCause));
        QCoreApplication::removeTranslator(&translator);
    }
}

// Only regular files (links followed) of at most 4 MiB, never blocking.
TEST_F(Media, DocumentFilesAreBoundedAndNeverBlock)
{
    const QByteArray doc = sequence("n", "i");
    write(at("plain.json"), doc);
    write(at("nul.json"), doc + QByteArray("\0trailing junk", 14));
    QByteArray exact = doc;
    exact.append(QByteArray(FS::maxDocumentBytes - doc.size(), ' '));
    write(at("exact.json"), exact);
    write(at("over.json"), exact + " ");
    ASSERT_TRUE(QFile::link(at("plain.json"), at("link.json")));
    ASSERT_TRUE(QFile::link("/dev/zero", at("zero.json")));
    ASSERT_EQ(mkfifo(QFile::encodeName(at("fifo.json")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(at("fifo.json"), at("fifolink.json")));
    ASSERT_TRUE(QDir(root).mkdir("dir.json"));
    write(at("empty.json"), "");
    // What is not a regular file is never opened: a device's driver would
    // act on the open itself. The FIFO stands in for one and tells.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(at("fifo.json")).constData(), IN_OPEN), 0);

    struct Case {
        const char* file;
        bool read;
    };
    for (const Case& c : {Case{"plain.json", true}, Case{"nul.json", true}, Case{"exact.json", true},
                          Case{"link.json", true}, Case{"over.json", false}, Case{"zero.json", false},
                          Case{"fifo.json", false}, Case{"fifolink.json", false}, Case{"dir.json", false},
                          Case{"empty.json", false}, Case{"missing.json", false}}) {
        SCOPED_TRACE(c.file);
        QString why;
        const QJsonDocument d = FS::readDocumentFile(at(c.file), &why);
        EXPECT_EQ(nameOf(d), c.read ? "n" : "");
        EXPECT_EQ(why.isEmpty(), c.read) << why.toStdString();
        EXPECT_EQ(FS::getSequenceId(at(c.file)), c.read ? "i" : "");
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    ::close(watch);
}

TEST_F(Media, KeysOfAFile)
{
    write(at("seq.json"), sequence("S name", "S id"));
    write(at("name-only.json"), R"({"SequenceName":"only"})");
    write(at("list.json"), list("L name", "L id"));
    write(at("list-id-only.json"), R"({"StartingListId":"only"})");
    write(at("neither.json"), R"({"Name":"x"})");
    EXPECT_EQ(FS::getSequenceId(at("seq.json")), "S id");
    EXPECT_EQ(FS::getSequenceName(at("seq.json")), "S name");
    EXPECT_EQ(FS::getSequenceId(at("name-only.json")), "");
    EXPECT_EQ(FS::getSequenceName(at("name-only.json")), "only");
    EXPECT_EQ(FS::getStartingListId(at("list.json")), "L id");
    EXPECT_EQ(FS::getStartingListName(at("list.json")), "L name");
    EXPECT_EQ(FS::getStartingListName(at("list-id-only.json")), "");
    EXPECT_EQ(FS::getStartingListId(at("list-id-only.json")), "only");
    EXPECT_EQ(FS::getSequenceName(at("neither.json")), "");
    EXPECT_EQ(FS::getStartingListId(at("seq.json")), "");

    EXPECT_EQ(nameOf(FS::getSequenceFromFile(at("name-only.json"))), "only");
    EXPECT_TRUE(FS::getSequenceFromFile(at("list.json")).isNull());
    EXPECT_EQ(nameOf(FS::getStartingListFromFile(at("list.json"))), "L name");
    EXPECT_FALSE(FS::getStartingListFromFile(at("list-id-only.json")).isNull());
    EXPECT_TRUE(FS::getStartingListFromFile(at("seq.json")).isNull());
}

// What the device holds of the sequences without reading a drive: the
// internal folder, read as ever, then what the lookups and lists last read
// from the drives still there, in the order of the search. A held lookup
// reads no drive.
TEST_F(Media, HeldSequencesAreTheInternalFolderAndWhatTheDrivesLastGave)
{
    write(at("config/c.json"), sequence("stored", "C"));
    write(at("usbhd-sda1/x.json"), sequence("usb X", "X"));
    write(at("usbhd-sda1/w.json"), sequence("first W", "W"));
    write(at("usbhd-sdb1/w.json"), sequence("second W", "W"));
    write(at("usbhd-sdb1/y.json"), sequence("usb Y", "Y"));
    write(at("usbhd-sdb1/l.json"), list("usb list", "L"));
    std::atomic<int> driveReads{0};
    FS::setReadObserverForTests([&](const QString& file) {
        if (file.contains("usbhd"))
            ++driveReads;
    });
    // "id=name" of each key held, "-" for none; the last by name.
    auto held = [&] {
        const int before = driveReads;
        QStringList out;
        for (const char* id : {"C", "X", "X2", "W", "Y", "Z", "L"})
            out << QString::fromLatin1(id) + "=" + (nameOf(FS::heldSequenceWithId(id, root)).isEmpty()
                                                        ? QStringLiteral("-")
                                                        : nameOf(FS::heldSequenceWithId(id, root)));
        out << "usb Y=" + nameOf(FS::heldSequenceWithName("usb Y", root));
        EXPECT_EQ(driveReads.load(), before) << "a held lookup read a drive";
        return out.join(' ');
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* held;
    };
    const Step steps[] = {
        {"nothing read from the drives", [] {}, "C=stored X=- X2=- W=- Y=- Z=- L=- usb Y="},
        {"all sequences listed", [&] { FS::getJsonFileWithAllSequences(false, root); },
         "C=stored X=usb X X2=- W=first W Y=usb Y Z=- L=- usb Y=usb Y"},
        {"a document put on a drive since", [&] { write(at("usbhd-sda1/z.json"), sequence("usb Z", "Z")); },
         "C=stored X=usb X X2=- W=first W Y=usb Y Z=- L=- usb Y=usb Y"},
        {"a lookup that reads it", [&] { FS::getJsonFileWithSequenceId("Z", false, root); },
         "C=stored X=usb X X2=- W=first W Y=usb Y Z=usb Z L=- usb Y=usb Y"},
        {"a document changed, then listed",
         [&] {
             write(at("usbhd-sda1/x.json"), sequence("usb X2", "X2"));
             FS::getJsonFileWithAllSequences(false, root);
         },
         "C=stored X=- X2=usb X2 W=first W Y=usb Y Z=usb Z L=- usb Y=usb Y"},
        {"a document removed, then listed",
         [&] {
             ASSERT_TRUE(QFile::remove(at("usbhd-sdb1/y.json")));
             FS::getJsonFileWithAllSequences(false, root);
         },
         "C=stored X=- X2=usb X2 W=first W Y=- Z=usb Z L=- usb Y="},
        {"a drive gone", [&] { ASSERT_TRUE(QDir(at("usbhd-sda1")).removeRecursively()); },
         "C=stored X=- X2=- W=second W Y=- Z=- L=- usb Y="},
        {"the stored one gone", [&] { ASSERT_TRUE(QFile::remove(at("config/c.json"))); },
         "C=- X=- X2=- W=second W Y=- Z=- L=- usb Y="},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(held(), QString::fromLatin1(step.held));
    }
    FS::setReadObserverForTests(nullptr);
}

// The drives' documents held are bounded by what one list may carry.
TEST_F(Media, HeldSequencesAreBounded)
{
    const int name = 300 * 1024;
    for (int i = 0; i < 5; ++i)
        write(at(QStringLiteral("usbhd-sda1/%1.json").arg(i)),
              QJsonDocument(QJsonObject{{"SequenceName", QString(name, QLatin1Char('a' + i))},
                                        {"SequenceId", QString::number(i)},
                                        {"Sequence", QJsonArray()}})
                  .toJson());
    EXPECT_EQ(FS::getJsonFileWithAllSequences(false, root).size(), 5);
    const int fit = static_cast<int>(FS::maxAllSequencesBytes / name);
    ASSERT_LT(fit, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(FS::heldSequenceWithId(QString::number(i), root).isNull(), i >= fit) << i;
}

// A document looked up ahead for a command answers the lookups of its key
// while it lives, without a read, what it found or that there was none;
// held, only what the device holds is looked at (no drive read), and one it
// does not hold is no answer at all.
TEST_F(Media, AFetchedDocumentAnswersTheLookupsOfItsKeyWhileItLives)
{
    write(at("config/c.json"), sequence("stored", "C"));
    write(at("config/l.json"), list("stored list", "L"));
    write(at("usbhd-sda1/d.json"), list("drive list", "D"));
    write(at("usbhd-sda1/s.json"), sequence("drive sequence", "S"));
    std::atomic<int> reads{0}, driveReads{0};
    FS::setReadObserverForTests([&](const QString& file) {
        ++reads;
        if (file.contains("usbhd"))
            ++driveReads;
    });
    using K = FS::DocumentKey;
    struct Row {
        const char* what;
        K key;
        const char* value;
        bool held;
        bool answered;     // a fetch comes back
        const char* found; // its document's name, "" for none
        bool readsDrive;   // the fetch read a drive
    };
    const Row rows[] = {
        {"a drive's list by name", K::StartingListName, "drive list", false, true, "drive list", true},
        {"a drive's list by id", K::StartingListId, "D", false, true, "drive list", true},
        {"a drive's sequence", K::SequenceId, "S", false, true, "drive sequence", true},
        {"none anywhere", K::StartingListName, "nowhere", false, true, "", true},
        {"a stored list, held", K::StartingListName, "stored list", true, true, "stored list", false},
        {"a stored sequence, held", K::SequenceName, "stored", true, true, "stored", false},
        {"a drive's list, held: not held", K::StartingListId, "D", true, false, "", false},
        {"a drive's sequence never read, held: not held", K::SequenceId, "S2", true, false, "", false},
    };
    auto lookUp = [&](K key, const QString& value) {
        switch (key) {
        case K::SequenceId: return FS::getJsonFileWithSequenceId(value, false, root);
        case K::SequenceName: return FS::getJsonFileWithSequenceName(value, false, root);
        case K::StartingListId: return FS::getJsonFileWithStartingListId(value, false, root);
        case K::StartingListName: break;
        }
        return FS::getJsonFileWithStartingListName(value, false, root);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString value = QString::fromLatin1(row.value);
        driveReads = 0;
        auto fetched = FS::fetchDocument(row.key, value, row.held, root);
        EXPECT_EQ(fetched != nullptr, row.answered);
        EXPECT_EQ(driveReads > 0, row.readsDrive);
        if (!fetched)
            continue;
        // Changed since: the lookup still gives what the fetch found, and
        // reads nothing.
        write(at("usbhd-sda1/d.json"), list("drive list", "D-changed"));
        write(at("usbhd-sda1/n.json"), list("nowhere", "N"));
        reads = 0;
        EXPECT_EQ(nameOf(lookUp(row.key, value)), QString::fromLatin1(row.found));
        EXPECT_EQ(reads.load(), 0);
        // Gone, the lookups read again.
        fetched.reset();
        lookUp(row.key, value);
        EXPECT_GT(reads.load(), 0);
        write(at("usbhd-sda1/d.json"), list("drive list", "D"));
        ASSERT_TRUE(QFile::remove(at("usbhd-sda1/n.json")));
    }
    // Other keys, other roots and the temporary folder are not answered.
    const auto fetched = FS::fetchDocument(K::StartingListName, "drive list", false, root);
    reads = 0;
    EXPECT_EQ(nameOf(FS::getJsonFileWithStartingListId("D", false, root)), "drive list");
    EXPECT_TRUE(FS::getJsonFileWithStartingListName("drive list", true, root).isNull());
    EXPECT_TRUE(FS::getJsonFileWithStartingListName("drive list", false, at("usbhd-sda1")).isNull());
    EXPECT_GT(reads.load(), 0);
    FS::setReadObserverForTests(nullptr);
}

// The program's stop ends every document read in progress at its next
// piece or file, and later ones read nothing: a list or a lookup over a
// drive ends at the document being read, that document is not read whole,
// the names asked for are not answered, and after the stop no document or
// spreadsheet is read at all.
TEST_F(Media, TheStopCutsEveryReadShort)
{
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        const QString file = at(QStringLiteral("usbhd-sda1/d%1.json").arg(i));
        write(file, sequence(qPrintable(QStringLiteral("d%1").arg(i)), qPrintable(QStringLiteral("d%1").arg(i))));
        paths << file;
    }
    QByteArray exact = sequence("big", "big");
    exact.append(QByteArray(FS::maxDocumentBytes - exact.size(), ' '));
    write(at("usbhd-sda1/big.data"), exact);
    write(at("book.xlsx"), "not a book");
    // The stop comes while the third document of the drive is read.
    std::atomic<int> observed{0};
    FS::setReadObserverForTests([&](const QString& file) {
        if (file.contains("usbhd") && ++observed == 3)
            FS::stopReading();
    });
    FileSystemProxyModel model;
    QStringList answered;
    QObject::connect(&model, &FileSystemProxyModel::namesRead, [&](const QVariantMap& names) {
        answered << QStringList(names.keys()).join(',');
    });

    struct Row {
        const char* what;
        std::function<QString()> read;  // what it gave
        const char* gave;
        int observed;  // documents of the drive it began to read
    };
    const Row rows[] = {
        {"a list of all sequences",
         [&] {
             QStringList names;
             for (const QJsonDocument& d : FS::getJsonFileWithAllSequences(false, root))
                 names << nameOf(d);
             return names.join(',');
         },
         "d0,d1", 3},
        {"a lookup by id",
         [&] { return nameOf(FS::getJsonFileWithSequenceId("d9", false, root)) + "."; }, ".", 3},
        {"a document being read",
         [&] {
             observed = 2;
             QString why;
             return nameOf(FS::readDocumentFile(at("usbhd-sda1/big.data"), &why)) + why;
         },
         "not read whole, the program stops", 3},
        {"the names of the drive's documents",
         [&] {
             model.readNames(paths, FS::SequenceNames);
             // Names of reads cut short would be queued by the time the
             // request is over.
             EXPECT_TRUE(FS::nameReadsDone(30000));
             QCoreApplication::sendPostedEvents();
             return answered.join(';') + ".";
         },
         ".", 3},
        {"a document after the stop",
         [&] {
             FS::stopReading();
             QString why;
             return nameOf(FS::readDocumentFile(paths.first(), &why)) + why;
         },
         "not read, the program stops", 0},
        {"a spreadsheet after the stop",
         [&] {
             FS::stopReading();
             QString why;
             return nameOf(FS::convertSpreadsheet(at("book.xlsx"), &why)) + why;
         },
         "not read, the program stops", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FS::stopReading(false);
        observed = 0;
        FS::setReadObserverForTests([&](const QString& file) {
            if (file.contains("usbhd") && ++observed == 3)
                FS::stopReading();
        });
        EXPECT_EQ(row.read(), QString::fromLatin1(row.gave));
        EXPECT_EQ(observed.load(), row.observed);
    }
    FS::setReadObserverForTests(nullptr);
    FS::stopReading(false);
}

// ---- spreadsheets ---------------------------------------------------------

std::unique_ptr<QTemporaryDir> g_books;

QString book(const char* name)
{
    return g_books->filePath(QString::fromUtf8(name));
}

class Spreadsheets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_books = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(g_books->isValid());
        const QString dir = g_books->path();
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral(READER_FIXTURES "/bomb.xlsx"))) << "reader's fixtures not built";
        ASSERT_TRUE(QFile::link(QStringLiteral(READER_FIXTURES), dir + "/damaged"));
        QProcess p;
        p.start(QStringLiteral(FIXTURE_PYTHON), {QStringLiteral(LISTS_SCRIPT), dir});
        // The script writes large books: minutes on a busy machine.
        ASSERT_TRUE(p.waitForFinished(600000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        ASSERT_TRUE(QFile::copy(dir + "/list.xlsx", dir + "/LIST.XLSX"));
        ASSERT_TRUE(QFile::copy(dir + "/list.xls", dir + "/Upper.XLS"));
        ASSERT_TRUE(QFile::copy(dir + "/list.xlsx", dir + "/list.backup.xlsx"));
        ASSERT_TRUE(QFile::copy(dir + "/list.xlsx", dir + "/slalom 17.12.xlsx"));
        ASSERT_TRUE(QFile::copy(dir + "/list.xls", dir + "/Startliste 17.12.2026.XLS"));
        ASSERT_TRUE(QFile::copy(dir + "/list.xlsx", dir + "/big.xlsx"));
        ASSERT_EQ(truncate(QFile::encodeName(dir + "/big.xlsx").constData(), 16 * 1024 * 1024 + 1), 0);
        ASSERT_EQ(mkfifo(QFile::encodeName(dir + "/fifo.xlsx").constData(), 0600), 0);
    }
    static void TearDownTestSuite() { g_books.reset(); }
};

struct Entry {
    int bib;
    const char* time;
    const char* date; // nullptr: no "Date"
};

QJsonArray entries(std::initializer_list<Entry> list)
{
    QJsonArray a;
    for (const Entry& e : list) {
        QJsonObject o{{"BibNumber", e.bib}, {"Time", e.time}};
        if (e.date)
            o.insert("Date", e.date);
        a.append(o);
    }
    return a;
}

TEST_F(Spreadsheets, ConvertedAsTheStartingListDocument)
{
    const QJsonArray theList =
        entries({{1, "09:05:30", "05/03/25"}, {2, "10:00:00", "06/03/25"}, {3, "10:30:00", nullptr}, {4, "11:00:00", nullptr}});
    struct Case {
        const char* file;
        const char* name;
        QJsonArray entries;
    };
    const std::vector<Case> cases = {
        // Time cells as HH:mm:ss, texts as they are, date cells as dd/MM/yy,
        // an unparsable date left out, rows up to the first gap.
        {"list.xlsx", "list", theList},
        {"list.xls", "list", theList},
        {"LIST.XLSX", "LIST", theList},
        {"Upper.XLS", "Upper", theList},
        {"d1904.xlsx", "d1904", theList},
        {"title.xlsx", "title", QJsonArray()},
        {"title.xls", "title", QJsonArray()},
        {"bib0.xlsx", "bib0", entries({{7, "09:00:00", nullptr}})},
        {"bib0.xls", "bib0", entries({{7, "09:00:00", nullptr}})},
        {"badtime.xlsx", "badtime", entries({{1, "09:00:00", nullptr}})},
        {"fraction.xls", "fraction", entries({{1, "09:00:00", nullptr}})},
        {"inline.xlsx", "inline", entries({{12, "09:00:00", nullptr}, {13, "10:15:00", "07/03/25"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QJsonDocument d = FS::getStartingListFromFile(book(c.file));
        const QJsonObject o = d.object();
        EXPECT_EQ(o.value("StartingListName").toString(), c.name);
        const QString id = o.value("StartingListId").toString();
        EXPECT_TRUE(id.startsWith('{') && id.endsWith('}') && !QUuid(id).isNull()) << id.toStdString();
        EXPECT_EQ(o.value("StartingList").toArray(), c.entries)
            << QJsonDocument(o.value("StartingList").toArray()).toJson().toStdString();
        EXPECT_EQ(o.size(), 3);
        EXPECT_EQ(FS::getStartingListName(book(c.file)), c.name);
    }
    // Each conversion is a new list.
    EXPECT_NE(FS::getStartingListFromFile(book("list.xlsx")).object().value("StartingListId"),
              FS::getStartingListFromFile(book("list.xlsx")).object().value("StartingListId"));
}

// Whatever the book, a broken one is the empty document and no crash.
TEST_F(Spreadsheets, DamagedBooksGiveTheEmptyDocument)
{
    for (const char* file : {"damaged/bomb.xlsx", "damaged/dtd.xlsx", "damaged/dtd_shared.xlsx",
                             "damaged/truncated.xlsx", "damaged/truncated.xls", "damaged/garbage.xlsx",
                             "damaged/garbage.xls", "damaged/string_over.xlsx", "damaged/row_over.xlsx", "big.xlsx",
                             "fifo.xlsx", "missing.xlsx"}) {
        SCOPED_TRACE(file);
        QString why;
        EXPECT_TRUE(FS::convertSpreadsheet(book(file), &why).isNull());
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(FS::getStartingListFromFile(book(file)).isNull());
    }
    // Read by the bounded reader: ten million levels are refused as such.
    QString why;
    EXPECT_TRUE(FS::convertSpreadsheet(book("damaged/nested_deep.xlsx"), &why).isNull());
    EXPECT_EQ(why, "XML nested too deeply");
}

// A file that gives no list, or a list that ended early, is told in words
// the user can act on, beside the start light's own error.
TEST_F(Spreadsheets, RefusalsSayWhyInWordsTheUserCanActOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write(dir.filePath("race.csv"), "1;09:00:00\n");
    write(dir.filePath("broken.json"), "{ no json");
    write(dir.filePath("heat.json"), sequence("Heat", "H"));
    const QString readerError = "this .xls holds something this reader cannot read: save it as .xlsx";
    const QString tooMuch = "the first sheet holds more than a starting list: keep only the list on it";
    const QString drive = "the file cannot be read from the drive: copy it again";
    const struct {
        QString file;
        QString told;
        int endedAtRow;
    } table[] = {
        {book("damaged/garbage.xls"), readerError, 0},
        {book("damaged/truncated.xls"), readerError, 0},
        {book("damaged/truncated.xlsx"), "this .xlsx holds something this reader cannot read: open it and save it again", 0},
        {book("damaged/cells_over.xls"), tooMuch, 0},
        {book("damaged/text_over.xlsx"), tooMuch, 0},
        {book("big.xlsx"), "the file is larger than 16 MiB: keep only the starting list in it", 0},
        {book("fifo.xlsx"), drive, 0},
        {book("missing.xls"), drive, 0},
        {dir.filePath("race.csv"), "CSV is not read: save it as .xlsx or .xls", 0},
        {dir.filePath("broken.json"), "the file is no JSON document (unterminated object): save the starting list again", 0},
        {dir.filePath("heat.json"), "the file holds no StartingListName or StartingListId: it is no starting list", 0},
        // Loaded up to the row, and told where and why.
        {book("kept_none.xls"), "a formula without a saved result in row 2: open and save the file once", 2},
        {book("damaged/formulas.xls"), "a formula without a saved result in row 2: open and save the file once", 2},
        {book("list.xlsx"), "Starting list ends at row 5, later rows hold bib numbers", 5},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.file.toStdString());
        int endedAtRow = -1;
        QString told;
        const QJsonDocument d = FS::getStartingListFromFile(row.file, {}, &endedAtRow, &told);
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(endedAtRow, row.endedAtRow);
        EXPECT_EQ(d.isNull(), row.endedAtRow == 0);
    }
}

// The .xls child waits on this pipe before it reads: the conversion takes
// as long as the test wants.
int g_release[2] = {-1, -1};

void heldUntilReleased(int)
{
    char c;
    while (::read(g_release[0], &c, 1) < 0 && errno == EINTR) {
    }
}

// A start light with a list loaded ("old"), as the starting-list screens
// see it: what they are answered, and .xls children held until released.
struct ListScreens {
    QTemporaryDir settings;
    Sema sema{nullptr, settings.filePath("Cadrix.ini")};
    QStringList imported, read;

    ListScreens()
    {
        EXPECT_TRUE(sema.loadStartingList(QJsonDocument::fromJson(
            R"({"StartingListName":"old","StartingListId":"o","StartingList":[{"BibNumber":9}]})")));
        QObject::connect(&sema, &Sema::startingListImported, [this](const QString& file, bool ok) {
            imported << QFileInfo(file).fileName() + (ok ? " loaded" : " refused");
        });
        QObject::connect(&sema, &Sema::startingListRead, [this](const QString& file, const QVariantMap& list) {
            read << QStringLiteral("%1 %2 %3")
                        .arg(QFileInfo(file).fileName(), list.value("startingListName").toString())
                        .arg(list.value("startingList").toList().size());
        });
        EXPECT_EQ(::pipe(g_release), 0);
        SpreadsheetReader::setXlsChildHookForTests(heldUntilReleased);
    }
    ~ListScreens()
    {
        SpreadsheetReader::setXlsChildHookForTests(nullptr);
        FileSystemProxyModel::setReadObserverForTests(nullptr);
        ::close(g_release[0]);
        ::close(g_release[1]);
    }
};

// The screens' starting lists are read on the start light's worker (the
// .xls child held until the test lets it go) while this thread, the
// screens', goes on; the list loaded stays until the new one is ready.
TEST_F(Spreadsheets, ScreensNeverWaitForAConversion)
{
    ListScreens screens;
    Sema& sema = screens.sema;
    QStringList& imported = screens.imported;
    QStringList& read = screens.read;
    std::atomic<int> converting{0};
    FileSystemProxyModel::setReadObserverForTests([&](const QString&) { ++converting; });
    sema.importStartingListFile(book("list.xls"));
    sema.readStartingListForScreen(book("list.xls"));
    // Both wait on the child: once the first is in it, whatever either
    // answered before would be queued here; nothing is, nothing changed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return converting > 0; }, 30000));
    FileSystemProxyModel::setReadObserverForTests(nullptr);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(imported, QStringList());
    EXPECT_EQ(read, QStringList());
    EXPECT_EQ(sema.getCurrentStartingListName(), "old");
    ASSERT_EQ(::write(g_release[1], "go", 2), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return imported.size() + read.size() == 2; }, 30000));
    SpreadsheetReader::setXlsChildHookForTests(nullptr);
    EXPECT_EQ(imported, QStringList("list.xls loaded"));
    EXPECT_EQ(read, QStringList("list.xls list 4"));
    EXPECT_EQ(sema.getCurrentStartingListName(), "list");
    // A book that is no list: refused, the error said, the list kept.
    sema.importStartingListFile(book("damaged/garbage.xls"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return imported.size() == 2; }, 30000));
    EXPECT_EQ(imported.value(1), "garbage.xls refused");
    EXPECT_EQ(sema.errorMessage, "Error to get starting list");
    EXPECT_EQ(sema.getCurrentStartingListName(), "list");
}

// What a screen no longer waits for ends: a newer list for the list screen
// cuts the one before short, and a cancelled import is neither answered nor
// loaded; the .xls child held mid-read is ended, not waited for. A reading
// that fails still answers the import screen, which would wait for ever.
TEST_F(Spreadsheets, ScreenRequestsEndInOneAnswerOrACancel)
{
    ListScreens screens;
    Sema& sema = screens.sema;
    QStringList& imported = screens.imported;
    QStringList& read = screens.read;
    // The list screen: the .xls held mid-read is given up for the newer
    // file, which is answered while the hold still lasts.
    std::atomic<int> started{0};
    FileSystemProxyModel::setReadObserverForTests([&](const QString&) { ++started; });
    sema.readStartingListForScreen(book("list.xls"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return started > 0; }, 10000));
    FileSystemProxyModel::setReadObserverForTests(nullptr);
    sema.readStartingListForScreen(book("list.xlsx"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !read.isEmpty(); }, 10000));
    // An import whose screen went away; a ticket done or unknown changes nothing.
    const int import = sema.importStartingListFile(book("list.xls"));
    sema.cancelStartingListWork(import + 1);
    sema.cancelStartingListWork(0);
    sema.cancelStartingListWork(import);
    // Answered in order on the worker: once this comes, the import is over.
    sema.readStartingListForScreen(book("list.xlsx"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return read.size() == 2; }, 10000));
    EXPECT_EQ(read, QStringList({"list.xlsx list 4", "list.xlsx list 4"}));
    EXPECT_EQ(imported, QStringList());
    EXPECT_EQ(sema.getCurrentStartingListName(), "old");

    FileSystemProxyModel::setReadObserverForTests([](const QString&) { throw std::runtime_error("drive gone"); });
    sema.importStartingListFile(book("list.xlsx"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !imported.isEmpty(); }, 10000));
    EXPECT_EQ(imported, QStringList("list.xlsx refused"));
    EXPECT_EQ(sema.errorMessage, "Error to get starting list");
    EXPECT_EQ(sema.getCurrentStartingListName(), "old");
}

// The last suffix decides, case aside, wherever a name is judged: dates
// with dots in a list's name are how users name them.
TEST_F(Spreadsheets, TheLastSuffixDecides)
{
    const struct {
        const char* name;
        bool spreadsheet;
        const char* listName; // of a spreadsheet
    } table[] = {
        {"a/LIST.XlSx", true, "LIST"},
        {"list.xls", true, "list"},
        {"list.backup.xlsx", true, "list.backup"},
        {"slalom 17.12.xlsx", true, "slalom 17.12"},
        {"Startliste 17.12.2026.XLS", true, "Startliste 17.12.2026"},
        {"lo_typed.final.xls", true, "lo_typed.final"},
        {"usbhd.d/list.json", false, ""},
        {"list.xlsx.json", false, ""},
        {"list.xls.bak", false, ""},
        {"list.xlsx.", false, ""},
        {".xlsx", false, ""},
        {"list", false, ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FS::isSpreadsheet(row.name), row.spreadsheet);
    }
    // Read, named and offered by the same rule.
    const QJsonArray theList =
        entries({{1, "09:05:30", "05/03/25"}, {2, "10:00:00", "06/03/25"}, {3, "10:30:00", nullptr}, {4, "11:00:00", nullptr}});
    for (const char* copy : {"list.backup.xlsx", "slalom 17.12.xlsx", "Startliste 17.12.2026.XLS"}) {
        SCOPED_TRACE(copy);
        const QString name = QString::fromUtf8(copy);
        const QString listName = name.left(name.lastIndexOf('.'));
        const QJsonObject o = FS::getStartingListFromFile(book(copy)).object();
        EXPECT_EQ(o.value("StartingListName").toString(), listName);
        EXPECT_EQ(o.value("StartingList").toArray(), theList);
        EXPECT_EQ(FS::getStartingListName(book(copy)), listName);
    }
    FileSystemProxyModel model;
    EXPECT_EQ(model.namePatterns(true), QStringList({"*.json", "*.xls", "*.xlsx"}));
    EXPECT_EQ(model.namePatterns(false), QStringList("*.json"));
}

// Documents are found by the last suffix too, case aside: a JSON document
// named with a date, or saved as .Json, is looked up and listed.
TEST_F(Media, DocumentsAreFoundByTheirLastSuffix)
{
    write(at("config/race 17.12.Json"), list("dotted", "D"));
    write(at("config/seq.JSON"), sequence("upper", "U"));
    write(at("config/notes.json.txt"), list("not a document", "N"));
    EXPECT_EQ(nameOf(FS::getJsonFileWithStartingListId("D", false, root)), "dotted");
    EXPECT_EQ(FS::getFileNameWithStartingListName("dotted", root), at("config/race 17.12.Json"));
    EXPECT_TRUE(FS::getJsonFileWithStartingListId("N", false, root).isNull());
    EXPECT_EQ(FS::getFileNameWithSequenceId("U", root), at("config/seq.JSON"));
    QStringList names;
    for (const QJsonDocument& d : FS::getJsonFileWithAllSequences(false, root))
        names << nameOf(d);
    EXPECT_EQ(names, QStringList({"dotted", "upper"}));
}

// Books as LibreOffice saves them, each read as xlrd reads it: the list
// beside each book, entry for entry. A book whose first sheet holds a chart
// alone, or nothing, is refused, and the user is told why.
class LibreOfficeBooks : public ::testing::Test {
protected:
    static QString at(const char* name) { return QStringLiteral(LIBREOFFICE_BOOKS "/") + QString::fromUtf8(name); }
    static QJsonArray expected(const char* name)
    {
        QFile f(at(name) + ".expected.json");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return QJsonDocument::fromJson(f.readAll()).array();
    }
};

TEST_F(LibreOfficeBooks, ReadEntryForEntryAsXlrdReadsThem)
{
    for (const char* name : {"lo_typed.final.xls", "dated 17.12.2026.xls", "numbered 17.12.xls", "chart beside.xls",
                             "chart sheet after.xls", "hidden first.xls", "SLALOM 17.12.XLSX"}) {
        SCOPED_TRACE(name);
        const QJsonArray list = expected(name);
        ASSERT_FALSE(list.isEmpty());
        int endedAtRow = -1;
        QString told = "unset";
        const QJsonObject o = FS::getStartingListFromFile(at(name), {}, &endedAtRow, &told).object();
        EXPECT_EQ(o.value("StartingList").toArray(), list)
            << QJsonDocument(o.value("StartingList").toArray()).toJson().toStdString();
        EXPECT_EQ(endedAtRow, 0);
        EXPECT_EQ(told, "");
        const QString file = QString::fromUtf8(name);
        EXPECT_EQ(o.value("StartingListName").toString(), file.left(file.lastIndexOf('.')));
        EXPECT_EQ(FS::getStartingListName(at(name)), file.left(file.lastIndexOf('.')));
        // The start light takes it whole.
        StartingListDocument taken;
        EXPECT_EQ(parseStartingListDocument(QJsonDocument(o), DateTime::getDate(), &taken), StartingListError::None);
        EXPECT_EQ(taken.entries.size(), list.size());
    }
}

TEST_F(LibreOfficeBooks, AFirstSheetWithoutCellsIsRefusedWithItsCause)
{
    ASSERT_TRUE(expected("chart sheet first.xls").isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty first sheet, as openpyxl leaves it.
    QFile::copy(QStringLiteral(READER_FIXTURES "/no_cells.xlsx"), dir.filePath("empty.xlsx"));
    const struct {
        QString file;
        const char* error;
        const char* told;
    } table[] = {
        {at("chart sheet first.xls"), "the first sheet holds a drawing and no cell",
         "the first sheet holds a chart and no list: put the starting list on the first sheet"},
        {dir.filePath("empty.xlsx"), "the first sheet holds no cell",
         "the first sheet is empty: put the starting list on the first sheet"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.file.toStdString());
        QString error;
        QString told;
        EXPECT_TRUE(FS::convertSpreadsheet(row.file, &error, {}, nullptr, &told).isNull());
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(told, row.told);
        told.clear();
        EXPECT_TRUE(FS::getStartingListFromFile(row.file, {}, nullptr, &told).isNull());
        EXPECT_EQ(told, row.told);
    }
}

}  // namespace
