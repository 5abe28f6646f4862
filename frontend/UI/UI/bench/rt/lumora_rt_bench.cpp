// Prints figures of the user interface's real-time core:
//  1. the cyclic scheduler on a real 10 ms timerfd tick: tick-to-step latency
//     of a 10 ms slot, deviation of the start light's 100 ms step period
//     (that step working --step-ms each time), ticks lost;
//  2. the start light's real step (an auto series running, the LED matrix
//     renderer drawing) on that scheduler, against a matrix that answers at
//     once, one whose firmware refuses every picture after 100 ms (the
//     driver's wait for an unanswered latch) and one that answers slowly:
//     lateness of the step behind its 100 ms grid and how long it runs, as a
//     ratio to the answering matrix, and the latch attempts per second;
//  3. the timing-event intake against a stand-in of chronod's event protocol
//     (head published, resent each second until confirmed, next at once):
//     publish-to-GUI-thread latency and a sustained rate with loss and
//     duplicate counts.
// Usage: lumora_rt_bench [--seconds N] [--step-ms M] [--events N] [--rate R]
// Goals: p99 tick-to-step below 1 ms, no lost ticks over 600 s with steps
// under 50 ms; start-light step lateness p99 under 5 ms whatever the matrix
// does, at most one latch try a second while it refuses; 50 events/s
// without loss or duplicate.
#include "AppHooks.h"
#include "BTDeviceList.h"
#include "CyclicHandler.h"
#include "DateTime.h"
#include "Displayboard.h"
#include "Sema.h"
#include "SemaHooks.h"
#include "Event.h"
#include "HandleEvents.h"
#include "TimerSoftware.h"
#include "TimerfdTick.h"
#include "Utils.h"
#include "timing_unit.pb.h"
#include "zmq/zmq_kv8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vt::Korvex::UI;
using Clock = std::chrono::steady_clock;

namespace {

// Microseconds from a to b, negative when b is the earlier one.
double usSince(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Takes a copy because it sorts. The percentile is the nearest rank: with 100 samples p99 is index
// 0.99 * 99 + 0.5 = 98.51, cut to 98, the second largest. The empty case must return first, as
// size() - 1 would wrap round.
void printFigures(const char* what, std::vector<double> v, const char* unit)
{
    if (v.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))]; };
    std::printf("%-44s n=%zu p50=%.1f p99=%.1f max=%.1f %s\n", what, v.size(), pct(0.5), pct(0.99), v.back(), unit);
}

// Receives the intake's accepted events in the GUI (main) thread.
class GuiSink : public QObject
{
    Q_OBJECT
public:
    // The time of the first arrival of each event id. Both maps are touched in the main thread
    // alone, through the queued connection in benchIntake, and so need no lock.
    std::map<quint32, Clock::time_point> arrivals;
    std::map<quint32, int> counts;
public slots:
    void onEvent(const QVariant& v, bool)
    {
        const auto event = v.value<Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>>();
        // Undoes the coding of publishHead, which sends id * 1000 as ticks: 7000 ticks are event
        // 7.
        const auto id = static_cast<quint32>(event->Ticks() / 1000);
        // A repeated event raises the count but leaves the arrival time as it was, so repeats show
        // as duplicates and not as longer latency.
        if (++counts[id] == 1)
            arrivals[id] = Clock::now();
    }
};

// Carries the hook's call as a signal, so that a queued connection can take the event from the
// emitting thread to the main thread.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void eventReceived(const QVariant& event, bool isFalling);
};

class BenchApp : public AppHooks
{
public:
    BenchApp()
    {
        for (auto& t : timers)
            t = std::make_unique<TimerSoftware>();
    }
    // The pointers stay owned by the timers array and are valid only as long as this object.
    QVector<TimerSoftware*> softwareTimers() override
    {
        QVector<TimerSoftware*> v;
        for (auto& t : timers)
            v.append(t.get());
        return v;
    }
    boost::optional<qint64> synchroAtTime() const override { return boost::none; }
    bool takeCheckSynchro() override { return false; }
    bool takeTestSynchro() override { return false; }
    bool isInSynchroMenu() const override { return false; }
    void soundStart() override {}
    // Runs in the thread that calls the hook; the change of thread happens at the receiver's
    // connection.
    void emitEventReceived(const QVariant& event, bool isFalling) override { emit relay.eventReceived(event, isFalling); }
    void emitSynchroEvent(uint, qlonglong) override {}
    BTDeviceList& btDevices() override { return bt; }
    EventGenerator* eventGenerator() override { return nullptr; }

