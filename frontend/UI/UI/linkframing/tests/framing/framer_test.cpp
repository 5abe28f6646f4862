/*
 * Runs one table of byte chunks with arrival times through LinkFramer and compares the items that
 * come out with the expected ones. The same table is fed in four ways: chunk by chunk, with a
 * chunk split in two, byte by byte, and with a bound of one item a call, so a new row is tested
 * against each of them. Two further tests check the deadline and the number of pending bytes,
 * which the table does not show. Time is a plain number handed to feed and poll, so no test waits.
 */
#include "LinkFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vt::Korvex::UI::links;

namespace {

struct Chunk {
    std::string bytes;
    std::int64_t atMs;
};

// One row: the chunks are fed in order to a framer with timeoutMs, then poll is called when
// pollAtMs is not negative, and the items of all those calls together must equal expected.
struct FramerCase {
    const char* name;
    std::int64_t timeoutMs;
    std::vector<Chunk> chunks;
    std::int64_t pollAtMs;  // -1: no final poll
    FramerOutput expected;
};

FramerItem json(const std::string& s) { return {FramerItem::Json, s}; }
FramerItem text(const std::string& s) { return {FramerItem::DisplayText, s}; }
FramerItem syncFrame(const std::string& s) { return {FramerItem::Sync, s}; }
// The item carries the bytes gathered so far. For a command they come without the TAB, for a sync
// frame with its $.
FramerItem timedOut(const std::string& s) { return {FramerItem::TimedOut, s}; }
// Its first byte tells which kind of frame it was.
FramerItem tooLong(char first) { return {FramerItem::TooLong, std::string(1, first)}; }

const std::string T = "\t";
const std::string X = "\x02";
const std::string E = "\x1b";
// The length field is 0014, hexadecimal for 20: 17 characters up to the flags, 2 of checksum and
// the CR. The characters before the checksum add up to 0x332, of which 32 is written.
const std::string SET0 = "$0014701100000000" "32\r";
// The text in front of the letters has 9 characters and the text behind them 2, so with
// MAX_TAB_FRAME - 11 letters the command is exactly MAX_TAB_FRAME long. One more byte passes the
// cap.
const std::string BIG_JSON = "{\"Text\":\"" + std::string(LinkFramer::MAX_TAB_FRAME - 11, 'a') + "\"}";
// The $ and the CR count towards the cap, hence 2 fewer zeros.
const std::string BIG_SYNC = "$" + std::string(LinkFramer::MAX_SYNC_FRAME - 2, '0') + "\r";

// Prints each item as kind, bytes and size. Bytes beyond 40 are cut, or a failing row at a cap
// would print its whole frame; the size still shows a difference of one byte.
std::string describe(const FramerOutput& out)
{
    std::string s;
    for (const auto& item : out)
        s += std::to_string(item.kind) + ":" + (item.bytes.size() > 40 ? item.bytes.substr(0, 40) + "..." : item.bytes) +
             " (" + std::to_string(item.bytes.size()) + ")\n";
    return s;
}

// A framer of its own for each run, so no open frame or time of the last byte carries over from
// one row to the next.
FramerOutput run(std::int64_t timeoutMs, const std::vector<Chunk>& chunks, std::int64_t pollAtMs)
{
    LinkFramer framer(timeoutMs);
    FramerOutput out;
    for (const auto& chunk : chunks)
        framer.feed(chunk.bytes, chunk.atMs, out);
    if (pollAtMs >= 0)
        framer.poll(pollAtMs, out);
    return out;
}

const std::vector<FramerCase>& cases()
{
    // The rows around a limit come in pairs. With a time-out of 1000, a chunk at 1000 still
    // completes the frame begun at 0, while one at 1001 finds it timed out, and its closing bytes
    // then belong to no frame and give nothing.
    static const std::vector<FramerCase> table = {
        {"plain command", 1000, {{T + "{\"a\":1}" + X, 0}}, -1, {json("{\"a\":1}")}},
        {"junk before TAB", 1000, {{"xy\r\n" + X + T + "{}" + X, 0}}, -1, {json("{}")}},
        {"second TAB restarts the frame", 1000, {{T + "{\"bad\"" + T + "{\"b\":2}" + X, 0}}, -1, {json("{\"b\":2}")}},
        {"bytes between STX and TAB dropped", 1000, {{T + "{1}" + X + "zz" + T + "{2}" + X, 0}}, -1,
         {json("{1}"), json("{2}")}},
        {"empty frame gives nothing", 1000, {{T + X, 0}}, -1, {}},
        {"pause of 1 s is allowed", 1000, {{T + "{\"a\"", 0}, {"}" + X, 1000}}, -1, {json("{\"a\"}")}},
        {"pause over 1 s drops the frame", 1000, {{T + "{\"a\"", 0}, {"}" + X, 1001}}, -1, {timedOut("{\"a\"")}},
        {"pause over 1 s found by poll", 1000, {{T + "{\"a\"", 0}}, 1001, {timedOut("{\"a\"")}},
        {"no time-out before the deadline", 1000, {{T + "{\"a\"", 0}}, 1000, {}},
        {"Bluetooth waits 3 s", 3000, {{T + "{", 0}, {"}" + X, 2900}}, -1, {json("{}")}},
        {"Bluetooth pause over 3 s", 3000, {{T + "{", 0}, {"}" + X, 3001}}, -1, {timedOut("{")}},
        {"each byte restarts the wait", 1000, {{T + "{", 0}, {"\"", 900}, {"\"", 1800}, {"}" + X, 2700}}, -1,
         {json("{\"\"}")}},
        {"display text", 1000, {{T + E + "12:00" + X, 0}}, -1, {text("12:00")}},
        {"display text over 7 cut", 1000, {{T + E + "ABCDEFGHIJ" + X, 0}}, -1, {text("ABCDEFG")}},
        {"empty display text", 1000, {{T + E + X, 0}}, -1, {text("")}},
        {"NUL cuts a command", 1000, {{T + "{}" + std::string(1, '\0') + "junk" + X, 0}}, -1, {json("{}")}},
        {"NUL first gives nothing", 1000, {{T + std::string(1, '\0') + "{}" + X, 0}}, -1, {}},
        {"NUL cuts a display text", 1000, {{T + E + "AB" + std::string(1, '\0') + "CD" + X, 0}}, -1, {text("AB")}},
        {"sync frame", 1000, {{SET0, 0}}, -1, {syncFrame(SET0)}},
        {"junk before a sync frame", 1000, {{"abc" + SET0, 0}}, -1, {syncFrame(SET0)}},
        {"$$ restarts the sync frame", 1000, {{"$" + SET0, 0}}, -1, {syncFrame(SET0)}},
        {"$ inside restarts the sync frame", 1000, {{"$0014$" + SET0.substr(1), 0}}, -1, {syncFrame(SET0)}},
        {"sync pause over 1 s", 1000, {{"$0014", 0}, {SET0.substr(5), 1001}}, -1, {timedOut("$0014")}},
        {"$ soon after an STX dropped", 1000, {{T + "{}" + X, 0}, {SET0, 500}}, -1, {json("{}")}},
        {"$ after the link paused", 1000, {{T + "{}" + X, 0}, {SET0, 1001}}, -1, {json("{}"), syncFrame(SET0)}},
        {"TAB after a sync frame", 1000, {{SET0 + T + "{}" + X, 0}}, -1, {syncFrame(SET0), json("{}")}},
        {"command at the cap", 1000, {{T + BIG_JSON + X, 0}}, -1, {json(BIG_JSON)}},
        {"command over the cap dropped whole", 1000, {{T + BIG_JSON + "x" + X + T + "{}" + X, 0}}, -1,
         {tooLong('\t'), json("{}")}},
        {"sync frame at the cap", 1000, {{BIG_SYNC, 0}}, -1, {syncFrame(BIG_SYNC)}},
        {"sync frame over the cap dropped whole", 1000, {{"$0" + BIG_SYNC.substr(1) + SET0, 0}}, -1,
         {tooLong('$'), syncFrame(SET0)}},
        {"$ in an oversized sync frame starts anew", 1000,
         {{BIG_SYNC.substr(0, BIG_SYNC.size() - 1) + "00" + SET0, 0}}, -1, {tooLong('$'), syncFrame(SET0)}},
    };
    return table;
}

TEST(LinkFramer, Table)
{
    for (const auto& c : cases()) {
        FramerOutput out = run(c.timeoutMs, c.chunks, c.pollAtMs);
        EXPECT_EQ(out, c.expected) << c.name << "\n" << describe(out);
    }
}

// A chunk may arrive in any number of packets at the same moment: every
// split gives the same frames. Large chunks are split around their ends and
// around the caps.
TEST(LinkFramer, TableSplitAtEveryBoundary)
{
    for (const auto& c : cases()) {
        for (size_t k = 0; k < c.chunks.size(); ++k) {
            const std::string& bytes = c.chunks[k].bytes;
            std::vector<size_t> splits;
            // Short chunks are split at each inner position, 1 to size - 1, so neither packet is
            // empty. A chunk of one byte has no such position and is left to the other tests.
            if (bytes.size() <= 4096) {
                for (size_t s = 1; s < bytes.size(); ++s)
                    splits.push_back(s);
            } else {
                for (size_t s = 1; s < 64; ++s) {
                    splits.push_back(s);
                    splits.push_back(bytes.size() - s);
                }
                // The positions run from 3 below to 3 above each cap. That range includes cap + 1,
                // where a TAB and a full command of MAX_TAB_FRAME bytes have just been taken in.
                for (size_t cap : {LinkFramer::MAX_TAB_FRAME, LinkFramer::MAX_SYNC_FRAME})
                    for (size_t s = cap - 3; s < cap + 4; ++s)
                        if (s < bytes.size())
                            splits.push_back(s);
            }
            for (size_t s : splits) {
                std::vector<Chunk> chunks;
                for (size_t i = 0; i < c.chunks.size(); ++i) {
                    if (i != k) {
                        chunks.push_back(c.chunks[i]);
                        continue;
                    }
                    // Both parts keep the chunk's time. A later time for the second part would
                    // restart the wait and could change which rows time out.
                    chunks.push_back({bytes.substr(0, s), c.chunks[i].atMs});
                    chunks.push_back({bytes.substr(s), c.chunks[i].atMs});
                }
                FramerOutput out = run(c.timeoutMs, chunks, c.pollAtMs);
                // An assertion that ends the test: a broken split would otherwise be reported
                // again for hundreds of positions.
                ASSERT_EQ(out, c.expected) << c.name << " split at " << s << " of chunk " << k << "\n"
                                           << describe(out);
            }
        }
    }
}

TEST(LinkFramer, OneByteAtATime)
{
    for (const auto& c : cases()) {
        LinkFramer framer(c.timeoutMs);
        FramerOutput out;
        for (const auto& chunk : c.chunks)
            for (char ch : chunk.bytes)
                framer.feed(&ch, 1, chunk.atMs, out);
        if (c.pollAtMs >= 0)
            framer.poll(c.pollAtMs, out);
        EXPECT_EQ(out, c.expected) << c.name << "\n" << describe(out);
    }
}

// Fed an item at a time (the caller keeps the rest of its bytes): the same
// frames, each call ending right after the item that reached the bound.
TEST(LinkFramer, TableFedAnItemAtATime)
{
    for (const auto& c : cases()) {
        LinkFramer framer(c.timeoutMs);
        FramerOutput out;
        for (const auto& chunk : c.chunks) {
            std::size_t at = 0;
            for (int calls = 0; at < chunk.bytes.size(); ++calls) {
                // Ends the test when feed takes no bytes and so never brings the loop to the
                // chunk's end.
                ASSERT_LT(calls, 100000) << c.name;
                const std::size_t before = out.size();
                at += framer.feed(chunk.bytes.data() + at, chunk.bytes.size() - at, chunk.atMs, out, 1);
                // An oversized frame's refusal may come with the next frame's end.
                ASSERT_LE(out.size() - before, 2u) << c.name;
                // Only the bound may end a call early, so bytes left over without a new item mean
                // that the framer stopped for no reason.
                if (at < chunk.bytes.size()) {
                    ASSERT_GT(out.size(), before) << c.name << ": stopped without an item";
                }
            }
        }
        if (c.pollAtMs >= 0)
            framer.poll(c.pollAtMs, out);
        EXPECT_EQ(out, c.expected) << c.name << "\n" << describe(out);
    }
}

TEST(LinkFramer, DeadlineFollowsTheOpenFrame)
{
    LinkFramer framer(1000);
    FramerOutput out;
    // -1 stands for no open frame. Junk opens none, so the deadline stays there.
    EXPECT_EQ(framer.deadline(), -1);
    framer.feed("junk", 100, out);
    EXPECT_EQ(framer.deadline(), -1);
    framer.feed(T + "{", 200, out);
    // The deadline is the time of the last byte plus the time-out: 200 + 1000 here, then 700 +
    // 1000 once the next byte has come.
    EXPECT_EQ(framer.deadline(), 1200);
    framer.feed("}", 700, out);
    EXPECT_EQ(framer.deadline(), 1700);
    // 1701 is the first moment past the deadline; at 1700 itself the frame would stay open.
    framer.poll(1701, out);
    EXPECT_EQ(framer.deadline(), -1);
    EXPECT_EQ(framer.pending(), 0u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, FramerItem::TimedOut);
}

// A dropped oversized frame does not keep its memory.
TEST(LinkFramer, OversizedFrameReleasesItsBytes)
{
    LinkFramer framer;
    FramerOutput out;
    framer.feed(T + BIG_JSON, 0, out);
    // The TAB is not counted. The frame stands exactly at the cap and is still being gathered.
    EXPECT_EQ(framer.pending(), BIG_JSON.size());
    // The first of these bytes passes the cap. The others belong to the refused frame, so they add
    // neither pending bytes nor a second item.
    framer.feed(std::string(4096, 'x'), 0, out);
    EXPECT_EQ(framer.pending(), 0u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, FramerItem::TooLong);
}

}  // namespace
