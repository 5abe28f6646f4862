#include "AppHooks.h"

#include "ProviderSlot.h"

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
ProviderSlot<AppHooks> g_slot;
}  // namespace

void AppHooks::setProvider(Provider provider)
{
    g_slot.set(std::move(provider));
}

std::shared_ptr<AppHooks> AppHooks::get()
{
    return g_slot.get();
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
