/*
 * Checks the frame helpers first, then handleFrame as a whole against a RecordingDevice. The
 * helper tests pin the check, the field readers and the status reply to fixed strings; the handler
 * tests set up a device, pass one frame and compare the reply and what the device recorded. Frames
 * are either written out in full or built by frameOf, and an early test ties the two together, so
 * that an error in frameOf cannot hide in the table.
 */
#include "RecordingDevice.h"
#include "SyncFrame.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace Vt::Korvex::UI::links::sync;

namespace {

// Frames as a peer writes them: the body, then length and checksum.
std::string frameOf(const std::string& codeAndPayload)
{
    // The four zeros hold the place that setLength overwrites. The length must be written before
    // the checksum, which sums its digits too, and the CR comes last because the checksum leaves
    // it out. For 701100000000 that is 17 characters + 3 = 20, so 0014.
    std::string f = "$0000" + codeAndPayload;
    setLength(f);
    addChecksum(f);
    return f + "\r";
}

// A negative difference is written as its two's complement: -50 gives FFFFFFFFFFFFFFCE. The buffer
// holds 16 digits and the closing NUL.
std::string hex16(std::int64_t v)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
    return b;
}

// The parts are kept apart to show the fields: head, code and flags, then the mode byte, the
// difference and the checksum where the frame has them. Here the flags are 0, and 32 is the
// checksum.
const std::string SET_NOTHING = "$0014701100000000" "32\r";
const std::string MODE_ON = "$0016701180000000" "01" "9D\r";
const std::string SHIFT_50 = "$002670117F800000" "00" "0000000000000032" "BF\r";
const std::uint32_t LINK = 0x1234;
const std::uint32_t OTHER = 0x9999;

TEST(SyncFrame, FramesOfTheProtocolCheck)
{
    struct {
        std::string frame;
        bool ok;
    } table[] = {
        {SET_NOTHING, true},
        {MODE_ON, true},
        {SHIFT_50, true},
        {"!000C7011BD\r", true},
        {"$0014701100000000" "33\r", false},          // checksum
        {"$0015701100000000" "33\r", false},          // length field
        {"$0014701100000000" "32\r\r", false},        // longer than its field
        {"$000B70110" "00\r", false},                 // 11 characters
        {"", false},
    };
    // The row's frame is printed on failure, as the rows have no names.
    for (const auto& row : table)
        EXPECT_EQ(checkData(row.frame), row.ok) << row.frame;
    // What the writer side builds passes the check.
    EXPECT_EQ(frameOf("701100000000"), SET_NOTHING);
    EXPECT_EQ(frameOf("70118000000001"), MODE_ON);
    EXPECT_EQ(frameOf("70117F800000000000000000000032"), SHIFT_50);
}

TEST(SyncFrame, FieldReaders)
{
    const std::string f = SET_NOTHING;
    EXPECT_EQ(getString(f, 5, 4), "7011");
    // Position 18 is the second checksum digit. Only it and the CR are left of the 10 characters
    // asked for, and 40 lies past the end, which gives an empty string.
    EXPECT_EQ(getString(f, 18, 10), "2\r");
    EXPECT_EQ(getString(f, 40, 2), "");
    EXPECT_EQ(getUInt16(f, 1), 0x14);
    EXPECT_EQ(getUInt32(f, 9), 0u);
    EXPECT_EQ(getUInt8(f, 17), 0x32);
    // Past the end: the CR is skipped, missing low bytes are 0.
    EXPECT_EQ(getInt64(f, 19), 0);
    // The one byte AB fills the high end of the number, so the result is AB00 and not 00AB.
    EXPECT_EQ(getUInt16("AB", 0), 0xAB00);
    EXPECT_EQ(getUInt32("$12345", 1), 0x12340500u);  // a lone last digit is a byte
    EXPECT_EQ(getUInt16("", 0), 0);
    EXPECT_EQ(getUInt8("zz", 0), 0);
    // The field is the four characters 1x2y, not the first four digits of the text: 1 and 2 make
    // the byte 12, and the missing low byte is 0.
    EXPECT_EQ(getUInt16("1x2y3z4w", 0), 0x1200);     // non-digits skipped within the field
    EXPECT_EQ(getInt64("FFFFFFFFFFFFFFCE", 0), -50);
    EXPECT_EQ(getUInt8("ff", 0), 0xFF);
}

