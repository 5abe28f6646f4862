// Prints how long EventQueue::Add takes while the worker is busy sending,
// and how many events per second reach a subscriber.
//
//   build/bench/event_queue_bench [events]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "zmq/event_queue.h"

using Clock = std::chrono::steady_clock;

namespace {

// Times a producer's calls to EventQueue::Add while a subscriber thread drains the same queue over
// an ipc socket. main waits for the ready flag, sends probes, then the timed events and a last
// "end" event, and joins the thread. The thread leaves the probes out of its count and stamps the
// first and last arrival. Those two stamps are plain fields, so main reads them only after the
// join.
struct Received {
    std::atomic<long> count{0};
    std::atomic<bool> ready{false};
    Clock::time_point first, last;
};

// Counts events until "end" arrives or nothing comes for two seconds.
void subscriber(const std::string& ep, Received& r) {
    zmq::context_t ctx;
    zmq::socket_t sub(ctx, zmq::socket_type::sub);
    sub.set(zmq::sockopt::linger, 0);
    sub.set(zmq::sockopt::rcvhwm, 0);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(ep);
    // connect returns before the link is up, so ready says only that the socket exists and is
    // connecting; the probes in main cover the rest.
    r.ready = true;
    zmq::message_t topic, data;
    while (true) {
        zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
        // The timeout ends the thread even when "end" is lost; otherwise the join in main would
        // wait forever.
        if (zmq::poll(&item, 1, std::chrono::milliseconds(2000)) <= 0)
            break;
        if (!sub.recv(topic) || !sub.recv(data))
            break;
        if (topic.to_string_view() == "probe")
            continue;
        if (topic.to_string_view() == "end")
            break;
        if (r.count++ == 0)
            r.first = Clock::now();
        r.last = Clock::now();
    }
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::atol(argv[1]) : 200000;
    char tmpl[] = "/tmp/kv8-evq-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string ep = "ipc://" + dir + "/events";
    const std::string payload(100, 'p');

    Received r;
    {
        // This block ends q before the folder that holds its socket file is removed.
        EventQueue q(ep);
        std::thread sub(subscriber, ep, std::ref(r));
        while (!r.ready)
            std::this_thread::yield();
        // Let the subscription settle before counting.
        for (int i = 0; i < 50; ++i) {
            q.Add(EventQueueItem("probe", ""));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }

        std::vector<double> lat;
        lat.reserve(events);
        const auto start = Clock::now();
        for (long i = 0; i < events; ++i) {
            const auto t0 = Clock::now();
            q.Add(EventQueueItem("bench", payload));
            lat.push_back(us(Clock::now() - t0));
        }
        const auto added = Clock::now();
        q.Add(EventQueueItem("end", ""));
        sub.join();

        std::sort(lat.begin(), lat.end());
        // Reads from the sorted list with the index rounded down: for 200000 events p99 is 0.99 *
        // 199999, cut to index 197999.
        auto pct = [&](double p) { return lat[static_cast<size_t>(p * (lat.size() - 1))]; };
        std::printf("EventQueue::Add while the worker sends (%ld events of %zu bytes):\n", events, payload.size());
        std::printf("  latency us: p50 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n", pct(0.5), pct(0.99), pct(0.999),
                    lat.back());
        std::printf("  producer rate: %.0f adds/s\n", events / std::chrono::duration<double>(added - start).count());
    }
    // With no arrivals both stamps are still equal, so secs is 0 and the rate prints as 0.
    const double secs = std::chrono::duration<double>(r.last - r.first).count();
    std::printf("Subscriber: %ld of %ld events received, %.0f events/s sustained\n", r.count.load(), events,
                secs > 0 ? r.count / secs : 0.0);
    std::filesystem::remove_all(dir);
    return 0;
}
