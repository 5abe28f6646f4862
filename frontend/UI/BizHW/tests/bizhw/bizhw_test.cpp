/*
 * Runs the hardware helpers against plain files in a temporary folder, so no device is needed. The
 * fixture gives each test a fresh folder and captures critical log messages, which lets tests
 * count how often a failed open was reported. Rewriting a file plays the part of the device
 * changing its value, while an injected clock and setter replace real time and the timing daemon.
 */
#include "BizHW.h"
#include "BizLED.h"
#include "Timer10ms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Vt::Korvex::BizHW;

namespace {

QStringList g_critical;

// A message handler is a plain function without captures, so the messages go to a global list.
// Other message types are swallowed while it is installed.
void captureCritical(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg)
        g_critical << message;
}

class BizHWTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The list outlives a single test, so messages of an earlier one must be cleared before
        // anything is counted.
        g_critical.clear();
        previous = qInstallMessageHandler(captureCritical);
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // Truncates an existing file in place instead of replacing it, so a descriptor already open on
    // it sees the new content.
    QString write(const char* name, const QByteArray& content)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }

    QTemporaryDir dir;
    QtMessageHandler previous = nullptr;
};

TEST_F(BizHWTest, IdentityFiles)
{
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // The initializers run in order, so the appBuildDate() rows can read the v1 and v2 files
    // written by the rows before them. A serial number is padded to six characters but not cut:
    // "42" becomes "000042" and seven digits stay as they are.
    const struct {
        QString value;
        const char* expected;
    } cases[] = {
        {serialNumber(write("serial1", "42\n")), "000042"},
        {serialNumber(write("serial2", "1234567\nignored\n")), "1234567"},
        {serialNumber(missing), ""},
        {hostname(write("host", "cadrix-000042\n")), "cadrix-000042"},
        {hostname(missing), ""},
        {versionNumber(write("v1", "1.2.3\n2025-01-20\n")), "1.2.3"},
        {appBuildDate(dir.filePath(QStringLiteral("v1"))), "2025-01-20"},
        {versionNumber(write("v2", "1.2.3\n")), "1.2.3"},
        {appBuildDate(dir.filePath(QStringLiteral("v2"))), ""},
        {versionNumber(missing), ""},
        {osBuildDate(write("build", "202501201530\n")), "2025-01-20 15:30"},
        // One date or "unknown", never a zeroed date.
        {osBuildDate(missing), "unknown"},
        {osBuildDate(write("build-empty", "")), "unknown"},
        {osBuildDate(write("build-text", "not a date\n")), "unknown"},
        {osBuildDate(write("build-month", "202513201530\n")), "unknown"},
        {osBuildDate(write("build-short", "20250120\n")), "unknown"},
        {osBuildDate(write("build-trailing", "202501201530x\n")), "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.toStdString(), c.expected);
}

TEST_F(BizHWTest, TickCounterReadsEachTimeFromTheStart)
{
    const QString path = write("ticks", "81234567890\n");
    TickCounter counter(path);
    EXPECT_EQ(counter.read(), 81234567890LL);
    // The counter keeps its descriptor from the first read. The new value is seen because read()
    // uses pread at offset 0, whatever was read before.
    write("ticks", "81234567895\n");
    EXPECT_EQ(counter.read(), 81234567895LL);
    write("ticks", "");
    EXPECT_EQ(counter.read(), -1);
    write("ticks", "garbage");
    EXPECT_EQ(counter.read(), -1);
    // Empty or unparsable content gives -1 without a log line; a failed open is what gets logged.
    EXPECT_TRUE(g_critical.isEmpty());
}

// A missing device is logged and tried again, but at most once per
// interval; once it appears the reader uses it.
TEST_F(BizHWTest, MissingTickDeviceIsRetriedAtALimitedRate)
{
    const QString path = dir.filePath(QStringLiteral("ticks"));
    // The failed attempt happens at 1000. At 5999 only 4999 ms have passed, so the existing file
    // is still not opened and nothing is logged; at 6000 the interval is complete and the open
    // succeeds.
    qint64 now = 1000;
    TickCounter counter(path, [&] { return now; });
    EXPECT_EQ(counter.read(), -1);
    EXPECT_EQ(counter.read(), -1);
    EXPECT_EQ(g_critical.size(), 1);

    write("ticks", "5000\n");
    now += TickCounter::REOPEN_INTERVAL_MS - 1;
    EXPECT_EQ(counter.read(), -1);
    EXPECT_EQ(g_critical.size(), 1);
    now += 1;
    EXPECT_EQ(counter.read(), 5000);
    EXPECT_TRUE(counter.isOpen());
}

// Descriptor 0 is a valid one: with standard input closed the device may
// get it, and must still be used.
TEST_F(BizHWTest, DescriptorZeroIsAValidDevice)
{
    const QString path = write("ticks", "777\n");
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    // open() returns the lowest free descriptor, which is 0 once standard input is closed. The
    // results are stored first and checked after standard input is back.
    TickCounter counter(path);
    const qint64 first = counter.read();
    const qint64 second = counter.read();
    const bool open = counter.isOpen();
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    EXPECT_EQ(first, 777);
    EXPECT_EQ(second, 777);
    EXPECT_TRUE(open);
}

TEST_F(BizHWTest, SettingGoesToTheSetterAndFailuresAreFalse)
{
    struct Call {
        qint64 abs, rel;
        bool useAbs;
    };
    std::vector<Call> calls;
    // The file does not exist, which does not matter because set() goes straight to the setter and
    // does not open the device. The empty clock selects the built-in one.
    TickCounter counter(dir.filePath(QStringLiteral("ticks")), {}, [&](qint64 a, qint64 r, bool u) {
        calls.push_back({a, r, u});
        return true;
    });
    EXPECT_TRUE(counter.set(100, 5, false));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].abs, 100);
    EXPECT_EQ(calls[0].rel, 5);
    EXPECT_FALSE(calls[0].useAbs);

    // set() catches the exception and turns it into false, the same answer as a setter that
    // refuses.
    counter.setSetter([](qint64, qint64, bool) -> bool { throw std::runtime_error("chronod gone"); });
    EXPECT_FALSE(counter.set(1, 0, true));
    counter.setSetter([](qint64, qint64, bool) { return false; });
    EXPECT_FALSE(counter.set(1, 0, true));
}

