/*
 * Prepares a QML engine so that the screens can run against fakes. The QML types are registered
 * first, then the fake objects are loaded from their documents and published under the names the
 * screens use. The clock is replaced in two places, for reading and for setting, and both lead to
 * the same fake object. That replacement is global to the process, so the last engine prepared
 * provides the clock.
 */
#include "ScreenContext.h"

#include "DateTime.h"
#include "DateValidator.h"
#include "DisplayboardConstants.h"
#include "EventGenerator.h"
#include "FileSystemProxyModel.h"
#include "GPSConstants.h"
#include "LumoraEnum.h"
#include "SemaConstants.h"
#include "ScreenDocuments.h"
#include "SerialConstants.h"
#include "SortFilterProxyModel.h"
#include "TimeValidator.h"
#include "Utils.h"

#include "BizHW.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>

using namespace Vt::Korvex::UI;

namespace screentest {

namespace {

void registerTypes()
{
    // Registration is process-wide, so a second engine must not repeat it. The flag is a plain
    // bool: calls are expected from one thread.
    static bool done = false;
    if (done)
        return;
    done = true;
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
    qmlRegisterType<EventGenerator>(uri, 1, 0, "EventGenerator");
}

// Returns null after logging the errors if the document cannot be created. Otherwise the engine
// becomes the parent and deletes the object with itself.
QObject* load(QQmlEngine* engine, const char* file)
{
    QQmlComponent component(engine, QUrl::fromLocalFile(QStringLiteral(LUMORA_FAKES_DIR "/") + file));
    QObject* object = component.create();
    if (!object) {
        qWarning() << component.errors();
        return nullptr;
    }
    object->setParent(engine);
    return object;
}

// DateTimeUtil reads and sets the fake timing-unit clock, never the
// device's counter or the timing daemon.
void installClock(QObject* fake)
{
    // The two functions below outlive the engine that owns the fake. The guarded pointer turns
    // null when the fake is deleted, so they notice it.
    QPointer<QObject> clock(fake);
    DateTime::setClock({[clock]() -> qint64 {
                            // QML numbers are doubles. A missing clock and any negative count both
                            // read as -1.
                            const double ticks = clock ? clock->property("ticks").toDouble() : -1;
                            return ticks < 0 ? -1 : static_cast<qint64>(ticks);
                        },
                        {}});
    // The screens' settings are made on the clock's worker: the fake is
    // reached on its own thread.
    Vt::Korvex::BizHW::TickCounter::instance().setSetter(
        [clock](qint64 tickAbsTime, qint64 tickRelValue, bool useAbsValue) {
            // Stays false when the clock is gone or set to refuse, and this is what the setter
            // reports.
            bool taken = false;
            auto record = [&] {
                if (!clock)
                    return;
                // The property gives a copy, so the list is written back after the append. The
                // attempt is recorded even when it is refused.
                QVariantList settings = clock->property("settings").toList();
                // The inner list is wrapped in a QVariant because appending a list to a list would
                // add its three values one by one.
                settings.append(QVariant(QVariantList{double(tickAbsTime), double(tickRelValue), useAbsValue}));
                clock->setProperty("settings", settings);
                taken = !clock->property("refuse").toBool();
            };
            // A blocking call queued to the thread it is made from would wait for itself for ever,
            // so on the main thread the record is made directly. From another thread the call
            // blocks until it is done, which also keeps the captured locals valid, and it needs
            // the main thread to be handling events.
            if (QCoreApplication::instance()->thread() == QThread::currentThread())
                record();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), record, Qt::BlockingQueuedConnection);
            return taken;
        });
}

}  // namespace

bool installScreenContext(QQmlEngine* engine, bool emulator)
{
    registerTypes();
    engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlContext* ctx = engine->rootContext();
    ctx->setContextProperty(QStringLiteral("isDebug"), false);
    ctx->setContextProperty(QStringLiteral("appEmulator"), emulator);
    ctx->setContextProperty(QStringLiteral("comQuillo"), true);
    ctx->setContextProperty(QStringLiteral("rootPath"), QStringLiteral("file:///tmp/media"));

    QObject* application = load(engine, "FakeApplication.qml");
    QObject* systemHw = load(engine, "FakeSystemHw.qml");
    QObject* sema = load(engine, "FakeSema.qml");
    QObject* messageBox = load(engine, "FakeMessageBox.qml");
    QObject* misc = load(engine, "FakeMisc.qml");
    // One missing fake makes the whole setup fail before any of them is published or the clock is
    // replaced.
    if (!application || !systemHw || !sema || !messageBox || !misc)
        return false;
    ctx->setContextProperty(QStringLiteral("application"), application);
    ctx->setContextProperty(QStringLiteral("systemHw"), systemHw);
    ctx->setContextProperty(QStringLiteral("sema"), sema);
    ctx->setContextProperty(QStringLiteral("messageBox"), messageBox);
    ctx->setContextProperty(QStringLiteral("screenDocuments"), new ScreenDocuments(engine));
    installClock(misc->property("tuClock").value<QObject*>());
    // These are properties of the one FakeMisc object, so each name here must match a property
    // there; a missing one would be published as null.
    for (const char* name : {"gps", "displayboard", "keyEmitter", "infoBarMessage", "eventGenerator", "tuClock"})
        ctx->setContextProperty(QString::fromLatin1(name), misc->property(name).value<QObject*>());
    return true;
}

}  // namespace screentest
