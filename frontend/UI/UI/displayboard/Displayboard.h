// The one drawing surface of the start light's LED matrix: an in-memory
// picture of 16 by 48 pixels, primitives, the start-light layouts and the
// test patterns; refresh() hands the picture to the matrix's own writer
// thread when it changed.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <boost/optional.hpp>

#include <array>
#include <functional>
#include <memory>

#include "DisplayboardConstants.h"
#include "FacadeWorker.h"
#include "bizdisplayboard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Vt {
namespace Korvex {
namespace UI {

// What the layouts read of the application.
struct DisplayboardProvider {
    std::function<bool()> isInTimingMenu;
    std::function<int()> timeColor;  // a DisplayboardColor
};

class Displayboard : public QObject
{
    Q_OBJECT
public:
    static const int ROWS = 16;
    static const int COLUMNS = 48;

    using SinkFactory = std::function<std::unique_ptr<BizHW::LedMatrixSink>()>;

    // Opens "/dev/ledmem" (throws kv8::SysException when it cannot), unless a
    // sink factory was installed for the process.
    explicit Displayboard(QObject* parent = nullptr);
    explicit Displayboard(std::unique_ptr<BizHW::LedMatrixSink> sink, QObject* parent = nullptr);
    ~Displayboard() override;

    // Test seam of the default construction; an empty factory restores the device.
    static void setSinkFactory(SinkFactory factory);
    // Without a provider the time of day goes to row 4 in green.
    void setProvider(DisplayboardProvider provider);

    // Primitives. Pixels outside the matrix are never drawn.
    void fillRect(int x, int y, int width, int height, int foregroundColor, bool sendPixels);
    void resetRect(int x, int y, int width, int height, int foregroundColor, bool sendPixels);
    Q_INVOKABLE void reset(bool sendPixels);
    Q_INVOKABLE void reset();
    void fillCircle(int x0, int y0, int radius, int foregroundColor, bool onlyBorder, bool sendPixels);
    void drawText(int x, int y, const QString& text, int foregroundColor, int backgroundColor,
                  DisplayboardEnum::DisplayboardFont displayboardFont, bool sendPixels);
    int measureText(const QString& text);
    // Hands the picture to the matrix's writer when it changed (true) and
    // returns at once: no caller waits for a write or a latch, which the
    // firmware may leave unanswered for 100 ms. A picture the device refused
    // stays pending and is tried again at most once a second, or replaced
    // by a newer one; false when nothing changed.
    bool refresh(qint64 showTime = 0);
    static constexpr int RETRY_INTERVAL_MS = 1000;
    // Tests and shut-down: true once every picture handed over has reached
    // the matrix (false while the device refuses).
    bool waitForMatrix(int timeoutMs);

    // Test patterns and the frame; each refreshes.
    Q_INVOKABLE void fillRed();
    Q_INVOKABLE void fillGreen();
    Q_INVOKABLE void fillBlue();
    Q_INVOKABLE void fillSingleDrivers(int driverIndex);
    Q_INVOKABLE void drawCornice();

    // Start-light layouts (mode: a visualization mode 0-6); they do not refresh.
    void showSema(int mode, bool isShowingTimeOfDay, int semaColor, int yellowPixelsCount, bool isNetTime,
                  bool isOff);
    void showTime(int mode, bool isShowingTimeOfDay, const boost::optional<qint64>& time, bool isNetTime,
                  int semaColor, const boost::optional<int>& startBib);
    void showText(int mode, bool isShowingTimeOfDay, const QString& text, int semaColor);
    void showTimeOfDay(int mode, const QString& time, bool isSequenceActive);
    void resetStartTimeText(bool isShowingTimeOfDay);

    // The picture, row-major, one colour byte per pixel.
    QByteArray picture() const;
    int pixel(int x, int y) const;
    // The picture differs from what the matrix shows: changed since the
    // last refresh, or handed over and not yet latched.
    bool getIsChanged() const;
    int getOldYellowPixelsCount() const;
    boost::optional<int> getStartTimeText() const;

signals:
    // After every refresh that reached the matrix: the time given and the pixels.
    void setMatrix(QVariant time, QVariantList pixelData);

private:
    void fillRectLocked(qint64 x, qint64 y, qint64 width, qint64 height, int color);
    void disc(int x0, int y0, int radius, int color);
    void ring(int x0, int y0, int radius, int color);
    void bigLamp(bool isShowingTimeOfDay, int color);
    void dots(int count, bool isShowingTimeOfDay, int color);
    void blankDots(int count, bool isShowingTimeOfDay);
    void bar(int index, bool isShowingTimeOfDay, int color);
    void drawSmall(int x, int y, const QString& text, int color, int background = DisplayboardEnum::DISP_COLOR_OFF);
    void writePending();

    using Picture = std::array<unsigned char, ROWS * COLUMNS>;

    mutable QRecursiveMutex mutex;
    BizHW::BizDisplayboard bizDispBoard;
    DisplayboardProvider provider;
    Picture pixels{};
    bool isChanged = false;
    int oldYellowPixelsCount = 0;
    boost::optional<int> startTimeText;

    // The writer's side, under writeMutex (taken inside mutex, never the
    // other way round): the picture waiting for the device, and the retry.
    mutable std::mutex writeMutex;
    std::condition_variable writeWake;
    boost::optional<std::pair<Picture, qint64>> pending;
    bool writing = false;
    bool isFailing = false;  // the last write or latch failed (logged once per streak)
    bool closing = false;
    std::chrono::steady_clock::time_point retryAt;
    FacadeWorker writer{QStringLiteral("LED matrix")};  // last: stopped first
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