    std::unique_ptr<TimerSoftware> timers[7];
    BTDeviceList bt;
    Relay relay;
};

// ---------------------------------------------------------------- scheduler

void benchScheduler(int seconds, int stepMs)
{
    std::printf("== cyclic scheduler, timerfd 10 ms, %d s, 100 ms step working %d ms\n", seconds, stepMs);
    // Written when a tick fires and read in the 10 ms step to get the latency. The values here are
    // atomic because the scheduler runs in its own thread while this function reads them.
    std::atomic<qint64> lastTickNs{0};
    std::atomic<quint64> ticks{0};
    std::atomic<TimerfdTick*> source{nullptr};
    // Must be in place before the handler's thread starts and asks for its tick source. The
    // function refers to local variables, so it is taken out again at the end.
    CyclicHandler::setTickSourceFactory([&](QObject* parent) {
        auto* t = new TimerfdTick(parent);
        source = t;
        // The direct connection stamps the tick in the emitting thread at once. It is made before
        // the handler gets the source, and Qt calls slots in the order of connection, so the stamp
        // is set before the handler reacts to the tick.
        QObject::connect(
            t, &TimerfdTick::timeout, t,
            [&] {
                lastTickNs = Clock::now().time_since_epoch().count();
                ++ticks;
            },
            Qt::DirectConnection);
        return t;
    });

    auto* handler = Utils::createThread<CyclicHandler>(QStringLiteral("CyclicHandler thread"));
    handler->thread()->start();
    // Slots are allocated only once the scheduler reports that it runs.
    while (!handler->isRunning())
        QThread::msleep(1);

    // Guards both vectors, which the scheduler's thread fills and this function reads.
    std::mutex m;
    std::vector<double> latency;
    std::vector<Clock::time_point> starts;
    // Room for 110 samples a second where about 100 are expected, so that the vector does not
    // grow, and copy itself, inside a measured step.
    latency.reserve(static_cast<size_t>(seconds) * 110);
    handler->allocCyclicEvent(0, 0, 10, 0,
                              [&](unsigned) {
                                  const auto now = Clock::now();
                                  // Rebuilds the time from the count in the clock's own unit. The
                                  // latency runs from the latest stamped tick.
                                  const Clock::time_point tick{Clock::duration(lastTickNs.load())};
                                  std::lock_guard<std::mutex> l(m);
                                  latency.push_back(usSince(tick, now));
                              },
                              500);
    handler->allocCyclicEvent(0, 0, 100, 1,
                              [&](unsigned) {
                                  {
                                      // The lock ends before the sleep; held through it, it would
                                      // block any other user of the vectors for the whole working
                                      // time.
                                      std::lock_guard<std::mutex> l(m);
                                      starts.push_back(Clock::now());
                                  }
                                  QThread::msleep(static_cast<unsigned long>(stepMs));
                              },
                              5000);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsedMs = usSince(t0, Clock::now()) / 1000.0;
    // Read before the thread is stopped, because the tick source was created with a parent from
    // the scheduler and may go with it.
    const quint64 missed = source.load() ? source.load()->missedTicks() : 0;
    // The steps refer to local variables, so the scheduler has to be stopped before they are read
    // or go out of scope.
    Utils::stopThread(&handler, true);

    std::lock_guard<std::mutex> l(m);
    printFigures("tick-to-step latency (10 ms slot)", latency, "us");
    std::vector<double> deviation;
    // The absolute difference from 100 ms: gaps of 103.2 ms and 96.8 ms both give 3200 us. The
    // gaps are between starts, so one late step shows in the gap before it and in the one after.
    for (size_t i = 1; i < starts.size(); ++i)
        deviation.push_back(std::abs(usSince(starts[i - 1], starts[i]) - 100000.0));
    printFigures("100 ms step period deviation", deviation, "us");
    // The expected number comes from the sleeping time alone (10 s give 1000), while handled ticks
    // are counted from the start of the thread, so they can be a little more.
    std::printf("%-44s %llu handled, %llu lost by the tick source, %.0f expected\n", "ticks",
                static_cast<unsigned long long>(ticks.load()), static_cast<unsigned long long>(missed),
                elapsedMs / 10.0);
    std::printf("%-44s %zu of %llu\n", "10 ms steps run (a wake during a step is lost)", latency.size(),
                static_cast<unsigned long long>(ticks.load()));
    CyclicHandler::setTickSourceFactory({});
}

