// Lumora: the user interface program.
#include "Application.h"
#include "BizHW.h"
#include "DateTime.h"
#include "DateValidator.h"
#include "DisplayboardConstants.h"
#include "FileSystemProxyModel.h"
#include "GPSConstants.h"
#include "LumoraApplication.h"
#include "LumoraEnum.h"
#include "SemaConstants.h"
#include "SerialConstants.h"
#include "SortFilterProxyModel.h"
#include "TimeValidator.h"
#include "Utils.h"
#include "mortlog.h"
#include "watchdogsrv.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Vt::Korvex::UI;

namespace {

// Empty, so the crash hook that main() sets adds nothing of its own.
void crashUserFunction(const char*) {}

// Keeps the text console from drawing over the display. The descriptor
// stays open for the life of the process.
void switchConsoleToGraphics()
{
    int fd = -1;
    // The first path that opens wins. O_CLOEXEC keeps the descriptor out of programs that this
    // process executes later.
    for (const char* path : {"/dev/tty0", "/dev/tty", "/dev/console"}) {
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            break;
    }
    if (fd < 0)
        qWarning("Failed to open tty: %d", errno);
    int mode = 0;
    // With no console open, fd is -1, KDGETMODE fails and the mode is left alone. The mode is set
    // only when it differs, so a console already in graphics mode is not touched.
    if (ioctl(fd, KDGETMODE, &mode) == 0 && mode != KD_GRAPHICS)
        ioctl(fd, KDSETMODE, KD_GRAPHICS);
}

// Makes the first family of the bundled font the program's default and registers the others beside
// it, so that their glyphs are at hand for characters the default lacks.
void loadFonts()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/resources/DroidSans.ttf"));
    // A font that fails to load has the id -1 and no families; the default font then stays as it
    // was.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty())
        QGuiApplication::setFont(QFont(families.first()));
    // Results are ignored: a file that is absent from the device merely adds no font.
    for (const char* file : {":/resources/DroidSansFallback.ttf", ":/resources/DroidSansNumbers.ttf",
                             "/mnt/app/bin/ui-fonts/arialuni.ttf", "/mnt/app/bin/ui-fonts/unifont.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
}

// Makes these classes available to QML under import version 1.0. It has to run before a screen
// that imports the module is loaded. DateTime goes by another name there, DateTimeUtil.
void registerTypes()
{
    const char* uri = "veltrona.Lumora";
    qmlRegisterType<SortFilterProxyModel>(uri, 1, 0, "SortFilterProxyModel");
    qmlRegisterType<FileSystemProxyModel>(uri, 1, 0, "FileSystemProxyModel");
    qmlRegisterType<DateTime>(uri, 1, 0, "DateTimeUtil");
    qmlRegisterType<TimeValidator>(uri, 1, 0, "TimeValidator");
    qmlRegisterType<DateValidator>(uri, 1, 0, "DateValidator");
    qmlRegisterType<Utils>(uri, 1, 0, "Utils");
    qmlRegisterType<LumoraEnum>(uri, 1, 0, "LumoraEnum");
    qmlRegisterType<SerialEnum>(uri, 1, 0, "SerialEnum");
    qmlRegisterType<SemaEnum>(uri, 1, 0, "SemaEnum");
    qmlRegisterType<GPSEnum>(uri, 1, 0, "GPSEnum");
    qmlRegisterType<DisplayboardEnum>(uri, 1, 0, "DisplayboardEnum");
}

// Runs while the event loop is ending. The application object is told first and released
// afterwards, so its aboutToQuit() still finds it whole. The pointer is null from then on, which
// is why the quit lambda in main() tests it.
void quitHandler()
{
    if (_application)
        _application->aboutToQuit();
    _application.reset();
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before everything else, so that a crash during the start-up below is covered too.
    kv8::Mortlog::install();
    kv8::Mortlog::crashUserFunctionPtr = crashUserFunction;

    // Qt reads these two attributes while the application object is constructed, so they have to
    // be set before it.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    auto* app = new LumoraApplication(argc, argv);
    auto* engine = new QQmlApplicationEngine();
    QQmlContext* rootContext = engine->rootContext();

    QCoreApplication::setApplicationVersion(Vt::Korvex::BizHW::versionNumber());
    QCoreApplication::setApplicationName(QStringLiteral("Cadrix").replace(QLatin1Char('_'), QLatin1Char(' ')));
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrona"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrona.example"));
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    engine->addImportPath(QStringLiteral("qrc:/"));

