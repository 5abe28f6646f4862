// The callback poll set over sockets and descriptors.
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zmq/callback_poller.h"

namespace {

// Owns n eventfds and closes them at the end. Each starts with count 0, which makes it writable
// but not readable; after Signal it stays readable until someone reads it.
struct Fds {
  Fds(int n) {
    for (int i = 0; i < n; ++i) fds.push_back(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  }
  ~Fds() {
    for (int fd : fds) close(fd);
  }
  void Signal(int i) {
    uint64_t one = 1;
    // An eventfd takes exactly 8 bytes. A failed ASSERT leaves only this function, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(write(fds[i], &one, sizeof one), 8);
  }
  std::vector<int> fds;
};

TEST(CallbackPoller, SocketAddedTwiceKeepsOneItemWithTheSecondCallback) {
  zmq::context_t ctx;
  zmq::socket_t pull(ctx, zmq::socket_type::pull), push(ctx, zmq::socket_type::push);
  pull.bind("inproc://cbp");
  push.connect("inproc://cbp");
  Fds f(1);
  CallbackPoller p;
  std::string seen;
  p.AddZmqSocket(pull, ZMQ_POLLIN, nullptr, [&](int, void*) { seen += "first"; });
  p.AddFd(f.fds[0], ZMQ_POLLIN, nullptr, [&](int, void*) { seen += "fd,"; });
  p.AddZmqSocket(pull, ZMQ_POLLIN, nullptr, [&](int ev, void*) {
    seen += "second";
    EXPECT_TRUE(ev & ZMQ_POLLIN);
    zmq::message_t m;
    (void)pull.recv(m);
  });
  EXPECT_EQ(p.Size(), 2u);
  ASSERT_NO_FATAL_FAILURE(f.Signal(0));
  push.send(zmq::str_buffer("x"));
  int total = 0;
  // Poll returns how many items were ready. The bounded rounds make a lost event fail the test
  // instead of hanging it.
  for (int i = 0; i < 10 && total < 2; ++i) total += p.Poll(1000);
  // The socket moved to the end: dispatched after the descriptor.
  EXPECT_EQ(seen, "fd,second");
}

TEST(CallbackPoller, UserDataAndBitsReachTheCallback) {
  Fds f(1);
  CallbackPoller p;
  int tag = 42;
  int gotEvents = 0;
  void* gotUser = nullptr;
  p.AddFd(f.fds[0], ZMQ_POLLIN | ZMQ_POLLOUT, &tag, [&](int ev, void* u) {
    gotEvents = ev;
    gotUser = u;
  });
  EXPECT_EQ(p.Poll(1000), 1);
  // The count is still 0, so of the two requested events only writing is possible.
  EXPECT_EQ(gotEvents, ZMQ_POLLOUT);
  EXPECT_EQ(gotUser, &tag);
}

TEST(CallbackPoller, ItemWithoutCallbackIsSkippedAndCleared) {
  Fds f(2);
  CallbackPoller p;
  int calls = 0;
  p.AddFd(f.fds[0], ZMQ_POLLIN, nullptr, nullptr);
  p.AddFd(f.fds[1], ZMQ_POLLIN, nullptr, [&](int, void*) { ++calls; });
  ASSERT_NO_FATAL_FAILURE(f.Signal(0));
  ASSERT_NO_FATAL_FAILURE(f.Signal(1));
  // Counts both ready items, though only one has a callback to run.
  EXPECT_EQ(p.Poll(1000), 2);
  EXPECT_EQ(calls, 1);
}

TEST(CallbackPoller, PollZeroReturnsAtOnceWithoutCallbacks) {
  Fds f(1);
  CallbackPoller p;
  int calls = 0;
  p.AddFd(f.fds[0], ZMQ_POLLIN, nullptr, [&](int, void*) { ++calls; });
  EXPECT_EQ(p.Poll(0), 0);
  EXPECT_EQ(calls, 0);
  p.RemoveFd(f.fds[0]);
  EXPECT_EQ(p.Size(), 0u);
  // An empty set can still be polled.
  EXPECT_EQ(p.Poll(0), 0);
}

// Callbacks that change the set while it is being dispatched.
TEST(CallbackPoller, CallbacksRemovingItems) {
  // All three items are ready before Poll. A removed item whose turn has not come must not run,
  // and no other may be skipped: when item 0 removes item 1, item 2 moves up but must still be
  // reached, giving {0, 2}.
  const struct {
    const char* what;
    int remover;                 // index of the item whose callback removes
    int removed;                 // index of the item it removes
    std::vector<int> expected;   // items whose callbacks ran, in order
  } cases[] = {
      {"removes itself", 0, 0, {0, 1, 2}},
      {"removes a later item", 0, 1, {0, 2}},
      {"removes the last item", 1, 2, {0, 1}},
      {"middle removes itself", 1, 1, {0, 1, 2}},
      {"removes an earlier item", 2, 0, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    Fds f(3);
    CallbackPoller p;
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) {
      // The index is copied because the loop has ended when the callbacks run.
      p.AddFd(f.fds[i], ZMQ_POLLIN, nullptr, [&, i](int, void*) {
        ran.push_back(i);
        if (i == c.remover) p.RemoveFd(f.fds[c.removed]);
      });
      ASSERT_NO_FATAL_FAILURE(f.Signal(i));
    }
    p.Poll(1000);
    EXPECT_EQ(ran, c.expected) << c.what;
    EXPECT_EQ(p.Size(), 2u) << c.what;
  }
}

TEST(CallbackPoller, ItemAddedDuringDispatchIsPolledNextTime) {
  Fds f(2);
  CallbackPoller p;
  std::vector<int> ran;
  p.AddFd(f.fds[0], ZMQ_POLLIN, nullptr, [&](int, void*) {
    ran.push_back(0);
    // Reading resets the eventfd to 0, so item 0 is not ready in the second Poll and its result of
    // 1 comes from the new item alone.
    uint64_t v;
    (void)!read(f.fds[0], &v, sizeof v);
    p.AddFd(f.fds[1], ZMQ_POLLIN, nullptr, [&](int, void*) { ran.push_back(1); });
  });
  ASSERT_NO_FATAL_FAILURE(f.Signal(0));
  ASSERT_NO_FATAL_FAILURE(f.Signal(1));
  // Descriptor 1 was already signalled, yet its item joined during dispatch and is not counted or
  // called in this round.
  EXPECT_EQ(p.Poll(1000), 1);
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(p.Poll(1000), 1);
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

}  // namespace