// --------------------------------------------------------------- start light

// The LED matrix's device: answers at once, after a while, or refuses.
class BenchMatrix : public Vt::Korvex::BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char*, int) override { return true; }
    bool latch() override
    {
        // Counted before the wait and the answer, so refused tries are included.
        ++attempts;
        if (latchMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(latchMs.load()));
        return !refuse;
    }
    // Atomic because runStartLight changes them while the renderer may be latching in another
    // thread.
    std::atomic<int> latchMs{0};
    std::atomic<bool> refuse{false};
    std::atomic<int> attempts{0};
};

// The board takes over the sink, so the matrix lives as long as these hooks.
struct StepHooks : SemaHooks {
    explicit StepHooks(std::unique_ptr<Vt::Korvex::BizHW::LedMatrixSink> sink) : board(std::move(sink)) {}
    Displayboard* renderer() override { return &board; }
    TimerSoftware* beeperTimer() override { return &beeper; }
    Displayboard board;
    TimerSoftware beeper;
};

struct StepFigures {
    std::vector<double> lateness, duration;  // ms
    size_t steps = 0;
    double expected = 0;
    double attemptsPerSecond = 0;
};

StepFigures runStartLight(int seconds, int latchMs, bool refuse)
{
    CyclicHandler::setTickSourceFactory([](QObject* parent) { return new TimerfdTick(parent); });
    auto* handler = Utils::createThread<CyclicHandler>(QStringLiteral("CyclicHandler thread"));
    handler->thread()->start();
    while (!handler->isRunning())
        QThread::msleep(1);

    auto sink = std::make_unique<BenchMatrix>();
    // Kept because ownership moves into the hooks on the next line; usable while hooks is alive.
    BenchMatrix* matrix = sink.get();
    auto hooks = std::make_shared<StepHooks>(std::move(sink));
    QTemporaryDir dir;
    // The settings file lies in a new temporary folder, so nothing set in an earlier run is
    // carried over.
    Sema sema(nullptr, dir.path() + QStringLiteral("/Cadrix.ini"));
    sema.setHooks(hooks);
    // An alpine series every 20 s from the next full second on: colours,
    // countdown and time of day change the panel every second.
    const qint64 now = DateTime::getDateTime();
    // Cuts now to the full second and adds 12 s, so zero lies between 11 and 12 s ahead:
    // 10:00:03.4 gives 10:00:15.
    const qint64 zero = now - now % Sema::SEC + 12 * Sema::SEC;
    sema.setSequenceType(SemaEnum::SEMA_SEQUENCE_ALPINE_SKI);
    // The start is set in two parts, the time of day here and the day's beginning below, which add
    // up to zero again.
    sema.setStartTime(QVariant::fromValue<qlonglong>(zero % DateTime::DAY));
    sema.setStartDate(QVariant::fromValue<qlonglong>(zero - zero % DateTime::DAY));
    sema.setRepetitionTime(QVariant::fromValue<qlonglong>(20 * Sema::SEC));
    sema.setSequenceStatus(true);
    // Changed only after the series is set up, so the setting up meets a matrix that answers at
    // once.
    matrix->latchMs = latchMs;
    matrix->refuse = refuse;
    // Latches made during the setting up are taken off the rate below.
    const int attemptsBefore = matrix->attempts;

    std::mutex m;
    std::vector<Clock::time_point> starts;
    std::vector<double> durations;
    handler->allocCyclicEvent(0, 0, 100, 1,
                              [&](unsigned) {
                                  const auto t0 = Clock::now();
                                  sema.sequenceCyclic(0);
                                  const auto t1 = Clock::now();
                                  // Locked after both times are taken, so waiting for the mutex is
                                  // not counted as part of the step.
                                  std::lock_guard<std::mutex> l(m);
                                  starts.push_back(t0);
                                  durations.push_back(usSince(t0, t1) / 1000.0);
                              },
                              5000);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = usSince(t0, Clock::now()) / 1e6;
    // The step uses sema and the local vectors, so the scheduler must have stopped before this
    // function leaves.
    Utils::stopThread(&handler, true);
    CyclicHandler::setTickSourceFactory({});
    // The matrix answers at once again before sema and the hooks are destroyed, so a latch made
    // then is not held up.
    matrix->refuse = false;
    matrix->latchMs = 0;

    StepFigures f;
    std::lock_guard<std::mutex> l(m);
    f.duration = durations;
    // How late each step came after the slot following its predecessor: a
    // step that held the scheduler past a slot shows as 100 ms or more.
    for (size_t i = 1; i < starts.size(); ++i)
        f.lateness.push_back(std::max(0.0, usSince(starts[i - 1], starts[i]) / 1000.0 - 100.0));
    f.steps = starts.size();
    f.expected = elapsed * 10;
    f.attemptsPerSecond = (matrix->attempts - attemptsBefore) / elapsed;
    return f;
}

