// Prints figures of the start light:
//  1. the cost of one step (sequenceCyclic) over runs of the six built-in
//     sequences in auto mode, drawing with the real renderer into memory, on
//     a fake clock 100 ms apart; goal p99 <= 1 ms (the max is printed);
//  2. the lateness of each action (colour drawn, tone) after its moment,
//     with the real scheduler on its 10 ms timerfd tick and the system
//     clock, beside the lateness of the 100 ms step itself; goal p99 <=
//     110 ms. The step is not aligned to the second, so the figure less the
//     step's phase is printed too.
// Usage: lumora_sema_bench [--runs N] [--seconds S]
#include "AppHooks.h"
#include "BTDeviceList.h"
#include "CyclicHandler.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "Sema.h"
#include "SemaHooks.h"
#include "TimerSoftware.h"
#include "TimerfdTick.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Vt::Korvex::UI;
using E = SemaEnum;
using SteadyClock = std::chrono::steady_clock;

namespace {

// One second in DateTime ticks: 50 ticks make a millisecond, so a 100 ms step is 5000 ticks.
constexpr qint64 SEC = 50000;

class NullSink : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override { return true; }
};

void printFigures(const char* what, std::vector<double> v, const char* unit)
{
    // Without this return, size() - 1 below would wrap round and back() would read an empty
    // vector.
    if (v.empty()) {
        std::printf("%-48s no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    // Percentile by rank: q times the count, cut to a whole number and held to the last index. For
    // 200 samples p99 is index 198; for 50 samples 49.5 becomes 49, the maximum.
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    std::printf("%-48s n=%zu p50=%.3f p99=%.3f max=%.3f %s\n", what, v.size(), at(0.5), at(0.99), v.back(), unit);
}

// Draws into memory; records when each action happened.
struct Peers : SemaHooks {
    Displayboard board{std::make_unique<NullSink>()};
    TimerSoftware beeper;
    CyclicHandler* sched = nullptr;
    Sema* sema = nullptr;
    // Guards lateMs while steps run; benchLateness reads the vector without it only after the
    // scheduler thread has stopped.
    std::mutex m;
    std::vector<double> lateMs;  // action after its moment
    // Stays off during set-up and throughout benchStep, so hook calls there add no samples.
    bool record = false;

    Displayboard* renderer() override { return &board; }
    TimerSoftware* beeperTimer() override { return &beeper; }
    CyclicHandler* scheduler() override { return sched; }
    void action()
    {
        // Called inside the step, under the start light's lock.
        if (!record || !sema->setNextTime)
            return;
        // Ticks since the planned moment, turned into ms: 2100 ticks late gives 42.0.
        const double late = static_cast<double>(DateTime::getDateTime() - *sema->setNextTime) / 50.0;
        std::lock_guard<std::mutex> l(m);
        lateMs.push_back(late);
    }
    void showSema(int mode, bool tod, int color, int pixels, bool isNet, bool isOff) override
    {
        // The time is taken before the base call, so the cost of drawing this action does not
        // count towards its own lateness.
        action();
        SemaHooks::showSema(mode, tod, color, pixels, isNet, isOff);
    }
    void setSound(uint, uint) override { action(); }
};

// What the scheduler needs of an application: the beeper countdown.
class BenchApp : public AppHooks
{
public:
    explicit BenchApp(TimerSoftware* beeper) : beeper(beeper) {}
    QVector<TimerSoftware*> softwareTimers() override { return {beeper}; }
    boost::optional<qint64> synchroAtTime() const override { return boost::none; }
    bool takeCheckSynchro() override { return false; }
    bool takeTestSynchro() override { return false; }
    bool isInSynchroMenu() const override { return false; }
    void soundStart() override {}
    void emitEventReceived(const QVariant&, bool) override {}
    void emitSynchroEvent(uint, qlonglong) override {}
    BTDeviceList& btDevices() override { return bt; }
    EventGenerator* eventGenerator() override { return nullptr; }

    TimerSoftware* beeper;
    BTDeviceList bt;
};

qint64 g_fake = 0;

// Each sequence type gets a fresh Sema and Peers. Fake time then walks from 30 s before the first
// start through the runs, while the steady clock, which the fake one does not touch, times each
// call.
void benchStep(const QString& ini, int runs)
{
    std::printf("== step cost, six built-in sequences, %d runs each, renderer into memory\n", runs);
    DateTime::setClock({[] { return g_fake; }, {}});
    std::vector<double> all;
    for (int type = 0; type < 6; ++type) {
        auto peers = std::make_shared<Peers>();
        Sema sema(nullptr, ini);
        peers->sema = &sema;
        sema.setHooks(peers);
        const qint64 day = 20000LL * DateTime::DAY;
        g_fake = day + 8 * 3600 * SEC;
        sema.setSequenceType(static_cast<E::SemaSequenceType>(type));
        sema.setSequenceMode(E::SEQUENCE_MODE_AUTO);
        sema.initSema();
        const qint64 rep = sema.getMinRepetitionTime() + 5 * SEC;
        sema.setStartTime(QVariant::fromValue<qlonglong>(8 * 3600 * SEC + 30 * SEC));
        sema.setStartDate(QVariant::fromValue<qlonglong>(day));
        sema.setRepetitionTime(QVariant::fromValue<qlonglong>(rep));
        sema.setSequenceStatus(true);
        std::vector<double> us;
        // Covers the 30 s lead-in and then the repetitions; with runs at 0 the lead-in alone still
        // gives 300 steps.
        const qint64 end = g_fake + 30 * SEC + runs * rep;
        // The first step falls 1500 ticks, or 30 ms, after 08:00:00 and the others follow 100 ms
        // apart, so no step lands exactly on a full second.
        for (g_fake += 1500; g_fake < end; g_fake += 5000) {
            const auto t0 = SteadyClock::now();
            sema.sequenceCyclic(0);
            us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
        }
        char what[64];
        std::snprintf(what, sizeof what, "sequenceCyclic, %s", sema.getNameFromSequenceType(type).toLatin1().constData());
        printFigures(what, us, "us");
        all.insert(all.end(), us.begin(), us.end());
    }
    printFigures("sequenceCyclic, all (goal p99 <= 1000 us)", all, "us");
    // Drops the fake clock again; left in place, time would stand still for benchLateness.
    DateTime::setClock({});
}

void benchLateness(const QString& ini, int seconds)
{
    std::printf("== action lateness, real scheduler on a 10 ms timerfd, system clock, %d s\n", seconds);
    auto peers = std::make_shared<Peers>();
    auto app = std::make_shared<BenchApp>(&peers->beeper);
    AppHooks::setProvider([app] { return app; });
    CyclicHandler::setTickSourceFactory([](QObject* parent) { return new TimerfdTick(parent); });
    auto* handler = Utils::createThread<CyclicHandler>(QStringLiteral("CyclicHandler thread"));
    handler->thread()->start();
    while (!handler->isRunning())
        QThread::msleep(1);

    peers->sched = handler;
    Sema sema(nullptr, ini);
    peers->sema = &sema;
    sema.setHooks(peers);

    // The step's own lateness against its 100 ms grid, and its phase
    // within the second.
    std::mutex m;
    std::vector<qint64> stepAt;
    sema.setSequenceType(E::SEMA_SEQUENCE_ALPINE_SKI);
    sema.setSequenceMode(E::SEQUENCE_MODE_AUTO);
    const qint64 now = DateTime::getDateTime();
    // Rounds down to the full second and adds 12 s, so the first start is on a whole second, more
    // than 11 and at most 12 s ahead: 10:00:07.300 gives 10:00:19.
    const qint64 firstZero = now - now % SEC + 12 * SEC;
    // Both parts come from firstZero, not from now, so a start that falls past midnight gets the
    // next day's date.
    sema.setStartTime(QVariant::fromValue<qlonglong>(firstZero % DateTime::DAY));
    sema.setStartDate(QVariant::fromValue<qlonglong>(firstZero - firstZero % DateTime::DAY));
    sema.setRepetitionTime(QVariant::fromValue<qlonglong>(sema.getMinRepetitionTime()));
    sema.setSequenceStatus(true);
    // Set before the step is allocated, since the callback reads this flag without a lock.
    peers->record = true;
    handler->stopCyclicEvent(0);
    const auto slot = handler->allocCyclicEvent(0, 0, 100, 1,
                                                [&](unsigned) {
                                                    {
                                                        // The stamp is taken before the step's work, and the
                                                        // lock is let go before sequenceCyclic, so it is not
                                                        // held during drawing.
                                                        std::lock_guard<std::mutex> l(m);
                                                        stepAt.push_back(DateTime::getDateTime());
                                                    }
                                                    sema.sequenceCyclic(0);
                                                },
                                                5000);
    handler->setActiveCyclic(0, slot);
    QThread::sleep(static_cast<unsigned long>(seconds));
    handler->stopCyclicEvent(0);
    // The callback holds references to m, stepAt and sema, so the thread has to end before these
    // are read below or go out of scope.
    Utils::stopThread(&handler, true);
    CyclicHandler::setTickSourceFactory({});
    AppHooks::setProvider({});

    std::vector<double> tickLate;
    double phaseMs = 0;
    if (!stepAt.empty()) {
        // The grid starts at the first step, so sample 0 is 0. Step 3 at first + 15100 ticks gives
        // (15100 - 15000) / 50 = 2.0 ms. If a step were left out, all later samples would read 100
        // ms more.
        const qint64 first = stepAt.front();
        for (size_t i = 0; i < stepAt.size(); ++i)
            tickLate.push_back(static_cast<double>(stepAt[i] - first - static_cast<qint64>(i) * 5000) / 50.0);
        // Remainder within the 100 ms raster: a first step 1850 ticks past a mark gives 37.0 ms.
        phaseMs = static_cast<double>(first % 5000) / 50.0;
    }
    // An action due on a 100 ms mark waits for the next step, so the phase is a fixed part of its
    // lateness: 42 ms with a phase of 37 ms leaves 5 ms.
    std::vector<double> aligned;
    for (double late : peers->lateMs)
        aligned.push_back(late - phaseMs);
    std::printf("%-48s %.1f ms after each 100 ms mark\n", "step phase", phaseMs);
    printFigures("100 ms step lateness against its grid", tickLate, "ms");
    printFigures("action lateness (goal p99 <= 110 ms)", peers->lateMs, "ms");
    printFigures("action lateness less the step's phase", aligned, "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    int seconds = 45;
    // Options are read as pairs of name and value; a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/Cadrix.ini");
    benchStep(ini, runs);
    benchLateness(ini, seconds);
    return 0;
}
