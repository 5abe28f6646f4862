// Renderer: fonts, primitives, refresh and retry, the device class's files,
// drawing from two threads, the LED test.
#include "Displayboard.h"
#include "DisplayboardFont.h"
#include "Golden.h"
#include "LedTest.h"
#include "RecordingSink.h"

#include "kv8exceptions.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using namespace Vt::Korvex;
using namespace Vt::Korvex::UI;

namespace {

constexpr auto SMALL = DisplayboardEnum::DISP_FONT_SMALL;
constexpr auto BIG = DisplayboardEnum::DISP_FONT_BIG;

// The log is declared before the board because the board's initializer hands it to the sink;
// members are built in this order. Sink and test share the log, so a test can switch failures on
// while the writer runs.
struct Board {
    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    Displayboard board{std::make_unique<RecordingSink>(log)};
    ledmatrix::Frame frame() const { return toFrame(board.picture()); }
    // What was handed over has reached the matrix (the writer is idle).
    bool settled() { return board.waitForMatrix(5000); }
    // The writer has tried the device n times in all.
    bool attempted(int n)
    {
        // Polls for at most 500 x 10 ms = 5 s. The sink counts a try on entering write(), so
        // reaching n means that try n has begun, not that its outcome is known; to be sure a
        // refusal was handled, wait for the try after it.
        for (int i = 0; i < 500 && log->attempts < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return log->attempts >= n;
    }
};

// Critical lines, from any thread (the matrix's writer logs on its own).
std::mutex g_criticalMutex;
QStringList g_critical;
void captureCritical(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // While this handler is installed, messages of every other type are dropped.
    if (type != QtCriticalMsg)
        return;
    std::lock_guard<std::mutex> lock(g_criticalMutex);
    g_critical << message;
}
QStringList criticals()
{
    std::lock_guard<std::mutex> lock(g_criticalMutex);
    return g_critical;
}
void clearCriticals()
{
    std::lock_guard<std::mutex> lock(g_criticalMutex);
    g_critical.clear();
}
// Must outlive each Board whose messages it collects, so tests declare it first. Construction also
// empties the list, so counts start at zero; destruction puts the previous handler back.
struct CaptureCritical {
    QtMessageHandler previous;
    CaptureCritical() : previous(qInstallMessageHandler(captureCritical)) { clearCriticals(); }
    ~CaptureCritical() { qInstallMessageHandler(previous); }
};

// Lit columns of one row, as a text such as "1-15".
std::string litSpan(const Displayboard& b, int row)
{
    // Only the outermost lit columns are kept, so dark pixels between them go unnoticed: a ring
    // and a disc of the same radius give the same text.
    int first = -1, last = -1;
    for (int x = 0; x < 48; ++x)
        if (b.pixel(x, row) != 0) {
            if (first < 0)
                first = x;
            last = x;
        }
    return first < 0 ? "none" : std::to_string(first) + "-" + std::to_string(last);
}

TEST(DisplayboardFont, WidthsOfTheSmallFont)
{
    for (int code = 0; code < 256; ++code) {
        int expected = 0;
        if (code >= 32 && code <= 125)
            expected = (code == ',' || code == '.' || code == ':' || code == ';') ? 4 : 5;
        if (code == 255)
            expected = 4;
        EXPECT_EQ(widthFontASCII5x7[code], expected) << "code " << code;
    }
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(fontASCII5x7[255][row], 0) << "255 is an empty narrow space";
}

TEST(DisplayboardFont, CodesAboveTheTableDrawAsCodeZero)
{
    Board b;
    // The blue ground tells pixels the text never touched from pixels painted with its background,
    // 0.
    b.board.fillRect(0, 0, 48, 16, DisplayboardEnum::DISP_COLOR_BLUE, false);
    // Code 0 has width 0: nothing drawn, one column advanced.
    const QString text = QString(QChar(0x263A)) + QChar(0x0141) + QStringLiteral("1");
    b.board.drawText(0, 0, text, 1, 0, SMALL, false);
    // Glyph widths plus one column between neighbours: three characters have two gaps, so 0 + 0 +
    // 5 + 2 = 7.
    EXPECT_EQ(b.board.measureText(text), 0 + 0 + 5 + 2);
    EXPECT_EQ(b.board.pixel(0, 0), DisplayboardEnum::DISP_COLOR_BLUE);
    EXPECT_EQ(b.board.pixel(1, 0), DisplayboardEnum::DISP_COLOR_BLUE);
    EXPECT_EQ(b.board.pixel(2, 0), 0) << "the 1 starts at column 2";
    // Row 0 of the 1 is 04. Bit 4 is the leftmost of the five columns, so bit 2 lands on column 2
    // + 2 = 4.
    EXPECT_EQ(b.board.pixel(4, 0), 1);
    // In the big font such codes are the empty 8-column glyph.
    Board big;
    big.board.drawText(0, 0, text, 1, 4, BIG, false);
    // Two empty cells cover columns 0 to 15 in the background colour, and the 1 follows at 16 with
    // no gap column.
    EXPECT_EQ(big.board.pixel(15, 5), 4);
    EXPECT_EQ(big.board.pixel(16 + 5, 5), 1);
}

// Every drawable glyph, checked by eye once and kept as pictures.
TEST(DisplayboardFont, GoldenGlyphs)
{
    QString small;
    for (int code = 32; code <= 125; ++code)
        small += QChar(code);
    small += QChar(255);
    // 94 codes plus 255 make 95 characters, hence six pages, the last with 15. Eight glyphs of 5
    // columns and seven gaps take 47 of the 48 columns, so no glyph is clipped.
    for (int page = 0; page * 16 < small.size(); ++page) {
        Board b;
        const QString part = small.mid(page * 16, 16);
        b.board.drawText(0, 0, part.left(8), 7, 0, SMALL, false);
        b.board.drawText(0, 8, part.mid(8), 7, 0, SMALL, false);
        EXPECT_TRUE(matchesGolden("font_small_" + std::to_string(page), b.frame()));
    }
    const QString big = QStringLiteral("+-.0123456789:") + QChar(255);
    // Start and length of each page: 15 characters in three groups of five. Five 8-column cells
    // need 40 columns, so they fit.
    const int pages[][2] = {{0, 5}, {5, 5}, {10, 5}};
    for (int page = 0; page < 3; ++page) {
        Board b;
        b.board.drawText(0, 0, big.mid(pages[page][0], pages[page][1]), 7, 4, BIG, false);
        EXPECT_TRUE(matchesGolden("font_big_" + std::to_string(page), b.frame()));
    }
}

// One row of the table below. The draw step sees only the Displayboard, while the check gets the
// whole Board and so can also read what reached the sink.
struct PrimitiveCase {
    const char* name;
    std::function<void(Displayboard&)> draw;
    std::function<void(Board&)> check;
};

TEST(DisplayboardPrimitives, Cases)
{
    const PrimitiveCase cases[] = {
        {"12:34 measures 28, empty 0", [](Displayboard&) {},
         [](Board& b) {
             // 5 + 5 + 4 + 5 + 5 = 24 for the glyphs, the colon being narrow, plus four gaps = 28.
             EXPECT_EQ(b.board.measureText(QStringLiteral("12:34")), 28);
             EXPECT_EQ(b.board.measureText(QString()), 0);
             EXPECT_EQ(b.board.measureText(QStringLiteral(",")), 4);
         }},
        {"12 at column 46 draws two columns of the 1",
         [](Displayboard& d) { d.drawText(46, 0, QStringLiteral("12"), 1, 4, SMALL, false); },
         [](Board& b) {
             for (int row = 0; row < 16; ++row)
                 for (int x = 0; x < 46; ++x)
                     ASSERT_EQ(b.board.pixel(x, row), 0) << x << "," << row;
             // "1" rows 04 0C 04 ...: bits 4 and 3 are the columns 46 and 47.
             EXPECT_EQ(b.board.pixel(46, 1), 4);
             // 0C is 01100: bit 4 is off, so column 46 shows the background, and bit 3 is on, so
             // column 47 is lit. Row 0 is 00100, which leaves both columns as background.
             EXPECT_EQ(b.board.pixel(47, 1), 1);
             EXPECT_EQ(b.board.pixel(47, 0), 4);
             EXPECT_EQ(b.board.pixel(46, 7), 0) << "seven rows only";
         }},
        {"big 1.5 from column 1",
         [](Displayboard& d) { d.drawText(1, 0, QStringLiteral("1.5"), 1, 4, BIG, false); },
         [](Board& b) {
             // Big cells adjoin without a gap: 8 columns for the 1, 3 for the full stop and 8 for
             // the 5 cover columns 1 to 19, so columns 0 and 20 stay untouched.
             EXPECT_EQ(b.board.pixel(0, 0), 0);
             EXPECT_EQ(b.board.pixel(1, 0), 4) << "cell of the 1 starts at 1";
             EXPECT_EQ(b.board.pixel(6, 1), 1) << "1: row 1 is 04, bit 2 = column 1 + 5";
             EXPECT_EQ(b.board.pixel(9, 13), 1) << "full stop at 9-11";
             EXPECT_EQ(b.board.pixel(11, 13), 4);
             EXPECT_EQ(b.board.pixel(12, 1), 1) << "5 at 12-19, row 1 FC";
             // FC is 11111100: the 5 lights columns 12 to 17, and 18 and 19 carry the background.
             EXPECT_EQ(b.board.pixel(19, 1), 4);
             EXPECT_EQ(b.board.pixel(20, 1), 0);
             EXPECT_TRUE(matchesGolden("big_1.5", b.frame()));
         }},
        {"disc radius 7",
         [](Displayboard& d) { d.fillCircle(8, 8, 7, 1, false, false); },
         [](Board& b) {
             // The disc reaches exactly 7 pixels either way from its centre at 8, so it covers 1
             // to 15 in both directions and row 0 stays dark.
             EXPECT_EQ(litSpan(b.board, 0), "none");
             EXPECT_EQ(litSpan(b.board, 8), "1-15");
             for (int row = 1; row < 16; ++row)
                 EXPECT_NE(litSpan(b.board, row), "none") << row;
             EXPECT_TRUE(matchesGolden("circle_r7", b.frame()));
         }},
        {"disc radius 2 is a 5 by 5 dot",
         [](Displayboard& d) { d.fillCircle(10, 10, 2, 3, false, false); },
         [](Board& b) {
             // The edge is rounder than a strict radius test would give: a pixel 2 across and 1
             // down has a squared distance of 5, above 2 x 2 = 4, and is still lit. Only the four
             // corners, at 8, stay dark.
             for (int row = 9; row <= 11; ++row)
                 EXPECT_EQ(litSpan(b.board, row), "8-12") << row;
             EXPECT_EQ(litSpan(b.board, 8), "9-11");
             EXPECT_EQ(litSpan(b.board, 12), "9-11");
             EXPECT_EQ(litSpan(b.board, 7), "none");
             EXPECT_EQ(litSpan(b.board, 13), "none");
         }},
        {"ring radius 7 blanks its inside",
         [](Displayboard& d) {
             // The ground of 4 shows that the ring paints its inside with 0 rather than leaving it
             // alone. The ring itself passes through 24 - 7 = 17, 24 + 7 = 31 and row 8 - 7 = 1.
             d.fillRect(0, 0, 48, 16, 4, false);
             d.fillCircle(24, 8, 7, 2, true, false);
         },
         [](Board& b) {
             EXPECT_EQ(b.board.pixel(24, 8), 0);
             EXPECT_EQ(b.board.pixel(17, 8), 2);
             EXPECT_EQ(b.board.pixel(31, 8), 2);
             EXPECT_EQ(b.board.pixel(24, 1), 2);
             EXPECT_EQ(b.board.pixel(16, 8), 4) << "outside stays";
             EXPECT_TRUE(matchesGolden("ring_r7", b.frame()));
         }},
        {"negative radius draws nothing",
         [](Displayboard& d) {
             d.fillCircle(8, 8, -1, 1, false, false);
             d.fillCircle(8, 8, -3, 1, true, false);
         },
         [](Board& b) { EXPECT_EQ(b.frame(), ledmatrix::Frame{}); }},
        {"rectangle clipped at the edges, written once",
         [](Displayboard& d) { d.fillRect(40, 10, 20, 20, 1, true); },
         [](Board& b) {
             EXPECT_EQ(litSpan(b.board, 9), "none");
             for (int row = 10; row < 16; ++row)
                 EXPECT_EQ(litSpan(b.board, row), "40-47");
             // With true as its last argument fillRect hands the picture over itself, so no
             // refresh is called here. The writer runs on its own thread; the log is compared only
             // once it is idle.
             ASSERT_TRUE(b.settled());
             EXPECT_EQ(b.log->writes(), 1u);
             EXPECT_EQ(b.log->latches(), 1u);
             EXPECT_EQ(b.log->shown(), b.frame());
         }},
        {"far outside and negative coordinates",
         [](Displayboard& d) {
             // This rectangle ends at -2147483647 + 2147483647 = 0, just short of column 0. In the
             // next one, start plus width does not fit in 32 bits, so clipping must not depend on
             // that sum.
             d.fillRect(-2147483647, -2147483647, 2147483647, 2147483647, 1, false);
             d.fillRect(2147483647, 0, 2147483647, 16, 1, false);
             d.drawText(-2147483647, 0, QStringLiteral("88888"), 1, 2, SMALL, false);
             d.drawText(0, 2147483647, QStringLiteral("8"), 1, 2, BIG, false);
             d.fillCircle(-2147483647, 8, 3, 1, false, false);
             d.drawText(-3, -3, QStringLiteral("8"), 1, 2, SMALL, false);
         },
         [](Board& b) {
             // Screen column 0 is glyph column 3, which is bit 4 - 3 = 1. Glyph rows 3 to 6 land
             // on screen rows 0 to 3, so row 5 must stay empty.
             EXPECT_EQ(b.board.pixel(0, 0), 1) << "8 at -3,-3: glyph row 3 (0E), bit 1 lit";
             EXPECT_EQ(b.board.pixel(0, 1), 2) << "glyph row 4 (11), bit 1 off: background";
             EXPECT_EQ(litSpan(b.board, 5), "none");
         }},
        {"width 0 still marks the picture changed",
         [](Displayboard& d) {
             // The early refresh finds nothing to hand over, so the flag checked below can only
             // come from the empty rectangle. The call sets it, not a pixel that differs.
             d.refresh(0);
             d.fillRect(5, 5, 0, 3, 1, false);
         },
         [](Board& b) {
             EXPECT_TRUE(b.board.getIsChanged());
             EXPECT_TRUE(b.board.refresh(0));
             EXPECT_EQ(b.frame(), ledmatrix::Frame{});
         }},
        {"two refreshes write once",
         [](Displayboard& d) { d.fillRect(0, 0, 1, 1, 1, false); },
         [](Board& b) {
             // True means a picture was handed to the writer, false that nothing was drawn since
             // the last hand-over; neither tells whether the matrix shows it.
             EXPECT_TRUE(b.board.refresh(0));
             EXPECT_FALSE(b.board.refresh(0));
             ASSERT_TRUE(b.settled());
             EXPECT_EQ(b.log->writes(), 1u);
         }},
        {"construction writes nothing", [](Displayboard&) {},
         [](Board& b) {
             EXPECT_FALSE(b.board.getIsChanged());
             EXPECT_FALSE(b.board.refresh(0));
             ASSERT_TRUE(b.settled());
             EXPECT_EQ(b.log->writes(), 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        c.draw(b.board);
        // An ASSERT in a check leaves only that lambda, so the remaining rows still run, each on
        // its own Board.
        c.check(b);
    }
}

TEST(DisplayboardRefresh, MirrorSignalFollowsEachLatch)
{
    Board b;
    QSignalSpy spy(&b.board, &Displayboard::setMatrix);
    b.board.fillRect(1, 1, 1, 1, 7, false);
    EXPECT_TRUE(b.board.refresh(1234));
    ASSERT_TRUE(b.settled());
    // No event loop runs in this test, so the signal has to be emitted by the time settled()
    // returns.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toLongLong(), 1234);
    const QVariantList pixels = spy[0][1].toList();
    ASSERT_EQ(pixels.size(), 768);
    // Pixels go row by row: row 1, column 1 is 1 x 48 + 1 = 49.
    EXPECT_EQ(pixels[49].toInt(), 7);
    b.log->failLatch = true;
    b.board.fillRect(1, 1, 1, 1, 1, false);
    EXPECT_TRUE(b.board.refresh(0)) << "handed over";
    ASSERT_TRUE(b.attempted(2));
    EXPECT_EQ(spy.count(), 1) << "no latch, no mirror picture";
    b.log->failLatch = false;
    ASSERT_TRUE(b.settled());
    EXPECT_EQ(spy.count(), 2) << "shown by the retry";
}

// A picture the device refused stays pending and the writer tries it again
// by itself, so a lost latch at the zero does not leave the old colour up;
// a newer picture takes its place.
TEST(DisplayboardRefresh, RefusedPictureIsRetried)
{
    CaptureCritical capture;
    for (const bool failWrite : {true, false}) {
        SCOPED_TRACE(failWrite ? "write refused" : "latch refused");
        Board b;
        std::atomic<bool>& fail = failWrite ? b.log->failWrite : b.log->failLatch;
        b.board.fillRect(0, 0, 48, 16, 1, true);
        ASSERT_TRUE(b.settled());
        ASSERT_EQ(b.log->latches(), 1u);
        // The list is shared by both passes of the loop, so it is emptied before each streak of
        // refusals.
        clearCriticals();
        fail = true;
        b.board.fillRect(0, 0, 48, 16, 2, false);
        EXPECT_TRUE(b.board.refresh(0));
        // Try 1 showed the first picture, try 2 was refused, and try 3 is the writer's own retry.
        // Once it has begun, the refusal of try 2 has been dealt with.
        ASSERT_TRUE(b.attempted(3)) << "refused, then tried again a second later";
        // The two answers differ on purpose: refresh() reports whether there is something new to
        // hand over, getIsChanged() whether the matrix still lags behind the picture.
        EXPECT_FALSE(b.board.refresh(0)) << "nothing new: the retry is the writer's";
        EXPECT_TRUE(b.board.getIsChanged()) << "the matrix does not show the picture";
        // Refused on: each refusal is handled before the next try, and the
        // writer keeps the picture and tries again.
        ASSERT_TRUE(b.attempted(5)) << "tried on, a second apart";
        EXPECT_TRUE(b.board.getIsChanged()) << "refused again";
        EXPECT_EQ(criticals().size(), 1) << "one line per streak";
        EXPECT_EQ(b.log->shown()[0], 1) << "still the old colour";
        b.board.fillRect(0, 0, 48, 16, 4, false);
        EXPECT_TRUE(b.board.refresh(0)) << "a newer picture replaces the refused one";
        fail = false;
        ASSERT_TRUE(b.settled()) << "reached the matrix with no further refresh";
        EXPECT_EQ(b.log->shown()[0], 4);
        EXPECT_EQ(b.log->shown(), b.frame());
        EXPECT_FALSE(b.board.getIsChanged());
        EXPECT_FALSE(b.board.refresh(0));
        fail = true;
        // How many tries were refused so far depends on timing, so the count is taken afresh: + 1
        // is the first refusal of the new picture, + 2 its retry.
        const int tried = b.log->attempts;
        b.board.fillRect(0, 0, 1, 1, 3, false);
        EXPECT_TRUE(b.board.refresh(0));
        ASSERT_TRUE(b.attempted(tried + 2)) << "refused, tried again";
        EXPECT_TRUE(b.board.getIsChanged()) << "still refused";
        // The picture shown in between ended the first streak, so the new refusals add exactly one
        // line.
        EXPECT_EQ(criticals().size(), 2) << "a new streak is logged again";
    }
}

// A firmware that does not answer (each latch waits 100 ms in the driver and
// fails) is tried at most once a second, and neither the caller of refresh
// nor anyone drawing waits for it: the start light's step keeps its period.
TEST(DisplayboardRefresh, UnansweredLatchHoldsNobody)
{
    {
        SCOPED_TRACE("a latch that never returns");
        Board b;
        b.log->hold();
        // The wait at the gate has no time limit. Being declared after the Board, this opens the
        // gate before the Board is destroyed, also when an ASSERT leaves the block early.
        struct Release {
            SinkLog& log;
            ~Release() { log.release(); }  // whatever fails below
        } release{*b.log};
        b.board.fillRect(0, 0, 48, 16, 1, false);
        // Runs on another thread so that the test can limit the wait to 5 s.
        auto refresh = std::async(std::launch::async, [&] { return b.board.refresh(0); });
        const bool returned = refresh.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "refresh waited for the latch";
        // The second picture may be drawn only when the writer is inside the latch. Drawn earlier,
        // it could simply replace the first one and would not show that drawing goes on during a
        // latch.
        for (int i = 0; i < 500 && !b.log->waitingAtGate; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(b.log->waitingAtGate.load()) << "the writer is in the latch";
        auto draw = std::async(std::launch::async, [&] {
            b.board.fillRect(0, 0, 48, 16, 2, false);
            return b.board.refresh(0);
        });
        EXPECT_TRUE(draw.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            << "drawing waited for the latch";
        b.log->release();
        ASSERT_TRUE(b.settled());
        EXPECT_EQ(b.log->shown()[0], 2) << "the last picture is shown";
    }
    {
        SCOPED_TRACE("refused every 100 ms for 2.5 s");
        Board b;
        b.log->latchMs = 100;
        b.log->failLatch = true;
        const auto start = std::chrono::steady_clock::now();
        // 25 steps of 100 ms. The colour runs through 1 to 7, so each step differs from the one
        // before and offers the writer a new picture, which must not bring its next try forward.
        for (int step = 0; step < 25; ++step) {
            b.board.fillRect(0, 0, 1, 1, 1 + step % 7, false);
            b.board.refresh(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // One try at once and then one per full second: 2.5 s allow int(2.5) + 1 = 3. The time is
        // measured, not assumed, so a slow machine gets a matching limit.
        EXPECT_LE(b.log->attempts, int(seconds) + 1) << "tries in " << seconds << " s";
        EXPECT_GE(b.log->attempts, 2) << "tried again";
        b.log->failLatch = false;
        // Leaves room for the rest of the one-second pause and the 100 ms the latch still takes.
        ASSERT_TRUE(b.board.waitForMatrix(3000));
        EXPECT_EQ(b.log->shown(), b.frame());
    }
}

// One thread draws layouts and refreshes, another texts: every latched
// picture is one the renderer held whole, and the last change is shown.
TEST(DisplayboardConcurrency, LatchedFramesAreWhole)
{
    Board b;
    // A write copies 16 rows in four parts with three pauses of at least 100 us. That gives the
    // other threads time to draw during the copy, so a writer reading the live picture would
    // record a mixed one.
    b.log->slowUs = 100;
    // The text pictures of the lower band, as drawn alone.
    const QString texts[2] = {QStringLiteral("AAAAAAAA"), QStringLiteral("88888888")};
    ledmatrix::Frame textBand[2];
    for (int i = 0; i < 2; ++i) {
        Board t;
        t.board.drawText(0, 8, texts[i], 3, 4, SMALL, false);
        textBand[i] = t.frame();
    }
    std::atomic<bool> go{false};
    std::thread layouts([&] {
        // Both threads spin on the flag so that they start drawing together.
        while (!go) {
        }
        for (int i = 0; i < 300; ++i) {
            // Fills rows 0 to 7 only, while the texts start at row 8. The bands never overlap, so
            // each can be judged by itself in a latched picture.
            b.board.fillRect(0, 0, 48, 8, 1 + i % 7, false);
            b.board.refresh(i);
        }
    });
    std::thread textsThread([&] {
        while (!go) {
        }
        for (int i = 0; i < 300; ++i) {
            b.board.drawText(0, 8, texts[i % 2], 3, 4, SMALL, false);
            b.board.refresh(i);
        }
    });
    go = true;
    layouts.join();
    textsThread.join();
    // The result is not checked, because a thread's own refresh may already have handed over the
    // last change.
    b.board.refresh(0);
    ASSERT_TRUE(b.settled());

    // The mutex is not recursive: calling writes(), latches() or shown() while this lock is held
    // would deadlock.
    std::lock_guard<std::mutex> lock(b.log->mutex);
    ASSERT_FALSE(b.log->latched.empty());
    int torn = 0;
    for (const auto& f : b.log->latched) {
        bool whole = true;
        // The upper band is one fill, so its 384 pixels must all equal the first; two colours mean
        // the picture was taken halfway through a fill.
        for (int i = 1; i < 8 * 48; ++i)
            whole &= f[static_cast<size_t>(i)] == f[0];
        // A picture latched before the first text was drawn has an empty lower band and counts as
        // whole.
        const bool blankBand = std::all_of(f.begin() + 8 * 48, f.end(), [](uint8_t p) { return p == 0; });
        bool band = blankBand;
        for (const auto& t : textBand)
            band |= std::equal(f.begin() + 8 * 48, f.end(), t.begin() + 8 * 48);
        torn += !(whole && band);
    }
    EXPECT_EQ(torn, 0) << "of " << b.log->latched.size() << " latched pictures";
    EXPECT_EQ(b.log->latched.back(), b.frame()) << "the last change reached the matrix";
}

TEST(LedTestCycle, TwentyTwoSteps)
{
    Board b;
    LedTest test(b.board);
    auto count = [](const ledmatrix::Frame& f, int colour) {
        return std::count(f.begin(), f.end(), static_cast<uint8_t>(colour));
    };
    const int uniform[6] = {0, 1, 0, 2, 0, 4};
    // A cycle is 6 uniform pictures and 16 single drivers. The 6 steps beyond it show that the
    // sequence starts over.
    for (int step = 0; step < 22 + 6; ++step) {
        SCOPED_TRACE(step);
        test.nextSequence();
        // Waiting after each step keeps a later picture from replacing one not yet shown, so
        // latches and steps stay equal. nextSequence() hands its picture over itself.
        ASSERT_TRUE(b.settled());
        ASSERT_EQ(b.log->latches(), static_cast<size_t>(step + 1)) << "each step is shown";
        const ledmatrix::Frame shown = b.log->shown();
        const int inCycle = step % 22;
        if (inCycle < 6) {
            EXPECT_EQ(count(shown, uniform[inCycle]), 768);
        } else {
            const int driver = inCycle - 6;
            EXPECT_EQ(count(shown, 7), 48);
            // A driver lights 16 pixels in each of the three 16-column blocks, 48 in all. Driver
            // 13 gives x = 5 x 2 = 10 and y = 8, so the pixels looked at are columns 11, 27 and 43
            // of row 15.
            const int x = (driver % 8) * 2, y = (driver / 8) * 8;
            for (int block = 0; block < 3; ++block)
                EXPECT_EQ(b.board.pixel(x + 16 * block + 1, y + 7), 7);
        }
        if (step == 21) {
            // Step 21 shows the last driver, and the counters are already back at 0 for the blank
            // picture of step 22.
            EXPECT_EQ(test.getState(), 0);
            EXPECT_EQ(test.getDriverIndex(), 0);
        }
    }
}

// The device class: the node, the brightness attribute, the light sensor.
TEST(BizDisplayboardDevice, MissingNodeThrows)
{
    try {
        BizHW::LedMemDevice device("/nonexistent/ledmem");
        FAIL() << "opened";
    } catch (const kv8::SysException& e) {
        // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
        // rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to open ledmem device, ", 0), 0u) << e.what();
        EXPECT_EQ(e.ErrorCode, ENOENT);
    }
    // Where the node exists, the default construction would open the real matrix instead of
    // throwing.
    if (QFile::exists(QStringLiteral("/dev/ledmem")))
        return;
    EXPECT_THROW(Displayboard board, kv8::SysException) << "the default construction opens /dev/ledmem";
}

TEST(BizDisplayboardDevice, PlainFileTakesThePictureButRefusesTheLatch)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ledmem"));
    QFile(path).open(QIODevice::WriteOnly);
    BizHW::BizDisplayboard device(16, 48, std::make_unique<BizHW::LedMemDevice>(path.toStdString()));
    QList<QVariant> pixels;
    // Mixes the kinds of value a list may hold: an int, a char and a text that is no number.
    for (int i = 0; i < 768; ++i)
        pixels << (i == 49 ? QVariant(7) : i == 50 ? QVariant::fromValue(char(3)) : QVariant(QStringLiteral("x")));
    // The picture is written before the latch is tried, so the call fails and yet the file below
    // holds all 768 bytes.
    EXPECT_FALSE(device.setMatrix(0, pixels)) << "ioctl on a plain file";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 768);
    EXPECT_EQ(bytes[49], 7);
    EXPECT_EQ(bytes[50], 3);
    EXPECT_EQ(bytes[0], 0) << "what does not convert is 0";
    EXPECT_FALSE(device.setMatrix(0, pixels));
    // Had the second picture been appended, the size would be 1536.
    EXPECT_EQ(QFileInfo(path).size(), 768) << "written from position 0 again";
}

// The last field concerns the brightness message only; the ambient reading has no log check.
struct AttributeCase {
    const char* name;
    const char* brightnessFile;  // null: missing
    unsigned brightness;
    const char* ambientFile;
    unsigned ambient;
    bool logged;
};

TEST(BizDisplayboardDevice, BrightnessAndAmbientFiles)
{
    // Reading drops the last character whatever it is, so 44 and a newline give 44 but a bare 123
    // gives 12. An empty file is logged like a missing one; text that is no number gives 0
    // silently.
    const AttributeCase cases[] = {
        {"values with newline", "44\n", 44, "1234\n", 1234, false},
        {"last character dropped", "123", 12, "77", 7, false},
        {"empty files", "", 0, "", 0, true},
        {"missing files", nullptr, 0, nullptr, 0, true},
        {"not numbers", "x\n", 0, "lux\n", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Both directories are made for every row, so a null entry lacks only the file itself.
        QDir(dir.path()).mkpath(QStringLiteral("tu/config"));
        QDir(dir.path()).mkpath(QStringLiteral("iio"));
        if (c.brightnessFile) {
            // The file object ends with this block, which closes it and flushes the text before
            // the device reads it.
            QFile f(dir.filePath(QStringLiteral("tu/config/led_brightness")));
            f.open(QIODevice::WriteOnly);
            f.write(c.brightnessFile);
        }
        if (c.ambientFile) {
            QFile f(dir.filePath(QStringLiteral("iio/in_illuminance_input")));
            f.open(QIODevice::WriteOnly);
            f.write(c.ambientFile);
        }
        BizHW::BizDisplayboard::Paths paths;
        paths.tuSysfs = dir.filePath(QStringLiteral("tu")).toStdString();
        paths.ambientLight = dir.filePath(QStringLiteral("iio")).toStdString();
        BizHW::BizDisplayboard device(paths);
        CaptureCritical capture;
        EXPECT_EQ(device.getBrightness(), c.brightness);
        EXPECT_EQ(criticals().contains(QStringLiteral("Unable to read led_brightness")), c.logged);
        EXPECT_EQ(device.ambientLight(), c.ambient);
        EXPECT_FALSE(device.hasSink());
    }
}

TEST(BizDisplayboardDevice, BrightnessIsWrittenWithoutNewline)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    BizHW::BizDisplayboard::Paths paths;
    paths.tuSysfs = dir.path().toStdString();
    BizHW::BizDisplayboard device(paths);
    device.setBrightness(37);
    QFile f(dir.filePath(QStringLiteral("config/led_brightness")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read directly, not through getBrightness(), which drops the last character and would make 3
    // of this 37.
    EXPECT_EQ(f.readAll(), QByteArray("37"));
    f.close();

    paths.tuSysfs = dir.filePath(QStringLiteral("missing")).toStdString();
    BizHW::BizDisplayboard broken(paths);
    CaptureCritical capture;
    // A failed write is only logged; an exception here would fail the test.
    broken.setBrightness(5);
    EXPECT_TRUE(criticals().contains(QStringLiteral("Failed writing led_brightness")));
}

}  // namespace