// Uses the same nearest rank as printFigures, so the ratios fit the printed p99. No samples give
// 0, against which the caller's division has a lower bound.
double p99(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.99 * (v.size() - 1) + 0.5))];
}

void benchStartLight(int seconds)
{
    std::printf("== start light's step on the scheduler, %d s per matrix\n", seconds);
    struct Matrix {
        const char* name;
        int latchMs;
        bool refuse;
    };
    // The answering matrix has to stay first: its p99 values are the base for the ratios of those
    // after it.
    const Matrix matrices[] = {{"answering", 0, false},
                               {"refusing after 100 ms (unanswered latch)", 100, true},
                               {"answering after 30 ms", 30, false}};
    double baseLate = 0, baseRun = 0;
    for (const Matrix& mx : matrices) {
        const StepFigures f = runStartLight(seconds, mx.latchMs, mx.refuse);
        std::printf("-- matrix %s\n", mx.name);
        printFigures("step lateness after its 100 ms slot", f.lateness, "ms");
        printFigures("step duration", f.duration, "ms");
        std::printf("%-44s %zu of %.0f\n", "steps run", f.steps, f.expected);
        std::printf("%-44s %.2f\n", "latch attempts per second", f.attemptsPerSecond);
        if (mx.latchMs == 0) {
            baseLate = p99(f.lateness);
            baseRun = p99(f.duration);
        } else {
            // The base is raised to at least 0.001 ms, since a lateness of 0 is possible and would
            // divide by zero. With such a base the ratio is large: 2 ms then prints 2000.
            std::printf("%-44s lateness %.2f, duration %.2f (goal: lateness p99 under 5 ms)\n",
                        "p99 as a ratio to the answering matrix", p99(f.lateness) / std::max(baseLate, 0.001),
                        p99(f.duration) / std::max(baseRun, 0.001));
        }
    }
}

// ------------------------------------------------------------------- intake

// chronod's event protocol for one handler, on 127.0.0.1:*.
class ChronodStandIn
{
public:
    // Binds both sockets and reads back the ports the system chose before the thread starts. From
    // then on the sockets are used by loop() alone, as ZeroMQ sockets must not be shared between
    // threads.
    ChronodStandIn(int events, int rate) : m_events(events), m_rate(rate)
    {
        m_pub.bind("tcp://127.0.0.1:*");
        m_rep.bind("tcp://127.0.0.1:*");
        m_pubEndpoint = m_pub.get(zmq::sockopt::last_endpoint);
        m_repEndpoint = m_rep.get(zmq::sockopt::last_endpoint);
        m_thread = std::thread([this] { loop(); });
    }
    ~ChronodStandIn()
    {
        // loop() looks at the flag after a poll of at most 1 ms. The join has to end before the
        // members, sockets included, are destroyed.
        m_stop = true;
        m_thread.join();
    }
    kv8zmq::Address address() const { return {m_repEndpoint, m_pubEndpoint}; }
    // Returns a copy made under the lock, because the thread may still be adding to the map.
    std::map<quint32, Clock::time_point> published()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_firstPublish;
    }
    // Called once the client has subscribed: a publisher drops what it sends while nobody listens.
    void startEvents() { m_start = true; }

