// Figures of the UI messaging layer (printed, never pass/fail):
//  - remote-call round trip through the client base beside raw ZeroMQ,
//  - publish -> Qt signal latency (bounded by the 10 ms poll),
//  - idle CPU and thread count of a process holding every client.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bizgps.h"
#include "bizpower.h"
#include "biztu.h"
#include "watchdogsrv.h"

using namespace Vt::Korvex::BizMQ;
using Clock = std::chrono::steady_clock;

namespace {

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy of the samples because it sorts them. The percentiles are taken straight from
// the sorted list, with no interpolation between neighbours.
void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    // The index is q times the count, cut to a whole number: with 5000 samples p50 reads index
    // 2500 and p99 index 4950. The min keeps a q near 1 from reading past the end.
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    double sum = 0;
    for (double s : samples) sum += s;
    std::printf("%-44s n=%zu  p50=%8.1f us  p99=%8.1f us  mean=%8.1f us\n", what, samples.size(), at(0.5), at(0.99),
                sum / samples.size());
}

// Answers every two-frame request with `replyType` and an empty payload.
void serveForever(zmq::socket_t& rep, const std::string& replyType) {
    zmq::message_t m;
    for (;;) {
        // Shutting down the context makes the blocked recv throw, and that exception is the normal
        // way out of this loop.
        try {
            bool more = true;
            // A REP socket may not send before the whole request has been read, so the remaining
            // frames are taken off first, however many there are.
            while (more) {
                if (!rep.recv(m)) return;
                more = m.more();
            }
            rep.send(zmq::buffer(replyType), zmq::send_flags::sndmore);
            rep.send(zmq::buffer(std::string()), zmq::send_flags::none);
        } catch (const zmq::error_t&) {
            return;
        }
    }
}

// Measures the same request against the same server twice, first with a bare REQ socket and then
// through BizPower, so the gap between the two rows is the cost of the client layer.
void roundTrips(int n) {
    zmq::context_t ctx(1);
    zmq::socket_t rep(ctx, zmq::socket_type::rep);
    rep.bind("tcp://127.0.0.1:*");
    // The bind leaves the port to the system, so the real endpoint has to be read back. This
    // happens before the server thread starts, because from then on that thread uses the socket.
    const std::string ep = kv8zmq::getEndpointFromSocket(rep);
    std::thread server([&] { serveForever(rep, "RespBatteryValue"); });

    {
        zmq::socket_t req(ctx, zmq::socket_type::req);
        req.set(zmq::sockopt::linger, 0);
        req.connect(ep);
        std::vector<double> raw;
        zmq::message_t m;
        // The first 100 rounds pay for connecting and for cold caches and are not recorded: with n
        // = 5000 there are 5100 exchanges and 5000 samples.
        for (int i = 0; i < n + 100; ++i) {
            const auto t0 = Clock::now();
            req.send(zmq::buffer(std::string("GetBatteryValue")), zmq::send_flags::sndmore);
            // The literal is split because "b" is a hex digit: written in one piece, the escape
            // \x08 would swallow the first letter of the name.
            req.send(zmq::buffer(std::string("\x0a\x08" "battPerc")), zmq::send_flags::none);
            (void)req.recv(m);
            (void)req.recv(m);
            if (i >= 100) raw.push_back(us(Clock::now() - t0));
        }
        report("raw ZeroMQ REQ/REP round trip", raw);
    }
    {
        BizPower power(kv8zmq::Address{ep, "tcp://127.0.0.1:1"}, {});
        std::vector<double> rpc;
        for (int i = 0; i < n + 100; ++i) {
            const auto t0 = Clock::now();
            power.getBatteryValue(QStringLiteral("battPerc"));
            if (i >= 100) rpc.push_back(us(Clock::now() - t0));
        }
        report("sendRPC round trip (BizPower::getBatteryValue)", rpc);
    }
    // Shutdown must come before join. It wakes the server out of its blocking recv; without it the
    // join would wait forever.
    ctx.shutdown();
    server.join();
}

