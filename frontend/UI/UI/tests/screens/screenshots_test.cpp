// The whole shell as the device shows it: screenshots of the main menu, the
// general settings page, a message box, the import lists and a starting
// list, the GPS pages, the display-board output page, the run page and the
// matrix mirror (PNG files for a reviewer), and the rotation of the 320x240
// layout onto the 240x320 display, by pixels.
#include "ScreenContext.h"
#include "ScreenDocuments.h"

#include "Displayboard.h"
#include "FileSystemProxyModel.h"
#include "Sema.h"
#include "SemaConstants.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

// Loads the whole shell from main.qml into an engine of its own for each test and looks up the
// objects the tests drive: the window, the rotated mainItem and its page stack. Tests push pages
// with run(), wait until the stack is idle, then grab() the window and compare pixels.
class ShellScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The context objects have to be in the engine before main.qml is created, as its bindings
        // look them up by name. emulator() is called here and not in a constructor, so a derived
        // fixture's override takes effect.
        ASSERT_TRUE(screentest::installScreenContext(&engine, emulator()));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/main.qml")));
        root = component.create(engine.rootContext());
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        root->setParent(&engine);
        window = root->findChild<QQuickWindow*>(QStringLiteral("MainForm"));
        ASSERT_NE(window, nullptr);
        application = engine.rootContext()->contextProperty(QStringLiteral("application")).value<QObject*>();
        application->setProperty("isCompleted", true);
        // An item can only be grabbed from a window that is shown, so the tests start once the
        // window is exposed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, 5000));
        mainItem = window->findChild<QQuickItem*>(QStringLiteral("mainItem"));
        ASSERT_NE(mainItem, nullptr);
        stack = mainItem->findChild<QQuickItem*>(QStringLiteral("stack"));
        ASSERT_NE(stack, nullptr);
    }

    // Runs even when an assertion in SetUp failed; root may then be null, which delete accepts.
    // Deleting it here takes it off the engine's child list, so the engine, destroyed later,
    // doesn't delete it again.
    void TearDown() override { delete root; }
    virtual bool emulator() const { return false; }

    QImage grab() { return grab(window); }
    QImage grab(QQuickWindow* of)
    {
        // The window's whole content as drawn, the rotation of mainItem included.
        QSharedPointer<QQuickItemGrabResult> result = of->contentItem()->grabToImage();
        // grabToImage() gives a null result when the grab can't be started. Otherwise the picture
        // arrives later with ready, and the wait below keeps the event loop running for it.
        if (!result)
            return QImage();
        bool ready = false;
        QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready; }, 5000));
        // Without an alpha channel a pixel compares equal to an opaque QColor such as "#363636",
        // and two grabs of the same drawing compare equal as whole images.
        return result->image().convertToFormat(QImage::Format_RGB32);
    }

    void save(const QImage& image, const char* name)
    {
        // The folder can be set by the environment variable; without it the pictures go to
        // "screenshots" under the working directory. A picture of the same name is overwritten.
        const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(dir + "/" + name, "PNG")) << name;
    }

    // Runs JavaScript in the shell's scope.
    QVariant run(const QString& script)
    {
        // Evaluated in the context mainItem was created in and with mainItem as the scope object,
        // so scripts can use ids such as stack and mainForm as well as the engine's context
        // properties. A script that throws marks the test failed but doesn't end it.
        QQmlExpression expression(qmlContext(mainItem), mainItem, script);
        QVariant result = expression.evaluate();
        EXPECT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        return result;
    }

    bool stackIdle()
    {
        // busy is true while a push or pop transition runs. A grab taken then would show two pages
        // half moved, so the tests wait for this before they look at pixels.
        return !stack->property("busy").toBool();
    }

    // The program's own start light in place of the stand-in, in manual
    // mode; the warnings of the QML files whose path holds `files` go to
    // `errors`.
    Vt::Korvex::UI::Sema* useRealStartLight(const QTemporaryDir& dir, QStringList* errors, const QString& files)
    {
        // Its settings file lies in the caller's temporary folder, so a test neither reads nor
        // changes settings kept elsewhere. The engine is the parent and deletes the object.
        auto* sema = new Vt::Korvex::UI::Sema(&engine, dir.path() + "/Cadrix.ini");
        sema->setSequenceMode(Vt::Korvex::UI::SemaEnum::SEQUENCE_MODE_MANUAL);
        engine.rootContext()->setContextProperty(QStringLiteral("sema"), sema);
        QObject::connect(&engine, &QQmlEngine::warnings, [errors, files](const QList<QQmlError>& warnings) {
            // The filter is a plain substring of the file's URL: "Sequence" keeps the warnings of
            // HandleSequence.qml, while QString() is contained in every URL and so keeps them all.
            for (const QQmlError& w : warnings)
                if (w.url().toString().contains(files))
                    *errors << w.toString();
        });
        return sema;
    }

    QQmlApplicationEngine engine;
    QObject* root = nullptr;
    QObject* application = nullptr;
    QQuickWindow* window = nullptr;
    QQuickItem* mainItem = nullptr;
    QQuickItem* stack = nullptr;
};

