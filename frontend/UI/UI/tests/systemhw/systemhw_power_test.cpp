// The system facade's power side against the voltd stand-in, a chronod
// double, a temporary sysfs tree and a fake sound card: tones, volume,
// matrix brightness, battery values, calibration, power save, the touch
// listener, the timed outputs and the start-up.
#include "ChronodOutputs.h"
#include "GuiProbe.h"
#include "LumoraEnum.h"
#include "RepDouble.h"
#include "ReturnsWhileHeld.h"
#include "SystemHw.h"
#include "SystemHwPlatform.h"
#include "Wait.h"
#include "hubd_double.h"
#include "voltdsim.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTouchEvent>
#include <QTranslator>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace Vt::Korvex::UI;
using voltdsim::VoltdModel;
using voltdsim::VoltdSim;

namespace {

// Streams numbered in the order the facade makes its players; each counts
// how often its tone began. While held, every write waits for the test's
// next step: a player asked to play meanwhile begins its tone again at that
// step, however late its thread runs.
struct ToneCard {
    // Guards the counters and flags below, which the test's thread shares with the threads that
    // call write().
    std::mutex mutex;
    // Signalled by next() and release(). Writers test a condition under the mutex, so a wake-up
    // that comes for nothing does no harm.
    std::condition_variable stepped;
    // One slot per stream, at the index the stream was given: starts[7] counts the tones begun by
    // the eighth player made.
    std::vector<int> starts;
    int made = 0;
    bool held = false;
    // A held writer notes this number on entry and leaves once it differs. A writer that wakes
    // late still sees that its step has passed.
    unsigned step = 0;
    int waiting = 0;  // writes waiting for the current step

    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
    }
    // Lets blocked writes return and later ones pass straight through. A writer blocked in write()
    // has no other way out than this or next().
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        stepped.notify_all();
    }
    // Each waiting write goes on; each player then writes once more.
    void next()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++step;
            // The writers don't count themselves out, so the count is cleared here, under the same
            // lock as the new step. From then on waitingWrites() counts writes of the new step
            // alone, and reaching 12 again means that twelve new writes have arrived.
            waiting = 0;
        }
        stepped.notify_all();
    }
    int waitingWrites()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }

    // The returned callable and the streams it makes keep a plain pointer to this card, so the
    // card has to outlive every player built from it.
    PcmFactory factory()
    {
        return [this] {
            // The lock covers both the new slot and the number taken from made, so two players
            // made at the same moment can't end up with each other's counter.
            std::lock_guard<std::mutex> lock(mutex);
            starts.push_back(0);
            return std::make_unique<Stream>(this, made++);
        };
    }
    std::vector<int> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }
    // Recognises the beginning of a tone by its buffer address. The first address ever written is
    // remembered, and each write from that address counts as a start: writes at p, p+441, p make
    // two starts. This relies on a player sending its tone from the same memory each time.
    class Stream : public PcmStream
    {
    public:
        Stream(ToneCard* card, int index) : card(card), index(index) {}
        Params open() override { return {1, 44100, 441, 10000}; }
        long write(const qint16* samples, unsigned long frames) override
        {
            // Taken before the lock because it belongs to this stream alone; the test's thread
            // reads the counters, not this pointer.
            if (!first)
                first = samples;
            std::unique_lock<std::mutex> lock(card->mutex);
            if (samples == first)
                ++card->starts[size_t(index)];
            if (card->held) {
                // Read under the lock, before waiting. A next() that comes after this point
                // changes the card's step and so ends the wait, even if its notification arrives
                // before this thread sleeps.
                const unsigned step = card->step;
                ++card->waiting;
                // Waiting gives up the mutex, so the other players can enter write() and the test
                // can read the counters while this one stands still.
                card->stepped.wait(lock, [&] { return !card->held || card->step != step; });
            }
            // Reports the whole buffer as played and takes no time over it, so an unheld tone ends
            // as fast as its thread can write.
            return long(frames);
        }
        void recover(long) override {}

    private:
        ToneCard* card;
        int index;
        const qint16* first = nullptr;
    };
};