TEST(SyncFrame, StatusReplyIs84Characters)
{
    const std::string r = statusReply(true, 0x0102030405060708LL, false);
    // 84 is 0x54, the 0054 of the length field: 9 characters of head, 8 of flags, 2 of mode, 16 of
    // ticks, 2 of the applied flag, 44 zeros, 2 of checksum and the CR.
    ASSERT_EQ(r.size(), 84u);
    EXPECT_EQ(r.substr(0, 9), "!00547010");
    EXPECT_EQ(r.substr(9, 8), "FFC00000");
    EXPECT_EQ(r.substr(17, 2), "01");
    EXPECT_EQ(r.substr(19, 16), "0102030405060708");
    EXPECT_EQ(r.substr(35, 2), "00");
    EXPECT_EQ(r.substr(37, 44), std::string(44, '0'));
    EXPECT_EQ(r.back(), '\r');
    EXPECT_TRUE(checkData(r));
    const std::string negative = statusReply(false, -1, true);
    // Mode off, -1 as sixteen F and the flag set, read in one piece to check that the fields touch
    // each other.
    EXPECT_EQ(negative.substr(17, 20), "00FFFFFFFFFFFFFFFF01");
    EXPECT_TRUE(checkData(negative));
}

// One row: the device before the frame, the frame, then the reply and the device after it. The
// recorded value is used only when listed is true.
struct SyncCase {
    const char* name;
    bool modeBefore;
    bool appliedBefore;
    bool listed;
    std::int64_t recorded;
    std::int64_t now;
    std::string frame;
    std::string reply;
    bool modeAfter;
    bool appliedAfter;
    std::vector<std::int64_t> shifts;
    int gpsNone;
    bool warned;
    bool shiftFails = false;  // the timing daemon does not move the clock
};

const std::int64_t NOW = 1765000000LL * 50000;

