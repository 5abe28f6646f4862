// The kernel-free logic the three drivers are built from.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "attr_table.h"
#include "kv8/kv8_cfg.h"
#include "kv8/kv8_pos.h"
#include "kv8/kv8_ring.h"

namespace {

// Moves the bytes a plan names out of a ring's data area, in order.
std::vector<uint8_t> Take(const std::vector<uint8_t>& data, kv8_ring_plan p) {
  // The second piece is read from offset 0, since a plan only splits where the ring wraps. at()
  // throws if a plan reaches past the data, so a bad plan fails the test instead of reading stray
  // memory.
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < p.first_len; ++i) out.push_back(data.at(p.first_off + i));
  for (uint32_t i = 0; i < p.second_len; ++i) out.push_back(data.at(i));
  return out;
}

// The count is head minus tail modulo 8192, and count and room add up to 8191, as one slot stays
// free to tell full from empty. For head 3 and tail 8190 the count is 3 - 8190 + 8192 = 5 and the
// room 8191 - 5 = 8186.
TEST(Ring, CountAndRoom) {
  struct Case {
    uint32_t head, tail, count, room;
  } cases[] = {
      {0, 0, 0, 8191},        {5, 6, 8191, 0},    {3, 8190, 5, 8186},
      {8191, 0, 8191, 0},     {0, 8191, 1, 8190}, {100, 40, 60, 8131},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv8_ring_count(c.head, c.tail), c.count) << c.head << "/" << c.tail;
    EXPECT_EQ(kv8_ring_room(c.head, c.tail), c.room) << c.head << "/" << c.tail;
  }
}

TEST(Ring, ReceiveAcrossTheWrapKeepsOrder) {
  std::vector<uint8_t> data(KV8_RING_SIZE);
  // Neighbouring bytes differ, so a swapped or shifted copy shows: the five bytes across the wrap
  // are 242, 249, 0, 7 and 14.
  for (uint32_t i = 0; i < KV8_RING_SIZE; ++i) data[i] = static_cast<uint8_t>(i * 7);
  // head 3 / tail 8190: the bytes at 8190, 8191, 0, 1, 2.
  auto p = kv8_ring_get_plan(3, 8190, 4096);
  EXPECT_EQ(Take(data, p), (std::vector<uint8_t>{data[8190], data[8191], data[0], data[1], data[2]}));
  // The new tail is 8190 + 5 - 8192 = 3, which equals head: the ring is empty.
  EXPECT_EQ(kv8_ring_advance(8190, kv8_ring_plan_len(p)), 3u);

  // The tty grants less: the rest stays for the next pass.
  p = kv8_ring_get_plan(3, 8190, 2);
  EXPECT_EQ(kv8_ring_plan_len(p), 2u);
  // Two bytes bring the tail exactly to the end, which must read as 0 and not 8192. With head at
  // 3, three bytes are still waiting.
  EXPECT_EQ(kv8_ring_advance(8190, 2), 0u);
}

TEST(Ring, TransmitTakesWhatFits) {
  struct Case {
    uint32_t head, tail, offered, taken, first_off, first_len;
  } cases[] = {
      {0, 0, 9000, 8191, 0, 8191},  // empty ring: one slot stays free
      {0, 0, 0, 0, 0, 0},           // nothing offered, nothing taken
      {5, 6, 10, 0, 5, 0},          // full
      {8000, 8000, 500, 500, 8000, 192},
      {8191, 8191, 1, 1, 8191, 1},
  };
  // The plan takes the smaller of the offer and the room, starting at head. With head 8000 and 500
  // offered, 8192 - 8000 = 192 bytes fit before the end and the other 308 go to the start. A full
  // ring still reports head as its offset, with length 0.
  for (const auto& c : cases) {
    auto p = kv8_ring_put_plan(c.head, c.tail, c.offered);
    EXPECT_EQ(kv8_ring_plan_len(p), c.taken) << c.head;
    EXPECT_EQ(p.first_off, c.first_off) << c.head;
    EXPECT_EQ(p.first_len, c.first_len) << c.head;
  }
}