// Builds the surroundings in SetUp() and leaves the facade to each test, since many change
// platform, voltd's values or the settings file first. make() then builds the facade, with or
// without init(). Tests that go without init() drive single methods from a known state.
class SystemHwPowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The clients' time-out in milliseconds, handed over as an application property. Two tests
        // on silent daemons raise it far above the time they wait, so that a time-out can't pass
        // for a request cut short.
        qApp->setProperty("MQ_TIMEOUT", 1000);
        QDir root(dir.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("leds/pca963x:led_green")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("backlight")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("tu/config")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("iio")));
        // put() contains assertions, and a fatal one leaves put() alone, not its caller. The
        // wrapper carries the stop over to this function; the tests do the same.
        ASSERT_NO_FATAL_FAILURE(put("backlight/max_brightness", "255\n"));
        ASSERT_NO_FATAL_FAILURE(put("tu/config/led_brightness", "44\n"));
        ASSERT_NO_FATAL_FAILURE(put("iio/in_illuminance_input", "0\n"));
        // With * as the port, ZeroMQ picks a free one, so test programs can run side by side. The
        // addresses really bound are read back below.
        voltd = std::make_unique<VoltdSim>("tcp://127.0.0.1:*", "tcp://127.0.0.1:*");
        rt::placeIn(platform, root);
        platform.voltd = kv8zmq::Address{voltd->rpcEndpoint(), voltd->pubEndpoint()};
        platform.chronod = chronod.address();
        platform.pcm = card.factory();
    }
    void TearDown() override
    {
        // The players are let go before the facade is destroyed. A test that stopped at an
        // assertion while the card was held would otherwise leave their threads blocked in
        // write().
        card.release();
        hw.reset();
        // An invalid QVariant removes the dynamic property, so the time-out doesn't carry over
        // into the next test.
        qApp->setProperty("MQ_TIMEOUT", QVariant());
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Returns void because the ASSERT macros need that. Truncating matters where a shorter text
    // follows a longer one, such as 0 after 20000.
    void put(const char* name, const QByteArray& text)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray read(const char* name) const
    {
        // An unreadable file gives a text no driver value equals, so a comparison fails with a
        // telling message instead of matching an empty file.
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Opens the ini file anew for each lookup. QSettings objects on the same file in one process
    // see each other's changes at once, so a value shows here without waiting for it to reach the
    // disk.
    QVariant stored(const QString& key) const { return QSettings(path("Lumora.ini"), QSettings::IniFormat).value(key); }
    void store(const QString& key, const QVariant& value)
    {
        QSettings s(path("Lumora.ini"), QSettings::IniFormat);
        s.setValue(key, value);
    }

    SystemHw* make(bool init = true)
    {
        // The new facade is built before the assignment destroys the old one, so for a moment both
        // exist. Tests that need the old one gone first, for instance before they change its
        // files, call hw.reset() themselves. Changes to platform count from the next make().
        hw = std::make_unique<SystemHw>(nullptr, platform);
        // The hooks are set before init(), so whatever the start-up reports already lands in the
        // test's lists and no real dialog is opened.
        hw->showMessageBox = [this](const QString& text, int) { boxes << text; };
        // As the message box: the question returns at once, the answer comes
        // from the event loop.
        hw->askSure = [this](const QString& question, std::function<void(bool)> answer) {
            questions << question;
            // The answer is fixed when the question is asked: a later change of sureAnswer doesn't
            // reach a question already open. Both values are copied because the timer fires after
            // this call has returned.
            QTimer::singleShot(0, [answer, yes = sureAnswer] { answer(yes); });
        };
        hw->isStartUpComplete = [this] { return startUpComplete; };
        if (init) {
            hw->init();
            EXPECT_TRUE(settled());
        }
        return hw.get();
    }

    // Asks as the test settings page does; the facade's answer once the
    // operator has given it.
    bool activate()
    {
        // Created before the question is asked. With the supply connected the refusal may be
        // signalled during the call itself, and a later spy would miss it.
        QSignalSpy answered(hw.get(), &SystemHw::batteryCalibrationActivated);
        hw->activateBatteryCalibration();
        if (!rt::waitFor([&] { return answered.count() == 1; })) {
            ADD_FAILURE() << "the calibration was never answered";
            // The recorded failure matters more than the value: a caller that expects false would
            // otherwise take a missing answer for a refusal.
            return false;
        }
        return answered.at(0).at(0).toBool();
    }

    // Every request to voltd sent has been answered and applied here.
    bool settled() { return rt::waitFor([&] { return hw->voltdSettled(); }, 20000); }

    // voltd's events reach the facade from here on: its subscription may join
    // after the first publications, so a harmless value is changed until heard.
    bool eventsHeard()
    {
        return rt::waitFor(
            [&] {
                // The value this round changes to: a facade made anew reads
                // the last round's value at start, without any event.
                const int next = hw->batteryPercent() == 41 ? 42 : 41;
                voltd->setValue("battPerc", next);
                // Short rounds inside a long limit: a publication lost before the subscription
                // joined costs 200 ms, then the next round tries again. Afterwards the battery
                // stands at 41 or 42, so a test that needs another percentage has to set it after
                // this.
                return rt::waitFor([&] { return hw->batteryPercent() == next; }, 200);
            },
            15000);
    }

    // Members are destroyed from the last to the first. A facade still present would go before the
    // platform, the card, the daemons and this directory, all of which it uses.
    QTemporaryDir dir;
    kv8test::HubdDouble hubd;  // answers everything, so that no request to it lasts
    std::unique_ptr<VoltdSim> voltd;
    rt::ChronodOutputs chronod;
    ToneCard card;
    // What the next facade is built from. Tests redirect single addresses here before they call
    // make().
    SystemHw::Platform platform;
    std::unique_ptr<SystemHw> hw;
    // The texts shown and the questions asked since the test began. make() doesn't clear them, so
    // tests with several facades clear the list or look at its last entry.
    QStringList boxes, questions;
    bool sureAnswer = true;
    bool startUpComplete = true;
};

// The largest signed 64-bit value, 2^63 - 1. setDigitalPin() sends it ahead of the new pins and
// the new time, so no old trigger time stands while the pins change; disableDigitalOut() sends it
// alone.
const std::string DISARM = "SetOutputTriggerTime 9223372036854775807";

// Every player is held in the middle of its tone, so a tone asked shows as
// its player beginning again at the next step, and a player asked by
// mistake shows the same way, whenever its thread runs.
TEST_F(SystemHwPowerTest, SoundPlaysOnlyTheTableEntryOfBothValues)
{
    make(false);
    // The twelve streams must exist before the card is held and their numbers used. The table
    // below is in the same order, so its row 7, 922/300, belongs to player 7.
    ASSERT_TRUE(rt::waitFor([&] { return card.taken().size() == 12; }));
    const std::pair<uint, uint> table[] = {{1250, 300}, {1000, 300}, {750, 300},   {3686, 300},
                                           {2800, 300}, {2800, 1000}, {3000, 300}, {922, 300},
                                           {460, 300},  {1840, 1000}, {460, 1000}, {2000, 300}};
    // Held before the first tone is asked, so each player stops in its very first write and none
    // can finish its tone early.
    card.hold();
    for (const auto& t : table)
        hw->setSound(t.first, t.second);
    ASSERT_TRUE(rt::waitFor([&] { return card.waitingWrites() == 12; }));
    // One start for each player: every pair of the table found its own player and none was asked
    // twice.
    EXPECT_EQ(card.taken(), std::vector<int>(12, 1));
    struct Case {
        uint freq, duration;
        int player;  // -1: nothing plays
    };
    // The near misses matter most. 922/301 differs in one value; 1000/1000 has two values that
    // both occur in the table, but not together. 2800/1000 and 460/1000 share their frequency with
    // a 300 ms entry, so the duration has to choose players 5 and 10.
    const Case cases[] = {{922, 300, 7}, {922, 301, -1}, {440, 300, -1}, {2000, 300, 11}, {1250, 300, 0},
                          {2800, 1000, 5}, {460, 1000, 10}, {1000, 1000, -1}};
    for (const auto& c : cases) {
        const auto before = card.taken();
        hw->setSound(c.freq, c.duration);
        card.next();
        // With twelve writes waiting again, no thread can begin a tone, so the counters stand
        // still while they are compared. After 922/300 player 7 goes from 1 to 2 and the others
        // stay at 1, since they merely went on with their tone. The tones must last more writes
        // than there are cases, or fewer than twelve would come back.
        ASSERT_TRUE(rt::waitFor([&] { return card.waitingWrites() == 12; })) << c.freq << "/" << c.duration;
        const auto after = card.taken();
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(after[size_t(i)] - before[size_t(i)], i == c.player ? 1 : 0)
                << c.freq << "/" << c.duration << " player " << i;
    }
    card.release();
}

TEST_F(SystemHwPowerTest, VolumeGoesToTheCardAndIsStored)
{
    const QString log = path("mixer.log");
    // The variable makes the mixer keep a log of what it sets. It is taken away again below, so
    // later tests in this process don't write to it.
    qputenv("KV8_MIXER_LOG", log.toLocal8Bit());
    make(false);
    QSignalSpy changed(hw.get(), &SystemHw::outputSoundVolumeChanged);
    hw->setOutputSoundVolume(55);
    hw->setOutputSoundVolume(55);   // no signal, the card is set again
    hw->setOutputSoundVolume(150);  // refused
    hw->setOutputSoundVolume(-1);   // refused
    qunsetenv("KV8_MIXER_LOG");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(hw->getOutputSoundVolume(), 55);
    EXPECT_EQ(stored(QStringLiteral("OutputSoundVolume")).toInt(), 55);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The last entry is the one for 55. Had 150 or -1 reached the card, the log would end with
    // another value.
    EXPECT_TRUE(f.readAll().endsWith("Master 109\n"));
}

// Integer halves: 57 gives 28, and 1 gives 0, which is raised to 1. The lower bound keeps the
// matrix from being written as 0.
TEST_F(SystemHwPowerTest, MatrixBrightnessIsHalfThePercentAtLeastOne)
{
    make(false);
    const std::pair<quint16, const char*> cases[] = {{0, "1"}, {1, "1"}, {3, "1"}, {100, "50"}, {57, "28"}};
    for (const auto& [percent, written] : cases) {
        hw->sendBrightness(percent);
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray(written)) << percent;
    }
}

// Shows the shape of the regulation by its results: a far level is approached by one big jump (0
// to 50, 100 to 40), then by tens, and the last stretch by ones. A repeated last number shows that
// the level rests once it has arrived.
TEST_F(SystemHwPowerTest, AutomaticStepsTowardsTheAmbientLevel)
{
    struct Case {
        const char* ambient;
        quint16 start;
        std::vector<int> steps;
    };
    // The last four rows sit on the borders of the sensor scale. At 2300 the level climbs to 10,
    // at 2299 it sinks to 1; at 18227 it stays at 100, at 18226 it begins to go down.
    const Case cases[] = {
        {"20000\n", 0, {50, 60, 70, 80, 90, 100, 100}},
        {"1000\n", 100, {40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1}},
        {"2300\n", 7, {8, 9, 10, 10}},
        {"2299\n", 4, {3, 2, 1, 1}},
        {"18227\n", 100, {100}},
        {"18226\n", 100, {99, 98}},
    };
    for (const auto& c : cases) {
        make(false);
        hw->setBrightnessMode(LumoraEnum::AUTO_BRIGHTNESS);
        ASSERT_NO_FATAL_FAILURE(put("iio/in_illuminance_input", c.ambient));
        // Set after the mode switch, because switching to automatic starts the level at 0 and
        // would overwrite the row's own start.
        hw->ambientLightBrightness = c.start;
        // Ten samples first: nothing moves before the eleventh second.
        for (int i = 0; i < 10; ++i)
            hw->ambientLightStep();
        EXPECT_EQ(hw->getBrightness(), c.start) << c.ambient;
        std::vector<int> seen;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            hw->ambientLightStep();
            seen.push_back(hw->getBrightness());
        }
        EXPECT_EQ(seen, c.steps) << c.ambient;
        // Where the level never moved, nothing need have been written, so the matrix file is
        // checked just for rows that ended elsewhere: 98 gives 49, and 1 gives 1 rather than 0.
        if (seen.back() != c.start) {
            EXPECT_EQ(read("tu/config/led_brightness").toInt(), std::max(1, seen.back() / 2)) << c.ambient;
        }
    }
}

