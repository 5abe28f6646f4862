// Data-channel round trip: ConnChannel::write -> the hubd double's echo ->
// onDataRx, beside a raw ZeroMQ PUB/SUB pair echoing through a thread.
// Prints p50/p99 latency and bytes/s for 100-byte and 4 KiB packets.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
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
constexpr int kBatches = 20;
constexpr int kBatchSize = 100;  // well below the sockets' high-water marks

struct Figures {
    double p50Ms;
    double p99Ms;
    double bytesPerSec;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t idx = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[idx];
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void spinUntil(const std::function<bool()>& pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

Figures channelRun(ConnChannel& channel, size_t size) {
    const std::string payload(size, 'x');
    size_t received = 0;
    auto conn = QObject::connect(&channel, &ConnChannel::onDataRx,
                                 [&](uint32_t, const protoHubd::intf::DataPacket&) { ++received; });
    std::vector<double> lat;
    for (int i = 0; i < kLatencyRounds; ++i) {
        const size_t want = received + 1;
        const auto t0 = Clock::now();
        channel.write(payload, 0);
        spinUntil([&] { return received >= want; });
        lat.push_back(msSince(t0));
    }
    const auto t0 = Clock::now();
    for (int b = 0; b < kBatches; ++b) {
        const size_t want = received + kBatchSize;
        for (int i = 0; i < kBatchSize; ++i) channel.write(payload, 0);
        spinUntil([&] { return received >= want; });
    }
    const double secs = msSince(t0) / 1000.0;
    QObject::disconnect(conn);
    return {percentile(lat, 0.5), percentile(lat, 0.99), double(kBatches * kBatchSize) * double(size) / secs};
}

// The same exchange over plain sockets: PUB -> SUB, echoed by a thread.
Figures rawRun(size_t size) {
    zmq::context_t ctx(1);
    zmq::socket_t out(ctx, zmq::socket_type::pub), in(ctx, zmq::socket_type::sub);
    zmq::socket_t echoIn(ctx, zmq::socket_type::sub), echoOut(ctx, zmq::socket_type::pub);
    for (auto* s : {&out, &in, &echoIn, &echoOut}) s->set(zmq::sockopt::linger, 0);
    out.bind("tcp://127.0.0.1:*");
    echoOut.bind("tcp://127.0.0.1:*");
    echoIn.set(zmq::sockopt::subscribe, "");
    in.set(zmq::sockopt::subscribe, "");
    echoIn.connect(out.get(zmq::sockopt::last_endpoint));
    in.connect(echoOut.get(zmq::sockopt::last_endpoint));

    std::atomic<bool> stop{false};
    std::thread echo([&] {
        zmq::message_t msg;
        echoIn.set(zmq::sockopt::rcvtimeo, 100);
        while (!stop) {
            if (echoIn.recv(msg)) echoOut.send(msg, zmq::send_flags::none);
        }
    });
    const std::string payload(size, 'x');
    zmq::message_t reply;
    // Until both directions carry messages.
    in.set(zmq::sockopt::rcvtimeo, 50);
    do {
        out.send(zmq::buffer(payload), zmq::send_flags::none);
    } while (!in.recv(reply));
    in.set(zmq::sockopt::rcvtimeo, 200);
    while (in.recv(reply)) {
    }
    in.set(zmq::sockopt::rcvtimeo, -1);

    std::vector<double> lat;
    for (int i = 0; i < kLatencyRounds; ++i) {
        const auto t0 = Clock::now();
        out.send(zmq::buffer(payload), zmq::send_flags::none);
        (void)in.recv(reply);
        lat.push_back(msSince(t0));
    }
    const auto t0 = Clock::now();
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kBatchSize; ++i) out.send(zmq::buffer(payload), zmq::send_flags::none);
        for (int i = 0; i < kBatchSize; ++i) (void)in.recv(reply);
    }
    const double secs = msSince(t0) / 1000.0;
    stop = true;
    echo.join();
    return {percentile(lat, 0.5), percentile(lat, 0.99), double(kBatches * kBatchSize) * double(size) / secs};
}

void print(const char* what, size_t size, const Figures& f) {
    std::printf("%-24s %5zu B   p50 %8.3f ms   p99 %8.3f ms   %10.0f bytes/s\n", what, size, f.p50Ms, f.p99Ms,
                f.bytesPerSec);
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
    const std::string base = "ipc:///tmp/hubd-channel-bench-" + std::to_string(getpid());
    hubd::Router2 router(hubCtx, std::move(list), base + "-req", base + "-evt");
    auto link = hubd::InterfaceConnectorFactory(hubCtx).Create(std::make_unique<hubdbench::EchoInterface>("echo"));
    router.Proxy().RegisterInterface(hubd::InterfaceConnectorInfo(*link));
    hubd::RouterProxy client(hubCtx, base + "-req");
    protoHubd::router::Request q;
    q.mutable_setroute()->set_id(protoHubd::router::COMPUTER_A);
    q.mutable_setroute()->add_interfaces(link->GetInterface()->ID());
    client.SendRequest(q, 2000);
    link->WaitSubscribed(std::chrono::seconds(5));
    link->Start();
    q.Clear();
    q.mutable_getchannel()->set_id(protoHubd::router::COMPUTER_A);
    ConnChannel hubdChannel(client.SendRequest(q, 2000).getchannel().channel(), QStringLiteral("127.0.0.1"));
    hubdChannel.connectChannel();
    {
        // The channel's backend joins the link in the background.
        bool echoed = false;
        auto c = QObject::connect(&hubdChannel, &ConnChannel::onDataRx,
                                  [&](uint32_t, const protoHubd::intf::DataPacket&) { echoed = true; });
        for (int i = 0; i < 200 && !echoed; ++i) {
            hubdChannel.write(std::string("warm-up"), 0);
            const auto t0 = Clock::now();
            while (!echoed && msSince(t0) < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const auto t0 = Clock::now();
        while (msSince(t0) < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