TEST(Ring, StrayIndexesFromSharedMemoryStayInTheRing) {
  // Each raw value lies outside 0 to 8191, and 0x2000 is the first that does. The length asked for
  // is the largest possible, so only the plan's own bounds can keep the copy inside the ring.
  for (uint32_t raw : {0x2000u, 0xFFFFFFFFu, 0xDEADBEEFu, 0x80001FFFu}) {
    for (auto p : {kv8_ring_get_plan(raw, 0, 0xFFFFFFFFu), kv8_ring_get_plan(0, raw, 0xFFFFFFFFu),
                   kv8_ring_put_plan(raw, 7, 0xFFFFFFFFu), kv8_ring_put_plan(7, raw, 0xFFFFFFFFu)}) {
      EXPECT_LT(p.first_off, KV8_RING_SIZE) << std::hex << raw;
      // Equality is allowed here because the sum is the end of the piece, one past its last byte.
      EXPECT_LE(p.first_off + p.first_len, KV8_RING_SIZE) << std::hex << raw;
      EXPECT_LT(p.second_len, KV8_RING_SIZE) << std::hex << raw;
      EXPECT_LE(kv8_ring_plan_len(p), KV8_RING_SIZE - 1) << std::hex << raw;
    }
    EXPECT_LT(kv8_ring_advance(raw, 8191), KV8_RING_SIZE);
  }
}

// The text is decimal with an optional sign and at most one trailing newline; spaces, a 0x prefix
// and a second newline give -EINVAL. A number that is well formed but doesn't fit in 64 signed
// bits gives -ERANGE, starting at 9223372036854775808.
TEST(Parse, FollowsKstrtoll) {
  struct Case {
    const char* text;
    int rc;
    int64_t value;
  } cases[] = {
      {"300", 0, 300},
      {"1\n", 0, 1},
      {"-1", 0, -1},
      {"+7", 0, 7},
      {"9223372036854775807", 0, INT64_MAX},
      {"-9223372036854775808", 0, INT64_MIN},
      {"9223372036854775808", -ERANGE, 0},
      {"18446744073709551616", -ERANGE, 0},
      {"abc", -EINVAL, 0},
      {"", -EINVAL, 0},
      {"\n", -EINVAL, 0},
      {"-", -EINVAL, 0},
      {"1\n\n", -EINVAL, 0},
      {" 1", -EINVAL, 0},
      {"1 ", -EINVAL, 0},
      {"0x10", -EINVAL, 0},
      {"12a", -EINVAL, 0},
  };
  for (const auto& c : cases) {
    // 42 is a marker: a failed parse must leave the caller's value untouched, which the second
    // check confirms.
    int64_t v = 42;
    EXPECT_EQ(kv8_parse_s64(c.text, &v), c.rc) << '"' << c.text << '"';
    EXPECT_EQ(v, c.rc == 0 ? c.value : 42) << '"' << c.text << '"';
  }
}

