// Remote commands through a hubd data channel (the hubd double's), the
// link layer and the command thread, back on the channel:
//  1. "GetSerialNumber" round trip, p50/p99 (goal: p99 under 20 ms), beside
//     a raw ZeroMQ request/reply echo over loopback;
//  2. 1,000 commands on one link, then interleaved on two: none lost, order
//     per link kept, commands per second.
// Run it inside tests/system/nsrun or on a quiet loopback: only ports
// chosen by the system are bound.
// Prints figures; nothing here is a pass/fail test.
#include "FakeRemote.h"
#include "SerialPathFinder.h"
#include "connchannel.h"
#include "hubd_double.h"

#include <QCoreApplication>
#include <QThread>

#include <zmq.hpp>

#include "bench_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Vt::Korvex::UI;
using Vt::Korvex::BizMQ::ConnChannel;
using kv8test::HubdDouble;
using kv8test::HubdDoubleOptions;
using benchfig::Clock;
using benchfig::percentile;

namespace {

std::string command(const std::string& section, const std::string& id)
{
    return "\t{\"Data\":[],\"Header\":{\"ID\":\"" + id + "\",\"Section\":\"" + section + "\",\"Type\":\"Sema\"}}\x02";
}

std::string packet(const std::string& bytes)
{
    protoHubd::intf::DataPacket p;
    p.set_data(bytes);
    return HubdDouble::serialize(p);
}

// Turns the event loop until the double has seen count messages.
bool spinUntil(HubdDouble& hub, size_t count, int timeoutMs = 20000)
{
    const auto t0 = Clock::now();
    while (!hub.waitChannelMessages(count, std::chrono::milliseconds(0))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (Clock::now() - t0 > std::chrono::milliseconds(timeoutMs))
            return false;
    }
    return true;
}

void rawEcho()
{
    zmq::context_t ctx(1);
    zmq::socket_t rep(ctx, zmq::socket_type::rep);
    rep.bind("tcp://127.0.0.1:*");
    const std::string endpoint = rep.get(zmq::sockopt::last_endpoint);
    std::thread echo([&] {
        zmq::message_t m;
        for (int i = 0; i < 1000; ++i) {
            if (!rep.recv(m))
                return;
            rep.send(m, zmq::send_flags::none);
        }
    });
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.connect(endpoint);
    const std::string payload = command("GetSerialNumber", "42");
    std::vector<double> lat;
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = Clock::now();
        req.send(zmq::buffer(payload), zmq::send_flags::none);
        zmq::message_t m;
        (void)req.recv(m);
        lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    echo.join();
    std::printf("raw ZeroMQ echo:            p50 %6.3f ms  p99 %6.3f ms\n", percentile(lat, 0.5),
                percentile(lat, 0.99));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HubdDoubleOptions o;
    o.eventPort = o.routerPort = o.netPort = o.btPort = 0;
    HubdDouble hub(o);
    hub.setEcho(false);
    ConnChannel channel(hub.channel(), QStringLiteral("127.0.0.1"));
    channel.connectChannel();

    auto remote = std::make_shared<remotetest::FakeRemote>();
    Serial& serial = remote->serialObject;
    serial.setWriter([&](SerialEnum::SerialType, quint32 linkId, const QByteArray& bytes) { channel.write(bytes, linkId); });
    QObject::connect(&channel, &ConnChannel::onDataRx, &serial, &Serial::onServerTCPDataRx);

    auto* thread = new QThread;
    auto* worker = new SerialPathFinder(remote, SerialPathFinder::Clock());
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &SerialPathFinder::process);
    QObject::connect(worker, &SerialPathFinder::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start();

    // 1. Round trip: a command in, acknowledgement and reply out.
    std::vector<double> lat;
    size_t seen = hub.channelMessages().size();
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = Clock::now();
        hub.sendOnChannel({"SRCINTF:77", "DataPacket", packet(command("GetSerialNumber", std::to_string(i)))});
        seen += 2;
        if (!spinUntil(hub, seen)) {
            std::printf("round trip: reply %d missing\n", i);
            return 1;
        }
        lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("GetSerialNumber via double: p50 %6.3f ms  p99 %6.3f ms (goal p99 < 20 ms)\n", percentile(lat, 0.5),
                percentile(lat, 0.99));
    rawEcho();

    // 2. Throughput: commands acknowledged only, on one link, then on two.
    for (int links : {1, 2}) {
        const int n = 1000;
        const size_t before = hub.channelMessages().size();
        const auto t0 = Clock::now();
        bool all = true;
        // In batches well below the sockets' high-water marks (1000), which
        // would drop messages of either side's publisher.
        const int batch = 100;
        for (int start = 0; start < n && all; start += batch) {
            for (int i = start; i < start + batch; ++i)
                for (int l = 0; l < links; ++l)
                    hub.sendOnChannel({"SRCINTF:" + std::to_string(100 + l), "DataPacket",
                                       packet(command("SetSema", std::to_string(i)))});
            all = spinUntil(hub, before + static_cast<size_t>((start + batch) * links), 20000);
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // Order per link: the acknowledgements' IDs count up.
        const auto messages = hub.channelMessages();
        std::vector<int> next(links, 0);
        bool ordered = true;
        size_t got = 0;
        for (size_t k = before; k < messages.size(); ++k) {
            const auto& m = messages[k];
            if (m.size() != 3 || m[1] != "DataPacket")
                continue;
            protoHubd::intf::DataPacket p;
            p.ParseFromString(m[2]);
            const int l = std::stoi(m[0].substr(std::string("DSTINTF:").size())) - 100;
            const std::string want = "\"ID\":\"" + std::to_string(next[l]++) + "\"";
            ordered = ordered && p.data().find(want) != std::string::npos;
            ++got;
        }
        std::printf("%d commands on %d link(s):  %s, %zu answered, order per link %s, %.0f commands/s\n", n * links,
                    links, all ? "none lost" : "SOME LOST", got, ordered ? "kept" : "BROKEN", n * links / s);
    }

    emit worker->quit();
    thread->wait(10000);
    delete worker;
    delete thread;
    return 0;
}
