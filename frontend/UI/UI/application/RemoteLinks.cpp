/*
 * Gives the link layer and the command thread access to the application object that can be
 * withdrawn while they still hold the hooks. Methods that use app take the read lock and test it
 * first, answering with a plain default when it is null. uninstall clears app under the write
 * lock, so it waits for calls in progress, and later ones find the hooks detached. It therefore
 * has to run before the application object is destroyed.
 */
#include "RemoteLinks.h"

#include "Application.h"
#include "BTDeviceList.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "DisplayboardConstants.h"
#include "GPS.h"
#include "GuiCall.h"
#include "Sema.h"
#include "Serial.h"

#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>

namespace Vt {
namespace Korvex {
namespace UI {

std::shared_ptr<RemoteLinks> RemoteLinks::install(Application* app)
{
    auto links = std::make_shared<RemoteLinks>(app);
    // btDevices() returns a reference and so cannot answer null; this empty list serves once the
    // application is detached.
    links->orphanList = std::make_unique<BTDeviceList>();
    // The provider keeps only a weak pointer and does not prolong the life of the hooks: after the
    // last owner lets go, lock() gives null.
    std::weak_ptr<RemoteLinks> weak = links;
    RemoteHooks::setProvider([weak]() -> std::shared_ptr<RemoteHooks> { return weak.lock(); });
    return links;
}

void RemoteLinks::uninstall(const std::shared_ptr<RemoteLinks>& links)
{
    // Removed first, so that no new caller is given the hooks while they are being detached.
    RemoteHooks::setProvider({});
    if (!links)
        return;
    QWriteLocker lock(&links->rw);
    links->app = nullptr;
}

Serial* RemoteLinks::serial()
{
    QReadLocker lock(&rw);
    return app ? app->getSerial() : nullptr;
}

QObject* RemoteLinks::guiObject()
{
    QReadLocker lock(&rw);
    return app;
}

// Not the screens' closing: the command thread answers what the links
// brought until they have left (Application::quitWhenLinksLeft).
bool RemoteLinks::isClosing()
{
    QReadLocker lock(&rw);
    // A detached application counts as closing, which tells workers that still hold the hooks to
    // stop.
    return !app || app->getRemoteCommandsStop();
}

BTDeviceList& RemoteLinks::btDevices()
{
    QReadLocker lock(&rw);
    return app ? app->getBTDevices() : *orphanList;
}

RemoteTargets* RemoteLinks::remoteTargets()
{
    QReadLocker lock(&rw);
    // targets exists as long as this object does, but is withheld once the application is gone.
    return app ? &targets : nullptr;
}

QString RemoteLinks::serialNumber()
{
    QReadLocker lock(&rw);
    return app ? app->getSerialNumber() : QString();
}

int RemoteLinks::displayboardMode()
{
    QReadLocker lock(&rw);
    return app ? app->getDisplayboardMode() : 0;
}

int RemoteLinks::displayboardTimeColor()
{
    QReadLocker lock(&rw);
    return app ? app->getDisplayboardTimeColor() : 0;
}

bool RemoteLinks::isInTimingMenu()
{
    QReadLocker lock(&rw);
    return app && app->getIsInTimingMenu();
}

void RemoteLinks::showDisplayboardOutputMenu()
{
    QReadLocker lock(&rw);
    if (app)
        emit app->showDisplayboardOutputMenu();
}

void RemoteLinks::drawDisplayText(int x, const QString& text, int color)
{
    QReadLocker lock(&rw);
    // The board can be missing while the application is there, so both are tested.
    if (app && app->getDisplayboard())
        app->getDisplayboard()->drawText(x, 0, text, color, 0, DisplayboardEnum::DISP_FONT_BIG, true);
}

void RemoteLinks::clearDisplay()
{
    QReadLocker lock(&rw);
    if (app && app->getDisplayboard())
        app->getDisplayboard()->reset(true);
}

void RemoteLinks::setDisplayboardOutput(const QString& text)
{
    QReadLocker lock(&rw);
    if (app)
        app->setDisplayboardOutput(text);
}

void RemoteLinks::clearOldStatus()
{
    QReadLocker lock(&rw);
    if (app && app->getSema())
        app->getSema()->clearOldStatus();
}

void RemoteLinks::clearSyncDifference()
{
    QReadLocker lock(&rw);
    if (app)
        app->setBtSetSyncDiffTimeExecuted(false);
}

bool RemoteLinks::btSyncMode()
{
    QReadLocker lock(&rw);
    return app && app->getBtSyncModeEnabled();
}

void RemoteLinks::setBtSyncMode(bool on)
{
    QReadLocker lock(&rw);
    if (app)
        app->setBtSyncModeEnabled(on);
}

bool RemoteLinks::differenceApplied()
{
    QReadLocker lock(&rw);
    return app && app->getBtSetSyncDiffTimeExecuted();
}

void RemoteLinks::setDifferenceApplied(bool applied)
{
    QReadLocker lock(&rw);
    if (app)
        app->setBtSetSyncDiffTimeExecuted(applied);
}

bool RemoteLinks::recordedTicks(std::uint32_t linkId, std::int64_t& ticks)
{
    // When no entry has the link id, ticks is left untouched and only the return value tells.
    for (const auto& device : btDevices().snapshot()) {
        if (device.linkId == linkId) {
            ticks = device.ticks;
            return true;
        }
    }
    return false;
}

void RemoteLinks::markUsedForSync(std::uint32_t linkId)
{
    // The loop takes each device by reference, so the mark lands in the list itself. Only the
    // first match is marked; an unknown id changes nothing.
    btDevices().modify([linkId](QList<BTDeviceConnected>& list) {
        for (auto& device : list) {
            if (device.linkId == linkId) {
                device.isUsedForSync = true;
                return;
            }
        }
    });
}

void RemoteLinks::setGpsSyncNone()
{
    // guiObject() gives the read lock back before the call is made, so uninstall is not held up
    // while this thread waits. It may thus run in between, which is why the lambda locks and tests
    // app again.
    GuiCall::run(guiObject(), [this] {
        QReadLocker lock(&rw);
        if (app && app->getGps())
            app->getGps()->setSyncMode(GPSEnum::GPS_SYNC_NONE);
    });
}

std::int64_t RemoteLinks::nowTicks()
{
    return DateTime::getDateTime();
}

bool RemoteLinks::shiftClock(std::int64_t difference)
{
    return DateTime::modifySynchroTime(difference);
}

void RemoteLinks::afterShift()
{
    GuiCall::run(guiObject(), [this] {
        QReadLocker lock(&rw);
        if (!app)
            return;
        if (Sema* sema = app->getSema()) {
            // The run timed by the old clock is ended before the cyclic start is asked for.
            // Without a start light this part is skipped, and the clock is still marked as
            // synchronized.
            sema->setSequenceStatus(false);
            sema->startSequenceCyclic();
        }
        app->setIsSynchronized(true);
    });
}

void RemoteLinks::warning(const std::string& text)
{
    // noquote keeps QDebug from putting quotation marks and escapes into the text.
    qWarning().noquote() << QString::fromStdString(text);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