TEST_F(BizHWTest, Timer10msConsumesTheCountAndTicks)
{
    const QString path = write("timerirq", "10");
    Timer10ms timer(nullptr, path);
    EXPECT_TRUE(timer.isOpen());
    QSignalSpy spy(&timer, &Timer10ms::timeout);
    // The slot is private and a regular file raises no priority data, so it is invoked by name.
    // The second call shows that reaching the end of the file does not stop further ticks.
    ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "onActivated"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "onActivated"));
    EXPECT_EQ(spy.size(), 2);
    timer.stop();
    timer.start();
}

TEST_F(BizHWTest, Timer10msRetriesAMissingDevice)
{
    const QString path = dir.filePath(QStringLiteral("timerirq"));
    // The constructor tries once and logs the failure, then a 20 ms timer takes over.
    Timer10ms timer(nullptr, path, 20);
    EXPECT_FALSE(timer.isOpen());
    EXPECT_EQ(g_critical.size(), 1);
    write("timerirq", "0");
    // The retry timer fires only while events are processed. The loop ends as soon as the file is
    // open, and the limit of 500 passes keeps a failure from hanging the test.
    for (int i = 0; i < 500 && !timer.isOpen(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_TRUE(timer.isOpen());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker tells a file that cannot be opened from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST_F(BizHWTest, StatusLedBlinksAndSwitchesOff)
{
    const QString green = dir.filePath(QStringLiteral("pca963x:led_green"));
    // Just the green LED's folder is created; its attribute files come from the writes themselves.
    ASSERT_TRUE(QDir().mkpath(green));
    BizLED led(dir.path());
    led.blink(BizLED::STATUS_GREEN);
    // blink() writes brightness twice, 0 and then 127, and the file shows the last value.
    const std::pair<const char*, const char*> expected[] = {
        {"trigger", "timer"}, {"delay_on", "250"}, {"delay_off", "750"}, {"brightness", "127"}};
    for (const auto& [attribute, value] : expected)
        EXPECT_EQ(readFile(green + QLatin1Char('/') + QLatin1String(attribute)), QByteArray(value)) << attribute;
    led.switchOff(BizLED::STATUS_GREEN);
    EXPECT_EQ(readFile(green + QStringLiteral("/brightness")), QByteArray("0"));
    // Only the green LED was touched; a missing LED is logged by the writer, nothing thrown.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pca963x:led_red"))));
    led.switchOff(BizLED::STATUS_RED);
}

TEST_F(BizHWTest, BacklightValues)
{
    BizDisplay display(dir.path());
    EXPECT_EQ(display.maxBrightness(), 0);  // no attribute
    write("max_brightness", "255\n");
    EXPECT_EQ(display.maxBrightness(), 255);
    // A lone newline is not empty text, so this reaches the number conversion and fails there,
    // unlike the missing file above.
    write("max_brightness", "\n");
    EXPECT_EQ(display.maxBrightness(), 0);
    write("max_brightness", "70000\n");
    EXPECT_EQ(display.maxBrightness(), 0);
    display.setBrightness(128);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("brightness"))), QByteArray("128"));
}

}  // namespace

int main(int argc, char** argv)
{
    // The retry test needs an application object for its timer and event processing, so it is made
    // before the tests run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