TEST_F(ShellScreens, MainMenuIsThePortraitWindowRotatedClockwise)
{
    EXPECT_EQ(window->width(), 240);
    EXPECT_EQ(window->height(), 320);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    const QImage image = grab();
    save(image, "main-menu.png");
    ASSERT_EQ(image.size(), QSize(240, 320));

    // The tool bar, the top 22 rows of the layout, is the right-hand strip
    // of the window; its colour is the dark theme's background.
    const QColor background("#363636");
    // Window column 238 is layout row 240 - 1 - 238 = 1, well inside the 22 rows of the tool bar.
    EXPECT_EQ(image.pixelColor(238, 200), background);
    // Every content point (x, y) lands on window point (240 - y, x): a point
    // of the info bar shown on the tool bar shows up in the strip, across
    // the full window height.
    QObject* infoBarMessage =
        engine.rootContext()->contextProperty(QStringLiteral("infoBarMessage")).value<QObject*>();
    QMetaObject::invokeMethod(infoBarMessage, "showInfoMessage", Q_ARG(QString, QString()), Q_ARG(int, 10000),
                              Q_ARG(QString, QStringLiteral("#d12f2f")));
    QQuickItem* infoBar = mainItem->findChild<QQuickItem*>(QStringLiteral("infoBar"));
    ASSERT_NE(infoBar, nullptr);
    // While the bar still slides or fades in, its pixels are missing or blended with what lies
    // below, so both its place and its opacity have to be final.
    ASSERT_TRUE(QTest::qWaitFor([&] { return infoBar->y() == 0 && infoBar->opacity() == 1; }, 5000));
    const QImage bar = grab();
    const QColor red("#d12f2f");
    // Pixel indexes run from 0 to 239, hence the extra 1: content (2, 19) is read at window column
    // 220, row 2, and content (317, 2) at column 237, row 317. A rotation the other way would put
    // the strip at the left edge and fail.
    for (int content_x : {2, 160, 317})
        for (int content_y : {2, 19})
            EXPECT_EQ(bar.pixelColor(240 - 1 - content_y, content_x), red) << content_x << "," << content_y;
    // Below the tool bar (content y 30) nothing is red.
    EXPECT_NE(bar.pixelColor(240 - 1 - 30, 160), red);
}

TEST_F(ShellScreens, GeneralSettingsPage)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    run(QStringLiteral("stack.push('qrc:/menu/Settings.qml', { formParam: 'GENERAL', formTitle: 'GENERAL SETTINGS', "
                       "objectName: 'SettingsMenuForm', pageSource: '' })"));
    // currentItem changes as soon as the push begins, so the page's name alone isn't enough; the
    // picture has to wait for the end of the transition too.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QVariant current = stack->property("currentItem");
        QObject* page = current.value<QObject*>();
        return page && page->objectName() == "SettingsMenuForm" && stackIdle();
    }, 5000));
    save(grab(), "settings-general.png");
}

TEST_F(ShellScreens, MessageBoxCoversThePageBelowTheToolBar)
{
    QVariant box;
    // A function written in QML takes and returns QVariant as seen from C++, so the result is
    // received in one and then unpacked to the object.
    ASSERT_TRUE(QMetaObject::invokeMethod(mainItem, "addMessageBox", Q_RETURN_ARG(QVariant, box)));
    QObject* messageBox = box.value<QObject*>();
    ASSERT_NE(messageBox, nullptr);
    // invokeMethod finds a method by its argument types. Each argument is therefore wrapped in a
    // QVariant, the numbers and key codes included; a bare int or QString would not match the
    // function.
    QMetaObject::invokeMethod(messageBox, "setVisible", Q_ARG(QVariant, QStringLiteral("Quit from Cadrix\nAre you sure?")),
                              Q_ARG(QVariant, QString()), Q_ARG(QVariant, QStringLiteral("Yes")),
                              Q_ARG(QVariant, QStringLiteral("No")), Q_ARG(QVariant, QString()),
                              Q_ARG(QVariant, QString()), Q_ARG(QVariant, 0), Q_ARG(QVariant, int(Qt::Key_F3)),
                              Q_ARG(QVariant, int(Qt::Key_F2)));
    const QImage image = grab();
    save(image, "message-box.png");
    // The header band (content y 22 to 154, the whole width) is green: in
    // the window a band of columns 240-154 .. 240-22 over every row.
    const QColor green("#007743");
    // Content row 100 is window column 139, inside the band of 86 to 218. Rows near both ends and
    // in the middle show that the band spans the whole width.
    for (int window_y : {3, 160, 316})
        EXPECT_EQ(image.pixelColor(240 - 1 - 100, window_y), green) << window_y;
    // The tool bar above the box keeps its colour.
    EXPECT_EQ(image.pixelColor(238, 200), QColor("#363636"));
}

