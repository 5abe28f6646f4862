// Data-channel round trip: ConnChannel::write -> the hubd double's echo ->
// onDataRx, beside a raw ZeroMQ PUB/SUB pair echoing through a thread.
// Prints p50/p99 latency and bytes/s for 100-byte and 4 KiB packets.
// Every wait is bounded: a message that does not come back within the bound
// is counted as lost and reported, never waited for.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <zmq.hpp>

#include "connchannel.h"
#include "hubd_double.h"
#ifdef HUBD_CORE_ROW
#include <syslog.h>
#include <unistd.h>

#include "bench_interfaces.h"
#include "router.h"
#endif

using Vt::Korvex::BizMQ::ConnChannel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLatencyRounds = 300;
// 20 batches of 100 make 2000 messages per run, on top of the 300 latency rounds.
constexpr int kBatches = 20;
constexpr int kBatchSize = 100;  // well below the sockets' high-water marks
// How long one reply, or one batch of replies, may take before what is
// missing counts as lost.
constexpr auto kBound = std::chrono::seconds(2);
constexpr size_t kTagLen = 10;

// Results of one run. sent and lost cover both phases, so a complete run has sent = 2300. All
// zeros mean that the run did not take place.
struct Figures {
    double p50Ms = 0;
    double p99Ms = 0;
    double bytesPerSec = 0;
    int sent = 0;
    int lost = 0;
};

// Sorts a copy and leaves the caller's list as it was. With 300 samples p99 is index 297. An empty
// list, when nothing came back, gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t idx = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[idx];
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Payloads begin with their sequence number, so a late message is never
// taken for the one awaited.
std::string tagged(uint64_t seq, size_t size) {
    // One byte more than the tag for snprintf's terminator. The modulo keeps the number within ten
    // digits, so 42 becomes 0000000042 and no number is cut short.
    char tag[kTagLen + 1];
    std::snprintf(tag, sizeof tag, "%010llu", static_cast<unsigned long long>(seq % 10000000000ULL));
    std::string s(tag, kTagLen);
    // Filled up to the wanted size: 100 bytes are ten digits and 90 fillers. A size below ten
    // still yields the full tag.
    s.resize(std::max(size, kTagLen), 'x');
    return s;
}

// Reverse of tagged(). Data too short for a tag gives UINT64_MAX, which no ten-digit number can
// equal, so it matches no awaited message.
uint64_t tagOf(const char* data, size_t size) {
    if (size < kTagLen) return UINT64_MAX;
    return std::strtoull(std::string(data, kTagLen).c_str(), nullptr, 10);
}

