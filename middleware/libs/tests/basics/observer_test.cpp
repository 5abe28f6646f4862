/*
 * Checks how Notifier runs its observers: in the order they were added, with the owner as the
 * source, and stopping at the first that throws. Notify calls them before it returns, so the tests
 * read the results right after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "observer.h"

namespace {

TEST(Notifier, CallsObserversInOrderWithTheParent) {
  int owner = 0;
  Notifier<int, const std::string&> n(&owner);
  std::string trace;
  // The lambda copies c, since the loop variable is gone when Notify runs.
  for (char c : {'a', 'b', 'c'})
    n += [&, c](NotifierSource src, int v, const std::string& s) {
      EXPECT_EQ(src.get(), &owner);
      EXPECT_TRUE(static_cast<bool>(src));
      trace += c + std::to_string(v) + s;
    };
  n.Notify(1, "x");
  EXPECT_EQ(trace, "a1xb1xc1x");
}

TEST(Notifier, ArgumentsByValueAreCopiedForEachObserver) {
  Notifier<std::string> n;
  std::string seen;
  n += [](NotifierSource src, std::string s) {
    EXPECT_FALSE(static_cast<bool>(src));
    // Changes this observer's own copy; the next one must still get "msg".
    s += "!";
  };
  n += [&](NotifierSource, std::string s) { seen = s; };
  n.Notify("msg");
  EXPECT_EQ(seen, "msg");
}

TEST(Notifier, ExceptionOrEmptyCallableStopsTheRest) {
  Notifier<> n;
  int later = 0;
  n += [](NotifierSource) { throw std::runtime_error("observer"); };
  n += [&](NotifierSource) { ++later; };
  EXPECT_THROW(n.Notify(), std::runtime_error);
  EXPECT_EQ(later, 0);

  // Without this the first observer would throw its runtime_error before the empty one is reached.
  n.Clear();
  n += Observer<>(std::function<void(NotifierSource)>());
  n += [&](NotifierSource) { ++later; };
  EXPECT_THROW(n.Notify(), std::bad_function_call);
  EXPECT_EQ(later, 0);
}

// Types private to this file, so observers made elsewhere cannot advance their id counters and the
// ids below start at 0.
struct OwnType {};
struct OtherType {};

TEST(Observer, IdsCountPerArgumentTypes) {
  auto a = CreateObserver<OwnType>([](NotifierSource, OwnType) {});
  auto x = CreateObserver<OtherType>([](NotifierSource, OtherType) {});
  auto b = CreateObserver<OwnType>([](NotifierSource, OwnType) {});
  EXPECT_EQ(a.id, 0u);
  EXPECT_EQ(b.id, 1u);
  EXPECT_EQ(x.id, 0u);

  Notifier<OwnType> n;
  int calls = 0;
  Observer<OwnType> counted([&](NotifierSource, OwnType) { ++calls; });
  n += a;
  n += counted;
  n -= a;
  n.Notify(OwnType{});
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(n.observers.size(), 1u);
  EXPECT_EQ(n.observers[0].id, counted.id);
}

TEST(NotifyCaller, TriggersTheNotifier) {
  Notifier<int> n;
  int got = 0;
  n += [&](NotifierSource, int v) { got = v; };
  NotifyCaller::Notify(n, 7);
  EXPECT_EQ(got, 7);
}

}  // namespace