TEST_F(ShellScreens, ImportListsAndAStartingList)
{
    auto* documents = engine.rootContext()->contextProperty(QStringLiteral("screenDocuments"))
                          .value<screentest::ScreenDocuments*>();
    ASSERT_NE(documents, nullptr);
    ASSERT_FALSE(documents->makeMediaRoot().isEmpty());
    QString entries;
    // Gives bib numbers 101 to 106 at two-minute steps from 10:00:00 to 10:10:00. The minutes are
    // padded to two digits, so i = 2 gives "04", and the comma stands before every entry but the
    // first.
    for (int i = 0; i < 6; ++i)
        entries += QStringLiteral("%1{\"BibNumber\": %2, \"Time\": \"10:%3:00\", \"Date\": \"05/03/25\"}")
                       .arg(i ? "," : "").arg(101 + i).arg(i * 2, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(documents->writeFile(QStringLiteral("config/list.json"),
                                     QStringLiteral("{\"StartingListName\": \"Giant slalom\", \"StartingListId\": "
                                                    "\"{1}\", \"StartingList\": [%1]}").arg(entries)));
    // An empty file is enough here, since the import screen only has to list it. Of the three
    // files written, the sequence import is expected to show one and the starting-list import two.
    ASSERT_TRUE(documents->writeFile(QStringLiteral("config/list.xlsx"), QString()));
    ASSERT_TRUE(documents->writeFile(QStringLiteral("config/heat.json"),
                                     QStringLiteral("{\"SequenceName\": \"Heat start\", \"SequenceId\": \"{2}\", "
                                                    "\"Sequence\": []}")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));

    // The import screens list documents by names read off the screens'
    // thread: files on a drive may be large.
    QMutex readsMutex;
    int reads = 0;
    QStringList readOnGui;
    // The observer runs on whichever thread does the reading, so the count and the list of names
    // are changed under the mutex.
    Vt::Korvex::UI::FileSystemProxyModel::setReadObserverForTests([&](const QString& file) {
        QMutexLocker lock(&readsMutex);
        ++reads;
        if (QThread::currentThread() == qApp->thread())
            readOnGui << file;
    });
    auto current = [&] { return stack->property("currentItem").value<QObject*>(); };
    // Looks the page and its model up anew on each poll, because the current item changes during
    // the push and the model fills later. A missing page or model counts as not ready.
    auto rowsShown = [&](const char* model, int rows) {
        return QTest::qWaitFor([&] {
            QObject* page = current();
            QObject* list = page ? page->property(model).value<QObject*>() : nullptr;
            return list && list->property("count").toInt() == rows && stackIdle();
        }, 5000);
    };
    run(QStringLiteral("stack.push('qrc:/menu/Import.qml', { formParam: 'custom', formTitle: 'CUSTOM', "
                       "objectName: 'ImportForm', pageSource: '' })"));
    ASSERT_TRUE(rowsShown("importModel", 1));
    // The count tells the rows of the model, not that they have been drawn; the pause leaves time
    // for that before the picture.
    QTest::qWait(100);
    save(grab(), "import-sequences.png");
    // Goes back to the first page without a transition, so the next push starts from the menu at
    // once.
    run(QStringLiteral("stack.pop(null, StackView.Immediate)"));

    run(QStringLiteral("stack.push('qrc:/menu/ImportStartingList.qml', { formParam: 'custom', "
                       "formTitle: 'GET LIST FROM', objectName: 'ImportStartingListForm', pageSource: '' })"));
    ASSERT_TRUE(rowsShown("startingListModel", 2));
    QTest::qWait(100);
    save(grab(), "import-list.png");
    // Taken off before the starting list is opened, so that page's own reading isn't part of the
    // counts checked below.
    Vt::Korvex::UI::FileSystemProxyModel::setReadObserverForTests(nullptr);
    {
        QMutexLocker lock(&readsMutex);
        // Without a single read the next check would hold for nothing. The names are joined into
        // one string so that a failure prints the files that were read on the GUI thread.
        EXPECT_GT(reads, 0);
        EXPECT_EQ(readOnGui.join(' ').toStdString(), "");
    }

    run(QStringLiteral("stack.push('qrc:/menu/StartingList.qml', { formTitle: 'StartingList', formParam: '', "
                       "objectName: '%1', pageSource: '' })").arg(documents->path(QStringLiteral("config/list.json"))));
    // The page carries the path of its file as objectName. Its transition can end before the file
    // has been read, so reading has to be false as well.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QObject* page = current();
        return page && page->objectName().endsWith("list.json") && !page->property("reading").toBool() &&
               stackIdle();
    }, 5000));
    QTest::qWait(100);
    const QImage image = grab();
    save(image, "starting-list.png");
    // Four entries on the first page, each under a 72-pixel line in the
    // dark theme's yellow.
    int linePixels = 0;
    // Each comparison adds 0 or 1. The rotation turns the lines upright in the window, which
    // doesn't matter to a count over the whole picture.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            linePixels += image.pixelColor(x, y) == QColor("#e9dd2f");
    // Four lines give at least 288 pixels and a fifth would bring 360, so the two bounds together
    // say that four of the six entries are on the first page.
    EXPECT_GE(linePixels, 4 * 72);
    EXPECT_LT(linePixels, 5 * 72);
}

