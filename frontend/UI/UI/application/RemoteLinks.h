// The application's side of the remote links: what the link layer and the
// remote command thread reach of the application object.
#pragma once

#include "RemoteCommandTargets.h"
#include "RemoteHooks.h"
#include "SyncFrame.h"

#include <QReadWriteLock>

#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

class Application;

class RemoteLinks : public RemoteHooks, public links::sync::Device
{
public:
    explicit RemoteLinks(Application* app) : app(app), targets(app) {}

    // Creates the hooks and installs their provider; uninstall detaches
    // them, so that a worker still holding them gets defaults.
    static std::shared_ptr<RemoteLinks> install(Application* app);
    static void uninstall(const std::shared_ptr<RemoteLinks>& links);

    // RemoteHooks
    Serial* serial() override;
    QObject* guiObject() override;
    bool isClosing() override;
    links::sync::Device& syncDevice() override { return *this; }
    BTDeviceList& btDevices() override;
    RemoteTargets* remoteTargets() override;
    QString serialNumber() override;
    int displayboardMode() override;
    int displayboardTimeColor() override;
    bool isInTimingMenu() override;
    void showDisplayboardOutputMenu() override;
    void drawDisplayText(int x, const QString& text, int color) override;
    void clearDisplay() override;
    void setDisplayboardOutput(const QString& text) override;
    void clearOldStatus() override;
    void clearSyncDifference() override;

    // links::sync::Device, called in the command thread.
    bool btSyncMode() override;
    void setBtSyncMode(bool on) override;
    bool differenceApplied() override;
    void setDifferenceApplied(bool applied) override;
    bool recordedTicks(std::uint32_t linkId, std::int64_t& ticks) override;
    void markUsedForSync(std::uint32_t linkId) override;
    void setGpsSyncNone() override;
    std::int64_t nowTicks() override;
    bool shiftClock(std::int64_t difference) override;
    void afterShift() override;
    void warning(const std::string& text) override;

private:
    mutable QReadWriteLock rw{QReadWriteLock::Recursive};
    Application* app;
    std::unique_ptr<BTDeviceList> orphanList;
    RemoteCommandTargets targets;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
