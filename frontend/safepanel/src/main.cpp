// safepanel: the recovery system's screen over the updater.
#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "Application.h"
#include "Console.h"
#include "PidFile.h"
#include "StatusEnum.h"

using namespace Vt::Lumora::safepanel;

namespace {

const QString kPidPath = QStringLiteral("/var/run/safepanel.pid");

// Emptied in main while the QGuiApplication still exists; left to static destruction, it would go
// after it.
std::unique_ptr<Application> g_application;

void loadFonts() {
    // A failed load gives id -1 and no families, and the default font stays. The second font is
    // just registered, to be picked by its family name.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/resources/DroidSans.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) QGuiApplication::setFont(QFont(families.first()));
    QFontDatabase::addApplicationFont(QStringLiteral(":/resources/DroidSansNumbers.ttf"));
}

}  // namespace

int main(int argc, char** argv) {
    // Set ahead of the first message, since Qt looks at its logging environment once.
    qputenv("QT_LOGGING_TO_CONSOLE", "0");
    StatusEnum::registerType();

    PidFile pidFile(kPidPath);
    // Checked before the console, the fonts or the updater are touched, so a second instance
    // leaves with 252 without disturbing the first.
    if (pidFile.heldByOther()) {
        qCritical().noquote() << "Pid file " + kPidPath + " already exists. Exiting.";
        return 252;
    }
    if (pidFile.takenOver()) qInfo().noquote() << "Stale pid file " + kPidPath + " taken over";

    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Lumora_Updater").replace(QLatin1Char('_'), QLatin1Char(' ')));
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrona"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrona.example"));
    QCoreApplication::setApplicationVersion(QString());
    // In milliseconds, and set before the Application exists because its constructor already calls
    // the updater.
    app.setProperty("MQ_TIMEOUT", 5000);

    switchConsoleToGraphics();
    SignalQuit signalQuit;
    loadFonts();

    g_application = std::make_unique<Application>();
    std::unique_ptr<QObject> root;
    // The screen goes first: its bindings read the application object.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&root] {
        root.reset();
        g_application.reset();
    });

    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("application"), g_application.get());
    engine.rootContext()->setContextProperty(QStringLiteral("appEmulator"), false);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/main.qml")));
    // A failed load leaves root null, which skips the window steps. findChild looks at
    // descendants, so "mainForm" has to lie below the root object.
    root.reset(component.create());
    if (component.isError()) qWarning() << component.errors();
    if (auto* window = root ? root->findChild<QQuickWindow*>(QStringLiteral("mainForm")) : nullptr) {
        window->setTitle(QCoreApplication::applicationName() + QStringLiteral(" - ") +
                         QCoreApplication::applicationVersion());
        window->showFullScreen();
    }

    QString error;
    // The lock dates from heldByOther(); this step puts the process id into the file.
    if (!pidFile.write(&error)) {
        qCritical().noquote() << "Failed writing pid file " + kPidPath + ", " + error;
        root.reset();
        g_application.reset();
        return 1;
    }

    const int code = app.exec();
    // Both are already empty if aboutToQuit ran; resetting again does nothing. The pid file goes
    // last, so the lock is held until the screen and application object are gone.
    root.reset();
    g_application.reset();
    pidFile.remove();
    qInfo() << "Terminated";
    return code;
}