// The GPS family: pushed as the synchronisation menu opens them.
class GpsScreens : public ShellScreens
{
protected:
    // Pushes a page and returns it once it is current and at rest. name serves as title and as
    // objectName, by which the page is recognised; it is pasted into a quoted script string and so
    // can't hold an apostrophe. The checks are EXPECT because ASSERT can't be used in a function
    // that returns a value; after a timeout the result may be null or another page.
    QObject* open(const QString& url, const QString& name)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
        run(QStringLiteral("stack.push('%1', { formTitle: '%2', objectName: '%2' })").arg(url, name));
        QObject* page = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            page = stack->property("currentItem").value<QObject*>();
            return page && page->objectName() == name && stackIdle();
        }, 5000));
        return page;
    }

    // Counts exact matches only. Smoothed edges are blended with the background and left out, so
    // the limits in the tests lie below the full area of a shape.
    static int countColour(const QImage& image, const QColor& colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == colour;
        return n;
    }
};

TEST_F(GpsScreens, SatellitesChart)
{
    // Set before the page opens, so it finds the six satellites when it is created. The texts sent
    // afterwards agree with them: three are used, and the average of 25, 8, 17, 44, 33 and 12 is
    // 139 / 6, about 23.
    run(QStringLiteral("gps.satellites = [{ Name: 'G12', CNO: 25, Used: true }, { Name: 'G07', CNO: 8, Used: false },"
                       " { Name: 'R03', CNO: 17, Used: false }, { Name: 'E11', CNO: 44, Used: true },"
                       " { Name: 'G21', CNO: 33, Used: true }, { Name: 'R15', CNO: 12, Used: false }]"));
    ASSERT_NE(open(QStringLiteral("qrc:/menu/GPSSatellites.qml"), QStringLiteral("GPS Satellites")), nullptr);
    // Calling a signal from the script emits it. The page has to exist by then, or its handlers
    // would miss the values.
    run(QStringLiteral("gps.satCountChanged('6'); gps.usedChanged('3'); gps.avgCNOChanged('23');"
                       " gps.lastUpdateChanged('10:41:30')"));
    const QImage image = grab();
    save(image, "gps-satellites.png");
    // One yellow bar of 25/70 of the chart's usable height, about 40 px.
    EXPECT_GT(countColour(image, QColor("yellow")), 300);
    EXPECT_GT(countColour(image, QColor("green")), 300);
}

TEST_F(GpsScreens, SynchronisationWaitsForTheStart)
{
    QObject* page = open(QStringLiteral("qrc:/menu/Synchro.qml"), QStringLiteral("Set Synchronization"));
    ASSERT_NE(page, nullptr);
    // Goes straight to the step that waits for the start, without playing through the one before
    // it.
    page->setProperty("page", 2);
    ASSERT_TRUE(application->property("isCheckSynchro").toBool());
    const QImage image = grab();
    save(image, "synchronisation-start.png");
    // The 150 x 75 START button.
    EXPECT_GT(countColour(image, QColor("#e9dd2f")), 150 * 75 / 2);
}

TEST_F(GpsScreens, CalibrationRunning)
{
    QObject* page = open(QStringLiteral("qrc:/menu/ExecuteOscillatorCalibration.qml"),
                         QStringLiteral("Execute Timing Base Calibration"));
    ASSERT_NE(page, nullptr);
    run(QStringLiteral("gps.calibMessage('Calibration running'); gps.calibDuration(60)"));
    // Set by hand to 45 of the 60 given above, so the picture shows a calibration partway without
    // the test having to wait for it.
    page->setProperty("timeRemaning", 45);
    const QImage image = grab();
    save(image, "calibration-running.png");
    // The test doesn't set running itself; it has to follow from opening the page and from the
    // values it was given.
    EXPECT_EQ(page->property("running").toBool(), true);
}

TEST_F(ShellScreens, DisplayboardOutputPage)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    run(QStringLiteral("stack.push('qrc:/menu/DisplayboardOutput.qml', { formMenuTitle: 'NEW SESSION', "
                       "formTitle: 'NEW SESSION', objectName: 'NewSessionMenuForm', pageSource: '' })"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QObject* page = stack->property("currentItem").value<QObject*>();
        return page && page->objectName() == "NewSessionMenuForm" && stackIdle();
    }, 5000));
    application->setProperty("displayboardOutput", QStringLiteral("12:34:56"));
    // Once the close icon is back from its rest after the new text.
    QObject* close = stack->property("currentItem").value<QObject*>()->findChild<QObject*>(QStringLiteral("closeIcon"));
    ASSERT_NE(close, nullptr);
    // A grab before this would catch the icon partly faded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return close->property("opacity").toDouble() == 1.0; }, 5000));
    const QImage image = grab();
    save(image, "displayboard-output.png");
    // The text, white on the dark theme, lies below the caption: content
    // rows 120 to 170 hold white pixels (window columns 240 - y).
    int white = 0;
    // These content rows are window columns 119 down to 70. Of their 16000 pixels only a little
    // over 100 have to be white, since the strokes are thin and smoothed edges don't match pure
    // white.
    for (int content_y = 120; content_y < 170; ++content_y)
        for (int content_x = 0; content_x < 320; ++content_x)
            white += image.pixelColor(240 - 1 - content_y, content_x) == QColor("white");
    EXPECT_GT(white, 100);
}

