/*
 * Checks the two ways Formatter builds text, printf-style and by stream insertion, and both
 * together as an exception message.
 */
#include <gtest/gtest.h>

#include "kv8exceptions.h"
#include "utils/formatter.h"

namespace {

TEST(Formatter, PrintfFormCutAt255) {
  std::string longText(300, 'x');
  // The 300 characters are cut without an error.
  EXPECT_EQ(Formatter("%s", longText.c_str()).str(), std::string(255, 'x'));
  EXPECT_EQ(Formatter("%s-%06i", "cadrix", 42).str(), "cadrix-000042");
  EXPECT_EQ(Formatter("%s", "").str(), "");
}

TEST(Formatter, StreamFormAndStringConversion) {
  Formatter f;
  f << "a" << 5;
  std::string s = f;
  EXPECT_EQ(s, "a5");
  EXPECT_STREQ(kv8::GenericException(Formatter("GPIO line %s not found", "x") << "!").what(),
               "GPIO line x not found!");
}

}  // namespace
