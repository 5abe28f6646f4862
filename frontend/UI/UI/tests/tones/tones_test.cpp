// The tone player: samples of a tone, periods written, restart, double
// requests, quitting, a missing sound card, the file of the sound stand-in
// and the master volume.
#include "AudioOutput.h"
#include "ThreadWaits.h"
#include "ToneEstimate.h"
#include "Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace Vt::Korvex::UI;

namespace {

// The players' workers ("AudioOutput thread FREQ DURATION") as the kernel
// names them.
const char* const kWorker = "AudioOutput thr";

// The players' workers all wait for a request: what was asked is played.
bool playersIdle(size_t players = 1)
{
    // Linux keeps only 15 characters of a thread name, so kWorker matches the players of every
    // frequency alike. The wait ends when the given number of them sleep, so a test with several
    // players must pass their number.
    return rt::waitFor([&] { return rt::threadsAsleep(kWorker, players); });
}

// A stream that records its writes; paced ones take a period's time each.
struct FakeCard {
    // The defaults agree with each other: 441 frames at 44100 Hz last 10 ms, which is periodUs. A
    // paced card thus takes as long as real playback.
    unsigned rate = 44100;
    unsigned long frames = 441;
    unsigned periodUs = 10000;
    bool paced = false;
    // Atomic because the workers count here without taking the mutex.
    std::atomic<int> opens{0};
    std::mutex mutex;
    // Buffer address and length of each write. The samples are not copied, so the addresses serve
    // only for comparison and must not be read once the player is gone.
    std::vector<std::pair<const qint16*, unsigned long>> writes;

    std::vector<std::pair<const qint16*, unsigned long>> taken()
    {
        // Hands out a copy, so a test can walk through it while the worker goes on appending.
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes.size();
    }
    // How often the tone began: writes from the buffer's start.
    int starts()
    {
        auto w = taken();
        // The first write ever made gives the address of the buffer's start, which works only
        // while restarts play from the same buffer. With no writes the loop never runs, so front()
        // is not called on an empty vector.
        int n = 0;
        for (auto& x : w)
            n += x.first == w.front().first;
        return n;
    }
    unsigned long framesWritten()
    {
        unsigned long n = 0;
        for (auto& x : taken())
            n += x.second;
        return n;
    }
    PcmFactory factory()
    {
        // The streams keep a bare pointer to the card, so the card must be declared before the
        // players that use it and so outlive them.
        return [this] { return std::make_unique<Stream>(this); };
    }

    class Stream : public PcmStream
    {
    public:
        explicit Stream(FakeCard* card) : card(card) {}
        Params open() override
        {
            // Counted on entry, so opens == 1 does not yet mean that the worker has finished its
            // set-up.
            ++card->opens;
            return {1, card->rate, card->frames, card->periodUs};
        }
        long write(const qint16* samples, unsigned long frames) override
        {
            // Sleeps before taking the lock, so tests can read the record during a period. A paced
            // write is recorded only when its period is over.
            if (card->paced)
                std::this_thread::sleep_for(std::chrono::microseconds(card->periodUs));
            std::lock_guard<std::mutex> lock(card->mutex);
            card->writes.emplace_back(samples, frames);
            // Every write is taken whole, so recover() has nothing to do here.
            return long(frames);
        }
        void recover(long) override {}