// Takes every write and latch and reports success, so the real Displayboard can run without a
// matrix attached.
class NullMatrix : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override { return true; }
};

TEST_F(ShellScreens, MirrorWithAPicture)
{
    using Vt::Korvex::UI::Displayboard;
    using Vt::Korvex::UI::SemaEnum;
    // The real renderer in place of the stand-in; it lives as long as the engine.
    auto* renderer = new Displayboard(std::make_unique<NullMatrix>(), &engine);
    engine.rootContext()->setContextProperty(QStringLiteral("displayboard"), renderer);
    run(QStringLiteral("mainForm.openDisplayboard()"));
    auto* mirror = qobject_cast<QQuickWindow*>(run(QStringLiteral("applicationQML.winDisplayboard")).value<QObject*>());
    ASSERT_NE(mirror, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror->isExposed(); }, 5000));
    EXPECT_EQ(mirror->size(), QSize(1000, 380));

    renderer->showSema(SemaEnum::VISUALIZATION_MODE_1, true, SemaEnum::SEMA_COLOR_RED, 0, false, false);
    renderer->showTimeOfDay(SemaEnum::VISUALIZATION_MODE_1, QStringLiteral("12:34:56"), false);
    ASSERT_TRUE(renderer->refresh(0));
    // The mirror copies the picture on a 10 ms timer, so this leaves it several ticks to pick up
    // the new one.
    QTest::qWait(50);
    const QImage image = grab(mirror);
    save(image, "mirror.png");

    // Each lamp's centre shows its pixel's colour.
    const double cell = (1000 - 5 - 5 - 3 * 48) / 48.0;
    const QColor off("#363636"), red("#CC3333"), green("#99CC00");
    int lit = 0;
    for (int row = 0; row < Displayboard::ROWS; ++row) {
        for (int column = 0; column < Displayboard::COLUMNS; ++column) {
            // A lamp is (1000 - 10 - 144) / 48 = 17.625 wide and the next one starts 20.625
            // further on. The centre of column 0 falls on x 13 and that of column 47 on x 983.
            const int x = int(5 + column * (cell + 3) + cell / 2);
            const int y = int(5 + row * (cell + 3) + cell / 2);
            const int value = renderer->pixel(column, row);
            // The mirror's colours for the values 0, 1 and 2. Another value gives an invalid
            // colour, and that lamp is passed over.
            const QColor expected = value == 1 ? red : value == 2 ? green : value == 0 ? off : QColor();
            if (!expected.isValid())
                continue;
            lit += value != 0;
            EXPECT_EQ(image.pixelColor(x, y), expected) << column << "," << row;
        }
    }
    // A dark picture would match its dark mirror lamp by lamp, so enough lamps have to be lit for
    // the comparison to mean something.
    EXPECT_GT(lit, 50);
}

TEST_F(ShellScreens, RunPageRunning)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    // The state of a running sequence is set before the push, so the page is created with it. The
    // lamp and time signals come after the push, once the page is there to receive them.
    run(QStringLiteral("sema.sequenceMode = SemaEnum.SEQUENCE_MODE_AUTO; sema.isOff = false; "
                       "sema.sequenceStatus = true; sema.repetitionTime = 3000000"));
    run(QStringLiteral("stack.push('qrc:/menu/HandleSequence.qml', { formMenuTitle: 'Sequence', formParam: '2', "
                       "formTitle: 'ALPINE SKI', objectName: '0', pageSource: '' })"));
    QQuickItem* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page = stack->property("currentItem").value<QQuickItem*>();
        return page && page->objectName() == "0" && stackIdle();
    }, 5000));
    run(QStringLiteral("sema.timeChanged(' 14:03:55 '); sema.semaTimeChanged(' -5 '); sema.semaRedChanged(false); "
                       "sema.semaYellowChanged(true); sema.semaGreenChanged(false)"));
    QQuickItem* yellow = page->findChild<QQuickItem*>(QStringLiteral("yellowLamp"));
    QQuickItem* red = page->findChild<QQuickItem*>(QStringLiteral("redLamp"));
    ASSERT_NE(yellow, nullptr);
    ASSERT_NE(red, nullptr);
    // The lamp is compared by colour, so it has to have reached full opacity first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return yellow->opacity() == 1; }, 5000));
    const QImage image = grab();
    save(image, "run-page-running.png");
    // Content point (x, y) is window point (240 - y, x): the yellow lamp lit,
    // the red one dark.
    auto at = [&](QQuickItem* item) {
        // The centre is mapped into the unrotated layout and then turned by hand: a lamp centred
        // on content (160, 100) is read at window column 139, row 160.
        const QPointF c = item->mapToItem(mainItem, QPointF(item->width() / 2, item->height() / 2));
        return image.pixelColor(240 - 1 - int(c.y()), int(c.x()));
    };
    EXPECT_EQ(at(yellow), QColor("#d29730"));
    EXPECT_EQ(at(red), QColor("#363636"));
}