TEST_F(SystemHwPowerTest, ManualModeSamplesButDoesNotStep)
{
    make(false);
    ASSERT_NO_FATAL_FAILURE(put("iio/in_illuminance_input", "20000\n"));
    QSignalSpy changed(hw.get(), &SystemHw::brightnessChanged);
    // Two more than the ten samples needed, so an automatic mode would have stepped here.
    for (int i = 0; i < 12; ++i)
        hw->ambientLightStep();
    EXPECT_EQ(changed.count(), 0);
    // Switched to automatic, it steps at the next second.
    hw->setBrightnessMode(LumoraEnum::AUTO_BRIGHTNESS);
    hw->ambientLightStep();
    // Straight to 50 at the first step, because the samples gathered in manual mode count. A
    // facade that sampled in automatic mode alone would still stand at 0.
    EXPECT_EQ(hw->getBrightness(), 50);
    // The one signal comes from the step; the mode switch itself announces no new brightness.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SystemHwPowerTest, StartUpBrightness)
{
    struct Case {
        const char* what;
        QVariant stored;
        const char* driver;  // nullptr: unreadable
        int brightness;
        const char* written;
    };
    // A stored 0 means that the driver is asked: its 44 is half the percentage, so the brightness
    // becomes 88, and 88 / 2 writes 44 back. If the driver can't be read, 100 is taken. A stored
    // 1, like no value at all, gives 0, which the matrix gets as 1. A stored 1000 counts as
    // nothing stored.
    const Case cases[] = {
        {"stored 0, driver 44", 0, "44\n", 88, "44"},
        {"stored 0, driver unreadable", 0, nullptr, 100, "50"},
        {"stored 1", 1, "44\n", 0, "1"},
        {"nothing stored", QVariant(), "44\n", 0, "1"},
        {"stored 60", 60, "44\n", 60, "30"},
        {"stored 1000 (ignored)", 1000, "44\n", 0, "1"},
    };
    for (const auto& c : cases) {
        // The settings file outlives the facades of this test. Without the removal, the row with
        // nothing stored would find the value of an earlier row.
        QFile::remove(path("Lumora.ini"));
        if (c.stored.isValid())
            store(QStringLiteral("Brightness"), c.stored);
        if (c.driver)
            ASSERT_NO_FATAL_FAILURE(put("tu/config/led_brightness", c.driver));
        else
            QFile::remove(path("tu/config/led_brightness"));
        make();
        EXPECT_EQ(hw->getBrightness(), c.brightness) << c.what;
        EXPECT_EQ(hw->getAmbientLightBrightness(), c.brightness) << c.what;
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray(c.written)) << c.what;
        // The old facade goes before the next row rewrites the files; make() alone would destroy
        // it after the new one has read them.
        hw.reset();
    }
}

TEST_F(SystemHwPowerTest, BrightnessSettersAndModeSwitch)
{
    make(false);
    QSignalSpy changed(hw.get(), &SystemHw::brightnessChanged);
    QSignalSpy modeChanged(hw.get(), &SystemHw::brightnessModeChanged);
    hw->setBrightness(70);
    EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("35"));
    EXPECT_EQ(stored(QStringLiteral("Brightness")).toInt(), 70);
    EXPECT_EQ(changed.count(), 1);
    // Over 100 %: refused, nothing changes (the driver would keep the low byte).
    hw->setBrightness(1000);
    hw->setBrightness(101);
    EXPECT_EQ(hw->getBrightness(), 70);
    EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("35"));
    EXPECT_EQ(stored(QStringLiteral("Brightness")).toInt(), 70);
    EXPECT_EQ(changed.count(), 1);

    hw->setBrightnessMode(LumoraEnum::AUTO_BRIGHTNESS);
    EXPECT_EQ(modeChanged.count(), 1);
    // The stored 0 is the automatic mode's number, not a missing entry read as 0: the brightness
    // below keeps its own key and its 70.
    EXPECT_EQ(stored(QStringLiteral("BrightnessMode")).toInt(), 0);
    EXPECT_EQ(hw->getBrightness(), 0);  // automatic mode climbs from 0
    hw->setBrightness(50);              // ignored in automatic mode
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored(QStringLiteral("Brightness")).toInt(), 70);
    // Puts 5 into the matrix file, so that the 35 found after the return to manual mode must have
    // been written by the switch and isn't left over from before.
    hw->sendBrightness(10);
    hw->setBrightnessMode(LumoraEnum::MANUAL_BRIGHTNESS);
    EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("35"));
    EXPECT_EQ(hw->getBrightness(), 70);
    hw->setBrightnessMode(LumoraEnum::MANUAL_BRIGHTNESS);
    // Choosing the mode already set gives no signal, hence two for three calls.
    EXPECT_EQ(modeChanged.count(), 2);
}

TEST_F(SystemHwPowerTest, BatteryValues)
{
    // The handler alone: voltd's own publications of the values set below
    // stay out.
    platform.voltd->pub = "tcp://127.0.0.1:7";
    make();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> voltdValues;
        const char* event;
        int value;
        int percent, supply, low;
    };
    // Each event carries one value, and the facade asks voltd for the other one it depends on. The
    // level counts when a battery is present: without one, a reported 80 becomes 0. The low
    // battery warning needs both a low battery and no supply, whichever of the two is reported
    // last.
    const Case cases[] = {
        {"battery absent", {{"battPresent", 0}}, "battPerc", 80, 0, -1, -1},
        {"battery present", {{"battPresent", 1}}, "battPerc", 80, 80, -1, -1},
        {"supply back while low", {{"battIsLowBattery", 1}}, "extSupplyValid", 1, -1, 1, 0},
        {"supply gone while low", {{"battIsLowBattery", 1}}, "extSupplyValid", 0, -1, 0, 1},
        {"low with supply", {{"extSupplyValid", 1}}, "battIsLowBattery", 1, -1, 1, 0},
        {"low without supply", {{"extSupplyValid", 0}}, "battIsLowBattery", 1, -1, 0, 1},
    };
    for (const auto& c : cases) {
        // voltd keeps what earlier rows have set, so a row names just the value its event depends
        // on. The rows therefore can't be reordered freely.
        for (const auto& [name, v] : c.voltdValues)
            voltd->setValue(name, v);
        // New spies for each row, made after voltd's values are set, so they count this row's
        // event alone.
        QSignalSpy percent(hw.get(), &SystemHw::batteryPercChanged);
        QSignalSpy supply(hw.get(), &SystemHw::isExtSupplyValidChanged);
        QSignalSpy low(hw.get(), &SystemHw::isLowBatteryChanged);
        PowerMessages::RespBatteryValue v;
        v.set_name(c.event);
        v.set_value_int(c.value);
        hw->onEventBatteryValue(QString(), v);
        // The handler returns before voltd has answered its question. The values and signals are
        // complete once that answer has been applied.
        ASSERT_TRUE(settled()) << c.what;
        // A -1 in the row means that this value isn't looked at.
        if (c.percent >= 0) {
            EXPECT_EQ(hw->batteryPercent(), c.percent) << c.what;
            ASSERT_EQ(percent.count(), 1) << c.what;
            EXPECT_EQ(percent.at(0).at(0).toInt(), c.percent) << c.what;
        }
        if (c.supply >= 0) {
            EXPECT_EQ(hw->extSupplyValid(), c.supply == 1) << c.what;
            EXPECT_EQ(supply.count(), 1) << c.what;
        }
        if (c.low >= 0) {
            EXPECT_EQ(hw->lowBattery(), c.low == 1) << c.what;
            ASSERT_EQ(low.count(), 1) << c.what;
            EXPECT_EQ(low.at(0).at(0).toBool(), c.low == 1) << c.what;
        }
    }
    QSignalSpy shutdown(hw.get(), &SystemHw::isShutDownRequiredChanged);
    PowerMessages::RespBatteryValue v;
    v.set_name("shutdownRequired");
    v.set_value_int(0);
    hw->onEventBatteryValue(QString(), v);
    // Checked without waiting for voltd: a shutdown message carries all it needs. A 0 gives no
    // signal, a 1 gives exactly one.
    EXPECT_EQ(shutdown.count(), 0);
    v.set_value_int(1);
    hw->onEventBatteryValue(QString(), v);
    ASSERT_EQ(shutdown.count(), 1);
    EXPECT_TRUE(shutdown.at(0).at(0).toBool());
    EXPECT_TRUE(hw->shutDownRequired());
}