TEST(Format, NumbersAndTicks) {
  char buf[32];
  struct Case {
    uint32_t type;
    uint64_t value;
    const char* text;
  } cases[] = {
      {KV8_T_U8, 44, "44\n"},
      {KV8_T_U32, 4294967295u, "4294967295\n"},
      {KV8_T_U64, UINT64_MAX, "18446744073709551615\n"},
  };
  for (const auto& c : cases) {
    // The returned length counts the newline but not the NUL, so "44\n" gives 3.
    // kv8_cfg_format_ticks below differs: it adds no newline and does count the NUL.
    EXPECT_EQ(kv8_cfg_format_number(buf, sizeof buf, c.type, c.value), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
  // Only the integer widths can be formatted as numbers; the text type and an unknown width such
  // as 3 are refused.
  EXPECT_EQ(kv8_cfg_format_number(buf, sizeof buf, KV8_T_TEXT, 1), -EINVAL);
  EXPECT_EQ(kv8_cfg_format_number(buf, sizeof buf, 3, 1), -EINVAL);

  char ticks[KV8_CFG_TICK_TEXT];
  EXPECT_EQ(kv8_cfg_format_ticks(ticks, UINT64_MAX), 21u);  // 20 digits and the NUL
  EXPECT_STREQ(ticks, "18446744073709551615");
  EXPECT_EQ(kv8_cfg_format_ticks(ticks, 0), 2u);
}

TEST(Format, VersionTextStaysInsideTheBlock) {
  struct Case {
    uint32_t size, offset, limit;
  } cases[] = {{922, 60, 255}, {100, 60, 40}, {60, 60, 0}, {50, 60, 0}, {4096, 60, 255}};
  // The limit is what remains of the block after the offset, at most 255: 100 - 60 = 40, while 922
  // - 60 = 862 is cut to 255. A block that ends at or before the offset gives 0, not a wrapped
  // unsigned difference.
  for (const auto& c : cases) EXPECT_EQ(kv8_cfg_text_limit(c.size, c.offset), c.limit) << c.size;
}

TEST(Positions, TicksReadWholeThenEnd) {
  // "/dev/ticks" holding "12345\0" (6 bytes).
  struct Case {
    kv8_off_t pos;
    size_t count, n;
  } cases[] = {{0, 21, 6}, {6, 21, 0}, {0, 1, 1}, {5, 1, 1}, {7, 4, 0}, {-1, 4, 0}};
  // The length is the smaller of count and the bytes left after pos. A position at the end, past
  // it or below zero gives 0, which a reader takes as end of file.
  for (const auto& c : cases) EXPECT_EQ(kv8_text_read_len(c.pos, 6, c.count), c.n) << c.pos;
  // A read at position 0 asks for fresh text even when six bytes are held, and so does any
  // position while nothing is held. At 6 of 6 no refresh may happen, or the reader would never see
  // the end.
  EXPECT_TRUE(kv8_text_needs_refresh(0, 6));
  EXPECT_TRUE(kv8_text_needs_refresh(3, 0));
  EXPECT_FALSE(kv8_text_needs_refresh(6, 6));

  EXPECT_EQ(kv8_ticks_seek(0, KV8_SEEK_SET), 0);
  EXPECT_EQ(kv8_ticks_seek(5, KV8_SEEK_SET), -EINVAL);
  EXPECT_EQ(kv8_ticks_seek(0, KV8_SEEK_CUR), -EINVAL);
  EXPECT_EQ(kv8_ticks_seek(0, 2), -EINVAL);
}

TEST(Positions, LedMaskWindow) {
  const size_t w = KV8_CFG_LED_MASK_LEN;
  // The window is 768 bytes long. A write is shortened to what fits, so 5 bytes at 767 become 1,
  // but a write starting at the end fails with -ENOMEM, while a read there returns 0.
  EXPECT_EQ(kv8_window_write_len(0, w, 800), 768);
  EXPECT_EQ(kv8_window_write_len(767, w, 5), 1);
  EXPECT_EQ(kv8_window_write_len(768, w, 1), -ENOMEM);
  EXPECT_EQ(kv8_window_write_len(-1, w, 1), -ENOMEM);
  EXPECT_EQ(kv8_window_read_len(700, w, 4096), 68u);
  EXPECT_EQ(kv8_window_read_len(768, w, 1), 0u);

  struct Case {
    kv8_off_t cur, offset;
    int whence;
    kv8_off_t result;
  } cases[] = {
      {0, 767, KV8_SEEK_SET, 767},
      {0, 768, KV8_SEEK_SET, -EINVAL},
      {0, -1, KV8_SEEK_SET, -EINVAL},  // a negative position is refused too
      {100, -100, KV8_SEEK_CUR, 0},
      {100, -101, KV8_SEEK_CUR, -EINVAL},
      {700, 68, KV8_SEEK_CUR, -EINVAL},
      {700, 67, KV8_SEEK_CUR, 767},
      {700, INT64_MIN, KV8_SEEK_CUR, -EINVAL},
      {700, INT64_MAX, KV8_SEEK_CUR, -EINVAL},
      {0, 0, 2, -EINVAL},  // from the end
  };
  // Valid results run from 0 to 767, so 700 + 67 is accepted and 700 + 68 is refused. Adding
  // INT64_MAX to 700 would overflow a signed 64-bit value, so that case must be refused without
  // relying on a wrapped sum.
  for (const auto& c : cases)
    EXPECT_EQ(kv8_window_seek(c.cur, c.offset, c.whence, w), c.result) << c.cur << " " << c.offset;
}

TEST(Positions, WakeUpCountReadByteWise) {
  char buf[11];
  size_t len = kv8_tick_format(buf, sizeof buf, 4294967295u);
  EXPECT_EQ(len, 10u);  // no newline, no NUL
  std::string got;
  // Reads one byte at a time, as a caller with a one-byte buffer would. The loop ends at position
  // 10, where the length becomes 0; if it never did, the loop would run on past buf.
  for (kv8_off_t pos = 0;; ++pos) {
    size_t n = kv8_text_read_len(pos, len, 1);
    if (!n) break;
    got += buf[pos];
  }
  EXPECT_EQ(got, "4294967295");
}

TEST(Ticks, ThresholdAndCounting) {
  struct Case {
    uint32_t count, threshold;
    bool ready;
  } cases[] = {{9, 10, false}, {10, 10, true}, {11, 10, true}, {0, 0, true},
               {24, 25, false}, {4294967294u, 4294967295u, false}, {4294967295u, 4294967295u, true}};
  // Reaching the threshold is enough, so 10 of 10 is ready, and a threshold of 0 is ready at once.
  for (const auto& c : cases) EXPECT_EQ(kv8_tick_ready(c.count, c.threshold) != 0, c.ready) << c.count;

  EXPECT_EQ(kv8_tick_add(0), 1u);
  // The count stops at its maximum. Wrapping to 0 would drop it below a threshold it had already
  // reached.
  EXPECT_EQ(kv8_tick_add(4294967295u), 4294967295u);

  int64_t v = 0;
  ASSERT_EQ(kv8_parse_s64("-1", &v), 0);
  // Writing -1 yields the largest threshold, which a count held at its maximum still reaches.
  EXPECT_EQ(kv8_tick_threshold(v), 4294967295u);
  ASSERT_EQ(kv8_parse_s64("25\n", &v), 0);
  EXPECT_EQ(kv8_tick_threshold(v), 25u);
}

// The drivers' descriptors against the table user space relies on.
struct Desc {
  const char* name;
  const char* group;
  unsigned mode, offset, type, code;
};
#define KV8_DESC_STATUS(n, m, o, t, c) {#n, "status", m, o, t, c},
#define KV8_DESC_CONFIG(n, m, o, t, c) {#n, "config", m, o, t, c},
// The attribute lists expand through the two macros above, status entries first and config entries
// after them. The test below walks this array by position, so the table's rows must keep the same
// order.
const Desc kDescs[] = {KV8_CFG_STATUS_ATTRS(KV8_DESC_STATUS) KV8_CFG_CONFIG_ATTRS(KV8_DESC_CONFIG)};

TEST(AttrTable, DescriptorsMatchTheTable) {
  const auto table = kv8test::LoadAttrTable(KV8_ATTR_TABLE);
  size_t withField = 0;
  for (const auto& row : table.attrs) {
    // A row without a field must be the reset attribute. It has no entry in kDescs, so it is
    // checked against its own constants and doesn't advance withField.
    if (row.offset < 0) {
      EXPECT_EQ(row.name, KV8_CFG_RESET_NAME);
      EXPECT_EQ(row.mode, unsigned(KV8_CFG_RESET_MODE));
      EXPECT_EQ(row.code, KV8_REQ_RESET);
      continue;
    }
    // Stops before kDescs is read past its end when the table has more rows than the drivers. The
    // check after the loop catches the opposite case.
    ASSERT_LT(withField, std::size(kDescs));
    const Desc& d = kDescs[withField++];  // same order as the groups list them
    EXPECT_EQ(row.name, d.name);
    EXPECT_EQ(row.group, d.group) << d.name;
    EXPECT_EQ(row.mode, d.mode) << d.name;
    EXPECT_EQ(row.offset, static_cast<int>(d.offset)) << d.name;
    EXPECT_EQ(row.type, static_cast<int>(d.type)) << d.name;
    EXPECT_EQ(row.code, d.code) << d.name;
    // The field must end inside the smallest block the drivers accept. A text field has type 0 and
    // no fixed width, so it counts as at least one byte.
    EXPECT_LE(d.offset + (d.type ? d.type : 1), KV8_CFG_BLOCK_MIN) << d.name;
  }
  EXPECT_EQ(withField, std::size(kDescs));
}

// What a write of the table's texts leaves in the field, through the
// driver's parse, cut and format.
TEST(AttrTable, WritesParseCutAndFormat) {
  const auto table = kv8test::LoadAttrTable(KV8_ATTR_TABLE);
  for (const auto& w : table.writes) {
    const auto* row = table.Find(w.name);
    ASSERT_NE(row, nullptr) << w.name;
    int64_t v = 0;
    int rc = kv8_parse_s64(w.text.c_str(), &v);
    // The result column holds an errno name for a refused text, "ok" for one that is accepted with
    // nothing to compare, or else the text the field reads back as.
    if (w.result == "EINVAL" || w.result == "ERANGE") {
      EXPECT_EQ(rc, w.result == "EINVAL" ? -EINVAL : -ERANGE) << w.name << " " << w.text;
      continue;
    }
    ASSERT_EQ(rc, 0) << w.name << " " << w.text;
    if (w.result == "ok") continue;
    char buf[32];
    // The signed value is cast to unsigned before the cut, so -1 enters as all ones. The cut and
    // the format both take the row's width.
    ASSERT_GT(kv8_cfg_format_number(buf, sizeof buf, static_cast<uint32_t>(row->type),
                                    kv8_cfg_cut(static_cast<uint64_t>(v), static_cast<uint32_t>(row->type))),
              0);
    EXPECT_EQ(std::string(buf), w.result + "\n") << w.name << " " << w.text;
  }
}

}  // namespace
