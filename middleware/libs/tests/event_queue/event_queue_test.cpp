/*
 * Publishes events through a real EventQueue and reads them back with ZeroMQ SUB sockets, over ipc
 * endpoints in a temporary directory made for the test. A delivery test builds the queue first,
 * subscribes, and then calls join(), because events sent before the subscription has reached the
 * publisher are lost. After that the expected events are read one by one with receive(). Where the
 * end of the queue is under test, the destructor runs in std::async, so that the test can time it
 * or go on reading meanwhile.
 */
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>
#include <zmq.hpp>

#include "kv8log.h"
#include "zmq/event_queue.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Event = std::pair<std::string, std::string>;  // topic, data

class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so the template has to be a writable array.
        // The path is kept short because an ipc endpoint is a Unix socket path, which has a small
        // length limit.
        char tmpl[] = "/tmp/kv8-evq-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    // Runs after the locals of the test body are gone, so queues and subscribers have closed their
    // sockets in the directory by now.
    void TearDown() override { fs::remove_all(dir); }

    std::string endpoint(const std::string& name = "events") const { return "ipc://" + dir + "/" + name; }

    // A subscriber to everything of endpoint.
    std::unique_ptr<zmq::socket_t> subscribe(const std::string& ep, int rcvhwm = 1000) {
        auto sub = std::make_unique<zmq::socket_t>(ctx, zmq::socket_type::sub);
        // Without lingering, closing the socket leaves nothing for the context's destructor to
        // wait for.
        sub->set(zmq::sockopt::linger, 0);
        // The queue limit and the buffer size must be set before connect() to count for this
        // connection.
        sub->set(zmq::sockopt::rcvhwm, rcvhwm);
        sub->set(zmq::sockopt::rcvbuf, 64 * 1024);
        sub->set(zmq::sockopt::subscribe, "");
        sub->connect(ep);
        return sub;
    }

    // Next event, or nothing within the limit.
    static bool receive(zmq::socket_t& sub, Event& ev, std::chrono::milliseconds limit = 5000ms) {
        // Polling first bounds the wait. ZeroMQ hands over a multipart message as a whole, so once
        // the first frame is there the second can be read without blocking. False means either a
        // time-out or a message of one frame, and ev is then left as it was.
        zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, limit) <= 0)
            return false;
        zmq::message_t topic, data;
        if (!sub.recv(topic) || !topic.more() || !sub.recv(data))
            return false;
        ev = {topic.to_string(), data.to_string()};
        return true;
    }

    // PUB/SUB drops what is sent before the subscription arrives: probe until
    // a probe comes through, then drop any later probes.
    static void join(EventQueue& q, zmq::socket_t& sub) {
        // The deadline covers the whole probing phase, while one attempt waits at most 50 ms. A
        // failed assertion leaves just this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        Event ev;
        while (std::chrono::steady_clock::now() < deadline) {
            q.Add(EventQueueItem("probe", ""));
            if (receive(sub, ev, 50ms) && ev.first == "probe")
                break;
        }
        ASSERT_EQ(ev.first, "probe") << "subscriber never joined";
        // Several probes may be under way when the first one arrives. They are drained until 100
        // ms pass in silence, or a test would take one for its first event.
        while (receive(sub, ev, 100ms))
            ASSERT_EQ(ev.first, "probe");
    }

    static google::protobuf::StringValue text(const std::string& s) {
        google::protobuf::StringValue m;
        m.set_value(s);
        return m;
    }

    zmq::context_t ctx;
    std::string dir;
};

TEST_F(EventQueueTest, EveryFormOfAddPublishesInOrderUnderItsTopic) {
    EventQueue q(endpoint());
    auto sub = subscribe(endpoint());
    ASSERT_NO_FATAL_FAILURE(join(q, *sub));

    const auto a = text("a"), b = text("b");
    q.Add(a);                     // bare message type name
    q.Add(b, "status");
    // An empty topic counts as none given: the expected list has the type name StringValue here,
    // just as for the plain Add(a).
    q.Add(&a, "");
    q.Add(&b, "ptr");
    q.Add(EventQueueItem("one", "1"));
    q.Add(std::vector<EventQueueItem>{{"two", "2"}, {"three", "3"}});

    // Listed in the order of the Add calls, with the vector's two items in their own order at the
    // end.
    const std::vector<Event> expected = {
        {"StringValue", a.SerializeAsString()}, {"status", b.SerializeAsString()},
        {"StringValue", a.SerializeAsString()}, {"ptr", b.SerializeAsString()},
        {"one", "1"}, {"two", "2"}, {"three", "3"},
    };
    for (const auto& want : expected) {
        Event got;
        ASSERT_TRUE(receive(*sub, got)) << "missing " << want.first;
        EXPECT_EQ(got, want);
    }
}

