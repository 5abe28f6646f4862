/*
 * Keeps the LED matrix picture in memory, one colour number per pixel, row after row, and hands
 * finished copies to the device on a writer thread. Drawing happens under mutex, which must be
 * recursive because public methods call one another while holding it. refresh() copies the pixels
 * into pending under writeMutex, and writePending() takes them from there; where both locks are
 * needed, mutex is taken first. showSema() and showTime() share startTimeText and
 * oldYellowPixelsCount, so each knows what the other, or the previous call, left on the board. The
 * start-light methods only draw: their result is sent by a later refresh().
 */
#include "Displayboard.h"

#include "DateTime.h"
#include "DisplayboardFont.h"

#include <QMetaMethod>
#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>
#include <limits>

namespace Vt {
namespace Korvex {
namespace UI {

namespace {

using Color = DisplayboardEnum::DisplayboardColor;
constexpr int OFF = DisplayboardEnum::DISP_COLOR_OFF;
constexpr int RED = DisplayboardEnum::DISP_COLOR_RED;
constexpr int GREEN = DisplayboardEnum::DISP_COLOR_GREEN;
constexpr int YELLOW = DisplayboardEnum::DISP_COLOR_YELLOW;
constexpr int BLUE = DisplayboardEnum::DISP_COLOR_BLUE;
constexpr int WHITE = DisplayboardEnum::DISP_COLOR_WHITE;

// Start-light colours and visualization modes as the start light numbers them.
enum : int { SEMA_OFF = 1, SEMA_RED, SEMA_YELLOW, SEMA_GREEN, SEMA_PIXEL, SEMA_YELLOW_PIXEL, SEMA_ALL };
enum : int { MODE_1 = 0, MODE_2, MODE_3, MODE_4, MODE_5, MODE_6, MODE_7 };

constexpr qint64 TICKS_PER_SECOND = 50000;
// 3600 s times 50000 ticks.
constexpr qint64 ONE_HOUR = 180000000;

bool isPixelColor(int semaColor) { return semaColor == SEMA_PIXEL || semaColor == SEMA_YELLOW_PIXEL; }

// The table has no bounds check of its own; showSema() refuses numbers outside SEMA_OFF to
// SEMA_ALL before it calls this.
int lampColor(int semaColor)
{
    static const int table[8] = {OFF, OFF, RED, YELLOW, GREEN, YELLOW, YELLOW, RED};
    return table[semaColor];
}

// Differs from lampColor() only for SEMA_OFF: the lamp goes dark but text stays red and readable.
int textColor(int semaColor)
{
    static const int table[8] = {OFF, RED, RED, YELLOW, GREEN, YELLOW, YELLOW, RED};
    return table[semaColor];
}

// A function-local static is built on first use, so the factory can be set during static
// initialisation too. A change affects only boards constructed afterwards.
Displayboard::SinkFactory& sinkFactory()
{
    static Displayboard::SinkFactory factory;
    return factory;
}

BizHW::BizDisplayboard makeDevice(std::unique_ptr<BizHW::LedMatrixSink> sink = {})
{
    // A sink handed to the constructor wins over the factory, and the factory over the device's
    // own default.
    if (sink)
        return {Displayboard::ROWS, Displayboard::COLUMNS, std::move(sink)};
    if (sinkFactory())
        return {Displayboard::ROWS, Displayboard::COLUMNS, sinkFactory()()};
    return {Displayboard::ROWS, Displayboard::COLUMNS};
}

}  // namespace

Displayboard::Displayboard(QObject* parent) : Displayboard(nullptr, parent) {}

Displayboard::Displayboard(std::unique_ptr<BizHW::LedMatrixSink> sink, QObject* parent)
    : QObject(parent), bizDispBoard(makeDevice(std::move(sink)))
{
}

// closing is set under writeMutex, so a writer about to wait for its retry time cannot miss it.
// The wake-up ends that wait early; a picture still pending is dropped.
Displayboard::~Displayboard()
{
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        closing = true;
    }
    writeWake.notify_all();
    writer.stop();
}

void Displayboard::setSinkFactory(SinkFactory factory) { sinkFactory() = std::move(factory); }

void Displayboard::setProvider(DisplayboardProvider value)
{
    QMutexLocker lock(&mutex);
    provider = std::move(value);
}

// The caller holds mutex. The rectangle is clipped to the board: x = -2 with width 5 fills columns
// 0 to 2, and an empty or negative size fills nothing. isChanged is set even when everything was
// clipped away. The sums are 64-bit so that extreme int arguments do not overflow.
void Displayboard::fillRectLocked(qint64 x, qint64 y, qint64 width, qint64 height, int color)
{
    isChanged = true;
    const qint64 x0 = std::max<qint64>(x, 0), x1 = std::min<qint64>(x + width, COLUMNS);
    const qint64 y0 = std::max<qint64>(y, 0), y1 = std::min<qint64>(y + height, ROWS);
    for (qint64 row = y0; row < y1; ++row)
        for (qint64 column = x0; column < x1; ++column)
            pixels[static_cast<size_t>(row * COLUMNS + column)] = static_cast<unsigned char>(color);
}

void Displayboard::fillRect(int x, int y, int width, int height, int foregroundColor, bool sendPixels)
{
    QMutexLocker lock(&mutex);
    fillRectLocked(x, y, width, height, foregroundColor);
    if (sendPixels)
        refresh(0);
}

void Displayboard::resetRect(int x, int y, int width, int height, int foregroundColor, bool sendPixels)
{
    fillRect(x, y, width, height, foregroundColor, sendPixels);
}

void Displayboard::reset(bool sendPixels)
{
    QMutexLocker lock(&mutex);
    // Forgets the last dot count and text position as well; otherwise the next showSema() would
    // erase, or stop short of, things no longer on the board.
    oldYellowPixelsCount = 0;
    startTimeText = boost::none;
    fillRectLocked(0, 0, COLUMNS, ROWS, OFF);
    if (sendPixels)
        refresh(0);
}

void Displayboard::reset() { reset(true); }

// The caller holds mutex. Each step draws four horizontal runs, mirrored above and below the
// centre, so the disc is filled without gaps. Radius 2 gives rows 3, 5, 5, 5 and 3 pixels wide;
// radius 0 gives a single pixel.
void Displayboard::disc(int x0, int y0, int radius, int color)
{
    if (radius < 0)
        return;
    // Integer circle trace; 64 bits so that no radius overflows.
    qint64 x = radius, y = 0, xChange = 1 - 2 * qint64(radius), yChange = 0, radiusError = 0;
    while (x >= y) {
        fillRectLocked(x0 - x, y0 + y, 2 * x + 1, 1, color);
        fillRectLocked(x0 - x, y0 - y, 2 * x + 1, 1, color);
        fillRectLocked(x0 - y, y0 + x, 2 * y + 1, 1, color);
        fillRectLocked(x0 - y, y0 - x, 2 * y + 1, 1, color);
        y += 1;
        radiusError += yChange;
        yChange += 2;
        if (2 * radiusError + xChange > 0) {
            x -= 1;
            radiusError += xChange;
            xChange += 2;
        }
    }
}

// Blanks the whole disc first, then sets only the points of the same circle trace, so the outline
// falls exactly on the disc's edge. With radius 2, 12 of the 21 pixels are lit and 9 stay dark.
void Displayboard::ring(int x0, int y0, int radius, int color)
{
    if (radius < 0)
        return;
    disc(x0, y0, radius, OFF);
    qint64 x = radius, y = 0, xChange = 1 - 2 * qint64(radius), yChange = 0, radiusError = 0;
    while (x >= y) {
        const qint64 points[8][2] = {{x0 + x, y0 + y}, {x0 - x, y0 + y}, {x0 + x, y0 - y}, {x0 - x, y0 - y},
                                     {x0 + y, y0 + x}, {x0 - y, y0 + x}, {x0 + y, y0 - x}, {x0 - y, y0 - x}};
        for (const auto& p : points)
            fillRectLocked(p[0], p[1], 1, 1, color);
        y += 1;
        radiusError += yChange;
        yChange += 2;
        if (2 * radiusError + xChange > 0) {
            x -= 1;
            radiusError += xChange;
            xChange += 2;
        }
    }
}

void Displayboard::fillCircle(int x0, int y0, int radius, int foregroundColor, bool onlyBorder, bool sendPixels)
{
    QMutexLocker lock(&mutex);
    // Needed for a negative radius: nothing is drawn then, yet the picture counts as changed and a
    // requested refresh goes out.
    isChanged = true;
    // The ring's blanked disc is not sent on its own: one picture, no flicker.
    if (onlyBorder)
        ring(x0, y0, radius, foregroundColor);
    else
        disc(x0, y0, radius, foregroundColor);
    if (sendPixels)
        refresh(0);
}

// Paints the lit and unlit pixels of each glyph cell, clipped at all four edges. The blank column
// between small letters is not painted and keeps what was there, so callers clear the area first
// when old text may show through.
void Displayboard::drawText(int x, int y, const QString& text, int foregroundColor, int backgroundColor,
                            DisplayboardEnum::DisplayboardFont displayboardFont, bool sendPixels)
{
    QMutexLocker lock(&mutex);
    isChanged = true;
    const bool big = displayboardFont == DisplayboardEnum::DISP_FONT_BIG;
    const int rows = big ? 16 : 7;
    qint64 column = x;
    for (const QChar ch : text) {
        if (column >= COLUMNS)
            break;
        // Characters above 255 have no glyph in the tables and are drawn as entry 0; measureText()
        // does the same, so widths agree.
        const unsigned code = ch.unicode() > 255 ? 0 : ch.unicode();
        const unsigned char* glyph;
        int width;
        if (big) {
            const int index = indexFontASCII8x16[code];
            glyph = fontASCII8x16[static_cast<size_t>(index)].data();
            width = widthFontASCII8x16[static_cast<size_t>(index)];
        } else {
            glyph = fontASCII5x7[code].data();
            width = widthFontASCII5x7[code];
        }
        // The bit of a glyph's leftmost column: small glyphs run from bit 4 down, big ones from
        // bit 7.
        const int topBit = big ? 7 : 4;
        for (int r = 0; r < rows; ++r) {
            const qint64 row = qint64(y) + r;
            if (row < 0 || row >= ROWS)
                continue;
            for (int k = 0; k < width; ++k) {
                const qint64 c = column + k;
                if (c < 0 || c >= COLUMNS)
                    continue;
                const bool lit = (glyph[r] >> (topBit - k)) & 1;
                pixels[static_cast<size_t>(row * COLUMNS + c)] =
                    static_cast<unsigned char>(lit ? foregroundColor : backgroundColor);
            }
        }
        // Small letters get one spare column: after a glyph 5 wide the next starts 6 columns on.
        // Big glyphs follow each other directly.
        column += big ? width : width + 1;
    }
    if (sendPixels)
        refresh(0);
}

// Measures the small font only. One gap goes between neighbours and none after the last letter, so
// widths 5, 5 and 3 give 13 + 2 = 15. The empty case is separate because its gap count would be
// -1.
int Displayboard::measureText(const QString& text)
{
    if (text.isEmpty())
        return 0;
    qint64 width = text.size() - 1;
    for (const QChar ch : text)
        width += widthFontASCII5x7[ch.unicode() > 255 ? 0 : ch.unicode()];
    return static_cast<int>(std::min<qint64>(width, std::numeric_limits<int>::max()));
}

bool Displayboard::refresh(qint64 showTime)
{
    // Callers draw from several threads (screens, start light, remote
    // commands): the writer gets a copy of the whole picture.
    QMutexLocker lock(&mutex);
    if (!isChanged)
        return false;
    {
        std::lock_guard<std::mutex> write(writeMutex);
        pending = std::make_pair(pixels, showTime);  // one not yet written is replaced
    }
    // Cleared only once pending is set, with mutex still held, so getIsChanged() cannot see a
    // moment when the picture seems to be sent already.
    isChanged = false;
    writer.post(QStringLiteral("picture"), [this] { writePending(); });
    return true;
}

// Runs on the writer and loops until no picture is waiting. After a failure it sleeps until
// retryAt; only closing ends that sleep early, so a newer picture waits for the same moment and is
// the one then tried.
void Displayboard::writePending()
{
    std::unique_lock<std::mutex> lock(writeMutex);
    while (pending && !closing) {
        // After a refusal the device is tried again at most once a second.
        if (isFailing && writeWake.wait_until(lock, retryAt, [this] { return closing; }))
            return;
        if (!pending)
            return;
        const std::pair<Picture, qint64> picture = *pending;
        pending.reset();
        // Marks the time when pending is already empty but the device has not finished;
        // getIsChanged() still reports the picture as under way.
        writing = true;
        // The device call runs unlocked. refresh() takes writeMutex while holding mutex, so a slow
        // write under this lock would stall every drawing thread.
        lock.unlock();
        const bool shown =
            bizDispBoard.setMatrix(picture.second, picture.first.data(), static_cast<int>(picture.first.size()));
        lock.lock();
        writing = false;
        if (!shown) {
            // Logged for the first failure of a run only, not for each retry.
            if (!isFailing)
                qCritical("LED matrix: the picture could not be written or latched; retrying once a second");
            isFailing = true;
            retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(RETRY_INTERVAL_MS);
            if (!pending)
                pending = picture;  // unless a newer one came meanwhile
            continue;
        }
        if (isFailing)
            qInfo("LED matrix: the picture is latched again");
        isFailing = false;
        lock.unlock();
        // The list holds one QVariant per pixel, so it is built only for a connected receiver. The
        // signal leaves the writer thread with no lock held, so a directly connected slot may draw
        // or refresh.
        if (isSignalConnected(QMetaMethod::fromSignal(&Displayboard::setMatrix))) {
            QVariantList list;
            list.reserve(static_cast<int>(picture.first.size()));
            for (unsigned char p : picture.first)
                list.append(int(p));
            emit setMatrix(QVariant(picture.second), list);
        }
        lock.lock();
    }
}

// While the device refuses a picture the writer's job keeps retrying and does not end, so the wait
// can run into its timeout.
bool Displayboard::waitForMatrix(int timeoutMs)
{
    return writer.waitForIdle(timeoutMs);
}

// The lock spans both steps so that no other thread draws between them, and the reset is not sent,
// so the board gets one picture without a dark one before it.
void Displayboard::fillRed()
{
    QMutexLocker lock(&mutex);
    reset(false);
    fillRect(0, 0, COLUMNS, ROWS, RED, true);
}

void Displayboard::fillGreen()
{
    QMutexLocker lock(&mutex);
    reset(false);
    fillRect(0, 0, COLUMNS, ROWS, GREEN, true);
}

void Displayboard::fillBlue()
{
    QMutexLocker lock(&mutex);
    reset(false);
    fillRect(0, 0, COLUMNS, ROWS, BLUE, true);
}

// Lights a block 2 columns wide and 8 rows high, repeated three times 16 columns apart. Index 10
// gives x = 4 and y = 8: columns 4-5, 20-21 and 36-37 in rows 8 to 15.
void Displayboard::fillSingleDrivers(int driverIndex)
{
    QMutexLocker lock(&mutex);
    reset(false);
    const int x = (driverIndex % 8) * 2;
    const int y = (driverIndex / 8) * 8;
    for (int block = 0; block < 3; ++block)
        fillRectLocked(x + 16 * block, y, 2, 8, WHITE);
    refresh(0);
}

void Displayboard::drawCornice()
{
    QMutexLocker lock(&mutex);
    // The first three sides are drawn without sending; the last call sends the complete frame. The
    // inside keeps its picture.
    fillRect(0, 0, 2, ROWS, WHITE, false);
    fillRect(COLUMNS - 2, 0, 2, ROWS, WHITE, false);
    fillRect(0, 0, COLUMNS, 2, WHITE, false);
    fillRect(0, ROWS - 2, COLUMNS, 2, WHITE, true);
}

// With tod the lamp fills columns 0 to 8 and rows 7 to 15, which leaves the top seven rows free;
// without it, columns 1 to 15 and rows 1 to 15.
void Displayboard::bigLamp(bool tod, int color)
{
    if (tod)
        disc(4, 11, 4, color);
    else
        disc(8, 8, 7, color);
}

// The dot row: radius-2 dots at columns 3, 9, 15, ...; a dot is not drawn
// (nor any after it) once it would reach the time text.
void Displayboard::dots(int count, bool tod, int color)
{
    const int row = tod ? 11 : 7;
    for (int i = 0; i < std::min(count, 8); ++i) {
        const int column = 3 + 6 * i;
        // A dot reaches two columns past its centre, so this keeps at least two free columns
        // before the text. With the text at 22, dots at 3, 9 and 15 are drawn and the one at 21 is
        // not.
        if (startTimeText && column + 4 >= *startTimeText)
            break;
        disc(column, row, 2, color);
    }
}

// Unlike dots() this does not stop at the time text and can clear part of it, so the time has to
// be drawn after the lamps.
void Displayboard::blankDots(int count, bool tod)
{
    const int row = tod ? 11 : 7;
    for (int i = 0; i < std::min(count, 8); ++i)
        disc(3 + 6 * i, row, 2, OFF);
}

// Bars are 9 wide with one column between them; index 4 starts at column 40 and is cut at the
// board's right edge if it reaches it.
void Displayboard::bar(int index, bool tod, int color)
{
    if (tod)
        fillRectLocked(10 * index, 8, 9, 8, color);
    else
        fillRectLocked(10 * index, 0, 9, ROWS, color);
}

void Displayboard::showSema(int mode, bool tod, int semaColor, int yellowPixelsCount, bool isNetTime, bool isOff)
{
    if (semaColor < SEMA_OFF || semaColor > SEMA_ALL)
        return;
    QMutexLocker lock(&mutex);
    const int c = lampColor(semaColor);

    // The idle picture is the same in all modes: three large lamps, or with tod four small ones.
    // SEMA_ALL shows red, yellow and green side by side instead of one colour.
    if (isOff) {
        if (!tod) {
            if (semaColor == SEMA_ALL) {
                disc(8, 8, 7, RED);
                disc(24, 8, 7, YELLOW);
                disc(40, 8, 7, GREEN);
            } else {
                for (int column : {8, 24, 40})
                    disc(column, 8, 7, c);
            }
        } else if (semaColor == SEMA_ALL) {
            disc(14, 11, 4, RED);
            disc(26, 11, 4, YELLOW);
            disc(38, 11, 4, GREEN);
        } else {
            for (int column : {6, 18, 30, 42})
                disc(column, 11, 4, c);
        }
        return;
    }

    switch (mode) {
    case MODE_1:
        bigLamp(tod, c);
        break;
    case MODE_2:
    case MODE_3: {
        int n = yellowPixelsCount;
        // Turns the countdown round: 5 left shows one dot, 1 left shows five. Zero stays zero and
        // means no dots.
        if (mode == MODE_3 && n != 0)
            n = 6 - n;
        if (isNetTime && n >= 4)
            n = 3;
        // Erases what the last count left: the big lamp if it was 0, otherwise that many dots. An
        // unchanged count is only drawn over, which avoids needless blanking.
        if (n != oldYellowPixelsCount) {
            if (oldYellowPixelsCount == 0)
                bigLamp(tod, OFF);
            else
                blankDots(oldYellowPixelsCount, tod);
            oldYellowPixelsCount = n;
        }
        if (isPixelColor(semaColor)) {
            if (tod)
                fillRectLocked(4, 11, 8, 8, OFF);
            else
                fillRectLocked(8, 8, 14, 14, OFF);
            dots(n, tod, c);
        } else if (semaColor == SEMA_GREEN) {
            if (tod)
                fillRectLocked(0, 7, 9, 9, OFF);
            else
                fillRectLocked(0, 0, 16, 16, OFF);
            // Records the five green dots, so a later call with another count knows to blank them.
            oldYellowPixelsCount = 5;
            dots(5, tod, GREEN);
        } else {
            bigLamp(tod, c);
        }
        break;
    }
    case MODE_4: {
        const int row = tod ? 11 : 8, radius = tod ? 4 : 7;
        const int columns[3] = {tod ? 9 : 7, 23, tod ? 37 : 39};
        const int colors[3] = {RED, YELLOW, GREEN};
        // Stays -1 for SEMA_OFF and SEMA_ALL, and then all three lamps are blanked. Otherwise one
        // lamp is filled and the other two are drawn as outlines.
        int lit = -1;
        if (semaColor == SEMA_RED)
            lit = 0;
        else if (semaColor == SEMA_YELLOW || isPixelColor(semaColor))
            lit = 1;
        else if (semaColor == SEMA_GREEN)
            lit = 2;
        for (int i = 0; i < 3; ++i) {
            if (lit < 0)
                disc(columns[i], row, radius, OFF);
            else if (i == lit)
                disc(columns[i], row, radius, colors[i]);
            else
                ring(columns[i], row, radius, colors[i]);
        }
        break;
    }
    case MODE_5: {
        const int n = yellowPixelsCount;
        const bool redOrGreen = semaColor == SEMA_RED || semaColor == SEMA_GREEN;
        if (n == 0 && oldYellowPixelsCount == 0 && isPixelColor(semaColor))
            break;
        if (!(n == 0 && oldYellowPixelsCount == 0 && redOrGreen)) {
            // The bars fill up as the count falls: 5 gives one bar, 4 gives two. Going from 5 to
            // 4, bars 5 down to 2 are blanked and bars 0 and 1 are drawn red.
            const int e = n == 0 ? 0 : 6 - n;
            if (e != oldYellowPixelsCount) {
                if (e < 6)
                    for (int i = 5; i >= std::max(e, 0); --i)
                        bar(i, tod, OFF);
                oldYellowPixelsCount = e;
            }
            if (isPixelColor(semaColor)) {
                for (int i = 0; i < std::min(e, 6); ++i)
                    bar(i, tod, RED);
                break;
            }
        }
        // Red and green ignore the count and light five bars; storing 5 lets the next countdown
        // blank them.
        if (redOrGreen) {
            oldYellowPixelsCount = 5;
            for (int i = 0; i < 5; ++i)
                bar(i, tod, c);
        }
        break;
    }
    case MODE_6:
        // Covers columns 20 to 26, between the start number, cleared up to column 18, and the
        // usual time area from column 27.
        disc(23, tod ? 11 : 7, 3, c);
        break;
    case MODE_7: {
        const int top = tod ? 7 : 0;
        int n = yellowPixelsCount;
        if (isNetTime && n >= 4)
            n = 3;
        if (n != oldYellowPixelsCount) {
            // Clears the time text along with the blocks, so showTime() must follow to bring it
            // back.
            fillRectLocked(0, top, COLUMNS, ROWS - top, OFF);
            oldYellowPixelsCount = n;
        }
        if (isPixelColor(semaColor)) {
            for (int i = 0; i < std::min(n, 8); ++i) {
                const int column = 7 * i;
                // Blocks are 6 wide and start every 7 columns. With the text at 20, those at 0 and
                // 7 are drawn, while 14 + 7 = 21 goes past it and ends the row.
                if (startTimeText && column + 7 > *startTimeText)
                    break;
                fillRectLocked(column, top, 6, ROWS - top, c);
            }
        } else if (semaColor == SEMA_GREEN) {
            fillRectLocked(0, top, COLUMNS, ROWS - top, GREEN);
            oldYellowPixelsCount = 5;
        } else {
            fillRectLocked(0, top, COLUMNS, ROWS - top, c);
        }
        break;
    }
    default:
        break;
    }
}

void Displayboard::drawSmall(int x, int y, const QString& text, int color, int background)
{
    drawText(x, y, text, color, background, DisplayboardEnum::DISP_FONT_SMALL, false);
}

// Draws the time right-aligned so that it ends at column 45: a text 20 wide starts at 46 - 20 =
// 26. That start is kept in startTimeText, where showSema() stops its dots and blocks. An empty
// time clears the area and draws no time text.
void Displayboard::showTime(int mode, bool tod, const boost::optional<qint64>& time, bool isNetTime, int semaColor,
                            const boost::optional<int>& startBib)
{
    QMutexLocker lock(&mutex);
    QString text;
    qint64 t = 0;
    if (time) {
        t = *time;
        // Drops the fraction toward zero, for times before the zero that are not net times:
        // -125000 ticks, -2.5 s, becomes -100000, -2 s.
        if (!isNetTime && t < 0 && t % TICKS_PER_SECOND != 0)
            t = t / TICKS_PER_SECOND * TICKS_PER_SECOND;
        // Hours and minutes for either side of the zero: the sequence time
        // is negative before it.
        const bool overOneHour = t > ONE_HOUR || t < -ONE_HOUR;
        const unsigned format = overOneHour ? 0x2008 : (isNetTime ? 0x2603 : 0x2305);
        text = DateTime::displayTime(t, format).trimmed();
    }
    int color = RED;
    if (semaColor == SEMA_YELLOW || isPixelColor(semaColor))
        color = YELLOW;
    else if (semaColor == SEMA_GREEN)
        color = GREEN;

    const int y = tod ? 8 : 4;
    int w = measureText(text);

    switch (mode) {
    case MODE_1:
        startTimeText = 46 - w;
        fillRectLocked(tod ? 10 : 18, y, tod ? 38 : 30, 8, OFF);
        drawSmall(46 - w, y, text, RED);
        break;
    case MODE_2:
    case MODE_3:
    case MODE_6:
    case MODE_7:
        if (isPixelColor(semaColor)) {
            startTimeText = 46 - w;
            // Clears only from the text's start to two columns past its end, because the dots or
            // blocks stand to the left of it.
            fillRectLocked(46 - w, y, qint64(w) + 2, 8, OFF);
            drawSmall(46 - w, y, text, RED);
        } else if (semaColor == SEMA_GREEN) {
            if (!isNetTime) {
                // The width is measured again because the new text replaces the time for which w
                // was computed.
                text = QStringLiteral("GO");
                w = measureText(text);
            } else {
                color = RED;
            }
            if (mode == MODE_7) {
                // Centred on 48 columns: a width of 11 starts at 18. The green background blends
                // the glyph cells into the field that showSema() filled.
                const int column = (48 - w) / 2;
                startTimeText = column;
                drawSmall(column, y, text, RED, GREEN);
            } else {
                const int previous = startTimeText ? *startTimeText : 46 - w;
                startTimeText = 46 - w;
                fillRectLocked(std::min(previous, 46 - w), y, qint64(w) + 2, 8, OFF);
                drawSmall(46 - w, y, text, color);
            }
        } else if (mode == MODE_7) {
            const int top = tod ? 7 : 0;
            const boost::optional<int> previous = startTimeText;
            startTimeText = 46 - w;
            if (previous && *previous < 46 - w)
                fillRectLocked(*previous, top, qint64(w) + 2, ROWS - top, OFF);
            fillRectLocked(46 - w, top, COLUMNS - (46 - qint64(w)), ROWS - top, OFF);
            drawSmall(46 - w, y, text, RED);
        } else {
            startTimeText = 46 - w;
            if (semaColor == SEMA_OFF)
                fillRectLocked(0, y, COLUMNS, 8, OFF);
            // Both bounds are exclusive, so for times cut to whole seconds the wide area applies
            // from -59 s to -56 s.
            if (mode == MODE_6) {
                // Between 60 s and 55 s before the zero the text is wider.
                if (time && t > -3000000 && t < -2750000)
                    fillRectLocked(18, y, 30, 8, OFF);
                else
                    fillRectLocked(27, y, 21, 8, OFF);
            } else {
                fillRectLocked(tod ? 10 : 18, y, tod ? 38 : 30, 8, OFF);
            }
            drawSmall(46 - w, y, text, RED);
        }
        if (mode == MODE_6) {
            // Cleared on every call, so a start number disappears when none is given.
            fillRectLocked(1, y, 18, 8, OFF);
            if (startBib)
                drawSmall(1, y, QString::number(*startBib), RED);
        }
        break;
    default:
        // The remaining modes show no time, so no stale position may limit what showSema() draws
        // later.
        startTimeText = boost::none;
        break;
    }
}

// Uses the same right edge as showTime() but leaves startTimeText alone, so the dots still keep to
// the last time's position. The range check protects the textColor() table.
void Displayboard::showText(int mode, bool tod, const QString& text, int semaColor)
{
    if (semaColor < SEMA_OFF || semaColor > SEMA_ALL)
        return;
    QMutexLocker lock(&mutex);
    const int t = textColor(semaColor);
    const int w = measureText(text);
    const int y = tod ? 8 : 4;
    switch (mode) {
    case MODE_1:
        fillRectLocked(tod ? 10 : 18, y, tod ? 38 : 30, 8, OFF);
        drawSmall(46 - w, y, text, t);
        break;
    case MODE_2:
    case MODE_3:
    case MODE_6:
    case MODE_7:
        if (isPixelColor(semaColor)) {
            fillRectLocked(46 - w, y, w, 8, OFF);
            drawSmall(46 - w, y, text, RED);
        } else if (semaColor == SEMA_GREEN) {
            fillRectLocked(46 - w, y, w, 8, OFF);
            drawSmall(46 - w, y, text, GREEN);
        } else {
            fillRectLocked(10, y, 38, 8, OFF);
            drawSmall(46 - w, y, text, RED);
        }
        break;
    default:
        break;
    }
}

void Displayboard::showTimeOfDay(int, const QString& time, bool)
{
    QMutexLocker lock(&mutex);
    // Either callback may be unset; the defaults are then row 4 and green. Both run with mutex
    // held, so they must not wait for another thread that is drawing. Row 0 keeps the text in rows
    // 0 to 6, above the lamps drawn with tod.
    const bool inTiming = provider.isInTimingMenu ? provider.isInTimingMenu() : false;
    const int color = provider.timeColor ? provider.timeColor() : GREEN;
    drawSmall(1, inTiming ? 0 : 4, time, color);
}

// Clears from the remembered start to the right edge, then forgets it. If no time is remembered
// the picture stays as it is.
void Displayboard::resetStartTimeText(bool tod)
{
    QMutexLocker lock(&mutex);
    if (startTimeText)
        fillRectLocked(*startTimeText, tod ? 8 : 4, COLUMNS - qint64(*startTimeText), 8, OFF);
    startTimeText = boost::none;
}

// The byte array is a deep copy, so it stays valid and unchanged while drawing goes on.
QByteArray Displayboard::picture() const
{
    QMutexLocker lock(&mutex);
    return QByteArray(reinterpret_cast<const char*>(pixels.data()), static_cast<int>(pixels.size()));
}

int Displayboard::pixel(int x, int y) const
{
    if (x < 0 || x >= COLUMNS || y < 0 || y >= ROWS)
        return -1;
    QMutexLocker lock(&mutex);
    return pixels[static_cast<size_t>(y * COLUMNS + x)];
}

// True from the first drawing until the device has taken the picture: drawn, waiting or being
// written. A refused picture goes back to pending under the same lock that clears writing, so
// there is no false gap between tries.
bool Displayboard::getIsChanged() const
{
    QMutexLocker lock(&mutex);
    std::lock_guard<std::mutex> write(writeMutex);
    return isChanged || pending || writing;
}

int Displayboard::getOldYellowPixelsCount() const
{
    QMutexLocker lock(&mutex);
    return oldYellowPixelsCount;
}

boost::optional<int> Displayboard::getStartTimeText() const
{
    QMutexLocker lock(&mutex);
    return startTimeText;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
