// The system and GPS facades' paths to their daemons:
//  1. The general settings page's reads of eth0 on the GUI thread: the
//     caller's cost (the last reading; a fresh one queued) beside a raw
//     REQ/REP round trip to the same hubd double (goal: p99 far below one
//     round trip); a changed address to networkInfoChanged (two requests:
//     goal p99 within 3x of the round trip); the command thread's direct
//     answer (a client made per call, goal within 3x); with hubd frozen, the
//     longest turn of the GUI thread's loop while the page reads, beside the
//     same loop without the reads (goal under 50 ms).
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
#include <mutex>
#include <string>
#include <thread>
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
    std::atomic<int> address{10};
    std::atomic<bool> frozen{false};
    HubdDouble hubd;
    hubd.setHandler(HubdService::Net, [&](const Frames& f) {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (frozen && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        protoHubd::net::Request req;
        req.ParseFromString(f.at(0));
        protoHubd::net::Reply r;
        if (req.msg_case() == protoHubd::net::Request::kGetNetworkInterfaceIPCfg) {
            r.mutable_getnetworkinterfaceipcfg()->mutable_config()->set_mode(protoHubd::net::DHCP);
        } else {
            auto* phy = r.mutable_getnetworkinterfaces()->add_list();
            phy->set_name("eth0");
            auto* a = phy->add_ipaddrs();
            a->set_ip("192.168.1." + std::to_string(address.load()));
            a->set_netmask("255.255.255.0");
        }
        return Frames{HubdDouble::serialize(r)};
    });
    QTemporaryDir dir;
    SystemHw hw(nullptr, dir.filePath("Lumora.ini"), dir.filePath("media"));
    int news = 0;
    QObject::connect(&hw, &SystemHw::networkInfoChanged, [&] { ++news; });
    auto settle = [&] {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (!hw.hubdSettled() && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    };
    const QString eth0 = QStringLiteral("eth0");

    const std::vector<double> gui = benchfig::times<std::milli>(rounds, [&](int) { hw.getCurrentIPAddress(eth0); });
    settle();
    std::vector<double> fresh;
    for (int i = 0; i < rounds; ++i) {
        address = 11 + i % 200;
        const int before = news;
        const auto t0 = Clock::now();
        hw.getCurrentIPAddress(eth0);
        const auto end = t0 + std::chrono::seconds(2);
        while (news == before && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        fresh.push_back(msSince(t0));
        settle();
    }
    std::vector<double> command;
    std::thread commandThread([&] {
        command = benchfig::times<std::milli>(rounds, [&](int) { hw.getCurrentIPAddress(eth0); });
    });
    commandThread.join();

    zmq::context_t ctx(1);
    zmq::socket_t req(ctx, zmq::socket_type::req);
    req.set(zmq::sockopt::linger, 0);
    req.set(zmq::sockopt::rcvtimeo, 5000);
    req.connect(kv8zmq::localEndpoint(kv8zmq::HUBD_NET_RPC));
    protoHubd::net::Request r;
    r.mutable_getnetworkinterfaces();
    const std::string body = HubdDouble::serialize(r);
    std::vector<double> raw;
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

    // The GUI thread's loop for 2 s with and without the page's reads, hubd
    // frozen throughout: the longest turn of each.
    auto longestTurn = [&](bool read) {
        double longest = 0;
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            const auto t0 = Clock::now();
            if (read) {
                for (const QString& nic : {QStringLiteral("eth0"), QStringLiteral("wlan0")})
                    (void)(hw.getCurrentIPAddress(nic) + hw.getCurrentSubnetMask(nic) + hw.getCurrentModeStr(nic));
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            longest = std::max(longest, msSince(t0));
        }
        return longest;
    };
    frozen = true;
    const double emptyLoop = longestTurn(false);
    const double pageLoop = longestTurn(true);
    frozen = false;
    settle();

    benchfig::printMs("getCurrentIPAddress, GUI thread (last reading)", gui);
    benchfig::printMs("changed address -> networkInfoChanged", fresh);
    benchfig::printMs("getCurrentIPAddress, command thread (hubd asked)", command);
    benchfig::printMs("raw REQ/REP round trip, same double", raw);
    std::printf("GUI call p99 / round trip p50: %.3f (goal far below 1)\n",
                percentile(gui, 0.99) / percentile(raw, 0.5));
    std::printf("fresh reading p99 / round trip p99: %.1fx (goal within 3x)\n",
                percentile(fresh, 0.99) / percentile(raw, 0.99));
    std::printf("command thread p99 / round trip p99: %.1fx (goal within 3x)\n",
                percentile(command, 0.99) / percentile(raw, 0.99));
    std::printf("hubd frozen, longest GUI loop turn: %.1f ms reading the page, %.1f ms empty (goal under 50 ms)\n\n",
                pageLoop, emptyLoop);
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
