/*
 * Checks the texts, error codes and stack lines of the kv8 exceptions, and what StackTraceToSyslog
 * and LogException write for them. Log output is collected by kv8::LogCapture. Where stack lines
 * are compared, the test first replaces traceLines with fixed texts, because real frames differ
 * between builds.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <stdexcept>

#include "kv8exceptions.h"

namespace widgets {
// Sits in a named namespace so that the expected class name carries a qualifier.
struct Widget {};
}  // namespace widgets

namespace {

// First test of the binary on purpose: building the first back-trace loads
// libgcc and can change errno; the exception must keep the thrower's value.
TEST(SysException, TakesErrnoOfTheThrowSite) {
  try {
    errno = EMFILE;
    throw kv8::SysException("Error creating eventfd");
  } catch (const kv8::SysException& e) {
    EXPECT_EQ(e.ErrorCode, EMFILE);
    // The literal 24 is the value of EMFILE on Linux.
    EXPECT_EQ(std::string(e.what()),
              std::string("Error creating eventfd, ") + strerror(EMFILE) + " (24)");
  }
}

TEST(SysException, MessageAndCodeTable) {
  // Neither a zero code nor an empty text is a special case: code 0 still appends its strerror
  // text and "(0)", and an empty text gives a message that starts with ", ".
  struct Case {
    const char* text;
    int code;
    std::string expected;
  } cases[] = {
      {"Unable to read serialno from /x", ENOENT,
       std::string("Unable to read serialno from /x, ") + strerror(ENOENT) + " (2)"},
      {"zero", 0, std::string("zero, ") + strerror(0) + " (0)"},
      {"", EACCES, std::string(", ") + strerror(EACCES) + " (13)"},
  };
  for (const auto& c : cases) {
    kv8::SysException e(c.text, c.code);
    EXPECT_EQ(e.what(), c.expected) << c.text;
    EXPECT_EQ(e.ErrorCode, c.code);
  }
}

TEST(SysException, EveryAddErrnoAppendsOnce) {
  kv8::SysException e("t", 1);
  e.AddErrno(2);
  EXPECT_EQ(std::string(e.what()),
            std::string("t, ") + strerror(1) + " (1), " + strerror(2) + " (2)");
  // The text collects both codes, while ErrorCode holds just the last one added.
  EXPECT_EQ(e.ErrorCode, 2);
}

TEST(GenericException, CaughtForItsStackAndForItsText) {
  try {
    throw kv8::GenericException("boom");
  } catch (const kv8::StackTraceException& st) {
    EXPECT_FALSE(st.traceLines.empty());
    // The static_cast down is unchecked and valid only because the try block throws exactly this
    // type.
    EXPECT_STREQ(dynamic_cast<const std::exception&>(
                     static_cast<const kv8::GenericException&>(st)).what(),
                 "boom");
  }
  try {
    throw kv8::GenericException("boom");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
}

TEST(GenericException, SourceClassNameInFront) {
  widgets::Widget w;
  kv8::GenericException e(&w, "bad state");
  EXPECT_STREQ(e.what(), "widgets::Widget: bad state");
  const int* p = nullptr;  // never read
  // A null pointer is enough because the name comes from the pointed-to type, not from an object;
  // the const is not part of it.
  EXPECT_STREQ(kv8::GenericException(p, "x").what(), "int: x");
}

TEST(StackTraceException, ToSyslogWritesEveryLineBehindThePrefix) {
  kv8::GenericException e("x");
  e.traceLines = {"a", "b"};
  kv8::LogCapture cap;
  e.StackTraceToSyslog("pre");
  EXPECT_EQ(cap.texts(LOG_ERR), (std::vector<std::string>{"pre a", "pre b"}));
}

TEST(LogException, LogsWhatIsInFlight) {
  kv8::GenericException ge("Error opening device, No such file or directory (2)");
  ge.traceLines = {"frame0", "frame1"};
  {
    kv8::LogCapture cap;
    try {
      // Throws a copy of ge, so the trace lines set above have to survive copying.
      throw ge;
    } catch (...) {
      kv8::LogException("Unhandled exception in main loop");
    }
    EXPECT_EQ(cap.texts(LOG_ERR),
              (std::vector<std::string>{
                  "Unhandled exception in main loop: Error opening device, No such file or directory (2)",
                  "   frame0", "   frame1"}));
  }
  {
    kv8::LogCapture cap;
    try {
      throw std::runtime_error("plain");
    } catch (...) {
      kv8::LogException("p");
    }
    // A standard exception carries no trace lines, so one line is all that is logged.
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"p: plain"});
  }
}

TEST(LogException, OtherTypesAreThrownOnAndNoHandlerIsHarmless) {
  kv8::LogCapture cap;
  // LogException throws the int on from inside the handler, and the outer check catches it.
  EXPECT_THROW(
      {
        try {
          throw 42;
        } catch (...) {
          kv8::LogException("p");
        }
      },
      int);
  EXPECT_TRUE(cap.texts().empty());
  kv8::LogException("outside");  // must not terminate
  EXPECT_EQ(cap.texts(), std::vector<std::string>{"outside: no exception in flight"});
}

}  // namespace