private:
    // Sends the oldest event and leaves it in the queue; only its confirmation in loop() takes it
    // out. The queue must not be empty.
    void publishHead()
    {
        const quint32 id = m_queue.front();
        TuMessages::EventInput e;
        e.set_eventid(id);
        e.set_ticks(static_cast<qint64>(id) * 1000);
        e.set_type(id % 2 ? TuMessages::EVTTYPE_START_LINE : TuMessages::EVTTYPE_LAP_LINE);
        e.set_edge(TuMessages::EDGE_RISING);
        const std::string body = e.SerializeAsString();
        {
            std::lock_guard<std::mutex> l(m_mutex);
            // emplace keeps the time of the first sending when an event is sent again, so a resend
            // makes the latency longer. The time is taken before the send and cannot be later than
            // the arrival.
            m_firstPublish.emplace(id, Clock::now());
        }
        // The topic goes first as a frame of its own, because subscriptions are matched against
        // the start of a message.
        m_pub.send(zmq::buffer(std::string("default_handler.EventInput")), zmq::send_flags::sndmore);
        m_pub.send(zmq::buffer(body), zmq::send_flags::none);
        // Without a confirmation the same event goes out again after a second.
        m_nextSend = Clock::now() + std::chrono::seconds(1);
    }

    // One thread answers requests, makes events at the set rate and publishes the head. It alone
    // uses the queue and m_nextSend, so only the map of first sendings needs the mutex.
    void loop()
    {
        Clock::time_point due{};
        int made = 0;
        while (!m_stop) {
            zmq::pollitem_t item{m_rep.handle(), 0, ZMQ_POLLIN, 0};
            // The wait of 1 ms limits how late a due event can be noticed when no request comes
            // in.
            zmq::poll(&item, 1, std::chrono::milliseconds(1));
            if (item.revents & ZMQ_POLLIN) {
                std::vector<zmq::message_t> frames;
                (void)zmq::recv_multipart(m_rep, std::back_inserter(frames));
                if (frames.size() == 2 && frames[0].to_string() == "ConfirmEvent") {
                    TuMessages::ConfirmEvent c;
                    c.ParseFromArray(frames[1].data(), static_cast<int>(frames[1].size()));
                    // A repeated confirmation is passed over: if event 4 is confirmed again while
                    // 5 is at the head, 5 stays in the queue.
                    if (!m_queue.empty() && m_queue.front() == c.eventid()) {
                        m_queue.pop_front();
                        // A time long past lets the next event go out in this same pass, without
                        // waiting for the resend time.
                        m_nextSend = Clock::time_point{};
                    }
                }
                // Every request is answered, also one that is not understood, because a reply
                // socket must send before it can receive again.
                const std::string resp = TuMessages::RPCSimpleResp().SerializeAsString();
                m_rep.send(zmq::buffer(std::string("RPCSimpleResp")), zmq::send_flags::sndmore);
                m_rep.send(zmq::buffer(resp), zmq::send_flags::none);
            }
            const auto now = Clock::now();
            if (m_start && made < m_events) {
                if (due == Clock::time_point{})
                    due = now;
                // Catches up after a delay and so keeps the mean rate: at 50/s an event is due
                // every 20000 us, and a pass 45 ms late adds the three events due by then.
                while (made < m_events && now >= due) {
                    m_queue.push_back(static_cast<quint32>(++made));
                    due += std::chrono::microseconds(1000000 / m_rate);
                }
            }
            // One event is on its way at a time. If confirmations come more slowly than the rate,
            // events wait in the queue, and that wait is not in the latency.
            if (!m_queue.empty() && now >= m_nextSend)
                publishHead();
        }
    }

    int m_events;
    int m_rate;
    // Declared before the sockets, which are built from it and must be closed before it ends.
    zmq::context_t m_ctx{1};
    zmq::socket_t m_pub{m_ctx, zmq::socket_type::pub};
    zmq::socket_t m_rep{m_ctx, zmq::socket_type::rep};
    std::string m_pubEndpoint;
    std::string m_repEndpoint;
    std::deque<quint32> m_queue;
    Clock::time_point m_nextSend{};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_start{false};
    std::mutex m_mutex;
    std::map<quint32, Clock::time_point> m_firstPublish;
    std::thread m_thread;
};