    switchConsoleToGraphics();
    app->installSignalHandlers();
    loadFonts();
    registerTypes();

    // Defines the name from the start: QML then reads null, where an undefined name would raise a
    // ReferenceError.
    rootContext->setContextProperty(QStringLiteral("application"), static_cast<QObject*>(nullptr));
    rootContext->setContextProperty(QStringLiteral("isDebug"), false);
    rootContext->setContextProperty(QStringLiteral("appEmulator"), false);
    rootContext->setContextProperty(QStringLiteral("comQuillo"), true);

    const QString dataDir = QStringLiteral("/mnt/data");
    QDir(dataDir).mkpath(QStringLiteral("."));

    // Answers the launcher while the long start-up runs.
    auto* earlyWatchdog = new Vt::Korvex::BizMQ::WatchdogSrv(nullptr);

    // Both folders have to exist before the link is made. It shows the configuration folder inside
    // /tmp/media, the root handed to the screens below. On a later start within the same boot the
    // link is already there, and the call fails without changing it.
    QDir().mkpath(QStringLiteral("/mnt/data/config"));
    QDir().mkpath(QStringLiteral("/tmp/media"));
    QFile::link(QStringLiteral("/mnt/data/config"), QStringLiteral("/tmp/media/config"));

    // Kept as a property of the application object and set before Application is constructed, so
    // that it can be read from there on. An unset or empty variable leaves the property undefined.
    const QByteArray mqAddress = qgetenv("QUILLO_MQ_ADDRESS");
    if (!mqAddress.isEmpty())
        app->setProperty("MQ_ADDRESS", QString::fromLocal8Bit(mqAddress));
    // Requests wait 5 s for a daemon. The environment may say otherwise
    // (a check that a held request holds nothing up needs it longer than
    // a starved start-up takes); out of bounds it is ignored.
    bool timeoutGiven = false;
    const int mqTimeout = qEnvironmentVariableIntValue("QUILLO_MQ_TIMEOUT", &timeoutGiven);
    // Both bounds are included: 100 and 600000 are taken as given, while 99, 600001 or text that
    // is no number give 5000.
    app->setProperty("MQ_TIMEOUT", timeoutGiven && mqTimeout >= 100 && mqTimeout <= 600000 ? mqTimeout : 5000);

    rootContext->setContextProperty(QStringLiteral("rootPath"), QStringLiteral("file:///tmp/media"));
    FileSystemProxyModel::checkDirectories();

    // Construction, init(), devicesInit() and startThread() follow one another in this order, and
    // the quit handlers are connected only afterwards, once there is an application to stop.
    _application = QSharedPointer<Application>(new Application(app, engine, dataDir, rootContext, nullptr));
    _application->init();
    _application->devicesInit();
    _application->startThread();

    // The screens' quit stops as a SIGTERM does: the links leave first.
    const auto quitWhenLinksLeft = [] {
        if (_application)
            _application->quitWhenLinksLeft();
        else
            QCoreApplication::quit();
    };
    QObject::connect(engine, &QQmlApplicationEngine::quit, app, quitWhenLinksLeft);
    // Direct, so the handler has finished before exec() returns and the objects it may use are
    // deleted.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, quitHandler, Qt::DirectConnection);

    // The early watchdog goes before the application makes its own, so the two never exist side by
    // side.
    delete earlyWatchdog;
    _application->createWatchDog();

    _application->setIsCompleted(true);
    qInfo() << "Start-up completed";

    // A SIGTERM taken during start-up called quit() before the loop ran,
    // which exec() would forget: ask again from inside the loop.
    if (LumoraApplication::quitRequested())
        QMetaObject::invokeMethod(app, quitWhenLinksLeft, Qt::QueuedConnection);

    const int code = app->exec();
    // Asks the kernel to write cached file data to disk before the teardown. The engine is then
    // deleted before the application object, because QML objects need that one until they are
    // gone.
    sync();
    delete engine;
    delete app;
    return code;
}
