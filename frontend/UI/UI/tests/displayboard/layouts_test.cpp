// Start-light layouts, time and text on the matrix, test patterns: each case
// against its golden picture, plus the layout memory they leave behind.
#include "DateTime.h"
#include "Displayboard.h"
#include "Golden.h"
#include "RecordingSink.h"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace Vt::Korvex::UI;

namespace {

// The modes count from 0, so M7 is 6 and mode 7 is the first unknown one. The colours count from 1
// to 7, so 0 and 8 lie just outside. LayoutsDoNotRefresh uses these neighbours as its invalid
// values.
enum { M1, M2, M3, M4, M5, M6, M7 };
enum { C_OFF = 1, C_RED, C_YELLOW, C_GREEN, C_PIXEL, C_YPIXEL, C_ALL };
// Times are counted in 50000 units a second: -5 * SEC - 20000 is 5.4 s before the zero.
constexpr qint64 SEC = 50000;

// The log must stay declared ahead of the board. Members are initialised in declaration order, and
// the board's initialiser hands the log to the sink. Sharing the pointer lets a test count writes
// while the board owns the sink.
struct Board {
    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    Displayboard board{std::make_unique<RecordingSink>(log)};
    // Reads the board's own picture, so a test needs no refresh before comparing.
    ledmatrix::Frame frame() const { return toFrame(board.picture()); }
};

struct GoldenCase {
    std::string name;
    std::function<void(Displayboard&)> draw;
};

// Steps of one board: each step's picture has its own golden file.
struct Sequence {
    // Becomes the front of the golden file's name, as in "mode1_red_time". Step names such as
    // "red" and "green" recur in several sequences, so this part keeps their files apart.
    std::string name;
    std::vector<GoldenCase> steps;
};

// The table is completed by the loops below it, then each sequence is played on a board of its
// own. Steps within a sequence draw over what the steps before them left, so their order is part
// of the expected pictures.
TEST(DisplayboardLayouts, Goldens)
{
    // The lambdas capture this by reference. That holds because they all run before the test
    // function returns.
    const boost::optional<int> noBib;
    // Sequences listed with empty braces get their steps from the loop after the table, which
    // finds them by name.
    std::vector<Sequence> sequences = {
        {"mode1", {{"red_time", [&](Displayboard& d) {
                         d.showSema(M1, false, C_RED, 0, false, false);
                         d.showTime(M1, false, -125 * SEC, false, C_RED, noBib);
                     }}}},
        {"mode1_tod", {{"yellow_time", [&](Displayboard& d) {
                             // The provider is set first because showTimeOfDay asks it for the row
                             // and the colour: the first callback says whether a timing screen is
                             // open, the second gives the colour.
                             d.setProvider({[] { return true; }, [] { return 2; }});
                             d.showSema(M1, true, C_YELLOW, 0, false, false);
                             d.showTime(M1, true, -65 * SEC, false, C_YELLOW, noBib);
                             d.showTimeOfDay(M1, QStringLiteral("12:34:56"), true);
                         }}}},
        {"mode2_pixels", {}},
        {"mode3_pixels", {}},
        {"mode2_net", {{"ypixel_5", [&](Displayboard& d) {
                             d.showSema(M2, false, C_YPIXEL, 5, true, false);
                             // As net time the 5.4 s keep their fraction. Without the flag they
                             // would be cut to whole seconds, as TimeFormats checks.
                             d.showTime(M2, false, -5 * SEC - 20000, true, C_YPIXEL, noBib);
                         }}}},
        {"mode4", {{"green", [&](Displayboard& d) { d.showSema(M4, false, C_GREEN, 0, false, false); }},
                   {"yellow", [&](Displayboard& d) { d.showSema(M4, false, C_YELLOW, 0, false, false); }}}},
        {"mode4_tod", {{"red", [&](Displayboard& d) { d.showSema(M4, true, C_RED, 0, false, false); }}}},
        {"mode5_bars", {}},
        {"mode6", {{"bib", [&](Displayboard& d) {
                        d.showSema(M6, false, C_RED, 0, false, false);
                        d.showTime(M6, false, -125 * SEC, false, C_RED, boost::optional<int>(123));
                    }},
                   {"60s", [&](Displayboard& d) {
                        // The bib shrinks from 123 to 7 on the same board with no reset between,
                        // so digits left over from the wider number would show in this picture.
                        // This step and the next lie on either side of the one-minute mark.
                        d.showTime(M6, false, -60 * SEC, false, C_RED, boost::optional<int>(7));
                    }},
                   {"59s", [&](Displayboard& d) {
                        d.showTime(M6, false, -59 * SEC, false, C_RED, boost::optional<int>(7));
                    }},
                   {"54s", [&](Displayboard& d) {
                        d.showTime(M6, false, -54 * SEC, false, C_RED, boost::optional<int>(7));
                    }}}},
        {"mode7", {{"go", [&](Displayboard& d) {
                        d.showSema(M7, false, C_GREEN, 0, false, false);
                        d.showTime(M7, false, 0, false, C_GREEN, noBib);
                    }}}},
        {"mode7_pixels", {{"5", [&](Displayboard& d) {
                               d.showSema(M7, false, C_PIXEL, 5, false, false);
                               d.showTime(M7, false, -5 * SEC, false, C_PIXEL, noBib);
                           }},
                          {"4_beside_time", [&](Displayboard& d) {
                               // Here the board still holds the -5 s text from the step before, so
                               // the dots are drawn with a time already in place. In step "5" the
                               // dots came first, on an empty board.
                               d.showSema(M7, false, C_PIXEL, 4, false, false);
                               d.showTime(M7, false, -4 * SEC, false, C_PIXEL, noBib);
                           }}}},
        {"off", {{"red", [&](Displayboard& d) { d.showSema(M1, false, C_RED, 0, false, true); }},
                 {"all", [&](Displayboard& d) {
                      // Clears the picture and the remembered layout of the step before, so that
                      // this golden shows one call alone. The first step needs no reset because
                      // its board is new.
                      d.reset(false);
                      d.showSema(M1, false, C_ALL, 0, false, true);
                  }},
                 {"red_tod", [&](Displayboard& d) {
                      d.reset(false);
                      d.showSema(M1, true, C_RED, 0, false, true);
                  }},
                 {"all_tod", [&](Displayboard& d) {
                      d.reset(false);
                      d.showSema(M1, true, C_ALL, 0, false, true);
                  }}}},
        {"mode4_time_then_mode2", {{"dots", [&](Displayboard& d) {
                                        d.showTime(M2, false, -65 * SEC, false, C_PIXEL, noBib);
                                        // Mode 4 shows no time, but this call makes the board
                                        // forget where the mode 2 text began. Without it the next
                                        // line would draw the dots only up to that text;
                                        // LayoutMemory counts 2 instead of 5.
                                        d.showTime(M4, false, -65 * SEC, false, C_PIXEL, noBib);
                                        d.showSema(M2, false, C_PIXEL, 5, false, false);
                                    }}}},
        {"patterns", {{"drivers_0", [](Displayboard& d) { d.fillSingleDrivers(0); }},
                      {"drivers_9", [](Displayboard& d) { d.fillSingleDrivers(9); }},
                      {"drivers_15", [](Displayboard& d) { d.fillSingleDrivers(15); }},
                      {"cornice", [](Displayboard& d) {
                           // Removes the driver pattern, which would otherwise still be under the
                           // cornice.
                           d.reset(false);
                           d.drawCornice();
                       }}}},
    };
    for (auto& s : sequences) {
        // The names must match the table's entries exactly. A sequence renamed in one place only
        // would keep no steps and compare nothing, without a failure.
        if (s.name == "mode2_pixels" || s.name == "mode3_pixels") {
            // Captured by value in the lambdas, since they run after this loop body has ended.
            const int mode = s.name == "mode2_pixels" ? M2 : M3;
            s.steps.push_back({"red", [mode](Displayboard& d) { d.showSema(mode, false, C_RED, 0, false, false); }});
            // Counts down on one board, giving pixel_5 to pixel_0 between "red" and "green". A dot
            // that is not removed when the count drops shows up in the next golden.
            for (int n = 5; n >= 0; --n)
                s.steps.push_back({"pixel_" + std::to_string(n), [mode, n](Displayboard& d) {
                                       d.showSema(mode, false, C_PIXEL, n, false, false);
                                   }});
            s.steps.push_back({"green", [mode](Displayboard& d) {
                                   d.showSema(mode, false, C_GREEN, 0, false, false);
                                   d.showTime(mode, false, 0, false, C_GREEN, boost::none);
                               }});
        }
        if (s.name == "mode5_bars") {
            for (int n = 5; n >= 0; --n)
                s.steps.push_back({"pixel_" + std::to_string(n), [n](Displayboard& d) {
                                       d.showSema(M5, false, C_PIXEL, n, false, false);
                                   }});
            s.steps.push_back({"green", [](Displayboard& d) { d.showSema(M5, false, C_GREEN, 0, false, false); }});
        }
    }
    for (int color = C_OFF; color <= C_ALL; ++color)
        sequences.push_back({"text_mode1_color" + std::to_string(color),
                             {{"hello", [color](Displayboard& d) {
                                   // The blue ground makes visible which pixels the text
                                   // overwrites and which it leaves; on a dark board both would
                                   // look alike.
                                   d.fillRect(0, 0, 48, 16, DisplayboardEnum::DISP_COLOR_BLUE, false);
                                   d.showText(M1, false, QStringLiteral("Hello"), color);
                               }}}});
    for (int color : {C_OFF, C_GREEN, C_PIXEL})
        sequences.push_back({"text_mode2_color" + std::to_string(color),
                             {{"hi", [color](Displayboard& d) {
                                   d.fillRect(0, 0, 48, 16, DisplayboardEnum::DISP_COLOR_BLUE, false);
                                   d.showText(M2, true, QStringLiteral("Hi"), color);
                               }}}});

    for (const auto& s : sequences) {
        // A new board for each sequence keeps the pictures and the layout memory of one from
        // reaching the next.
        Board b;
        for (const auto& step : s.steps) {
            step.draw(b.board);
            // EXPECT rather than ASSERT, so one differing picture does not hide the results of
            // those after it.
            EXPECT_TRUE(matchesGolden(s.name + "_" + step.name, b.frame()));
        }
    }
}

// The text showTime puts at the right, drawn alone for comparison.
ledmatrix::Frame textAt(const QString& text, int y, int color)
{
    Board b;
    // Right-aligned: the start is 46 minus the text's width. A text 28 columns wide begins at
    // column 18.
    b.board.drawText(46 - b.board.measureText(text), y, text, color, 0, DisplayboardEnum::DISP_FONT_SMALL, false);
    return b.frame();
}

// The last two fields are what showTime should pass to DateTime::displayTime. The formatted value
// differs from the time only where the fraction is cut, as -4.5 s becomes -4 s.
struct TimeCase {
    const char* name;
    qint64 time;
    bool isNetTime;
    unsigned format;
    qint64 formatted;
};

TEST(DisplayboardLayouts, TimeFormats)
{
    const TimeCase cases[] = {
        {"2 min 5 s", 125 * SEC, false, 0x2305, 125 * SEC},
        {"1 h 0 min 1 s", 3601 * SEC, false, 0x2008, 3601 * SEC},
        {"-4.5 s cut to -4 s", -4 * SEC - 25000, false, 0x2305, -4 * SEC},
        {"-4.5 s as net time", -4 * SEC - 25000, true, 0x2603, -4 * SEC - 25000},
        // Before the zero as well: hours and minutes past one hour.
        {"1 h 30 min before the zero", -5400 * SEC, false, 0x2008, -5400 * SEC},
        {"1 h 0 min 1 s before the zero", -3601 * SEC, false, 0x2008, -3601 * SEC},
        {"exactly one hour before", -3600 * SEC, false, 0x2305, -3600 * SEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.board.showTime(M1, false, c.time, c.isNetTime, C_RED, boost::none);
        // Trimmed because padding would widen the text and move its start to the left.
        const QString text = DateTime::displayTime(c.formatted, c.format).trimmed();
        // Compares the whole frame, so a stray pixel anywhere fails as well as a wrong text.
        EXPECT_EQ(b.frame(), textAt(text, 4, 1)) << text.toStdString();
        EXPECT_EQ(b.board.getStartTimeText(), boost::optional<int>(46 - b.board.measureText(text)));
    }
    // The mended case by its text.
    EXPECT_EQ(DateTime::displayTime(-5400 * SEC, 0x2008).trimmed().toStdString().find("30:00"), std::string::npos);
}

TEST(DisplayboardLayouts, LayoutMemory)
{
    // A wide time text stops the dots; once mode 4 forgot it, all are drawn.
    for (const bool forgotten : {false, true}) {
        Board b;
        // The text for -65 s begins at column 18, and the board keeps that column for the dots
        // drawn later.
        b.board.showTime(M2, false, -65 * SEC, false, C_PIXEL, boost::none);
        ASSERT_EQ(b.board.getStartTimeText(), boost::optional<int>(18));
        if (forgotten) {
            b.board.showTime(M4, false, -65 * SEC, false, C_PIXEL, boost::none);
            EXPECT_FALSE(b.board.getStartTimeText()) << "mode 4 shows no time";
        }
        b.board.showSema(M2, false, C_PIXEL, 5, false, false);
        // The count is 5 in both rounds although only two dots are drawn in the first: it holds
        // the number asked for, not the number that found room.
        EXPECT_EQ(b.board.getOldYellowPixelsCount(), 5);
        int dots = 0;
        // Looks at the eight columns 3, 9, 15 and so on to 45; each comparison that holds adds 1.
        for (int column = 3; column < 48; column += 6)
            dots += b.board.pixel(column, 7) == 3;
        EXPECT_EQ(dots, forgotten ? 5 : 2);
    }

    Board n;
    n.board.showSema(M2, false, C_YPIXEL, 1, true, false);
    EXPECT_EQ(n.board.getOldYellowPixelsCount(), 1);
    n.board.showSema(M2, false, C_YPIXEL, 5, true, false);
    EXPECT_EQ(n.board.getOldYellowPixelsCount(), 3) << "net time: at most three dots";
    // Green leaves the count at 5 although 0 is passed.
    n.board.showSema(M2, false, C_GREEN, 0, true, false);
    EXPECT_EQ(n.board.getOldYellowPixelsCount(), 5);
    n.board.reset(false);
    EXPECT_EQ(n.board.getOldYellowPixelsCount(), 0);
    EXPECT_FALSE(n.board.getStartTimeText());

    Board r;
    r.board.showTime(M1, false, -5 * SEC, false, C_RED, boost::none);
    // Forgets the start column and also wipes the text, hence the comparison with an empty frame
    // below.
    r.board.resetStartTimeText(false);
    EXPECT_FALSE(r.board.getStartTimeText());
    EXPECT_EQ(r.frame(), ledmatrix::Frame{});
}

TEST(DisplayboardLayouts, TimeOfDayFollowsTheProvider)
{
    // Both locals are captured by reference, so changing them later alters the provider's answers
    // without setting it again. They are declared ahead of the board and so outlive it.
    bool inTiming = false;
    int color = DisplayboardEnum::DISP_COLOR_BLUE;
    Board b;
    b.board.setProvider({[&] { return inTiming; }, [&] { return color; }});
    b.board.showTimeOfDay(M1, QStringLiteral("8"), false);
    EXPECT_EQ(b.board.pixel(2, 4), 4) << "row 4 outside the timing screens";
    inTiming = true;
    color = DisplayboardEnum::DISP_COLOR_RED;
    // Without the reset the blue digit from the first half would still stand at row 4 and spoil
    // the last check.
    b.board.reset(false);
    b.board.showTimeOfDay(M1, QStringLiteral("8"), false);
    EXPECT_EQ(b.board.pixel(2, 0), 1) << "row 0 in a timing screen";
    EXPECT_EQ(b.board.pixel(2, 4), 0);
}

TEST(DisplayboardLayouts, LayoutsDoNotRefresh)
{
    Board b;
    b.board.showSema(M4, false, C_RED, 0, false, false);
    b.board.showTime(M1, false, 5 * SEC, false, C_RED, boost::none);
    b.board.showText(M1, false, QStringLiteral("x"), C_RED);
    b.board.showTimeOfDay(M1, QStringLiteral("1"), false);
    // Lets the writer finish first; a write still under way would be missed by the count below.
    ASSERT_TRUE(b.board.waitForMatrix(5000));
    EXPECT_EQ(b.log->writes(), 0u);
    // True because the layouts above changed the picture. It also hands that change over, so the
    // next refresh answers for the invalid calls alone.
    EXPECT_TRUE(b.board.refresh(0));
    b.board.showSema(M1, false, 0, 0, false, false);
    b.board.showSema(M1, false, 8, 0, false, false);
    b.board.showText(M1, false, QStringLiteral("x"), 9);
    b.board.showSema(7, false, C_RED, 0, false, false);
    EXPECT_FALSE(b.board.refresh(0)) << "unknown colours and modes draw nothing";
}

}  // namespace