void benchIntake(const std::shared_ptr<BenchApp>& app, int events, int rate)
{
    std::printf("== timing-event intake, %d events at %d/s from a chronod stand-in\n", events, rate);
    ChronodStandIn chronod(events, rate);
    const kv8zmq::Address address = chronod.address();
    // The address is copied into the function, so the client does not depend on a local variable
    // here.
    HandleEvents::setClientFactory([address] { return std::make_unique<BizTUIntakeClient>(address); });
    GuiSink sink;
    // The queued connection delivers in the main thread while it turns its event loop, so the
    // latency includes the way through that loop.
    QObject::connect(&app->relay, &Relay::eventReceived, &sink, &GuiSink::onEvent, Qt::QueuedConnection);

    auto* intake = Utils::createThread<HandleEvents>(QStringLiteral("HandleEvents thread"));
    intake->thread()->start();
    QElapsedTimer wait;
    wait.start();
    while (!intake->hasClient() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(200);  // the subscription settles
    chronod.startEvents();
    const auto t0 = Clock::now();
    wait.restart();
    // Twice the nominal time plus 10 s: 500 events at 50/s get 10000 + 20000 = 30000 ms. An event
    // that is lost ends the wait here.
    const qint64 bound = 10000 + 2000LL * events / rate;
    // Counts different ids, so a duplicate cannot stand in for a missing event.
    while (static_cast<int>(sink.counts.size()) < events && wait.elapsed() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Leaves time for late repeats, which the next line delivers to the sink. The 300 ms are part
    // of the time the rate is worked out from.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    const double seconds = usSince(t0, Clock::now()) / 1e6;
    emit intake->quit();
    Utils::stopThread(&intake, false);
    HandleEvents::setClientFactory({});

    const auto published = chronod.published();
    std::vector<double> latency;
    int duplicates = 0;
    for (const auto& [id, at] : sink.arrivals) {
        auto p = published.find(id);
        if (p != published.end())
            latency.push_back(usSince(p->second, at) / 1000.0);
        // An event seen three times adds two duplicates.
        duplicates += sink.counts[id] - 1;
    }
    printFigures("chronod publish -> GUI thread", latency, "ms");
    std::printf("%-44s %zu of %d received, %d lost, %d duplicates, %.1f events/s\n", "sustained intake",
                sink.arrivals.size(), events, events - static_cast<int>(sink.arrivals.size()), duplicates,
                sink.arrivals.size() / seconds);
}

// The first match wins, and a name without a value after it is ignored. Text that is no number and
// values below 1 become 1, which keeps the rate from being a zero divisor.
int intArg(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const int seconds = intArg(argc, argv, "--seconds", 10);
    const int stepMs = intArg(argc, argv, "--step-ms", 20);
    const int events = intArg(argc, argv, "--events", 500);
    const int rate = intArg(argc, argv, "--rate", 50);

    // Ticks from the monotonic clock: no timing unit here.
    const auto origin = Clock::now();
    // A tick is 20 us here, so a millisecond is 50 ticks and the microseconds below are divided by
    // 20. The system's time is read once as the base; later changes to it do not move the ticks.
    const qint64 base = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 50;
    DateTime::setClock({[origin, base] {
                            return base + std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin)
                                                  .count() /
                                              20;
                        },
                        [] { return QDateTime::currentDateTimeUtc(); }});
    auto app = std::make_shared<BenchApp>();
    // Set before the intake is created, so its events reach this object's relay. The function
    // shares ownership of app until it is cleared below.
    AppHooks::setProvider([app] { return app; });

    benchScheduler(seconds, stepMs);
    benchStartLight(seconds);
    benchIntake(app, events, rate);
    AppHooks::setProvider({});
    return 0;
}

#include "lumora_rt_bench.moc"