// The run screen over the program's own start light in place of the
// stand-in: every call the screen makes exists there, and the state lock is
// free again after opening and leaving.
TEST_F(ShellScreens, RunScreenDrivesTheRealStartLight)
{
    using Vt::Korvex::UI::SemaEnum;
    QTemporaryDir dir;
    QStringList errors;
    auto* sema = useRealStartLight(dir, &errors, QStringLiteral("Sequence"));
    // From another thread: the GUI thread would take the recursive lock
    // again even while it still holds it.
    auto lockIsFree = [&] {
        // std::launch::async forces a new thread, and get() waits for its answer. try_lock()
        // doesn't block, so a lock left held gives false instead of hanging the test, and the
        // thread that took the lock also releases it.
        return std::async(std::launch::async, [&] {
                   if (!sema->mutex.try_lock())
                       return false;
                   sema->mutex.unlock();
                   return true;
               }).get();
    };

    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    run(QStringLiteral("stack.push('qrc:/menu/HandleSequence.qml', { formMenuTitle: 'Sequence', "
                       "formTitle: 'ALPINE SKI', objectName: '0', pageSource: '' })"));
    QObject* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page = stack->property("currentItem").value<QObject*>();
        return page && page->objectName() == "0" && stackIdle();
    }, 5000));
    // No formParam is passed here, so the page reaches this step by itself. Opening has already
    // chosen the sequence and set its status, yet isOff stays true until the run is armed.
    EXPECT_EQ(page->property("page").toInt(), 2);
    EXPECT_EQ(sema->getSequenceType(), SemaEnum::SEMA_SEQUENCE_ALPINE_SKI);
    EXPECT_TRUE(sema->getSequenceStatus());
    EXPECT_TRUE(sema->getIsOff());
    EXPECT_TRUE(application->property("isInTimingMenu").toBool());
    EXPECT_TRUE(lockIsFree());

    // Armed by the right button, then paused by it.
    QMetaObject::invokeMethod(page, "nextIconClicked");
    EXPECT_FALSE(sema->getIsOff());
    EXPECT_EQ(page->property("formSubTitle").toString(), QStringLiteral("RUNNING"));
    QMetaObject::invokeMethod(page, "nextIconClicked");
    EXPECT_TRUE(sema->getIsOff());

    run(QStringLiteral("mainForm.menuPressed()"));
    // Depth 1 means that only the main menu is left on the stack. Leaving this way has to end the
    // sequence and clear the timing flag as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle() && stack->property("depth").toInt() == 1; }, 5000));
    EXPECT_FALSE(sema->getSequenceStatus());
    EXPECT_FALSE(application->property("isInTimingMenu").toBool());
    EXPECT_TRUE(lockIsFree());
    // A call to a method the real object lacks shows up as a QML warning, not as a failed
    // expectation, so the collected warnings are part of the result.
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

// A remote stop ("SetStopSequence") leaves the screen the on-screen stop
// leaves: the main menu, drawn, not only the tool bar above a menu that
// takes taps but shows nothing.
TEST_F(ShellScreens, RemoteStopLeavesTheScreenOfTheOnScreenStop)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    QTest::qWait(50);
    // Below the tool bar: the content rows 22 to 239 are window columns 0 to 217.
    auto body = [&] { return grab().copy(0, 0, 240 - 22, 320); };
    // The picture to compare with, taken after the short wait so that the menu is fully drawn. The
    // tool bar is cut off, since only the page below it has to come back unchanged.
    const QImage menu = body();
    auto openRunScreen = [&] {
        QMetaObject::invokeMethod(application, "showHandleSequenceMenu", Q_ARG(int, 0));
        return QTest::qWaitFor([&] {
            QObject* page = stack->property("currentItem").value<QObject*>();
            return page && page->objectName() == "0" && stackIdle();
        }, 5000);
    };
    auto backOnTheMenu = [&] {
        return QTest::qWaitFor([&] { return stackIdle() && stack->property("depth").toInt() == 1; }, 5000);
    };

    struct Stop {
        const char* name;
        const char* script;
    };
    // Both ways of stopping run on the same shell, one after the other, so the second run also
    // starts from the screen the first stop left.
    for (const Stop& stop : {Stop{"on-screen X", "stack.currentItem.backIconClicked()"},
                             Stop{"remote stop", "application.hideHandleSequenceMenu()"}}) {
        SCOPED_TRACE(stop.name);
        ASSERT_TRUE(openRunScreen());
        EXPECT_TRUE(application->property("isInTimingMenu").toBool());
        run(QString::fromLatin1(stop.script));
        ASSERT_TRUE(backOnTheMenu());
        EXPECT_FALSE(application->property("isInTimingMenu").toBool());
        QObject* initial = run(QStringLiteral("mainForm.initialPage")).value<QObject*>();
        ASSERT_NE(initial, nullptr);
        // Depth 1 alone would also hold for a menu that is on the stack but hidden or transparent,
        // so its visibility and opacity are checked too.
        EXPECT_TRUE(initial->property("visible").toBool());
        EXPECT_EQ(initial->property("opacity").toDouble(), 1.0);
        const QImage after = body();
        // The first letter of the script picks the file name: "stack..." is the stop on the
        // screen, "application..." the remote one.
        save(after, stop.script[0] == 's' ? "stopped-on-screen.png" : "stopped-remotely.png");
        EXPECT_TRUE(after == menu) << "the main menu is drawn as before the run";
    }
}