TEST_F(SystemHwPowerTest, PublishedValuesReachTheScreensSignals)
{
    make();
    QSignalSpy low(hw.get(), &SystemHw::isLowBatteryChanged);
    voltd->setValue("extSupplyValid", 0);
    voltd->setValue("battIsLowBattery", 1);
    // The facade's subscription may join after the first publication: publish again until it is heard.
    ASSERT_TRUE(rt::waitFor(
        [&] {
            // Sends out both values again, so a subscription that joined between the two still
            // gets the complete pair. The warning shows once the facade knows both.
            voltd->publishAll();
            return rt::waitFor([&] { return hw->lowBattery(); }, 200);
        },
        15000));
    EXPECT_FALSE(hw->extSupplyValid());
}

TEST_F(SystemHwPowerTest, CalibrationWithTheSupplyPresentAsksNothing)
{
    make();
    ASSERT_TRUE(hw->extSupplyValid());
    EXPECT_FALSE(activate());
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Please disconnect power supply\nto start calibration")});
    EXPECT_TRUE(questions.isEmpty());
    // RPCSimpleReq is the request that starts or stops a calibration. Its absence shows that the
    // refusal was decided here, before voltd was asked.
    for (const auto& r : voltd->requestLog())
        EXPECT_NE(r, "RPCSimpleReq");
    EXPECT_FALSE(hw->getIsInCalibration());
}

TEST_F(SystemHwPowerTest, CalibrationRunsEndsWithItsResultAndIsLeft)
{
    // Set before the facade is made, so it reads the missing supply at its start and needs no
    // event for it.
    voltd->setValue("extSupplyValid", 0);
    make();
    hw->setBrightness(60);
    sureAnswer = false;
    // The operator says no first: the question was asked, the answer is false, and the calibration
    // asked for after that still starts normally.
    EXPECT_FALSE(activate());
    EXPECT_EQ(questions, QStringList{QStringLiteral("Activate battery calibration")});
    sureAnswer = true;
    EXPECT_TRUE(activate());
    // Shown as soon as the operator agrees, before voltd has answered. The same check after
    // settled() shows that voltd's consent leaves it standing.
    EXPECT_TRUE(hw->getIsInCalibration());
    EXPECT_EQ(hw->calibrationMessage(), QStringLiteral("Wait until Cadrix will shutdown"));
    EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("50"));  // full brightness while calibrating
    ASSERT_TRUE(settled());
    EXPECT_TRUE(hw->getIsInCalibration());
    PowerMessages::RespBatteryValue mode;
    ASSERT_TRUE(voltd->value("battCalibrationMode", &mode));
    EXPECT_EQ(mode.value_int(), 1);

    // The power save leaves the backlight on meanwhile.
    hw->powerSaveStep();
    EXPECT_FALSE(hw->displayOff());

    // Needed before calibrationEnd(): its result comes as an event, and a subscription that hasn't
    // joined yet would miss it.
    ASSERT_TRUE(eventsHeard());
    voltd->calibrationEnd(3);
    ASSERT_TRUE(rt::waitFor([&] {
        return hw->calibrationMessage() == QStringLiteral("Battery calibration aborted: charger connected");
    }));
    // The end changes the message but doesn't leave the calibration. The result stays on the
    // screen until disableCalibration() is called.
    EXPECT_TRUE(hw->getIsInCalibration());

    hw->disableCalibration();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(hw->getIsInCalibration());
    // Half of the 60 set at the beginning: the calibration overrode the matrix but not the value
    // kept for it.
    EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("30"));
}

// Asked from another thread (a remote command), the calibration neither
// waits for the GUI thread nor for the operator: the question opens there
// and the answer comes by signal.
TEST_F(SystemHwPowerTest, CalibrationAskedFromAnotherThreadReturnsAtOnce)
{
    voltd->setValue("extSupplyValid", 0);
    make();
    QSignalSpy answered(hw.get(), &SystemHw::batteryCalibrationActivated);
    std::atomic<bool> returned{false};
    std::thread command([&] {
        hw->activateBatteryCalibration();
        returned = true;
    });
    // The GUI thread does not turn its event loop meanwhile.
    for (int i = 0; i < 2000 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(returned) << "the command thread waited for the GUI thread";
    // Turns the event loop now, so that even a command which did wait for the GUI thread can
    // finish. Otherwise join() would hang instead of reporting the failure.
    rt::waitFor([&] { return returned.load(); });
    command.join();
    ASSERT_TRUE(rt::waitFor([&] { return answered.count() == 1; }));
    EXPECT_TRUE(answered.at(0).at(0).toBool());
    EXPECT_EQ(questions, QStringList{QStringLiteral("Activate battery calibration")});
    EXPECT_TRUE(hw->getIsInCalibration());
    ASSERT_TRUE(settled());
    hw->disableCalibration();
    ASSERT_TRUE(settled());
}

// The facade's texts in German and Italian, from the program's .qm files.
TEST_F(SystemHwPowerTest, CalibrationTextsInGermanAndItalian)
{
    struct Case {
        const char* file;
        const char* disconnect;
        const char* wait;
        const char* chargerConnected;
    };
    const Case cases[] = {
        {"Lumora_de_DE", "Bitte Stromversorgung entfernen\num die Kalibrierung zu starten",
         "Cadrix wird beendet - bitte warten", "Akkukalibrierung abgebrochen: Stromversorgung verbunden"},
        {"Lumora_it_IT", "Prego disconnettere l'alimentazione\nper iniziare la calibrazione",
         "Attendere lo spegnimento di Cadrix", "Calibrazione batterie fallita: Connesso carica batterie"},
    };
    for (const Case& c : cases) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(QString::fromLatin1(c.file), QStringLiteral(LUMORA_LANG_DIR))) << c.file;
        // Installed before the facade is made, so that texts it builds at any time from here on go
        // through this language.
        QCoreApplication::installTranslator(&translator);
        // Makes the first entry the one from this language; the previous row has left its own box
        // in the list.
        boxes.clear();
        voltd->setValue("extSupplyValid", 1);
        make();
        EXPECT_FALSE(activate());
        EXPECT_EQ(boxes.value(0), QString::fromUtf8(c.disconnect)) << c.file;
        // The second facade reads the missing supply at its start, so the change needs no event.
        // The first part needed the supply present for its message box.
        voltd->setValue("extSupplyValid", 0);
        make();
        EXPECT_TRUE(activate());
        EXPECT_EQ(hw->calibrationMessage(), QString::fromUtf8(c.wait)) << c.file;
        ASSERT_TRUE(settled());  // voltd has started the calibration it is to end
        ASSERT_TRUE(eventsHeard());
        voltd->calibrationEnd(3);
        EXPECT_TRUE(rt::waitFor([&] { return hw->calibrationMessage() == QString::fromUtf8(c.chargerConnected); }))
            << c.file << ": " << hw->calibrationMessage().toStdString();
        hw->disableCalibration();
        EXPECT_TRUE(settled());
        QCoreApplication::removeTranslator(&translator);
    }
}

