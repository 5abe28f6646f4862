#pragma once

#include "SerialConstants.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace Vt {
namespace Korvex {
namespace UI {

class BTDeviceList;
class RemoteTargets;
class Serial;
namespace links {
namespace sync {
class Device;
}
}  // namespace links

// What the link layer and the remote command thread need of the
// application object. The application implements it and installs a
// provider; tests install a fake. Unless noted, a call must be made in the
// GUI thread (the command thread goes through GuiCall).
class RemoteHooks
{
public:
    virtual ~RemoteHooks() = default;

    // Any thread.
    virtual Serial* serial() = 0;
    virtual QObject* guiObject() = 0;
    virtual bool isClosing() = 0;
    // Any thread; takes its own locks.
    virtual links::sync::Device& syncDevice() = 0;
    virtual BTDeviceList& btDevices() = 0;

    // Any thread: what the remote commands drive (none: they are
    // acknowledged only).
    virtual RemoteTargets* remoteTargets() { return nullptr; }

    // GUI thread.
    virtual QString serialNumber() = 0;
    virtual int displayboardMode() = 0;
    virtual int displayboardTimeColor() = 0;
    virtual bool isInTimingMenu() = 0;
    virtual void showDisplayboardOutputMenu() = 0;
    virtual void drawDisplayText(int x, const QString& text, int color) = 0;
    virtual void clearDisplay() = 0;
    virtual void setDisplayboardOutput(const QString& text) = 0;
    // A newcomer on the links: the start light sends its full status next.
    virtual void clearOldStatus() = 0;
    // The device that applied a clock difference went away.
    virtual void clearSyncDifference() = 0;

    // A "SemaError" answer to a command of `section` on `link`, sent when
    // the outcome is known after the command has ended (a request the
    // command handed to a worker). Any thread; nothing once the program
    // stops or the hooks are gone.
    using LaterError = std::function<void(int code, const QString& text)>;
    static LaterError laterError(const std::weak_ptr<RemoteHooks>& hooks, const SerialInfoType& link,
                                 const QString& section);

    using Provider = std::function<std::shared_ptr<RemoteHooks>()>;
    static void setProvider(Provider provider);
    static std::shared_ptr<RemoteHooks> get();
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
