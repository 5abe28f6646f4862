// The system and GPS facades' paths to their daemons:
//  1. getCurrentIPAddress (a client made for the call) against a raw
//     REQ/REP round trip to the same hubd double; p50/p99, goal within 3x.
//  2. A navd-sim status change to the GPS facade's property signal, beside
//     a raw SUB socket on the same events; p50/p99, goal p99 under 5 ms.
// hubd's fixed ports: run it inside tests/system/nsrun.
// Prints figures; nothing here is a pass/fail test.
#include "GPS.h"
#include "SystemHw.h"
#include "hubd_double.h"
#include "navdsim/navd_server.h"

#include "hubd_net.pb.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <zmq.hpp>

#include "bench_figures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Vt::Korvex::UI;
using kv8test::Frames;
using kv8test::HubdDouble;
using kv8test::HubdService;
using benchfig::Clock;
using benchfig::msSince;
using benchfig::percentile;

namespace {

void ipAddress(int rounds)
{
    HubdDouble hubd;
    hubd.setHandler(HubdService::Net, [](const Frames&) {
        protoHubd::net::Reply r;
        auto* phy = r.mutable_getnetworkinterfaces()->add_list();
        phy->set_name("eth0");
        auto* a = phy->add_ipaddrs();
        a->set_ip("192.168.1.10");
        a->set_netmask("255.255.255.0");
        return Frames{HubdDouble::serialize(r)};
    });
    QTemporaryDir dir;
    SystemHw hw(nullptr, dir.filePath("Lumora.ini"), dir.filePath("media"));
    std::vector<double> facade, raw;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const QString ip = hw.getCurrentIPAddress(QStringLiteral("eth0"));
        facade.push_back(msSince(t0));
        if (ip != QLatin1String("192.168.1.10"))
            std::printf("unexpected address '%s'\n", qPrintable(ip));
    }
    zmq::context_t ctx(1);
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.set(zmq::sockopt::rcvtimeo, 5000);
    req.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC));
    protoHubd::net::Request r;
    r.mutable_getnetworkinterfaces();
    const std::string body = HubdDouble::serialize(r);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        req.send(zmq::buffer(body));
        zmq::message_t m;
        if (!req.recv(m))
            break;
        while (m.more() && req.recv(m)) {
        }
        raw.push_back(msSince(t0));
    }
    benchfig::printMs("getCurrentIPAddress (client made per call)", facade);
    benchfig::printMs("raw REQ/REP round trip, same double", raw);
    std::printf("ratio p50 %.1fx, p99 %.1fx (goal within 3x)\n\n", percentile(facade, 0.5) / percentile(raw, 0.5),
                percentile(facade, 0.99) / percentile(raw, 0.99));
}

void navdStatus(int rounds)
{
    auto state = std::make_shared<navdsim::State>();
    navdsim::NavdServer navd(state, {"tcp://127.0.0.1:*", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*"});
    const auto& bound = navd.Bound();
    QTemporaryDir dir;
    GPS gps(nullptr, dir.filePath("Lumora.ini"));
    // chronod is not there: its clients give up after the short time-out.
    gps.setAddresses(kv8zmq::Address{bound.rpc, bound.status}, kv8zmq::Address{"tcp://127.0.0.1:7", "tcp://127.0.0.1:7"});
    gps.init();
    gps.setIsShowSatellites(true);
    gps.waitForSetup();
    state->Change([](navdsim::Script& s) { s.enabled = true; });  // the receiver on, whatever the set-up did

    zmq::context_t ctx(1);
    zmq::socket_t sub(ctx, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(bound.status);
    int round = -1, rawRound = -1;
    std::atomic<bool> stop{false};
    std::vector<double> raw, facade;
    Clock::time_point t0;
    std::mutex mutex;
    std::thread rawReader([&] {
        sub.set(zmq::sockopt::rcvtimeo, 100);
        while (!stop) {
            zmq::message_t m;
            if (!sub.recv(m))
                continue;
            while (m.more() && sub.recv(m)) {
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (rawRound != round) {  // the first event after the change
                raw.push_back(msSince(t0));
                rawRound = round;
            }
        }
    });
    int signalCount = 0;
    QObject::connect(&gps, &GPS::numSatellitesChanged, [&] {
        facade.push_back(msSince(t0));
        ++signalCount;
    });
    QThread::msleep(500);  // subscriptions in place
    for (int i = 0; i < rounds; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            t0 = Clock::now();
            round = i;
        }
        const int before = signalCount;
        state->Change([i](navdsim::Script& s) { s.satellites = 3 + static_cast<uint32_t>(i % 2); });
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (signalCount == before && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::msleep(5);
    }
    stop = true;
    rawReader.join();
    benchfig::printMs("navd-sim change -> raw SUB receives the event", raw);
    benchfig::printMs("navd-sim change -> GPS numSatellitesChanged", facade);
    std::printf("event -> signal over the raw hop: p50 %.3f ms, p99 %.3f ms (goal p99 under 5 ms)\n",
                percentile(facade, 0.5) - percentile(raw, 0.5), percentile(facade, 0.99) - percentile(raw, 0.99));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setProperty("MQ_ADDRESS", "127.0.0.1");
    app.setProperty("MQ_TIMEOUT", 300);
    ipAddress(500);
    navdStatus(300);
    return 0;
}