// Keeps the event loop going until `pred` holds or the bound passed.
bool spinUntil(const std::function<bool()>& pred, Clock::duration bound = kBound) {
    const auto end = Clock::now() + bound;
    // The condition is tested before the clock, so a reply that is already in counts even when the
    // bound is zero or negative. That happens late in a batch, whose deadline is shared.
    while (!pred()) {
        if (Clock::now() > end) return false;
        // Returns at once when nothing is pending, so this loop spins and adds no sleep to the
        // measured time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Sends through `send`, waits through `arrived` (which polls for replies and
// tells whether `seq` came back, bounded by the deadline it is given).
Figures measure(size_t size, const std::function<void(const std::string&)>& send,
                const std::function<bool(uint64_t seq, Clock::time_point deadline)>& arrived) {
    Figures f;
    // Starts at 1 because rawRun uses 0 for its joining messages. The numbers run on through both
    // phases, so a late latency reply cannot be counted for a batch.
    uint64_t next = 1;
    std::vector<double> lat;
    for (int i = 0; i < kLatencyRounds; ++i) {
        const uint64_t seq = next++;
        const auto t0 = Clock::now();
        send(tagged(seq, size));
        ++f.sent;
        // Lost messages are left out of the latency list; they show up in the lost count and not
        // as two-second samples.
        if (arrived(seq, t0 + kBound))
            lat.push_back(msSince(t0));
        else
            ++f.lost;
    }
    // Second phase: throughput. Whole batches go out at once, and the next one starts when the
    // current one has come back or run out of time.
    int delivered = 0;
    const auto t0 = Clock::now();
    for (int b = 0; b < kBatches; ++b) {
        const uint64_t first = next;
        for (int i = 0; i < kBatchSize; ++i) send(tagged(next++, size));
        f.sent += kBatchSize;
        // One deadline for the whole batch, set after the last send. A batch lost completely costs
        // 2 s, not 2 s for each of its 100 messages.
        const auto deadline = Clock::now() + kBound;
        for (uint64_t seq = first; seq < next; ++seq) {
            if (arrived(seq, deadline))
                ++delivered;
            else
                ++f.lost;
        }
    }
    // Includes time spent waiting for lost messages, so losses lower the rate twice: fewer bytes
    // and more seconds.
    const double secs = msSince(t0) / 1000.0;
    f.p50Ms = percentile(lat, 0.5);
    f.p99Ms = percentile(lat, 0.99);
    // A payload counts once although it travels out and back: 2000 messages of 100 bytes in 0.1 s
    // are 2,000,000 bytes/s.
    f.bytesPerSec = secs > 0 ? double(delivered) * double(size) / secs : 0;
    return f;
}

Figures channelRun(ConnChannel& channel, size_t size) {
    // Tags that have arrived but were not asked for yet. Replies may come in any order within a
    // batch; each waits here until measure() asks for it.
    std::unordered_set<uint64_t> seen;
    auto conn = QObject::connect(&channel, &ConnChannel::onDataRx,
                                 [&](uint32_t, const protoHubd::intf::DataPacket& p) {
                                     seen.insert(tagOf(p.data().data(), p.data().size()));
                                 });
    const Figures f = measure(
        size, [&](const std::string& payload) { channel.write(payload, 0); },
        [&](uint64_t seq, Clock::time_point deadline) {
            // erase returns 1 when the tag was there, so testing and consuming it are one step.
            return spinUntil([&] { return seen.erase(seq) > 0; }, deadline - Clock::now());
        });
    // The slot refers to the local set, while the channel lives on into the next run; leaving it
    // connected would make it write to a dead object.
    QObject::disconnect(conn);
    return f;
}

// The same exchange over plain sockets: PUB -> SUB, echoed by a thread.
Figures rawRun(size_t size) {
    zmq::context_t ctx(1);
    // out and in stay with this thread; the echo thread uses echoIn and echoOut until it is
    // joined. ZeroMQ sockets must not be used by two threads at once.
    zmq::socket_t out(ctx, zmq::socket_type::pub), in(ctx, zmq::socket_type::sub);
    zmq::socket_t echoIn(ctx, zmq::socket_type::sub), echoOut(ctx, zmq::socket_type::pub);
    for (auto* s : {&out, &in, &echoIn, &echoOut}) s->set(zmq::sockopt::linger, 0);
    out.bind("tcp://127.0.0.1:*");
    echoOut.bind("tcp://127.0.0.1:*");
    echoIn.set(zmq::sockopt::subscribe, "");
    in.set(zmq::sockopt::subscribe, "");
    // last_endpoint holds the port the system chose, so both binds have to come before these
    // connects.
    echoIn.connect(out.get(zmq::sockopt::last_endpoint));
    in.connect(echoOut.get(zmq::sockopt::last_endpoint));

    std::atomic<bool> stop{false};
    std::thread echo([&] {
        zmq::message_t msg;
        // Without a timeout the thread would stay in recv and not see stop. With it, the join
        // below takes about 100 ms at most when no messages come.
        echoIn.set(zmq::sockopt::rcvtimeo, 100);
        while (!stop) {
            if (echoIn.recv(msg)) echoOut.send(msg, zmq::send_flags::none);
        }
    });
    Figures f;
    zmq::message_t reply;
    // Until both directions carry messages (bounded), then drain.
    in.set(zmq::sockopt::rcvtimeo, 50);
    // PUB drops messages until the subscriptions have arrived, so number 0 is sent again until one
    // makes the full circle. With 50 ms for each try that is about 200 tries in the 10 s.
    bool joined = false;
    for (const auto end = Clock::now() + std::chrono::seconds(10); !joined && Clock::now() < end;) {
        out.send(zmq::buffer(tagged(0, size)), zmq::send_flags::none);
        joined = static_cast<bool>(in.recv(reply));
    }
    if (joined) {
        // Further joining messages may still be under way; they are read off until 50 ms pass in
        // silence.
        while (in.recv(reply)) {
        }
        std::unordered_set<uint64_t> seen;
        f = measure(
            size, [&](const std::string& payload) { out.send(zmq::buffer(payload), zmq::send_flags::none); },
            [&](uint64_t seq, Clock::time_point deadline) {
                // Looks in the set first, since the awaited tag may have been read while waiting
                // for an earlier one.
                while (seen.erase(seq) == 0) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                    // Must return before the option is set: ZeroMQ takes a timeout of -1 as "wait
                    // forever".
                    if (left <= 0) return false;
                    in.set(zmq::sockopt::rcvtimeo, static_cast<int>(left));
                    if (in.recv(reply))
                        seen.insert(tagOf(static_cast<const char*>(reply.data()), reply.size()));
                }
                return true;
            });
    } else {
        std::printf("raw ZeroMQ PUB/SUB: no echo within 10 s\n");
    }
    // The thread has to end before the sockets it uses go out of scope.
    stop = true;
    echo.join();
    return f;
}

void print(const char* what, size_t size, const Figures& f) {
    std::printf("%-24s %5zu B   p50 %8.3f ms   p99 %8.3f ms   %10.0f bytes/s   lost %d of %d\n", what, size, f.p50Ms,
                f.p99Ms, f.bytesPerSec, f.lost, f.sent);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kv8test::HubdDoubleOptions opt;
    opt.eventPort = opt.routerPort = opt.netPort = opt.btPort = 0;
    kv8test::HubdDouble hub(opt);
    ConnChannel channel(hub.channel(), QStringLiteral("127.0.0.1"));
    channel.connectChannel();

#ifdef HUBD_CORE_ROW
    // hubd's router with one channel and an echoing link routed to it.
    setlogmask(LOG_UPTO(LOG_WARNING));
    zmq::context_t hubCtx;
    hubd::ChannelList list;
    list.push_back(std::make_unique<hubd::DataChannel>(hubCtx, protoHubd::router::COMPUTER_A));
    // A leading @ puts the name in Linux's abstract socket namespace, which leaves no file behind.
    // The process id keeps two runs apart.
    const std::string base = "ipc://@hubd-channel-bench-" + std::to_string(getpid());
    hubd::Router2 router(hubCtx, std::move(list), base + "-req", base + "-evt");
    auto link = hubd::InterfaceConnectorFactory(hubCtx).Create(std::make_unique<hubdbench::EchoInterface>("echo"));
    // The link is registered before the route below refers to it by its ID.
    router.Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*link));
    hubd::RouterProxy client(hubCtx, base + "-req");
    protoHubd::router::Request q;
    q.mutable_setroute()->set_id(protoHubd::router::COMPUTER_A);
    q.mutable_setroute()->add_interfaces(link->GetInterface()->ID());
    client.SendRequest(q, 2000);
    link->WaitSubscribed(std::chrono::seconds(5));
    link->Start();
    // The message is used again, so the route request is wiped before the channel is asked for.
    q.Clear();
    q.mutable_getchannel()->set_id(protoHubd::router::COMPUTER_A);
    ConnChannel hubdChannel(client.SendRequest(q, 2000).getchannel().channel(), QStringLiteral("127.0.0.1"));
    hubdChannel.connectChannel();
    {
        // The channel's backend joins the link in the background.
        bool echoed = false;
        auto c = QObject::connect(&hubdChannel, &ConnChannel::onDataRx,
                                  [&](uint32_t, const protoHubd::intf::DataPacket&) { echoed = true; });
        // At most 200 tries of 50 ms, about 10 s; the first echo ends the loop.
        for (int i = 0; i < 200 && !echoed; ++i) {
            hubdChannel.write(std::string("warm-up"), 0);
            const auto t0 = Clock::now();
            while (!echoed && msSince(t0) < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Gives echoes of the earlier tries 300 ms to arrive before measuring. One that comes
        // later still does no harm: "warm-up" has seven bytes, so tagOf gives it the number that
        // matches nothing.
        const auto t0 = Clock::now();
        while (msSince(t0) < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The slot writes to a variable of this block and must be gone when the block ends.
        QObject::disconnect(c);
        if (!echoed) std::printf("hubd row: no echo from the link\n");
    }
#endif

    std::printf("round trips: %d for latency, %d x %d for throughput\n", kLatencyRounds, kBatches, kBatchSize);
    for (size_t size : {size_t(100), size_t(4096)}) {
        print("ConnChannel via double", size, channelRun(channel, size));
#ifdef HUBD_CORE_ROW
        print("ConnChannel via hubd", size, channelRun(hubdChannel, size));
#endif
        print("raw ZeroMQ PUB/SUB", size, rawRun(size));
    }
    return 0;
}