TEST_F(SystemHwPowerTest, CalibrationRefusedByVoltd)
{
    voltd->setValue("extSupplyValid", 0);
    voltd->setFailure("SETBATTCALIBRATION", VoltdModel::Failure::Error);
    make();
    // The state at each change, as the screen reads it: shown at once,
    // taken back with voltd's refusal.
    QList<bool> shown;
    // The flag is read inside the signal, as a bound screen would do it. That checks not just the
    // order true, false but also that the value has changed before the signal goes out.
    QObject::connect(hw.get(), &SystemHw::isInCalibrationChanged, hw.get(),
                     [&] { shown << hw->getIsInCalibration(); });
    // True is the operator's yes, not voltd's. The refusal comes later, as a second state change
    // and a message box.
    EXPECT_TRUE(activate());
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown, (QList<bool>{true, false}));
    EXPECT_FALSE(hw->getIsInCalibration());
    EXPECT_EQ(boxes.value(0), QStringLiteral("Error activating battery calibration"));
    EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("1"));  // the matrix back to its own brightness

    // A calibration voltd started itself is shown at start-up; leaving it
    // fails while voltd refuses, and the state stays.
    voltd->setFailure("SETBATTCALIBRATION", VoltdModel::Failure::None);
    voltd->setValue("battCalibrationMode", 2);
    voltd->setFailure("STOPBATTCALIBRATION", VoltdModel::Failure::Error);
    make();
    EXPECT_TRUE(hw->getIsInCalibration());
    EXPECT_EQ(hw->calibrationMessage(),
              QStringLiteral("Battery is in calibration\nPlease don't remove the power supply"));
    hw->disableCalibration();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(hw->getIsInCalibration());
    // The last entry, since the box from the refused start is still at the front of the list.
    EXPECT_EQ(boxes.value(boxes.size() - 1), QStringLiteral("Error deactivating battery calibration"));
}

TEST_F(SystemHwPowerTest, PowerSaveTimes)
{
    make();
    QSignalSpy changed(hw.get(), &SystemHw::powerSaveTimeChanged);
    struct Case {
        int minutes;
        bool accepted;
        int interval;  // -1: timer stopped
    };
    // The timer runs 30 seconds less than the minutes asked: 2 gives 120000 - 30000 = 90000 ms.
    // The top row is the largest whole minute whose milliseconds fit an int: 35791 * 60000 =
    // 2147460000, while 35792 * 60000 = 2147520000 is past 2147483647 and is refused. 0 is allowed
    // and stops the timer.
    const Case cases[] = {{2, true, 90000}, {1, true, 30000}, {0, true, -1},     {-1, false, -1},
                          {35791, true, 2147430000}, {35792, false, 2147430000}, {INT_MAX, false, 2147430000}};
    int emitted = 0;
    for (const auto& c : cases) {
        const int before = hw->getPowerSaveTime();
        hw->setPowerSaveTime(c.minutes);
        // A signal is expected when the value is accepted and differs from the one before, so the
        // check also holds if a row names the current value.
        emitted += c.accepted && c.minutes != before;
        EXPECT_EQ(hw->getPowerSaveTime(), c.accepted ? c.minutes : before) << c.minutes;
        EXPECT_EQ(hw->powerSaveInterval(), c.interval) << c.minutes;
        EXPECT_EQ(changed.count(), emitted) << c.minutes;
    }
    EXPECT_EQ(stored(QStringLiteral("PowerSaveTime")).toInt(), 35791);
}

TEST_F(SystemHwPowerTest, PowerSaveStepSwitchesTheBacklightAndATouchWakesIt)
{
    make();
    // The start-up has switched the backlight to the max_brightness written by SetUp() and the
    // standby LED off.
    EXPECT_EQ(read("backlight/brightness"), QByteArray("255"));
    EXPECT_EQ(read("leds/pca963x:led_green/brightness"), QByteArray("0"));
    // Before the start-up is complete the step must do nothing, or the screen could go dark while
    // the program is still loading.
    startUpComplete = false;
    hw->powerSaveStep();
    EXPECT_FALSE(hw->displayOff());
    startUpComplete = true;
    hw->powerSaveStep();
    EXPECT_TRUE(hw->displayOff());
    // No timer runs while the display is off; the release after the waking touch starts it again.
    EXPECT_EQ(hw->powerSaveInterval(), -1);
    EXPECT_EQ(read("backlight/brightness"), QByteArray("0"));
    EXPECT_EQ(read("leds/pca963x:led_green/trigger"), QByteArray("timer"));
    EXPECT_EQ(read("leds/pca963x:led_green/brightness"), QByteArray("127"));

    // The touch that wakes the screen does not reach it; the next one does.
    struct Window : QWindow {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } window;
    hw->touchListenerListenTo(&window);
    auto press = [&] {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &down);
        // The release belongs to the press: it is what restarts the power save timer checked
        // below.
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &up);
    };
    press();
    EXPECT_EQ(window.presses, 0);
    EXPECT_FALSE(hw->displayOff());
    EXPECT_EQ(read("backlight/brightness"), QByteArray("255"));
    EXPECT_EQ(read("leds/pca963x:led_green/brightness"), QByteArray("0"));
    EXPECT_EQ(hw->powerSaveInterval(), 30000);  // restarted by the release
    press();
    EXPECT_EQ(window.presses, 1);
}

