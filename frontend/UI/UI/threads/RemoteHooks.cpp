/*
 * Holds the one provider that hands out the application's hooks, and builds callables that report
 * a late error on a serial link.
 */
#include "RemoteHooks.h"

#include "../classes/ProviderSlot.h"
#include "Serial.h"
#include "Utils.h"

#include <QJsonObject>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
ProviderSlot<RemoteHooks> g_slot;
}  // namespace

void RemoteHooks::setProvider(Provider provider)
{
    g_slot.set(std::move(provider));
}

std::shared_ptr<RemoteHooks> RemoteHooks::get()
{
    return g_slot.get();
}

RemoteHooks::LaterError RemoteHooks::laterError(const std::weak_ptr<RemoteHooks>& hooks, const SerialInfoType& link,
                                                const QString& section)
{
    // Captured by copy, since the caller's link and section may be gone when this runs; the weak
    // pointer doesn't prolong the hooks' life.
    return [hooks, link, section](int code, const QString& text) {
        // This shared owner keeps the hooks alive until the send returns.
        const std::shared_ptr<RemoteHooks> h = hooks.lock();
        if (!h || h->isClosing())
            return;
        Serial* serial = h->serial();
        if (!serial)
            return;
        QJsonObject object;
        object.insert(QStringLiteral("Error"), text);
        // A failed calibration, for example, gives ErrorIndex 50.
        object.insert(QStringLiteral("ErrorIndex"), code);
        serial->serialOutText(link, Utils::convertToJSonString(Utils::JSON_ERROR, section, object, true));
    };
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