// Times one message at a time from just before the publish to the slot that receives it. The slot
// runs while this function processes Qt events, and sentAt carries the start time over to it.
void publishLatency(int n) {
    zmq::context_t ctx(1);
    zmq::socket_t pub(ctx, zmq::socket_type::pub);
    pub.bind("tcp://127.0.0.1:*");
    const std::string ep = kv8zmq::getEndpointFromSocket(pub);
    BizPower power(kv8zmq::Address{"tcp://127.0.0.1:1", ep}, {QStringLiteral("RespBatteryValue.")});
    std::atomic<long long> sentAt{0};
    std::vector<double> lat;
    QObject::connect(&power, &BizPower::eventBatteryValue, [&](const QString&, const PowerMessages::RespBatteryValue& v) {
        if (v.value_int() < 0) return;  // warm-up
        // The steady clock's ticks are nanoseconds here, so dividing by 1000 gives microseconds.
        lat.push_back((Clock::now().time_since_epoch().count() - sentAt.load()) / 1000.0);
    });
    auto send = [&](int value) {
        PowerMessages::RespBatteryValue v;
        v.set_name("battPerc");
        v.set_value_int(value);
        const std::string body = v.SerializeAsString();
        // Stamped after the body is serialised, so the figure covers transport and delivery but
        // not the building of the message.
        sentAt = Clock::now().time_since_epoch().count();
        pub.send(zmq::buffer(std::string("RespBatteryValue.battPerc")), zmq::send_flags::sndmore);
        pub.send(zmq::buffer(body), zmq::send_flags::none);
    };
    // Warm up until the subscription is in place.
    for (int i = 0; i < 100; ++i) {
        // A PUB socket drops messages nobody has subscribed to yet, so early ones may vanish. The
        // value -1 lets the slot tell warm-up messages from measured ones. A hundred rounds of 20
        // ms take about two seconds.
        send(-1);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // One message at a time, at a phase unrelated to the poll timer.
    for (int i = 0; i < n; ++i) {
        // Growth of the list is the sign of arrival. A message that does not come within a second
        // adds no sample, so the printed n can be below the number sent.
        const size_t before = lat.size();
        send(i);
        QElapsedTimer t;
        t.start();
        while (lat.size() == before && t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // 7919 shares no factor with 9000, so the pauses do not repeat within the run and spread
        // over 1000 to 9999 us: i = 1 gives 8919, i = 2 gives 7838. A constant pause could lock
        // onto the poll timer and show one phase of it.
        QThread::usleep(1000 + (i * 7919) % 9000);
    }
    report("publish -> Qt signal latency", lat);
}

// Reads the kernel's own count, which includes threads started inside libraries. Returns -1 if the
// line is not found.
int threadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// User plus system time of the whole process, so the I/O threads of ZeroMQ are counted too.
// RUSAGE_SELF leaves the daemon child out.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The daemons in a child process, so their threads and CPU are not counted:
// for each of chronod, voltd and navd a REP answering every call and a PUB.
struct Daemons {
    pid_t pid = -1;
    kv8zmq::Address chronod, voltd, navd;
};

// The child binds its sockets on free ports and sends the six endpoints through a pipe as one line
// of text; the parent waits for that line, so the sockets are bound when it returns.
Daemons startDaemons() {
    Daemons d;
    int fds[2];
    if (pipe(fds) != 0) return d;
    d.pid = fork();
    if (d.pid == 0) {
        zmq::context_t ctx(1);
        std::vector<zmq::socket_t> sockets;
        std::string eps;
        for (int i = 0; i < 3; ++i) {
            // The order is REP then PUB for each daemon, so even indices are REP sockets. The
            // parent assigns the endpoints by this same order.
            sockets.emplace_back(ctx, zmq::socket_type::rep);
            sockets.back().bind("tcp://127.0.0.1:*");
            eps += kv8zmq::getEndpointFromSocket(sockets.back()) + " ";
            sockets.emplace_back(ctx, zmq::socket_type::pub);
            sockets.back().bind("tcp://127.0.0.1:*");
            eps += kv8zmq::getEndpointFromSocket(sockets.back()) + " ";
        }
        eps += "\n";
        (void)!write(fds[1], eps.data(), eps.size());
        // The threads keep references into the vector, so they start after its last emplace_back;
        // a later one could move the elements. The third serving loop runs on the child's main
        // thread.
        std::thread tb([&] { serveForever(sockets[2], "RPCSimpleResp"); });
        std::thread tc([&] { serveForever(sockets[4], "RPCSimpleResp"); });
        serveForever(sockets[0], "RPCSimpleResp");
        // Leaves without running destructors or the exit handlers inherited from the parent;
        // destroying the two joinable threads would end in std::terminate.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // instead of a read that blocks forever.
    close(fds[1]);
    char buf[512] = {};
    (void)!read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    // Each field holds 79 characters and the terminator, matching the widths in the format.
    char e[6][80];
    if (std::sscanf(buf, "%79s %79s %79s %79s %79s %79s", e[0], e[1], e[2], e[3], e[4], e[5]) == 6) {
        d.chronod = {e[0], e[1]};
        d.voltd = {e[2], e[3]};
        d.navd = {e[4], e[5]};
    }
    return d;
}

// CPU share of an event loop that only wakes every 10 ms: the floor of any
// 10 ms poll on this machine.
double bareTimerCpu(int seconds) {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(10);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // Percent of one core: 0.05 s of CPU time over 5 s of wall time is 1 %.
    return 100.0 * (cpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
}

// The clients live in an inner block, so they are gone before the bare timer is measured and their
// threads do not add to that figure.
void idle(const Daemons& daemons, int seconds) {
    const int before = threadCount();
    {
        // What a running user interface holds: the responder, the power client
        // with the facade's six topics and one without, timing clients of the
        // intake thread, the GPS facade and the status object, a GPS client.
        WatchdogSrv watchdog(nullptr, QStringLiteral("tcp://127.0.0.1:*"));
        const QVector<QString> topics = {"RespBatteryValue.battPerc",           "RespBatteryValue.extSupplyValid",
                                         "RespBatteryValue.battIsLowBattery",   "RespBatteryValue.shutdownRequired",
                                         "RespBatteryValue.battCalibrationMode", "RespBatteryValue.battIsCalibrated"};
        BizPower power(daemons.voltd, topics);
        BizPower status(daemons.voltd, {});
        BizTU tu1(daemons.chronod);
        BizTU tu2(daemons.chronod);
        BizTU tu3(daemons.chronod);
        BizGPS gps(daemons.navd);
        const int held = threadCount();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = cpuSeconds() - cpu0;
        std::printf("idle process holding 8 client objects and the ping responder (%d s):\n", seconds);
        std::printf("  CPU %.2f %% of one core (goal: under 1 %%)\n", 100.0 * cpu / (wall.elapsed() / 1000.0));
        std::printf("  threads: %d before, %d while held (each ZeroMQ context with sockets adds an I/O and a reaper thread)\n",
                    before, held);
    }
    std::printf("  for comparison, the same event loop with one empty 10 ms timer: %.2f %%\n", bareTimerCpu(seconds));
    // The child serves until it is killed; waitpid then collects it so that no zombie remains.
    kill(daemons.pid, SIGKILL);
    waitpid(daemons.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // A fork copies just the calling thread, so a lock held by another thread would stay locked in
    // the child.
    const Daemons daemons = startDaemons();  // before any thread exists
    QCoreApplication app(argc, argv);
    roundTrips(5000);
    publishLatency(500);
    idle(daemons, 5);
    return 0;
}