// Mouse and touch events share the rules. With touch off they vanish without a signal; in standby
// they are kept from the target, but begin and end are still signalled, so a touch can wake the
// screen. Keys are signalled and pass in both states, and other events pass without a signal.
TEST_F(SystemHwPowerTest, TouchListenerTable)
{
    TouchListener listener;
    QObject target;
    struct Case {
        const char* what;
        // A factory rather than an event, since QEvent objects are made fresh for each run and
        // their different types are owned through the base class.
        std::function<std::unique_ptr<QEvent>()> event;
        bool enabled, standby;
        const char* signal;  // "begin", "end", "key" or ""
        bool swallowed;
    };
    auto mouse = [](QEvent::Type t) {
        return [t] {
            return std::unique_ptr<QEvent>(
                new QMouseEvent(t, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        };
    };
    auto touch = [](QEvent::Type t) { return [t] { return std::unique_ptr<QEvent>(new QTouchEvent(t)); }; };
    auto key = [] { return std::unique_ptr<QEvent>(new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier)); };
    auto other = [] { return std::unique_ptr<QEvent>(new QEvent(QEvent::UpdateRequest)); };
    const Case cases[] = {
        {"press", mouse(QEvent::MouseButtonPress), true, false, "begin", false},
        {"press in standby", mouse(QEvent::MouseButtonPress), true, true, "begin", true},
        {"press, touch off", mouse(QEvent::MouseButtonPress), false, false, "", true},
        {"double click", mouse(QEvent::MouseButtonDblClick), true, false, "begin", false},
        {"release", mouse(QEvent::MouseButtonRelease), true, false, "end", false},
        {"release in standby", mouse(QEvent::MouseButtonRelease), true, true, "end", true},
        {"move in standby", mouse(QEvent::MouseMove), true, true, "", true},
        {"move", mouse(QEvent::MouseMove), true, false, "", false},
        {"touch begin", touch(QEvent::TouchBegin), true, false, "begin", false},
        {"touch update, touch off", touch(QEvent::TouchUpdate), false, false, "", true},
        {"touch end in standby", touch(QEvent::TouchEnd), true, true, "end", true},
        {"key", key, true, false, "key", false},
        {"key, touch off, standby", key, false, true, "key", false},
        {"other in standby", other, true, true, "", false},
    };
    for (const auto& c : cases) {
        listener.touchEnabled = c.enabled;
        listener.isInStandby = c.standby;
        QSignalSpy begin(&listener, &TouchListener::touchBegin);
        QSignalSpy end(&listener, &TouchListener::touchEnd);
        QSignalSpy keyPress(&listener, &TouchListener::keyPress);
        auto e = c.event();
        // By Qt's rule, true from eventFilter() stops the event and false lets it go on to the
        // target.
        EXPECT_EQ(listener.eventFilter(&target, e.get()), c.swallowed) << c.what;
        const std::string s = c.signal;
        EXPECT_EQ(begin.count(), s == "begin" ? 1 : 0) << c.what;
        EXPECT_EQ(end.count(), s == "end" ? 1 : 0) << c.what;
        EXPECT_EQ(keyPress.count(), s == "key" ? 1 : 0) << c.what;
    }
}

TEST_F(SystemHwPowerTest, SettersFromAnotherThreadRunInTheFacadesThread)
{
    make();
    std::thread remote([&] {
        hw->setPowerSaveTime(2);
        hw->setBrightness(40);
    });
    // The GUI thread stands still here without handling events, so setters that waited for it
    // would never return. Their effects are therefore awaited below, after the join.
    remote.join();
    // Restarted for real: a timer touched from the other thread would keep
    // its old 30 s run.
    ASSERT_TRUE(rt::waitFor([&] { return hw->powerSaveInterval() == 90000 && hw->powerSaveRemaining() > 60000; }));
    EXPECT_TRUE(rt::waitFor([&] { return read("tu/config/led_brightness") == "20"; }));
    EXPECT_EQ(stored(QStringLiteral("PowerSaveTime")).toInt(), 2);
    EXPECT_EQ(stored(QStringLiteral("Brightness")).toInt(), 40);
}

TEST_F(SystemHwPowerTest, StandbyLedAndRecharge)
{
    make();
    QSignalSpy standby(hw.get(), &SystemHw::isInStandbyChanged);
    hw->setIsInStandby(true);
    hw->setIsInStandby(true);
    // Setting the same state again isn't announced.
    EXPECT_EQ(standby.count(), 1);
    EXPECT_EQ(read("leds/pca963x:led_green/brightness"), QByteArray("127"));
    EXPECT_TRUE(hw->getTouchListener()->isInStandby);
    hw->setIsInStandby(false);
    EXPECT_EQ(read("leds/pca963x:led_green/brightness"), QByteArray("0"));

    hw->setIsRechargeEnabled(false);
    hw->setIsRechargeEnabled(false);
    hw->setIsRechargeEnabled(true);
    ASSERT_TRUE(settled());
    const auto modes = voltd->pmSystemRequests();
    // Three calls but two requests: the repeated false changes nothing and voltd isn't asked
    // again.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0], PowerMessages::PmSystem::PMSYS_SUSPEND_CHARGING);
    EXPECT_EQ(modes[1], PowerMessages::PmSystem::PMSYS_ENABLE_CHARGING);
    hw->linuxShutDown();
    hw->bootToRecoveryMode();
    ASSERT_TRUE(settled());
    // The shutdown comes before the restart, as they were called: requests to voltd keep the order
    // of the calls.
    EXPECT_EQ(voltd->pmSystemRequests().back(), PowerMessages::PmSystem::PMSYS_RESTART_TO_SDCARD);
    EXPECT_EQ(voltd->pmSystemRequests().at(2), PowerMessages::PmSystem::PMSYS_SHUTDOWN);
}

TEST_F(SystemHwPowerTest, StartUpAsksVoltdAndChronod)
{
    make();
    const auto pwr = voltd->pwrOnOffRequests();
    ASSERT_EQ(pwr.size(), 1u);
    EXPECT_TRUE(pwr[0].on());
    EXPECT_EQ(pwr[0].mask(), 1u);
    // The outputs go out on a worker, so the log is complete only once that has nothing left to
    // send.
    ASSERT_TRUE(hw->waitForOutputs(10000));
    // The order matters: the trigger time is put out of reach first, then the two lowest outputs
    // (mask 3) are cleared, and only then a time is set again.
    const std::vector<std::string> expected = {"SetNoiseFilter start 200 lap 200", DISARM, "ClearPIO 0 3 0",
                                               "SetOutputTriggerTime 0"};
    EXPECT_EQ(chronod.outputs(), expected);
    EXPECT_EQ(hw->batteryPercent(), 80);
    EXPECT_TRUE(hw->extSupplyValid());
}

TEST_F(SystemHwPowerTest, OutputSequences)
{
    make(false);
    struct Step {
        qint64 time;
        uint set, reset;
        quint32 pins;
        std::vector<std::string> sent;
    };
    // The new state is (pins | set) & ~reset, so each row builds on the one above: 0 | 4 = 4, 4 |
    // 3 = 7, 7 & ~3 = 4, and (4 | 1) & ~1 = 4. SetPIO carries the whole resulting state, ClearPIO
    // just the bits to clear, and a mask of 0 sends no command.
    const Step steps[] = {
        {1000, 0, 0, 0, {DISARM, "SetOutputTriggerTime 1000"}},
        {1100, 4, 0, 4, {DISARM, "SetPIO 3 4 0", "SetOutputTriggerTime 1100"}},
        {2000, 3, 0, 7, {DISARM, "SetPIO 3 7 0", "SetOutputTriggerTime 2000"}},
        {3000, 0, 3, 4, {DISARM, "ClearPIO 0 3 0", "SetOutputTriggerTime 3000"}},
        // A bit in both ends off: set without it, cleared with it.
        {4000, 1, 1, 4, {DISARM, "SetPIO 3 4 0", "ClearPIO 0 1 0", "SetOutputTriggerTime 4000"}},
    };
    // Collects what all rows should send and compares it once at the end, because chronod receives
    // the commands later than the calls return.
    std::vector<std::string> all;
    for (const auto& s : steps) {
        hw->setDigitalPin(s.time, s.set, s.reset);
        // Already right when the call returns, whether or not chronod has received anything.
        EXPECT_EQ(hw->getDigitalPin(), s.pins) << s.time;
        all.insert(all.end(), s.sent.begin(), s.sent.end());
    }
    hw->disableDigitalOut();
    all.push_back(DISARM);
    // The two flags switch the start and the lap filter separately: on sends 200, off sends 0.
    hw->setNoiseFilter(true, false);
    all.push_back("SetNoiseFilter start 200 lap 0");
    ASSERT_TRUE(hw->waitForOutputs(10000));
    EXPECT_EQ(chronod.outputs(), all);
}

TEST_F(SystemHwPowerTest, SilentChronodBlocksNoCallerAndKeepsTheOrder)
{
    make(false);
    // Held before the first output, so that the following requests have to queue up behind one
    // that gets no answer.
    chronod.rep.hold();
    hw->setDigitalPin(1000, 3, 0);
    hw->setDigitalPin(26000, 0, 3);
    hw->disableDigitalOut();
    // Back with every request still to go: a caller that waited for chronod
    // would find nothing left when it returns.
    EXPECT_FALSE(hw->waitForOutputs(0));
    // 3 set and 3 cleared again leave 0, although chronod hasn't answered any of it: the pin state
    // is kept in the facade.
    EXPECT_EQ(hw->getDigitalPin(), 0u);
    // One request at a time: the others wait in the facade's queue, which is what keeps their
    // order.
    EXPECT_TRUE(rt::waitFor([&] { return chronod.rep.waiting() == 1; }));
    QThread::msleep(200);
    chronod.rep.release();
    ASSERT_TRUE(hw->waitForOutputs(10000));
    const std::vector<std::string> expected = {DISARM, "SetPIO 3 3 0", "SetOutputTriggerTime 1000",
                                               DISARM, "ClearPIO 0 3 0", "SetOutputTriggerTime 26000",
                                               DISARM};
    EXPECT_EQ(chronod.outputs(), expected);
}

// Going away with voltd and chronod both silent: the facade asks all its
// workers to stop at once and cuts their requests short, so it waits for
// neither daemon, not one after the other, and what waits behind chronod's
// request in flight is dropped. Both hold as long as the test waits, and
// the clients' time-out is far beyond it.
TEST_F(SystemHwPowerTest, DestructionStopsEveryWorkerAtOnce)
{
    rt::RepDouble silentVoltd([](const rt::RepRequest&) {
        return std::make_pair(std::string("RPCSimpleResp"), PowerMessages::RPCSimpleResp().SerializeAsString());
    });
    silentVoltd.hold();
    qApp->setProperty("MQ_TIMEOUT", 1000 * 10 * int(rt::HELD_CALL_BOUND.count()));
    platform.voltd = kv8zmq::Address{silentVoltd.endpoint(), "tcp://127.0.0.1:7"};
    make(false);
    chronod.rep.hold();
    hw->disableDigitalOut();  // with chronod
    // Whatever chronod holds at first, this later request must still be in the queue when the
    // facade goes. It is the one the last check looks for.
    hw->disableDigitalOut();  // queued behind it
    hw->bootToRecoveryMode();  // with voltd
    // chronod holds the first request (the client's own, or the disarm).
    ASSERT_TRUE(rt::waitFor([&] { return chronod.rep.waiting() == 1 && silentVoltd.waiting() == 1; }));
    // What chronod had received before the facade went. An equal log after the release shows that
    // the queue was dropped and not sent out late.
    const auto held = chronod.outputs();
    EXPECT_TRUE(rt::returnsWhileHeld([&] { hw.reset(); },
                                     [&] {
                                         silentVoltd.release();
                                         chronod.rep.release();
                                     }))
        << "going away waited for a daemon";
    // The facade has gone: chronod's answer now finds no one to send more.
    chronod.rep.release();
    silentVoltd.release();
    EXPECT_EQ(chronod.outputs(), held);
}

// A stop never waits out a silent daemon: the request in flight to voltd,
// hubd or chronod is cut short when the facade goes, and the power-off asked
// at quit waits a bounded while. Each daemon holds its answer as long as the
// test waits, and the clients' time-out is far beyond that wait.
TEST_F(SystemHwPowerTest, StopLeavesTheSilentDaemonHoldingTheRequest)
{
    // hubd's double serves its services on one thread: its handler holds.
    // The hold is shared with the double's thread, which outlives this body.
    struct Hold {
        std::mutex mutex;
        std::condition_variable wake;
        bool held = true;
        // How many handler calls stand in the wait right now. The test uses it to see that hubd's
        // request has really arrived.
        int holding = 0;
        void release()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                held = false;
            }
            wake.notify_all();
        }
    };
    const auto hubdHold = std::make_shared<Hold>();
    hubd.setHandler(kv8test::HubdService::Router, [hubdHold](const kv8test::Frames&) {
        std::unique_lock<std::mutex> lock(hubdHold->mutex);
        ++hubdHold->holding;
        // Once released, the handler no longer holds later requests. That is enough, as hubd's row
        // is the last one.
        hubdHold->wake.wait(lock, [&] { return !hubdHold->held; });
        --hubdHold->holding;
        return kv8test::Frames{std::string()};
    });
    // Whatever the outcome, both answers go before the doubles are joined.
    struct ReleaseAtEnd {
        std::shared_ptr<Hold> hubd;
        rt::RepDouble& chronod;
        ~ReleaseAtEnd()
        {
            hubd->release();
            chronod.release();
        }
    } releaseAtEnd{hubdHold, chronod.rep};
    enum Daemon { Voltd, Chronod, Hubd };
    struct Row {
        const char* what;
        Daemon daemon;
        std::function<void()> ask;
        const char* request;  // what the daemon holds
    };
    // The second row differs from the first: the power-off is worth a short wait at quit, so it
    // may delay the stop a little, but not until the daemon answers.
    const Row rows[] = {
        {"voltd, on its worker", Voltd, [&] { hw->bootToRecoveryMode(); }, "PmSystem"},
        {"voltd, the power-off at quit", Voltd, [&] { hw->linuxShutDown(); }, "PmSystem"},
        {"chronod, on the output worker", Chronod, [&] { hw->disableDigitalOut(); }, nullptr},
        {"hubd, on its worker", Hubd, [&] { hw->initNetwork(); }, nullptr},
    };
    qApp->setProperty("MQ_TIMEOUT", 1000 * 10 * int(rt::HELD_CALL_BOUND.count()));
    chronod.rep.hold();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new double for each row, so its list of requests starts empty and the count of one
        // below belongs to this row.
        rt::RepDouble silentVoltd([](const rt::RepRequest&) {
            return std::make_pair(std::string("RPCSimpleResp"), PowerMessages::RPCSimpleResp().SerializeAsString());
        });
        silentVoltd.hold();
        platform.voltd = kv8zmq::Address{silentVoltd.endpoint(), "tcp://127.0.0.1:7"};
        auto holding = [&] {
            if (row.daemon == Voltd)
                return silentVoltd.waiting();
            if (row.daemon == Chronod)
                return chronod.rep.waiting();
            std::lock_guard<std::mutex> lock(hubdHold->mutex);
            return hubdHold->holding;
        };
        make(false);
        row.ask();
        // Stopping earlier would prove nothing: the request might still be on its way and the
        // daemon not yet silent about it.
        ASSERT_TRUE(rt::waitFor([&] { return holding() == 1; }));
        EXPECT_TRUE(rt::returnsWhileHeld([&] { hw.reset(); },
                                         [&] {
                                             silentVoltd.release();
                                             chronod.rep.release();
                                             hubdHold->release();
                                         }))
            << "the stop waited for the silent daemon";
        // The daemon is still holding after the facade has gone. So the stop succeeded without an
        // answer, and the request wasn't sent a second time.
        EXPECT_EQ(holding(), 1);
        if (row.request) {
            ASSERT_EQ(silentVoltd.requests().size(), 1u);
            EXPECT_EQ(silentVoltd.requests().at(0).name, row.request);
        }
    }
}

