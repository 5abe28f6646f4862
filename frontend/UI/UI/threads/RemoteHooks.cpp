#include "RemoteHooks.h"

#include <mutex>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {
std::mutex g_mutex;
RemoteHooks::Provider g_provider;
}  // namespace

void RemoteHooks::setProvider(Provider provider)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_provider = std::move(provider);
}

std::shared_ptr<RemoteHooks> RemoteHooks::get()
{
    Provider provider;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        provider = g_provider;
    }
    return provider ? provider() : nullptr;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