    private:
        FakeCard* card;
    };
};

// Holds the player's logged messages.
struct LogCapture {
    static QStringList& lines()
    {
        // Static because a Qt message handler is a plain function: the lambda below can capture
        // nothing and reaches only static data.
        static QStringList l;
        return l;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    LogCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            std::lock_guard<std::mutex> lock(mutex());
            // Other levels are swallowed while the capture is installed, not passed to the
            // previous handler.
            if (type == QtCriticalMsg)
                lines().append(text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    QStringList critical()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    QtMessageHandler previous;
};

TEST(ToneBuffer, SampleCountsAndFrequency)
{
    struct Case {
        int freq, duration;
        unsigned rate;
        size_t samples;
    };
    // The count is rate * duration / 1000: 44100 * 300 / 1000 = 13230 and 48000 * 300 / 1000 =
    // 14400. The frequency has no part in it, and a duration of 0 gives an empty buffer.
    const Case cases[] = {
        {1000, 300, 44100, 13230},
        {922, 300, 44100, 13230},
        {1840, 1000, 44100, 44100},
        {2800, 300, 48000, 14400},
        {460, 0, 44100, 0},
    };
    for (const auto& c : cases) {
        const auto s = AudioOutputThread::toneSamples(c.freq, c.duration, c.rate);
        EXPECT_EQ(s.size(), c.samples) << c.freq << "/" << c.duration;
        if (!s.empty()) {
            EXPECT_NEAR(rt::estimateFrequency(std::vector<int16_t>(s.begin(), s.end()), c.rate), c.freq, 1.0)
                << c.freq << "/" << c.duration;
            EXPECT_EQ(s[0], 0);
        }
    }
}

TEST(TonePlayer, WholePeriodsThenTheLastPartOne)
{
    struct Case {
        unsigned long frames;
        size_t writes;
        unsigned long last;
    };
    // 13,230 frames: 30 periods of 441; 14 of 1000, the last 230 long.
    for (const Case c : {Case{441, 30, 441}, Case{1000, 14, 230}}) {
        FakeCard card;
        card.frames = c.frames;
        QMutex audioMutex;
        AudioOutput player(&audioMutex, 1000, 300, nullptr, card.factory());
        ASSERT_TRUE(rt::waitFor([&] { return card.opens == 1; }));
        player.playSound();
        ASSERT_TRUE(rt::waitFor([&] { return card.count() == c.writes; })) << card.count();
        // The expected count may be only a passing state, so the record is read again once the
        // worker sleeps; a write too many would show then.
        ASSERT_TRUE(playersIdle());
        const auto w = card.taken();
        ASSERT_EQ(w.size(), c.writes);
        EXPECT_EQ(w.back().second, c.last);
        EXPECT_EQ(card.framesWritten(), 13230u);
        // Each write follows the last, within the buffer.
        for (size_t i = 1; i < w.size(); ++i)
            EXPECT_EQ(w[i].first, w[i - 1].first + w[i - 1].second);
    }
}

TEST(TonePlayer, RequestDuringPlaybackRestartsTheTone)
{
    FakeCard card;
    // One second of tone is 100 paced periods, which leaves ample time to ask again after five of
    // them.
    card.paced = true;
    QMutex audioMutex;
    AudioOutput player(&audioMutex, 1840, 1000, nullptr, card.factory());
    ASSERT_TRUE(rt::waitFor([&] { return card.opens == 1; }));
    player.playSound();
    ASSERT_TRUE(rt::waitFor([&] { return card.count() >= 5; }));
    player.playSound();
    ASSERT_TRUE(rt::waitFor([&] { return card.starts() == 2; }));
    const unsigned long before = card.framesWritten();
    // Had the first run played to its end, its 44100 frames and at least one period of the second
    // run would be there by now.
    EXPECT_LT(before, 44100u + 441u);
    // The second start plays the whole tone.
    ASSERT_TRUE(rt::waitFor([&] { return card.count() >= 100 + 5; }, 10000));
    // If the first run wrote more than five periods, 105 writes are reached before the second run
    // ends, so the rest is awaited here.
    ASSERT_TRUE(playersIdle());
    const auto w = card.taken();
    size_t secondStart = 0;
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i].first == w.front().first)
            secondStart = i;
    unsigned long after = 0;
    for (size_t i = secondStart; i < w.size(); ++i)
        after += w[i].second;
    EXPECT_EQ(after, 44100u);
    EXPECT_EQ(card.starts(), 2);
}

TEST(TonePlayer, TwoRequestsBeforeTheWorkerWakesPlayOnce)
{
    FakeCard card;
    QMutex audioMutex;
    audioMutex.lock();  // the worker waits in its set-up
    AudioOutput player(&audioMutex, 922, 300, nullptr, card.factory());
    player.playSound();
    player.playSound();
    audioMutex.unlock();
    // A second playback would bring the total to 26460 frames. Waiting for at least one tone and
    // then for an idle worker gives it the time to show.
    ASSERT_TRUE(rt::waitFor([&] { return card.framesWritten() >= 13230; }));
    // Waiting again: both requests were taken as one.
    ASSERT_TRUE(playersIdle());
    EXPECT_EQ(card.starts(), 1);
    EXPECT_EQ(card.framesWritten(), 13230u);
}

TEST(TonePlayer, PlayersOpenTheirStreamsOneAtATime)
{
    FakeCard card;
    QMutex audioMutex;
    audioMutex.lock();
    std::vector<std::unique_ptr<AudioOutput>> players;
    for (int f : {1250, 1000, 750})
        players.push_back(std::make_unique<AudioOutput>(&audioMutex, f, 300, nullptr, card.factory()));
    // Each worker waits for the mutex before its stream.
    ASSERT_TRUE(rt::waitFor([&] { return rt::threadsAsleep(kWorker, 3, &audioMutex); }));
    // With all three workers asleep at the mutex and no stream open, the mutex is known to be
    // taken before open(). The card is shared, so opens counts all players.
    EXPECT_EQ(card.opens, 0);
    audioMutex.unlock();
    EXPECT_TRUE(rt::waitFor([&] { return card.opens == 3; }));
}

TEST(TonePlayer, QuitEndsWithinASecondWhileWaitingOrWriting)
{
    for (bool writing : {false, true}) {
        FakeCard card;
        card.paced = true;
        QMutex audioMutex;
        auto player = std::make_unique<AudioOutput>(&audioMutex, 460, 1000, nullptr, card.factory());
        ASSERT_TRUE(rt::waitFor([&] { return card.opens == 1; }));
        if (writing) {
            player->playSound();
            ASSERT_TRUE(rt::waitFor([&] { return card.count() >= 3; }));
        }
        QElapsedTimer t;
        t.start();
        // The destructor does the quitting, so the timer covers all of it.
        player.reset();
        EXPECT_LT(t.elapsed(), 1000) << (writing ? "writing" : "waiting");
        if (writing) {
            // The time alone would prove little: after 3 of 100 periods the rest of the tone lasts
            // about 970 ms, also under a second. The frame count shows that the tone was cut
            // short.
            EXPECT_LT(card.framesWritten(), 44100u);
        }
    }
}

TEST(TonePlayer, WithoutASoundCardOneLogAndRequestsIgnored)
{
    LogCapture log;
    QMutex audioMutex;
    auto player = std::make_unique<AudioOutput>(&audioMutex, 922, 300, nullptr,
                                                [] { return makeAlsaPcm(QStringLiteral("kv8_no_such_card")); });
    // The failed open is awaited first, so both requests meet a player already known to have no
    // card.
    ASSERT_TRUE(rt::waitFor([&] { return !log.critical().isEmpty(); }));
    player->playSound();
    player->playSound();
    ASSERT_TRUE(playersIdle());
    QElapsedTimer t;
    t.start();
    player.reset();
    EXPECT_LT(t.elapsed(), 1000);
    // Read after the player is gone, so a message logged by the requests or by the quitting would
    // be counted too.
    const QStringList lines = log.critical();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("process"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Can't open \"kv8_no_such_card\" PCM device")))
        << lines[0].toStdString();
}

std::vector<int16_t> readRaw(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    // Two bytes make a sample in the machine's own byte order; an odd last byte is dropped. A file
    // that can't be opened gives an empty vector.
    std::vector<int16_t> s(size_t(b.size()) / 2);
    memcpy(s.data(), b.constData(), s.size() * 2);
    return s;
}

// Through ALSA and the sound card stand-in: the file holds the tone.
TEST(TonePlayerOnTheStandIn, FileHoldsTheWholeToneAtItsFrequency)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tones.raw"));
    qputenv("KV8_TONES_FILE", file.toLocal8Bit());
    QMutex audioMutex;
    {
        AudioOutput player(&audioMutex, 922, 300);
        ASSERT_TRUE(rt::waitFor([&] { return QFile::exists(file); }));
        player.playSound();
        // 13230 samples of 2 bytes are 26460 bytes.
        ASSERT_TRUE(rt::waitFor([&] { return QFileInfo(file).size() >= 26460; }));
        ASSERT_TRUE(playersIdle());
    }
    const auto samples = readRaw(file);
    EXPECT_EQ(samples.size(), 13230u);
    EXPECT_NEAR(rt::estimateFrequency(samples, 44100), 922.0, 1.0);
    qunsetenv("KV8_TONES_FILE");
}

TEST(MasterVolume, TableOfTheDevice)
{
    // Values change in steps of ten percent: 10 and 19 both give 68, and 20 gives 86. Below 10 the
    // result is 0, and input outside 0 to 100 is held to the ends, so -5 gives 0 and 1000 gives
    // 127.
    const std::pair<long, long> cases[] = {{0, 0},    {5, 0},     {9, 0},     {10, 68},  {19, 68},  {20, 86},
                                           {55, 109}, {60, 114},  {90, 124},  {99, 124}, {100, 127}, {-5, 0},
                                           {1000, 127}};
    for (const auto& [percent, raw] : cases)
        EXPECT_EQ(AudioOutput::masterRawVolume(percent), raw) << percent;
}

TEST(MasterVolume, WrittenToTheMixersMaster)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("mixer.log"));
    qputenv("KV8_MIXER_LOG", log.toLocal8Bit());
    for (long v : {55L, 5L, 100L})
        AudioOutput::setAlsaMasterVolume(v);
    qunsetenv("KV8_MIXER_LOG");
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // One line for each call in the order of the calls, with the percentages already turned into
    // raw values: 55 to 109, 5 to 0, 100 to 127.
    EXPECT_EQ(f.readAll(), QByteArray("Master 109\nMaster 0\nMaster 127\n"));
}

}  // namespace
