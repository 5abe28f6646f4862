// Frame checks and field conversions of the timing unit's frames.
#include <gtest/gtest.h>

#include <stdexcept>

#include "event_fixtures.h"
#include "kv8log.h"
#include "tu_parser.h"

namespace {

// The length field 0026 is 38 and counts the whole line: start byte, four length digits, four
// command digits, 26 payload digits, two checksum digits and the CR.
const std::string kExample = "$00260020000048C2739500000100000003CB\r";

TEST(TuParser, AcceptsAndRejectsFramesAsTheLayoutSays) {
  struct Case {
    const char* what;
    std::string line;
    const char* log;  // nullptr: accepted; the texts of the layout checks end in their own line feed
    char frmId;
    uint16_t cmdId;
    std::string payload;
  };
  // The stated length, not the end of the line, locates the checksum: 38 puts it at offset 35, so
  // "xyz" after it does no harm. Raising one payload digit from 0 to 1 raises the sum from CB to
  // CC, and '!' in place of '$' lowers it by 3 to C8. The two rows with a bad length also carry a
  // wrong checksum, yet report the length, so that check has to come first.
  const Case cases[] = {
      {"worked example", kExample, nullptr, '$', 0x20, "000048C2739500000100000003"},
      {"lower-case checksum", "$00260020000048C2739500000100000003cb\r", nullptr, '$', 0x20,
       "000048C2739500000100000003"},
      {"payload changed", "$00260020100048C2739500000100000003CB\r", "Parser error: checksum error (calc:cc,is:cb)\n",
       0, 0, ""},
      {"eleven characters", "$000C00207F", "Parser error: Invalid length; too short, len = 11", 0, 0, ""},
      {"no payload", "$000C1234C1\r", nullptr, '$', 0x1234, ""},
      {"length 000B", "$000B1234C1\r", "Parser error: Invalid length value 11, 12\n", 0, 0, ""},
      {"length beyond the line", "$00FF0020000048C2739500000100000003CB\r",
       "Parser error: Invalid length value 255, 38\n", 0, 0, ""},
      {"extra characters before CR", "$00260020000048C2739500000100000003CBxyz\r", nullptr, '$', 0x20,
       "000048C2739500000100000003"},
      {"bang start byte", "!00260020000048C2739500000100000003C8\r", nullptr, '!', 0x20,
       "000048C2739500000100000003"},
      {"other start byte", "#00260020000048C2739500000100000003CB\r", "Parser error: Invalid start byte 0x23\n", 0,
       0, ""},
      {"length not hex", "$ZZ260020000048C2739500000100000003CB\r",
       "Parser error: hextoi('ZZ26', 1, 4), invalid argument: stol", 0, 0, ""},
      {"checksum not hex", "$00260020000048C2739500000100000003ZZ\r",
       "Parser error: hextoi('ZZ', 35, 2), invalid argument: stol", 0, 0, ""},
  };
  TuParser parser;
  for (const auto& c : cases) {
    kv8::LogCapture cap;
    auto frame = parser.Parse(c.line);
    if (c.log) {
      EXPECT_EQ(frame, nullptr) << c.what;
      // Compares the whole list, so a rejected frame must log exactly one error and not a second
      // one from a later check.
      EXPECT_EQ(cap.texts(LOG_ERR), std::vector<std::string>{c.log}) << c.what;
      continue;
    }
    ASSERT_NE(frame, nullptr) << c.what;
    // An accepted frame must leave no log line of any priority, even when it has surplus
    // characters.
    EXPECT_TRUE(cap.texts().empty()) << c.what;
    EXPECT_EQ(frame->frmId, static_cast<uint8_t>(c.frmId)) << c.what;
    EXPECT_EQ(frame->cmdId, c.cmdId) << c.what;
    EXPECT_EQ(frame->dataHex, c.payload) << c.what;
  }
}

TEST(TuParser, UnconvertibleCommandIdLeavesParse) {
  TuParser parser;
  // The checksum is right here, so only the command id can be at fault. Unlike the bad length and
  // checksum digits above, which are logged and give a null frame, this error reaches the caller.
  const std::string line = Framed("$000CZZZZ");
  try {
    parser.Parse(line);
    FAIL() << "no exception";
  } catch (const TuParserException& e) {
    // Offset 5 lies behind the start byte and the four length digits.
    EXPECT_STREQ(e.what(), "hextoi('ZZZZ', 5, 4), invalid argument: stol");
  }
  // Digits then junk: converted up to the junk, like every field.
  auto frame = parser.Parse(Framed("$000C12ZZ"));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->cmdId, 0x12);
}

TEST(TuParser, FieldConversions) {
  struct Case {
    std::string s;
    int offset, len;
    bool ull;
    uint64_t value;
    const char* error;  // nullptr: converts to value
  };
  // The same eight digits FFFFFFFF are too large for hextoi, whose largest value here is 7FFFFFFF,
  // but fit hextoull. Eighteen digits make 72 bits and exceed that one too. 000048C273950000 is
  // the tick field of the worked example, 80000000000000 in decimal.
  const Case cases[] = {
      {"FFFFFFFF", 0, 8, false, 0, "hextoi('FFFFFFFF', 0, 8), out of range: stol"},
      {"FFFFFFFF", 0, 8, true, 4294967295u, nullptr},
      {"7fffffff", 0, 8, false, 0x7FFFFFFF, nullptr},
      {"1G", 0, 2, false, 1, nullptr},
      {"GG", 0, 2, false, 0, "hextoi('GG', 0, 2), invalid argument: stol"},
      {"GG", 0, 2, true, 0, "hextoi('GG', 0, 2), invalid argument: stoull"},
      {"FFFFFFFFFFFFFFFFFF", 0, 18, true, 0, "hextoi('FFFFFFFFFFFFFFFFFF', 0, 18), out of range: stoull"},
      {"000048C273950000", 0, 16, true, 80000000000000u, nullptr},
      {"xx12", 2, 4, false, 0x12, nullptr},  // runs past the end: what is there
      {"xx", 2, 2, false, 0, "hextoi('', 2, 2), invalid argument: stol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s + " at " + std::to_string(c.offset));
    try {
      // Going through uint32_t keeps a negative result from being sign-extended to 64 bits in the
      // comparison.
      const uint64_t v = c.ull ? TuParser::hextoull(c.s, c.offset, c.len)
                               : static_cast<uint64_t>(static_cast<uint32_t>(TuParser::hextoi(c.s, c.offset, c.len)));
      // Reached only when nothing was thrown, so this fails a case that should have been refused.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(v, c.value);
    } catch (const TuParserException& e) {
      // Stops before the text comparison when a case that should convert has thrown, and shows the
      // error.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // An offset past the end is the substring's own error, not a conversion error.
  EXPECT_THROW(TuParser::hextoi("12", 3, 2), std::out_of_range);
}

}  // namespace