// "SetStopSequence" and at once "SetStartSequence" on the program's own start
// light, called as the remote command thread calls them, while the run
// screen's transition still runs: the start came last and its run stays on
// its run screen.
TEST_F(ShellScreens, RemoteStartRightAfterARemoteStopKeepsItsRun)
{
    using Vt::Korvex::UI::SemaEnum;
    QTemporaryDir dir;
    QStringList errors;
    auto* sema = useRealStartLight(dir, &errors, QString());
    auto inTimingMenu = [&] { return application->property("isInTimingMenu").toBool(); };
    auto remoteStart = [&](SemaEnum::SemaSequenceType type) {
        sema->setSequenceType(type);
        // The run screen is opened only when none is up; otherwise the start just sets the new
        // type and begins. The data is saved before the screen opens, and the start waits until
        // the screen has reported itself.
        if (!inTimingMenu()) {
            sema->saveCurrentData();
            QMetaObject::invokeMethod(application, "showHandleSequenceMenu", Q_ARG(int, type));
            // The condition is tested before any event is handled. If the flag is set at once, the
            // call returns with the transition still running, which is the moment this test needs.
            if (!QTest::qWaitFor(inTimingMenu, 5000))
                return false;
        }
        sema->startSequence(SemaEnum::SEQUENCE_MODE_MANUAL, boost::none, boost::none, boost::none, QVariant());
        return true;
    };
    auto remoteStop = [&] {
        // The status change and the leaving of the screen are done under one lock. The mutex is
        // recursive, so code called from here on this thread can take it again.
        QMutexLocker lock(&sema->mutex);
        sema->setSequenceStatus(false);
        QMetaObject::invokeMethod(application, "hideHandleSequenceMenu");
    };

    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    ASSERT_TRUE(remoteStart(SemaEnum::SEMA_SEQUENCE_ALPINE_SKI));
    // Guards the case itself: with the transition already over, the stop and second start would no
    // longer fall into it and the test would prove nothing.
    ASSERT_FALSE(stackIdle()) << "the run screen's transition runs";
    remoteStop();
    ASSERT_TRUE(remoteStart(SemaEnum::SEMA_SEQUENCE_RALLY));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    QTest::qWait(50);

    // The menu and one run screen. A depth of 1 would mean that the stop took the new run's screen
    // away, 3 that the first run's screen was left underneath.
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    QObject* page = stack->property("currentItem").value<QObject*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->property("isTimingScreen").toBool());
    // The two starts use different types, so the title tells whose screen this is: it has to be
    // RALLY, from the second start.
    EXPECT_EQ(page->property("formTitle").toString().toStdString(),
              sema->getNameFromSequenceType(SemaEnum::SEMA_SEQUENCE_RALLY).toStdString());
    EXPECT_TRUE(sema->getSequenceStatus()) << "the start's run goes on";
    EXPECT_TRUE(inTimingMenu());
    EXPECT_FALSE(run(QStringLiteral("waitOverlay.visible")).toBool());
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

// The German and Italian catalogues as built into the program: texts of the
// newer screens and of the C++ sources lupdate has to keep.
struct Catalogue
{
    // Base name of the catalogue, which also becomes the end of the test's name and so may hold
    // only letters, digits and underscores. The other fields are the expected texts in UTF-8, in
    // the order the rows below fill them.
    const char* file;
    const char* synchroTitle;
    const char* waitStart;
    const char* syncMode;
    const char* testSettings;
    const char* waitingForGps;
    const char* alpineSki;
    const char* areYouSure;
    const char* upHill;
    const char* running;
    const char* startingList;
};

class TranslatedScreens : public GpsScreens, public ::testing::WithParamInterface<Catalogue>
{
protected:
    void TearDown() override
    {
        // The translator is installed for the whole application, so it is taken off again;
        // otherwise later tests would see translated texts. When loading failed it was never
        // installed, and the call does nothing.
        QCoreApplication::removeTranslator(&translator);
        GpsScreens::TearDown();
    }
    // item names a property of the page that holds an object, not the object's own name. A missing
    // property gives an empty string, which then fails the comparison.
    QString text(QObject* page, const char* item)
    {
        QObject* object = page->property(item).value<QObject*>();
        return object ? object->property("text").toString() : QString();
    }
    QTranslator translator;
};

