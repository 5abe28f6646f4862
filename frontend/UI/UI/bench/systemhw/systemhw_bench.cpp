// Figures, not pass/fail:
// 1. playSound(): the caller's cost (goal p99 <= 5 us);
// 2. request -> first period handed to the stream, against a bare
//    condition-variable wake-up measured in the same run (goal p99 <= 2x
//    and under 1 ms);
// 3. setDigitalPin(): the caller's cost against one round trip of the same
//    request to a chronod double (goal <= 1 %).
#include "AudioOutput.h"
#include "ChronodOutputs.h"
#include "SystemHw.h"
#include "biztu.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vt::Korvex::UI;
using Clock = std::chrono::steady_clock;

namespace {

double ns(Clock::duration d)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Samples come in ns and are divided by scale only when printed. At least one is needed, because
// of size() - 1 and back().
void report(const char* what, std::vector<double> v, const char* unit = "us", double scale = 1000.0)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))] / scale; };
    std::printf("%-48s n=%zu p50=%.2f p99=%.2f max=%.2f %s\n", what, v.size(), at(0.5), at(0.99), v.back() / scale,
                unit);
}

// Takes a copy, so the caller's samples keep their order. The rank is q times the count, cut to a
// whole number: p99 of 1000 samples is index 990, the tenth largest.
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}
double p99(const std::vector<double>& v)
{
    return quantile(v, 0.99);
}

// A stream that notes when a tone's first period arrives.
struct TimedCard {
    std::mutex mutex;
    std::condition_variable cv;
    // Written together with starts under the mutex, so a waiter that sees the count rise also sees
    // the matching time.
    Clock::time_point firstWrite;
    int starts = 0;

    // The streams keep a bare pointer to this card, so the card has to be declared before the
    // player and outlive it.
    PcmFactory factory()
    {
        return [this] { return std::make_unique<Stream>(this); };
    }
    class Stream : public PcmStream
    {
    public:
        explicit Stream(TimedCard* card) : card(card) {}
        Params open() override { return {1, 44100, 441, 10000}; }
        long write(const qint16* samples, unsigned long frames) override
        {
            // The address of the first write stands for the start of the tone. A later write from
            // the same address counts as a new start, while periods from further on in the buffer
            // do not.
            if (!first)
                first = samples;
            if (samples == first) {
                std::lock_guard<std::mutex> lock(card->mutex);
                card->firstWrite = Clock::now();
                ++card->starts;
                card->cv.notify_all();
            }
            // The frames count as taken at once, so no device sets the pace and recover() has
            // nothing to do.
            return long(frames);
        }
        void recover(long) override {}

    private:
        TimedCard* card;
        const qint16* first = nullptr;
    };
};

void playSoundCost()
{
    TimedCard card;
    QMutex audioMutex;
    AudioOutput player(&audioMutex, 1000, 10, nullptr, card.factory());
    std::vector<double> cost;
    for (int i = 0; i < 20000; ++i) {
        const auto t0 = Clock::now();
        player.playSound();
        cost.push_back(ns(Clock::now() - t0));
        // After each 100 calls, a rest of 200 us gives the player's thread time to run; the pause
        // lies outside the timed span.
        if (i % 100 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    report("1. playSound() call", cost);
}

void wakeUp()
{
    // The bare wake-up of a waiting thread.
    std::vector<double> bare;
    {
        std::mutex m;
        std::condition_variable cv;
        bool go = false, quit = false;
        Clock::time_point sent, woke;
        // Polled by the sending thread without the mutex. It rises only after woke is written, so
        // woke can be read once the new count is seen.
        std::atomic<int> done{0};
        std::thread waiter([&] {
            std::unique_lock<std::mutex> lock(m);
            while (!quit) {
                cv.wait(lock, [&] { return go || quit; });
                if (quit)
                    break;
                woke = Clock::now();
                go = false;
                ++done;
            }
        });
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard<std::mutex> lock(m);
                // Stamped before the unlock and the notify, so the sample covers both, and the
                // waiter's retaking of the mutex as well.
                sent = Clock::now();
                go = true;
            }
            cv.notify_all();
            // Round i is over when done reaches i + 1; only then do sent and woke belong to the
            // same round.
            while (done.load() <= i)
                std::this_thread::yield();
            bare.push_back(ns(woke - sent));
        }
        {
            std::lock_guard<std::mutex> lock(m);
            quit = true;
        }
        cv.notify_all();
        waiter.join();
    }
    // The player: request to the first period at the stream.
    std::vector<double> tone;
    {
        TimedCard card;
        QMutex audioMutex;
        AudioOutput player(&audioMutex, 1000, 10, nullptr, card.factory());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::unique_lock<std::mutex> lock(card.mutex);
            // The count is read before the request, and the lock is then let go, or the stream
            // could not note its write.
            const int before = card.starts;
            lock.unlock();
            const auto t0 = Clock::now();
            player.playSound();
            lock.lock();
            // If the period came before the lock was retaken, the predicate already holds. The
            // time is taken in write(), so this thread's own wake-up is not in the sample.
            card.cv.wait_for(lock, std::chrono::seconds(1), [&] { return card.starts > before; });
            tone.push_back(ns(card.firstWrite - t0));
        }
    }
    report("2. condition-variable wake-up (reference)", bare);
    report("2. request -> first period at the stream", tone);
    std::printf("   ratio p99 %.2f (goal <= 2), p99 %.3f ms (goal < 1 ms)\n", p99(tone) / p99(bare),
                p99(tone) / 1e6);
}

void outputsCost()
{
    rt::ChronodOutputs chronod;
    QTemporaryDir dir;
    SystemHw::Platform platform;
    platform.settingsFile = dir.filePath(QStringLiteral("Lumora.ini"));
    platform.chronod = chronod.address();
    platform.applyMasterVolume = false;
    TimedCard card;  // the players need no sound card here
    platform.pcm = card.factory();
    SystemHw hw(nullptr, platform);
    std::vector<double> caller, roundTrip;
    for (int i = 0; i < 500; ++i) {
        const auto t0 = Clock::now();
        hw.setDigitalPin(1000 + i, 3, 0);
        caller.push_back(ns(Clock::now() - t0));
        // Waits for the outputs outside the timed span, so that earlier requests do not pile up
        // behind the next sample.
        hw.waitForOutputs(10000);
    }
    {
        Vt::Korvex::BizMQ::BizTU tu(chronod.address());
        for (int i = 0; i < 500; ++i) {
            const auto t0 = Clock::now();
            tu.setOutputTriggerTime(1000 + i);
            roundTrip.push_back(ns(Clock::now() - t0));
        }
    }
    report("3. setDigitalPin() caller", caller);
    report("3. one request's round trip to the double", roundTrip);
    // Both sides are in ns, so the unit cancels: 2 us against 400 us prints 0.50 %.
    std::printf("   ratio p99 %.2f %%, p50 %.2f %% (goal <= 1 %%)\n", 100.0 * p99(caller) / p99(roundTrip),
                100.0 * quantile(caller, 0.5) / quantile(roundTrip, 0.5));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    playSoundCost();
    wakeUp();
    outputsCost();
    return 0;
}