// A battery calibration runs the matrix at full brightness whatever would
// write it meanwhile: the start-up value, the automatic step, the setters.
TEST_F(SystemHwPowerTest, CalibrationKeepsTheMatrixAtFullBrightness)
{
    struct Case {
        const char* what;
        int modeAtStart;  // voltd's battCalibrationMode when the facade starts
    };
    const Case cases[] = {{"calibration reported at start", 1}, {"calibration asked on the screen", 0}};
    for (const Case& c : cases) {
        QFile::remove(path("Lumora.ini"));
        // Normally 30 on the matrix. That differs from the 50 of the calibration, so a start-up
        // value written by mistake would show.
        store(QStringLiteral("Brightness"), 60);
        voltd->setValue("extSupplyValid", 0);
        // With 1 the facade learns of the calibration when it reads voltd at its start; with 0 the
        // test asks for it as the operator does.
        voltd->setValue("battCalibrationMode", c.modeAtStart);
        make();
        if (c.modeAtStart == 0) {
            ASSERT_TRUE(activate()) << c.what;
            // voltd's start and its announcement are behind us.
            ASSERT_TRUE(settled());
            ASSERT_TRUE(eventsHeard());
        }
        ASSERT_TRUE(hw->getIsInCalibration()) << c.what;
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("50")) << c.what;

        ASSERT_NO_FATAL_FAILURE(put("iio/in_illuminance_input", "1000\n"));
        hw->setBrightnessMode(LumoraEnum::AUTO_BRIGHTNESS);
        // Ten samples and two steps, under an ambient light that would pull the level down.
        for (int i = 0; i < 12; ++i)
            hw->ambientLightStep();
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("50")) << c.what << ": automatic step";
        // Back to manual before leaving, so that the brightness set next is the one the matrix
        // returns to.
        hw->setBrightnessMode(LumoraEnum::MANUAL_BRIGHTNESS);
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("50")) << c.what << ": manual mode";
        hw->setBrightness(20);
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("50")) << c.what << ": manual brightness";

        // Left: the matrix takes its own brightness again.
        hw->disableCalibration();
        ASSERT_TRUE(settled());
        EXPECT_FALSE(hw->getIsInCalibration());
        // Half of the 20 set during the calibration: the setter's value was kept, and just the
        // writing was put off until the end.
        EXPECT_EQ(read("tu/config/led_brightness"), QByteArray("10")) << c.what;
        hw.reset();
    }
}