TEST_P(TranslatedScreens, NewScreensAndFacadeTexts)
{
    const Catalogue& c = GetParam();
    ASSERT_TRUE(translator.load(QString::fromLatin1(c.file), QStringLiteral(":/resources/languages")));
    QCoreApplication::installTranslator(&translator);
    // main.qml was loaded in SetUp, before the translator was there. This evaluates the bindings
    // again, so texts already on screen change language too; pages pushed later are created
    // translated.
    engine.retranslate();

    QObject* synchro = open(QStringLiteral("qrc:/menu/Synchro.qml"), QStringLiteral("Synchro"));
    ASSERT_NE(synchro, nullptr);
    EXPECT_EQ(synchro->property("formSubTitle").toString(), QString::fromUtf8(c.synchroTitle));
    EXPECT_EQ(text(synchro, "waitLabel"), QString::fromUtf8(c.waitStart));
    // Back to the main menu, so the next page isn't pushed on top of this one; open() waits for
    // the transition to end.
    run(QStringLiteral("mainForm.menuPressed()"));

    QObject* gps = open(QStringLiteral("qrc:/menu/GPS.qml"), QStringLiteral("GPS"));
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(gps->property("formSubTitle").toString(), QString::fromUtf8(c.syncMode));
    run(QStringLiteral("mainForm.menuPressed()"));

    QObject* test = open(QStringLiteral("qrc:/menu/TestSettings.qml"), QStringLiteral("TestSettings"));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->property("formTitle").toString(), QString::fromUtf8(c.testSettings));

    // Looked up by context and source text, without opening a page. A missing entry gives back the
    // source text, and the expected texts all differ from it, if only by a space as with "UP HILL"
    // and "UPHILL".
    EXPECT_EQ(QCoreApplication::translate("Vt::Korvex::UI::GPS", "Waiting for GPS signal"),
              QString::fromUtf8(c.waitingForGps));
    EXPECT_EQ(QCoreApplication::translate("Vt::Korvex::UI::Sema", "ALPINE SKI"), QString::fromUtf8(c.alpineSki));
    EXPECT_EQ(QCoreApplication::translate("Vt::Korvex::UI::MsgBox", "Are you sure?"), QString::fromUtf8(c.areYouSure));
    // The sequence and import screens.
    EXPECT_EQ(QCoreApplication::translate("MenuSequencesModel", "UP HILL"), QString::fromUtf8(c.upHill));
    EXPECT_EQ(QCoreApplication::translate("HandleSequence", "RUNNING"), QString::fromUtf8(c.running));
    EXPECT_EQ(QCoreApplication::translate("ImportStartingListForm", "StartingList"), QString::fromUtf8(c.startingList));
}

// Runs the test once for each language, named after its file, such as Lumora_de_DE, so a failure
// shows which catalogue is at fault.
INSTANTIATE_TEST_SUITE_P(
    Languages, TranslatedScreens,
    ::testing::Values(Catalogue{"Lumora_de_DE", "1/3 ZEIT", "WARTE AUF START", "1/2 Sync-Modus", "TEST EINSTELLUNGEN",
                                "Warte auf GPS-Signal", "ALPINER SKILAUF", "Sind Sie sicher?", "UPHILL", "IM LAUF",
                                "Startliste"},
                      Catalogue{"Lumora_it_IT", "1/3 ORA", "ATTESA START", "1/2 Modalità sinc.", "IMPOSTAZIONI TEST",
                                "In attesa del segnale GPS", "SCI ALPINO", "Sei sicuro?", "SALITA", "IN CORSA",
                                "Lista di partenza"}),
    [](const ::testing::TestParamInfo<Catalogue>& info) { return std::string(info.param.file); });

// The same shell with the emulator flag set. SetUp reads it before loading main.qml, so the layout
// is built for the emulator from the start.
class EmulatorScreens : public ShellScreens
{
protected:
    bool emulator() const override { return true; }
};

TEST_F(EmulatorScreens, NothingIsRotatedAndTheKeysLieBelow)
{
    // The display-board window belongs to another part of the program.
    EXPECT_EQ(window->width(), 320);
    // The 240 rows of the layout with 40 rows of keys below. Nothing is rotated here, so content
    // and window points are the same and pixels are read without conversion.
    EXPECT_EQ(window->height(), 280);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(); }, 5000));
    const QImage image = grab();
    save(image, "emulator.png");
    ASSERT_EQ(image.size(), QSize(320, 280));
    // The 1-pixel line above the START and LAP keys runs across at y 240.
    EXPECT_EQ(image.pixelColor(160, 240), QColor("white"));
    EXPECT_EQ(image.pixelColor(160, 238), QColor("#363636"));
    // The key frames: START at the bottom left, LAP at the bottom right.
    EXPECT_EQ(image.pixelColor(0, 260), QColor("#e9dd2f"));
    // Columns 0 and 319 are the outermost ones, so the frames have to reach both edges of the
    // window. Row 260 is halfway down the key area.
    EXPECT_EQ(image.pixelColor(319, 260), QColor("#e9dd2f"));

    QObject* eventGenerator =
        engine.rootContext()->contextProperty(QStringLiteral("eventGenerator")).value<QObject*>();
    // The application-modal splash takes the input until it times out.
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::modalWindow() == nullptr; }, 10000));
    // The point lies on the START key. Press and release are sent separately because each has to
    // produce an event of its own.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(35, 260));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(35, 260));
    const QVariantList events = eventGenerator->property("events").toList();
    // Ends the test on a wrong count, as the next lines index both entries. Each entry pairs the
    // key's number with whether it is down: {1, true} for the press, then {1, false} for the
    // release.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].toList(), (QVariantList{1, true}));
    EXPECT_EQ(events[1].toList(), (QVariantList{1, false}));
}

}  // namespace