TEST(SyncFrame, HandleTable)
{
    const std::string S = setReply();
    // The code 7011 with the flags FF800000: 80000000 says that the mode byte counts, 7F800000
    // that the difference does. With 3F800000 one time bit is missing and the clock stays.
    const std::string shiftFlags = "7011FF800000";  // mode bit, time bits
    // The rows at the clock's limits are worked out from NOW. A difference of MIN_CLOCK_TICKS -
    // NOW lands on 2000 exactly and is taken; one tick less is refused. The largest and smallest
    // 64-bit differences would overflow when added to the clock, and must be refused too.
    const std::vector<SyncCase> table = {
        {"flags 0 change nothing", false, false, true, 7, NOW, SET_NOTHING, S, false, false, {}, 0, false},
        {"mode on sets GPS sync to none", false, false, true, 7, NOW, MODE_ON, S, true, false, {}, 1, false},
        {"mode on with time flags moves nothing", false, false, true, 7, NOW,
         frameOf(shiftFlags + "01" + hex16(50)), S, true, false, {}, 1, false},
        {"difference applied while on", true, false, true, 7, NOW, SHIFT_50, S, true, true, {50}, 0, false},
        {"mode bit with on keeps on and applies", true, false, true, 7, NOW, frameOf(shiftFlags + "01" + hex16(-50)),
         S, true, true, {-50}, 1, false},
        {"difference needs mode on", false, false, true, 7, NOW, SHIFT_50, S, false, false, {}, 0, false},
        {"mode off clears the flag, no shift", true, true, true, 7, NOW, frameOf(shiftFlags + "00" + hex16(50)), S,
         false, false, {}, 0, false},
        {"time bits incomplete", true, false, true, 7, NOW, frameOf("70113F800000" "00" + hex16(50)), S, true, false,
         {}, 0, false},
        {"unlisted link moves nothing", true, false, false, 0, NOW, SHIFT_50, S, true, false, {}, 0, true},
        {"listed with time 0 may shift", true, false, true, 0, NOW, SHIFT_50, S, true, true, {50}, 0, false},
        {"failed shift: no flag, no restart, not used for sync", true, false, true, 7, NOW, SHIFT_50, S, true, false,
         {}, 0, true, true},
        {"shift past 2100 refused", true, false, true, 7, NOW, frameOf("70117F800000" "00" + hex16(MAX_CLOCK_TICKS)),
         S, true, false, {}, 0, true},
        {"shift before 2000 refused", true, false, true, 7, NOW,
         frameOf("70117F800000" "00" + hex16(MIN_CLOCK_TICKS - NOW - 1)), S, true, false, {}, 0, true},
        {"shift to 2000 exactly taken", true, false, true, 7, NOW,
         frameOf("70117F800000" "00" + hex16(MIN_CLOCK_TICKS - NOW)), S, true, true, {MIN_CLOCK_TICKS - NOW}, 0,
         false},
        {"overflowing shift refused", true, false, true, 7, NOW,
         frameOf("70117F800000" "00" + hex16(std::numeric_limits<std::int64_t>::max())), S, true, false, {}, 0, true},
        {"overflowing negative shift refused", true, false, true, 7, -NOW,
         frameOf("70117F800000" "00" + hex16(std::numeric_limits<std::int64_t>::min())), S, true, false, {}, 0, true},
        {"wrong checksum: no reply", true, false, true, 7, NOW, "$002670117F800000" "00" "0000000000000032" "BE\r", "",
         true, false, {}, 0, false},
        {"wrong length: no reply", false, false, true, 7, NOW, "$0015701100000000" "32\r", "", false, false, {}, 0,
         false},
        {"mode from the checksum digits of a short frame", false, false, true, 7, NOW,
         "$0014701180000000" "3A\r", S, true, false, {}, 1, false},
        {"unknown code: no reply", false, false, true, 7, NOW, frameOf("701200000000"), "", false, false, {}, 0,
         false},
        {"status for a listed peer", true, true, true, 0x1122334455667788LL, NOW, frameOf("7010"),
         statusReply(true, 0x1122334455667788LL, true), true, true, {}, 0, false},
        {"status without a recorded time: no reply", true, false, true, 0, NOW, frameOf("7010"), "", true, false, {},
         0, false},
        {"status for an unlisted peer: no reply", false, false, false, 0, NOW, frameOf("7010"), "", false, false, {},
         0, false},
    };
    for (const auto& c : table) {
        RecordingDevice device;
        device.mode = c.modeBefore;
        device.applied = c.appliedBefore;
        device.now = c.now;
        device.shiftFails = c.shiftFails;
        // A second entry under another link, so that a handler looking at the wrong link finds the
        // ticks 99 or lists a peer that should be unknown.
        device.listed[OTHER] = 99;
        if (c.listed)
            device.listed[LINK] = c.recorded;
        EXPECT_EQ(handleFrame(device, LINK, c.frame), c.reply) << c.name;
        EXPECT_EQ(device.mode, c.modeAfter) << c.name;
        EXPECT_EQ(device.applied, c.appliedAfter) << c.name;
        EXPECT_EQ(device.shifts, c.shifts) << c.name;
        EXPECT_EQ(device.gpsNone, c.gpsNone) << c.name;
        EXPECT_EQ(!device.warnings.empty(), c.warned) << c.name;
        // What follows a shift is derived from the expected shifts: one restart and one mark for
        // this link when the clock moved, neither when it was refused or failed.
        const bool shifted = !c.shifts.empty();
        EXPECT_EQ(device.afterShifts, shifted ? 1 : 0) << c.name;
        EXPECT_EQ(device.usedForSync, shifted ? std::vector<std::uint32_t>{LINK} : std::vector<std::uint32_t>{})
            << c.name;
    }
}

// Switching on and applying a difference take two frames.
TEST(SyncFrame, ModeThenDifference)
{
    // Starts with the mode off. The same device takes both frames, so the second one is judged by
    // the mode the first has set.
    RecordingDevice device;
    device.listed[LINK] = 5;
    EXPECT_EQ(handleFrame(device, LINK, MODE_ON), setReply());
    EXPECT_TRUE(device.shifts.empty());
    EXPECT_EQ(handleFrame(device, LINK, SHIFT_50), setReply());
    EXPECT_EQ(device.shifts, std::vector<std::int64_t>{50});
    EXPECT_TRUE(device.applied);
}

}  // namespace
