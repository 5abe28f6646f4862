#include "RemoteHooks.h"

#include "../classes/ProviderSlot.h"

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

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
