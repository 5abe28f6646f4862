#pragma once
// In-process events: a Notifier calls its Observers in the order they were
// added, on the notifying thread. No lock: add observers before notifying
// threads run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace observer_detail {
// How Notify takes an argument: values by const reference, so each observer's
// own by-value parameter is the only copy.
template <typename T>
using Param = std::conditional_t<std::is_reference<T>::value, T, const T&>;
}  // namespace observer_detail

class NotifierSource {
 public:
  NotifierSource() = default;
  explicit NotifierSource(void* p) : ptr(p) {}
  void* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }

 private:
  void* ptr = nullptr;
};

template <typename... Args>
class Observer {
 public:
  using Function = std::function<void(NotifierSource, Args...)>;

  // Implicit, so `notifier += [](NotifierSource, ...) {...};` works.
  template <typename F>
  Observer(F&& callable) : f(std::forward<F>(callable)), id(CreateId()) {}

  // One counter per list of argument types.
  static uint32_t CreateId() {
    static std::atomic<uint32_t> counter{0};
    return counter++;
  }

  void Notify(void* parent, observer_detail::Param<Args>... args) const { f(NotifierSource(parent), args...); }

  Function f;
  uint32_t id;
};

template <typename... Args, typename F>
Observer<Args...> CreateObserver(F&& callable) {
  return Observer<Args...>(std::forward<F>(callable));
}

template <typename... Args>
class Notifier {
 public:
  Notifier() = default;
  explicit Notifier(void* parentPtr) : parent(parentPtr) {}

  Notifier& operator+=(const Observer<Args...>& observer) {
    observers.push_back(observer);
    return *this;
  }
  // Removes the observer with the same id.
  Notifier& operator-=(const Observer<Args...>& observer) {
    for (auto it = observers.begin(); it != observers.end();) {
      if (it->id == observer.id)
        it = observers.erase(it);
      else
        ++it;
    }
    return *this;
  }

  void Clear() { observers.clear(); }

  // An observer's exception leaves at once; later observers miss this event.
  void Notify(observer_detail::Param<Args>... args) {
    for (const auto& o : observers) o.Notify(parent, args...);
  }

  std::vector<Observer<Args...>> observers;
  void* parent = nullptr;
};

class NotifyCaller {
 public:
  template <typename N, typename... A>
  static void Notify(N& notifier, A&&... args) {
    notifier.Notify(std::forward<A>(args)...);
  }
};