// Neither automatic nor manual: refused by the facade and never taken from
// the file, so the matrix never ends up in no mode at all.
TEST_F(SystemHwPowerTest, BrightnessModeOutsideBothIsRefused)
{
    for (int stored : {2, -1}) {
        QFile::remove(path("Lumora.ini"));
        store(QStringLiteral("BrightnessMode"), stored);
        make();
        EXPECT_EQ(hw->getBrightnessMode(), LumoraEnum::MANUAL_BRIGHTNESS) << stored;
        hw.reset();
    }
    make(false);
    QSignalSpy modeChanged(hw.get(), &SystemHw::brightnessModeChanged);
    hw->setBrightnessMode(LumoraEnum::AUTO_BRIGHTNESS);
    // 65536 is the tricky one: cut to 16 bits it would be 0, the number of the automatic mode, and
    // so look valid.
    for (int mode : {2, -1, 65536})
        hw->setBrightnessMode(mode);
    EXPECT_EQ(hw->getBrightnessMode(), LumoraEnum::AUTO_BRIGHTNESS);
    // The one signal is from the switch to automatic; the three refused values gave none.
    EXPECT_EQ(modeChanged.count(), 1);
    EXPECT_EQ(stored(QStringLiteral("BrightnessMode")).toInt(), LumoraEnum::AUTO_BRIGHTNESS);
}

// Everything the facade asks of voltd from the GUI thread (screens, timers,
// voltd's own events) or the command thread runs on its worker: voltd holds
// each request until the GUI thread has turned its event loop.
TEST_F(SystemHwPowerTest, VoltdRequestsNeverMakeTheGuiThreadWait)
{
    // Declared before the double, as are the values: its handler refers to them from its own
    // thread, so they must be destroyed after it.
    rt::GuiProbe probe;
    std::mutex valuesMutex;
    std::map<std::string, int> values = {{"battPresent", 1}, {"battPerc", 57}, {"extSupplyValid", 0},
                                         {"battIsLowBattery", 1}, {"battCalibrationResult", 1}};
    rt::RepDouble slowVoltd([&](const rt::RepRequest& r) -> std::pair<std::string, std::string> {
        probe.check();
        if (r.name == "GetBatteryValue") {
            std::lock_guard<std::mutex> lock(valuesMutex);
            // A name that isn't in the map gets an entry with 0, so battCalibrationMode reads as
            // no calibration. That insertion changes the map, hence the lock even for reading.
            return rt::batteryValueReply(r.payload, [&](const std::string& name) { return values[name]; });
        }
        return {"RPCSimpleResp", PowerMessages::RPCSimpleResp().SerializeAsString()};
    });
    qApp->setProperty("MQ_TIMEOUT", 6000);
    // Nothing publishes at the second address, so the events come from the helper below alone and
    // the count of requests stays exact.
    platform.voltd = kv8zmq::Address{slowVoltd.endpoint(), "tcp://127.0.0.1:7"};
    make(false);
    auto event = [&](const char* name, int value) {
        PowerMessages::RespBatteryValue v;
        v.set_name(name);
        v.set_value_int(value);
        hw->onEventBatteryValue(QString(), v);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> asked;  // the requests it sends, in order
    };
    // The rows use one facade, one after the other, and depend on that order: the start-up reads
    // the values first, and the calibration is started, ended and left in three rows.
    const Case cases[] = {
        {"start-up", [&] { hw->init(); },
         {"PwrOnOff", "GetBatteryValue", "GetBatteryValue", "GetBatteryValue", "GetBatteryValue", "GetBatteryValue",
          "GetBatteryValue"}},
        {"supply read", [&] { hw->getSupplyInfo(); },
         {"GetBatteryValue", "GetBatteryValue", "GetBatteryValue", "GetBatteryValue", "GetBatteryValue"}},
        {"battery level event", [&] { event("battPerc", 58); }, {"GetBatteryValue"}},
        {"supply gone event", [&] { event("extSupplyValid", 0); }, {"GetBatteryValue"}},
        {"low battery event", [&] { event("battIsLowBattery", 1); }, {"GetBatteryValue"}},
        {"battery calibration on the test settings page", [&] { EXPECT_TRUE(activate()); },
         {"RPCSimpleReq"}},
        {"calibration end event", [&] { event("battCalibrationMode", 0); }, {"GetBatteryValue"}},
        {"calibration left", [&] { hw->disableCalibration(); }, {"RPCSimpleReq"}},
        {"recovery restart on the test settings page", [&] { hw->bootToRecoveryMode(); }, {"PmSystem"}},
        {"charging switched", [&] { hw->setIsRechargeEnabled(false); }, {"PmSystem"}},
        {"recovery restart from the command thread",
         [&] {
             std::thread command([&] { hw->bootToRecoveryMode(); });
             // Joined without turning the event loop, so this would hang if the request needed the
             // GUI thread to be sent.
             command.join();
         },
         {"PmSystem"}},
    };
    for (const Case& c : cases) {
        // The double's list grows over the whole test; what lies behind this mark was asked by the
        // current row.
        const size_t before = slowVoltd.requests().size();
        c.act();
        ASSERT_TRUE(settled()) << c.what;
        std::vector<std::string> asked;
        const auto all = slowVoltd.requests();
        for (size_t i = before; i < all.size(); ++i)
            asked.push_back(all[i].name);
        EXPECT_EQ(asked, c.asked) << c.what;
    }
    // 58 comes from the event; voltd itself would still answer 57. The level is taken from the
    // message, and the one request it causes is for another value.
    EXPECT_EQ(hw->batteryPercent(), 58);
    EXPECT_TRUE(hw->lowBattery());
    EXPECT_EQ(hw->calibrationMessage(), QStringLiteral("Battery calibration is finished"));
    EXPECT_FALSE(hw->getIsInCalibration());
    EXPECT_FALSE(hw->getIsRechargeEnabled());
    // The rows add up to 7 + 5 + 9 = 21 requests, so more than 20 means that none went past the
    // probe.
    EXPECT_GT(probe.checks(), 20);
    EXPECT_EQ(probe.stalls(), 0);
    // The facade belongs to the fixture and would outlive the double it talks to, which is local
    // to this test. It is therefore destroyed here, before the double goes.
    hw.reset();
}

}  // namespace
