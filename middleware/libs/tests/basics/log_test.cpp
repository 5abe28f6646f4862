/*
 * Checks what kv8::LogCapture records of kv8::log calls, including masked lines, nested captures
 * and lines from another thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kv8log.h"

namespace {

TEST(LogCapture, KeepsPriorityDropsTrailingLineFeedAndHonoursMask) {
  kv8::LogCapture cap;
  kv8::log(LOG_ERR, "Error %s (%i)\n", "x", 5);
  kv8::log(LOG_INFO, "no line feed");
  // LOG_UPTO(LOG_INFO) shuts out LOG_DEBUG. The mask belongs to the whole process, so it is put
  // back below.
  int old = setlogmask(LOG_UPTO(LOG_INFO));
  kv8::log(LOG_DEBUG, "hidden\n");
  setlogmask(old);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, LOG_ERR);
  EXPECT_EQ(lines[0].text, "Error x (5)");
  EXPECT_EQ(lines[1].text, "no line feed");
}

TEST(LogCapture, NewestCaptureWinsAndTheOldOneResumes) {
  kv8::LogCapture outer;
  {
    kv8::LogCapture inner;
    kv8::log(LOG_WARNING, "a");
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"a"});
  }
  // The inner capture is gone by now; outer gets "b" and never saw "a".
  kv8::log(LOG_WARNING, "b");
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"b"});
}

TEST(LogCapture, WaitsForLinesOfOtherThreads) {
  kv8::LogCapture cap;
  std::thread t([] { kv8::log(LOG_ERR, "from thread\n"); });
  EXPECT_TRUE(cap.waitFor("from thread", std::chrono::seconds(5)));
  t.join();
}

}  // namespace
