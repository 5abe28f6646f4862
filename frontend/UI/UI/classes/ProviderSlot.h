#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace Vt {
namespace Korvex {
namespace UI {

// One process-wide provider of T, set by the application and read from any
// thread; a copy is taken under the lock so the call runs without it.
template <class T>
class ProviderSlot {
public:
    using Provider = std::function<std::shared_ptr<T>()>;

    void set(Provider provider)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_provider = std::move(provider);
    }

    std::shared_ptr<T> get()
    {
        Provider provider;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            provider = m_provider;
        }
        return provider ? provider() : nullptr;
    }

private:
    std::mutex m_mutex;
    Provider m_provider;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