TEST_F(EventQueueTest, EachProducerKeepsItsOrderAcrossThreads) {
    constexpr int producers = 4;
    // 4 * 200 = 800 events stay below the subscriber's limit of 1000, so a missing event can't be
    // blamed on a full queue.
    constexpr int perProducer = 200;  // all of it fits the sockets' queues
    EventQueue q(endpoint());
    auto sub = subscribe(endpoint());
    ASSERT_NO_FATAL_FAILURE(join(q, *sub));

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&q, p] {
            for (int i = 0; i < perProducer; ++i)
                q.Add(EventQueueItem("p" + std::to_string(p), std::to_string(i)));
        });

    // Next number expected from a producer, by topic. A new topic starts at 0, which is the first
    // number sent. Producers may interleave freely, as just the order within one topic is checked.
    std::map<std::string, int> next;
    Event ev;
    for (int n = 0; n < producers * perProducer; ++n) {
        ASSERT_TRUE(receive(*sub, ev)) << "only " << n << " events arrived";
        EXPECT_EQ(std::stoi(ev.second), next[ev.first]) << "from " << ev.first;
        // Going on from the number received makes one gap fail once instead of failing all later
        // events of that producer.
        next[ev.first] = std::stoi(ev.second) + 1;
    }
    for (auto& t : threads)
        t.join();
    // The last number is 199, so a complete series leaves 200 here.
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ(next["p" + std::to_string(p)], perProducer);
}

// The updater publishes its result right before it restarts the device.
TEST_F(EventQueueTest, EventAddedRightBeforeDestructionIsPublished) {
    // Repeated because a race between the last Add and the destructor need not show in a single
    // run.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string ep = endpoint("round" + std::to_string(round));
        auto q = std::make_unique<EventQueue>(ep);
        auto sub = subscribe(ep);
        ASSERT_NO_FATAL_FAILURE(join(*q, *sub));

        q->Add(text("done"), "EvtUpdateResult");
        auto gone = std::async(std::launch::async, [&q] { q.reset(); });
        ASSERT_EQ(gone.wait_for(10s), std::future_status::ready) << "destructor hangs";

        // Reading begins after the destructor has returned, so the event must have been passed on
        // without the reader's help.
        Event ev;
        ASSERT_TRUE(receive(*sub, ev)) << "last event lost";
        EXPECT_EQ(ev, Event("EvtUpdateResult", text("done").SerializeAsString()));
    }
}

// A backlog still waiting in the socket when the queue goes away is handed
// to a subscriber that keeps reading, not dropped at close.
TEST_F(EventQueueTest, BacklogOfASlowSubscriberIsDeliveredAtDestruction) {
    auto q = std::make_unique<EventQueue>(endpoint());
    auto sub = subscribe(endpoint(), 1);  // takes in only what the test reads
    ASSERT_NO_FATAL_FAILURE(join(*q, *sub));

    // 20 events of 100 KiB are about 2 MB, far more than the 64 KiB receive buffer and a queue of
    // one message take in, so a backlog forms behind them.
    const std::string bulk(100 * 1024, 'b');
    for (int i = 0; i < 20; ++i)
        q->Add(EventQueueItem("bulk", bulk));
    q->Add(EventQueueItem("EvtUpdateResult", "last"));
    // The destructor may have to wait for the reader here, so it runs beside the reading loop and
    // its end is checked after the last event.
    auto gone = std::async(std::launch::async, [&q] { q.reset(); });

    Event ev;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(receive(*sub, ev)) << "bulk event " << i << " lost";
        EXPECT_EQ(ev.first, "bulk");
    }
    ASSERT_TRUE(receive(*sub, ev)) << "last event lost";
    EXPECT_EQ(ev, Event("EvtUpdateResult", "last"));
    EXPECT_EQ(gone.wait_for(10s), std::future_status::ready) << "destructor hangs";
}

TEST_F(EventQueueTest, DestructionWithoutSubscribersDoesNotHang) {
    auto q = std::make_unique<EventQueue>(endpoint());
    for (int i = 0; i < 100; ++i)
        q->Add(EventQueueItem("t", std::string(1000, 'x')));
    // With no subscriber a PUB socket drops what it is given, so there is nobody to wait for and
    // the destructor has to end by itself.
    auto gone = std::async(std::launch::async, [&q] { q.reset(); });
    EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);
}

TEST_F(EventQueueTest, BindFailureReachesTheCaller) {
    zmq::socket_t holder(ctx, zmq::socket_type::pub);
    holder.set(zmq::sockopt::linger, 0);
    holder.bind("tcp://127.0.0.1:*");
    // The wildcard lets the system pick a free port, and last_endpoint gives the real address,
    // which is then certain to be in use.
    const std::string taken = holder.get(zmq::sockopt::last_endpoint);

    struct Case {
        std::string endpoint;
        std::string error;
    };
    const Case cases[] = {
        {taken, "Error binding event socket to " + taken + ": Address already in use"},
        {"tcp://", "Error binding event socket to tcp://: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        try {
            // The error has to come out of the constructor itself, on the calling thread.
            EventQueue q(c.endpoint);
            ADD_FAILURE() << "no exception";
        } catch (const kv8::GenericException& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
