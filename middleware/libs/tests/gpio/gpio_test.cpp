/*
 * Checks how GpioOutput looks up, requests, drives and releases a GPIO line. Apart from one lookup
 * through the real binding, the tests pass in a FakeGpio, whose lines map holds the state of the
 * lines and whose journal records requests, level changes and releases in order. Log texts are
 * compared through LogCapture, which has to exist before the action whose messages are wanted.
 */
#include <errno.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "fake_gpio.h"
#include "kv8gpio.h"
#include "kv8log.h"

namespace {

using kv8test::FakeGpio;

// Turns an expected GenericException into its text, so a test can compare it in one line. Other
// exception types pass through and fail the test, and the fixed text at the end can't match a real
// message.
std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const kv8::GenericException& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// The build machines have no GPIO chips; the real binding must still answer
// a lookup with "not found" rather than anything else.
TEST(GpioLibgpiod, UnknownLineIsNotFound) {
    EXPECT_EQ(thrownText([] { kv8::GpioOutput out("kv8-test-no-such-line"); }),
              "GPIO line kv8-test-no-such-line not found");
}

TEST(GpioLookup, FoundLineIsLoggedAndRequestedForThisProgram) {
    FakeGpio chips;
    chips.addLine("led_run", "gpiochip3", 17);
    // Created before the output because both messages come from its constructor.
    kv8::LogCapture cap;
    {
        // The inner scope ends the object's life before the journal is compared, so the release is
        // already in it.
        kv8::GpioOutput out("led_run", false, false, chips);
        EXPECT_TRUE(chips.lines["led_run"].used);
        // The glibc variable holds the running program's name without its directory.
        EXPECT_EQ(chips.lines["led_run"].consumer, program_invocation_short_name);
    }
    EXPECT_EQ(cap.texts(LOG_DEBUG), (std::vector<std::string>{"GPIO led_run found, gpiochip3:17",
                                                              "GPIO led_run: output-low, active-high"}));
    EXPECT_EQ(chips.journal, (std::vector<std::string>{"request led_run=0", "release led_run"}));
    EXPECT_FALSE(chips.lines["led_run"].used);
}

TEST(GpioLookup, LineInUseIsRefused) {
    FakeGpio chips;
    // addLine returns a reference to the stored line, so the flag is set in the fake itself.
    chips.addLine("ff_boot_sel_d").used = true;  // held by another program
    chips.addLine("ff_boot_sel_clk");

    EXPECT_EQ(thrownText([&] { kv8::GpioOutput out("ff_boot_sel_d", false, false, chips); }),
              "GPIO line ff_boot_sel_d is already in use");

    // Held by this very program through a first object.
    kv8::GpioOutput first("ff_boot_sel_clk", false, false, chips);
    // The line was free at first, so it is the first object's request that makes this one fail.
    EXPECT_EQ(thrownText([&] { kv8::GpioOutput second("ff_boot_sel_clk", false, false, chips); }),
              "GPIO line ff_boot_sel_clk is already in use");
    // The refused second object must not release the first one's line.
    EXPECT_TRUE(chips.lines["ff_boot_sel_clk"].used);
}

TEST(GpioLookup, LineIsFreeAgainAfterTheObjectIsGone) {
    FakeGpio chips;
    chips.addLine("buzzer");
    { kv8::GpioOutput out("buzzer", false, false, chips); }
    // Works only if the destructor in the block above gave the line back.
    EXPECT_NO_THROW(kv8::GpioOutput again("buzzer", false, false, chips));
}

// The flags choose the active level and whether the line starts active.
TEST(GpioOutput, FlagsGiveInitialLevelAndActiveLevel) {
    struct Case {
        bool activeLow, initialActive;
        int initialLevel;
        const char* logLine;
        int levelWhenActive;
    };
    // The flags speak of active and inactive, the log and the fake of the electrical level. The
    // initial level is high when exactly one flag is set: active-low and starting inactive gives
    // 1, active-low and starting active gives 0. The last column is the level for active, 0 for an
    // active-low line.
    const Case cases[] = {
        {false, false, 0, "GPIO l: output-low, active-high", 1},
        {false, true, 1, "GPIO l: output-high, active-high", 1},
        {true, false, 1, "GPIO l: output-high, active-low", 0},
        {true, true, 0, "GPIO l: output-low, active-low", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        FakeGpio chips;
        chips.addLine("l");
        kv8::LogCapture cap;
        kv8::GpioOutput out("l", c.activeLow, c.initialActive, chips);
        EXPECT_EQ(chips.lines["l"].value, c.initialLevel);
        EXPECT_TRUE(cap.contains(c.logLine));
        // The state is reported in terms of active, so it equals the flag even where the level is
        // the opposite.
        EXPECT_EQ(out.active_state(), c.initialActive);

        out.active(true);
        EXPECT_EQ(chips.lines["l"].value, c.levelWhenActive);
        EXPECT_TRUE(out.active_state());
        out.active(false);
        // Inactive is the other level: 1 - 0 = 1 for an active-low line.
        EXPECT_EQ(chips.lines["l"].value, 1 - c.levelWhenActive);
        EXPECT_FALSE(out.active_state());
    }
}

TEST(GpioOutput, SetDrivesAndLogsTheLevel) {
    FakeGpio chips;
    chips.addLine("relay");
    kv8::GpioOutput out("relay", false, false, chips);
    // Starts after construction, so the log holds just the three changes, while the journal also
    // has the request.
    kv8::LogCapture cap;
    out.active(true);
    EXPECT_TRUE(out.value());
    out.active(false);
    EXPECT_FALSE(out.value());
    // On this active-high line set(true) and active(true) give the same level, hence the same log
    // text twice.
    out.set(true);
    EXPECT_EQ(cap.texts(LOG_DEBUG),
              (std::vector<std::string>{"GPIO relay: Set 1", "GPIO relay: Set 0", "GPIO relay: Set 1"}));
    EXPECT_EQ(chips.journal, (std::vector<std::string>{"request relay=0", "relay=1", "relay=0", "relay=1"}));
}

TEST(GpioOutput, BindingErrorsReachTheCaller) {
    FakeGpio chips;
    // Construction still succeeds because the initial level travels with the request and needs no
    // separate set.
    chips.addLine("relay").failSet = true;
    kv8::GpioOutput out("relay", false, false, chips);
    // The binding's own exception type comes through, not wrapped in a GenericException.
    EXPECT_THROW(out.active(true), std::system_error);
}

}  // namespace
